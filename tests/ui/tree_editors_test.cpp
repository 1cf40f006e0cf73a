// Editing the project tree in place on the offscreen platform: the user's keys and clicks
// on the editor frames reach the project, and Escape leaves it as it was.
#include "headless_job.h"
#include "offscreen_app_support.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/media_fixture.h"
#include "platform/settings_store.h"
#include "project/menu_template.h"
#include "project/registry_storage.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editor_delegate.h"
#include "ui/tree_editor_frames.h"

#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qv {
namespace {

// Checks that an edit made in a row of the project tree reaches the project objects, and that a
// cancelled one does not. Most tests build a TreeFixture, open a row's editor through the
// delegate, change its widgets, finish with Return, a button or EndEdit, let queued events run,
// and then read the project and the model again. Two tests drive the audio and thumbnail frames
// directly, without opening a row, and the last one uses the main window's own tree. The
// application object must exist before a widget is built, so the fixture and the tests without one
// ask for it first.
QApplication& App()
{
  return test::OffscreenApp();
}

// A project with one titleset (chapters at 0 s, 5 s and 60 s, one audio and one subtitle
// output) shown in a tree view with the in-place editors.
struct TreeFixture
{
  // Order matters here: the key store holds on to this store and the settings are built on the key
  // store, so each must be constructed before the next. Likewise the project outlives the model,
  // and the model outlives the view that shows it.
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{"/opt/q", keys};
  Tinput_titlesets project;
  Tinput_titleset* ts = nullptr;
  std::unique_ptr<ProjectTreeModel> model;
  std::unique_ptr<QTreeView> view;
  TTreeEditorDelegate* delegate = nullptr;

  TreeFixture()
  {
    App();
    ts = static_cast<Tinput_titleset*>(project.Add());
    auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
    f->file_name = "/v/clip.mpg";
    // Times are in microseconds: 600000000 is 600 s, long enough to hold the last chapter at 60 s
    // and the 2:00 to which a test moves another.
    f->duration_from_file = 600000000;
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = kMediaVideo;
    s->dest_stream_index = 0xE0;
    ts->output.audio.AddStream()->Setlanguage("eng");
    ts->output.subtitle.AddStream();
    ts->Chapters.Add_New_Chapter(0);
    ts->Chapters.Add_New_Chapter(5000000);
    ts->Chapters.Add_New_Chapter(60000000);
    ts->img_processings.Add();
    // The starting title; the rename test and the Escape test compare against it.
    ts->title_menu->Settext_value("Clip");
    model = std::make_unique<ProjectTreeModel>(&project);
    view = std::make_unique<QTreeView>();
    view->setModel(model.get());
    delegate = new TTreeEditorDelegate(view.get(), model.get(), view.get());
    // The delegate gets a function instead of the settings themselves, here one that answers the
    // fixture's own object.
    delegate->SetSettings([this] { return &settings; });
    view->setItemDelegate(delegate);
    view->resize(600, 400);
    view->show();
    view->expandAll();
  }

  // Finds a group node of the only titleset by its kind. Top-level row 0 is the options node, so
  // the titleset is row 1. The answer is an invalid index when no child has that kind, and it must
  // not be kept across a change that rebuilds the nodes.
  QModelIndex Group(int kind) const
  {
    const QModelIndex root = model->index(1, 0);
    for (int i = 0; i < model->rowCount(root); ++i)
      if (model->NodeAt(model->index(i, 0, root))->kind == kind) return model->index(i, 0, root);
    return {};
  }

  // Opens the editor of a line and answers it; nil when the line gave none.
  QWidget* Edit(const QModelIndex& index)
  {
    // The row becomes current first, because tests later read the view's current index to see
    // where an edit ended up.
    view->setCurrentIndex(index);
    view->edit(index);
    QApplication::processEvents();
    return delegate->CurrentEditor();
  }

