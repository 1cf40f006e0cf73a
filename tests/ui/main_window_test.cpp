// The main window on the offscreen platform: its named controls, closing by the operation's
// state (never by the Convert button), the bounded wait before the Halt offer, and the log
// view.
#include "app/instances.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/startup_decision.h"
#include "common/test_folder.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "headless_job.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"
#include "ui/log_model.h"
#include "ui/main_window.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QBrush>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

// A window over a real job with an in-memory settings store; the operation's state and the
// questions of closing are the test's.
struct WindowFixture
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  std::unique_ptr<TMainJob> job;
  TOperationState state = OS_IDLE;
  int cancels = 0, cancelQuestions = 0, quitQuestions = 0, haltOffers = 0, halts = 0;
  bool answerCancel = false, answerQuit = false, answerHalt = false;
  std::unique_ptr<TFrm_LumveroMain> window;

  explicit WindowFixture(TCustomLog* log = nullptr, int close_wait_ms = kCloseWaitMs,
                         const QString& program_folder = "/nonexistent", bool keep_stored_layout = false,
                         std::function<void(TMainWindowHooks&)> more_hooks = {})
  {
    App();
    // Every window starts from the default layout unless the test is about the stored one.
    if (!keep_stored_layout) QSettings().remove("main_form");
    services.prompt = &prompt;
    services.use_bus = false;
    job = std::make_unique<TMainJob>(settings, services);
    TMainWindowHooks hooks;
    hooks.state = [this] { return state; };
    hooks.cancel = [this] {
      ++cancels;
      state = OS_CANCELLING;
    };
    hooks.cancel_on_signal = hooks.cancel;
    hooks.ask_cancel = [this](const QString&) {
      ++cancelQuestions;
      return answerCancel;
    };
    // Closing during an operation asks one question; no real box ever opens here.
    hooks.ask_quit = [this](const TQuitQuestion&) {
      ++quitQuestions;
      TQuitAnswer a;
      a.quit = answerQuit;
      return a;
    };
    hooks.ask_halt = [this] {
      ++haltOffers;
      return answerHalt;
    };
    hooks.halt = [this] { ++halts; };
    hooks.close_wait_ms = close_wait_ms;
    hooks.program_folder = program_folder;
    if (more_hooks) more_hooks(hooks);
    window = std::make_unique<TFrm_LumveroMain>(*job, log, hooks);
    window->show();
  }
};

