// A real conversion driven through the window on the offscreen platform: Convert starts it,
// the window follows it (Cancel button, progress, caption), Pause holds the worker and
// Resume lets it go on, and Convert during the build asks and cancels it.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/session_services.h"
#include "app/stop_signals.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/main_window.h"
#include "window_harness.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

// The highest niceness among this process's threads.
int HighestThreadNice()
{
  int highest = -100;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command's closing parenthesis: state is field 3, nice field 19.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; ++i)
      if (i == 19) highest = std::max(highest, std::stoi(field));
  }
  return highest;
}

std::string LongSample()
{
  // Long enough to be caught while it converts.
  return test::MakeMediaFile(
      (std::filesystem::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "pal_20s.mp4",
      "-f lavfi -i testsrc2=size=720x576:rate=25:duration=20 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

TEST(WindowConversion, PauseResumeAndCancelThroughTheWindow)
{
  App();
  const std::string sample = LongSample();
  ASSERT_FALSE(sample.empty());
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  MemoryKeyValueStore keys;
  TRunSettings settings("/nonexistent", keys);
  // Each test its own working folder: an earlier test's DVD folder would stop the build.
  settings.Settings().SetGen_Workingfolder((test::TestFolder("pause_cancel") / "work").string());
  settings.Settings().menu_template_name.clear();
  settings.Settings().Burn_On_Dvd = false;
  settings.Settings().Enc_target_size = test::kTestTargetMb;
  TBatchPrompt prompt;
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  TMainJob job(settings, services);

  int cancelQuestions = 0;
  TMainWindowHooks hooks;
  hooks.ask_cancel = [&](const QString& q) {
    ++cancelQuestions;
    EXPECT_EQ(q, "Conversion in progress, do you want to cancel it?");
    return true;
  };
  hooks.program_folder = "/nonexistent";
  hooks.show_result = [](const QString&) {}; // no file manager opens during tests
  TFrm_LumveroMain w(job, nullptr, hooks);
  w.show();
  w.AddFiles({QString::fromStdString(sample)});
  ASSERT_EQ(job.Project().Count(), 1);
  // The project tree shows the options node and the new titleset.
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->model(), nullptr);
  EXPECT_EQ(tree->model()->rowCount(), 2);

  auto* button = w.findChild<QPushButton*>("Btconvert");
  auto* bar = w.findChild<QProgressBar*>("Pgb_progress");
  // The steps run from a timer while the conversion runs.
  enum Step
  {
    WaitForProgress,
    Paused,
    Resumed,
    Cancelled
  } step = WaitForProgress;
  QString pausedCaption, resumedCaption, buttonWhileConverting, pausedStatus;
  std::int64_t heldAt = -1, afterHold = -1, afterResume = -1;
  int ticks = 0;
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    ++ticks;
    if (job.OperationState() != OS_CONVERTING) return;
    switch (step) {
    case WaitForProgress:
      if (job.ConversionProgress() > 2000) {
        buttonWhileConverting = button->text();
        // The priority menu: the build's own priority is checked, a lower one applies at once.
        EXPECT_TRUE(w.Action("ActNormal")->isChecked());
        EXPECT_LT(HighestThreadNice(), 19);
        w.Action("ActIdle")->trigger();
        EXPECT_EQ(HighestThreadNice(), 19);
        EXPECT_TRUE(bar->isVisible());
        w.Action("ActPause")->trigger();
        pausedCaption = w.Action("ActPause")->text();
        EXPECT_TRUE(job.ConversionPaused());
        EXPECT_TRUE(w.Action("ActPause")->isChecked());
        step = Paused;
        ticks = 0;
      }
      break;
    case Paused:
      // Let the worker finish what it had in hand, then it must stand still.
      if (ticks == 6) heldAt = job.ConversionProgress();
      if (ticks == 16) {
        afterHold = job.ConversionProgress();
        pausedStatus = w.HTML_Status();
        w.Action("ActPause")->trigger();
        resumedCaption = w.Action("ActPause")->text();
        EXPECT_FALSE(job.ConversionPaused());
        step = Resumed;
        ticks = 0;
      }
      break;
    case Resumed:
      if (job.ConversionProgress() > afterHold) {
        afterResume = job.ConversionProgress();
        button->click(); // Cancel
        step = Cancelled;
      }
      break;
    case Cancelled:
      break;
    }
  });
  driver.start();
  button->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  driver.stop();

  EXPECT_EQ(buttonWhileConverting, "Cancel");
  EXPECT_EQ(pausedCaption, "Resume");
  EXPECT_EQ(resumedCaption, "Pause");
  EXPECT_GE(heldAt, 0);
  EXPECT_EQ(afterHold, heldAt) << "the paused worker went on";
  EXPECT_EQ(pausedStatus, "Conversion paused");
  EXPECT_GT(afterResume, afterHold);
  EXPECT_EQ(step, Cancelled) << "the conversion ended before the test could cancel it";
  EXPECT_EQ(cancelQuestions, 1);
  EXPECT_EQ(job.OperationStatus(), OPS_CONVERSION_CANCELLED);
  EXPECT_EQ(job.OperationState(), OS_IDLE);
  QApplication::processEvents();
  EXPECT_EQ(button->text(), "Convert");
  EXPECT_EQ(w.windowTitle(), "QuivandaDVD");
}

