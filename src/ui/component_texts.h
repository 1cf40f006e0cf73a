#pragma once
// The translatable texts of the widgets, addressed as the locale files address them: a
// component path (the window's name, the names of the frames between, the control's name)
// and a property name with, for lists, the index of the item or line. Property names are
// those the locale files use; each maps to the Qt property that shows it:
//   Caption   button/action text, group and menu title, window title, tab text, plain label
//   Hint      tool tip
//   HTMLText  a label's rich text
//   Items     combo-box and list-widget items, by index
//   Lines     plain-text lines, by index
//   EmptyText a line edit's placeholder
#include "foundation/localiser.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QWidget;

namespace qv {

struct TComponentText
{
  QObject* object = nullptr;
  std::string path;
  std::string prop_name;
  int index = -1;
  std::string text;
  std::string Key() const { return ComponentTextKey(path, prop_name, index); }
};

// The window (form) that owns an object: the nearest window above it that is no popup menu.
QWidget* OwnerWindow(const QObject* object);
// Empty for an object without a name (Qt's own "qt_" children count as unnamed).
std::string ComponentPath(const QObject* object);

// Every non-empty translatable text of the window and of the objects it owns (not those of
// other windows below it). Paths in excluded (any case) are left out.
std::vector<TComponentText> CollectComponentTexts(QWidget* window,
                                                  const std::vector<std::string>& excluded = {});
// The same for one object alone.
std::vector<TComponentText> ObjectTexts(QObject* object, const std::vector<std::string>& excluded = {});

std::optional<std::string> ReadComponentText(const QObject* object, std::string_view prop_name, int index);
bool WriteComponentText(QObject* object, std::string_view prop_name, int index, const std::string& text);

// Keeps the texts of every window in the localiser's language: a window is bound to the
// table when it is first shown (and a widget added later when it shows), and the language
// change rewrites every bound text. A text that code has replaced since is left alone.
class TComponentTranslator : public QObject
{
public:
  explicit TComponentTranslator(TLocaliser& localiser, QObject* parent = nullptr);
  ~TComponentTranslator() override;

  // Binds the window's texts (once) and shows them in the current language.
  void TranslateWindow(QWidget* window);
  // The text of a table entry in the current language.
  const std::string& ShownText(const Tin_comp_string& entry) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Bind(const std::vector<TComponentText>& texts);
  bool Write(const Tin_comp_string& entry, const std::string& text);

  TLocaliser& loc_;
  std::unordered_map<std::string, std::vector<QPointer<QObject>>> bound_;
  // Text last written under a key, so that a text code set since is recognised.
  std::unordered_map<std::string, std::string> written_;
};

} // namespace qv