TEST(MainWindow, OpensWithItsNamedControls)
{
  WindowFixture f;
  TFrm_LumveroMain& w = *f.window;
  EXPECT_EQ(w.objectName(), "Frm_LumveroMain");
  EXPECT_EQ(w.windowTitle(), "QuivandaDVD");
  EXPECT_GE(w.minimumWidth(), 480);
  EXPECT_GE(w.minimumHeight(), 320);

  const std::pair<const char*, const char*> controls[] = {
      {"TbMenu", "QMenuBar"},
      {"Dkp_Log", "QDockWidget"},
      {"Dkp_Preview", "QDockWidget"},
      {"LvLog", "QTreeView"},
      {"Tw_Segments", "QWidget"},
      {"TVSegments", "QTreeView"},
      {"Pgb_progress", "QProgressBar"},
      {"PGB_MenuProgress", "QProgressBar"},
      {"img_quality", "QLabel"},
      {"LbStatus", "QLabel"},
      {"Btconvert", "QPushButton"},
      {"StatusBar", "QStatusBar"},
      {"lbl_warn_invisible_stt", "QLabel"},
  };
  for (const auto& [name, cls] : controls) {
    QObject* o = w.findChild<QObject*>(name);
    ASSERT_NE(o, nullptr) << name;
    EXPECT_TRUE(o->inherits(cls)) << name << " is a " << o->metaObject()->className();
  }
  EXPECT_EQ(w.centralWidget()->objectName(), "Tw_Segments");
  EXPECT_EQ(w.dockWidgetArea(w.findChild<QDockWidget*>("Dkp_Log")), Qt::BottomDockWidgetArea);
  EXPECT_EQ(w.dockWidgetArea(w.findChild<QDockWidget*>("Dkp_Preview")), Qt::RightDockWidgetArea);
  EXPECT_EQ(w.findChild<QDockWidget*>("Dkp_Log")->widget()->objectName(), "LvLog");
  EXPECT_EQ(w.findChild<QTreeView*>("LvLog")->model()->columnCount(), 2);

  struct ActionCase
  {
    const char* name;
    const char* caption;
    const char* shortcut;
  };
  const ActionCase actions[] = {
      {"ActAddSegment", "Add video file", "Ins"},
      {"ActRemoveSegment", "Remove title", "Del"},
      {"ActUp", "Move title up", "Ctrl+Up"},
      {"ActNewProject", "New Project", "Ctrl+N"},
      {"ActLoadProject", "Load Project", "Ctrl+O"},
      {"ActSaveProject", "Save Project", "Ctrl+S"},
      {"ActAppendSegment", "Append video file", "Ctrl+A"},
      {"ActEditGlobalText", "Edit titleset name", "F2"},
      {"ActEditStreamProps", "Edit properties ...", ""},
      {"ActChangeSttSettings", "Change settings for this subtitle", ""},
      {"ActBatch", "Batch conversion (3rd party software) ...", ""},
      {"BtTogglePreview", "Preview on / off", ""},
      {"ActConvert", "Convert", ""},
      {"ActPause", "Pause", ""},
      {"ActBurnDvd", "Burn existing DVD", ""},
      {"ActLower", "Below normal", ""},
      {"ActShutDown", "Shutdown PC when finished", ""},
      {"ActCloseOnTerminate", "Close program on terminate", ""},
      {"ActResetForms", "Reset form positions", ""},
      {"ActSetVideoParameters", "Choose video resize method", ""},
  };
  for (const ActionCase& a : actions) {
    QAction* act = w.Action(a.name);
    ASSERT_NE(act, nullptr) << a.name;
    EXPECT_EQ(act->objectName(), a.name);
    EXPECT_EQ(act->text(), a.caption) << a.name;
    EXPECT_EQ(act->shortcut().toString(), a.shortcut) << a.name;
  }
  // Idle with an empty project: Convert offered, no progress, pausing and priorities off,
  // and no reset file beside the program.
  EXPECT_EQ(w.findChild<QPushButton*>("Btconvert")->text(), "Convert");
  EXPECT_FALSE(w.findChild<QProgressBar*>("Pgb_progress")->isVisible());
  EXPECT_FALSE(w.Action("ActPause")->isEnabled());
  EXPECT_FALSE(w.Action("ActIdle")->isEnabled());
  EXPECT_FALSE(w.Action("ActResetForms")->isEnabled());
  EXPECT_FALSE(w.Action("ActShowGraphWindow")->isVisible());
  EXPECT_FALSE(w.findChild<QLabel*>("img_quality")->isVisible()) << "no light for an empty project";
}

// The program's picture is the application's window icon: the main window, its dialogs and
// the tray icon (made from the window's icon) all show it.
TEST(MainWindow, EveryWindowShowsTheProgramsPicture)
{
  WindowFixture f;
  TFrm_LumveroMain& w = *f.window;
  ASSERT_FALSE(QApplication::windowIcon().isNull()) << "the program has no icon";
  EXPECT_EQ(w.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  QDialog dialog(&w);
  EXPECT_EQ(dialog.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  // A picture at the tray's size and at the task list's, not an empty square.
  for (int size : {16, 48}) {
    const QImage picture = w.windowIcon().pixmap(size, size).toImage();
    ASSERT_FALSE(picture.isNull());
    int drawn = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        drawn += qAlpha(picture.pixel(x, y)) > 128;
    EXPECT_GT(drawn, picture.width() * picture.height() / 3) << size << " px";
  }
}

// Files another start hands over bring the window out of the task bar, in front.
TEST(MainWindow, HandedOverFilesBringTheWindowToTheFront)
{
  WindowFixture f;
  TFrm_LumveroMain& w = *f.window;
  w.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMinimized(); }, 120000));
  w.AddHandedOverFiles({QString::fromStdString((test::TestFolder("hand_over_front") / "gone.mpg").string())});
  EXPECT_FALSE(w.isMinimized()) << "the window that took the files stays in the task bar";
  EXPECT_TRUE(w.isVisible());
}

