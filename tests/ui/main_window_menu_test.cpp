// The window's settings, chapter and preview commands on the offscreen platform: the settings
// actions and the question before new settings reach the project, chapters added from the tree
// and from the preview slider, the status label's links and the wait for the template scan.
#include "app/main_job.h"
#include "app/menu_control.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "box_answerer.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"
#include "ui/tree_editor_delegate.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

struct MenuWindow
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  std::unique_ptr<TMainJob> job;
  std::unique_ptr<TFrm_LumveroMain> window;
  QTreeView* tree = nullptr;
  ProjectTreeModel* model = nullptr;
  TOperationState state = OS_IDLE;
  // What the window asked, and the answers it gets.
  std::vector<int> pages;
  bool options_ok = true;
  int reset_questions = 0;
  bool reset_answer = false;
  std::vector<std::int64_t> proposals;
  std::optional<std::int64_t> chapter_answer;
  QStringList errors;
  int dual_layer_questions = 0;
  bool dual_layer_answer = false;
  QStringList urls;

  // real_reset_question: the window asks its own box whether to apply the settings.
  explicit MenuWindow(int templates_wait_ms = 30000, bool real_reset_question = false)
  {
    App();
    InitFFmpegLibraries(true, true);
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
    TMainWindowHooks hooks;
    hooks.state = [this] { return state; };
    hooks.exec_options = [this](int page) {
      pages.push_back(page);
      return options_ok;
    };
    if (!real_reset_question)
      hooks.ask_reset_settings = [this] {
        ++reset_questions;
        return reset_answer;
      };
    hooks.ask_chapter_ms = [this](std::int64_t proposed) {
      proposals.push_back(proposed);
      return chapter_answer;
    };
    hooks.show_error = [this](const QString& text) { errors << text; };
    hooks.confirm_dual_layer = [this] {
      ++dual_layer_questions;
      return dual_layer_answer;
    };
    hooks.open_url = [this](const QString& url) { urls << url; };
    hooks.templates_wait_ms = templates_wait_ms;
    window = std::make_unique<TFrm_LumveroMain>(*job, nullptr, hooks);
    window->resize(900, 700);
    window->show();
    tree = window->findChild<QTreeView*>("TVSegments");
    model = dynamic_cast<ProjectTreeModel*>(tree->model());
  }

  void AddClip()
  {
    const fs::path dir = test::TestFolder();
    fs::create_directories(dir);
    const std::string clip = test::PalClip2s();
    ASSERT_FALSE(clip.empty());
    const fs::path mine = dir / "walk.mp4";
    fs::copy_file(clip, mine, fs::copy_options::overwrite_existing);
    window->AddFiles({QString::fromStdString(mine.string())});
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
    ASSERT_EQ(job->Project().Count(), 1);
  }
  QModelIndex ChapterGroup(int root) const
  {
    const QModelIndex ts = model->index(root, 0);
    for (int r = 0; r < model->rowCount(ts); ++r) {
      const QModelIndex g = model->index(r, 0, ts);
      if (model->data(g, ProjectTreeModel::NodeKindRole).toInt() == TNK_CHAPTERS) return g;
    }
    return {};
  }
};

TEST(MainWindowMenu, SettingsActionsOpenTheirPageAndAskBeforeChangingTheProject)
{
  MenuWindow w;
  // An empty project: OK in the dialog asks nothing.
  w.window->Action("ActSetAudio")->trigger();
  w.window->Action("ActSettings")->trigger();
  EXPECT_EQ(w.pages, (std::vector<int>{7, -1}));
  EXPECT_EQ(w.reset_questions, 0);

  w.AddClip();
  Tinput_titleset& ts = *w.job->Project().Segment(0);
  ts.Chapters.Insert_chapter(1000000);
  ASSERT_EQ(ts.Chapters.Count(), 2);
  // No: the chapter set by hand stays; cancelling the dialog asks nothing.
  w.window->Action("ActSetChapters")->trigger();
  EXPECT_EQ(w.reset_questions, 1);
  EXPECT_EQ(ts.Chapters.Count(), 2);
  w.options_ok = false;
  w.window->Action("ActSetMenu")->trigger();
  EXPECT_EQ(w.reset_questions, 1);
  // Yes: the chapters are made again from the settings (the 2 s clip gets only its start).
  w.options_ok = true;
  w.reset_answer = true;
  w.job->Settings().enc_twopass = true;
  w.window->Action("ActSetEncoding")->trigger();
  EXPECT_EQ(w.reset_questions, 2);
  EXPECT_EQ(ts.Chapters.Count(), 1);
  EXPECT_EQ(ts.pass_count(), 2);
  EXPECT_EQ(w.pages, (std::vector<int>{7, -1, 2, 3, 8}));

  // While converting the page actions are off.
  w.state = OS_CONVERTING;
  w.window->UpdateConvertState();
  for (const char* name : {"ActSetGeneral", "ActSetAudio", "ActSetVoicePrompts"})
    EXPECT_FALSE(w.window->Action(name)->isEnabled()) << name;
  w.state = OS_IDLE;
  w.window->UpdateConvertState();
  EXPECT_TRUE(w.window->Action("ActSetGeneral")->isEnabled());

  w.window->Action("ActBatch")->trigger();
  ASSERT_EQ(w.urls.size(), 1);
  EXPECT_TRUE(w.urls[0].startsWith("https://"));
}

