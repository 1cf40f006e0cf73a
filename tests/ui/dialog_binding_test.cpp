// Values bound to a dialog's controls by name on the offscreen platform: each kind of value
// through each kind of control and back, names without regard to case, nested objects, the
// dialog's own properties ahead of its controls, and the settings' fall-back to defaults.
#include "offscreen_app_support.h"
#include "project/registry_storage.h"
#include "project/settings.h"
#include "ui/dialog_binding.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace qv {

// A dialog with one value of its own that every binding must take ahead of a control.
class BindingHost : public QWidget
{
  Q_OBJECT
  Q_PROPERTY(QString special READ special WRITE setSpecial)
  Q_PROPERTY(int Aud_boost READ boost WRITE setBoost)

public:
  // Qt's property system reads the value through this getter, which is how a binding can find it
  // by name without a child widget.
  QString special() const { return special_; }
  void setSpecial(const QString& s) { special_ = s; }
  // The property that uses this getter is called Aud_boost, not boost, so the binding sees only
  // that name.
  int boost() const { return boost_; }
  // A level the host cannot show makes the binding fail.
  void setBoost(int v)
  {
    // The throw comes before the assignment, so a refused level leaves boost_ at its previous
    // value. With refused at 50, a put of 50 throws and a later put of 0 is stored.
    if (v == refused) throw std::runtime_error("refused level");
    boost_ = v;
  }
  // The fields are public so a test can set or check the host's side directly, without going
  // through the property setters.
  QString special_;
  int boost_ = 0;
  // At this default every level but -1000 is accepted; a test that needs a failing put sets it to
  // the level it is about to bind.
  int refused = -1000;
};