  // Runs the event loop several times, so that work which one pass queues for later is also done
  // before a test looks at the project. Call it after each action that ends an edit.
  void Settle()
  {
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }
};

TEST(TreeEditorsUi, RenamesATitlesetInPlace)
{
  TreeFixture t;
  QWidget* editor = t.Edit(t.model->index(1, 0));
  ASSERT_NE(editor, nullptr);
  auto* line = editor->findChild<QLineEdit*>("Ed_menu_text");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "Clip");
  // With the old title selected, the first typed key replaces it; otherwise the new letters would
  // be added to "Clip".
  line->selectAll();
  QTest::keyClicks(line, "Holidays");
  QTest::keyClick(line, Qt::Key_Return);
  t.Settle();
  EXPECT_FALSE(t.delegate->Editing());
  EXPECT_EQ(t.ts->title_menu->Gettext_value(), "Holidays");
  // The index is fetched again, since the commit may have rebuilt the nodes; this checks the
  // displayed row as well as the stored value.
  EXPECT_TRUE(t.model->index(1, 0).data().toString().contains("Holidays"));
}

TEST(TreeEditorsUi, ChapterEditorMovesOnlyChangedChapters)
{
  TreeFixture t;
  // Every change rebuilds the tree's nodes, so the chapter group is looked up afresh.
  auto chapter = [&t](int row) { return t.model->index(row, 0, t.Group(TNK_CHAPTERS)); };
  // Enter on the untouched editor of the chapter at 5 s keeps it there.
  QWidget* editor = t.Edit(chapter(1));
  ASSERT_NE(editor, nullptr);
  // The box shows 00:15 for a chapter stored at 5 s, so the shown value is not the stored one.
  // Writing it back on a plain Return would move the chapter to 15 s, which the check on 5000000
  // below rules out.
  EXPECT_EQ(static_cast<QSpinBox*>(editor)->text(), "00:15");
  QTest::keyClick(editor, Qt::Key_Return);
  t.Settle();
  EXPECT_EQ(t.ts->Chapters.Chapter(1)->start_pts(), 5000000);

  // The next chapter is edited now; typing 3:00 moves it past nothing and keeps it last.
  editor = t.delegate->CurrentEditor();
  ASSERT_NE(editor, nullptr);
  // No call to Edit was made for this row: Return on row 1 both closed that editor and opened the
  // one on row 2.
  EXPECT_EQ(t.view->currentIndex().row(), 2);
  auto* spin = static_cast<QSpinBox*>(editor);
  spin->selectAll();
  // 0:45 is stored as 45000000. The chapter comes down from 60 s but is still behind the one at 5
  // s, so its row stays 2.
  QTest::keyClicks(spin, "0:45");
  QTest::keyClick(spin, Qt::Key_Return);
  t.Settle();
  EXPECT_FALSE(t.delegate->Editing()); // Enter on the last chapter ends without moving on
  EXPECT_EQ(t.ts->Chapters.Chapter(2)->start_pts(), 45000000);

  // Moving the chapter at 5 s to 2:00 re-sorts it behind the one at 45 s and keeps it selected.
  Tchapter* early = t.ts->Chapters.Chapter(1);
  editor = t.Edit(chapter(1));
  ASSERT_NE(editor, nullptr);
  spin = static_cast<QSpinBox*>(editor);
  spin->selectAll();
  QTest::keyClicks(spin, "2:00");
  // Ends the edit without a key, so the typed text is applied and no move to a next chapter is
  // asked for.
  t.delegate->EndEdit();
  t.Settle();
  // 2:00 is 120 s, so the order becomes 0 s, 45 s, 120 s and the edited chapter goes from row 1 to
  // row 2, with the view's current row following it.
  EXPECT_EQ(early->start_pts(), 120000000);
  EXPECT_EQ(t.ts->Chapters.Chapter(2), early);
  EXPECT_EQ(t.view->currentIndex(), chapter(2));
}