// Applying the settings makes the chapters again, losing those set by hand: Enter on the
// window's own question keeps them.
TEST(MainWindowMenu, EnterOnTheApplySettingsQuestionKeepsTheProject)
{
  MenuWindow w(30000, true);
  w.AddClip();
  Tinput_titleset& ts = *w.job->Project().Segment(0);
  ts.Chapters.Insert_chapter(1000000);
  ASSERT_EQ(ts.Chapters.Count(), 2);
  QStringList asked;
  test::TEnterAnswerer enter(asked);
  w.window->Action("ActSetChapters")->trigger();
  enter.stop();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked.front().contains("This may override manually modified values"))
      << asked.front().toStdString();
  EXPECT_EQ(ts.Chapters.Count(), 2);
}

TEST(MainWindowMenu, ChapterAddedFromTheTreeIsSelected)
{
  MenuWindow w;
  w.AddClip();
  Tinput_titleset& ts = *w.job->Project().Segment(0);
  ts.Chapters.Auto_add_period = 700000;
  ASSERT_EQ(ts.Chapters.Count(), 1);
  QAction* add = w.window->Action("ActAddChapter");

  // Cancelled: nothing changes. The proposal is the last chapter plus the period.
  ASSERT_NE(w.window->TreeEditing()->PrepareContextMenu(w.ChapterGroup(1)), nullptr);
  add->trigger();
  EXPECT_EQ(w.proposals, (std::vector<std::int64_t>{700}));
  EXPECT_EQ(ts.Chapters.Count(), 1);

  w.chapter_answer = 1000;
  w.window->TreeEditing()->PrepareContextMenu(w.ChapterGroup(1));
  add->trigger();
  ASSERT_EQ(ts.Chapters.Count(), 2);
  EXPECT_EQ(ts.Chapters.Chapter(1)->start_pts(), 1000000);
  const QModelIndex current = w.tree->currentIndex();
  const TreeNode* node = w.model->NodeAt(current);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->data.chapter, ts.Chapters.Chapter(1));
  EXPECT_TRUE(w.tree->isExpanded(w.ChapterGroup(1)));
  EXPECT_TRUE(w.tree->selectionModel()->isSelected(current));

  // A full list: the error, and no prompt.
  ts.Chapters.Setmax_chapters(2);
  w.window->TreeEditing()->PrepareContextMenu(w.ChapterGroup(1));
  add->trigger();
  ASSERT_EQ(w.errors.size(), 1);
  EXPECT_EQ(w.errors[0],
            "Unable to add another chapter: The maximum number of chapters (2) has been reached.");
  EXPECT_EQ(w.proposals.size(), 2u);
  EXPECT_EQ(ts.Chapters.Count(), 2);
}