namespace {

// Qt requires an application object before the first widget is created, so each test calls this
// before it builds its host.
QApplication& App()
{
  return test::OffscreenApp();
}

// An enumeration's value is its position in this list, so Record::mode runs from 0 for m0 to 3 for
// m3. The controls with four entries match that count; adding a mode means adjusting them too.
const std::vector<std::string> kModes{"m0", "m1", "m2", "m3"};

// The nested half of Record. Its properties are matched to controls by their own names, with no
// prefix from the property that holds the object.
struct Inner : Persistent
{
  std::int64_t level = 0;
  // Shares its name with a property of BindingHost, which lets a test see whether the dialog or a
  // child control is served first.
  std::string special;
  const PropTable& Props() const override
  {
    // Built once, on the first call, and shared by all instances. The accessors therefore capture
    // nothing and take the object as a parameter; a captured this would tie the table to the first
    // object asked.
    static const PropTable t = PropBuilder<Inner>()
                                   .Int(
                                       "level", [](const Inner& o) { return o.level; },
                                       [](Inner& o, std::int64_t v) { o.level = v; })
                                   .Str(
                                       "special", [](const Inner& o) { return o.special; },
                                       [](Inner& o, const std::string& v) { o.special = v; })
                                   .Done();
    return t;
  }
};

// Holds a property of each kind the binding is tested with. A test fills one field, puts the
// record into a host and reads it back into the same record.
struct Record : Persistent
{
  // Both fields have the same C++ type, but one is declared through Int and the other through
  // Int64, so they exercise different property kinds.
  std::int64_t n = 0, big = 0;
  bool flag = false;
  int mode = 0;
  // A count of days whose fraction is the time of day: 45000.5 is noon on 15 March 2023.
  double when = 0;
  std::string text;
  // No control in these tests carries this name, so a read that overwrote properties without a
  // control would show up as a lost "keep".
  std::string untouched = "keep";
  Inner inner;
  const PropTable& Props() const override
  {
    using T = Record;
    // The Obj entry hands out the address of the member inside this record, so a value read from a
    // control lands in the record's own inner object and not in a copy.
    static const PropTable t =
        PropBuilder<T>()
            .Int(
                "n", [](const T& o) { return o.n; }, [](T& o, std::int64_t v) { o.n = v; })
            .Int64(
                "big", [](const T& o) { return o.big; }, [](T& o, std::int64_t v) { o.big = v; })
            .Bool(
                "flag", [](const T& o) { return o.flag; }, [](T& o, bool v) { o.flag = v; })
            .Enum(
                "mode", kModes, [](const T& o) { return o.mode; }, [](T& o, int v) { o.mode = v; })
            .Float(
                "when", FloatSize::Double, [](const T& o) { return o.when; },
                [](T& o, double v) { o.when = v; })
            .Str(
                "text", [](const T& o) { return o.text; }, [](T& o, const std::string& v) { o.text = v; })
            .Str(
                "untouched", [](const T& o) { return o.untouched; },
                [](T& o, const std::string& v) { o.untouched = v; })
            .Obj("inner", [](T& o) { return &o.inner; })
            .Done();
    return t;
  }
};

// Entries are numbered from 0, so an entry's text gives its index. A filled combo box starts at
// index 0, which is why the cases that check the index put a nonzero one: a put that did nothing
// would be noticed. The parent owns the widget.
QComboBox* Combo(QWidget* p, int items, bool editable = false)
{
  auto* c = new QComboBox(p);
  for (int i = 0; i < items; ++i)
    c->addItem(QString("item %1").arg(i));
  c->setEditable(editable);
  return c;
}

// Unlike the combo box, a fresh list has no current row and reports -1 until one is chosen.
QListWidget* List(QWidget* p, int items)
{
  auto* l = new QListWidget(p);
  for (int i = 0; i < items; ++i)
    l->addItem(QString("item %1").arg(i));
  return l;
}

TEST(DialogBinding, EveryValueKindRoundTripsThroughEveryControlKind)
{
  App();
  // One round trip: make builds the control, before fills the record, shown is compared after the
  // put, edit changes the control and read_back judges the record after the get.
  struct Case
  {
    const char* what;
    // Serves both as the property's name in Record and as the control's object name, which is what
    // joins the two.
    const char* setting;
    std::function<QWidget*(QWidget*)> make;
    std::function<void(Record&)> before;    // the value put into the control
    std::function<QString(QWidget*)> shown; // what the control shows of it
    // A case whose shown returns a fixed "-" leaves the display unchecked and tests only the way
    // back.
    QString expected_shown;
    std::function<void(QWidget*)> edit; // the user's change
    std::function<bool(const Record&)> read_back;
  };
  // In each case the edit leads to a different value from the one put in, so a get that did
  // nothing would fail. The numbers stay within the default 0 to 99 range of spin boxes and
  // sliders. Text that is no number reads back as 0.
  const Case cases[] = {
      {"integer in a spin box", "n", [](QWidget* p) { return new QSpinBox(p); }, [](Record& r) { r.n = 7; },
       [](QWidget* w) { return QString::number(static_cast<QSpinBox*>(w)->value()); }, "7",
       [](QWidget* w) { static_cast<QSpinBox*>(w)->setValue(9); }, [](const Record& r) { return r.n == 9; }},
      {"integer in a slider", "n", [](QWidget* p) { return new QSlider(p); }, [](Record& r) { r.n = 12; },
       [](QWidget* w) { return QString::number(static_cast<QSlider*>(w)->value()); }, "12",
       [](QWidget* w) { static_cast<QSlider*>(w)->setValue(30); }, [](const Record& r) { return r.n == 30; }},
      {"64-bit integer as a combo box index", "big", [](QWidget* p) { return Combo(p, 5); },
       [](Record& r) { r.big = 3; },
       [](QWidget* w) { return QString::number(static_cast<QComboBox*>(w)->currentIndex()); }, "3",
       [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(1); },
       [](const Record& r) { return r.big == 1; }},
      {"integer as line-edit text", "n", [](QWidget* p) { return new QLineEdit(p); },
       [](Record& r) { r.n = -42; }, [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }, "-42",
       [](QWidget* w) { static_cast<QLineEdit*>(w)->setText("not a number"); },
       [](const Record& r) { return r.n == 0; }},
      {"Boolean in a check box", "flag", [](QWidget* p) { return new QCheckBox(p); },
       [](Record& r) { r.flag = true; },
       [](QWidget* w) { return QString::number(static_cast<QCheckBox*>(w)->isChecked()); }, "1",
       [](QWidget* w) { static_cast<QCheckBox*>(w)->setChecked(false); },
       [](const Record& r) { return !r.flag; }},
      {"Boolean as a combo box index", "flag", [](QWidget* p) { return Combo(p, 2); },
       [](Record& r) { r.flag = true; },
       [](QWidget* w) { return QString::number(static_cast<QComboBox*>(w)->currentIndex()); }, "1",
       [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(0); },
       [](const Record& r) { return !r.flag; }},
      {"Boolean in a checkable group", "flag",
       [](QWidget* p) {
         auto* g = new QGroupBox(p);
         // A group box becomes checked when it is made checkable, so the false put into it has to
         // clear the mark actively.
         g->setCheckable(true);
         return g;
       },
       [](Record& r) { r.flag = false; },
       [](QWidget* w) { return QString::number(static_cast<QGroupBox*>(w)->isChecked()); }, "0",
       [](QWidget* w) { static_cast<QGroupBox*>(w)->setChecked(true); },
       [](const Record& r) { return r.flag; }},
      {"enumeration as a list row", "mode", [](QWidget* p) { return List(p, 4); },
       [](Record& r) { r.mode = 2; },
       [](QWidget* w) { return QString::number(static_cast<QListWidget*>(w)->currentRow()); }, "2",
       [](QWidget* w) { static_cast<QListWidget*>(w)->setCurrentRow(3); },
       [](const Record& r) { return r.mode == 3; }},
      {"enumeration read from a check box", "mode", [](QWidget* p) { return new QCheckBox(p); },
       [](Record& r) { r.mode = 0; }, [](QWidget*) { return QString("-"); }, "-",
       [](QWidget* w) { static_cast<QCheckBox*>(w)->setChecked(true); },
       [](const Record& r) { return r.mode == 1; }},
      {"floating point in a date-time edit", "when", [](QWidget* p) { return new QDateTimeEdit(p); },
       [](Record& r) { r.when = 45000.5; },
       [](QWidget* w) { return static_cast<QDateTimeEdit*>(w)->dateTime().toString(Qt::ISODate); },
       "2023-03-15T12:00:00",
       [](QWidget* w) {
         // 1 January 2000 is day 36526 and six hours are a quarter of a day, hence the 36526.25
         // expected below. The comparison allows a millionth of a day, under a tenth of a second.
         static_cast<QDateTimeEdit*>(w)->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(6, 0)));
       },
       [](const Record& r) { return std::abs(r.when - 36526.25) < 1e-6; }},
      {"string chooses the equal list entry", "text", [](QWidget* p) { return List(p, 3); },
       [](Record& r) { r.text = "item 1"; },
       [](QWidget* w) { return QString::number(static_cast<QListWidget*>(w)->currentRow()); }, "1",
       [](QWidget* w) { static_cast<QListWidget*>(w)->setCurrentRow(-1); },
       [](const Record& r) { return r.text.empty(); }},
      {"string in a line edit", "text", [](QWidget* p) { return new QLineEdit(p); },
       [](Record& r) { r.text = "Chapter #<c>"; },
       [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }, "Chapter #<c>",
       [](QWidget* w) { static_cast<QLineEdit*>(w)->setText("Kapitel <c>"); },
       [](const Record& r) { return r.text == "Kapitel <c>"; }},
      {"string selects a drop-down entry", "text", [](QWidget* p) { return Combo(p, 3); },
       [](Record& r) { r.text = "item 2"; },
       [](QWidget* w) { return QString::number(static_cast<QComboBox*>(w)->currentIndex()); }, "2",
       [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(0); },
       [](const Record& r) { return r.text == "item 0"; }},
      {"string as an editable combo's text", "text", [](QWidget* p) { return Combo(p, 3, true); },
       [](Record& r) { r.text = "typed"; },
       [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }, "typed",
       [](QWidget* w) { static_cast<QComboBox*>(w)->setEditText("retyped"); },
       [](const Record& r) { return r.text == "retyped"; }},
      {"string in a plain-text edit", "text", [](QWidget* p) { return new QPlainTextEdit(p); },
       [](Record& r) { r.text = "a\nb"; },
       [](QWidget* w) { return static_cast<QPlainTextEdit*>(w)->toPlainText(); }, "a\nb",
       [](QWidget* w) { static_cast<QPlainTextEdit*>(w)->setPlainText("c"); },
       [](const Record& r) { return r.text == "c"; }},
      {"string as a label's caption", "text", [](QWidget* p) { return new QLabel(p); },
       [](Record& r) { r.text = "caption"; }, [](QWidget* w) { return static_cast<QLabel*>(w)->text(); },
       "caption", [](QWidget* w) { static_cast<QLabel*>(w)->setText("other"); },
       [](const Record& r) { return r.text == "other"; }},
      {"string as a button's caption", "text", [](QWidget* p) { return new QPushButton(p); },
       [](Record& r) { r.text = "Go"; }, [](QWidget* w) { return static_cast<QPushButton*>(w)->text(); },
       "Go", [](QWidget* w) { static_cast<QPushButton*>(w)->setText("Stop"); },
       [](const Record& r) { return r.text == "Stop"; }},
  };
  for (const Case& c : cases) {
    // The cases share the same checks, so a failure names its case only through this trace.
    SCOPED_TRACE(c.what);
    // A new host for each case keeps controls of earlier cases, often with the same name, out of
    // the search; it deletes its child control when it goes out of scope.
    QWidget host;
    QWidget* control = c.make(&host);
    // The name has to be set before the put, since the binding finds controls by it.
    control->setObjectName(c.setting);
    Record r;
    c.before(r);
    PutToComp(r, host);
    EXPECT_EQ(c.shown(control), c.expected_shown);
    c.edit(control);
    // Reads into the record that was put, so fields without a control can be checked for survival.
    GetFromComp(r, host);
    EXPECT_TRUE(c.read_back(r));
    EXPECT_EQ(r.untouched, "keep");
  }
}

