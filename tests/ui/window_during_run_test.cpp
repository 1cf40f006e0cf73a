// The main window while a conversion or a burn runs, held to the one list of what acts then:
// every command the list greys is greyed and its hint says why, those acting on the user's
// project say so, those steering the run act, the tree's rows take no edit and say why when
// tried; afterwards every command is back as it was. A conversion's tray hint names the
// project the run builds, not the name a Save As gave the user's project meanwhile.
#include "app/actions_during_run.h"
#include "app/main_job.h"
#include "app/tree_editing.h"
#include "audio/pcm_output.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "during_run_walk.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"
#include "window_harness.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <thread>
#include <utility>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The tree's keys and double click on a row, while s runs: the status bar says why nothing
// happens.
std::vector<std::string> TreeAttempts(TFrm_LumveroMain& w, TOperationState s)
{
  std::vector<std::string> faults;
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  const QString why = test::DuringRunWords(TDuringRun::Greyed, s);
  const QModelIndex row = tree->model()->index(0, 0);
  const auto said = [&](const char* what) {
    if (w.statusBar()->currentMessage() != why) faults.push_back(std::string(what) + " says nothing");
    w.statusBar()->clearMessage();
  };
  w.statusBar()->clearMessage();
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
  said("a double click");
  for (const auto& [key, name] : {std::pair{Qt::Key_F2, "F2"}, std::pair{Qt::Key_Delete, "Delete"},
                                  std::pair{Qt::Key_Space, "Space"}}) {
    QTest::keyClick(tree, key);
    said(name);
  }
  return faults;
}

// A sound device that plays nothing, in real time.
struct TQuietPcm final : IPcmDevice
{
  int rate = 1;
  bool Open(int sample_rate, int, int, int, std::uint32_t) override
  {
    rate = std::max(sample_rate, 1);
    return true;
  }
  bool Write(const std::uint8_t*, int frames) override
  {
    std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(frames) * 1'000'000 / rate));
    return true;
  }
  void Drop() override {}
  long Delay() override { return 0; }
  void Close() override {}
};

// The preview of a sound's row, from the tree's menu while s runs: it plays the user's project.
std::string PlayDuringRun(TFrm_LumveroMain& w)
{
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  auto* model = dynamic_cast<ProjectTreeModel*>(tree->model());
  const QModelIndex sound = test::FindTreeNode(*model, [](const TreeNode& n) { return NodeHasAudio(n); });
  if (!sound.isValid()) return "no sound's row";
  QMenu* menu = w.TreeEditing()->PrepareContextMenu(sound);
  QAction* play = w.Action("ActPlayAudio");
  if (!menu || !menu->actions().contains(play) || !play->isEnabled()) return "Play audio is not offered";
  play->trigger();
  if (!w.AudioPreviewPlaying()) return "nothing plays";
  w.StopAudioPreview();
  return "";
}

struct RunState
{
  const char* name;
  TOperationState state;
};

TEST(WindowDuringRun, EveryCommandKeepsToTheListWhileAConversionOrABurnRuns)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  for (const RunState& run : {RunState{"burning", OS_BURNING}, RunState{"converting", OS_CONVERTING}}) {
    SCOPED_TRACE(run.name);
    test::TWindowHarness rig;
    TOperationState state = OS_IDLE;
    rig.hooks.state = [&state] { return state; };
    rig.hooks.audio_device = [] { return std::make_unique<TQuietPcm>(); };
    int settingsOpened = 0;
    rig.hooks.exec_options = [&](int) {
      ++settingsOpened;
      return false;
    };
    rig.settings.Settings().SetGen_Workingfolder(
        test::TestFolder(std::string("during_") + run.name).string());
    TMainJob& job = rig.Job();
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    w.AddFiles({QString::fromStdString(clip)});
    ASSERT_EQ(job.Project().Count(), 1);
    // A titleset chosen: the commands on it are enabled before the run.
    auto* tree = w.findChild<QTreeView*>("TVSegments");
    tree->setCurrentIndex(tree->model()->index(1, 0));
    ASSERT_TRUE(w.Action("ActSettings")->isEnabled());
    ASSERT_TRUE(w.Action("ActAddSegment")->isEnabled());
    std::map<std::string, std::pair<bool, QString>> before;
    for (const TReachDuringRun& r : ReachableDuringRun())
      if (QAction* a = w.Action(r.name)) before[r.name] = {a->isEnabled(), a->toolTip()};

    state = run.state;
    ASSERT_TRUE(test::WaitFor([&] { return w.Action("ActConvert")->text() == "Cancel"; }));
    // A rule that enables a command by itself meanwhile does not reach it.
    w.Action("ActSettings")->setEnabled(true);
    const std::vector<std::string> faults = test::WalkDuringRun(w, job, clip, run.state);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    const std::vector<std::string> tried = TreeAttempts(w, run.state);
    EXPECT_TRUE(tried.empty()) << ::testing::PrintToString(tried);
    EXPECT_EQ(PlayDuringRun(w), "");
    w.Action("ActSettings")->trigger();
    EXPECT_EQ(settingsOpened, 0) << "the settings opened during the run";

    state = OS_IDLE;
    ASSERT_TRUE(test::WaitFor([&] { return w.Action("ActConvert")->text() == "Convert"; }));
    for (const auto& [name, was] : before) {
      const QAction* a = w.Action(name.c_str());
      EXPECT_EQ(a->toolTip(), was.second) << name << "'s hint after the run";
      if (name == "ActSettings" || name == "ActAddSegment") {
        EXPECT_TRUE(a->isEnabled()) << name;
      }
    }
    EXPECT_TRUE(tree->model()->flags(tree->model()->index(1, 0)) & Qt::ItemIsEnabled)
        << "the titleset's row after the run";
  }
}

