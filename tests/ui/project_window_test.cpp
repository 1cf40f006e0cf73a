// The window's project commands and small dialogs on the offscreen platform: save, load and
// the "save changes?" question (also before a dropped project file replaces the work), the
// commands other programs send to the window, and the small dialogs' user paths.
#include "app/dialog_values.h"
#include "app/project_tree.h"
#include "audio/pcm_output.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/remote_control.h"
#include "app/run_settings.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/registry_storage.h"
#include "ui/burn_dialogs.h"
#include "ui/project_tree_model.h"
#include "ui/main_window.h"
#include "ui/menu_labels_editor.h"
#include "ui/small_dialogs.h"
#include "ui/window_prompt.h"
#include "shipped_language.h"
#include "window_harness.h"

#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

std::string Sample(const char* name, const char* size)
{
  return test::MakeMediaFile(
      (fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), name,
      std::string("-f lavfi -i testsrc2=size=") + size +
          ":rate=25:duration=4 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

struct ProjectWindow : ::testing::Test
{
  test::TWindowHarness rig;
  TMainJob* job = nullptr;
  TFrm_LumveroMain* window = nullptr;
  TSaveAnswer answer = TSaveAnswer::Cancel;
  int questions = 0;
  QString saveAs, openFile;

  void SetUp() override
  {
    App();
    ASSERT_TRUE(InitFFmpegLibraries(true, true));
    QSettings().remove("main_form");
    rig.settings.Settings().Gen_MRU_Pathes.DefaultPath = test::TestFolder().string();
    rig.hooks.ask_save = [this](const QString& q) {
      EXPECT_EQ(q, "The current project has changed. Do you want to save it?");
      ++questions;
      return answer;
    };
    rig.hooks.choose_save_file = [this](const QString&, const QString&) { return saveAs; };
    rig.hooks.choose_open_file = [this](const QString&, const QString&) { return openFile; };
    job = &rig.Job();
    window = &rig.Window();
    window->show();
  }
  QAction* Act(const char* name) { return window->Action(name); }
  int TreeRows() { return window->findChild<QTreeView*>("TVSegments")->model()->rowCount(); }
  // The actions follow the project at the window's own pace: whether the action gets to
  // the state, within a guard far above any load.
  bool Follows(const char* name, bool enabled)
  {
    return QTest::qWaitFor([&] { return Act(name)->isEnabled() == enabled; }, 120000);
  }
};

TEST_F(ProjectWindow, SaveLoadAndTheSaveChangesQuestion)
{
  const std::string a = Sample("pal_4s.mp4", "720x576"), b = Sample("pal_4s_b.mp4", "720x576");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_TRUE(Follows("ActSaveProject", false)) << "an empty project is never changed";
  EXPECT_TRUE(Follows("ActSaveProjectAs", false));

  window->AddFiles({QString::fromStdString(a)});
  ASSERT_EQ(job->Project().Count(), 1);
  EXPECT_TRUE(Follows("ActSaveProject", true));
  EXPECT_TRUE(Follows("ActSaveProjectAs", true));

  const fs::path file = test::TestFolder("projects") / "holiday.Quivproj";
  saveAs = QString::fromStdString((test::TestFolder("projects") / "holiday.xml").string());
  Act("ActSaveProjectAs")->trigger();
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(job->Project().Project_Name, "holiday");
  EXPECT_TRUE(Follows("ActSaveProject", false)) << "saved: nothing to save";

  // Saved work is replaced without a question.
  Act("ActNewProject")->trigger();
  EXPECT_EQ(questions, 0);
  EXPECT_EQ(job->Project().Count(), 0);
  EXPECT_EQ(TreeRows(), 0);

  openFile = QString::fromStdString(file.string());
  Act("ActLoadProject")->trigger();
  ASSERT_EQ(job->Project().Count(), 1);
  EXPECT_GT(TreeRows(), 0) << "the tree shows the loaded project";
  EXPECT_EQ(window->ProjectActions().SavedProjectFileName(), file.string());

  // Unsaved work: Cancel keeps it, from New and from Load alike.
  window->AddFiles({QString::fromStdString(b)});
  ASSERT_EQ(job->Project().Count(), 2);
  answer = TSaveAnswer::Cancel;
  Act("ActNewProject")->trigger();
  Act("ActLoadProject")->trigger();
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(job->Project().Count(), 2);

  // Yes saves into the project's own file without a dialog, then loads.
  answer = TSaveAnswer::Yes;
  saveAs.clear();
  Act("ActLoadProject")->trigger();
  EXPECT_EQ(questions, 3);
  EXPECT_EQ(job->Project().Count(), 2) << "the file now holds both titlesets";
  EXPECT_FALSE(job->ProjectChanged());
}

TEST_F(ProjectWindow, DroppedProjectFileAsksBeforeReplacingWork)
{
  const std::string a = Sample("pal_4s.mp4", "720x576"), b = Sample("pal_4s_b.mp4", "720x576");
  window->AddFiles({QString::fromStdString(a)});
  const std::string file = (test::TestFolder() / "one.Quivproj").string();
  ASSERT_TRUE(job->SaveProject(file));
  window->AddFiles({QString::fromStdString(b)});
  ASSERT_EQ(job->Project().Count(), 2);

  answer = TSaveAnswer::Cancel;
  window->AddFiles({QString::fromStdString(b), QString::fromStdString(file)});
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(job->Project().Count(), 2) << "the unsaved work stays";

  answer = TSaveAnswer::No;
  window->AddFiles({QString::fromStdString(file)});
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(job->Project().Count(), 1);
  EXPECT_EQ(window->ProjectActions().SavedProjectFileName(), file);

  window->AddFiles({QString::fromStdString(file)});
  EXPECT_EQ(questions, 2) << "nothing unsaved: no question";
}

TEST_F(ProjectWindow, ClosingWithUnsavedWorkOffersToSaveIt)
{
  const std::string a = Sample("pal_4s.mp4", "720x576");
  window->AddFiles({QString::fromStdString(a)});
  ASSERT_TRUE(job->ProjectChanged());
  QAction* exit = window->findChild<QAction*>("MnuExit");
  ASSERT_NE(exit, nullptr);

  // Cancel keeps the window and the work, from the close box and from File > Exit alike.
  answer = TSaveAnswer::Cancel;
  EXPECT_FALSE(window->close());
  exit->trigger();
  QApplication::processEvents();
  EXPECT_EQ(questions, 2);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(job->Project().Count(), 1);

  // Yes saves first, then the window goes.
  answer = TSaveAnswer::Yes;
  saveAs = QString::fromStdString((test::TestFolder("close_save") / "evening.Quivproj").string());
  EXPECT_TRUE(window->close());
  EXPECT_EQ(questions, 3);
  EXPECT_TRUE(fs::is_regular_file(saveAs.toStdString()));
  EXPECT_FALSE(window->isVisible());

  // Saved work closes without a question.
  window->show();
  EXPECT_TRUE(window->close());
  EXPECT_EQ(questions, 3);
}

TEST_F(ProjectWindow, FilesHandedOverWhileFilesAreAddedAreAddedNext)
{
  const std::string a = Sample("pal_4s.mp4", "720x576"), b = Sample("pal_4s_b.mp4", "720x576");
  // Another start hands a file over while the window is busy adding the first one.
  QMetaObject::invokeMethod(
      window, [&] { window->AddFiles({QString::fromStdString(b)}); }, Qt::QueuedConnection);
  window->AddFiles({QString::fromStdString(a)});
  EXPECT_TRUE(QTest::qWaitFor([&] { return job->Project().Count() == 2; }, 60000))
      << "the handed-over file was dropped";
}

TEST_F(ProjectWindow, SavingKeepsADiscNameTheUserTyped)
{
  const std::string a = Sample("pal_4s.mp4", "720x576");
  window->AddFiles({QString::fromStdString(a)});
  // As the disc-name line of the tree sets it.
  job->Project().SetProject_Name("Summer in Brittany");
  const fs::path folder = test::TestFolder("disc_name");
  saveAs = QString::fromStdString((folder / "trip.Quivproj").string());
  Act("ActSaveProjectAs")->trigger();
  ASSERT_TRUE(fs::is_regular_file(folder / "trip.Quivproj"));
  EXPECT_EQ(job->Project().Project_Name, "Summer in Brittany");
  saveAs = QString::fromStdString((folder / "trip2.Quivproj").string());
  Act("ActSaveProjectAs")->trigger();
  EXPECT_EQ(job->Project().Project_Name, "Summer in Brittany");

  // The name is in the file, too.
  openFile = QString::fromStdString((folder / "trip2.Quivproj").string());
  answer = TSaveAnswer::No;
  Act("ActLoadProject")->trigger();
  EXPECT_EQ(job->Project().Project_Name, "Summer in Brittany");

  // A name that came from the project's file follows the file.
  Act("ActNewProject")->trigger();
  ASSERT_EQ(job->Project().Count(), 0);
  window->AddFiles({QString::fromStdString(a)});
  ASSERT_TRUE(Follows("ActSaveProjectAs", true));
  saveAs = QString::fromStdString((folder / "first.Quivproj").string());
  Act("ActSaveProjectAs")->trigger();
  EXPECT_EQ(job->Project().Project_Name, "first");
  saveAs = QString::fromStdString((folder / "second.Quivproj").string());
  Act("ActSaveProjectAs")->trigger();
  EXPECT_EQ(job->Project().Project_Name, "second");
}

TEST_F(ProjectWindow, CommandsFromOtherPrograms)
{
  auto* log = window->findChild<QDockWidget*>("Dkp_Log");
  auto* preview = window->findChild<QDockWidget*>("Dkp_Preview");
  job->ExecuteRemote(RCC_HIDE_LOG);
  EXPECT_FALSE(log->isVisible());
  job->ExecuteRemote(RCC_SHOW_LOG);
  EXPECT_TRUE(log->isVisible());
  job->ExecuteRemote(RCC_HIDE_PREVIEW);
  EXPECT_FALSE(preview->isVisible());
  job->ExecuteRemote(RCC_SHOW_PREVIEW);
  EXPECT_TRUE(preview->isVisible());
  job->ExecuteRemote(2); // not a command
  job->ExecuteRemote(RCC_SHUTDOWN_ON);
  EXPECT_TRUE(Act("ActShutDown")->isChecked());
  job->ExecuteRemote(RCC_SHUTDOWN_OFF);
  EXPECT_FALSE(Act("ActShutDown")->isChecked());
  job->ExecuteRemote(RCC_CLOSE_ON_END_ON);
  EXPECT_TRUE(Act("ActCloseOnTerminate")->isChecked());
  job->ExecuteRemote(RCC_HIDE_ALL);
  EXPECT_FALSE(window->isVisible());

  // Close runs the window's own close query: idle, it closes.
  window->show();
  job->ExecuteRemote(RCC_CLOSE);
  EXPECT_FALSE(window->isVisible());
}

// Runs f once the modal dialog is up.
void WhenShown(std::function<void()> f)
{
  QTimer::singleShot(0, [f] { f(); });
}

TEST(SmallDialogs, ChapterTimeIsTypedAndShown)
{
  App();
  TFrm_AddChapter d;
  d.show();
  QLineEdit* edit = d.Spin()->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(edit, "1:00:00.5");
  d.Spin()->interpretText();
  EXPECT_EQ(d.ValueMs(), 3600500);
  EXPECT_EQ(d.TimeLabel()->text(), "60:00.500");
  edit->selectAll();
  QTest::keyClicks(edit, "x");
  d.Spin()->interpretText();
  EXPECT_EQ(d.ValueMs(), 3600500) << "a text that is no time is refused";
}

TEST(SmallDialogs, OverflowAndDvd9Questions)
{
  App();
  MemoryKeyValueStore keys;
  TRunSettings run{"/nonexistent", keys};
  TLumveroSettings& s = run.Settings();
  s.Vp_PlaySoundEvents = false;
  {
    Tfrm_menu_text_overflow d;
    EXPECT_EQ(d.Execute(s), MTR_REDUCE) << "a stored answer is given without asking";
  }
  StoreOverflowAnswer(s, MTR_ASK);
  {
    Tfrm_menu_text_overflow d;
    WhenShown([&d] {
      d.DontAsk()->setChecked(true);
      d.findChild<QPushButton*>("BtCrop")->click();
    });
    EXPECT_EQ(d.Execute(s), MTR_CROP);
    EXPECT_EQ(s.menu_text_reduction(), MTR_CROP) << "\"Do not ask again\" stores the answer";
  }
  {
    TFrm_Warn_DVD9 d;
    WhenShown([&d] { d.findChild<QPushButton*>("BtCancel")->click(); });
    EXPECT_FALSE(d.Execute(s));
    WhenShown([&d] {
      d.DontWarn()->setChecked(true);
      d.findChild<QPushButton*>("BtOk")->click();
    });
    EXPECT_TRUE(d.Execute(s));
    EXPECT_TRUE(s.Burn_Dont_Warn_On_DVD9());
    EXPECT_TRUE(d.Execute(s)) << "not shown again";
  }
  {
    Tfrm_titleset_finalization note;
    note.show();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    note.hide();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
  TFrm_About about;
  EXPECT_EQ(about.width(), 542);
}

TEST(SmallDialogs, MovieDurationTypedOrScanned)
{
  App();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string sample = Sample("pal_4s.mp4", "720x576");
  TAv_input_file source(nullptr);
  source.File_Cluster.AddFile(sample, std::int64_t(fs::file_size(sample)));
  ASSERT_TRUE(source.open());

  TFrm_MovieDuration d;
  // Typed: "90" is ninety minutes.
  WhenShown([&d] {
    EXPECT_FALSE(d.findChild<QPushButton*>("BtOk")->isEnabled()) << "no duration yet";
    QLineEdit* edit = d.Spin()->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, "90");
    d.Spin()->interpretText();
    d.findChild<QPushButton*>("BtOk")->click();
  });
  ASSERT_TRUE(d.Execute(source));
  EXPECT_EQ(source.duration_from_user(), 5400LL * 1000000);

  // Scanned on a worker: the dialog stays responsive and closes itself with the result;
  // Escape during the scan does not close it.
  bool escapeIgnored = false;
  WhenShown([&] {
    d.StartAutomatic();
    EXPECT_TRUE(d.Computing());
    d.close();
    escapeIgnored = d.isVisible();
  });
  ASSERT_TRUE(d.Execute(source));
  EXPECT_TRUE(escapeIgnored);
  EXPECT_NEAR(double(source.duration_from_user()) / 1e6, 4.0, 1.0);
  source.close();
}

// A source whose length cannot be trusted opens the duration dialog; the length typed there
// is the one the titleset is planned with, never zero.
TEST(SmallDialogs, ASourceOfUnknownLengthTakesTheDurationTheUserTypes)
{
  App();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  // About 75 Mbit/s of noise in a transport stream: its length is not believed.
  const std::string noisy = test::MakeMediaFile(
      (fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "fast_rate.ts",
      "-f lavfi -i 'nullsrc=s=640x480:r=25,geq=random(1)*255:128:128' -t 0.6 -c:v mpeg2video -q:v 1 -g 1");
  ASSERT_FALSE(noisy.empty());
  TWindowPrompt prompt; // outlives the job that asks it
  test::TWindowHarness rig;
  rig.settings.Settings().menu_template_name.clear();
  rig.services.prompt = &prompt;
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();

  QStringList seen;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    seen << modal->metaObject()->className();
    if (auto* d = qobject_cast<TFrm_MovieDuration*>(modal)) {
      QLineEdit* edit = d->Spin()->findChild<QLineEdit*>();
      edit->selectAll();
      QTest::keyClicks(edit, "2"); // two minutes
      d->Spin()->interpretText();
      d->findChild<QPushButton*>("BtOk")->click();
    } else {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) seen << box->text();
      modal->close();
    }
  });
  answer.start();
  w.AddFiles({QString::fromStdString(noisy)});
  answer.stop();
  ASSERT_EQ(seen.size(), 1) << seen.join(", ").toStdString();
  EXPECT_EQ(seen[0], "qv::TFrm_MovieDuration");
  ASSERT_EQ(job.Project().Count(), 1);
  EXPECT_EQ(job.Project().Segment(0)->FileSet.TotalDuration(), 120LL * 1000000);
}

