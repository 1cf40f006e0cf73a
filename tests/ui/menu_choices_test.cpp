// The menus as the user chose them, through the window: a menu text too long to fit leaves
// the other titles at their size, the buttons the user never relabelled speak the program's
// language, and the title menu's title follows the disc's name at the first save.
#include "app/main_job.h"
#include "app/project_files.h"
#include "app/tree_editors.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "foundation/localiser.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/type_settings.h"
#include "ui/main_window.h"
#include "ui/program_language.h"
#include "ui/project_tree_model.h"
#include "window_harness.h"

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Clip()
{
  return test::Clip44k();
}

// A window over the default template's menus, with its own working folder.
struct TMenuWindow : test::TWindowHarness
{
  explicit TMenuWindow(const std::string& name)
  {
    test::OffscreenApp();
    EXPECT_TRUE(InitFFmpegLibraries(true, true));
    TLumveroSettings& s = settings.Settings();
    s.SetGen_Workingfolder((test::TestFolder(name) / "work").string());
    s.menu_template_name = "Black Mirror";
    s.Burn_On_Dvd = false;
    s.Enc_target_size = test::kTestTargetMb;
    services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  }
  ProjectTreeModel& Model()
  {
    return *dynamic_cast<ProjectTreeModel*>(Window().findChild<QTreeView*>("TVSegments")->model());
  }
  // The tree's node of titleset i (its row below the disc's).
  const TreeNode& TitlesetNode(int i) { return *Model().NodeAt(Model().index(1 + i, 0)); }
};

// The fixed texts of the template's pages of a style.
std::set<std::string> FixedTexts(const TMenu_Template& t, EMenuStyle style)
{
  std::set<std::string> out;
  for (int p = 0; p < t.pages.Count(); ++p) {
    TMenu_Scene* page = t.pages.scenes(p);
    if (page->style != style) continue;
    for (int b = 0; b < page->blocks.Count(); ++b)
      for (int g = 0; g < page->blocks.Scene_Items(b)->Gfx.Count(); ++g) {
        const TMenu_Graphic* x = page->blocks.Scene_Items(b)->Gfx.Scene_Graphics(g);
        if (x->gfx_type == GT_TEXT && !x->stored_customizable()) out.insert(x->value());
      }
  }
  return out;
}

TEST(MenuChoices, ATitleTooLongToFitLeavesEveryOtherTitleAtItsSize)
{
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  TMenuWindow rig("choices_reduce");
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  // A second titleset from a copy of the same clip.
  const fs::path other = test::TestFolder("choices_reduce") / "other.mp4";
  fs::copy_file(clip, other, fs::copy_options::overwrite_existing);
  w.AddFiles({QString::fromStdString(clip), QString::fromStdString(other.string())});
  ASSERT_EQ(job.Project().Count(), 2);
  TTypeSettingEntry* title = job.Project().menu_template.TypeSettings.GetSettingOf("Title");
  ASSERT_NE(title, nullptr);
  const int size = title->Font.Size;
  // The first titleset renamed in the tree to about 110 characters.
  std::string longName;
  while (longName.size() < 110)
    longName += "Unforgettable holidays ";
  ApplyGlobalText(rig.TitlesetNode(0), longName);
  test::LogCapture log;
  w.findChild<QPushButton*>("Btconvert")->click();
  EXPECT_EQ(job.OperationStatus(), OPS_SUCCESS);
  EXPECT_EQ(title->Font.Size, size) << "a reduction that failed shrank the titles of every menu";
  EXPECT_EQ(log.count_containing("Menu fit: Text reduction failed (Too much text ?)"), 1)
      << ::testing::PrintToString(log.lines());
}

// A program language over the shipped "lang" folder, French from the system's locale.
struct TFrench
{
  QApplication& app = test::OffscreenApp(); // before the language, which hooks into it
  MemorySettingsStore store;
  TProgramLanguage language{&store};
  TFrench()
  {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    TLocaliser& loc = language.Localiser();
    loc.folder_origin = SP_ABSOLUTE;
    loc.folder_name = QV_LANG_DIR;
    loc.program_folder = test::TestFolder().string();
    language.Start();
    ::unsetenv("LC_ALL");
  }
};

TEST(MenuChoices, ButtonsTheUserNeverRelabelledSpeakTheProgramsLanguage)
{
  TFrench french;
  ASSERT_NE(french.language.Localiser().selected(), nullptr);
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  TMenuWindow rig("choices_french");
  rig.hooks.ask_reset_settings = [] { return true; };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  const std::set<std::string> french_root = {"Lecture", "Chapitres", "Audio et sous-titres",
                                             "Menu des titres"};
  EXPECT_EQ(FixedTexts(job.Project().menu_template, MNUS_ROOT), french_root);
  // "Apply the settings to the project" dresses the menus again, in the same language.
  ASSERT_TRUE(w.ResetSettings());
  EXPECT_EQ(FixedTexts(job.Project().menu_template, MNUS_ROOT), french_root);

  // A label the user wrote stays as written.
  job.Settings().menu_defaults[0] = "Regarder";
  ASSERT_TRUE(w.ResetSettings());
  EXPECT_EQ(FixedTexts(job.Project().menu_template, MNUS_ROOT).count("Regarder"), 1u);
  ASSERT_TRUE(french.language.Localiser().SetSelected(nullptr));
}

TEST(MenuChoices, TheFirstSaveGivesTheTitleMenuTheDiscsNewName)
{
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  TMenuWindow rig("choices_save");
  const fs::path file = test::TestFolder("choices_save") / "vacances.qvd";
  rig.hooks.choose_save_file = [&](const QString&, const QString&) {
    return QString::fromStdString(file.string());
  };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  TMenu_customizer* title = nullptr;
  ASSERT_TRUE(job.Project().snaps.Find(MNUS_TITLE, ML_PAGE_TITLE, GT_TEXT, title));
  EXPECT_EQ(title->Gettext_value(), job.Project().Project_Name);
  w.findChild<QAction*>("ActSaveProject")->trigger();
  ASSERT_TRUE(fs::exists(fs::path(file).replace_extension(kProjectExtension)));
  EXPECT_EQ(job.Project().Project_Name, "vacances");
  EXPECT_EQ(title->Gettext_value(), "vacances") << "the title menu keeps the default name";
}

} // namespace
} // namespace qv