TEST(WindowConversion, ClosingDuringAConversionCancelsItThenCloses)
{
  App();
  const std::string sample = LongSample();
  ASSERT_FALSE(sample.empty());
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  MemoryKeyValueStore keys;
  TRunSettings settings("/nonexistent", keys);
  // Each test its own working folder: an earlier test's DVD folder would stop the build.
  settings.Settings().SetGen_Workingfolder((test::TestFolder("close_during") / "work").string());
  settings.Settings().menu_template_name.clear();
  settings.Settings().Burn_On_Dvd = false;
  settings.Settings().Enc_target_size = test::kTestTargetMb;
  TBatchPrompt prompt;
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  TMainJob job(settings, services);
  int haltOffers = 0;
  TMainWindowHooks hooks;
  // One question: the unsaved project is offered with the quit, and nothing is asked after.
  int quitQuestions = 0, saveQuestions = 0;
  hooks.ask_quit = [&](const TQuitQuestion& q) {
    ++quitQuestions;
    EXPECT_TRUE(q.project_changed);
    EXPECT_TRUE(q.unfinished_folder);
    TQuitAnswer a;
    a.quit = true;
    return a;
  };
  hooks.ask_halt = [&] {
    ++haltOffers;
    return false;
  };
  hooks.ask_save = [&](const QString&) {
    ++saveQuestions;
    return TSaveAnswer::No;
  };
  hooks.program_folder = "/nonexistent";
  hooks.show_result = [](const QString&) {}; // no file manager opens during tests
  TFrm_LumveroMain w(job, nullptr, hooks);
  w.show();
  w.AddFiles({QString::fromStdString(sample)});
  ASSERT_EQ(job.Project().Count(), 1);

  bool closeRefused = false, stillOpenAfterClose = false;
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (job.OperationState() == OS_CONVERTING && job.ConversionProgress() > 1000 && !w.ClosePending()) {
      closeRefused = !w.close();
      stillOpenAfterClose = w.isVisible();
    }
  });
  driver.start();
  w.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  driver.stop();
  EXPECT_TRUE(closeRefused) << "the window closed under a running conversion";
  EXPECT_TRUE(stillOpenAfterClose);
  EXPECT_EQ(job.OperationStatus(), OPS_CONVERSION_CANCELLED);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 60000)) << "the window stayed after the stop";
  EXPECT_EQ(haltOffers, 0);
  EXPECT_EQ(quitQuestions, 1);
  EXPECT_EQ(saveQuestions, 0) << "the project was asked about after the quit question";
  EXPECT_TRUE(std::find(prompt.Asked().begin(), prompt.Asked().end(), "cleanup") == prompt.Asked().end())
      << "the clean-up was asked after the quit question";
}