TEST(TreeEditorsUi, ChangesAnAudioStreamsLanguage)
{
  TreeFixture t;
  QWidget* editor = t.Edit(t.model->index(0, 0, t.Group(TNK_AUDIO)));
  ASSERT_NE(editor, nullptr);
  auto* lang = editor->findChild<QComboBox*>("cb_lang");
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(lang->currentIndex(), LanguageBoxIndex("eng"));
  // Setting the box changes only the editor; the stream gets the language when the close button
  // ends the edit.
  lang->setCurrentIndex(LanguageBoxIndex("fre"));
  QTest::mouseClick(editor->findChild<QToolButton*>("bt_close"), Qt::LeftButton);
  t.Settle();
  EXPECT_FALSE(t.delegate->Editing());
  const Tbase_output_stream* out = t.ts->output.audio.Streams(0);
  // Both sides go through the language table, so the check holds whether the stream stores a
  // two-letter or a three-letter code.
  EXPECT_EQ(Iso639ByCode(out->language), Iso639ByCode("fr"));
}

TEST(TreeEditorsUi, EditsAChaptersMenuTextAndThumbnailKind)
{
  TreeFixture t;
  Tchapter* first = t.ts->Chapters.Chapter(0);
  first->have_text = true;
  first->have_bg = true;
  first->text_value = "Chapter 1";
  // The flags above were set directly on the chapter, so the model has to be rebuilt before its
  // text row (child 0) and thumbnail row (child 1) can be edited.
  t.model->Refresh();
  auto line = [&t](int child) {
    return t.model->index(child, 0, t.model->index(0, 0, t.Group(TNK_CHAPTERS)));
  };

  QWidget* editor = t.Edit(line(0));
  ASSERT_NE(editor, nullptr);
  auto* text = editor->findChild<QLineEdit*>("ed_snap_text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Chapter 1");
  text->setText("The beginning");
  QTest::keyClick(text, Qt::Key_Return);
  t.Settle();
  EXPECT_EQ(first->text_value, "The beginning");
  // Changing the text also marks it as a replacement, not just as a new string.
  EXPECT_EQ(first->text_action, SNAPACTION_REPLACE);

  // A known starting action: "no changes" must select the last of the four entries, number 3, and
  // that entry leaves the file box disabled.
  first->cust_action = SNAPACTION_NOCHANGES;
  editor = t.Edit(line(1));
  ASSERT_NE(editor, nullptr);
  auto* kind = editor->findChild<QComboBox*>("cb_thumbnail_kind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->count(), 4);
  EXPECT_EQ(kind->currentIndex(), 3);
  EXPECT_FALSE(editor->findChild<QLineEdit*>("ed_file")->isEnabled());
  // Entry 2 stands for removal, which the closing click must store as the chapter's action.
  kind->setCurrentIndex(2);
  QTest::mouseClick(editor->findChild<QToolButton*>("bt_close"), Qt::LeftButton);
  t.Settle();
  EXPECT_EQ(first->cust_action, SNAPACTION_DELETE);
}

TEST(TreeEditorsUi, ChoosesTheMenuTemplateInPlace)
{
  TreeFixture t;
  TMenu_Templates templates;
  // Entry 1 is chosen below, so at least two templates are needed.
  ASSERT_GE(templates.BrowseFolder(std::string(QV_SOURCE_DIR) + "/resources/templates", 0), 2);
  t.delegate->SetTemplates([&templates] { return &templates; });
  // The template row is the first child of the options node, top-level row 0.
  QWidget* editor = t.Edit(t.model->index(0, 0, t.model->index(0, 0)));
  ASSERT_NE(editor, nullptr);
  auto* box = editor->findChild<QComboBox*>("cb_templates");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), templates.Count());
  box->setCurrentIndex(1);
  QTest::mouseClick(editor->findChild<QToolButton*>("bt_template_list_ok"), Qt::LeftButton);
  t.Settle();
  EXPECT_FALSE(t.delegate->Editing());
  // Box entries and the template list share one order, so entry 1 must store the file of
  // Templates(1).
  EXPECT_EQ(t.project.menu_template_file, templates.Templates(1)->file_name);
  EXPECT_TRUE(t.model->index(0, 0, t.model->index(0, 0))
                  .data()
                  .toString()
                  .contains(QString::fromStdString(templates.Templates(1)->friendly_name())));
}