// A window whose new projects take a menu template.
struct TemplateWindow
{
  test::TWindowHarness rig;
  TMainJob* job = nullptr;
  TFrm_LumveroMain* window = nullptr;

  TemplateWindow()
  {
    App();
    InitFFmpegLibraries(true, true);
    rig.settings.Settings().menu_template_name = "Black Mirror";
    rig.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
    job = &rig.Job();
    window = &rig.Window();
    window->show();
  }
  void Add(const std::string& file) { window->AddFiles({QString::fromStdString(file)}); }
};

const TMenu_customizer* RootTitle(const Tinput_titleset& ts)
{
  for (int i = 0; i < ts.snaps.Count(); ++i)
    if (const TMenu_customizer* c = ts.snaps.customizers(i);
        c->menu_style == MNUS_ROOT && c->Location == ML_PAGE_TITLE && c->gfx_type == GT_TEXT)
      return c;
  return nullptr;
}

TEST(ProjectMenus, TitlesetsAddedToAProjectWithMenusGetTheirMenus)
{
  const std::string a = Sample("pal_4s.mp4", "720x576"), b = Sample("pal_4s_b.mp4", "720x576");
  TemplateWindow w;
  w.Add(a);
  ASSERT_EQ(w.job->Project().Count(), 1);
  ASSERT_GT(w.job->Project().menu_template.pages.Count(), 0);
  const int items = w.job->Project().Segment(0)->snaps.Count();
  ASSERT_GT(items, 0);

  // Added later (the prompt, a drop, a hand-over): dressed like the first one.
  w.Add(b);
  ASSERT_EQ(w.job->Project().Count(), 2);
  const Tinput_titleset& second = *w.job->Project().Segment(1);
  EXPECT_EQ(second.snaps.Count(), items);
  const TMenu_customizer* title = RootTitle(second);
  ASSERT_NE(title, nullptr) << "the second titleset's root menu has no title of its own";
  EXPECT_EQ(title->value(), second.title_menu->Gettext_value());
}

