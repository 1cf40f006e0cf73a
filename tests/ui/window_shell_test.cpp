// The main window's frame on the offscreen platform: a burn followed in the tray hint with its
// remaining time, the tray left for the burn window and taken again once the burn started,
// what the status bar says when the user stops a burn, the tray hint at the end of a
// conversion, the docked panels' maximum sizes, the tree's tool bar, and the audio preview,
// whose player asks this thread for its sound chain and stops before its stream goes.
#include "app/main_job.h"
#include "app/project_tree.h"
#include "app/window_state.h"
#include "audio/pcm_output.h"
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "event_waits.h"
#include "foundation/log_component.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "project/stream_base.h"
#include "ui/burn_dialogs.h"
#include "ui/gui_call_gate.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"
#include "window_harness.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::WhileOpen;

QApplication& App()
{
  return test::OffscreenApp();
}

// A one-title DVD folder of 2 s (made by outside tools), shared with the other window tests.
std::string SmallDvd()
{
  return test::MakeSmallDvdFolder((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string());
}

// A window whose "Burn existing DVD" burns a copy of the small DVD folder to a stdio pseudo
// drive; the burn window presses Burn as soon as it may (or Cancel when told).
struct BurnRig
{
  fs::path dir;
  fs::path folder;
  test::TWindowHarness rig;
  bool cancelWindow = false;
  int windowsOpened = 0;
  bool trayCheckedWhileOpen = false;

  explicit BurnRig(const std::string& name) : dir(test::TestFolder(name)), folder(dir / "Trip")
  {
    App();
    const std::string fixture = SmallDvd();
    EXPECT_FALSE(fixture.empty());
    fs::copy(fs::path(fixture) / "Trip", folder, fs::copy_options::recursive);
    TLumveroSettings& s = rig.settings.Settings();
    s.SetGen_Workingfolder((dir / "work").string());
    s.Burn_Drive_Address = "stdio:" + (dir / "disc.img").string();
    s.Burn_Writer = 0;
    rig.hooks.choose_burn_folder = [this](const QString&) { return QString::fromStdString(folder.string()); };
    rig.hooks.burn_window_opened = [this](TFrm_CheckMedia& d) {
      ++windowsOpened;
      d.SetTickMs(10);
      // The image of the first burn is at the drive's name when the next window opens: a check
      // that comes before the test's click asks about it, and the answer is to write over it.
      d.ask_replace_file = [](const QString&) { return true; };
      WhileOpen(d, [this, &d] {
        trayCheckedWhileOpen |= rig.Window().Action("ActTray")->isChecked();
        auto* button = d.findChild<QPushButton*>(cancelWindow ? "BtCancel" : "BtBurn");
        if (!button->isEnabled()) return false;
        button->click();
        return true;
      });
    };
  }
  TFrm_LumveroMain& Window() { return rig.Window(); }
};

TEST(WindowShell, TheTrayFollowsABurnItsWindowLeavesTheTrayAndTheStartGoesBack)
{
  BurnRig b("shell_burn_tray");
  TFrm_LumveroMain& w = b.Window();
  w.show();
  // The window sits in the tray (the icon itself needs a desktop: only the command is set).
  w.Action("ActTray")->setChecked(true);
  QStringList hints;
  auto look = [&] {
    if (hints.isEmpty() || hints.back() != w.TrayHint()) hints << w.TrayHint();
  };
  // The status beside each step of the burn's progress bar, with the time it came.
  struct Step
  {
    std::int64_t ms;
    QString status;
  };
  std::vector<Step> steps;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(w.statusBar(), &QStatusBar::messageChanged, look);
  QProgressBar* bar = w.findChild<QProgressBar*>("Pgb_progress");
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int) {
    look();
    if (bar->maximum() == 65535) steps.push_back({clock.elapsed(), w.HTML_Status()});
  });
  ASSERT_TRUE(test::BurnExistingToEnd(w, b.rig.Job()));
  QApplication::processEvents();
  EXPECT_FALSE(b.trayCheckedWhileOpen) << "the burn window opened while the window was in the tray";
  EXPECT_TRUE(w.Action("ActTray")->isChecked()) << "the window did not go back to the tray";
  const QString joined = hints.join(" | ");
  EXPECT_TRUE(hints.contains("Writing...")) << joined.toStdString();
  EXPECT_TRUE(std::any_of(hints.begin(), hints.end(), [](const QString& h) {
    return h.startsWith("Burning, ") && h.endsWith("% completed");
  })) << joined.toStdString();
  EXPECT_EQ(w.TrayHint(), "Successfully completed") << joined.toStdString();
  // While it writes, the burn says how long it still takes, at every step that comes once
  // some time has passed since its first: a small image is written in one step, which a busy
  // machine may hand over together with the first.
  for (const Step& step : steps) {
    if (step.ms >= steps.front().ms + 3) {
      EXPECT_TRUE(step.status.startsWith("Burning..., <b>") && step.status.endsWith(" remaining</b>"))
          << step.status.toStdString();
    }
  }
  EXPECT_FALSE(steps.empty());

  // A burn window closed without burning leaves the window out of the tray.
  b.cancelWindow = true;
  EXPECT_FALSE(test::BurnExistingToEnd(w, b.rig.Job()));
  QApplication::processEvents();
  EXPECT_EQ(b.windowsOpened, 2);
  EXPECT_FALSE(w.Action("ActTray")->isChecked());
}

