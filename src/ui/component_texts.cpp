#include "ui/component_texts.h"

#include <QtCore/QEvent>
#include <QtCore/QMetaProperty>
#include <QtGui/QAction>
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

#include <algorithm>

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

bool IsForm(const QObject* o)
{
  auto* w = qobject_cast<const QWidget*>(o);
  return w && w->isWindow() && !qobject_cast<const QMenu*>(w);
}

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
  if (IsForm(o) && IsFrameClass(o)) return UnqualifiedClass(o).mid(1);
  if (IsFrame(o) && !IsNamed(o)) return UnqualifiedClass(o).mid(1);
  return EffectiveName(o);
}

QTabWidget* TabsOfPage(const QObject* o)
{
  auto* page = qobject_cast<const QWidget*>(o);
  if (!page || !qobject_cast<QStackedWidget*>(page->parentWidget())) return nullptr;
  return qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
}

bool RichLabel(const QLabel* l)
{
  return l->textFormat() == Qt::RichText ||
         (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

// The tool tip Qt makes up for an action from its text.
QString StrippedActionText(QString s)
{
  s.remove(QLatin1String("..."));
  for (int i = 0; i < s.size(); ++i)
    if (s.at(i) == QLatin1Char('&')) s.remove(i, 1);
  return s.trimmed();
}

bool Excluded(const std::string& path, const std::vector<std::string>& excluded)
{
  const QString p = Q(path);
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const std::string& e) { return p.compare(Q(e), Qt::CaseInsensitive) == 0; });
}

// The Qt property holding a caption, when the object has one.
const char* CaptionProperty(const QObject* o)
{
  if (qobject_cast<const QAbstractButton*>(o) || qobject_cast<const QAction*>(o)) return "text";
  if (auto* l = qobject_cast<const QLabel*>(o)) return RichLabel(l) ? nullptr : "text";
  if (qobject_cast<const QGroupBox*>(o) || qobject_cast<const QMenu*>(o)) return "title";
  if (qobject_cast<const QDockWidget*>(o) || IsForm(o)) return "windowTitle";
  return nullptr;
}

std::optional<std::string> ReadProperty(const QObject* o, const char* name)
{
  const QMetaObject* meta = o->metaObject();
  int i = meta->indexOfProperty(name);
  if (i < 0) return std::nullopt;
  return S(meta->property(i).read(o).toString());
}

bool WriteProperty(QObject* o, const char* name, const std::string& text)
{
  const QMetaObject* meta = o->metaObject();
  int i = meta->indexOfProperty(name);
  return i >= 0 && meta->property(i).isWritable() && meta->property(i).write(o, Q(text));
}

} // namespace

QWidget* OwnerWindow(const QObject* object)
{
  for (const QObject* o = object; o; o = o->parent())
    if (IsForm(o)) return const_cast<QWidget*>(static_cast<const QWidget*>(o));
  return nullptr;
}