// A further instance opens its window beside the first one's, not exactly over it, and whole
// on the screen.
TEST(MainWindow, AFurtherInstancesWindowOpensBesideTheFirst)
{
  App();
  // This test's own runtime folder: the instance indices are its alone.
  const auto runtime = test::TestFolder("further_instance_runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  QSettings().remove("main_form");
  WindowFixture first;
  const QRect firstFrame = first.window->frameGeometry();
  TInstanceSlot running; // the first instance
  ASSERT_EQ(running.Index(), 0);
  test::THeadlessJob further;
  TRunExitStatus early = EXIT_CONVERTED;
  ASSERT_TRUE(further.Job().Open(TStartupDecision{}, early));
  ASSERT_EQ(further.Job().InstanceIndex(), 1);
  TMainWindowHooks hooks;
  hooks.program_folder = "/nonexistent";
  TFrm_LumveroMain second(further.Job(), nullptr, hooks);
  second.show();
  const QRect secondFrame = second.frameGeometry();
  EXPECT_EQ(secondFrame.size(), firstFrame.size());
  EXPECT_NE(secondFrame.topLeft(), firstFrame.topLeft()) << "the second window hides the first exactly";
  EXPECT_GE(std::abs(secondFrame.top() - firstFrame.top()), 16);
  EXPECT_TRUE(second.screen()->availableGeometry().contains(secondFrame));
}

TEST(MainWindow, FollowsTheOperationStateInItsControls)
{
  WindowFixture f;
  TFrm_LumveroMain& w = *f.window;
  // The window polls the state: each step waits (bounded) for the poll that shows it.
  f.state = OS_CONVERTING;
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.HTML_Status() == "Converting..."; }, 60000));
  EXPECT_EQ(w.findChild<QPushButton*>("Btconvert")->text(), "Cancel");
  EXPECT_TRUE(w.findChild<QProgressBar*>("Pgb_progress")->isVisible());
  EXPECT_TRUE(w.Action("ActPause")->isEnabled());
  EXPECT_TRUE(w.Action("ActIdle")->isEnabled());
  EXPECT_FALSE(w.Action("ActAddSegment")->isEnabled());
  EXPECT_EQ(w.HTML_Status(), "Converting...");
  EXPECT_EQ(w.windowTitle(), "QuivandaDVD - 0.0%");
  f.state = OS_BURNING;
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.HTML_Status() == "Burning..."; }, 60000));
  EXPECT_FALSE(w.Action("ActIdle")->isEnabled());
  f.state = OS_IDLE;
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.windowTitle() == "QuivandaDVD"; }, 60000));
  EXPECT_EQ(w.findChild<QPushButton*>("Btconvert")->text(), "Convert");
  EXPECT_EQ(w.windowTitle(), "QuivandaDVD");
}

TEST(MainWindow, ClosingIsDecidedByTheOperationStateNotByTheConvertButton)
{
  {
    // A drop without video leaves Convert disabled: the idle window still closes.
    WindowFixture f;
    f.window->findChild<QPushButton*>("Btconvert")->setEnabled(false);
    f.window->Action("ActConvert")->setEnabled(false);
    EXPECT_TRUE(f.window->close());
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(f.quitQuestions, 0);
    EXPECT_EQ(f.cancelQuestions, 0);
  }
  {
    // Converting, and the user keeps the conversion: the window stays, nothing is cancelled.
    WindowFixture f;
    f.state = OS_CONVERTING;
    f.answerQuit = false;
    EXPECT_FALSE(f.window->close());
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(f.quitQuestions, 1);
    EXPECT_EQ(f.cancels, 0);
    QTest::qWait(100);
    EXPECT_TRUE(f.window->isVisible());
  }
  {
    // Yes cancels; the window closes once the worker has stopped, not before.
    WindowFixture f;
    f.state = OS_CONVERTING;
    f.answerQuit = true;
    EXPECT_FALSE(f.window->close());
    EXPECT_EQ(f.cancels, 1);
    QTest::qWait(100);
    EXPECT_TRUE(f.window->isVisible()) << "the worker is still stopping";
    // A second close while cancelling asks nothing more and does not cancel twice.
    EXPECT_FALSE(f.window->close());
    EXPECT_EQ(f.quitQuestions, 1);
    EXPECT_EQ(f.cancels, 1);
    f.state = OS_IDLE;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.window->isVisible(); }, 60000));
    EXPECT_EQ(f.haltOffers, 0);
  }
}