struct FakePowerOff : IPowerOff
{
  int calls = 0;
  bool PowerOff() override
  {
    ++calls;
    return true;
  }
};

// Looks at the window when a question comes; the clean-up question gets the answer given,
// the others their default button.
struct WatchingPrompt : IPrompt
{
  TBatchPrompt batch;
  std::function<void(const TPromptQuestion&)> on_question;
  TPromptAnswer cleanup = PA_NO;
  std::vector<std::string> asked, texts;
  TPromptAnswer Ask(const TPromptQuestion& q) override
  {
    asked.push_back(q.id);
    texts.push_back(q.text);
    if (on_question) on_question(q);
    return q.id == "cleanup" ? cleanup : batch.Ask(q);
  }
  bool Asked(const std::string& id) const { return std::find(asked.begin(), asked.end(), id) != asked.end(); }
};

// A window over a job of its own, with its own working folder; Open after setting the hooks.
struct ConversionWindow
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  WatchingPrompt prompt;
  FakePowerOff power;
  TMainWindowHooks hooks;
  std::unique_ptr<TMainJob> job;
  std::unique_ptr<TFrm_LumveroMain> window;
  std::filesystem::path work;

  explicit ConversionWindow(const std::string& name)
  {
    App();
    InitFFmpegLibraries(true, true);
    work = test::TestFolder(name) / "work";
    settings.Settings().SetGen_Workingfolder(work.string());
    settings.Settings().menu_template_name.clear();
    settings.Settings().Burn_On_Dvd = false;
    settings.Settings().Enc_target_size = test::kTestTargetMb;
    hooks.program_folder = "/nonexistent";
    hooks.show_result = [](const QString&) {}; // no file manager opens during tests
    hooks.ask_save = [](const QString&) { return TSaveAnswer::No; };
  }
  void Open(TMainJobServices services = {})
  {
    services.prompt = &prompt;
    services.use_bus = false;
    services.power_off = &power;
    job = std::make_unique<TMainJob>(settings, services);
    window = std::make_unique<TFrm_LumveroMain>(*job, nullptr, hooks);
    window->show();
  }
  QPushButton* Button() const { return window->findChild<QPushButton*>("Btconvert"); }
  QString Status() const { return window->statusBar()->currentMessage(); }
};

// A stop signal during a conversion in the window cancels it as the signal's, not the user's,
// and the window then closes without a question.
TEST(WindowConversion, AStopSignalCancelsTheRunInTheSignalsName)
{
  const std::string sample = LongSample();
  ASSERT_FALSE(sample.empty());
  ConversionWindow rig("signal_during");
  int questions = 0;
  rig.hooks.ask_quit = [&](const TQuitQuestion&) {
    ++questions;
    return TQuitAnswer{};
  };
  rig.hooks.ask_save = [&](const QString&) {
    ++questions;
    return TSaveAnswer::No;
  };
  rig.Open();
  TFrm_LumveroMain& w = *rig.window;
  TMainJob& job = *rig.job;
  w.AddFiles({QString::fromStdString(sample)});
  ASSERT_EQ(job.Project().Count(), 1);
  test::LogCapture log;
  TStopSignals handlers;

  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (job.OperationState() == OS_CONVERTING && job.ConversionProgress() > 1000 && !w.ClosePending()) {
      ::raise(SIGTERM);
      w.RequestCloseBySignal();
    }
  });
  driver.start();
  rig.Button()->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  driver.stop();
  EXPECT_EQ(job.OperationStatus(), OPS_CONVERSION_CANCELLED);
  EXPECT_EQ(log.count_containing("Signal 15 received: the conversion is cancelled"), 1);
  EXPECT_EQ(log.count_containing("User requested cancellation"), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 60000)) << "the window stayed after the stop";
  EXPECT_EQ(questions, 0);
}

