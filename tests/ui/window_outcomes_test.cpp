// What the window tells at the end of its commands: a conversion's outcome with the time it
// took, at its end; commands that hand over to the desktop or the sound device say what
// failed; the burn window of "Burn existing DVD" opens over the main window.
#include "app/main_job.h"
#include "app/prompt.h"
#include "audio/pcm_output.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "ui/burn_dialogs.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "window_harness.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Clip()
{
  return test::Clip44k();
}

// The user leaves the end-of-run box open a while; what the status bar said meanwhile is kept.
struct TSlowUserPrompt : TBatchPrompt
{
  // Null until the test fills it in: the prompt is handed to the services before rig.Window() is
  // called, and the status bar comes from that window.
  QStatusBar* bar = nullptr;
  QString shownUnderTheBox;
  TPromptAnswer Ask(const TPromptQuestion& q) override
  {
    if (q.id == "complete") {
      // Read before the wait, so it holds what stood there as the box opened. It stays empty if
      // the question never comes, and the comparison at the test's end then fails.
      if (bar) shownUnderTheBox = bar->currentMessage();
      // qWait keeps the event loop running, unlike a plain sleep, so the window can still change
      // its status bar during these 2.5 seconds. A duration measured only after the box would come
      // out longer by that much.
      QTest::qWait(2500);
    }
    return TBatchPrompt::Ask(q);
  }
};

TEST(WindowOutcomes, AConversionIsReportedAtItsEndWithItsOwnTime)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  test::TWindowHarness rig;
  TSlowUserPrompt slow;
  rig.services.prompt = &slow;
  TLumveroSettings& s = rig.settings.Settings();
  s.SetGen_Workingfolder((test::TestFolder("outcome_time") / "work").string());
  s.menu_template_name = "";
  s.Burn_On_Dvd = false;
  s.Enc_target_size = test::kTestTargetMb;
  TFrm_LumveroMain& w = rig.Window();
  slow.bar = w.statusBar();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(rig.Job().Project().Count(), 1);
  test::LogCapture log;
  w.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  ASSERT_EQ(rig.Job().OperationStatus(), OPS_SUCCESS);
  std::string logged;
  // rfind with position 0 is a prefix test, so a line with the phrase further in does not count.
  // Of several matches the last one is kept.
  for (const std::string& line : log.lines())
    if (line.rfind("Conversion completed in ", 0) == 0) logged = line;
  ASSERT_FALSE(logged.empty());
  // The box closed two and a half seconds later, and the window's events went on meanwhile.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return w.statusBar()->currentMessage().toStdString() == logged; }, 120000));
  // Repeats the comparison because the wait above yields only true or false; this one prints both
  // texts when they differ.
  EXPECT_EQ(w.statusBar()->currentMessage().toStdString(), logged) << "the status bar counts other time";
  EXPECT_EQ(slow.shownUnderTheBox.toStdString(), logged) << "the outcome came only after the box";
}

// A sound device that never opens.
struct TMissingPcm final : IPcmDevice
{
  // Refuses whatever format is asked for. Write refuses too, so a caller that carried on after the
  // failed Open would get nothing accepted either.
  bool Open(int, int, int, int, std::uint32_t) override { return false; }
  bool Write(const std::uint8_t*, int) override { return false; }
  void Drop() override {}
  long Delay() override { return 0; }
  void Close() override {}
};