TEST(MainWindow, AWorkerThatDoesNotStopGetsTheHaltOfferAfterABoundedWait)
{
  WindowFixture f(nullptr, 150);
  f.state = OS_CONVERTING;
  f.answerQuit = true;
  f.answerHalt = false;
  EXPECT_FALSE(f.window->close());
  // Refused once: the wait starts again and the offer comes back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.haltOffers >= 2; }, 60000));
  EXPECT_EQ(f.halts, 0);
  EXPECT_TRUE(f.window->isVisible());
  f.answerHalt = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.halts == 1; }, 60000));
}

// Quitting during a conversion asks one question that holds every choice the quit leaves:
// go on, save the changed project or not, delete the unfinished DVD folder or not. Nothing
// is asked again before the window goes.
TEST(MainWindow, QuittingDuringAConversionAsksOneQuestionWithTheChoicesLeft)
{
  int saveQuestions = 0;
  WindowFixture f(nullptr, kCloseWaitMs, "/nonexistent", false, [&](TMainWindowHooks& h) {
    h.ask_quit = nullptr; // the window's own box
    h.ask_save = [&](const QString&) {
      ++saveQuestions;
      return TSaveAnswer::No;
    };
  });
  f.job->Project().Add(); // a titleset added since the project was opened
  ASSERT_TRUE(f.job->ProjectChanged());
  f.state = OS_CONVERTING;
  QStringList boxes, buttons;
  bool offersFolder = false;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    boxes << box->objectName();
    for (QAbstractButton* b : box->buttons())
      buttons << b->objectName();
    offersFolder = box->checkBox() != nullptr;
    if (auto* quit = box->findChild<QPushButton*>("BtQuit"))
      quit->click();
    else
      box->reject();
  });
  answer.start();
  EXPECT_FALSE(f.window->close());
  EXPECT_EQ(f.cancels, 1);
  f.state = OS_IDLE;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.window->isVisible(); }, 60000));
  answer.stop();
  EXPECT_EQ(boxes, QStringList{"QuitPrompt"});
  EXPECT_TRUE(buttons.contains("BtSaveAndQuit") && buttons.contains("BtQuit") &&
              buttons.contains("BtKeepWorking"))
      << buttons.join(' ').toStdString();
  EXPECT_TRUE(offersFolder) << "the unfinished folder is not offered";
  EXPECT_EQ(saveQuestions, 0) << "the project was asked about a second time";
}

TEST(MainWindow, AStopSignalCancelsWithoutAQuestionThenCloses)
{
  WindowFixture f;
  f.state = OS_CONVERTING;
  f.window->RequestCloseBySignal();
  EXPECT_EQ(f.cancelQuestions + f.quitQuestions, 0);
  EXPECT_EQ(f.cancels, 1);
  EXPECT_TRUE(f.window->isVisible());
  f.state = OS_IDLE;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.window->isVisible(); }, 60000));
}

// Puts the log and preview panels in the given areas of the window, both shown, and lets
// the layout settle.
void PlacePanels(TFrm_LumveroMain& w, Qt::DockWidgetArea logArea, Qt::DockWidgetArea previewArea)
{
  auto* log = w.findChild<QDockWidget*>("Dkp_Log");
  auto* preview = w.findChild<QDockWidget*>("Dkp_Preview");
  w.addDockWidget(logArea, log);
  w.addDockWidget(previewArea, preview);
  log->show();
  preview->show();
  QTest::qWait(20);
}