TEST(WindowConversion, TheCancelQuestionHoldsTheRunAndItsYesStandsEvenWhenTheRunEnded)
{
  const std::string sample = LongSample();
  ASSERT_FALSE(sample.empty());
  ConversionWindow c("cancel_hold");
  std::int64_t heldAt = -1, afterHold = -1;
  bool endedUnderQuestion = false;
  c.hooks.ask_cancel = [&](const QString&) {
    // The user reads the question: the run stands still meanwhile.
    QTest::qWait(400);
    heldAt = c.job->ConversionProgress();
    QTest::qWait(800);
    afterHold = c.job->ConversionProgress();
    // Let go from elsewhere, it ends while the question is still open.
    c.job->SetConversionPaused(false);
    endedUnderQuestion = QTest::qWaitFor([&] { return c.job->OperationState() == OS_IDLE; }, 180000);
    return true;
  };
  c.Open();
  c.window->Action("ActShutDown")->setChecked(true);
  c.window->Action("ActCloseOnTerminate")->setChecked(true);
  c.window->AddFiles({QString::fromStdString(sample)});
  ASSERT_EQ(c.job->Project().Count(), 1);

  bool asked = false;
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!asked && c.job->OperationState() == OS_CONVERTING && c.job->ConversionProgress() > 2000) {
      asked = true;
      c.Button()->click(); // Cancel
    }
  });
  driver.start();
  c.Button()->click();
  ASSERT_TRUE(test::WaitForRunEnd(*c.window));
  driver.stop();
  ASSERT_TRUE(asked) << "the conversion ended before the test could ask";
  EXPECT_GE(heldAt, 0);
  EXPECT_EQ(afterHold, heldAt) << "the conversion went on under the question";
  EXPECT_TRUE(endedUnderQuestion);
  // Yes is a cancel, whatever the run did meanwhile: no power-off, no close, no success.
  EXPECT_EQ(c.job->OperationStatus(), OPS_CONVERSION_CANCELLED);
  EXPECT_EQ(c.power.calls, 0) << "a cancel powered the computer off";
  EXPECT_FALSE(c.window->Action("ActShutDown")->isChecked());
  EXPECT_FALSE(c.window->Action("ActCloseOnTerminate")->isChecked());
  EXPECT_FALSE(c.prompt.Asked("complete"));
  ASSERT_TRUE(c.prompt.Asked("cleanup"));
  EXPECT_EQ(c.prompt.texts.back(), "Conversion cancelled.\nDo you want to delete this project's DVD folder?");
  EXPECT_EQ(c.Status(), "Conversion cancelled");
  QTest::qWait(300);
  EXPECT_TRUE(c.window->isVisible());
}

TEST(WindowConversion, ARefusedConvertKeepsTheWindowAndReportsWhatHappened)
{
  // A run with its own source name: its DVD folder is "evening".
  const std::filesystem::path dir = test::TestFolder("refused");
  const std::filesystem::path source = dir / "evening.mp4";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(LongSample(), source, std::filesystem::copy_options::overwrite_existing);
  ConversionWindow c("refused");
  bool lowSpace = true;
  TMainJobServices services;
  services.free_space = [&](const std::string&) -> std::optional<std::int64_t> {
    return lowSpace ? 1 : std::int64_t(1) << 40;
  };
  QString statusAtOverwrite = "(not asked)";
  c.prompt.on_question = [&](const TPromptQuestion& q) {
    if (q.id == "overwrite") statusAtOverwrite = c.Status();
  };
  c.Open(services);
  c.window->Action("ActCloseOnTerminate")->setChecked(true);
  c.window->AddFiles({QString::fromStdString(source.string())});
  ASSERT_EQ(c.job->Project().Count(), 1);

  // Too little room: the check refuses, the window stays.
  c.Button()->click();
  ASSERT_TRUE(test::WaitForRunEnd(*c.window));
  EXPECT_EQ(c.job->OperationStatus(), OPS_CONVERSION_FAILED);
  EXPECT_EQ(c.Status(), "Conversion failed - See log for details");
  QTest::qWait(300);
  ASSERT_TRUE(c.window->isVisible()) << "a refused conversion closed the program";

  // "Overwriting folder...", No: nothing ran, nothing failed, the window stays.
  lowSpace = false;
  std::filesystem::create_directories(c.work / "evening" / "VIDEO_TS");
  std::ofstream(c.work / "evening" / "VIDEO_TS" / "VIDEO_TS.IFO") << "x";
  c.Button()->click();
  ASSERT_TRUE(test::WaitForRunEnd(*c.window));
  EXPECT_EQ(c.job->OperationStatus(), OPS_CONVERSION_CANCELLED);
  EXPECT_FALSE(statusAtOverwrite.contains("failed")) << statusAtOverwrite.toStdString();
  EXPECT_FALSE(c.Status().contains("failed")) << c.Status().toStdString();
  QTest::qWait(300);
  EXPECT_TRUE(c.window->isVisible()) << "answering No closed the program";
  EXPECT_TRUE(std::filesystem::exists(c.work / "evening" / "VIDEO_TS" / "VIDEO_TS.IFO"));
}