TEST(ProjectMenus, AChangedMenuLabelReachesTheMenusOfANewProject)
{
  const std::string a = Sample("pal_4s.mp4", "720x576");
  TemplateWindow w;
  // The settings' "DVD menu labels" editor: the "Play" button becomes "Watch".
  QTimer::singleShot(0, [] {
    auto* editor = qobject_cast<TFrm_MenuTextEdit*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    editor->SetCellText(0, "Watch");
    editor->findChild<QPushButton*>("BtOk")->click();
  });
  ASSERT_TRUE(EditMenuLabels(w.window, w.job->Settings()));

  w.Add(a);
  const TMenu_Template& menus = w.job->Project().menu_template;
  ASSERT_GT(menus.pages.Count(), 0);
  int watch = 0, play = 0;
  for (int p = 0; p < menus.pages.Count(); ++p)
    for (int b = 0; b < menus.pages.scenes(p)->blocks.Count(); ++b) {
      const TMenu_Block* block = menus.pages.scenes(p)->blocks.Scene_Items(b);
      for (int g = 0; g < block->Gfx.Count(); ++g)
        if (const TMenu_Graphic* x = block->Gfx.Scene_Graphics(g); x->Location == ML_RESUME) {
          watch += x->value() == "Watch";
          play += x->value() == "Play";
        }
    }
  EXPECT_GT(watch, 0) << "the menus still say the template's own text";
  EXPECT_EQ(play, 0);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A sound device that takes everything at once.
struct TSilentPcm final : IPcmDevice
{
  bool Open(int, int, int, int, std::uint32_t) override { return true; }
  bool Write(const std::uint8_t*, int) override { return true; }
  void Drop() override {}
  long Delay() override { return 0; }
  void Close() override {}
};

// Closing offers to save only what the user changed: a project opened, looked through,
// converted and burnt to an image is as its file holds it; an edit is offered.
TEST(ProjectClose, OnlyTheUsersChangesAreOfferedForSaving)
{
  App();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = Sample("pal_4s.mp4", "720x576");
  ASSERT_FALSE(clip.empty());
  const fs::path dir = test::TestFolder("close_unchanged");
  test::TWindowHarness rig;
  TLumveroSettings& settings = rig.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.menu_template_name = "Black Mirror";
  settings.Enc_target_size = test::kTestTargetMb;
  settings.Burn_On_Dvd = true;
  settings.Burn_Writer = '@'; // the image in the working folder
  rig.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  int questions = 0;
  rig.hooks.ask_save = [&](const QString&) {
    ++questions;
    return TSaveAnswer::Cancel;
  };
  // The burn window's Burn is pressed once it may be.
  rig.hooks.burn_window_opened = [](TFrm_CheckMedia& burn) {
    burn.SetTickMs(10);
    auto* press = new QTimer(&burn);
    press->setInterval(10);
    QObject::connect(press, &QTimer::timeout, &burn, [&burn] {
      if (auto* b = burn.findChild<QPushButton*>("BtBurn"); b->isEnabled()) b->click();
    });
    press->start();
  };
  std::string burnt; // the image "Burn existing DVD" burns again
  rig.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(burnt); };
  rig.hooks.audio_device = [] { return std::make_unique<TSilentPcm>(); };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  const fs::path file = dir / "Trip.Quivproj";
  ASSERT_TRUE(job.SaveProject(file.string(), false));
  // The templates have moved since it was saved (another installation, a new version): the
  // load finds its template by name where the templates are now.
  {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string was = std::string(QV_SOURCE_DIR) + "/resources/templates";
    const std::size_t at = text.find(was);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, was.size(), (dir / "moved_away").string());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  w.AddFiles({QString::fromStdString(file.string())});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_EQ(job.Project().menu_template_file.rfind(std::string(QV_SOURCE_DIR) + "/resources/templates", 0), 0u);

  // Whether closing now asks; a close that does not ask is undone by showing the window again.
  const auto asks = [&] {
    const int before = questions;
    w.close();
    QApplication::processEvents();
    const bool asked = questions > before;
    if (!asked) w.show();
    return asked;
  };
  EXPECT_FALSE(asks()) << "opened";
  // Every row chosen in turn: the preview shows each titleset and menu page.
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  std::function<void(const QModelIndex&)> each = [&](const QModelIndex& parent) {
    for (int r = 0; r < tree->model()->rowCount(parent); ++r) {
      const QModelIndex row = tree->model()->index(r, 0, parent);
      tree->setCurrentIndex(row);
      QApplication::processEvents();
      each(row);
    }
  };
  each({});
  EXPECT_FALSE(asks()) << "looked through";
  // Its sound heard as the disc will have it.
  const QModelIndex sound = test::FindTreeNode(
      *dynamic_cast<ProjectTreeModel*>(tree->model()), [](const TreeNode& n) { return FedAudioOutput(n) != nullptr; });
  ASSERT_TRUE(sound.isValid());
  ASSERT_TRUE(w.PlayAudioNode(*dynamic_cast<ProjectTreeModel*>(tree->model())->NodeAt(sound)));
  w.StopAudioPreview();
  EXPECT_FALSE(asks()) << "listened to";
  w.ConvertOrCancel();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  EXPECT_FALSE(asks()) << "converted and burnt";
  burnt = job.ResultPath();
  ASSERT_FALSE(burnt.empty());
  ASSERT_TRUE(test::BurnExistingToEnd(w, job));
  EXPECT_FALSE(asks()) << "its image burnt again";
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 2);
  EXPECT_TRUE(asks()) << "a title added";
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Presses a button of the dialog that opens next, once it is the modal one.
void PressInNextDialog(const char* button)
{
  QTimer::singleShot(0, [button] {
    QWidget* dlg = nullptr;
    QTest::qWaitFor([&] { return (dlg = QApplication::activeModalWidget()) != nullptr; }, 30000);
    ASSERT_NE(dlg, nullptr) << "no dialog opened";
    auto* b = dlg->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
  });
}

