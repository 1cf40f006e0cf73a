// How the translatable texts of widgets are named and read: component paths through windows
// and frames, and the properties behind each text.
#include "common/test_folder.h"
#include "offscreen_app_support.h"
#include "ui/component_texts.h"
#include "ui/tree_editor_frames.h"

#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace qv {
namespace {

// Builds small windows of Qt widgets without showing them and checks what the text layer makes of
// them, from the dotted path of a component down to its texts being replaced by a translation. The
// tests climb in steps: paths and single texts first, then the list that decides which properties
// count, the conversion of values to text and back, and the writing of one entry. The last test
// joins these in a TLocaliser that binds entries to a live window. Each test starts the offscreen
// application before its first widget, since Qt allows no widget without one. Tests change their
// widgets as they go, so later checks rest on earlier writes.
template <class W, class Parent> W* Named(Parent* parent, const char* name)
{
  auto* w = new W(parent);
  w->setObjectName(name);
  return w;
}

// A font's pairs without its Height: the height in pixels follows the screen's resolution,
// the name, point size and style do not.
std::string WithoutHeight(const std::string& pairs)
{
  std::string out;
  std::size_t start = 0;
  // The bound is <= so that the last pair, which has no bar after it, ends the loop cleanly.
  // "Height=-16|Size=12" has 18 characters: the first pass ends at 10 and drops its pair, the
  // second takes 11 to 18, then start is 19 and the loop stops. An empty text makes one pass and
  // gives an empty result.
  while (start <= pairs.size()) {
    std::size_t end = pairs.find('|', start);
    if (end == std::string::npos) end = pairs.size();
    const std::string pair = pairs.substr(start, end - start);
    // The bar goes in front of a pair once something has been kept, so dropping Height from the
    // front leaves no leading bar.
    if (pair.rfind("Height=", 0) != 0) out += (out.empty() ? "" : "|") + pair;
    start = end + 1;
  }
  return out;
}

// A path starts at the nearest window above the component, or at the frame when there is no
// window, and ends with the component's own name. Containers on the way leave no trace, while a
// frame adds a part of its own.
TEST(ComponentTexts, PathsRunThroughWindowsAndFrames)
{
  test::OffscreenApp();
  QDialog form;
  form.setObjectName("Frm_Options");
  auto* group = Named<QGroupBox>(&form, "GbGeneral"); // a container adds nothing
  auto* box = Named<QComboBox>(group, "cb_enc_quality");
  // Has no name, so its own path is empty; the button inside it must still get the path of the
  // window, which shows that a nameless parent does not break the chain.
  auto* unnamed = new QWidget(&form);
  auto* inner = Named<QPushButton>(unnamed, "BtInner");
  // Gets no object name from the test: the part frame_text_edit in the expected path comes from
  // its class.
  auto* frame = new Tframe_text_edit(&form);
  QWidget* frameEdit = frame->Edit();
  Tframe_text_edit loose; // a frame on its own: its class name without the first letter
  loose.setObjectName("something_else");
  // The test names none of these buttons. The expected paths BtOk and BtCancel show that a
  // standard button gets its name from its role.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &form);
  // A dialog on the stack with another as its parent. It is declared after form and so destroyed
  // before it; in the opposite order form would try to delete an object that is not on the heap.
  QDialog child(&form);
  child.setObjectName("Frm_Child");
  auto* childButton = Named<QPushButton>(&child, "BtChild");

  struct Case
  {
    const QObject* object;
    const char* path;
  } cases[] = {
      {&form, "Frm_Options"},
      {box, "Frm_Options.cb_enc_quality"},
      {unnamed, ""},
      {inner, "Frm_Options.BtInner"},
      {frameEdit, "Frm_Options.frame_text_edit.Ed_Text"},
      {&loose, "frame_text_edit"},
      {loose.Edit(), "frame_text_edit.Ed_Text"},
      {buttons->button(QDialogButtonBox::Cancel), "Frm_Options.BtCancel"},
      {childButton, "Frm_Child.BtChild"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComponentPath(c.object), c.path) << c.path;
  EXPECT_EQ(OwnerWindow(childButton), &child);

  // The window's own texts leave those of the window below it out.
  box->addItems({"Low", "High"});
  child.setWindowTitle("Child");
  childButton->setText("Go");
  std::map<std::string, std::string> texts;
  // The second argument lists whole paths to leave out. The child window needs no entry there,
  // since a walk of form stops at windows of their own.
  for (const auto& t : CollectComponentTexts(&form, {"Frm_Options.BtInner"}))
    texts[t.Key()] = t.text;
  inner->setText("never seen: excluded");
  EXPECT_EQ(texts["Frm_Options.cb_enc_quality.Items.1"], "High");
  // Absence is checked with count, because operator[] would insert an empty text and make a
  // missing key look like an empty one.
  EXPECT_EQ(texts.count("Frm_Child.BtChild.Caption"), 0u);
  EXPECT_EQ(texts.count("Frm_Options.BtInner.Caption"), 0u);
  // Compared with what the button shows, not with a fixed word, as the text of a standard button
  // is supplied by Qt.
  EXPECT_EQ(texts["Frm_Options.BtOk.Caption"], buttons->button(QDialogButtonBox::Ok)->text().toStdString());
}

// Reading gives an optional: no value means that the component has no such text, while an empty
// string is a text that happens to be empty. Index -1 asks for a single text; 0 and up ask for a
// line.
TEST(ComponentTexts, EachTextHasItsProperty)
{
  test::OffscreenApp();
  QWidget form;
  form.setObjectName("Frm");
  form.setWindowTitle("Title");
  auto* tabs = Named<QTabWidget>(&form, "Pages");
  // A tab page shows its caption on the tab, so the text is held by the tab widget and not by the
  // page itself. Reading and writing Caption of the page must therefore go through its parent.
  auto* page = Named<QWidget>(tabs, "TsGeneral");
  tabs->addTab(page, "General");
  auto* plain = Named<QLabel>(&form, "LbPlain");
  plain->setText("Plain");
  auto* rich = Named<QLabel>(&form, "LbRich");
  // The markup makes this a rich text: it is read as HTMLText and has no Caption. The plain label
  // is the reverse, so a label's text is never found twice.
  rich->setText("<b>Rich</b> text");
  auto* list = Named<QListWidget>(&form, "lb");
  list->addItems({"one", "two", "three"});
  auto* lines = Named<QPlainTextEdit>(&form, "Memo");
  // The blank line in the middle is there to show that lines are counted with the empty ones:
  // index 1 is "" and index 2 is "third".
  lines->setPlainText("first\n\nthird");
  auto* act = Named<QAction>(&form, "ActOpen");
  act->setText("&Open...");
  auto* hinted = Named<QAction>(&form, "ActSave");
  hinted->setText("Save");
  hinted->setToolTip("Save the project");

  struct Case
  {
    QObject* object;
    const char* prop;
    int index;
    std::optional<std::string> text;
  } cases[] = {
      {&form, "Caption", -1, "Title"},
      {page, "Caption", -1, "General"},
      {plain, "Caption", -1, "Plain"},
      {plain, "HTMLText", -1, std::nullopt},
      {rich, "HTMLText", -1, "<b>Rich</b> text"},
      {rich, "Caption", -1, std::nullopt},
      {list, "Items", 2, "three"},
      {list, "Items", 3, std::nullopt},
      {lines, "Lines", 1, ""},
      {act, "Caption", -1, "&Open..."},
      {act, "Hint", -1, ""}, // the tool tip Qt makes up is no text of ours
      {hinted, "Hint", -1, "Save the project"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadComponentText(c.object, c.prop, c.index), c.text) << c.prop << " " << c.index;

  EXPECT_TRUE(WriteComponentText(page, "Caption", -1, "Général"));
  EXPECT_EQ(tabs->tabText(0), "Général");
  // Replaces one line of three; the text read back shows that the other two, the blank one
  // included, are kept.
  EXPECT_TRUE(WriteComponentText(lines, "Lines", 2, "troisième"));
  EXPECT_EQ(lines->toPlainText(), "first\n\ntroisième");
  EXPECT_FALSE(WriteComponentText(list, "Items", 5, "six")) << "no such item";
  EXPECT_TRUE(WriteComponentText(list, "Items", 1, "deux"));
  EXPECT_EQ(list->item(1)->text(), "deux");
  // The label holds plain text, and reading HTMLText from it gave nothing above; writing is
  // refused in the same way instead of turning the label into a rich one.
  EXPECT_FALSE(WriteComponentText(plain, "HTMLText", 0, "x"));

  std::map<std::string, std::string> texts;
  for (const auto& t : CollectComponentTexts(&form))
    texts[t.Key()] = t.text;
  EXPECT_EQ(texts["Frm.lb.Items.2"], "three");
  EXPECT_EQ(texts["Frm.Memo.Lines.1"], "") << "an empty line keeps its place";
  // Read directly, this hint was an empty text; in the collected list it has no entry at all. An
  // empty line is treated differently because leaving it out would shift the meaning of the lines'
  // numbers.
  EXPECT_EQ(texts.count("Frm.ActOpen.Hint"), 0u);
}

// Which properties of which components hold translatable texts: the default list with its
// hint and font conditions, the excluded paths, the components list and the type checks.
TEST(ComponentTexts, PropertyListDecidesWhatIsTranslatable)
{
  test::OffscreenApp();
  QWidget form;
  form.setObjectName("Frm");
  form.setWindowTitle("Title");
  auto* hinted = Named<QPushButton>(&form, "BtHinted");
  hinted->setText("Go");
  hinted->setToolTip("Start it");
  auto* richHinted = Named<QPushButton>(&form, "BtRichHint");
  richHinted->setText("Run");
  richHinted->setToolTip("<b>Runs</b> the conversion");
  auto* plain = Named<QPushButton>(&form, "BtPlain");
  plain->setText("Stop");
  auto* bold = Named<QLabel>(&form, "LbBold");
  bold->setText("Bold");
  // Setting a font on the label itself is what makes its Font translatable. LbInherits gets none,
  // and its font is then the parent's and is refused.
  bold->setFont(QFont("DejaVu Sans", 12, QFont::Bold));
  auto* inherits = Named<QLabel>(&form, "LbInherits");
  inherits->setText("Plain");
  auto* edit = Named<QLineEdit>(&form, "EdName");
  edit->setText("abc");
  auto* list = Named<QListWidget>(&form, "lb");
  list->addItems({"one", "two", "three"});

  Tsaved_props props;
  props.SetDefaultProps();
  ASSERT_EQ(props.Count(), 10);
  // Returns a reference into props, so the const_casts below change the list itself and later
  // lookups see the change. The exception for an unknown name fails the test at once instead of
  // giving a wrong property.
  auto prop = [&](const char* name) -> const Tsaved_prop& {
    for (int i = 0; i < props.Count(); ++i)
      if (props[i].name == name) return props[i];
    throw std::runtime_error(name);
  };
  struct Case
  {
    const char* prop;
    QObject* object;
    bool accepted;
  } cases[] = {
      {"Caption", &form, true},       {"Caption", hinted, true},  {"Hint", hinted, true},
      {"Hint", plain, false},         // no tool tip: hints do not show
      {"HTMLHint", richHinted, true}, // a rich tool tip is the HTML hint...
      {"Hint", richHinted, false},    // ... and not the plain one as well
      {"HTMLHint", hinted, false},    {"HTMLHint", plain, false}, {"Font", bold, true}, // a font of its own
      {"Font", inherits, false},                                                        // the parent's font
      {"Text", edit, true},           {"Text", hinted, false}, // a button's Qt "text" is its Caption
      {"Items", list, true},          {"Lines", list, false},     {"Caption", list, false},
  };
  // Accept joins the property's own conditions with the state of the component: the same Hint is
  // taken for one button and refused for the next, depending on the tool tip each has.
  for (const auto& c : cases)
    EXPECT_EQ(Accept(prop(c.prop), c.object), c.accepted) << c.prop << " of " << ComponentPath(c.object);
  EXPECT_EQ(Get_original_value(prop("HTMLHint"), richHinted), "<b>Runs</b> the conversion");
  // Its translation goes into the tool tip, markup and all.
  EXPECT_TRUE(WriteComponentText(richHinted, "HTMLHint", -1, "<b>Lance</b> la conversion"));
  EXPECT_EQ(richHinted->toolTip(), "<b>Lance</b> la conversion");

  // An excluded label loses every property; its window keeps its own.
  props.excluded.Add("frm.lbbold");
  // The path was excluded in small letters and the component is called LbBold, so excluded paths
  // are compared without regard to case.
  EXPECT_FALSE(Accept(prop("Caption"), bold));
  EXPECT_FALSE(Accept(prop("Font"), bold));
  EXPECT_TRUE(Accept(prop("Caption"), &form));
  EXPECT_TRUE(Accept(prop("Caption"), inherits));
  // A components list names skipped components, or the only ones taken.
  Tsaved_prop& caption = const_cast<Tsaved_prop&>(prop("Caption"));
  // The same list is read in two ways by components_excluded. While it is true, BtPlain is skipped
  // and the others are taken; once it is false, BtPlain is taken and the others are skipped.
  caption.components.Add("Frm.BtPlain");
  EXPECT_FALSE(Accept(caption, plain));
  EXPECT_TRUE(Accept(caption, hinted));
  caption.components_excluded = false;
  EXPECT_TRUE(Accept(caption, plain));
  EXPECT_FALSE(Accept(caption, hinted));

  // Kinds and checks on Qt's own properties.
  Tsaved_props own;
  // The button's enabled state is a yes or no value, so it passes as an ordinal and fails as a
  // text: the declared kind must fit the real one.
  own.Add("enabled", PROP_ORDINAL);
  own.Add("enabled", PROP_TEXT);
  own.Add("Caption", PROP_TEXT, "NoSuchProperty", 5); // a check the component lacks is not made
  // The button is enabled, so its ordinal is 1 and not the 0 asked for, and the caption is
  // refused.
  own.Add("Caption", PROP_TEXT, "enabled", 0);
  own.Add("Caption", PROP_TEXT, "toolTip", 0); // a text is no ordinal to check
  // Add hands back the new entry, so its sub-properties can be named in the same statement. A name
  // that the font has lets the entry pass; in the next line an unknown one makes it fail.
  own.Add("Font", PROP_CLASS).SubPropNames.Add("Name");
  own.Add("Font", PROP_CLASS).SubPropNames.Add("NoSuchProperty");
  own.Add("Items", PROP_FONT);
  // One result for each Add above, in the same order. The loop runs up to own.Count(), so a
  // further Add needs its value here too.
  const bool expected[] = {true, false, true, false, false, true, false, false};
  for (int i = 0; i < own.Count(); ++i)
    EXPECT_EQ(Accept(own[i], hinted), expected[i] && i != 7) << i;
  EXPECT_FALSE(Accept(own[7], list)) << "a string list is no font";
  EXPECT_FALSE(Accept(prop("Caption"), new QWidget(&form))) << "no name, no path";

  // The line's number becomes the last part of the name, counted from 0; -1 adds none. The name is
  // built without asking whether the property is accepted: the list has no Caption, yet the next
  // line gets a name for it.
  EXPECT_EQ(Get_original_SearchName(prop("Items"), list, 2), "Frm.lb.Items.2");
  EXPECT_EQ(Get_original_SearchName(prop("Caption"), list, -1), "Frm.lb.Caption");
  EXPECT_EQ(Get_Original_count(prop("Items"), list), 3);
  EXPECT_EQ(Get_Original_count(prop("Caption"), hinted), 1);
  EXPECT_EQ(Get_Original_count(prop("Lines"), list), 0);
  // A font counts its sub-properties: Height, Name, Pitch, Size, Style and Quality. The text
  // checked below has one pair for each.
  EXPECT_EQ(Get_Original_count(prop("Font"), bold), 6);
  EXPECT_EQ(Get_original_value(prop("Items"), list), "one\ntwo\nthree");
  const std::string bold_font = Get_original_value(prop("Font"), bold);
  EXPECT_EQ(bold_font.rfind("Height=", 0), 0u) << bold_font;
  EXPECT_EQ(WithoutHeight(bold_font),
            "Name=DejaVu Sans|Pitch=fpDefault|Size=12|Style=fsBold|Quality=fqDefault");
  // With SubPropNames filled, the text is cut down to the pairs named there. Size is added before
  // Name, yet Name comes first in the result, so the order of adding does not decide the order of
  // the pairs.
  Tsaved_prop& font = const_cast<Tsaved_prop&>(prop("Font"));
  font.SubPropNames.Add("Size");
  font.SubPropNames.Add("Name");
  font.SubPropNames.Add("Pitch.Nothing"); // a broken path gives no pair
  EXPECT_EQ(Get_original_value(font, bold), "Name=DejaVu Sans|Size=12");
  auto lines = Get_original_list(prop("Items"), list);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->join('|'), "one|two|three");
  // Without a list behind the property the result is null, so a caller has to test it before use.
  EXPECT_FALSE(Get_original_list(prop("Caption"), list));
}

// A property as text and back, by the kind of its value.
TEST(ComponentTexts, TextConversionsFollowTheKindOfTheProperty)
{
  test::OffscreenApp();
  // Numbers are read and written with the default locale, which is why 2.5 appears as "2,5" in the
  // table. The default holds for the whole process and has to be put back at the end of the test.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France)); // the user's number format
  QWidget form;
  auto* spin = new QSpinBox(&form);
  spin->setRange(-100, 100);
  spin->setValue(5);
  auto* real = new QDoubleSpinBox(&form);
  real->setValue(2.5);
  auto* slider = new QSlider(Qt::Horizontal, &form);
  auto* label = new QLabel(&form);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* list = new QListWidget(&form);
  list->addItems({"a", "b"});
  // Checks with EXPECT, because ASSERT returns nothing and cannot stand in a lambda that gives a
  // value. If the property is not found, an empty one is returned so that the remaining rows still
  // run.
  auto find = [](QObject* o, const char* name) {
    auto p = FindProp(*ComponentObject(o), name);
    EXPECT_TRUE(p) << name;
    return p.value_or(TPublishedProp{});
  };
  // The rows run in order on the same widgets, so a row's "before" is what the previous row for
  // that property left: value goes from 5 to 12, and the VALUE row then starts at 12. A row put in
  // between has to keep this chain. The VALUE row also shows that names are found without regard
  // to case.
  struct Case
  {
    QObject* object;
    const char* prop;
    const char* before;
    const char* set;
    bool ok;
    const char* after;
  } cases[] = {
      {spin, "value", "5", "12", true, "12"},
      {spin, "VALUE", "12", "douze", true, "12"}, // no number: the value stays, and that is no failure
      {real, "value", "2,5", "3,25", true, "3,25"},
      {real, "value", "3,25", "x", true, "3,25"},
      {slider, "orientation", "Horizontal", "vertical", true, "Vertical"},
      {slider, "orientation", "Vertical", "Sideways", false, "Vertical"},
      {label, "alignment", "AlignLeft,AlignTop", "AlignRight,AlignBottom", true, "AlignRight,AlignBottom"},
      {label, "alignment", "AlignRight,AlignBottom", "[AlignHCenter]", true, "AlignHCenter"},
      {label, "alignment", "AlignHCenter", "AlignNowhere", false, "AlignHCenter"},
      {label, "enabled", "True", "false", true, "False"},
      {label, "Caption", "", "Nom", true, "Nom"},
      {label, "isActiveWindow", "False", "True", false, "False"}, // read only
      {list, "Items", "a\nb", "x\r\ny\nz", true, "x\ny\nz"},
      {label, "Font", "", "Name=Arial", false, ""}, // an object that is no string list
  };
  for (const auto& c : cases) {
    const TPublishedProp p = find(c.object, c.prop);
    EXPECT_EQ(prop_to_text(p), c.before) << c.prop;
    EXPECT_EQ(text_to_prop(p, c.set), c.ok) << c.prop << " = " << c.set;
    // Read again through the same p as before the write, so a property must look at the live
    // component and not keep the value it had when it was found.
    EXPECT_EQ(prop_to_text(p), c.after) << c.prop;
  }
  // "x\r\ny\nz" gives three lines: a carriage return with its line feed is one break, and the two
  // old lines are replaced, not added to.
  EXPECT_EQ(list->count(), 3);
  QLocale::setDefault(QLocale::c());
}

// Dotted paths run through object properties; at a string list "Text" is its whole text.
TEST(ComponentTexts, DottedPathsReachFontsAndStringLists)
{
  test::OffscreenApp();
  QWidget form;
  auto* label = new QLabel("x", &form);
  label->setFont(QFont("DejaVu Sans", 9));
  auto* list = new QListWidget(&form);
  list->addItems({"one", "two", "three"});
  const TPropObjectPtr l = ComponentObject(label), li = ComponentObject(list);
  EXPECT_TRUE(is_published_path(*l, "Font.Name"));
  EXPECT_TRUE(is_published_path(*l, "font.size"));
  EXPECT_FALSE(is_published_path(*l, "Font.Nope"));
  EXPECT_FALSE(is_published_path(*l, "Caption.Name")) << "a text is no object";
  EXPECT_FALSE(is_published_path(*l, "Nope.Name"));
  // The result is checked on label->font(), not through the wrapper, so a size that was set in a
  // mere copy of the font would be noticed.
  EXPECT_TRUE(set_path_text(*l, "Font.Size", "14"));
  EXPECT_TRUE(set_path_text(*l, "Font.Style", "fsItalic,fsUnderline"));
  EXPECT_EQ(label->font().pointSize(), 14);
  EXPECT_TRUE(label->font().italic() && label->font().underline());
  EXPECT_EQ(get_path_text(*l, "Font.Style"), "fsItalic,fsUnderline");
  // A path that leads nowhere reads as an empty text, which looks the same as an empty property;
  // is_published_path tells the two apart.
  EXPECT_EQ(get_path_text(*l, "Font.Nope"), "");
  EXPECT_FALSE(set_path_text(*l, "Nope.Size", "3"));
  EXPECT_EQ(get_path_text(*li, "Items.Text"), "one\ntwo\nthree");
  // Setting Text replaces the whole list, so three lines become two.
  EXPECT_TRUE(set_path_text(*li, "Items.text", "un\ndeux"));
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text(), "deux");
}

// An entry's text goes back into its component: list lines (a combo box's shown text
// follows its line), fonts and other objects by pairs, collection items.
TEST(ComponentTexts, EntriesWriteTheirTextsIntoTheirComponents)
{
  test::OffscreenApp();
  QWidget form;
  form.setObjectName("Frm");
  auto* drop = Named<QComboBox>(&form, "cb");
  drop->addItems({"Low", "High", "Best"});
  drop->setCurrentIndex(1);
  auto* editable = Named<QComboBox>(&form, "ce");
  editable->setEditable(true);
  editable->addItems({"Small", "Large"});
  editable->setCurrentIndex(-1);
  editable->setEditText("Large");
  auto* typed = Named<QComboBox>(&form, "ct");
  typed->setEditable(true);
  typed->addItems({"Small", "Large"});
  // This text matches none of the lines, so translating a line must leave it alone: it belongs to
  // the user.
  typed->setEditText("my own");
  auto* label = Named<QLabel>(&form, "Lb");
  label->setFont(QFont("DejaVu Sans", 9));
  auto* tree = Named<QTreeWidget>(&form, "Tree");
  tree->setHeaderLabels({"Name", "Size"});
  // Makes an entry from its full key. The key names the window, component and property, with a
  // line or sub-property number where one is needed; the component itself is passed separately to
  // ApplyText.
  auto entry = [](const char* key, const char* original = "") {
    Tin_comp_string e;
    e.SetStringForSorting(key);
    e.original = original;
    return e;
  };

  EXPECT_TRUE(ApplyText(entry("Frm.cb.Items.1"), drop, "Haute"));
  EXPECT_EQ(drop->currentText(), "Haute");
  EXPECT_TRUE(ApplyText(entry("Frm.cb.Items.2"), drop, "Meilleure"));
  EXPECT_EQ(drop->currentIndex(), 1) << "another line leaves the shown one";
  EXPECT_FALSE(ApplyText(entry("Frm.cb.Items.3"), drop, "x")) << "no fourth line";
  EXPECT_TRUE(ApplyText(entry("Frm.ce.Items.1"), editable, "Grand"));
  EXPECT_EQ(editable->currentText(), "Grand") << "the box showed that line's old text";
  EXPECT_EQ(editable->currentIndex(), 1);
  EXPECT_TRUE(ApplyText(entry("Frm.ct.Items.1"), typed, "Grand"));
  EXPECT_EQ(typed->currentText(), "my own");
  // A key without a number stands for the whole list: the three lines are replaced by the two of
  // the text.
  EXPECT_TRUE(ApplyText(entry("Frm.cb.Items"), drop, "A\nB"));
  EXPECT_EQ(drop->count(), 2);

  // A font takes the pairs of its text.
  EXPECT_TRUE(ApplyText(entry("Frm.Lb.Font"), label, "Name=DejaVu Serif|Size=11|Style=fsBold"));
  EXPECT_EQ(label->font().family(), "DejaVu Serif");
  EXPECT_EQ(label->font().pointSize(), 11);
  EXPECT_TRUE(label->font().bold());
  // One sub-property of an object: named in the text, named by the original, or by number.
  TPropObjectPtr font = FindProp(*ComponentObject(label), "Font")->object();
  // The number 0 is that of Height, but the text names Size, and the name in the text wins.
  EXPECT_TRUE(SetClassProp(entry("Frm.Lb.Font.0"), *font, "Size=13"));
  EXPECT_EQ(label->font().pointSize(), 13);
  // The text has no name here, so it is taken from the original, "Name=DejaVu Sans"; number 0 is
  // again passed over.
  EXPECT_TRUE(SetClassProp(entry("Frm.Lb.Font.0", "Name=DejaVu Sans"), *font, "DejaVu Sans Mono"));
  EXPECT_EQ(label->font().family(), "DejaVu Sans Mono");
  // With a name in neither text nor original, the number decides: counting Height, Name, Pitch,
  // Size from 0, number 3 is Size. Number 9 lies beyond the six sub-properties and is refused.
  EXPECT_TRUE(SetClassProp(entry("Frm.Lb.Font.3"), *font, "8"));
  EXPECT_EQ(label->font().pointSize(), 8);
  EXPECT_FALSE(SetClassProp(entry("Frm.Lb.Font.9"), *font, "8"));
  EXPECT_EQ(BuildClassProp(entry("Frm.Lb.Font.3"), *font), "8");
  EXPECT_EQ(WithoutHeight(BuildClassProp(entry("Frm.Lb.Font"), *font)),
            "Name=DejaVu Sans Mono|Pitch=fpDefault|Size=8|Style=fsBold|Quality=fqDefault");

  // A collection item takes the pairs of its text; the result is the last pair's.
  EXPECT_TRUE(ApplyText(entry("Frm.Tree.Columns.1"), tree, "Caption=Taille|Width=80"));
  EXPECT_EQ(tree->headerItem()->text(1), "Taille");
  EXPECT_EQ(tree->columnWidth(1), 80);
  // Pairs are applied one after the other with no undo: the width becomes 90 even though the
  // unknown name after it makes the result false.
  EXPECT_FALSE(ApplyText(entry("Frm.Tree.Columns.1"), tree, "Width=90|Nope=1"));
  EXPECT_EQ(tree->columnWidth(1), 90);
  EXPECT_FALSE(ApplyText(entry("Frm.Tree.Columns.2"), tree, "Caption=x"));
  Tsaved_prop columns;
  columns.name = "Columns";
  columns.kind = PROP_COLLECTION;
  TPropObjectPtr coll = get_collection(columns, tree);
  ASSERT_TRUE(coll);
  // The width of the first column is never set by the test, so the expected text takes it from the
  // tree.
  EXPECT_EQ(Get_collection_Item_value(columns, *coll, 0),
            "Caption=Name|Width=" + std::to_string(tree->columnWidth(0)));
  EXPECT_EQ(Get_collection_Item_value(columns, *coll, 2), "");
  EXPECT_TRUE(Accept(columns, tree));
  EXPECT_FALSE(ApplyText(entry("Frm.Lb.NoSuchProperty"), label, "x"));
}

// Binding walks a window: entries found are bound and used again, missing ones made when
// asked, changed English texts taken when asked; a removed component lets go of its entries.
TEST(ComponentTexts, BindingTakesTheTextsOfAWindow)
{
  test::OffscreenApp();
  TLocaliser loc;
  loc.prop_list.SetProgramProps();
  loc.revision = 40;
  TComponentTexts access(loc);
  loc.components = &access;
  // Held by a pointer so that the window can be destroyed in the middle of the test, while the
  // entries live on.
  auto form = std::make_unique<QWidget>();
  form->setObjectName("Frm");
  auto* go = Named<QPushButton>(form.get(), "BtGo");
  go->setText("Go");
  auto* box = Named<QComboBox>(form.get(), "cb");
  box->addItems({"Low", "High"});
  box->setItemData(1, kLineNotTranslated, kLineObjectRole);
  // Makes an entry with French written for revision 3 and marks it obsolete, so that finding the
  // mark cleared later proves that the component was met.
  auto add = [&](const char* key, const char* original) -> Tin_comp_string& {
    auto& e = loc.in_comps.direct_add(key);
    e.original = original;
    e.revision = 3;
    e.locale = std::string(original) + " (fr)";
    e.locale_rev = 3;
    e.obsolete = true;
    return e;
  };
  // Kept as a reference and read until the end of the test, so an entry must stay where it is when
  // others are added after it.
  Tin_comp_string& go_entry = add("Frm.BtGo.Caption", "Go");
  add("Frm.cb.Items.0", "Low");
  add("Frm.cb.Items.1", "High");

  // The start binds every window of the application.
  loc.folder_origin = SP_ABSOLUTE;
  loc.folder_name = (test::TestFolder() / "lang").string();
  loc.program_folder = test::TestFolder().string();
  loc.auto_load = false;
  loc.init_localisation();
  EXPECT_EQ(go_entry.source, go);
  // At least, not exactly, because the start walks all windows of the application and other ones
  // may exist. One is the form itself, the rest its descendants.
  EXPECT_GE(loc.nb_Parsed, 1 + static_cast<int>(form->findChildren<QObject*>().size()));

  // The counters add up from one walk to the next, so they are set to zero before each walk that
  // is checked.
  loc.reset_parse_component_counters();
  // The three are the button's caption and the two lines of the box. The form has no title yet, so
  // nothing is counted as missing.
  EXPECT_EQ(loc.parse_components(form.get(), false, false), 3);
  EXPECT_EQ(loc.nb_Parsed, 1 + static_cast<int>(form->findChildren<QObject*>().size()));
  EXPECT_EQ(loc.nb_AddedOrMissing, 0);
  EXPECT_EQ(go_entry.source, go);
  EXPECT_FALSE(go_entry.obsolete);
  EXPECT_FALSE(loc.in_comps.Find("Frm.cb.Items.0")->obsolete);
  EXPECT_TRUE(loc.in_comps.Find("Frm.cb.Items.1")->obsolete) << "a line marked as not translated";
  EXPECT_EQ(loc.in_comps.update_locale(true), 3);
  EXPECT_EQ(go->text(), "Go (fr)");
  EXPECT_EQ(box->itemText(0), "Low (fr)");

  // Back to English, then the window's texts change: without asking nothing is made or taken.
  loc.in_comps.restore_original();
  EXPECT_EQ(go->text(), "Go");
  go_entry.locale = "Go (fr)";
  go_entry.locale_rev = 3;
  form->setWindowTitle("Main");
  go->setText("Start");
  // The new title is counted as missing but gets no entry, and the entry of the button keeps "Go"
  // although the button now says "Start".
  loc.reset_parse_component_counters();
  EXPECT_EQ(loc.parse_components(form.get(), false, false), 3);
  EXPECT_EQ(loc.nb_AddedOrMissing, 1);
  EXPECT_EQ(loc.in_comps.Find("Frm.Caption"), nullptr);
  EXPECT_EQ(go_entry.original, "Go");
  std::vector<std::string> added;
  // Collects the keys of new entries and ignores other actions, so the changed English of the
  // button must not turn up in this list.
  loc.OnStoredStringNotify = [&](TStoredStringsBase&, TStored_string& item, TStoredStringAction action) {
    if (action == cnAdded) added.push_back(static_cast<Tin_comp_string&>(item).StringForSorting());
  };
  loc.reset_parse_component_counters();
  // Four is the three bound before plus Frm.Caption, which is now made. The new entry and the
  // changed one both get the localiser's revision, 40; the French of the button is still from 3,
  // hence its status.
  EXPECT_EQ(loc.parse_components(form.get(), true, true), 4);
  EXPECT_EQ(loc.nb_AddedOrMissing, 1);
  EXPECT_EQ(loc.nb_updated, 1);
  EXPECT_EQ(added, std::vector<std::string>{"Frm.Caption"});
  EXPECT_EQ(loc.in_comps.Find("Frm.Caption")->revision, 40);
  EXPECT_EQ(go_entry.original, "Start");
  EXPECT_EQ(go_entry.revision, 40);
  EXPECT_EQ(go_entry.status(), STS_NEED_UPDATE) << "the French was made for the old text";

  // Deleting the button also takes it out of the form, so it is not deleted twice. Its entry stays
  // in the list and just loses its component; a pointer left behind would be used by the next
  // update_locale.
  delete go;
  EXPECT_EQ(go_entry.source, nullptr);
  form.reset();
  for (int i = 0; i < loc.in_comps.Count(); ++i)
    EXPECT_EQ(loc.in_comps[i].source, nullptr) << loc.in_comps[i].StringForSorting();
  EXPECT_EQ(loc.in_comps.update_locale(true), 0) << "nothing is bound";
}

} // namespace
} // namespace qv