// Convert (Cancel) and closing the window while a burn writes: each says what it does in the
// status bar, and the writing that goes on until the burn stops does not hide it.
TEST(WindowShell, StoppingABurnSaysSoInTheStatusBar)
{
  struct Case
  {
    const char* what;
    const char* said;
    std::function<void(TFrm_LumveroMain&)> stop;
  };
  const Case cases[] = {
      {"convert", "Cancelling burn...", [](TFrm_LumveroMain& w) { w.Action("ActConvert")->trigger(); }},
      {"close", "Aborting burn...", [](TFrm_LumveroMain& w) { w.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BurnRig b(std::string("shell_stop_burn_") + c.what);
    int asked = 0;
    b.rig.hooks.ask_cancel = [&](const QString&) {
      ++asked;
      return true;
    };
    b.rig.hooks.ask_quit = [&](const TQuitQuestion&) {
      ++asked;
      TQuitAnswer a;
      a.quit = true;
      return a;
    };
    TFrm_LumveroMain& w = b.Window();
    w.show();
    QStringList messages;
    bool stopped = false;
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& m) {
      messages << m;
      if (m == "Writing..." && !stopped) {
        stopped = true;
        c.stop(w);
      }
    });
    test::BurnExistingToEnd(w, b.rig.Job());
    QApplication::processEvents();
    EXPECT_EQ(asked, 1);
    const int said = int(messages.indexOf(c.said));
    ASSERT_GE(said, 0) << messages.join(" | ").toStdString();
    EXPECT_FALSE(messages.mid(said).contains("Writing...")) << messages.join(" | ").toStdString();
  }
}

TEST(WindowShell, AtTheEndOfAConversionTheTrayHintIsItsLastLogLine)
{
  App();
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const fs::path dir = test::TestFolder("shell_tray_end");
  TCustomLog log;
  log.ClearFiles();
  log.Start();
  test::TWindowHarness harness;
  harness.log = &log;
  TLumveroSettings& s = harness.settings.Settings();
  s.SetGen_Workingfolder((dir / "work").string());
  s.Burn_On_Dvd = false;
  s.Enc_target_size = test::kTestTargetMb;
  TFrm_LumveroMain& w = harness.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(harness.Job().Project().Count(), 1);
  bool building = false;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] { building |= w.TrayHint().contains("Building DVD"); });
  watch.start();
  w.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  watch.stop();
  QApplication::processEvents();
  ASSERT_EQ(harness.Job().OperationStatus(), OPS_SUCCESS);
  EXPECT_TRUE(building) << "the tray hint did not follow the build";
  EXPECT_TRUE(w.TrayHint().startsWith("Conversion completed in ")) << w.TrayHint().toStdString();
  log.Stop();
}