// A project this program saved, opened in a later run (given at the start, dropped on the
// window) and left as it is, is not offered for saving whatever the user looked at, opened
// and closed untouched, whatever settings or language changed since, and whatever the load
// mended on its own (it says so in the log; the file keeps what it holds).
TEST(ProjectClose, AProjectOpenedAndLeftAloneIsNotOffered)
{
  test::TShippedLanguage language("en_US.UTF-8");
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = Sample("pal_4s.mp4", "720x576");
  ASSERT_FALSE(clip.empty());
  const std::string templates = std::string(QV_SOURCE_DIR) + "/resources/templates";
  const fs::path dir = test::TestFolder("close_left_alone");
  const fs::path file = dir / "Trip.Quivproj", far = dir / "Far.Quivproj", subtitled = dir / "Walk.Quivproj";
  {
    test::TWindowHarness first;
    first.settings.Settings().menu_template_name = "Black Mirror";
    first.services.templates_folder = templates;
    first.Window().AddFiles({QString::fromStdString(clip)});
    ASSERT_EQ(first.Job().Project().Count(), 1);
    ASSERT_TRUE(first.Job().SaveProject(file.string(), false));
    // A film with its SubStation subtitles beside it, which bring styles of their own.
    fs::copy_file(clip, dir / "walk.mp4", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "walk.ass")
        << "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, Encoding\nStyle: Sign,DejaVu Sans,16,0\n\n[Events]\n"
           "Format: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.50,0:00:01.50,Sign,Hi\n";
    first.Job().NewProject();
    first.Window().AddFiles({QString::fromStdString((dir / "walk.mp4").string())});
    ASSERT_EQ(first.Job().Project().Count(), 1);
    ASSERT_EQ(first.Job().Project().Segment(0)->FileSet.Count(), 2);
    ASSERT_TRUE(first.Job().SaveProject(subtitled.string(), false));
  }
  // The same project with its sound starting far past the title's end: the load brings the
  // delay back within the title and says so.
  {
    std::string text = test::ReadFile(file);
    const std::string at = "<Channels>2</Channels>";
    const std::size_t pos = text.find(at);
    ASSERT_NE(pos, std::string::npos);
    text.insert(pos, "<delay>900000000000</delay>");
    std::ofstream(far, std::ios::binary) << text;
  }

  struct Row
  {
    const char* name;
    const fs::path& project;
    std::function<void(test::TWindowHarness&)> settings; // before the window opens
    std::function<void(TFrm_LumveroMain&)> step;         // once the project is open
    bool offered = false;
  };
  // The subtitle file's style row in the tree, opened with the given button pressed.
  const auto subtitleStyles = [](const char* button) {
    return [button](TFrm_LumveroMain& w) {
      auto& model = *dynamic_cast<ProjectTreeModel*>(w.findChild<QTreeView*>("TVSegments")->model());
      const QModelIndex styles = test::FindTreeNode(model, [](const TreeNode& n) {
        const auto* f = dynamic_cast<const Tinput_file*>(n.data.input_File);
        return n.role == TreeNodeRole::InfoRow && n.row == 4 && f && f->av_file_type == AVF_SUBTITLE;
      });
      ASSERT_TRUE(styles.isValid());
      PressInNextDialog(button);
      EXPECT_EQ(w.EditNodeTextStyles(styles), std::string(button) == "BtOk");
    };
  };
  const auto none = [](auto&) {};
  const std::vector<Row> rows = {
      {"opened at the start", file, none, none},
      {"opened with other settings", file,
       [](test::TWindowHarness& h) {
         TLumveroSettings& s = h.settings.Settings();
         s.Enc_target_size = kDvd9TargetMb;
         s.menu_template_name = "Plain Text";
         s.TvFmt_Video_Standard = vs_forcentsc;
         s.TvFmt_TV_Screen = tvs_forcewide;
       },
       none},
      {"preview panel shown", file, none,
       [](TFrm_LumveroMain& w) { w.ApplyStartSwitches(false, false, false, true); }},
      {"settings dialog OK, not applied to the project", file, none,
       [](TFrm_LumveroMain& w) {
         PressInNextDialog("BtOk");
         EXPECT_TRUE(w.ExecOptions(0));
       }},
      {"settings dialog cancelled", file, none,
       [](TFrm_LumveroMain& w) {
         PressInNextDialog("BtCancel");
         EXPECT_FALSE(w.ExecOptions(0));
       }},
      {"menu text styles OK untouched", file, none,
       [](TFrm_LumveroMain& w) {
         PressInNextDialog("BtOk");
         EXPECT_TRUE(w.EditTemplateStyles());
       }},
      {"menu text styles cancelled", file, none,
       [](TFrm_LumveroMain& w) {
         PressInNextDialog("BtCancel");
         EXPECT_FALSE(w.EditTemplateStyles());
       }},
      {"subtitle styles cancelled", subtitled, none, subtitleStyles("BtCancel")},
      // OK takes the user's subtitle styles, shown beside the file's own, into the file.
      {"subtitle styles OK", subtitled, none, subtitleStyles("BtOk"), true},
      {"a new project", file, none, [](TFrm_LumveroMain& w) { w.Action("ActNewProject")->trigger(); }},
      {"tree expanded", file, none, [](TFrm_LumveroMain& w) { w.findChild<QTreeView*>("TVSegments")->expandAll(); }},
      {"a sound delay past the title", far, none, none},
      {"language switched while open", file, none,
       [&](TFrm_LumveroMain&) { ASSERT_TRUE(language.language.ApplyFileName("QV4_France.ini")); }},
      {"opened in another language", file, none, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TWindowHarness rig;
    rig.settings.Settings().menu_template_name = "Black Mirror";
    rig.services.templates_folder = templates;
    int questions = 0;
    rig.hooks.ask_save = [&](const QString&) {
      ++questions;
      return TSaveAnswer::Cancel;
    };
    rig.hooks.ask_reset_settings = [] { return false; };
    row.settings(rig);
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    w.AddFiles({QString::fromStdString(row.project.string())});
    ASSERT_EQ(rig.Job().Project().Count(), 1);
    ASSERT_FALSE(rig.Job().ProjectChanged());
    row.step(w);
    QApplication::processEvents();
    // Save follows the project at the window's own pace.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Action("ActSaveProject")->isEnabled() == row.offered; }, 10000));
    w.close();
    QApplication::processEvents();
    EXPECT_EQ(questions, row.offered ? 1 : 0);
  }
}

} // namespace
} // namespace qv