TEST(MainWindow, ShrinkingKeepsTheSegmentWindowAtItsMinimum)
{
  WindowFixture f;
  TFrm_LumveroMain& w = *f.window;
  QWidget* segments = w.centralWidget();
  struct Case
  {
    const char* what;
    Qt::DockWidgetArea log, preview;
  };
  const Case cases[] = {
      {"log below, preview right", Qt::BottomDockWidgetArea, Qt::RightDockWidgetArea},
      {"both at the sides", Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea},
      {"both across", Qt::TopDockWidgetArea, Qt::BottomDockWidgetArea},
  };
  for (const Case& c : cases) {
    PlacePanels(w, c.log, c.preview);
    w.resize(10, 10);
    QTest::qWait(20);
    EXPECT_GE(segments->width(), segments->minimumWidth()) << c.what;
    EXPECT_GE(segments->height(), segments->minimumHeight()) << c.what;
  }
}

TEST(MainWindow, AfterADockResizeTwoSidePanelsGoBackToTheirDefaultSizes)
{
  WindowFixture f;
  TFrm_LumveroMain& w = *f.window;
  auto* log = w.findChild<QDockWidget*>("Dkp_Log");
  auto* preview = w.findChild<QDockWidget*>("Dkp_Preview");
  struct Case
  {
    const char* what;
    Qt::DockWidgetArea log;
    bool back_to_default; // false: the preview keeps the width it was dragged to
  };
  const Case cases[] = {
      {"log at the other side", Qt::LeftDockWidgetArea, true},
      {"log below", Qt::BottomDockWidgetArea, false},
  };
  for (const Case& c : cases) {
    PlacePanels(w, c.log, Qt::RightDockWidgetArea);
    w.resize(1600, 1000);
    QTest::qWait(50);
    // The user drags the preview's edge wider.
    const int dragged = preview->sizeHint().width() + 150;
    w.resizeDocks({preview}, {dragged}, Qt::Horizontal);
    QTest::qWait(50);
    if (c.back_to_default) {
      EXPECT_EQ(preview->width(), std::min(preview->sizeHint().width(), preview->maximumWidth())) << c.what;
      EXPECT_EQ(log->width(), std::min(log->sizeHint().width(), log->maximumWidth())) << c.what;
    } else {
      EXPECT_EQ(preview->width(), std::min(dragged, preview->maximumWidth())) << c.what;
      EXPECT_GT(preview->width(), preview->sizeHint().width()) << c.what;
    }
  }
}

TEST(MainWindow, AtTheSmallestWindowTheLogPanelKeepsItsMinimumWidth)
{
  WindowFixture f;
  TFrm_LumveroMain& w = *f.window;
  auto* log = w.findChild<QDockWidget*>("Dkp_Log");
  auto* view = w.findChild<QTreeView*>("LvLog");
  struct Case
  {
    const char* what;
    Qt::DockWidgetArea log, preview;
  };
  const Case cases[] = {
      {"log below, preview right", Qt::BottomDockWidgetArea, Qt::RightDockWidgetArea},
      {"log left, preview right", Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea},
      {"both right", Qt::RightDockWidgetArea, Qt::RightDockWidgetArea},
      {"log right, preview below", Qt::RightDockWidgetArea, Qt::BottomDockWidgetArea},
  };
  for (const Case& c : cases) {
    PlacePanels(w, c.log, c.preview);
    w.resize(10, 10);
    QTest::qWait(50);
    EXPECT_GE(log->width(), log->minimumSizeHint().width()) << c.what;
    // The times stay readable: the whole When column fits in the view.
    EXPECT_GE(view->viewport()->width(), view->columnWidth(0)) << c.what;
  }
}

TEST(MainWindow, ThePanelLayoutAndTheWhenColumnComeBackAtTheNextStart)
{
  {
    WindowFixture f;
    TFrm_LumveroMain& w = *f.window;
    w.addDockWidget(Qt::TopDockWidgetArea, w.findChild<QDockWidget*>("Dkp_Log"));
    w.findChild<QTreeView*>("LvLog")->setColumnWidth(0, 222);
    ASSERT_TRUE(w.close());
  }
  WindowFixture again(nullptr, kCloseWaitMs, "/nonexistent", true);
  TFrm_LumveroMain& w = *again.window;
  EXPECT_EQ(w.dockWidgetArea(w.findChild<QDockWidget*>("Dkp_Log")), Qt::TopDockWidgetArea);
  EXPECT_EQ(w.findChild<QTreeView*>("LvLog")->columnWidth(0), 222);
}

