#pragma once
// The translatable texts of the widgets, addressed as the locale files address them: a
// component path (the window's name, the names of the frames between, the control's name)
// and a property name with, for lists, the index of the item or line.
//
// Properties are reached by name through a property access of our own over Qt's
// meta-object properties. On top of Qt's own properties (found by name in any case), a
// component has the names the string tables and locale files use:
//   Caption    button/action text, group and menu title, window title, tab text, plain label
//   Hint       tool tip; ShowHint tells whether one is set (on an action: one set on purpose,
//              not the one Qt makes up from the text)
//   HTMLHint   a rich tool tip (markup) in place of Hint
//   HTMLText   a rich label's text, as a string list
//   Text       the text of a line edit
//   EmptyText  a line edit's placeholder
//   Items      combo-box and list-widget items, as a string list
//   Lines      plain-text lines, as a string list
//   Strings    the list of a view over a string-list model
//   Columns    the header columns of a tree or table widget, as a collection
//   Font       the widget's font, as an object (Height, Name, Pitch, Size, Style, Quality);
//              ParentFont is 0 when a font was set on the widget itself (Qt::WA_SetFont)
// Which of these hold translatable texts is the localiser's property list (Tsaved_props).
#include "foundation/localiser.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QWidget;

namespace qv {

// The item-data role of the value a list line carries for translation (its "object");
// a line whose value is kLineNotTranslated keeps an unused entry unused.
constexpr int kLineObjectRole = Qt::UserRole + 0x4C4F;
constexpr int kLineNotTranslated = 11;

class TPropObject;
using TPropObjectPtr = std::shared_ptr<TPropObject>;

// One published property of an object.
struct TPublishedProp
{
  std::string name;
  TTypeKind kind = tkUnknown;
  // Enumeration values, or set elements with their bits.
  std::vector<std::pair<std::string, qint64>> names;
  std::function<QVariant()> get;
  std::function<bool(const QVariant&)> set; // empty: read only
  std::function<TPropObjectPtr()> object;   // the object a tkClass property holds
};

// An object reached through the property access: a component, or a string list, font or
// collection held by one of its properties, or an item of a collection.
class TPropObject
{
public:
  enum Kind
  {
    OBJ_OBJECT,
    OBJ_STRINGS,
    OBJ_FONT,
    OBJ_COLLECTION,
  };
  virtual ~TPropObject() = default;
  virtual Kind kind() const { return OBJ_OBJECT; }
  // The published properties, in declaration order.
  virtual std::vector<TPublishedProp> Properties() const { return {}; }
  // The published property of that name (any case).
  virtual std::optional<TPublishedProp> Find(std::string_view name) const;
  // The component behind the object.
  virtual QObject* Component() const { return nullptr; }

  // String lists.
  virtual QStringList Lines() const { return {}; }
  virtual bool SetLines(const QStringList&) { return false; }
  virtual bool SetLine(int index, const QString& text);
  // The value associated with a line (item data).
  virtual int LineObject(int) const { return 0; }