TEST(WindowConversion, ClosingDuringAConversionCleansUpAsAnsweredBeforeItQuits)
{
  const std::string sample = LongSample();
  ASSERT_FALSE(sample.empty());
  ConversionWindow c("close_cleanup");
  int haltOffers = 0;
  // The user quits and has the unfinished folder deleted, in the one question of the close.
  c.hooks.ask_quit = [](const TQuitQuestion&) {
    TQuitAnswer a;
    a.quit = true;
    a.remove_unfinished = true;
    return a;
  };
  c.hooks.ask_halt = [&] {
    ++haltOffers;
    return false;
  };
  // The halt is not what this test is about: the wait for the worker is long enough that no
  // load makes it offered.
  c.hooks.close_wait_ms = 180000;
  QElapsedTimer clock;
  std::int64_t closedAt = -1;
  c.Open();
  c.window->AddFiles({QString::fromStdString(sample)});
  ASSERT_EQ(c.job->Project().Count(), 1);

  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (closedAt < 0 && c.job->OperationState() == OS_CONVERTING && c.job->ConversionProgress() > 1000) {
      closedAt = clock.elapsed();
      c.window->close();
    }
  });
  clock.start();
  driver.start();
  c.Button()->click();
  ASSERT_TRUE(test::WaitForRunEnd(*c.window));
  driver.stop();
  ASSERT_GE(closedAt, 0);
  const std::string folder = c.job->DvdFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(c.prompt.Asked("cleanup")) << "the clean-up was asked again after the quit question";
  EXPECT_EQ(c.job->OperationStatus(), OPS_CONVERSION_CANCELLED) << "the close did not cancel the conversion";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !c.window->isVisible(); }, 60000)) << "the window stayed";
  EXPECT_EQ(haltOffers, 0);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the partial DVD folder stayed";
}