// The first start opens at two thirds of the screen, the preview at two fifths of it; the
// next start comes back at the size the user left.
TEST(MainWindow, FirstStartTakesTwoThirdsOfTheScreenThenTheUsersSize)
{
  {
    WindowFixture f;
    TFrm_LumveroMain& w = *f.window;
    QApplication::processEvents();
    const QRect available = w.screen()->availableGeometry();
    EXPECT_EQ(w.size(),
              QSize(available.width() * 2 / 3, available.height() * 2 / 3).expandedTo(w.minimumSize()));
    EXPECT_GE(w.findChild<QDockWidget*>("Dkp_Preview")->width(), w.width() * 2 / 5 - 10);
    w.resize(700, 520);
    ASSERT_TRUE(w.close());
  }
  WindowFixture again(nullptr, kCloseWaitMs, "/nonexistent", true);
  EXPECT_EQ(again.window->size(), QSize(700, 520));
}

TEST(MainWindow, ResetFormsNeedsTheResetFileAndPutsThePanelsBack)
{
  const std::filesystem::path folder = test::TestFolder("reset_forms");
  std::ofstream(folder / "form_placement.ini") << "[Qvd]\nwidth=700\nheight=500\n";
  WindowFixture f(nullptr, kCloseWaitMs, QString::fromStdString(folder.string()));
  TFrm_LumveroMain& w = *f.window;
  ASSERT_TRUE(w.Action("ActResetForms")->isEnabled());
  auto* log = w.findChild<QDockWidget*>("Dkp_Log");
  auto* preview = w.findChild<QDockWidget*>("Dkp_Preview");
  log->setFloating(true);
  w.addDockWidget(Qt::LeftDockWidgetArea, preview);
  preview->hide();
  w.Action("ActResetForms")->trigger();
  EXPECT_FALSE(log->isFloating());
  EXPECT_EQ(w.dockWidgetArea(log), Qt::BottomDockWidgetArea);
  EXPECT_EQ(w.dockWidgetArea(preview), Qt::RightDockWidgetArea);
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(w.size(), QSize(700, 500));
}