TEST(TreeEditorsUi, ChangingTheTemplateReplacesTheTitlesetsMenuItems)
{
  TreeFixture t;
  TMenu_Templates templates;
  ASSERT_GE(templates.BrowseFolder(std::string(QV_SOURCE_DIR) + "/resources/templates", 0), 2);
  t.delegate->SetTemplates([&templates] { return &templates; });
  // Selects template i through the editor and answers how many menu items the titleset then has,
  // or -1 when no editor opened. A lambda that returns a number cannot use the ASSERT macros,
  // which return nothing.
  auto choose = [&](int i) {
    QWidget* editor = t.Edit(t.model->index(0, 0, t.model->index(0, 0)));
    if (!editor) return -1;
    editor->findChild<QComboBox*>("cb_templates")->setCurrentIndex(i);
    QTest::mouseClick(editor->findChild<QToolButton*>("bt_template_list_ok"), Qt::LeftButton);
    t.Settle();
    EXPECT_EQ(t.project.menu_template_file, templates.Templates(i)->file_name);
    // One item per place: none left from another template, none twice.
    for (int a = 0; a < t.ts->snaps.Count(); ++a)
      for (int b = a + 1; b < t.ts->snaps.Count(); ++b) {
        const TMenu_customizer* x = t.ts->snaps.customizers(a);
        const TMenu_customizer* y = t.ts->snaps.customizers(b);
        // Style, location, parameter and original type together identify a place. Starting b after
        // a compares each pair once: three items give the pairs 0-1, 0-2 and 1-2.
        EXPECT_FALSE(x->menu_style == y->menu_style && x->Location == y->Location && x->param == y->param &&
                     x->original_type == y->original_type)
            << "template " << i << ": item " << b << " repeats item " << a;
      }
    return t.ts->snaps.Count();
  };
  // Through every template and back: each time the titleset holds its template's items alone.
  std::vector<int> first, again;
  for (int i = 0; i < templates.Count(); ++i)
    first.push_back(choose(i));
  // The second round starts with the last template's items still in place, so leftovers would make
  // its counts differ from the first round's.
  for (int i = 0; i < templates.Count(); ++i)
    again.push_back(choose(i));
  EXPECT_EQ(first, again);
  // Equal rounds alone would also pass if every choice gave 0 or -1; at least one template has to
  // bring items.
  EXPECT_GT(*std::max_element(first.begin(), first.end()), 0);
}

TEST(TreeEditorsUi, AudioFrameLevelBoxWarnsStepsAndKeepsTabInside)
{
  TreeFixture t;
  Tbase_output_stream* out = t.ts->output.audio.Streams(0);
  out->Setaudio_boost(95);
  Tframe_audioout_prop frame;
  frame.show();
  frame.prepare(out);
  QComboBox* level = frame.Level();
  EXPECT_EQ(level->currentText(), "95 (warning: very loud)");
  EXPECT_EQ(level->lineEdit()->palette().color(QPalette::Base), QColor::fromRgb(kLoudLevelColor));
  // Up lowers the level, from 95 to 94, and Down further below raises it from 20 to 21: the keys
  // move through a list that has the loudest level at the top. The number is read correctly
  // despite the warning text beside it.
  QTest::keyClick(level->lineEdit(), Qt::Key_Up);
  EXPECT_EQ(frame.audio_level(), 94);
  level->lineEdit()->setText("20");
  level->lineEdit()->selectAll();
  QTest::keyClick(level->lineEdit(), Qt::Key_Return); // normalises, stays open
  EXPECT_EQ(level->currentText(), "20");
  // The warning colour must go away again once the level is low.
  EXPECT_NE(level->lineEdit()->palette().color(QPalette::Base), QColor::fromRgb(kLoudLevelColor));
  QTest::keyClick(level->lineEdit(), Qt::Key_Down);
  EXPECT_EQ(frame.audio_level(), 21);
  // The stream takes the level only here; the steps before it changed just the frame.
  frame.Apply();
  EXPECT_EQ(out->audio_boost, 21);

  frame.Language()->setFocus();
  QTest::keyClick(frame.Language(), Qt::Key_Tab);
  EXPECT_EQ(frame.focusWidget(), frame.Format());
  QTest::keyClick(frame.Format(), Qt::Key_Tab);
  // The level box is editable, so either the box or its inner line edit may hold the focus. The
  // next Tab returns to the language box, closing the circle of three.
  EXPECT_TRUE(frame.focusWidget() == level || frame.focusWidget() == level->lineEdit());
  QTest::keyClick(level, Qt::Key_Tab);
  EXPECT_EQ(frame.focusWidget(), frame.Language());
}