std::string ComponentPath(const QObject* object)
{
  if (!object) return {};
  if (IsForm(object)) return S(OwnerName(object));
  if (!IsNamed(object)) return {};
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

std::optional<std::string> ReadComponentText(const QObject* o, std::string_view prop, int index)
{
  if (prop == "Caption" && index < 0) {
    if (QTabWidget* tabs = TabsOfPage(o))
      return S(tabs->tabText(tabs->indexOf(const_cast<QWidget*>(static_cast<const QWidget*>(o)))));
    if (const char* p = CaptionProperty(o)) return ReadProperty(o, p);
    return std::nullopt;
  }
  if (prop == "Hint" && index < 0) {
    if (auto* a = qobject_cast<const QAction*>(o)) {
      // Qt makes a tool tip up from the text; only one set on purpose counts.
      if (a->toolTip() == StrippedActionText(a->text())) return std::string();
      return S(a->toolTip());
    }
    if (o->isWidgetType()) return S(static_cast<const QWidget*>(o)->toolTip());
    return std::nullopt;
  }
  if (prop == "HTMLText" && index < 0) {
    auto* l = qobject_cast<const QLabel*>(o);
    if (l && RichLabel(l)) return S(l->text());
    return std::nullopt;
  }
  if (prop == "EmptyText" && index < 0) {
    if (auto* e = qobject_cast<const QLineEdit*>(o)) return S(e->placeholderText());
    return std::nullopt;
  }
  if (prop == "Items" && index >= 0) {
    if (auto* c = qobject_cast<const QComboBox*>(o))
      if (index < c->count()) return S(c->itemText(index));
    if (auto* l = qobject_cast<const QListWidget*>(o))
      if (index < l->count()) return S(l->item(index)->text());
    return std::nullopt;
  }
  if (prop == "Lines" && index >= 0) {
    if (auto* t = qobject_cast<const QPlainTextEdit*>(o)) {
      const QStringList lines = t->toPlainText().split(QLatin1Char('\n'));
      if (index < lines.size()) return S(lines[index]);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool WriteComponentText(QObject* o, std::string_view prop, int index, const std::string& text)
{
  if (prop == "Caption" && index < 0) {
    if (QTabWidget* tabs = TabsOfPage(o)) {
      tabs->setTabText(tabs->indexOf(static_cast<QWidget*>(o)), Q(text));
      return true;
    }
    const char* p = CaptionProperty(o);
    return p && WriteProperty(o, p, text);
  }
  if (prop == "Hint" && index < 0) return WriteProperty(o, "toolTip", text);
  if (prop == "HTMLText" && index < 0) return qobject_cast<QLabel*>(o) && WriteProperty(o, "text", text);
  if (prop == "EmptyText" && index < 0)
    return qobject_cast<QLineEdit*>(o) && WriteProperty(o, "placeholderText", text);
  if (prop == "Items" && index >= 0) {
    if (auto* c = qobject_cast<QComboBox*>(o)) {
      if (index >= c->count()) return false;
      c->setItemText(index, Q(text));
      return true;
    }
    if (auto* l = qobject_cast<QListWidget*>(o)) {
      if (index >= l->count()) return false;
      l->item(index)->setText(Q(text));
      return true;
    }
    return false;
  }
  if (prop == "Lines" && index >= 0) {
    auto* t = qobject_cast<QPlainTextEdit*>(o);
    if (!t) return false;
    QStringList lines = t->toPlainText().split(QLatin1Char('\n'));
    if (index >= lines.size()) return false;
    lines[index] = Q(text);
    t->setPlainText(lines.join(QLatin1Char('\n')));
    return true;
  }
  return false;
}

std::vector<TComponentText> ObjectTexts(QObject* o, const std::vector<std::string>& excluded)
{
  std::vector<TComponentText> out;
  const std::string path = ComponentPath(o);
  if (path.empty() || Excluded(path, excluded)) return out;
  auto add = [&](const char* prop, int index) {
    auto text = ReadComponentText(o, prop, index);
    if (text && !text->empty() && *text != "###") out.push_back({o, path, prop, index, *text});
  };
  for (const char* prop : {"Caption", "HTMLText", "Hint", "EmptyText"})
    add(prop, -1);
  int items = 0;
  if (auto* c = qobject_cast<QComboBox*>(o)) items = c->count();
  if (auto* l = qobject_cast<QListWidget*>(o)) items = l->count();
  for (int i = 0; i < items; ++i)
    add("Items", i);
  if (auto* t = qobject_cast<QPlainTextEdit*>(o)) {
    // Every line counts, also an empty one, so that line numbers stay put.
    const QStringList lines = t->toPlainText().split(QLatin1Char('\n'));
    if (!t->toPlainText().isEmpty())
      for (int i = 0; i < lines.size(); ++i)
        out.push_back({o, path, "Lines", i, S(lines[i])});
  }
  return out;
}

std::vector<TComponentText> CollectComponentTexts(QWidget* window, const std::vector<std::string>& excluded)
{
  std::vector<TComponentText> out;
  auto take = [&](QObject* o) {
    auto texts = ObjectTexts(o, excluded);
    out.insert(out.end(), texts.begin(), texts.end());
  };
  if (auto* menu = qobject_cast<QMenu*>(window)) {
    take(menu);
    for (QAction* a : menu->actions())
      take(a);
    return out;
  }
  take(window);
  for (QObject* o : window->findChildren<QObject*>())
    if (OwnerWindow(o) == window) take(o);
  return out;
}

// --- the translator --------------------------------------------------------------------

TComponentTranslator::TComponentTranslator(TLocaliser& localiser, QObject* parent)
    : QObject(parent), loc_(localiser)
{
  loc_.ComponentWriter = [this](const Tin_comp_string& entry, const std::string& text) {
    return Write(entry, text);
  };
  qApp->installEventFilter(this);
}

TComponentTranslator::~TComponentTranslator()
{
  if (qApp) qApp->removeEventFilter(this);
  loc_.ComponentWriter = {};
}

const std::string& TComponentTranslator::ShownText(const Tin_comp_string& entry) const
{
  return loc_.selected() && entry.status() == STS_UP_TO_DATE ? entry.locale : entry.original;
}

bool TComponentTranslator::Write(const Tin_comp_string& entry, const std::string& text)
{
  const std::string key = entry.StringForSorting();
  auto it = bound_.find(key);
  if (it == bound_.end()) return false;
  auto last = written_.find(key);
  bool any = false;
  for (const auto& p : it->second) {
    if (!p) continue;
    auto current = ReadComponentText(p, entry.prop_name, entry.prop_index);
    if (!current) continue;
    // A text code has put there since is not ours to replace.
    if (*current != entry.original && (last == written_.end() || *current != last->second)) continue;
    any = WriteComponentText(p, entry.prop_name, entry.prop_index, text) || any;
  }
  written_[key] = text;
  std::erase_if(it->second, [](const QPointer<QObject>& p) { return p.isNull(); });
  return any;
}

void TComponentTranslator::Bind(const std::vector<TComponentText>& texts)
{
  for (const auto& t : texts) {
    const std::string key = t.Key();
    Tin_comp_string* entry = loc_.in_comps.Find(key);
    if (!entry) continue;
    auto& objects = bound_[key];
    if (std::find(objects.begin(), objects.end(), t.object) == objects.end()) objects.emplace_back(t.object);
    t.object->setProperty(kBoundProperty, true);
    const std::string& shown = ShownText(*entry);
    auto last = written_.find(key);
    // The English text, its translation (code may have put it there through LocalisedText)
    // or what was written last are ours; anything else code has set since.
    const bool ours = t.text == entry->original || (!entry->locale.empty() && t.text == entry->locale) ||
                      (last != written_.end() && t.text == last->second);
    if (!ours) continue;
    if (t.text == shown || WriteComponentText(t.object, entry->prop_name, entry->prop_index, shown))
      written_[key] = shown;
  }
}

void TComponentTranslator::TranslateWindow(QWidget* window)
{
  Bind(CollectComponentTexts(window, loc_.excluded));
  window->setProperty(kBoundProperty, true);
}

bool TComponentTranslator::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->isWindow()) {
      TranslateWindow(w);
    } else if (!w->property(kBoundProperty).toBool()) {
      // A control added to a window after the window was bound.
      QWidget* form = OwnerWindow(w);
      if (form && form->property(kBoundProperty).toBool()) {
        std::vector<TComponentText> texts = ObjectTexts(w, loc_.excluded);
        for (QObject* o : w->findChildren<QObject*>())
          if (OwnerWindow(o) == form) {
            auto more = ObjectTexts(o, loc_.excluded);
            texts.insert(texts.end(), more.begin(), more.end());
          }
        Bind(texts);
        w->setProperty(kBoundProperty, true);
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

} // namespace qv