// A double click on a row during a conversion says why nothing happens, where the user looks:
// the conversion's details, which change many times a second, leave the word in the status bar
// a while. The window's clock stands still from the click; a round of the window after the
// details have moved on still shows the word, the first round past the while shows them again.
TEST(WindowDuringRun, TheReasonForADoubleClickStaysWhileTheConversionGoesOn)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  // Long enough for the details to move on many times.
  const std::string clip = test::MakeMediaFile(
      (fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "pal_20s.mp4",
      "-f lavfi -i testsrc2=size=720x576:rate=25:duration=20 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  ASSERT_FALSE(clip.empty());
  test::TWindowHarness rig;
  TLumveroSettings& settings = rig.settings.Settings();
  settings.SetGen_Workingfolder((test::TestFolder("double_click_reason") / "work").string());
  settings.Burn_On_Dvd = false;
  settings.Enc_target_size = test::kTestTargetMb;
  QElapsedTimer real;
  real.start();
  std::optional<std::int64_t> frozen;
  rig.hooks.now_ms = [&] { return frozen ? *frozen : real.elapsed(); };
  rig.hooks.ask_cancel = [](const QString&) { return true; };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  auto* poll = w.findChild<QTimer*>("PollTimer");
  ASSERT_NE(poll, nullptr);
  const QString why = "Not available while the DVD is being made";

  // Each step is taken in a round of the window, after the window's own look at the run.
  enum Step { ShowingDetails, Clicked, DetailsMoved, WhileOver, Done } step = ShowingDetails;
  std::string detailAtClick;
  QString shownAfterMove, shownAfterWhile;
  QObject::connect(poll, &QTimer::timeout, &w, [&] {
    if (job.OperationState() != OS_CONVERTING) return;
    const std::string detail = job.Progress().detail;
    switch (step) {
    case ShowingDetails:
      if (detail.empty() || w.statusBar()->currentMessage() != QString::fromStdString(detail)) return;
      frozen = real.elapsed();
      detailAtClick = detail;
      QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {},
                         tree->visualRect(tree->model()->index(1, 0)).center());
      step = Clicked;
      return;
    case Clicked:
      // Seen moved in this round, so the window's next round has taken it.
      if (detail != detailAtClick) step = DetailsMoved;
      return;
    case DetailsMoved:
      shownAfterMove = w.statusBar()->currentMessage();
      *frozen += 8000;
      step = WhileOver;
      return;
    case WhileOver:
      shownAfterWhile = w.statusBar()->currentMessage();
      step = Done;
      w.ConvertOrCancel(); // nothing more to see
      return;
    case Done:
      return;
    }
  });
  w.ConvertOrCancel();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  ASSERT_EQ(step, Done) << "the conversion ended at step " << step;
  EXPECT_EQ(shownAfterMove, why) << "the details took the reason's place";
  EXPECT_NE(shownAfterWhile, why) << "the reason stays for good";
  EXPECT_FALSE(shownAfterWhile.isEmpty());
}

TEST(WindowDuringRun, TheTrayHintNamesTheProjectTheConversionBuilds)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = test::PalClip2s();
  ASSERT_FALSE(clip.empty());
  const fs::path dir = test::TestFolder("tray_names_run");
  test::TWindowHarness rig;
  TLumveroSettings& settings = rig.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.Burn_On_Dvd = false;
  settings.Enc_target_size = test::kTestTargetMb;
  rig.hooks.choose_save_file = [&](const QString&, const QString&) {
    return QString::fromStdString((dir / "Renamed meanwhile.Quivproj").string());
  };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_TRUE(job.SaveProject((dir / "Started as.Quivproj").string(), false));
  // Opened as a user opens it: a Save As names it after its new file.
  w.AddFiles({QString::fromStdString((dir / "Started as.Quivproj").string())});
  ASSERT_EQ(job.Project().Project_Name, "Started as");

  // Once the build runs the user's project is saved under another name; the hints the tray
  // shows from then on are taken.
  bool renamed = false;
  QStringList hints;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (job.OperationState() != OS_CONVERTING) return;
    if (!std::exchange(renamed, true)) {
      w.Action("ActSaveProjectAs")->trigger();
      return;
    }
    if (hints.isEmpty() || hints.back() != w.TrayHint()) hints << w.TrayHint();
  });
  watch.start();
  w.ConvertOrCancel();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  watch.stop();
  ASSERT_TRUE(renamed) << "the run ended before the window saw it";
  ASSERT_EQ(job.Project().Project_Name, "Renamed meanwhile");
  ASSERT_FALSE(hints.isEmpty());
  for (const QString& h : hints) {
    if (h.contains("Building")) {
      EXPECT_TRUE(h.startsWith("Started as - ")) << h.toStdString();
    }
  }
  EXPECT_TRUE(std::any_of(hints.begin(), hints.end(), [](const QString& h) {
    return h.contains("Building");
  })) << hints.join(" | ").toStdString();
}

} // namespace
} // namespace qv