// A page's background video chosen with sound: the page's audio item takes the same file.
TEST(TreeEditorsUi, ThumbnailFrameOffersTheSoundOfAChosenVideo)
{
  App();
  const std::string clip =
      test::MakeMediaFile(std::string(QV_TEST_BUILD_DIR) + "/ui_media", "menu_clip_av.mpg",
                          "-f lavfi -i testsrc2=s=160x120:d=1 -f lavfi -i sine=d=1 "
                          "-c:v mpeg2video -c:a mp2");
  ASSERT_FALSE(clip.empty());
  TMenu_Customizers snaps;
  auto* video = static_cast<TMenu_customizer*>(snaps.Add());
  video->original_type = video->gfx_type = GT_VIDEO;
  video->Location = ML_PAGE_BACKGROUND;
  video->menu_style = MNUS_ROOT;
  auto* audio = static_cast<TMenu_customizer*>(snaps.Add());
  audio->original_type = audio->gfx_type = GT_AUDIO;
  audio->Location = ML_AUDIO_BULLET;
  audio->menu_style = MNUS_ROOT;

  // The refusal has to come first: both passes share the same two items, and once the audio item
  // has taken the clip, the check for "no" would find it there.
  for (const bool yes : {false, true}) {
    Tframe_Thumbnail_settings frame;
    // Only the video item is passed to the lookup of its audio partner, so both items are set up
    // in the same list with the same menu style.
    frame.Prepare(video, AssociatedAudio(*video));
    int asked = 0;
    // Stands in for the file dialog and answers the clip at once; the next hook does the same for
    // the question about the sound.
    frame.SetBrowse([&clip](bool) { return QString::fromStdString(clip); });
    frame.SetAskUseAudio([&asked, yes] {
      ++asked;
      return yes;
    });
    frame.Kind()->setCurrentIndex(ThumbnailCustomFileEntry(false));
    frame.Browse();
    // The question comes once, on choosing the file and before Apply; the counter starts at zero
    // in each pass.
    EXPECT_EQ(asked, 1);
    frame.Apply();
    EXPECT_EQ(video->value(), clip);
    EXPECT_EQ(video->cust_action, SNAPACTION_REPLACE);
    EXPECT_EQ(audio->value() == clip, yes);
  }
}

