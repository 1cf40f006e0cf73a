// How the translatable texts of widgets are named and read: component paths through windows
// and frames, and the properties behind each text.
#include "offscreen_app_support.h"
#include "ui/component_texts.h"
#include "ui/tree_editor_frames.h"

#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

template <class W, class Parent> W* Named(Parent* parent, const char* name)
{
  auto* w = new W(parent);
  w->setObjectName(name);
  return w;
}

TEST(ComponentTexts, PathsRunThroughWindowsAndFrames)
{
  test::OffscreenApp();
  QDialog form;
  form.setObjectName("Frm_Options");
  auto* group = Named<QGroupBox>(&form, "GbGeneral"); // a container adds nothing
  auto* box = Named<QComboBox>(group, "cb_enc_quality");
  auto* unnamed = new QWidget(&form);
  auto* inner = Named<QPushButton>(unnamed, "BtInner");
  auto* frame = new Tframe_text_edit(&form);
  QWidget* frameEdit = frame->Edit();
  Tframe_text_edit loose; // a frame on its own: its class name without the first letter
  loose.setObjectName("something_else");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &form);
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
  for (const auto& t : CollectComponentTexts(&form, {"Frm_Options.BtInner"}))
    texts[t.Key()] = t.text;
  inner->setText("never seen: excluded");
  EXPECT_EQ(texts["Frm_Options.cb_enc_quality.Items.1"], "High");
  EXPECT_EQ(texts.count("Frm_Child.BtChild.Caption"), 0u);
  EXPECT_EQ(texts.count("Frm_Options.BtInner.Caption"), 0u);
  EXPECT_EQ(texts["Frm_Options.BtOk.Caption"], buttons->button(QDialogButtonBox::Ok)->text().toStdString());
}

TEST(ComponentTexts, EachTextHasItsProperty)
{
  test::OffscreenApp();
  QWidget form;
  form.setObjectName("Frm");
  form.setWindowTitle("Title");
  auto* tabs = Named<QTabWidget>(&form, "Pages");
  auto* page = Named<QWidget>(tabs, "TsGeneral");
  tabs->addTab(page, "General");
  auto* plain = Named<QLabel>(&form, "LbPlain");
  plain->setText("Plain");
  auto* rich = Named<QLabel>(&form, "LbRich");
  rich->setText("<b>Rich</b> text");
  auto* list = Named<QListWidget>(&form, "lb");
  list->addItems({"one", "two", "three"});
  auto* lines = Named<QPlainTextEdit>(&form, "Memo");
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
  EXPECT_TRUE(WriteComponentText(lines, "Lines", 2, "troisième"));
  EXPECT_EQ(lines->toPlainText(), "first\n\ntroisième");
  EXPECT_FALSE(WriteComponentText(list, "Items", 5, "six")) << "no such item";
  EXPECT_TRUE(WriteComponentText(list, "Items", 1, "deux"));
  EXPECT_EQ(list->item(1)->text(), "deux");
  EXPECT_FALSE(WriteComponentText(plain, "HTMLText", 0, "x"));

  std::map<std::string, std::string> texts;
  for (const auto& t : CollectComponentTexts(&form))
    texts[t.Key()] = t.text;
  EXPECT_EQ(texts["Frm.lb.Items.2"], "three");
  EXPECT_EQ(texts["Frm.Memo.Lines.1"], "") << "an empty line keeps its place";
  EXPECT_EQ(texts.count("Frm.ActOpen.Hint"), 0u);
}

} // namespace
} // namespace qv
