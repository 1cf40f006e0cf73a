/*
 * Copies the properties of a Persistent object into a dialog's controls and back again. Put and
 * Get walk the property list, and each name is matched without regard to case, first against the
 * properties the dialog class adds to Qt's and then against the object names of its children.
 * PutValue and GetValue then choose by property kind and control class. Nested objects are walked
 * against the same flat set of names, so properties of the same name at different depths share one
 * control. A property that finds neither a dialog property nor a control is passed over silently.
 */
#include "ui/dialog_binding.h"

#include "foundation/log.h"
#include "project/settings.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QMetaProperty>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QWidget>

#include <cmath>
#include <stdexcept>

namespace qv {

namespace {

using Controls = QHash<QString, QObject*>;

// Keys are lower-cased so that lookups ignore case. Children without a name are skipped, and of
// several children with the same name the first one found is kept.
Controls CollectControls(QObject& base)
{
  Controls out;
  for (QObject* o : base.findChildren<QObject*>()) {
    const QString key = o->objectName().toLower();
    if (!key.isEmpty() && !out.contains(key)) out.insert(key, o);
  }
  return out;
}

// The properties the dialog adds to those every widget has.
std::optional<QMetaProperty> DialogProperty(const QObject& base, const std::string& name)
{
  const QMetaObject* mo = base.metaObject();
  // Qt numbers inherited properties before those of the derived class, so starting at the base
  // class's count skips names such as "font" or "enabled". Without this a setting of that name
  // would overwrite the widget's own state.
  const int first = base.isWidgetType() ? QWidget::staticMetaObject.propertyCount()
                                        : QObject::staticMetaObject.propertyCount();
  const QString want = QString::fromStdString(name);
  for (int i = first; i < mo->propertyCount(); ++i) {
    QMetaProperty p = mo->property(i);
    if (want.compare(QLatin1String(p.name()), Qt::CaseInsensitive) == 0) return p;
  }
  return std::nullopt;
}

// Day numbers count from 30 Dec 1899; the fraction is the time of day. Date and time go
// separately so that a change of summer time between then and now moves no hour.
const QDate& DayZero()
{
  static const QDate zero(1899, 12, 30);
  return zero;
}

// For example, 2.75 gives 1 Jan 1900, 18:00. Rounding down keeps the fraction positive for days
// before the zero date too: -1.25 becomes day -2 plus 0.75.
QDateTime FromDays(double days)
{
  const double whole = std::floor(days);
  const qint64 ms = std::llround((days - whole) * 86400000.0);
  // A fraction just below 1 can round up to 86400000 ms, which QTime would wrap to midnight at the
  // start of the same day; the cap holds it at the last millisecond.
  return QDateTime(DayZero().addDays(qint64(whole)),
                   QTime(0, 0).addMSecs(int(std::min<qint64>(ms, 86399999))));
}

// The inverse of FromDays: 1 Jan 1900, 06:00 gives 2 + 21600000 / 86400000 = 2.25.
double ToDays(const QDateTime& t)
{
  return double(DayZero().daysTo(t.date())) + double(t.time().msecsSinceStartOfDay()) / 86400000.0;
}

// A double is rounded, halves away from zero (2.5 gives 3); a string counts as 0.
std::int64_t IntOf(const PropValue& v)
{
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return std::llround(*d);
  return 0;
}

// Data under kStoredValueRole takes precedence over the visible text, so an item may display
// something other than what is saved. PutValue searches by this value and GetValue returns it,
// which keeps both directions in step.
QString StoredValue(const QListWidgetItem* item)
{
  const QVariant stored = item->data(kStoredValueRole);
  return stored.isValid() ? stored.toString() : item->text();
}

// The entry index a list-like control shows; none when it is not one.
std::optional<int> IndexOf(QObject* c)
{
  if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->currentIndex();
  if (auto* lw = qobject_cast<QListWidget*>(c)) return lw->currentRow();
  return std::nullopt;
}

// The result tells whether the control is list-like, not whether the index was valid: an index out
// of range clears the choice and still returns true. PutValue relies on this to decide whether to
// try a line edit next.
bool SetIndex(QObject* c, int index)
{
  if (auto* cb = qobject_cast<QComboBox*>(c)) {
    cb->setCurrentIndex(index >= 0 && index < cb->count() ? index : -1);
    return true;
  }
  if (auto* lw = qobject_cast<QListWidget*>(c)) {
    lw->setCurrentRow(index >= 0 && index < lw->count() ? index : -1);
    return true;
  }
  return false;
}

// Null for a plain push button as well, so that a Boolean is never tied to a button that cannot
// hold a state.
QAbstractButton* CheckButton(QObject* c)
{
  auto* b = qobject_cast<QAbstractButton*>(c);
  return b && b->isCheckable() ? b : nullptr;
}

QGroupBox* CheckGroup(QObject* c)
{
  auto* g = qobject_cast<QGroupBox*>(c);
  return g && g->isCheckable() ? g : nullptr;
}

// Text and caption of a control, in the order the binding tries them.
std::optional<QString> TextOf(QObject* c)
{
  if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
  if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->currentText();
  if (auto* pe = qobject_cast<QPlainTextEdit*>(c)) return pe->toPlainText();
  if (auto* l = qobject_cast<QLabel*>(c)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(c)) return g->title();
  return std::nullopt;
}

bool SetText(QObject* c, const QString& text)
{
  if (auto* e = qobject_cast<QLineEdit*>(c)) {
    e->setText(text);
  } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
    // A fixed list can only show one of its own entries; text that matches none gives -1 and
    // leaves nothing chosen.
    if (cb->isEditable())
      cb->setEditText(text);
    else
      cb->setCurrentIndex(cb->findText(text, Qt::MatchExactly));
  } else if (auto* pe = qobject_cast<QPlainTextEdit*>(c)) {
    pe->setPlainText(text);
  } else if (auto* l = qobject_cast<QLabel*>(c)) {
    l->setText(text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
    b->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
    g->setTitle(text);
  } else {
    return false;
  }
  return true;
}

// A control whose class does not suit the property's kind is left untouched, without an error.
// Signals are not blocked, so slots connected to the controls run while the dialog is being
// filled.
void PutValue(QObject* c, const PropInfo& p, const PropValue& v)
{
  switch (p.kind) {
  case PropKind::Integer:
  case PropKind::Int64: {
    // Spin boxes and sliders clamp to their range: 150 put into a spin box with a maximum of 99
    // shows 99, and GetValue then reads back 99.
    const std::int64_t n = IntOf(v);
    if (auto* sp = qobject_cast<QSpinBox*>(c))
      sp->setValue(int(n));
    else if (auto* dsp = qobject_cast<QDoubleSpinBox*>(c))
      dsp->setValue(double(n));
    else if (auto* sl = qobject_cast<QAbstractSlider*>(c))
      sl->setValue(int(n));
    else if (!SetIndex(c, int(n)))
      if (auto* e = qobject_cast<QLineEdit*>(c)) e->setText(QString::number(n));
    break;
  }
  case PropKind::Boolean:
    // A list-like control stands in for a check box here, with row 0 for false and row 1 for true.
    if (QAbstractButton* b = CheckButton(c))
      b->setChecked(IntOf(v) != 0);
    else if (QGroupBox* g = CheckGroup(c))
      g->setChecked(IntOf(v) != 0);
    else
      SetIndex(c, int(IntOf(v)));
    break;
  case PropKind::Enum:
    SetIndex(c, int(IntOf(v)));
    break;
  case PropKind::Float:
    // Float values are shown in date-time editors only; a value that does not hold a double
    // appears as day 0.
    if (auto* dt = qobject_cast<QDateTimeEdit*>(c)) {
      const auto* d = std::get_if<double>(&v);
      dt->setDateTime(FromDays(d ? *d : 0.0));
    }
    break;
  case PropKind::String: {
    const auto* s = std::get_if<std::string>(&v);
    const QString text = QString::fromStdString(s ? *s : std::string());
    if (auto* lw = qobject_cast<QListWidget*>(c)) {
      // The row stays -1 for empty text or when no item matches, which clears the current row; of
      // equal items the first is taken.
      int row = -1;
      for (int i = 0; !text.isEmpty() && i < lw->count() && row < 0; ++i)
        if (StoredValue(lw->item(i)) == text) row = i;
      lw->setCurrentRow(row);
    } else {
      SetText(c, text);
    }
    break;
  }
  default: // sets have no control of their own
    break;
  }
}

// The control's value for p; none leaves the value as it is.
std::optional<PropValue> GetValue(QObject* c, const PropInfo& p)
{
  switch (p.kind) {
  case PropKind::Integer:
  case PropKind::Int64:
    if (auto* sp = qobject_cast<QSpinBox*>(c)) return PropValue(std::int64_t(sp->value()));
    if (auto* dsp = qobject_cast<QDoubleSpinBox*>(c))
      return PropValue(std::int64_t(std::llround(dsp->value())));
    if (auto* sl = qobject_cast<QAbstractSlider*>(c)) return PropValue(std::int64_t(sl->value()));
    // Unlike the Boolean and Enum kinds below, an integer accepts -1 for no selection as its
    // value.
    if (auto i = IndexOf(c)) return PropValue(std::int64_t(*i));
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
      bool ok = false;
      // " 42 " gives 42, while text that is not entirely a number, such as "12a", gives 0.
      const qlonglong n = e->text().trimmed().toLongLong(&ok);
      return PropValue(std::int64_t(ok ? n : 0));
    }
    return std::nullopt;
  case PropKind::Boolean:
  case PropKind::Enum:
    if (auto i = IndexOf(c)) {
      // Nothing selected is no value of the enumeration.
      if (*i < 0) return std::nullopt;
      return PropValue(std::int64_t(*i));
    }
    if (QAbstractButton* b = CheckButton(c)) return PropValue(std::int64_t(b->isChecked() ? 1 : 0));
    if (QGroupBox* g = CheckGroup(c)) return PropValue(std::int64_t(g->isChecked() ? 1 : 0));
    return std::nullopt;
  case PropKind::Float:
    if (auto* dt = qobject_cast<QDateTimeEdit*>(c)) return PropValue(ToDays(dt->dateTime()));
    return std::nullopt;
  case PropKind::String:
    if (auto* lw = qobject_cast<QListWidget*>(c)) {
      // With no current row the result is an empty string rather than none, so the property is
      // overwritten with empty text.
      const QListWidgetItem* item = lw->currentRow() >= 0 ? lw->item(lw->currentRow()) : nullptr;
      return PropValue(item ? StoredValue(item).toStdString() : std::string());
    }
    if (auto t = TextOf(c)) return PropValue(t->toStdString());
    return std::nullopt;
  default:
    return std::nullopt;
  }
}

QVariant ToVariant(const PropValue& v)
{
  if (auto* i = std::get_if<std::int64_t>(&v)) return QVariant(qlonglong(*i));
  if (auto* d = std::get_if<double>(&v)) return QVariant(*d);
  return QVariant(QString::fromStdString(std::get<std::string>(v)));
}

// Integers, Booleans and enumerations all travel as 64-bit integers; a variant that cannot be
// converted gives 0.
PropValue FromVariant(const QVariant& v, PropKind kind)
{
  switch (kind) {
  case PropKind::Float:
    return PropValue(v.toDouble());
  case PropKind::String:
    return PropValue(v.toString().toStdString());
  default:
    return PropValue(std::int64_t(v.toLongLong()));
  }
}

void Put(Persistent& object, QObject& base, const Controls& controls)
{
  for (const PropInfo& p : object.Props()) {
    if (p.kind == PropKind::Object || p.kind == PropKind::Collection) {
      if (Persistent* child = p.object ? p.object(object) : nullptr) Put(*child, base, controls);
      continue;
    }
    if (!p.get) continue;
    // A property of the dialog takes precedence over a control of the same name, which is then not
    // filled.
    if (auto dp = DialogProperty(base, p.name)) {
      QVariant v = ToVariant(p.get(object));
      // The value must first take the dialog property's own type. If the conversion or the write
      // fails, the exception ends the whole walk, nested levels included, and what was put before
      // it stays shown.
      if (!v.convert(dp->metaType()) || !dp->write(&base, v))
        throw std::runtime_error("The dialog cannot show the setting " + p.name);
      continue;
    }
    if (QObject* c = controls.value(QString::fromStdString(p.name).toLower())) PutValue(c, p, p.get(object));
  }
}

// Values are set one by one with no rollback: if a setter throws at the top level, the properties
// already taken keep their new values and the exception reaches the caller.
void Get(Persistent& object, QObject& base, const Controls& controls)
{
  for (const PropInfo& p : object.Props()) {
    if (p.kind == PropKind::Object || p.kind == PropKind::Collection) {
      Persistent* child = p.object ? p.object(object) : nullptr;
      if (!child) continue;
      try {
        Get(*child, base, controls);
      } catch (const std::exception&) {
        // The nested object keeps what it could take.
      }
      continue;
    }
    // Properties without a setter are shown by Put but never read back.
    if (!p.set) continue;
    if (auto dp = DialogProperty(base, p.name)) {
      p.set(object, FromVariant(dp->read(&base), p.kind));
      continue;
    }
    if (QObject* c = controls.value(QString::fromStdString(p.name).toLower()))
      if (auto v = GetValue(c, p)) p.set(object, *v);
  }
}

} // namespace

void PutToComp(Persistent& object, QObject& base)
{
  Put(object, base, CollectControls(base));
}

void GetFromComp(Persistent& object, QObject& base)
{
  Get(object, base, CollectControls(base));
}

// On failure the settings object itself is reset, not just the display, so its previous values are
// gone. The second pass then runs over controls the first may have partly filled.
void PutSettingsToComp(TLumveroSettings& settings, QObject& base)
{
  try {
    PutToComp(settings, base);
  } catch (const std::exception& e) {
    LogAdd(LK_WARNING, "Settings cannot be shown, defaults are used: " + std::string(e.what()));
    settings.SetDefaults();
    try {
      PutToComp(settings, base);
    } catch (const std::exception& again) {
      // Defaults that cannot be shown either leave the controls as far as they got.
      LogAdd(LK_WARNING, "Default settings cannot be shown: " + std::string(again.what()));
    }
  }
}

} // namespace qv