  // Collections.
  virtual int Count() const { return 0; }
  virtual TPropObjectPtr Item(int) const { return nullptr; }
};

// The component as a property object; nullptr for none.
TPropObjectPtr ComponentObject(QObject* component);
// The published property of that name (any case).
std::optional<TPublishedProp> FindProp(const TPropObject& object, std::string_view name);

// A property's value as text, and set from text (true when set).
std::string prop_to_text(const TPublishedProp& prop);
bool text_to_prop(const TPublishedProp& prop, const std::string& text);
std::string get_prop_text(const TPropObject& object, std::string_view name);
bool set_prop_text(TPropObject& object, std::string_view name, const std::string& text);
// Dotted paths through published object properties ("Font.Name"); at a string list the
// last name "Text" is the list's whole text.
bool is_published_path(const TPropObject& object, std::string_view path);
std::string get_path_text(const TPropObject& object, std::string_view path);
bool set_path_text(TPropObject& object, std::string_view path, const std::string& text);
// Name=Value pairs separated by "|": every published property, or the listed paths whose
// text is not empty.
std::string ObjectPairText(const TPropObject& object, const TSortedNames& sub_prop_names = {});

// The translatable property prop read from one component.
bool Accept(const Tsaved_prop& prop, QObject* component);
TPropObjectPtr get_collection(const Tsaved_prop& prop, QObject* component);
// For string lists: the lines; for another object: Name=Value lines.
std::optional<QStringList> Get_original_list(const Tsaved_prop& prop, QObject* component);
std::string Get_original_SearchName(const Tsaved_prop& prop, QObject* component, int index);
std::string Get_original_value(const Tsaved_prop& prop, QObject* component);
std::string Get_collection_Item_value(const Tsaved_prop& prop, const TPropObject& collection, int index);
int Get_Original_count(const Tsaved_prop& prop, QObject* component);

// Writing an entry's text into a component.
bool ApplyText(const Tin_comp_string& entry, QObject* component, const std::string& text);
std::string BuildClassProp(const Tin_comp_string& entry, const TPropObject& object);
bool SetClassProp(const Tin_comp_string& entry, TPropObject& object, const std::string& text);
bool SetCollectionProp(const Tin_comp_string& entry, TPropObject& collection, const std::string& text);

struct TComponentText
{
  QObject* object = nullptr;
  std::string path;
  std::string prop_name;
  int index = -1;
  std::string text;
  // A list line marked kLineNotTranslated.
  bool keep_obsolete = false;
  std::string Key() const { return ComponentTextKey(path, prop_name, index); }
};

// The window (form) that owns an object: the nearest window above it that is no popup menu.
QWidget* OwnerWindow(const QObject* object);
// Empty for an object without a name (Qt's own "qt_" children count as unnamed).
std::string ComponentPath(const QObject* object);

// The texts one component holds under the property list (empty and "###" texts left out,
// string-list lines all kept so that line numbers stay put).
std::vector<TComponentText> ObjectTexts(QObject* object, const Tsaved_props& props);
// Every such text of the window and of the objects it owns (not those of other windows
// below it).
std::vector<TComponentText> CollectComponentTexts(QWidget* window, const Tsaved_props& props);
// The same under the program's property list, with the paths in excluded left out.
std::vector<TComponentText> CollectComponentTexts(QWidget* window,
                                                  const std::vector<std::string>& excluded = {});

// One text by property name and index (-1: the whole property).
std::optional<std::string> ReadComponentText(const QObject* object, std::string_view prop_name, int index);
bool WriteComponentText(QObject* object, std::string_view prop_name, int index, const std::string& text);

// The windows' side of a localiser, over its property list: the texts of components, the
// components they own and the writing of texts. A component bound to an entry is watched:
// its removal unbinds the entry.
class TComponentTexts : public IComponentTexts
{
public:
  explicit TComponentTexts(TLocaliser& localiser);
  ~TComponentTexts() override;
  TComponentTexts(const TComponentTexts&) = delete;
  TComponentTexts& operator=(const TComponentTexts&) = delete;

  std::vector<TText> Texts(QObject* component) override;
  std::vector<QObject*> Owned(QObject* component) override;
  std::vector<QObject*> TopLevel() override;
  bool ApplyText(const Tin_comp_string& entry, QObject* component, const std::string& text) override;
  void Bound(Tin_comp_string& entry, QObject* component) override;

protected:
  TLocaliser& loc_;

private:
  QObject watcher_;
  std::unordered_set<const QObject*> watched_;
};

// Keeps the texts of every window in the localiser's language: a window is bound to the
// table when it is first shown (and a widget added later when it shows), and the language
// change rewrites every bound text. A text that code has replaced since is left alone.
class TComponentTranslator : public QObject, public TComponentTexts
{
public:
  explicit TComponentTranslator(TLocaliser& localiser, QObject* parent = nullptr);
  ~TComponentTranslator() override;

  // Binds the window's texts and shows them in the current language.
  void TranslateWindow(QWidget* window);
  // The text of a table entry in the current language.
  const std::string& ShownText(const Tin_comp_string& entry) const;

  // Also shows the entry's text in the current language, unless code has set another.
  void Bound(Tin_comp_string& entry, QObject* component) override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool Write(const Tin_comp_string& entry, const std::string& text);

  // Text last written under a key, so that a text code set since is recognised.
  std::unordered_map<std::string, std::string> written_;
};

} // namespace qv
