// A conversion fits the menu texts for the disc, not for the user: a saved project whose title
// is too long for its menu line is converted through the window; what the user reaches while it
// runs is greyed or acts on the user's project (Save As writes the same bytes), and afterwards
// it saves to the same bytes, reads as unchanged and quitting asks nothing.
#include "app/actions_during_run.h"
#include "app/main_job.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "during_run_walk.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "subtitles/subtitle_map32.h"
#include "ui/tree_editing_view.h"
#include "window_harness.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Clip2s()
{
  return test::MakeMediaFile((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "keeps_project_2s.mp4",
                             "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

std::string Contents(const fs::path& file)
{
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The lines of after that differ from before's at the same place, for the failure's message.
std::string ChangedLines(const std::string& before, const std::string& after)
{
  std::istringstream a(before), b(after);
  std::string x, y, out;
  for (int n = 1; std::getline(b, y); ++n)
    if (!std::getline(a, x) || x != y) out += std::to_string(n) + ": " + y + "\n";
  return out;
}

// The text sizes of the project's menu styles, by style.
std::map<std::string, int> StyleSizes(Tinput_titlesets& p)
{
  std::map<std::string, int> sizes;
  for (int i = 0; i < p.menu_template.TypeSettings.Count(); ++i)
    sizes[p.menu_template.TypeSettings.Settings(i)->Name] =
        p.menu_template.TypeSettings.Settings(i)->Font.Size;
  return sizes;
}

TEST(ConversionKeepsProject, AConvertedProjectSavesAsItWasAndQuitsWithoutAsking)
{
  test::OffscreenApp();
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  InstallTextFitter(); // as the program's start does
  const std::string clip = Clip2s();
  ASSERT_FALSE(clip.empty());
  const fs::path dir = test::TestFolder("keeps_project");
  // The project's file name is the disc's name, the title of its menus: far too long for them.
  const std::string name = "Our unforgettable summer holidays by the sea with the whole family and friends";
  for (const char* sub : {"first", "before", "during", "after"})
    fs::create_directories(dir / sub);
  const fs::path first = dir / "first" / (name + ".Quivproj");
  const fs::path before = dir / "before" / (name + ".Quivproj");
  const fs::path during = dir / "during" / (name + ".Quivproj");
  const fs::path after = dir / "after" / (name + ".Quivproj");

  test::TWindowHarness rig;
  TLumveroSettings& settings = rig.settings.Settings();
  settings.SetGen_Workingfolder((dir / "work").string());
  settings.menu_template_name = "Black Mirror";
  settings.Burn_On_Dvd = false;
  settings.Enc_target_size = 200;
  rig.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  int asked = 0;
  rig.hooks.ask_save = [&](const QString&) {
    ++asked;
    return TSaveAnswer::No;
  };
  rig.hooks.choose_save_file = [&](const QString&, const QString&) {
    return QString::fromStdString(during.string());
  };
  int settingsOpened = 0;
  rig.hooks.exec_options = [&](int) {
    ++settingsOpened;
    return false;
  };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_TRUE(job.SaveProject(first.string(), false));

  // Opened as the start line and a drop open it; what it saves to now is the reference.
  w.AddFiles({QString::fromStdString(first.string())});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_GT(job.Project().menu_template.pages.Count(), 0);
  ASSERT_FALSE(job.ProjectChanged());
  ASSERT_TRUE(job.SaveProject(before.string(), false));

  test::LogCapture log;
  const std::map<std::string, int> sizes = StyleSizes(job.Project());
  // Asked while the build runs (a quit does), the project is as the user left it. Once, with
  // the run held, the user clicks the tree, Save As, Settings and everything else listed.
  bool changedWhileConverting = false, walked = false;
  std::vector<std::string> faults;
  auto* tree = w.findChild<QTreeView*>("TVSegments");
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (job.OperationState() != OS_CONVERTING) return;
    changedWhileConverting |= job.ProjectChanged();
    if (std::exchange(walked, true)) return;
    w.Action("ActPause")->trigger();
    const QModelIndex row = tree->model()->index(1, 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
    w.Action("ActSaveProjectAs")->trigger();
    w.Action("ActSettings")->trigger();
    faults = test::WalkDuringRun(w, job, clip, OS_CONVERTING);
    if (StyleSizes(job.Project()) != sizes) faults.push_back("the user's menu styles hold the disc's sizes");
    changedWhileConverting |= job.ProjectChanged();
    w.Action("ActPause")->trigger();
  });
  watch.start();
  w.ConvertOrCancel();
  EXPECT_EQ(job.OperationState(), OS_CONVERTING) << "the Convert command returned only after the run";
  ASSERT_TRUE(test::WaitForRunEnd(w));
  watch.stop();
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  ASSERT_GT(log.count_containing("Menu fit: Text size reduced"), 0) << "the disc's menu needed no fitting";
  ASSERT_TRUE(walked) << "the run ended before the window saw it";

  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_TRUE(Contents(during) == Contents(before)) << "Save As during the run wrote:\n"
                                                    << ChangedLines(Contents(before), Contents(during));
  EXPECT_EQ(settingsOpened, 0) << "the settings opened during the run";
  EXPECT_FALSE(changedWhileConverting) << "the project read as changed while it converted";
  EXPECT_FALSE(job.ProjectChanged()) << "the conversion changed the project";
  EXPECT_FALSE(w.findChild<QAction*>("ActSaveProject")->isEnabled());
  ASSERT_TRUE(job.SaveProject(after.string(), false));
  EXPECT_TRUE(Contents(after) == Contents(before)) << "the project saved after the conversion differs:\n"
                                                   << ChangedLines(Contents(before), Contents(after));
  w.close();
  QApplication::processEvents();
  EXPECT_EQ(asked, 0) << "quitting after the conversion asked to save";
}

} // namespace
} // namespace qv