TEST(MainWindowMenu, ChapterTimesPastTheEndOfTheVideoAreRefused)
{
  MenuWindow w;
  w.AddClip(); // two seconds
  Tinput_titleset& ts = *w.job->Project().Segment(0);
  ts.Chapters.Auto_add_period = 300 * 1000000LL;
  ASSERT_EQ(ts.Chapters.Count(), 1);
  QAction* add = w.window->Action("ActAddChapter");

  // Five minutes on would be past the end: the proposal stays inside the clip.
  w.chapter_answer = 5000;
  ASSERT_NE(w.window->TreeEditing()->PrepareContextMenu(w.ChapterGroup(1)), nullptr);
  add->trigger();
  ASSERT_EQ(w.proposals.size(), 1u);
  EXPECT_GT(w.proposals[0], 0);
  EXPECT_LT(w.proposals[0], 2000);
  // A time past the end is refused with a word, not kept and then lost from the disc.
  EXPECT_EQ(ts.Chapters.Count(), 1);
  ASSERT_EQ(w.errors.size(), 1);
  EXPECT_TRUE(w.errors[0].startsWith("The chapter time 00:00:05.000 is past the end of the video"))
      << w.errors[0].toStdString();
  // Just past the end, both times are told with what tells them apart.
  w.chapter_answer = TitlesetLengthMs(ts) + 400;
  ASSERT_NE(w.window->TreeEditing()->PrepareContextMenu(w.ChapterGroup(1)), nullptr);
  add->trigger();
  ASSERT_EQ(w.errors.size(), 2);
  static const QRegularExpression times(
      QStringLiteral("time (\\S+) is past the end of the video \\((\\S+)\\)"));
  const QRegularExpressionMatch m = times.match(w.errors[1]);
  ASSERT_TRUE(m.hasMatch()) << w.errors[1].toStdString();
  EXPECT_NE(m.captured(1), m.captured(2)) << w.errors[1].toStdString();
  EXPECT_EQ(AddChapterAtMs(ts, w.job->Project(), 5000), -1);
  EXPECT_EQ(ts.Chapters.Count(), 1);
}

// A chapter set so near the end that no key picture follows it would be left off the disc:
// it is refused where it is set, with the reason; one the disc can start is taken.
TEST(MainWindowMenu, AChapterTheDiscCannotStartIsRefusedWithTheReason)
{
  MenuWindow w;
  w.AddClip(); // two seconds
  Tinput_titleset& ts = *w.job->Project().Segment(0);
  const std::int64_t length = TitlesetLengthMs(ts);
  ASSERT_GT(length, 1500);
  QAction* add = w.window->Action("ActAddChapter");
  w.chapter_answer = length - 100;
  ASSERT_NE(w.window->TreeEditing()->PrepareContextMenu(w.ChapterGroup(1)), nullptr);
  add->trigger();
  EXPECT_EQ(ts.Chapters.Count(), 1) << "a chapter the disc cannot hold was kept";
  ASSERT_EQ(w.errors.size(), 1);
  EXPECT_TRUE(w.errors[0].contains("cannot be on the disc")) << w.errors[0].toStdString();
  EXPECT_TRUE(w.errors[0].contains("key picture")) << w.errors[0].toStdString();

  w.chapter_answer = length / 2;
  ASSERT_NE(w.window->TreeEditing()->PrepareContextMenu(w.ChapterGroup(1)), nullptr);
  add->trigger();
  ASSERT_EQ(ts.Chapters.Count(), 2);
  EXPECT_EQ(w.errors.size(), 1);

  // A time typed in the tree past the end of the video (the editor takes whole seconds from
  // a minimum on): refused with the reason.
  const std::int64_t kept = ts.Chapters.Chapter(1)->start_pts();
  w.tree->expandAll();
  const QModelIndex line = w.model->index(1, 0, w.ChapterGroup(1));
  ASSERT_TRUE(line.isValid());
  w.tree->setCurrentIndex(line);
  w.tree->edit(line);
  QApplication::processEvents();
  auto* spin = w.tree->findChild<QSpinBox*>();
  ASSERT_NE(spin, nullptr) << "the chapter's time opened no editor";
  spin->setValue(spin->minimum() + int(length / 1000) + 5);
  QStringList boxes;
  test::TBoxAnswerer answer(boxes);
  QTest::keyClick(spin, Qt::Key_Return);
  QTest::qWait(100);
  answer.stop();
  EXPECT_EQ(ts.Chapters.Chapter(1)->start_pts(), kept) << "the chapter moved where the disc cannot start it";
  ASSERT_EQ(boxes.size(), 1) << "the time was refused without a word";
  EXPECT_TRUE(boxes.front().startsWith("The chapter time")) << boxes.front().toStdString();
}