TEST(WindowConversion, TheMenuPhaseShowsItsOwnProgressAndSceneTexts)
{
  App();
  const std::string sample = LongSample();
  ASSERT_FALSE(sample.empty());
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  test::TWindowHarness harness;
  TLumveroSettings& settings = harness.settings.Settings();
  // Each test its own working folder: an earlier test's DVD folder would stop the build.
  settings.SetGen_Workingfolder((test::TestFolder("menu_phase") / "work").string());
  settings.menu_template_name = "Black Mirror";
  settings.Burn_On_Dvd = false;
  settings.Enc_target_size = test::kTestTargetMb;
  harness.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  TMainJob& job = harness.Job();
  TFrm_LumveroMain& w = harness.Window();
  w.show();
  w.AddFiles({QString::fromStdString(sample)});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_GT(job.Project().menu_template.pages.Count(), 0);

  auto* menuBar = w.findChild<QProgressBar*>("PGB_MenuProgress");
  int menuTicks = 0, ticksOutsideMenus = 0;
  bool menuBarShown = false, menuCaption = false, sceneText = false, menuBarDuringTitles = false;
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (job.OperationState() != OS_CONVERTING) return;
    if (job.MenuPhase().active) {
      ++menuTicks;
      ticksOutsideMenus = 0;
      menuBarShown |= menuBar->isVisible();
      menuCaption |= w.windowTitle().startsWith("QuivandaDVD - Menu ");
      sceneText |= w.HTML_Status().startsWith("Rendering");
    } else {
      // The window follows at its own pace (25 times a second): a little later, the bar is gone.
      ++ticksOutsideMenus;
      menuBarDuringTitles |= menuBar->isVisible() && ticksOutsideMenus > 5;
    }
  });
  driver.start();
  test::LogCapture log;
  w.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  driver.stop();
  EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS);
  // The menus' moving pictures of the title wait in the working folder until the menus are made.
  const auto lines = log.lines();
  const auto space = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Chapter sequences require ", 0) == 0;
  });
  ASSERT_NE(space, lines.end());
  EXPECT_EQ(space->find("require 0 Mb."), std::string::npos) << *space;
  ASSERT_GT(menuTicks, 1) << "the menus were not seen rendering";
  EXPECT_TRUE(menuBarShown);
  EXPECT_TRUE(menuCaption);
  EXPECT_TRUE(sceneText);
  EXPECT_FALSE(menuBarDuringTitles);
  QApplication::processEvents();
  EXPECT_FALSE(menuBar->isVisible()) << "the menu bar stays after the end";
}

// What the platform was asked to hold, call by call.
struct RecordingPowerRequests : IPowerRequests
{
  struct Wish
  {
    bool system, display, screensaver;
  };
  std::mutex lock;
  std::vector<Wish> wishes;
  bool Apply(bool system_required, bool display_required, bool screensaver_disabled) override
  {
    std::lock_guard<std::mutex> g(lock);
    wishes.push_back({system_required, display_required, screensaver_disabled});
    return true;
  }
  std::vector<Wish> Wishes()
  {
    std::lock_guard<std::mutex> g(lock);
    return wishes;
  }
};

// Counts the times a widget is shown.
struct ShowCounter : QObject
{
  int shows = 0;
  bool eventFilter(QObject* o, QEvent* e) override
  {
    if (e->type() == QEvent::Show) ++shows;
    return QObject::eventFilter(o, e);
  }
};