TEST(DialogBinding, NamesIgnoreCaseAndReachNestedObjects)
{
  App();
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* frame = new QWidget(&host); // controls deeper in the dialog count as well
  layout->addWidget(frame);
  auto* level = new QSpinBox(frame);
  // The property is called level and belongs to the nested object, so this one control tests both
  // the case rule and the descent into inner.
  level->setObjectName("LEVEL");
  level->setRange(0, 100);
  auto* text = new QLineEdit(frame);
  text->setObjectName("Text");
  Record r;
  r.inner.level = 33;
  r.text = "x";
  PutToComp(r, host);
  EXPECT_EQ(level->value(), 33);
  EXPECT_EQ(text->text(), "x");
  level->setValue(44);
  GetFromComp(r, host);
  EXPECT_EQ(r.inner.level, 44);
}

TEST(DialogBinding, DialogPropertyGoesAheadOfAControlOfTheSameName)
{
  App();
  BindingHost host;
  auto* decoy = new QLineEdit(&host);
  // Has the name of the host's own property, so it would receive the text if child controls were
  // searched first.
  decoy->setObjectName("special");
  Record r;
  r.inner.special = "through the dialog";
  PutToComp(r, host);
  EXPECT_EQ(host.special_, "through the dialog");
  EXPECT_TRUE(decoy->text().isEmpty());
  // The two sources now hold different texts, so the value read back tells which one was used.
  host.special_ = "changed";
  decoy->setText("ignored");
  GetFromComp(r, host);
  EXPECT_EQ(r.inner.special, "changed");
}