TEST(MainWindowMenu, NothingIsEditedInPlaceWhileAConversionRuns)
{
  MenuWindow w;
  w.AddClip();
  w.tree->expandAll();
  auto* delegate = qobject_cast<TTreeEditorDelegate*>(w.tree->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  // A line whose editor opens while nothing runs (kept through the tree's refreshes).
  QPersistentModelIndex line;
  std::function<void(const QModelIndex&)> find = [&](const QModelIndex& parent) {
    for (int r = 0; r < w.model->rowCount(parent) && !line.isValid(); ++r) {
      const QModelIndex i = w.model->index(r, 0, parent);
      if (w.model->flags(i) & Qt::ItemIsEditable) {
        w.tree->setCurrentIndex(i);
        w.tree->edit(i);
        QApplication::processEvents();
        if (delegate->Editing()) {
          line = i;
          // Left open: the conversion's start must end it.
          break;
        }
      }
      find(i);
    }
  };
  find({});
  ASSERT_TRUE(line.isValid());

  w.state = OS_CONVERTING;
  // The window follows the state at its own pace.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate->Editing(); }, 120000))
      << "an editor stayed open into the conversion";
  w.tree->setCurrentIndex(line);
  w.tree->edit(line);
  QApplication::processEvents();
  EXPECT_FALSE(delegate->Editing()) << "an editor opened during the conversion";
  EXPECT_FALSE(w.model->flags(line) & Qt::ItemIsEditable);

  w.state = OS_IDLE;
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(w.model->flags(line) & Qt::ItemIsEditable); }, 120000));
  w.tree->edit(line);
  QApplication::processEvents();
  EXPECT_TRUE(delegate->Editing());
}

TEST(MainWindowMenu, FilesHandedOverDuringAConversionAreAddedWhenItEnds)
{
  MenuWindow w;
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  // Handed over just as a conversion started: the other start was told they are taken.
  w.state = OS_CONVERTING;
  QTest::qWait(100);
  w.window->AddHandedOverFiles({QString::fromStdString(clip)});
  QTest::qWait(200);
  EXPECT_EQ(w.job->Project().Count(), 0) << "the project changed under a running conversion";
  w.state = OS_IDLE;
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.job->Project().Count() == 1; }, 60000))
      << "the handed-over file was dropped";
}

TEST(MainWindowMenu, StatusLinksChangeTheTargetSize)
{
  MenuWindow w;
  w.AddClip();
  Tinput_titlesets& p = w.job->Project();
  auto* status = w.window->findChild<QLabel*>("LbStatus");
  ASSERT_NE(status, nullptr);
  p.target_size_mb = 1000;
  emit status->linkActivated("dvd_9");
  EXPECT_EQ(w.dual_layer_questions, 1);
  EXPECT_EQ(p.target_size_mb, 1000) << "a declined warning changes nothing";
  w.dual_layer_answer = true;
  emit status->linkActivated("dvd_9");
  EXPECT_EQ(p.target_size_mb, 8100);
  emit status->linkActivated("dvd_5");
  EXPECT_EQ(p.target_size_mb, 4300);
}

TEST(MainWindowMenu, TemplateWaitEndsWithTheScanNotBefore)
{
  {
    MenuWindow w;
    TTemplatesLoaded& gate = w.window->TemplatesLoaded();
    EXPECT_TRUE(w.window->Wait_Templates_Loaded());
    // A scan on its own thread that ends later.
    gate.Started();
    std::atomic<bool> ended{false};
    std::thread scan([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ended = true;
      gate.Finished();
    });
    EXPECT_TRUE(w.window->Wait_Templates_Loaded());
    EXPECT_TRUE(ended) << "the wait ended before the scan";
    scan.join();
    // A scan whose end comes through the window's own event loop.
    gate.Started();
    bool ended_here = false;
    QTimer::singleShot(200, [&] {
      ended_here = true;
      gate.Finished();
    });
    EXPECT_TRUE(w.window->Wait_Templates_Loaded());
    EXPECT_TRUE(ended_here) << "the wait ended before the scan";
  }
  // A scan that never ends: the wait gives up at its limit, not before it.
  MenuWindow w(150);
  // The window's own scan of the templates folder ends first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->TemplatesLoaded().Loaded(); }, 120000)) << "hung";
  w.window->TemplatesLoaded().Started();
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(w.window->Wait_Templates_Loaded());
  EXPECT_GE(t.elapsed(), 100);
  EXPECT_FALSE(w.window->TemplatesLoaded().Loaded());
}