TEST(WindowOutcomes, CommandsWithoutABrowserViewerOrSoundDeviceSaySo)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  test::TWindowHarness rig;
  rig.settings.Settings().SetGen_Workingfolder((test::TestFolder("outcome_silent") / "work").string());
  rig.settings.Settings().menu_template_name = "";
  QStringList asked;
  // Returning false is what makes a command report a failure; the address is noted first so that
  // the attempts can be counted.
  rig.hooks.open_external = [&asked](const QString& url) {
    asked << url;
    return false; // no browser, no viewer
  };
  rig.hooks.audio_device = [] { return std::make_unique<TMissingPcm>(); };
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(rig.Job().Project().Count(), 1);

  struct Case
  {
    const char* action;
    const char* said;
  };
  const Case cases[] = {
      {"ActOnlinehelp", "Online Help: "},
      {"ActBatch", "Batch: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A new capture for each case, and a cleared status bar, so that what is checked below comes
    // from this command alone.
    test::LogCapture log;
    w.statusBar()->clearMessage();
    QAction* a = w.findChild<QAction*>(c.action);
    ASSERT_NE(a, nullptr);
    a->trigger();
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(c.said))
        << w.statusBar()->currentMessage().toStdString();
    // Exactly one line: a failure logged twice is as wrong here as one not logged.
    EXPECT_EQ(log.count_containing(c.said), 1) << ::testing::PrintToString(log.lines());
  }
  // Two commands with one attempt each; a second try by either would make it 3.
  EXPECT_EQ(asked.size(), 2) << asked.join(", ").toStdString();

  // Play Audio on the source's sound stream.
  auto* model = dynamic_cast<ProjectTreeModel*>(w.findChild<QTreeView*>("TVSegments")->model());
  ASSERT_NE(model, nullptr);
  // A std::function because the lambda calls itself by name, which an auto variable does not
  // allow. It searches depth first: a row is tested, then its children, then the next row, and the
  // first sound stream found is returned up through the calls.
  std::function<const TreeNode*(const QModelIndex&)> audio =
      [&](const QModelIndex& parent) -> const TreeNode* {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      // The order of the tests matters: the node and its stream may be null and are checked before
      // they are read.
      if (const TreeNode* n = model->NodeAt(i); n && n->role == TreeNodeRole::InfoRow &&
                                                n->data.input_Stream &&
                                                n->data.input_Stream->st_stream_type == AVMEDIA_TYPE_AUDIO)
        return n;
      if (const TreeNode* found = audio(i)) return found;
    }
    return nullptr;
  };
  // The empty index stands for the invisible root, so the search starts at the top-level rows.
  const TreeNode* sound = audio({});
  ASSERT_NE(sound, nullptr);
  test::LogCapture log;
  w.statusBar()->clearMessage();
  w.PlayAudioNode(*sound);
  // The play thread opens the device; its end, on this thread, says the device failed.
  QElapsedTimer waited;
  waited.start();
  // Waits for both the end of playing and a message, since either may be seen before the other. If
  // nothing is ever said, the two-minute limit ends the loop and the checks below fail.
  while ((w.AudioPreviewPlaying() || w.statusBar()->currentMessage().isEmpty()) && waited.elapsed() < 120000)
    QTest::qWait(20);
  EXPECT_FALSE(w.AudioPreviewPlaying());
  EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("Play Audio: "))
      << w.statusBar()->currentMessage().toStdString();
  EXPECT_EQ(log.count_containing("Play Audio: no sound device"), 1) << ::testing::PrintToString(log.lines());
}