// A two-second title authored as a DVD folder: a source read from the VOB set its IFO names.
std::string DvdSourceIfo()
{
  const std::string folder = test::MakeFixtureFolder(
      (std::filesystem::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "report_dvd_source",
      [](const std::string& dir) {
        int status = 0;
        test::RunCommand("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 "
                         "-f lavfi -i sine=duration=2:sample_rate=48000 -target pal-dvd '" +
                             dir + "/t.mpg' && VIDEO_FORMAT=PAL dvdauthor -o '" + dir + "/disc' -t '" + dir +
                             "/t.mpg' 2>/dev/null && VIDEO_FORMAT=PAL dvdauthor -o '" + dir +
                             "/disc' -T 2>/dev/null",
                         &status);
        std::error_code ec;
        std::filesystem::remove(dir + "/t.mpg", ec);
        return status == 0 && std::filesystem::exists(dir + "/disc/VIDEO_TS/VTS_01_1.VOB");
      });
  return folder.empty() ? std::string() : folder + "/disc/VIDEO_TS/VTS_01_0.IFO";
}

int LinesWith(const std::vector<std::string>& lines, const std::string& text)
{
  return int(std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

TEST(WindowConversion, EachTitlesetIsReportedThenFinishedUnderTheNoteWhileThePreviewKeepsTheDisplayOn)
{
  const std::string dvd = DvdSourceIfo();
  const std::string dir = (std::filesystem::path(QV_TEST_BUILD_DIR) / "ui_media").string();
  // A film whose time code is a data stream, and one carrying its font as an attachment.
  const std::string timecode =
      test::MakeMediaFile(dir, "report_timecode.mov",
                          "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i "
                          "sine=duration=2:sample_rate=48000 -timecode 01:00:00:00 -c:v mpeg2video -c:a aac");
  const std::string attached = test::MakeMediaFile(
      dir, "report_attached.mkv",
      "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i sine=duration=2:sample_rate=48000 "
      "-attach /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -metadata:s:t "
      "mimetype=application/x-truetype-font "
      "-c:v mpeg2video -c:a mp2");
  ASSERT_FALSE(dvd.empty());
  ASSERT_FALSE(timecode.empty());
  ASSERT_FALSE(attached.empty());

  // Both outlive the window and its job, which let go of the display as they close.
  RecordingPowerRequests power;
  ShowCounter shown;
  ConversionWindow c("finalization_note");
  TMainJobServices services;
  services.power_requests = &power;
  c.Open(services);
  c.window->AddFiles(
      {QString::fromStdString(dvd), QString::fromStdString(timecode), QString::fromStdString(attached)});
  ASSERT_EQ(c.job->Project().Count(), 3);
  auto* note = c.window->findChild<QDialog*>("frm_titleset_finalization");
  ASSERT_NE(note, nullptr);
  note->installEventFilter(&shown);
  auto* preview = c.window->findChild<QDockWidget*>("Dkp_Preview");
  ASSERT_TRUE(preview->isVisible());

  // Once the build has made progress, the preview panel is closed.
  std::size_t wishesBeforeHiding = 0;
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (c.job->OperationState() != OS_CONVERTING || !preview->isVisible() || c.job->ConversionProgress() == 0)
      return;
    wishesBeforeHiding = power.Wishes().size();
    preview->hide();
  });
  driver.start();
  test::LogCapture log;
  c.Button()->click();
  ASSERT_TRUE(test::WaitForRunEnd(*c.window));
  driver.stop();
  EXPECT_EQ(c.job->OperationStatus(), OPS_SUCCESS);

  const std::vector<std::string> lines = log.lines();
  // The DVD source is named by its IFO and read from its VOB.
  EXPECT_EQ(LinesWith(lines, "Physical file: "), 1);
  EXPECT_EQ(LinesWith(lines, "VTS_01_1.VOB - 1 file(s)"), 1);
  EXPECT_EQ(LinesWith(lines, "DATA Stream #"), 1);
  EXPECT_EQ(LinesWith(lines, "ATTACHMENT #"), 1);
  EXPECT_EQ(LinesWith(lines, "UNKNOWN"), 0);
  EXPECT_EQ(LinesWith(lines, "Chapter sequences require "), 3);
  EXPECT_EQ(LinesWith(lines, "Finalizing titleset #"), 3);

  EXPECT_GE(shown.shows, 1) << "the finalisation note never showed";
  EXPECT_FALSE(note->isVisible()) << "the note stays after the build";

  // While converting with the preview shown, the display stays on and the screen saver off;
  // closing the panel lets them go while the system is still held; the end lets all go.
  const auto wishes = power.Wishes();
  ASSERT_GT(wishesBeforeHiding, 0u) << "the preview panel was never closed during the build";
  ASSERT_LE(wishesBeforeHiding, wishes.size());
  bool displayHeld = false;
  for (std::size_t i = 0; i < wishesBeforeHiding; ++i)
    displayHeld |= wishes[i].system && wishes[i].display && wishes[i].screensaver;
  EXPECT_TRUE(displayHeld) << "the shown preview did not keep the display on";
  bool released = false;
  for (std::size_t i = wishesBeforeHiding; i < wishes.size(); ++i)
    released |= wishes[i].system && !wishes[i].display && !wishes[i].screensaver;
  EXPECT_TRUE(released) << "closing the preview kept the display on";
  ASSERT_FALSE(wishes.empty());
  EXPECT_FALSE(wishes.back().system || wishes.back().display || wishes.back().screensaver);
}

} // namespace
} // namespace qv