// Escape drops every kind of edit; the project keeps what it had.
TEST(TreeEditorsUi, EscapeLeavesTheProjectUnchanged)
{
  // One row per kind of editor: which line to open, how to change its widgets, and how to tell
  // that the project kept its value. The functions take the fixture as a parameter because each
  // case gets a new one.
  struct Case
  {
    const char* name;
    std::function<QModelIndex(TreeFixture&)> line;
    std::function<void(QWidget*)> change;
    std::function<bool(TreeFixture&)> unchanged;
  } cases[] = {
      {"titleset title", [](TreeFixture& t) { return t.model->index(1, 0); },
       [](QWidget* e) { e->findChild<QLineEdit*>("Ed_menu_text")->setText("Other"); },
       [](TreeFixture& t) { return t.ts->title_menu->Gettext_value() == "Clip"; }},
      {"chapter", [](TreeFixture& t) { return t.model->index(2, 0, t.Group(TNK_CHAPTERS)); },
       [](QWidget* e) { static_cast<QSpinBox*>(e)->setValue(300); },
       [](TreeFixture& t) { return t.ts->Chapters.Chapter(2)->start_pts() == 60000000; }},
      {"audio language", [](TreeFixture& t) { return t.model->index(0, 0, t.Group(TNK_AUDIO)); },
       [](QWidget* e) { e->findChild<QComboBox*>("cb_lang")->setCurrentIndex(LanguageBoxIndex("ger")); },
       [](TreeFixture& t) { return t.ts->output.audio.Streams(0)->language == "eng"; }},
      {"video standard", [](TreeFixture& t) { return t.model->index(1, 0, t.Group(TNK_VIDEO)); },
       [](QWidget* e) { e->findChild<QComboBox*>("cb_choice")->setCurrentIndex(1); },
       [](TreeFixture& t) { return t.ts->Pal(); }},
  };
  for (const Case& c : cases) {
    TreeFixture t;
    // Gives the video standard case a known start; the other cases are not concerned with it.
    t.ts->SetPal(true);
    QWidget* editor = t.Edit(c.line(t));
    ASSERT_NE(editor, nullptr) << c.name;
    c.change(editor);
    // An editor made of several widgets can hand its focus to one of them, and a user's Escape
    // would arrive there; an editor without such a proxy gets the key itself.
    QWidget* target = editor->focusProxy() ? editor->focusProxy() : editor;
    QTest::keyClick(target, Qt::Key_Escape);
    t.Settle();
    EXPECT_FALSE(t.delegate->Editing()) << c.name;
    EXPECT_TRUE(c.unchanged(t)) << c.name;
  }
}

// The window's tree has the editors, and ending its edit (as Convert does first) applies it.
TEST(TreeEditorsUi, TheWindowEndsItsTreeEditByApplyingIt)
{
  App();
  // Switched on before the job and the window exist, so that standard paths they ask for lead to
  // Qt's test locations and not to the user's own.
  QStandardPaths::setTestModeEnabled(true);
  test::THeadlessJob harness;
  TMainJob& job = harness.Job();
  auto* ts = static_cast<Tinput_titleset*>(job.Project().Add());
  auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
  f->file_name = "/v/clip.mpg";
  ts->Chapters.Add_New_Chapter(0);
  TMainWindowHooks hooks;
  hooks.state = [] { return OS_IDLE; };
  TFrm_LumveroMain window(job, nullptr, hooks);
  window.show();
  auto* tree = window.findChild<QTreeView*>("TVSegments");
  ASSERT_NE(tree, nullptr);
  auto* model = static_cast<ProjectTreeModel*>(tree->model());
  model->Refresh();
  // The checked cast gives null if the tree has some other delegate, so the assertion below really
  // proves that the window installed these editors.
  auto* delegate = qobject_cast<TTreeEditorDelegate*>(tree->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  const QModelIndex line = model->index(1, 0);
  tree->setCurrentIndex(line);
  tree->edit(line);
  QApplication::processEvents();
  QWidget* editor = delegate->CurrentEditor();
  ASSERT_NE(editor, nullptr);
  // Setting the text sends no Return and no click, so the edit is still open and only EndTreeEdit
  // can carry it into the project.
  editor->findChild<QLineEdit*>("Ed_menu_text")->setText("Before converting");
  window.EndTreeEdit();
  QApplication::processEvents();
  EXPECT_FALSE(delegate->Editing());
  EXPECT_EQ(ts->title_menu->Gettext_value(), "Before converting");
}

} // namespace
} // namespace qv
