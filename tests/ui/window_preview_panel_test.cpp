// The preview panel tells what the tree's current row is: an opened project shows its title
// menu at once, however it was opened, and a titleset's slider ends at the title's last second.
#include "app/main_job.h"
#include "app/menu_control.h"
#include "common/image_difference.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "event_waits.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "project/dvd_project.h"
#include "shipped_language.h"
#include "ui/project_tree_model.h"
#include "window_harness.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using test::WaitFor;

namespace fs = std::filesystem;

QImage Grab(QWidget* w)
{
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A rig whose window draws menus with the shipped template and program pictures.
struct TMenuRig : test::TWindowHarness
{
  TMenuRig()
  {
    settings.Settings().menu_template_name = "Title Gallery";
    services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
    hooks.program_folder = QV_SOURCE_DIR "/resources";
    hooks.ask_save = [](const QString&) { return TSaveAnswer::No; };
  }
};

TEST(WindowPreviewPanel, AnOpenedProjectShowsItsTitleMenuWithoutAClick)
{
  test::OffscreenApp();
  QSettings().remove("main_form");
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string file = test::MakeMediaFile(
      QV_TEST_BUILD_DIR "/fixtures/ui", "preview_mpeg4_5s.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -pix_fmt yuv420p -g 25 -c:v mpeg4 -q:v 2");
  ASSERT_FALSE(file.empty());
  const fs::path project = test::TestFolder("opened_preview") / "Holidays.Quivproj";
  {
    TMenuRig maker;
    TFrm_LumveroMain& w = maker.Window();
    w.AddFiles({QString::fromStdString(file)});
    ASSERT_EQ(maker.Job().Project().Count(), 1);
    ASSERT_TRUE(maker.Job().SaveProject(project.string(), false));
  }
  const QString path = QString::fromStdString(project.string());
  struct Case
  {
    const char* name;
    std::function<void(TFrm_LumveroMain&)> open;
  };
  const Case cases[] = {
      {"the open command", [](TFrm_LumveroMain& w) { w.findChild<QAction*>("ActLoadProject")->trigger(); }},
      {"Ctrl+O",
       [](TFrm_LumveroMain& w) {
         w.activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
         QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
       }},
      // The start line and a drop hand the file to the window.
      {"the start line", [&](TFrm_LumveroMain& w) { w.AddFiles({path}); }},
      {"a video on the start line", [&](TFrm_LumveroMain& w) { w.AddFiles({QString::fromStdString(file)}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMenuRig rig;
    rig.hooks.choose_open_file = [&](const QString&, const QString&) { return path; };
    TFrm_LumveroMain& w = rig.Window();
    w.resize(1000, 700);
    w.show();
    auto* display = w.findChild<QWidget*>("PreviewWindow");
    auto* tree = w.findChild<QTreeView*>("TVSegments");
    ASSERT_TRUE(display && tree);
    display->setFixedSize(320, 240);
    QApplication::processEvents();
    const QImage idle = Grab(display);
    c.open(w);
    ASSERT_EQ(rig.Job().Project().Count(), 1);
    EXPECT_EQ(tree->currentIndex(), tree->model()->index(0, 0)) << "the root row is not current";
    EXPECT_TRUE(WaitFor([&] { return w.Preview_Mode() == PM_MENU; }, 120000))
        << "the preview does not show the title menu";
    double moved = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          moved = test::MeanDifference(Grab(display), idle);
          return moved > 5.0;
        },
        120000))
        << "the preview stays empty: " << moved;
  }
}

// A title of 25.02 s in two chapters: its last whole second is 25, where End puts the slider
// and what the label under it says, also with menu templates whose menus add to the disc's time.
TEST(WindowPreviewPanel, TheSliderEndsAtTheTitlesLastSecond)
{
  test::TShippedLanguage languages("fr_FR.UTF-8");
  TLocale_file* french = languages.language.Current();
  ASSERT_NE(french, nullptr);
  QSettings().remove("main_form");
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string file = test::MakeMediaFile(
      QV_TEST_BUILD_DIR "/fixtures/ui", "preview_mpeg4_25_02s.mkv",
      "-f lavfi -i testsrc2=size=160x120:rate=50 -t 25.02 -pix_fmt yuv420p -g 50 -c:v mpeg4 -q:v 5");
  ASSERT_FALSE(file.empty());
  struct Case
  {
    const char* menus;
    TLocale_file* language;
    const char* end;
  };
  const Case cases[] = {
      {"", nullptr, "Time at cursor: 00:00:25"},
      {"Black Mirror", nullptr, "Time at cursor: 00:00:25"},
      {"Black Mirror", french, "Position du curseur : 00:00:25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("template \"") + c.menus + "\", " + (c.language ? "French" : "English"));
    languages.language.Apply(c.language);
    TMenuRig rig;
    rig.settings.Settings().menu_template_name = c.menus;
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    w.AddFiles({QString::fromStdString(file)});
    ASSERT_EQ(rig.Job().Project().Count(), 1);
    // Two chapters: the titleset has a chapter menu besides its root menu.
    ASSERT_GE(AddChapterAtMs(*rig.Job().Project().Segment(0), rig.Job().Project(), 10000), 1);
    w.Update_Traffic_Light(); // as after any change of the project: the disc's size is estimated
    auto* tree = w.findChild<QTreeView*>("TVSegments");
    auto* slider = w.findChild<QSlider*>("SlPreview");
    auto* details = w.findChild<QLabel*>("LbpreviewDetails");
    ASSERT_TRUE(tree && slider && details);
    const QModelIndex titleset =
        test::FindTreeNode(*static_cast<ProjectTreeModel*>(tree->model()), [](const TreeNode& n) {
          return n.level == 0 && n.role == TreeNodeRole::Titleset;
        });
    ASSERT_TRUE(titleset.isValid());
    tree->setCurrentIndex(titleset);
    ASSERT_TRUE(WaitFor([&] { return slider->isVisible() && slider->isEnabled(); }));
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(slider->value(), 25);
    EXPECT_EQ(details->text().toStdString(), c.end);
  }
}

} // namespace
} // namespace qv