// The desktop's opener runs but finds no program for the address (it ends with a failure
// status): Online Help says so; an opener that succeeds leaves nothing said.
TEST(WindowOutcomes, OnlineHelpJudgesTheDesktopOpenerByItsExitStatus)
{
  test::OffscreenApp();
  const fs::path bin = test::TestFolder("opener_bin");
  const fs::path opener = bin / "xdg-open";
  const char* const oldPath = std::getenv("PATH");
  // The test's folder comes first, so a lookup of xdg-open by name finds the script before the
  // desktop's own. The old entries stay behind it, or "/usr/bin:/bin" if PATH was unset.
  const std::string path = bin.string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  struct Case
  {
    int status;
    bool said;
  };
  for (const Case c : {Case{3, true}, Case{0, false}}) {
    SCOPED_TRACE(c.status);
    // The marker's name carries the status, ran_3 and then ran_0, so the first run's marker cannot
    // end the second run's wait.
    const fs::path ran = bin / ("ran_" + std::to_string(c.status));
    {
      // The inner block closes the stream before the command is triggered; until then the text may
      // be unwritten, and Linux refuses to execute a file still open for writing.
      std::ofstream script(opener, std::ios::trunc);
      script << "#!/bin/sh\necho \"$1\" > '" << ran.string() << "'\nexit " << c.status << "\n";
    }
    // A newly created file has no execute permission.
    fs::permissions(opener, fs::perms::owner_all);
    test::TWindowHarness rig;
    rig.settings.Settings().SetGen_Workingfolder((test::TestFolder("opener") / "work").string());
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    test::LogCapture log;
    w.statusBar()->clearMessage();
    w.findChild<QAction*>("ActOnlinehelp")->trigger();
    // The opener ran with the address, and its status came back.
    QElapsedTimer waited;
    waited.start();
    // The marker alone is not enough, as the script writes it before it exits. The absence of a
    // notifier is not enough either, as there is none before the opener starts.
    while ((!fs::exists(ran) || !w.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly).isEmpty()) &&
           waited.elapsed() < 120000)
      QTest::qWait(20);
    ASSERT_TRUE(fs::exists(ran));
    EXPECT_TRUE(w.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly).isEmpty());
    // Delivers what is still queued before judging; otherwise the silent case could pass merely
    // because a message had not arrived yet.
    QApplication::processEvents();
    EXPECT_EQ(w.statusBar()->currentMessage().startsWith("Online Help: "), c.said)
        << w.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(log.count_containing("Online Help: no program of the desktop could open"), c.said ? 1 : 0)
        << ::testing::PrintToString(log.lines());
  }
  ::setenv("PATH", oldPath ? oldPath : "", 1);
}

TEST(WindowOutcomes, TheBurnWindowOfAnExistingFolderOpensOverTheMainWindow)
{
  test::OffscreenApp();
  const fs::path dir = test::TestFolder("outcome_burn_place");
  const fs::path folder = dir / "Trip";
  fs::create_directories(folder / "VIDEO_TS");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // folder is used.
  std::ofstream(folder / "VIDEO_TS" / "VIDEO_TS.IFO") << "x";
  test::TWindowHarness rig;
  rig.settings.Settings().SetGen_Workingfolder((dir / "work").string());
  // The drive is an image file in the test's folder, so no real burner is needed.
  rig.settings.Settings().Burn_Drive_Address = "stdio:" + (dir / "drive.img").string();
  rig.hooks.choose_burn_folder = [&](const QString&) { return QString::fromStdString(folder.string()); };
  QRect burnWindow;
  rig.hooks.burn_window_opened = [&](TFrm_CheckMedia& d) {
    // The delay lets the window take its place before it is measured. With d as the context, the
    // timer does not fire once the window is gone.
    QTimer::singleShot(200, &d, [&d, &burnWindow] {
      burnWindow = d.frameGeometry();
      d.reject();
    });
  };
  TFrm_LumveroMain& w = rig.Window();
  w.setGeometry(150, 100, 600, 450);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Taken while the window is exposed, because it is hidden before the burn window opens.
  const QRect main = w.frameGeometry();
  // The command is also offered while the window waits in the tray.
  w.hide();
  // False is expected because the timer above rejects the burn window.
  EXPECT_FALSE(test::BurnExistingToEnd(w, rig.Job()));
  // Still null if the hook or its timer never ran, which would leave no position to judge.
  ASSERT_FALSE(burnWindow.isNull());
  // Only the centre has to lie inside, so a burn window larger than the main window may stick out
  // at its edges.
  EXPECT_TRUE(main.contains(burnWindow.center()))
      << "burn window at " << burnWindow.x() << "," << burnWindow.y() << ", main window at " << main.x()
      << "," << main.y();
}

} // namespace
} // namespace qv