TEST(MainWindowMenu, PreviewModeAndSliderChapters)
{
  MenuWindow w;
  w.AddClip();
  Tinput_titleset& ts = *w.job->Project().Segment(0);
  auto* slider = w.window->findChild<QSlider*>("SlPreview");
  auto* details = w.window->findChild<QLabel*>("LbpreviewDetails");
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(details, nullptr);

  // Selecting the titleset starts its preview under the slider.
  w.tree->setCurrentIndex(w.model->index(1, 0));
  w.window->SetPreview_Mode(PM_SEGMENT);
  QElapsedTimer t;
  t.start();
  while (!slider->isVisible() && t.elapsed() < 120000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(slider->isVisible());

  slider->setValue(1);
  w.window->AddChapterAtSlider();
  ASSERT_EQ(ts.Chapters.Count(), 2);
  EXPECT_EQ(ts.Chapters.Chapter(1)->start_pts(), 1000000);
  EXPECT_EQ(w.model->NodeAt(w.tree->currentIndex())->data.chapter, ts.Chapters.Chapter(1));

  w.window->SlPreviewMarkOver(1, true);
  EXPECT_EQ(details->text(), "Chapter #2: 00:00:01");
  EXPECT_TRUE(slider->toolTip().contains("Drag and drop pin"));
  {
    // The hint's two pictures (the chapter's flag and the pin) are drawn, not shown as
    // broken pictures.
    const QString hint = slider->toolTip();
    static const QRegularExpression image(QStringLiteral("<img src=\"([^\"]+)\""),
                                          QRegularExpression::CaseInsensitiveOption);
    QTextDocument doc;
    doc.setHtml(hint);
    int pictures = 0;
    for (auto it = image.globalMatch(hint); it.hasNext(); ++pictures) {
      const QString src = it.next().captured(1);
      EXPECT_FALSE(qvariant_cast<QImage>(doc.resource(QTextDocument::ImageResource, QUrl(src))).isNull())
          << src.toStdString();
    }
    EXPECT_EQ(pictures, 2) << hint.toStdString();
  }
  w.window->SlPreviewMarkOver(1, false);
  // A loaded machine may still be seeking the picture: the label then says so after the time.
  EXPECT_TRUE(details->text().startsWith("Time at cursor: 00:00:01")) << details->text().toStdString();
  EXPECT_TRUE(slider->toolTip().isEmpty());

  // Before the second mark nothing is removed; at it, its chapter goes.
  slider->setValue(0);
  w.window->RemoveChapterAtSlider();
  EXPECT_EQ(ts.Chapters.Count(), 2);
  slider->setValue(2);
  w.window->RemoveChapterAtSlider();
  EXPECT_EQ(ts.Chapters.Count(), 1);

  // A menu page takes the preview: the slider and its label go.
  w.window->SetPreview_Mode(PM_MENU);
  EXPECT_FALSE(slider->isVisible());
  EXPECT_TRUE(details->text().isEmpty());
  EXPECT_EQ(w.window->Preview_Mode(), PM_MENU);
}

TEST(MainWindowMenu, MenuPageInThePreviewUntilItsTitlesetGoes)
{
  MenuWindow w;
  w.AddClip();
  Tinput_titlesets& p = w.job->Project();
  auto* page = static_cast<TMenu_Scene*>(p.menu_template.pages.Add());
  page->style = MNUS_TITLE;
  page->Width = 720;
  page->Height = 576;
  page->main_duration = 480'000;
  auto* button = static_cast<TMenu_Button*>(page->buttons.Add());
  button->location = ML_PLAY_EPISODE;
  button->SetBounds(10, 10, 100, 16);
  Tinput_titleset* ts = p.Segment(0);

  EXPECT_TRUE(w.window->ShowMenuPreview(ts, nullptr));
  EXPECT_EQ(w.window->Preview_Mode(), PM_MENU);
  w.window->RefreshMenuPreview();
  EXPECT_EQ(w.window->Preview_Mode(), PM_MENU);
  // The titleset goes: the page is not drawn from what is left of it.
  p.Delete(0);
  w.model->Refresh();
  w.window->RefreshMenuPreview();
  EXPECT_EQ(w.window->Preview_Mode(), PM_NONE);
  EXPECT_TRUE(w.window->ShowMenuPreview(nullptr, nullptr));
  EXPECT_EQ(w.window->Preview_Mode(), PM_NONE);
}

} // namespace
} // namespace qv