TEST(DialogBinding, NothingSelectedLeavesAnEnumerationAlone)
{
  App();
  QWidget host;
  QComboBox* box = Combo(&host, 4);
  box->setObjectName("mode");
  Record r;
  r.mode = 2;
  PutToComp(r, host);
  // Index -1 means no entry is chosen. The enumeration keeps its 2, whereas a string bound to a
  // list with no current row reads back empty.
  box->setCurrentIndex(-1);
  GetFromComp(r, host);
  EXPECT_EQ(r.mode, 2);
  // A value beyond the list shows no entry rather than a wrong one.
  r.mode = 7;
  // The box has entries 0 to 3, so 7 has no match and the selection is cleared.
  PutToComp(r, host);
  EXPECT_EQ(box->currentIndex(), -1);
}

TEST(DialogBinding, SettingsThatCannotBeShownFallBackToDefaults)
{
  App();
  MemoryKeyValueStore keys;
  TLumveroSettings settings("/nonexistent", keys);
  settings.Gen_Theme = "Dark";
  settings.SetAud_boost(50);
  BindingHost host;
  // Equals the level set in the settings above and must be in place before the put, so that the
  // put fails on it.
  host.refused = 50;
  auto* theme = new QLineEdit(&host);
  theme->setObjectName("gen_theme");
  // The host's exception does not reach the caller. One refused level resets the settings as a
  // whole, so the theme goes back from Dark to Default as well, and the controls then show the
  // defaults; the default level 0 is accepted.
  PutSettingsToComp(settings, host);
  EXPECT_EQ(settings.Aud_boost(), 0);
  EXPECT_EQ(settings.Gen_Theme, "Default");
  EXPECT_EQ(theme->text(), "Default");
  EXPECT_EQ(host.boost_, 0);
}

} // namespace
} // namespace qv

#include "dialog_binding_test.moc"