// The panels docked at the sides share the room the segment window leaves: the preview at
// most half of it; a hidden preview panel switches its display off.
TEST(WindowShell, DockedPanelsKeepTheirMaximaAndAHiddenPreviewIsDisabled)
{
  App();
  test::TWindowHarness harness;
  TFrm_LumveroMain& w = harness.Window();
  w.resize(1000, 700);
  w.show();
  auto* preview = w.findChild<QDockWidget*>("Dkp_Preview");
  auto* log = w.findChild<QDockWidget*>("Dkp_Log");
  const QWidget* segments = w.centralWidget();
  ASSERT_TRUE(preview && log && segments);
  w.addDockWidget(Qt::RightDockWidgetArea, preview);
  w.addDockWidget(Qt::LeftDockWidgetArea, log);
  preview->show();
  log->show();
  QApplication::processEvents();
  auto expected = [&](bool vertical, bool preview_here, bool log_here) {
    auto size = [&](QDockWidget* d, bool here) {
      return TPanelSize{here, vertical ? d->minimumSizeHint().height() : d->minimumSizeHint().width(),
                        vertical ? d->sizeHint().height() : d->sizeHint().width()};
    };
    const int space =
        vertical ? w.height() - segments->minimumHeight() - w.menuBar()->height() - w.statusBar()->height()
                 : w.width() - segments->minimumWidth();
    return DockedPanelMaxima(space, size(preview, preview_here), size(log, log_here), vertical);
  };
  TPanelMaxima both = expected(false, true, true);
  EXPECT_EQ(preview->maximumWidth(), both.preview);
  EXPECT_EQ(log->maximumWidth(), both.log);
  EXPECT_LT(preview->maximumWidth(), (w.width() - segments->minimumWidth()) / 2 + 1);
  EXPECT_LE(preview->width(), preview->maximumWidth());
  EXPECT_EQ(preview->maximumHeight(), QWIDGETSIZE_MAX);

  // A larger window gives more room.
  w.resize(1200, 700);
  QApplication::processEvents();
  both = expected(false, true, true);
  EXPECT_EQ(preview->maximumWidth(), both.preview);

  // The log alone at the bottom: its height is bounded, the preview at its side by the rest.
  w.addDockWidget(Qt::BottomDockWidgetArea, log);
  QApplication::processEvents();
  EXPECT_EQ(log->maximumHeight(), expected(true, false, true).log);
  EXPECT_EQ(log->maximumWidth(), QWIDGETSIZE_MAX);
  EXPECT_EQ(preview->maximumWidth(), expected(false, true, false).preview);

  auto* display = w.findChild<QWidget*>("PreviewWindow");
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(display->isEnabled());
  preview->hide();
  QApplication::processEvents();
  EXPECT_FALSE(display->isEnabled());
  preview->show();
  QApplication::processEvents();
  EXPECT_TRUE(display->isEnabled());
}

// The tree has the add button its first-start hint speaks of: a click opens the file prompt.
TEST(WindowShell, TheTreeToolBarHoldsTheAddCommands)
{
  App();
  test::TWindowHarness harness;
  TFrm_LumveroMain& w = harness.Window();
  w.show();
  auto* bar = w.centralWidget()->findChild<QToolBar*>("Tb_Segments");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  const QList<QAction*> actions = bar->actions();
  for (const char* name : {"ActAddSegment", "ActAppendSegment", "ActSettings"})
    EXPECT_TRUE(actions.contains(w.Action(name))) << name;
  auto* add = qobject_cast<QToolButton*>(bar->widgetForAction(w.Action("ActAddSegment")));
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(add->text(), "Add video file");
  EXPECT_FALSE(add->icon().isNull());
  EXPECT_TRUE(w.statusBar()->findChild<QWidget*>("LbProjectStatus") != nullptr);
  // The button opens the prompt for files; Escape closes it. "Burn existing DVD" asks for
  // a folder or an image the same way.
  QString opened;
  QTimer close;
  close.setInterval(20);
  QObject::connect(&close, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      opened = QString(modal->metaObject()->className()) + ": " + modal->windowTitle();
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  });
  close.start();
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(opened, "QFileDialog: Select a video, audio or subtitle file");
  opened.clear();
  w.Action("ActBurnDvd")->trigger();
  close.stop();
  EXPECT_TRUE(opened.endsWith(": Select a folder containing a video DVD: (IFO/VOB/BUP fileset or ISO image)"))
      << opened.toStdString();
}