// "Open Log file" shows this run's lines, though the main log is otherwise written at exit.
TEST(MainWindow, OpenLogFileWritesThisRunsLinesFirst)
{
  App();
  const std::filesystem::path dir = test::TestFolder("open_log");
  TCustomLog log;
  log.ClearFiles();
  TLogFile& file = log.AddFile();
  file.SetFqFileName((dir / "main.log").string());
  log.Start();
  QStringList opened;
  WindowFixture f(&log, kCloseWaitMs, "/nonexistent", false, [&opened](TMainWindowHooks& h) {
    h.open_url = [&opened](const QString& url) { opened << url; };
  });
  log.AddLog(LK_INFO, "a line of this run");
  QAction* open = f.window->findChild<QAction*>("MnuOpenLog");
  ASSERT_NE(open, nullptr);
  open->trigger();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(QUrl(opened[0]).toLocalFile().toStdString(), (dir / "main.log").string());
  std::ifstream in(dir / "main.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("a line of this run"), std::string::npos) << text;
  log.Stop();
}

TEST(MainWindow, LogViewShowsTheLogLinesAndWarningsBringThePanelUp)
{
  App();
  TCustomLog log;
  log.ClearFiles();
  log.Start();
  WindowFixture f(&log);
  TFrm_LumveroMain& w = *f.window;
  log.SetOnLogAdded([&w](TCustomLog&, const TLogRecord& r) { w.LogLogAdded(r); });
  auto* dock = w.findChild<QDockWidget*>("Dkp_Log");
  dock->hide();
  auto* view = w.findChild<QTreeView*>("LvLog");
  QAbstractItemModel* m = view->model();
  const int before = m->rowCount();

  log.AddLog(LK_INFO, "beta line");
  log.AddLog(LK_DECORATION, "Alpha <b>line</b>");
  EXPECT_FALSE(dock->isVisible()) << "ordinary lines leave the panel as it is";
  log.AddLog(LK_WARNING, "careful");
  EXPECT_TRUE(dock->isVisible());
  ASSERT_EQ(m->rowCount(), before + 3);

  // Our lines in the view's order, with their backgrounds.
  auto shown = [&] {
    std::vector<std::pair<QString, QVariant>> rows;
    for (int i = 0; i < m->rowCount(); ++i) {
      const QString t = m->index(i, 1).data().toString();
      if (t == "beta line" || t == "Alpha <b>line</b>" || t == "careful")
        rows.emplace_back(t, m->index(i, 1).data(Qt::BackgroundRole));
    }
    return rows;
  };
  // By description, case-insensitively; the text is shown as it stands.
  view->sortByColumn(1, Qt::AscendingOrder);
  auto rows = shown();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, "Alpha <b>line</b>");
  EXPECT_EQ(rows[1].first, "beta line");
  EXPECT_EQ(rows[2].first, "careful");
  EXPECT_EQ(rows[0].second.value<QBrush>().color(), QColor(254, 255, 195));
  EXPECT_FALSE(rows[1].second.isValid());
  EXPECT_EQ(rows[2].second.value<QBrush>().color(), QColor(255, 204, 0));
  // By time, most recent first.
  view->sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(m->index(0, 1).data().toString(), "careful");
  EXPECT_FALSE(m->index(0, 0).data().toString().isEmpty()) << "the When column";
  rows = shown();
  EXPECT_EQ(rows[2].first, "beta line");
  log.SetOnLogAdded({});
  log.Stop();
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// The media libraries do not load: a start without a window ends at once; the window opens,
// says so, and keeps what does not need them.
TEST(MainWindow, AStartWithoutTheMediaLibrariesOpensAndSaysSo)
{
  App();
  QSettings().remove("main_form");
  TCustomLog log;
  log.ClearFiles();
  log.Start();
  test::THeadlessJob harness;
  harness.services.init_media = [](std::string& error) {
    error = "libavcodec.so.61: cannot open shared object file";
    return false;
  };
  TStartupDecision decision;
  {
    TMainJob headless(harness.settings, harness.services);
    TRunExitStatus early = EXIT_CONVERTED;
    EXPECT_FALSE(headless.Open(decision, early));
    EXPECT_EQ(early, EXIT_CONVERSION_FAILED);
  }
  harness.services.open_without_media = true;
  TMainJob& job = harness.Job();
  TRunExitStatus early = EXIT_CONVERTED;
  ASSERT_TRUE(job.Open(decision, early));
  EXPECT_FALSE(job.MediaAvailable());
  log.ProcessNotifications();
  bool said = false;
  for (const auto& r : log.LogEvents())
    if (r->Kind == LK_ERROR && (r->localised + r->Unlocalised)
                                       .find("FFMPEG load error: libavcodec.so.61: cannot open shared object "
                                             "file") != std::string::npos)
      said = true;
  EXPECT_TRUE(said) << "the loader's error is not in the log";

  TMainWindowHooks hooks;
  hooks.program_folder = "/nonexistent";
  TFrm_LumveroMain w(job, &log, hooks);
  w.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.statusBar()->currentMessage().contains("media libraries"))
      << w.statusBar()->currentMessage().toStdString();
  for (const char* off : {"ActSettings", "ActSetGeneral", "ActSetMenu", "ActConvert"}) {
    SCOPED_TRACE(off);
    EXPECT_FALSE(w.Action(off)->isEnabled());
  }
  EXPECT_FALSE(w.findChild<QPushButton*>("Btconvert")->isEnabled());
  // The state's next refresh keeps them off.
  w.UpdateConvertState();
  EXPECT_FALSE(w.Action("ActSettings")->isEnabled());
  EXPECT_FALSE(w.Action("ActConvert")->isEnabled());
  // (New Project waits for a project to replace.)
  for (const char* on : {"ActLoadProject", "ActAddSegment", "ActAbout"}) {
    SCOPED_TRACE(on);
    EXPECT_TRUE(w.Action(on)->isEnabled());
  }
  // Nothing converts, whatever asks for it.
  EXPECT_FALSE(job.Convert());
  EXPECT_EQ(job.OperationStatus(), OPS_CONVERSION_FAILED);
  log.Stop();
}

} // namespace
} // namespace qv
