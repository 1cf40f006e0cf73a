/*
 * Lets the texts of Qt widgets and actions be read and written through named properties, and uses
 * that to put translations into controls. ComponentObject wraps a QObject; its properties carry
 * get and set closures or a nested object (string list, font, columns), and the path functions
 * walk them by names such as "Font.Name". Accept picks the properties a saved rule covers, and
 * ObjectTexts turns them into keyed texts for the localiser. TComponentTranslator filters
 * application events, has a window parsed when it is shown, and remembers in written_ what it last
 * put into a control, so that a text other code has set since stays.
 */
#include "ui/component_texts.h"

#include "foundation/posted_hand_over.h"

#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtCore/QMetaProperty>
#include <QtCore/QStringListModel>
#include <QtGui/QAction>
#include <QtGui/QFont>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <cstdlib>

namespace qv {

namespace {

// Marks an object whose texts are bound to the table.
constexpr const char* kBoundProperty = "qv_texts_bound";

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

std::string S(const QString& s)
{
  return s.toStdString();
}

// The name a control goes by: its object name, or for a standard button of a button box
// that nobody named, "Bt" and the button's kind ("BtOk", "BtCancel").
QString EffectiveName(const QObject* o)
{
  const QString n = o->objectName();
  // Qt gives inner widgets of its own names starting with "qt_", such as "qt_scrollarea_viewport".
  // They count as unnamed, so such a widget gets no path and none of its texts are collected.
  if (!n.isEmpty() && !n.startsWith(QLatin1String("qt_"))) return n;
  auto* button = qobject_cast<const QAbstractButton*>(o);
  auto* box = button ? qobject_cast<const QDialogButtonBox*>(button->parent()) : nullptr;
  if (!box) return {};
  const auto which = box->standardButton(const_cast<QAbstractButton*>(button));
  if (which == QDialogButtonBox::NoButton) return {};
  const QMetaObject& meta = QDialogButtonBox::staticMetaObject;
  const QMetaEnum e = meta.enumerator(meta.indexOfEnumerator("StandardButtons"));
  const char* key = e.valueToKey(which);
  return key ? QLatin1String("Bt") + QLatin1String(key) : QString();
}

bool IsNamed(const QObject* o)
{
  return !EffectiveName(o).isEmpty();
}

// A menu is a window to Qt because it pops up in one of its own. Leaving it out here lets the
// search for an owner go on past it to the window it belongs to.
bool IsForm(const QObject* o)
{
  auto* w = qobject_cast<const QWidget*>(o);
  return w && w->isWindow() && !qobject_cast<const QMenu*>(w);
}

// "qv::TEditorFrame" has its last colon at 3 and gives mid(4), "TEditorFrame". A class outside a
// namespace has no colon and comes back whole.
QString UnqualifiedClass(const QObject* o)
{
  QString c = QString::fromLatin1(o->metaObject()->className());
  int colon = c.lastIndexOf(QLatin1Char(':'));
  return colon >= 0 ? c.mid(colon + 1) : c;
}

bool IsFrameClass(const QObject* o)
{
  return o->isWidgetType() &&
         (o->inherits("qv::TEditorFrame") || UnqualifiedClass(o).startsWith(QLatin1String("Tframe_")));
}

// A frame: a reusable group of controls that owns them, as the tree's in-place editors.
bool IsFrame(const QObject* o)
{
  return !IsForm(o) && IsFrameClass(o);
}

// The name an owner adds to the paths below it. A frame standing on its own goes by its
// class name without the first letter, whatever the instance is called.
QString OwnerName(const QObject* o)
{
  // Dropping the first letter turns "Tframe_Edit" into "frame_Edit" and "TEditorFrame" into
  // "EditorFrame". Inside a window an object name set on the frame wins; shown as a window of its
  // own, the frame ignores that name.
  if (IsForm(o) && IsFrameClass(o)) return UnqualifiedClass(o).mid(1);
  if (IsFrame(o) && !IsNamed(o)) return UnqualifiedClass(o).mid(1);
  return EffectiveName(o);
}

QTabWidget* TabsOfPage(const QObject* o)
{
  // A QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
  // grandparent. A page of a stacked widget used by itself fails the last cast and answers
  // nullptr, like an object that is no page at all.
  auto* page = qobject_cast<const QWidget*>(o);
  if (!page || !qobject_cast<QStackedWidget*>(page->parentWidget())) return nullptr;
  return qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
}

bool RichLabel(const QLabel* l)
{
  // With AutoText the answer depends on the text at that moment, so one label can offer Caption
  // for plain text and HTMLText once markup is put in. The properties are rebuilt at each request
  // and follow the change.
  return l->textFormat() == Qt::RichText ||
         (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

// The tool tip Qt makes up for an action from its text.
QString StrippedActionText(QString s)
{
  s.remove(QLatin1String("..."));
  // After a removal the loop steps over the character that moved into the place, so a doubled "&&"
  // leaves one. "Save &As..." becomes "Save As" and "Cut && Paste..." becomes "Cut & Paste". The
  // result has to equal Qt's own stripping, or a made-up tip would pass for one set on purpose.
  for (int i = 0; i < s.size(); ++i)
    if (s.at(i) == QLatin1Char('&')) s.remove(i, 1);
  return s.trimmed();
}

// The Qt property holding a caption, when the object has one.
const char* CaptionProperty(const QObject* o)
{
  // A rich label answers nullptr because its text goes out as HTMLText. The window title comes
  // last: a button or plain label shown as a window of its own is still captioned by its text.
  if (qobject_cast<const QAbstractButton*>(o) || qobject_cast<const QAction*>(o)) return "text";
  if (auto* l = qobject_cast<const QLabel*>(o)) return RichLabel(l) ? nullptr : "text";
  if (qobject_cast<const QGroupBox*>(o) || qobject_cast<const QMenu*>(o)) return "title";
  if (qobject_cast<const QDockWidget*>(o) || IsForm(o)) return "windowTitle";
  return nullptr;
}

// Property names are ASCII; they compare without regard to case.
bool SameName(std::string_view a, std::string_view b)
{
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The names our own properties take; Qt's properties of the same name (in any case) give
// way to them, so that a button's "text" is its Caption and nothing else.
constexpr const char* kOwnNames[] = {"Caption", "Hint",  "ShowHint", "HTMLText", "Text", "EmptyText",
                                     "Items",   "Lines", "Strings",  "Columns",  "Font", "ParentFont"};

bool OwnName(std::string_view name)
{
  return std::any_of(std::begin(kOwnNames), std::end(kOwnNames),
                     [&](const char* n) { return SameName(n, name); });
}

// The platform's line break joins the lines of a string list.
QStringList SplitLines(const std::string& text)
{
  // "a\r\nb\r\n" splits into "a\r", "b\r" and an empty rest; the carriage returns are cut and the
  // rest, left by the closing line break, is dropped, giving a and b. Just one empty line is
  // dropped, so "a\n\n" still ends in an empty line, and an empty text gives no lines.
  if (text.empty()) return {};
  QStringList lines = Q(text).split(QLatin1Char('\n'));
  for (QString& l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

QStringList TextLines(const QString& text)
{
  // Unlike SplitLines this keeps an empty last line, so a text read from a control and joined
  // again with line feeds comes out the same.
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

TPublishedProp TextProp(std::string name, std::function<QString()> get,
                        std::function<void(const QString&)> set)
{
  // get and set are copied into the property, so whatever they capture has to outlive it or be
  // guarded, as callers do with QPointer. An empty set leaves the property without a setter, and
  // text_to_prop then answers false.
  TPublishedProp p;
  p.name = std::move(name);
  p.kind = tkUString;
  p.get = [get] { return QVariant(get()); };
  if (set)
    p.set = [set](const QVariant& v) {
      set(v.toString());
      return true;
    };
  return p;
}

TPublishedProp BoolProp(std::string name, std::function<bool()> get)
{
  TPublishedProp p;
  p.name = std::move(name);
  p.kind = tkEnumeration;
  // Published as an enumeration, so prop_to_text gives "True" or "False" instead of 1 or 0. No
  // setter is made: the property is read only.
  p.names = {{"False", 0}, {"True", 1}};
  p.get = [get] { return QVariant(get()); };
  return p;
}

TPublishedProp IntProp(std::string name, std::function<int()> get, std::function<void(int)> set)
{
  TPublishedProp p;
  p.name = std::move(name);
  p.kind = tkInteger;
  p.get = [get] { return QVariant(get()); };
  p.set = [set](const QVariant& v) {
    bool ok = false;
    int n = v.toInt(&ok);
    if (ok) set(n);
    return ok;
  };
  return p;
}

TPublishedProp ObjectProp(std::string name, std::function<TPropObjectPtr()> object)
{
  TPublishedProp p;
  p.name = std::move(name);
  p.kind = tkClass;
  p.object = std::move(object);
  return p;
}

// A string list over the functions that read and write its lines.
class TStringsObject : public TPropObject
{
public:
  // Functions left empty have a fallback: no get reads as an empty list, no set refuses, no
  // set_line rewrites the whole list through TPropObject::SetLine, and no line_object gives 0 for
  // every line.
  std::function<QStringList()> get;
  std::function<bool(const QStringList&)> set;
  std::function<bool(int, const QString&)> set_line;
  std::function<int(int)> line_object;
  // The control the list belongs to, null once it is deleted. ApplyText looks here to tell a combo
  // box from other lists.
  QPointer<QObject> component;

  Kind kind() const override { return OBJ_STRINGS; }
  QObject* Component() const override { return component; }
  QStringList Lines() const override { return get ? get() : QStringList(); }
  bool SetLines(const QStringList& lines) override { return set && set(lines); }
  bool SetLine(int index, const QString& text) override
  {
    return set_line ? set_line(index, text) : TPropObject::SetLine(index, text);
  }
  int LineObject(int index) const override { return line_object ? line_object(index) : 0; }
};

// Item lists that keep their items' data: texts are replaced in place, lines added or
// removed at the end.
template <class SetText, class Add, class Remove>
bool SetItemTexts(int count, const QStringList& lines, SetText set_text, Add add, Remove remove)
{
  // count is the number of items before the change. With 3 items and 2 lines, items 0 and 1 are
  // retexted and item 2 is removed; with 2 items and 4 lines, two are added and the second loop
  // does not run. Removal goes from the end, so the indexes still to be removed stay valid.
  for (int i = 0; i < lines.size(); ++i)
    if (i < count)
      set_text(i, lines[i]);
    else
      add(lines[i]);
  for (int i = count - 1; i >= static_cast<int>(lines.size()); --i)
    remove(i);
  return true;
}

TPropObjectPtr ComboItems(QComboBox* c)
{
  auto o = std::make_shared<TStringsObject>();
  // The closures hold a QPointer, not c itself: the list object may be kept longer than the box,
  // and after its deletion reads give an empty list and writes answer false.
  QPointer<QComboBox> p(c);
  o->component = c;
  o->get = [p] {
    QStringList out;
    if (p)
      for (int i = 0; i < p->count(); ++i)
        out << p->itemText(i);
    return out;
  };
  o->set = [p](const QStringList& lines) {
    return p && SetItemTexts(
                    p->count(), lines, [&](int i, const QString& t) { p->setItemText(i, t); },
                    [&](const QString& t) { p->addItem(t); }, [&](int i) { p->removeItem(i); });
  };
  o->set_line = [p](int i, const QString& t) {
    if (!p || i < 0 || i >= p->count()) return false;
    p->setItemText(i, t);
    return true;
  };
  o->line_object = [p](int i) { return p ? p->itemData(i, kLineObjectRole).toInt() : 0; };
  return o;
}

TPropObjectPtr ListItems(QListWidget* l)
{
  auto o = std::make_shared<TStringsObject>();
  QPointer<QListWidget> p(l);
  o->component = l;
  o->get = [p] {
    QStringList out;
    if (p)
      for (int i = 0; i < p->count(); ++i)
        out << p->item(i)->text();
    return out;
  };
  // takeItem gives up the list's ownership of the item, so it has to be deleted here. Texts of
  // kept items change in place, and the data stored with them stays.
  o->set = [p](const QStringList& lines) {
    return p && SetItemTexts(
                    p->count(), lines, [&](int i, const QString& t) { p->item(i)->setText(t); },
                    [&](const QString& t) { p->addItem(t); }, [&](int i) { delete p->takeItem(i); });
  };
  o->set_line = [p](int i, const QString& t) {
    if (!p || i < 0 || i >= p->count()) return false;
    p->item(i)->setText(t);
    return true;
  };
  o->line_object = [p](int i) { return p && p->item(i) ? p->item(i)->data(kLineObjectRole).toInt() : 0; };
  return o;
}

// A string list kept as one text (plain-text lines, a rich label's text).
TPropObjectPtr TextStrings(QObject* component, std::function<QString()> get,
                           std::function<void(const QString&)> set)
{
  auto o = std::make_shared<TStringsObject>();
  o->component = component;
  o->get = [get] { return TextLines(get()); };
  o->set = [set](const QStringList& lines) {
    set(lines.join(QLatin1Char('\n')));
    return true;
  };
  return o;
}

TPropObjectPtr ModelStrings(QAbstractItemView* view, QStringListModel* model)
{
  auto o = std::make_shared<TStringsObject>();
  QPointer<QStringListModel> p(model);
  o->component = view;
  o->get = [p] { return p ? p->stringList() : QStringList(); };
  o->set = [p](const QStringList& lines) {
    if (p) p->setStringList(lines);
    return bool(p);
  };
  return o;
}

// A string list held by a Qt property of type QStringList.
TPropObjectPtr MetaStrings(QObject* owner, const QMetaProperty& mp)
{
  auto o = std::make_shared<TStringsObject>();
  QPointer<QObject> p(owner);
  o->component = owner;
  o->get = [p, mp] { return p ? mp.read(p).toStringList() : QStringList(); };
  if (mp.isWritable()) o->set = [p, mp](const QStringList& lines) { return p && mp.write(p, lines); };
  return o;
}

// A font held by a property of a component, read and written whole through it.
class TFontObject : public TPropObject
{
public:
  TFontObject(QObject* owner, QByteArray prop) : owner_(owner), prop_(std::move(prop)) {}
  Kind kind() const override { return OBJ_FONT; }
  QObject* Component() const override { return owner_; }

  std::vector<TPublishedProp> Properties() const override
  {
    // The properties outlive this object: they hold the owner, not it.
    const QPointer<QObject> g = owner_;
    const QByteArray n = prop_;
    auto font = [g, n] { return g ? g->property(n.constData()).value<QFont>() : QFont(); };
    auto change = [g, n](const std::function<void(QFont&)>& how) {
      if (!g) return;
      // property() answers a copy, so a change to it reaches the control only when the whole font
      // is written back. Starting from the current font keeps the attributes that how does not
      // touch.
      QFont f = g->property(n.constData()).value<QFont>();
      how(f);
      g->setProperty(n.constData(), f);
    };
    std::vector<TPublishedProp> out;
    out.push_back(IntProp(
        "Height",
        [font] {
          const QFont f = font();
          // Height is given in pixels with a minus sign, at 96 pixels and 72 points to the inch: a
          // font of 9 points reads as -(9 * 96 / 72) = -12. Writing drops the sign and sets
          // pixels, at least 1, because Qt refuses a pixel size of 0 or less.
          return f.pixelSize() > 0 ? -f.pixelSize() : -qRound(f.pointSizeF() * 96.0 / 72.0);
        },
        [change](int h) { change([h](QFont& f) { f.setPixelSize(std::max(1, std::abs(h))); }); }));
    out.push_back(TextProp(
        "Name", [font] { return font().family(); },
        [change](const QString& s) { change([&s](QFont& f) { f.setFamily(s); }); }));
    TPublishedProp pitch;
    pitch.name = "Pitch";
    pitch.kind = tkEnumeration;
    pitch.names = {{"fpDefault", 0}, {"fpVariable", 1}, {"fpFixed", 2}};
    pitch.get = [font] {
      const QFont f = font();
      // The resolve mask tells whether the pitch was set on this font; until then it reads as
      // fpDefault, whatever fixedPitch() says.
      if (!(f.resolveMask() & QFont::FixedPitchResolved)) return QVariant(0);
      return QVariant(f.fixedPitch() ? 2 : 1);
    };
    pitch.set = [change](const QVariant& v) {
      const int p = v.toInt();
      change([p](QFont& f) { f.setFixedPitch(p == 2); });
      return true;
    };
    out.push_back(pitch);
    out.push_back(IntProp(
        "Size",
        [font] {
          const QFont f = font();
          // pointSize() is -1 for a font sized in pixels, and the size is then worked out: 16
          // pixels are 16 * 72 / 96 = 12 points.
          return f.pointSize() > 0 ? f.pointSize() : qRound(f.pixelSize() * 72.0 / 96.0);
        },
        [change](int s) { change([s](QFont& f) { f.setPointSize(std::max(1, s)); }); }));
    TPublishedProp style;
    style.name = "Style";
    style.kind = tkSet;
    style.names = {{"fsBold", 1}, {"fsItalic", 2}, {"fsUnderline", 4}, {"fsStrikeOut", 8}};
    style.get = [font] {
      const QFont f = font();
      return QVariant((f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) |
                      (f.strikeOut() ? 8 : 0));
    };
    style.set = [change](const QVariant& v) {
      const int s = v.toInt();
      // The four flags are written together, so a name missing from the text turns its flag off:
      // "fsBold,fsItalic" is 1 | 2 = 3 and clears underline and strike-out.
      change([s](QFont& f) {
        f.setBold(s & 1);
        f.setItalic(s & 2);
        f.setUnderline(s & 4);
        f.setStrikeOut(s & 8);
      });
      return true;
    };
    out.push_back(style);
    TPublishedProp quality;
    quality.name = "Quality";
    quality.kind = tkEnumeration;
    quality.names = {{"fqDefault", 0},         {"fqDraft", 1},       {"fqProof", 2},
                     {"fqNonAntialiased", 3},  {"fqAntialiased", 4}, {"fqClearType", 5},
                     {"fqClearTypeNatural", 6}};
    quality.get = [font] {
      const auto s = font().styleStrategy();
      if (s & QFont::NoAntialias) return QVariant(3);
      // This test has to stand before PreferAntialias: quality 4 sets both flags and would
      // otherwise read back as 5. Quality 6 shares its strategy with 5 and does read back as 5.
      if (s & QFont::NoSubpixelAntialias) return QVariant(4);
      if (s & QFont::PreferAntialias) return QVariant(5);
      if (s & QFont::PreferQuality) return QVariant(2);
      if (s & QFont::PreferMatch) return QVariant(1);
      return QVariant(0);
    };
    quality.set = [change](const QVariant& v) {
      // Smoothing without sub-pixels is plain anti-aliasing; both ClearType qualities are
      // sub-pixel smoothing.
      static const int strategies[] = {QFont::PreferDefault,
                                       QFont::PreferMatch,
                                       QFont::PreferQuality,
                                       QFont::NoAntialias,
                                       QFont::PreferAntialias | QFont::NoSubpixelAntialias,
                                       QFont::PreferAntialias,
                                       QFont::PreferAntialias};
      const int q = v.toInt();
      if (q < 0 || q > 6) return false;
      change([q](QFont& f) { f.setStyleStrategy(static_cast<QFont::StyleStrategy>(strategies[q])); });
      return true;
    };
    out.push_back(quality);
    return out;
  }

private:
  QPointer<QObject> owner_;
  QByteArray prop_;
};

// The header columns of a tree or table widget.
class TColumnsObject : public TPropObject
{
public:
  explicit TColumnsObject(QWidget* view) : view_(view) {}
  Kind kind() const override { return OBJ_COLLECTION; }
  QObject* Component() const override { return view_; }
  int Count() const override
  {
    if (auto* t = qobject_cast<QTreeWidget*>(view_.data())) return t->columnCount();
    if (auto* t = qobject_cast<QTableWidget*>(view_.data())) return t->columnCount();
    return 0;
  }
  TPropObjectPtr Item(int index) const override;

private:
  QPointer<QWidget> view_;
};

class TColumnObject : public TPropObject
{
public:
  TColumnObject(QWidget* view, int column) : view_(view), column_(column) {}
  QObject* Component() const override { return view_; }
  std::vector<TPublishedProp> Properties() const override
  {
    QPointer<QWidget> v = view_;
    const int c = column_;
    // tree and table are plain pointers to the object v guards; the closures test v before they
    // use either. At most one of them is set, and with neither, reads give an empty text or width
    // 0.
    auto* tree = qobject_cast<QTreeWidget*>(v.data());
    auto* table = qobject_cast<QTableWidget*>(v.data());
    std::vector<TPublishedProp> out;
    out.push_back(TextProp(
        "Caption",
        [v, c, tree, table]() -> QString {
          if (!v) return {};
          if (tree) return tree->headerItem()->text(c);
          QTableWidgetItem* item = table ? table->horizontalHeaderItem(c) : nullptr;
          return item ? item->text() : QString();
        },
        [v, c, tree, table](const QString& t) {
          if (!v) return;
          if (tree) tree->headerItem()->setText(c, t);
          if (table) {
            // A table has no header item for a column until one is set, even though it displays a
            // number there. The new item belongs to the table.
            if (!table->horizontalHeaderItem(c)) table->setHorizontalHeaderItem(c, new QTableWidgetItem);
            table->horizontalHeaderItem(c)->setText(t);
          }
        }));
    out.push_back(IntProp(
        "Width",
        [v, c, tree, table] {
          return !v ? 0 : tree ? tree->columnWidth(c) : table ? table->columnWidth(c) : 0;
        },
        [v, c, tree, table](int w) {
          if (v && tree) tree->setColumnWidth(c, w);
          if (v && table) table->setColumnWidth(c, w);
        }));
    return out;
  }

private:
  QPointer<QWidget> view_;
  int column_;
};

TPropObjectPtr TColumnsObject::Item(int index) const
{
  if (index < 0 || index >= Count()) return nullptr;
  return std::make_shared<TColumnObject>(view_, index);
}

TTypeKind MetaKind(const QMetaProperty& mp)
{
  if (mp.isEnumType()) return mp.isFlagType() ? tkSet : tkEnumeration;
  const QMetaType t = mp.metaType();
  switch (t.id()) {
  case QMetaType::Bool:
    return tkEnumeration;
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Long:
  case QMetaType::ULong:
  case QMetaType::SChar:
  case QMetaType::UChar:
  case QMetaType::Char:
    return tkInteger;
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    return tkInt64;
  case QMetaType::Double:
  case QMetaType::Float:
    return tkFloat;
  case QMetaType::QString:
  case QMetaType::QByteArray:
    return tkUString;
  case QMetaType::QChar:
    return tkWChar;
  case QMetaType::QStringList:
  case QMetaType::QFont:
    return tkClass;
  case QMetaType::QVariant:
    return tkVariant;
  default:
    break;
  }
  // A pointer to a QObject is a nested object. Whatever is left, such as a size or a colour,
  // becomes tkRecord, which prop_to_text gives as an empty text and text_to_prop refuses.
  if (t.flags() & QMetaType::PointerToQObject) return tkClass;
  return tkRecord;
}

TPublishedProp MetaProp(QObject* o, const QMetaProperty& mp)
{
  TPublishedProp p;
  p.name = mp.name();
  p.kind = MetaKind(mp);
  // o may be deleted while the property is still held; the guard turns a later read into an empty
  // QVariant and a write into false.
  QPointer<QObject> guard(o);
  p.get = [guard, mp] { return guard ? mp.read(guard) : QVariant(); };
  if (mp.isWritable()) p.set = [guard, mp](const QVariant& v) { return guard && mp.write(guard, v); };
  if (mp.isEnumType()) {
    const QMetaEnum e = mp.enumerator();
    for (int i = 0; i < e.keyCount(); ++i) {
      // Going through unsigned keeps the top bit from spreading: 0x80000000 becomes 2147483648, a
      // single bit. For flags the test below keeps powers of two: 4 & 3 is 0 and stays, 6 & 5 is 4
      // and is skipped as a combination, and 0 names no element.
      const qint64 v = static_cast<qint64>(static_cast<unsigned>(e.value(i)));
      // A set is made of single elements; combined keys are shorthand, and a value with a
      // second name goes by its first.
      if (e.isFlag() && (v == 0 || (v & (v - 1)) != 0)) continue;
      if (std::any_of(p.names.begin(), p.names.end(), [v](const auto& n) { return n.second == v; })) continue;
      p.names.emplace_back(e.key(i), v);
    }
  } else if (mp.metaType().id() == QMetaType::Bool) {
    p.names = {{"False", 0}, {"True", 1}};
  }
  if (p.kind == tkClass) {
    const int id = mp.metaType().id();
    if (id == QMetaType::QStringList)
      p.object = [guard, mp]() -> TPropObjectPtr { return guard ? MetaStrings(guard, mp) : nullptr; };
    else if (id == QMetaType::QFont)
      p.object = [guard, mp]() -> TPropObjectPtr {
        return guard ? std::make_shared<TFontObject>(guard, QByteArray(mp.name())) : nullptr;
      };
    else
      p.object = [guard, mp] { return guard ? ComponentObject(mp.read(guard).value<QObject*>()) : nullptr; };
  }
  return p;
}

// The properties of our own that a component has.
void OwnProps(QObject* o, std::vector<TPublishedProp>& out)
{
  QPointer<QObject> g(o);
  // A tab page comes first: its Caption is the text on its tab, held by the QTabWidget and not by
  // the page. The index is looked up at each call, as tabs may be moved in the meantime.
  if (QTabWidget* tabs = TabsOfPage(o)) {
    QPointer<QTabWidget> t(tabs);
    out.push_back(TextProp(
        "Caption",
        [t, g] { return t && g ? t->tabText(t->indexOf(static_cast<QWidget*>(g.data()))) : QString(); },
        [t, g](const QString& s) {
          if (t && g) t->setTabText(t->indexOf(static_cast<QWidget*>(g.data())), s);
        }));
  } else if (const char* cp = CaptionProperty(o)) {
    out.push_back(TextProp(
        "Caption", [g, cp] { return g ? g->property(cp).toString() : QString(); },
        [g, cp](const QString& s) {
          if (g) g->setProperty(cp, s);
        }));
  }
  auto* action = qobject_cast<QAction*>(o);
  auto* widget = o->isWidgetType() ? static_cast<QWidget*>(o) : nullptr;
  if (action || widget) {
    auto hint = [g]() -> QString {
      if (!g) return {};
      if (auto* a = qobject_cast<QAction*>(g.data())) {
        // Qt makes a tool tip up from the text; only one set on purpose counts.
        return a->toolTip() == StrippedActionText(a->text()) ? QString() : a->toolTip();
      }
      return static_cast<QWidget*>(g.data())->toolTip();
    };
    // A rich tool tip is the HTMLHint, kept whole with its markup; a plain one the Hint.
    out.push_back(TextProp(Qt::mightBeRichText(hint()) ? "HTMLHint" : "Hint", hint, [g](const QString& s) {
      if (g) g->setProperty("toolTip", s);
    }));
    // Qt shows any tool tip set: one set is a hint shown.
    out.push_back(BoolProp("ShowHint", [hint] { return !hint().isEmpty(); }));
  }
  if (auto* l = qobject_cast<QLabel*>(o); l && RichLabel(l)) {
    QPointer<QLabel> p(l);
    out.push_back(ObjectProp("HTMLText", [p]() -> TPropObjectPtr {
      if (!p) return nullptr;
      return TextStrings(
          p, [p] { return p ? p->text() : QString(); },
          [p](const QString& s) {
            if (p) p->setText(s);
          });
    }));
  }
  if (auto* e = qobject_cast<QLineEdit*>(o)) {
    QPointer<QLineEdit> p(e);
    out.push_back(TextProp(
        "Text", [p] { return p ? p->text() : QString(); },
        [p](const QString& s) {
          if (p) p->setText(s);
        }));
    out.push_back(TextProp(
        "EmptyText", [p] { return p ? p->placeholderText() : QString(); },
        [p](const QString& s) {
          if (p) p->setPlaceholderText(s);
        }));
  }
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    // A combo box has no Text of its own: its edit shows one of its Items, or a value.
    QPointer<QComboBox> p(c);
    out.push_back(ObjectProp("Items", [p]() -> TPropObjectPtr { return p ? ComboItems(p) : nullptr; }));
  }
  if (auto* l = qobject_cast<QListWidget*>(o)) {
    QPointer<QListWidget> p(l);
    out.push_back(ObjectProp("Items", [p]() -> TPropObjectPtr { return p ? ListItems(p) : nullptr; }));
  }
  if (auto* t = qobject_cast<QPlainTextEdit*>(o)) {
    QPointer<QPlainTextEdit> p(t);
    out.push_back(ObjectProp("Lines", [p]() -> TPropObjectPtr {
      if (!p) return nullptr;
      return TextStrings(
          p, [p] { return p ? p->toPlainText() : QString(); },
          [p](const QString& s) {
            if (p) p->setPlainText(s);
          });
    }));
  }
  if (auto* v = qobject_cast<QAbstractItemView*>(o)) {
    if (auto* m = qobject_cast<QStringListModel*>(v->model())) {
      QPointer<QAbstractItemView> pv(v);
      QPointer<QStringListModel> pm(m);
      out.push_back(ObjectProp(
          "Strings", [pv, pm]() -> TPropObjectPtr { return pv && pm ? ModelStrings(pv, pm) : nullptr; }));
    }
  }
  if (qobject_cast<QTreeWidget*>(o) || qobject_cast<QTableWidget*>(o)) {
    QPointer<QWidget> p(widget);
    out.push_back(ObjectProp(
        "Columns", [p]() -> TPropObjectPtr { return p ? std::make_shared<TColumnsObject>(p) : nullptr; }));
  }
  if (widget) {
    QPointer<QWidget> p(widget);
    out.push_back(ObjectProp(
        "Font", [p]() -> TPropObjectPtr { return p ? std::make_shared<TFontObject>(p, "font") : nullptr; }));
    // A font set on the widget itself is its own; any other follows its parent's.
    out.push_back(BoolProp("ParentFont", [p] { return p && !p->testAttribute(Qt::WA_SetFont); }));
  }
}

class TComponentObject : public TPropObject
{
public:
  explicit TComponentObject(QObject* o) : object_(o) {}
  QObject* Component() const override { return object_; }
  std::vector<TPublishedProp> Properties() const override
  {
    std::vector<TPublishedProp> out;
    if (!object_) return out;
    // Our own properties go first, and the loop then leaves out Qt's that share a name with the
    // own list. For a button, "text" is skipped here because Caption already stands for it.
    OwnProps(object_, out);
    const QMetaObject* meta = object_->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
      const QMetaProperty mp = meta->property(i);
      if (!mp.isReadable() || OwnName(mp.name())) continue;
      out.push_back(MetaProp(object_, mp));
    }
    return out;
  }
  std::optional<TPublishedProp> Find(std::string_view name) const override
  {
    if (!object_) return std::nullopt;
    std::vector<TPublishedProp> own;
    OwnProps(object_, own);
    for (auto& p : own)
      if (SameName(p.name, name)) return std::move(p);
    // A name from the own list that this component lacks is not looked up in Qt: asking a button
    // for "Text" answers nothing, though Qt has a property of that name.
    if (OwnName(name)) return std::nullopt;
    const QMetaObject* meta = object_->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
      const QMetaProperty mp = meta->property(i);
      if (mp.isReadable() && SameName(mp.name(), name)) return MetaProp(object_, mp);
    }
    return std::nullopt;
  }

private:
  QPointer<QObject> object_;
};

qint64 Ordinal(const TPublishedProp& p)
{
  const QVariant v = p.get ? p.get() : QVariant();
  // A character counts by its UTF-16 code, so "A" is 65; an empty one is 0. A property without a
  // getter reads as an invalid variant and so as 0 too.
  if (p.kind == tkChar || p.kind == tkWChar) {
    const QString s = v.toString();
    return s.isEmpty() ? 0 : s.at(0).unicode();
  }
  return v.toLongLong();
}

// Splits "Name=Value|Name=Value" and sets each pair; answers the last pair's result.
bool SetPairs(TPropObject& object, const std::string& text)
{
  std::vector<std::string> pairs;
  split_text(text, '|', pairs);
  bool result = false;
  for (const auto& pair : pairs) {
    // The first '=' splits the pair, so a value may hold more of them: "Caption=a=b" writes "a=b".
    // A pair without one is not written and counts as a failure; the pairs after it are still
    // handled.
    const std::size_t eq = pair.find('=');
    result = eq != std::string::npos && set_path_text(object, pair.substr(0, eq), pair.substr(eq + 1));
  }
  return result;
}

// The string list held by a component's property, when it holds one.
TPropObjectPtr HeldObject(QObject* component, std::string_view name,
                          std::optional<TPublishedProp>* prop = nullptr)
{
  TPropObjectPtr obj = ComponentObject(component);
  if (!obj) return nullptr;
  auto p = FindProp(*obj, name);
  // prop is filled before the kind is tested, so a caller that gets nullptr can still tell a
  // missing property from a plain one or from one whose object is absent.
  if (prop) *prop = p;
  if (!p || p->kind != tkClass || !p->object) return nullptr;
  return p->object();
}

bool SkippedText(const std::string& text)
{
  // ObjectTexts leaves out such values and collection items, but not the lines of a string list,
  // which have to keep their places.
  return text.empty() || text == "###";
}
} // namespace

QWidget* OwnerWindow(const QObject* object)
{
  // The search begins at the object itself, so a window is its own owner. A menu is passed over in
  // favour of the window above it; nullptr is left for an object with no such window.
  for (const QObject* o = object; o; o = o->parent())
    if (IsForm(o)) return const_cast<QWidget*>(static_cast<const QWidget*>(o));
  return nullptr;
}

std::string ComponentPath(const QObject* object)
{
  if (!object) return {};
  if (IsForm(object)) return S(OwnerName(object));
  if (!IsNamed(object)) return {};
  // Built from the inside out. A button "BtGo" in an unnamed TEditorFrame in the window "Main"
  // starts as "BtGo", becomes "EditorFrame.BtGo" and ends as "Main.EditorFrame.BtGo". Plain
  // containers in between add nothing, so names have to be unique within their frame or window for
  // the paths to differ. The first window ends the walk, even when it has a parent.
  QString path = EffectiveName(object);
  for (const QObject* o = object->parent(); o; o = o->parent()) {
    if (IsForm(o)) {
      const QString name = OwnerName(o);
      if (!name.isEmpty()) path.prepend(name + QLatin1Char('.'));
      break;
    }
    if (IsFrame(o)) {
      const QString name = OwnerName(o);
      if (!name.isEmpty()) path.prepend(name + QLatin1Char('.'));
    }
  }
  return S(path);
}

bool TPropObject::SetLine(int index, const QString& text)
{
  // For lists that cannot change one line in place: the list is read, changed and written whole.
  // An index outside it changes nothing.
  QStringList lines = Lines();
  if (index < 0 || index >= lines.size()) return false;
  lines[index] = text;
  return SetLines(lines);
}

TPropObjectPtr ComponentObject(QObject* component)
{
  return component ? std::make_shared<TComponentObject>(component) : nullptr;
}

std::optional<TPublishedProp> TPropObject::Find(std::string_view name) const
{
  for (auto& p : Properties())
    if (SameName(p.name, name)) return std::move(p);
  return std::nullopt;
}

std::optional<TPublishedProp> FindProp(const TPropObject& object, std::string_view name)
{
  if (name.empty()) return std::nullopt;
  return object.Find(name);
}

std::string prop_to_text(const TPublishedProp& p)
{
  if (!p.get && p.kind != tkClass) return {};
  switch (p.kind) {
  case tkInteger:
  case tkInt64:
    return std::to_string(p.get().toLongLong());
  case tkChar:
  case tkWChar: {
    const QString s = p.get().toString();
    return S(s.left(1));
  }
  case tkEnumeration: {
    const qint64 v = Ordinal(p);
    for (const auto& [name, value] : p.names)
      if (value == v) return name;
    return std::to_string(v);
  }
  case tkFloat:
    // Written by the default locale, which text_to_prop also uses, so the text can be read back;
    // under a German locale 1.5 is "1,5".
    return S(QLocale().toString(p.get().toDouble(), 'g', QLocale::FloatingPointShortest));
  case tkString:
  case tkLString:
  case tkWString:
  case tkUString:
    return S(p.get().toString());
  case tkSet: {
    // Each named bit found in the value adds its name, joined by commas: 5 in a font's Style is 4
    // | 1 and gives "fsBold,fsUnderline".
    const qint64 v = Ordinal(p);
    std::string out;
    for (const auto& [name, bit] : p.names)
      if (bit && (v & bit) == bit) out += (out.empty() ? "" : ",") + name;
    return out;
  }
  case tkClass: {
    TPropObjectPtr o = p.object ? p.object() : nullptr;
    return o && o->kind() == TPropObject::OBJ_STRINGS ? S(o->Lines().join(QLatin1Char('\n'))) : std::string();
  }
  case tkVariant:
  case tkArray:
  case tkDynArray:
    return S(p.get().toString());
  default:
    return {};
  }
}

bool text_to_prop(const TPublishedProp& p, const std::string& text)
{
  // A nested object is written as a whole just when it is a string list; this comes before the
  // setter test because such a property may have no setter of its own.
  if (p.kind == tkClass) {
    TPropObjectPtr o = p.object ? p.object() : nullptr;
    return o && o->kind() == TPropObject::OBJ_STRINGS && o->SetLines(SplitLines(text));
  }
  if (!p.set) return false;
  const QString t = Q(text).trimmed();
  bool ok = false;
  switch (p.kind) {
  case tkInteger:
  case tkInt64: {
    // A text that is no number leaves the value as it is.
    const int v = t.toInt(&ok);
    if (!ok) return true;
    return p.kind == tkInteger ? p.set(QVariant(v)) : p.set(QVariant(static_cast<qlonglong>(v)));
  }
  case tkChar:
  case tkWChar:
    if (text.empty()) return false;
    return p.set(QVariant(Q(text).at(0)));
  case tkEnumeration:
    // The listed names are what is accepted, in upper or lower case: a number or an unknown name
    // answers false and leaves the value.
    for (const auto& [name, value] : p.names)
      if (SameName(name, text)) return p.set(QVariant(static_cast<int>(value)));
    return false;
  case tkFloat: {
    const double v = QLocale().toDouble(t, &ok);
    if (!ok) return true;
    return p.set(QVariant(v));
  }
  case tkString:
  case tkLString:
  case tkWString:
  case tkUString:
    return p.set(QVariant(Q(text)));
  case tkSet: {
    // The brackets are optional: "[fsBold, fsItalic]" and "fsBold,fsItalic" both give 1 | 2 = 3.
    // "[]" gives 0 and clears the set. One unknown name refuses the whole text before anything is
    // written.
    QString names = t;
    if (names.startsWith(QLatin1Char('[')) && names.endsWith(QLatin1Char(']')))
      names = names.mid(1, names.size() - 2);
    qint64 bits = 0;
    for (const QString& part : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      const std::string n = S(part.trimmed());
      auto it =
          std::find_if(p.names.begin(), p.names.end(), [&](const auto& e) { return SameName(e.first, n); });
      if (it == p.names.end()) return false;
      bits |= it->second;
    }
    return p.set(QVariant(static_cast<int>(bits)));
  }
  case tkVariant:
  case tkArray:
  case tkDynArray:
    return p.set(QVariant(Q(text)));
  default:
    return false;
  }
}

std::string get_prop_text(const TPropObject& object, std::string_view name)
{
  auto p = FindProp(object, name);
  return p ? prop_to_text(*p) : std::string();
}

bool set_prop_text(TPropObject& object, std::string_view name, const std::string& text)
{
  auto p = FindProp(object, name);
  return p && text_to_prop(*p, text);
}

namespace {

// Follows the names before the last "." through object properties: the object reached
// (kept alive by the caller's holder) and the last name.
const TPropObject* FollowPath(const TPropObject& object, std::string_view path, TPropObjectPtr& holder,
                              std::string_view& last)
{
  // For "Font.Name" the first round takes "Font", puts the font object into holder and moves pos
  // to 5; the second finds no dot and leaves "Name" as last. A path without a dot answers the
  // object itself. holder has to live as long as the result, which may point into it, and last is
  // a view into path. A name on the way that holds no object ends the walk with nullptr.
  const TPropObject* at = &object;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = path.find('.', pos);
    if (dot == std::string_view::npos) {
      last = path.substr(pos);
      return at;
    }
    auto p = FindProp(*at, path.substr(pos, dot - pos));
    if (!p || p->kind != tkClass || !p->object) return nullptr;
    holder = p->object();
    if (!holder) return nullptr;
    at = holder.get();
    pos = dot + 1;
  }
}

} // namespace

bool is_published_path(const TPropObject& object, std::string_view path)
{
  TPropObjectPtr holder;
  std::string_view last;
  const TPropObject* at = FollowPath(object, path, holder, last);
  return at && FindProp(*at, last).has_value();
}

std::string get_path_text(const TPropObject& object, std::string_view path)
{
  TPropObjectPtr holder;
  std::string_view last;
  const TPropObject* at = FollowPath(object, path, holder, last);
  if (!at) return {};
  // A string list answers to "Text" as a whole, so "Items.Text" reads the lines of a combo box
  // joined by line feeds.
  if (at->kind() == TPropObject::OBJ_STRINGS && SameName(last, "text"))
    return S(at->Lines().join(QLatin1Char('\n')));
  return get_prop_text(*at, last);
}

bool set_path_text(TPropObject& object, std::string_view path, const std::string& text)
{
  TPropObjectPtr holder;
  std::string_view last;
  auto* at = const_cast<TPropObject*>(FollowPath(object, path, holder, last));
  if (!at) return false;
  if (at->kind() == TPropObject::OBJ_STRINGS && SameName(last, "text")) return at->SetLines(SplitLines(text));
  return set_prop_text(*at, last, text);
}

std::string ObjectPairText(const TPropObject& object, const TSortedNames& sub_prop_names)
{
  std::string out;
  // A column titled Size and 80 wide gives "Caption=Size|Width=80", the form SetPairs takes apart.
  // Without a list of names each property is written, also one with an empty text; with a list,
  // paths that are empty or missing are left out. The loops end each pair with a bar, and the last
  // bar is removed.
  if (sub_prop_names.empty()) {
    for (const auto& p : object.Properties())
      out += p.name + "=" + prop_to_text(p) + "|";
  } else {
    for (const auto& path : sub_prop_names.Items()) {
      const std::string text = get_path_text(object, path);
      if (!text.empty()) out += path + "=" + text + "|";
    }
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// --- the translatable properties -------------------------------------------------------

bool Accept(const Tsaved_prop& prop, QObject* component)
{
  if (!component) return false;
  const std::string path = ComponentPath(component);
  if (!prop.TakesPath(path)) return false;
  TPropObjectPtr obj = ComponentObject(component);
  auto p = FindProp(*obj, prop.name);
  if (!p || !(prop.AllowedKinds() & KindBit(p->kind))) return false;
  if (!prop.CheckName.empty()) {
    // A component without the check property passes. One that has it passes when the property is
    // ordinal and its value equals CheckValue; another kind, such as a string, refuses.
    if (auto check = FindProp(*obj, prop.CheckName)) {
      constexpr TTypeKinds ordinals = KindBit(tkInteger) | KindBit(tkChar) | KindBit(tkEnumeration) |
                                      KindBit(tkSet) | KindBit(tkWChar) | KindBit(tkInt64);
      if (!(ordinals & KindBit(check->kind)) || Ordinal(*check) != prop.CheckValue) return false;
    }
  }
  if (p->kind != tkClass) return true;
  // For a nested object the property alone is not enough: it has to hold an object now, and one of
  // the sort the rule's kind works with.
  TPropObjectPtr held = p->object ? p->object() : nullptr;
  if (!held) return false;
  switch (prop.kind) {
  case PROP_STRINGS:
  case PROP_STRINGS_ASSTRING:
    return held->kind() == TPropObject::OBJ_STRINGS;
  case PROP_FONT:
    return held->kind() == TPropObject::OBJ_FONT;
  case PROP_COLLECTION:
    return held->kind() == TPropObject::OBJ_COLLECTION;
  case PROP_CLASS:
    // Without names, one property of the held object is enough; with names, one path that can be
    // followed is enough, so a rule may list names that some components lack.
    if (prop.SubPropNames.empty()) return !held->Properties().empty();
    return std::any_of(prop.SubPropNames.Items().begin(), prop.SubPropNames.Items().end(),
                       [&](const std::string& path) { return is_published_path(*held, path); });
  default:
    return true;
  }
}

TPropObjectPtr get_collection(const Tsaved_prop& prop, QObject* component)
{
  if (prop.kind != PROP_COLLECTION) return nullptr;
  TPropObjectPtr held = HeldObject(component, prop.name);
  return held && held->kind() == TPropObject::OBJ_COLLECTION ? held : nullptr;
}

std::optional<QStringList> Get_original_list(const Tsaved_prop& prop, QObject* component)
{
  if (prop.kind != PROP_STRINGS) return std::nullopt;
  TPropObjectPtr held = HeldObject(component, prop.name);
  if (!held) return std::nullopt;
  if (held->kind() == TPropObject::OBJ_STRINGS) return held->Lines();
  QStringList lines;
  for (const auto& p : held->Properties())
    lines << Q(p.name + "=" + prop_to_text(p));
  return lines;
}

std::string Get_original_SearchName(const Tsaved_prop& prop, QObject* component, int index)
{
  return ComponentTextKey(ComponentPath(component), prop.name, index);
}

std::string Get_original_value(const Tsaved_prop& prop, QObject* component)
{
  std::optional<TPublishedProp> p;
  TPropObjectPtr held = HeldObject(component, prop.name, &p);
  // p is empty when there is no such property; held is null when the property is plain or holds no
  // object. The order of the tests follows from that: plain values are read before held is looked
  // at.
  if (!p) return {};
  if (p->kind != tkClass) return prop_to_text(*p);
  if (!held) return {};
  if (held->kind() == TPropObject::OBJ_STRINGS) return S(held->Lines().join(QLatin1Char('\n')));
  return ObjectPairText(*held, prop.SubPropNames);
}

std::string Get_collection_Item_value(const Tsaved_prop& prop, const TPropObject& collection, int index)
{
  if (index < 0 || index >= collection.Count()) return {};
  TPropObjectPtr item = collection.Item(index);
  return item ? ObjectPairText(*item, prop.SubPropNames) : std::string();
}

int Get_Original_count(const Tsaved_prop& prop, QObject* component)
{
  std::optional<TPublishedProp> p;
  TPropObjectPtr held = HeldObject(component, prop.name, &p);
  if (!p) return 0;
  // A plain value counts as one text, a string list by its lines and another object by its
  // properties.
  if (p->kind != tkClass) return 1;
  if (!held) return 0;
  if (held->kind() == TPropObject::OBJ_STRINGS) return static_cast<int>(held->Lines().size());
  return static_cast<int>(held->Properties().size());
}

// --- writing an entry's text ------------------------------------------------------------

bool ApplyText(const Tin_comp_string& entry, QObject* component, const std::string& text)
{
  std::optional<TPublishedProp> p;
  TPropObjectPtr held = HeldObject(component, entry.prop_name, &p);
  if (!p) return false;
  // A negative index means the whole value; a plain property has no parts, so an index of 0 or
  // more is refused.
  if (p->kind != tkClass) return entry.prop_index < 0 && text_to_prop(*p, text);
  if (!held) return false;
  if (held->kind() == TPropObject::OBJ_STRINGS) {
    if (entry.prop_index < 0) return held->SetLines(SplitLines(text));
    if (entry.prop_index >= held->Lines().size()) return false;
    auto* combo = qobject_cast<QComboBox*>(held->Component());
    if (!combo) return held->SetLine(entry.prop_index, Q(text));
    // The box's shown text follows the line it shows.
    const int i = entry.prop_index;
    const QString old = combo->itemText(i);
    // Found out before setItemText, while the box can still be compared with the old line. An
    // editable box counts when its edit holds the old text, so a value the user typed that differs
    // from this line is left alone.
    const bool shown = (!combo->isEditable() && combo->currentIndex() == i) || combo->currentText() == old;
    combo->setItemText(i, Q(text));
    if (shown) {
      if (combo->isEditable()) combo->setEditText(Q(text));
      if (combo->currentIndex() != i) combo->setCurrentIndex(i);
    }
    return true;
  }
  if (held->kind() == TPropObject::OBJ_COLLECTION) return SetCollectionProp(entry, *held, text);
  return SetClassProp(entry, *held, text);
}

std::string BuildClassProp(const Tin_comp_string& entry, const TPropObject& object)
{
  if (entry.prop_index < 0) return ObjectPairText(object);
  const auto props = object.Properties();
  if (entry.prop_index >= static_cast<int>(props.size())) return {};
  return prop_to_text(props[static_cast<std::size_t>(entry.prop_index)]);
}

bool SetClassProp(const Tin_comp_string& entry, TPropObject& object, const std::string& text)
{
  if (entry.prop_index < 0) {
    SetPairs(object, text);
    return true;
  }
  // Three ways to find the target. A text "Name=Verdana" names it itself. With the plain text
  // "Verdana" the name comes from the original, so "Name=Arial" sends it to Name. When neither
  // holds an '=', the index picks the property by its place in Properties().
  if (const std::size_t eq = text.find('='); eq != std::string::npos)
    return set_path_text(object, text.substr(0, eq), text.substr(eq + 1));
  if (const std::size_t eq = entry.original.find('='); eq != std::string::npos)
    return set_path_text(object, entry.original.substr(0, eq), text);
  const auto props = object.Properties();
  if (entry.prop_index >= static_cast<int>(props.size())) return false;
  return text_to_prop(props[static_cast<std::size_t>(entry.prop_index)], text);
}

bool SetCollectionProp(const Tin_comp_string& entry, TPropObject& collection, const std::string& text)
{
  // A collection can be written just item by item, so the whole-value index -1 is refused. The
  // item object is made for this call and passes the pairs on to the view.
  if (entry.prop_index < 0 || entry.prop_index >= collection.Count()) return false;
  TPropObjectPtr item = collection.Item(entry.prop_index);
  return item && SetPairs(*item, text);
}

// --- the texts of components ------------------------------------------------------------

std::vector<TComponentText> ObjectTexts(QObject* o, const Tsaved_props& props)
{
  std::vector<TComponentText> out;
  const std::string path = ComponentPath(o);
  // Without a path there is no key to file a text under, so unnamed objects give nothing.
  if (path.empty()) return out;
  for (int n = 0; n < props.Count(); ++n) {
    const Tsaved_prop& prop = props[n];
    if (!Accept(prop, o)) continue;
    if (prop.kind == PROP_COLLECTION) {
      TPropObjectPtr coll = get_collection(prop, o);
      for (int i = 0; coll && i < coll->Count(); ++i) {
        std::string text = Get_collection_Item_value(prop, *coll, i);
        if (!SkippedText(text)) out.push_back({o, path, prop.name, i, std::move(text)});
      }
    } else if (prop.kind == PROP_STRINGS) {
      // Every line counts, also an empty one, so that line numbers stay put.
      TPropObjectPtr held = HeldObject(o, prop.name);
      // The lines come from Get_original_list, while held is asked for the number stored with each
      // item. A line marked kLineNotTranslated is still taken, with that mark as its last field.
      const auto lines = Get_original_list(prop, o);
      for (int i = 0; lines && i < lines->size(); ++i)
        out.push_back(
            {o, path, prop.name, i, S((*lines)[i]), held && held->LineObject(i) == kLineNotTranslated});
    } else {
      std::string text = Get_original_value(prop, o);
      if (!SkippedText(text)) out.push_back({o, path, prop.name, -1, std::move(text)});
    }
  }
  return out;
}

std::vector<TComponentText> CollectComponentTexts(QWidget* window, const Tsaved_props& props)
{
  std::vector<TComponentText> out;
  auto take = [&](QObject* o) {
    auto texts = ObjectTexts(o, props);
    out.insert(out.end(), texts.begin(), texts.end());
  };
  if (auto* menu = qobject_cast<QMenu*>(window)) {
    // A menu is no form, so OwnerWindow would not answer it for its actions; they are taken
    // directly. A submenu comes in by its own action, without the actions inside it.
    take(menu);
    for (QAction* a : menu->actions())
      take(a);
    return out;
  }
  take(window);
  // findChildren goes all the way down and so also into dialogs whose parent is this window. The
  // test leaves their controls out: they belong to the dialog and are taken when it is collected
  // itself.
  for (QObject* o : window->findChildren<QObject*>())
    if (OwnerWindow(o) == window) take(o);
  return out;
}

std::vector<TComponentText> CollectComponentTexts(QWidget* window, const std::vector<std::string>& excluded)
{
  Tsaved_props props;
  props.SetProgramProps();
  for (const auto& path : excluded)
    props.excluded.Add(path);
  return CollectComponentTexts(window, props);
}

std::optional<std::string> ReadComponentText(const QObject* object, std::string_view prop_name, int index)
{
  std::optional<TPublishedProp> p;
  TPropObjectPtr held = HeldObject(const_cast<QObject*>(object), prop_name, &p);
  // nullopt says that there is nothing to read at this name and index, while an empty text is a
  // value like others. Write and Bound give up on the first and go on with the second.
  if (!p) return std::nullopt;
  if (p->kind != tkClass) return index < 0 ? std::optional(prop_to_text(*p)) : std::nullopt;
  if (!held) return std::nullopt;
  switch (held->kind()) {
  case TPropObject::OBJ_STRINGS: {
    const QStringList lines = held->Lines();
    if (index < 0) return S(lines.join(QLatin1Char('\n')));
    if (index < lines.size()) return S(lines[index]);
    return std::nullopt;
  }
  case TPropObject::OBJ_COLLECTION:
    if (index < 0 || index >= held->Count()) return std::nullopt;
    return ObjectPairText(*held->Item(index));
  default:
    return index < 0 ? std::optional(ObjectPairText(*held)) : std::nullopt;
  }
}

bool WriteComponentText(QObject* object, std::string_view prop_name, int index, const std::string& text)
{
  Tin_comp_string entry;
  entry.prop_name = prop_name;
  entry.prop_index = index;
  return ApplyText(entry, object, text);
}

TComponentTexts::TComponentTexts(TLocaliser& localiser) : loc_(localiser) {}

TComponentTexts::~TComponentTexts()
{
  // Cleared just when it still points here, as another object may have registered since. Entries
  // bound through this one stay in the list but lose their source and access, so that they no
  // longer point to it.
  if (loc_.components == this) loc_.components = nullptr;
  for (int i = 0; i < loc_.in_comps.Count(); ++i)
    if (loc_.in_comps[i].access == this) {
      loc_.in_comps[i].source = nullptr;
      loc_.in_comps[i].access = nullptr;
    }
}

void TComponentTexts::Bound(Tin_comp_string&, QObject* component)
{
  // A component can have several entries, and the set allows one connection per component.
  // watcher_ as the context ends the connection when this object goes. By the time of destroyed
  // the widget is already taken apart, so its address serves as a key and nothing is read through
  // it here.
  if (!watched_.insert(component).second) return;
  QObject::connect(component, &QObject::destroyed, &watcher_, [this, component] {
    watched_.erase(component);
    loc_.in_comps.Remove_component_ref(component);
  });
}

std::vector<IComponentTexts::TText> TComponentTexts::Texts(QObject* component)
{
  std::vector<TText> out;
  for (auto& t : ObjectTexts(component, loc_.prop_list))
    out.push_back({t.Key(), std::move(t.text), t.keep_obsolete});
  return out;
}

std::vector<QObject*> TComponentTexts::Owned(QObject* component)
{
  std::vector<QObject*> out;
  for (QObject* child : component->children())
    out.push_back(child);
  return out;
}

std::vector<QObject*> TComponentTexts::TopLevel()
{
  std::vector<QObject*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    out.push_back(w);
  return out;
}

bool TComponentTexts::ApplyText(const Tin_comp_string& entry, QObject* component, const std::string& text)
{
  // The qv:: is needed: a bare ApplyText would find this member and call itself without end.
  return qv::ApplyText(entry, component, text);
}

// --- the translator --------------------------------------------------------------------

TComponentTranslator::TComponentTranslator(TLocaliser& localiser, QObject* parent)
    : QObject(parent), TComponentTexts(localiser)
{
  loc_.components = this;
  loc_.ComponentWriter = [this](const Tin_comp_string& entry, const std::string& text) {
    return Write(entry, text);
  };
  // Without an application there are no widgets to dress.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TComponentTranslator::~TComponentTranslator()
{
  // A headless run has only a QCoreApplication: qApp would cast it to a QApplication.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  // The closure holds this, so it has to go before the object does; the base destructor, which
  // runs next, lets go of components and the entries.
  loc_.ComponentWriter = {};
}

const std::string& TComponentTranslator::ShownText(const Tin_comp_string& entry) const
{
  // A translation that is not up to date is not shown; the original stands in for it. The answer
  // refers into entry and is valid as long as entry is.
  return loc_.selected() && entry.status() == STS_UP_TO_DATE ? entry.locale : entry.original;
}

bool TComponentTranslator::Write(const Tin_comp_string& entry, const std::string& text)
{
  if (!entry.source) return false;
  const std::string key = entry.StringForSorting();
  // Say the original is "Open" and "Ouvrir" was written last. If the control reads either, it may
  // be changed; if code has since set "Open file", the write is refused and that text stays. A
  // value that can no longer be read refuses too.
  auto current = ReadComponentText(entry.source, entry.prop_name, entry.prop_index);
  if (!current) return false;
  auto last = written_.find(key);
  // A text code has put there since is not ours to replace.
  if (*current != entry.original && (last == written_.end() || *current != last->second)) return false;
  const bool ok = *current == text || entry.ApplyText(text);
  written_[key] = text;
  return ok;
}

void TComponentTranslator::Bound(Tin_comp_string& entry, QObject* component)
{
  // The base class sets the watch on the component's end first, so it is there even when the text
  // turns out not to be ours.
  TComponentTexts::Bound(entry, component);
  auto text = ReadComponentText(component, entry.prop_name, entry.prop_index);
  if (!text) return;
  const std::string key = entry.StringForSorting();
  const std::string& shown = ShownText(entry);
  auto last = written_.find(key);
  // The English text, its translation (code may have put it there through LocalisedText)
  // or what was written last are ours; anything else code has set since.
  const bool ours = *text == entry.original || (!entry.locale.empty() && *text == entry.locale) ||
                    (last != written_.end() && *text == last->second);
  if (!ours) return;
  // A control that already reads as it should is not written to, yet the text is recorded, so that
  // Write knows it as ours at the next change of language.
  if (*text == shown || ApplyText(entry, component, shown)) written_[key] = shown;
}

void TComponentTranslator::TranslateWindow(QWidget* window)
{
  // The mark set after the parse tells eventFilter that the window has been handled, so that
  // controls shown later are parsed by themselves.
  loc_.parse_components(window, false, false);
  window->setProperty(kBoundProperty, true);
}

bool TComponentTranslator::eventFilter(QObject* watched, QEvent* event)
{
  // Every event of the application passes here before its receiver has it, those another
  // thread posted included: take them over first.
  HandOverReceived();
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    // A window is parsed at each Show, marked or not. Until its window is marked, a control is
    // left to the parse of the whole window.
    if (w->isWindow()) {
      TranslateWindow(w);
    } else if (!w->property(kBoundProperty).toBool()) {
      // A control added to a window after the window was bound.
      QWidget* form = OwnerWindow(w);
      if (form && form->property(kBoundProperty).toBool()) {
        // The late control is marked too, so that hiding and showing it does not parse it again.
        loc_.parse_components(w, false, false);
        w->setProperty(kBoundProperty, true);
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

} // namespace qv