// ---- the audio preview ----------------------------------------------------------------------

std::string Clip44k()
{
  return test::Clip44k();
}

// A sound device that plays in real time and says when it was opened.
struct TPacedPcm final : IPcmDevice
{
  std::shared_ptr<std::atomic<int>> opened;
  int r = 0;
  bool Open(int sample_rate, int, int, int, std::uint32_t) override
  {
    r = sample_rate;
    opened->store(sample_rate);
    return true;
  }
  bool Write(const std::uint8_t*, int n) override
  {
    std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(n) * 1'000'000 / std::max(r, 1)));
    return true;
  }
  void Drop() override {}
  long Delay() override { return 0; }
  void Close() override {}
};

// The output stream's sound chain is made on the window's thread: while that thread does
// not run its events, nothing plays. New Project and removing the stream stop the player
// before the stream it reads goes.
TEST(WindowShell, TheAudioPreviewAsksThisThreadForItsChainAndStopsBeforeItsStreamGoes)
{
  App();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = Clip44k();
  ASSERT_FALSE(clip.empty());
  test::TWindowHarness harness;
  harness.settings.Settings().SetGen_Workingfolder((test::TestFolder("shell_audio") / "work").string());
  auto opened = std::make_shared<std::atomic<int>>(0);
  harness.hooks.audio_device = [opened] {
    auto d = std::make_unique<TPacedPcm>();
    d->opened = opened;
    return d;
  };
  harness.hooks.ask_save = [](const QString&) { return TSaveAnswer::No; };
  TFrm_LumveroMain& w = harness.Window();
  w.show();
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  auto* model = dynamic_cast<ProjectTreeModel*>(tree->model());
  auto outputAudio = [](const TreeNode& n) {
    return n.role == TreeNodeRole::OutputStream && n.data.OutputStream() &&
           n.data.OutputStream()->media_type() == AVMEDIA_TYPE_AUDIO;
  };
  auto play = [&] {
    w.AddFiles({QString::fromStdString(clip)});
    const QModelIndex node = test::FindTreeNode(*model, outputAudio);
    if (!node.isValid()) return false;
    tree->setCurrentIndex(node);
    w.TreeEditing()->UpdateActions();
    opened->store(0);
    w.Action("ActPlayAudio")->trigger();
    return w.AudioPreviewPlaying();
  };

  ASSERT_TRUE(play());
  // This thread holds still: the play thread waits for it before it makes its output.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(opened->load(), 0) << "the sound chain was made on the play thread";
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened->load() > 0; }, 120000)) << "nothing played";
  EXPECT_EQ(opened->load(), 48000);

  w.Action("ActNewProject")->trigger();
  EXPECT_EQ(harness.Job().Project().Count(), 0);
  EXPECT_FALSE(w.AudioPreviewPlaying()) << "New Project left the player on the old stream";

  ASSERT_TRUE(play());
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened->load() > 0; }, 120000));
  tree->setCurrentIndex(test::FindTreeNode(*model, outputAudio));
  w.TreeEditing()->UpdateActions();
  ASSERT_TRUE(w.Action("ActRemoveStream")->isEnabled());
  w.Action("ActRemoveStream")->trigger();
  EXPECT_FALSE(w.AudioPreviewPlaying()) << "removing the stream left the player on it";
}

// A worker's call runs on this thread while the gate is open; a close lets a waiting worker
// go without the call, which never runs afterwards.
TEST(WindowShell, AClosedGuiCallGateReleasesItsWorker)
{
  App();
  QObject context;
  std::atomic<int> ran{0};
  auto gate = TGuiCallGate::Make(&context);
  bool done = false;
  std::thread open(
      [&] { done = gate->Run([&] { ran += QThread::currentThread() == context.thread() ? 1 : 100; }); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load() > 0; }, 60000));
  open.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(ran.load(), 1);

  // This thread runs no events: the worker waits until the close.
  std::thread waiting([&] { done = gate->Run([&] { ++ran; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate->Close();
  waiting.join();
  QApplication::processEvents();
  EXPECT_FALSE(done);
  EXPECT_EQ(ran.load(), 1);
}

} // namespace
} // namespace qv
