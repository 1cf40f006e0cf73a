// The menus as the user chose them, through the window: a menu text too long to fit leaves
// the other titles at their size, the buttons the user never relabelled speak the program's
// language, and the title menu's title follows the disc's name at the first save. Each is
// checked on the disc too, as a viewer sees it: the menus' pictures decoded by FFmpeg and
// read by tesseract, the image's volume label read by isoinfo.
#include "app/dialog_values.h"
#include "app/main_job.h"
#include "app/menu_control.h"
#include "app/project_files.h"
#include "app/tree_editors.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/menu_picture.h"
#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "foundation/localiser.h"
#include "headless_job.h"
#include "input/ffmpeg_binding.h"
#include "offscreen_app_support.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/type_settings.h"
#include "shipped_language.h"
#include "ui/burn_dialogs.h"
#include "ui/main_window.h"
#include "ui/program_language.h"
#include "ui/project_tree_model.h"
#include "window_harness.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Where the template draws the title menu's title, the root menu's title and its four buttons.
constexpr test::PictureRect kTitleMenuTitle{72, 36, 440, 56};
constexpr test::PictureRect kRootMenuTitle{60, 84, 600, 64};
test::PictureRect RootMenuButton(int i)
{
  return {200, 232 + 56 * i, 320, 40};
}

// The VIDEO_TS folder of the window's last conversion.
std::string VideoTs(TMainJob& job)
{
  return (fs::path(job.DvdFolder()) / "VIDEO_TS").string();
}

// Clicks the button of the window's "Menu Text overflow" question when it opens; asked
// counts the questions.
void AnswerOverflowWith(TFrm_LumveroMain& w, const char* button, int& asked)
{
  auto* timer = new QTimer(&w);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, &w, [timer, button, &asked] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog->objectName() != "frm_menu_text_overflow") return;
    ++asked;
    timer->stop();
    dialog->findChild<QPushButton*>(button)->click();
  });
  timer->start();
}

// Two titlesets, the first renamed in the tree to about 110 characters (more than its place
// holds at any size), converted with the overflow question answered by the button given.
struct TLongTitleDisc
{
  TMenuWindow rig;
  int titleSize = 0; // the template's Title style before the conversion
  int asked = 0;
  explicit TLongTitleDisc(const std::string& name, const char* answer) : rig(name)
  {
    const std::string clip = Clip();
    if (clip.empty()) return;
    StoreOverflowAnswer(rig.settings.Settings(), MTR_ASK);
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    // A second titleset from a copy of the same clip.
    const fs::path other = test::TestFolder(name) / "other.mp4";
    fs::copy_file(clip, other, fs::copy_options::overwrite_existing);
    w.AddFiles({QString::fromStdString(clip), QString::fromStdString(other.string())});
    if (rig.Job().Project().Count() != 2) return;
    if (const TTypeSettingEntry* title = Title()) titleSize = title->Font.Size;
    std::string longName;
    while (longName.size() < 110)
      longName += "Unforgettable holidays ";
    ApplyGlobalText(rig.TitlesetNode(0), longName);
    AnswerOverflowWith(w, answer, asked);
    w.findChild<QPushButton*>("Btconvert")->click();
    EXPECT_TRUE(test::WaitForRunEnd(w));
  }
  TTypeSettingEntry* Title() { return rig.Job().Project().menu_template.TypeSettings.GetSettingOf("Title"); }
};

TEST(MenuChoices, ATitleTooLongToFitLeavesEveryOtherTitleAtItsSize)
{
  test::LogCapture log;
  TLongTitleDisc reduced("choices_reduce", "BtReduce");
  TMainJob& job = reduced.rig.Job();
  ASSERT_EQ(job.Project().Count(), 2);
  ASSERT_NE(reduced.Title(), nullptr);
  EXPECT_EQ(reduced.asked, 1);
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  EXPECT_EQ(reduced.Title()->Font.Size, reduced.titleSize)
      << "a reduction that failed shrank the titles of every menu";
  EXPECT_EQ(log.count_containing("Menu fit: Text reduction failed (Too much text ?)"), 1)
      << ::testing::PrintToString(log.lines());

  // On the disc the titles are drawn as large as on the same disc made with Ignore: the title
  // menu's own title and the other titleset's root-menu title.
  TLongTitleDisc ignored("choices_ignore", "BtIgnore");
  ASSERT_EQ(ignored.rig.Job().OperationStatus(), OPS_SUCCESS);
  const struct
  {
    const char* menu;
    int vts;
    test::PictureRect title;
  } titles[] = {{"title menu", 0, kTitleMenuTitle}, {"second titleset's root menu", 2, kRootMenuTitle}};
  for (const auto& t : titles) {
    SCOPED_TRACE(t.menu);
    const test::GrayPicture seen = test::DecodeMenuRegion(test::MenuVobPath(VideoTs(job), t.vts), t.title);
    const test::GrayPicture full =
        test::DecodeMenuRegion(test::MenuVobPath(VideoTs(ignored.rig.Job()), t.vts), t.title);
    ASSERT_FALSE(seen.empty());
    ASSERT_FALSE(full.empty());
    // The template's Title style is about 28 pt: its letters stand well over 20 rows.
    ASSERT_GT(test::InkHeight(full), 20);
    EXPECT_NEAR(test::InkHeight(seen), test::InkHeight(full), 2) << "the title is drawn shrunk";
  }
}

// The program's French, from a French system locale.
struct TFrench : test::TShippedLanguage
{
  TFrench() : TShippedLanguage("fr_FR.UTF-8") {}
};

TEST(MenuChoices, ButtonsTheUserNeverRelabelledSpeakTheProgramsLanguage)
{
  TFrench french;
  ASSERT_NE(french.language.Localiser().selected(), nullptr);
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  TMenuWindow rig("choices_french");
  rig.settings.Settings().Auth_title_menu_if_needed = false;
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

  // On the disc the root menu's buttons read in French. A second chapter gives the root menu
  // its chapters button, and the title menu made even for one titleset its way back.
  ASSERT_GE(AddChapterAtMs(*job.Project().Segment(0), job.Project(), 1500), 1);
  w.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  const std::string root = test::MenuVobPath(VideoTs(job), 1);
  const std::string scratch = test::TestFolder("choices_french").string();
  const struct
  {
    int row;
    const char* french;
    const char* english;
  } buttons[] = {{0, "lecture", "play"}, {1, "chapitres", "chapters"}, {3, "menu des titres", "title menu"}};
  for (const auto& b : buttons) {
    const std::string read = test::ReadMenuText(root, RootMenuButton(b.row), "eng+fra", 7, scratch);
    EXPECT_NE(read.find(b.french), std::string::npos) << read;
    EXPECT_EQ(read.find(b.english), std::string::npos) << read;
  }

  // A label the user wrote stays as written.
  job.Settings().menu_defaults[0] = "Regarder";
  ASSERT_TRUE(w.ResetSettings());
  EXPECT_EQ(FixedTexts(job.Project().menu_template, MNUS_ROOT).count("Regarder"), 1u);
  ASSERT_TRUE(french.language.Localiser().SetSelected(nullptr));
}

// A title menu even for one titleset, and the disc burnt to an image file through the
// window's burn window; burnWindows counts the burn windows.
void BurnToImageThroughTheWindow(TMenuWindow& rig, int& burnWindows)
{
  TLumveroSettings& s = rig.settings.Settings();
  s.Auth_title_menu_if_needed = false;
  s.Burn_On_Dvd = true;
  s.Burn_Writer = '@';
  rig.hooks.burn_window_opened = [&burnWindows](TFrm_CheckMedia& d) {
    ++burnWindows;
    d.SetTickMs(10);
    auto* timer = new QTimer(&d);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, &d, [&d, timer] {
      auto* burn = d.findChild<QPushButton*>("BtBurn");
      if (!burn->isEnabled()) return;
      timer->stop();
      burn->click();
    });
    timer->start();
  };
}

// The volume label of an image, as isoinfo reads it, and the text tesseract reads on the
// title of its title menu (scratch: a folder for the menu's VOB).
std::string VolumeIdOf(const std::string& image)
{
  return test::RunCommand("isoinfo -d -i '" + image + "' 2>&1");
}
std::string TitleMenuTitleOf(const std::string& image, const fs::path& scratch)
{
  const fs::path vob = scratch / "VIDEO_TS.VOB";
  test::RunCommand("isoinfo -i '" + image + "' -x '/VIDEO_TS/VIDEO_TS.VOB;1' > '" + vob.string() + "'");
  return test::ReadMenuText(vob.string(), kTitleMenuTitle, "eng+fra", 7, scratch.string());
}

// What a disc converted to an image file through the window calls itself: the volume
// descriptor's lines and the title menu's title as read back from the image.
struct ImageNames
{
  std::string pvd, title;
};
void ConvertToAnImage(TMenuWindow& rig, const int& burnWindows, const fs::path& scratch, ImageNames& names)
{
  rig.Window().findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(rig.Window()));
  EXPECT_EQ(burnWindows, 1);
  ASSERT_EQ(rig.Job().OperationStatus(), OPS_SUCCESS);
  const std::string image = rig.Job().ResultPath();
  ASSERT_TRUE(fs::is_regular_file(image)) << image;
  names.pvd = VolumeIdOf(image);
  names.title = TitleMenuTitleOf(image, scratch);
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
  int burnWindows = 0;
  BurnToImageThroughTheWindow(rig, burnWindows);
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

  // The disc made to an image file: its volume label and its title menu's title agree.
  ImageNames names;
  ASSERT_NO_FATAL_FAILURE(ConvertToAnImage(rig, burnWindows, test::TestFolder("choices_save"), names));
  EXPECT_NE(names.pvd.find("Volume id: VACANCES\n"), std::string::npos) << names.pvd;
  EXPECT_NE(names.title.find("vacances"), std::string::npos) << names.title;
  EXPECT_EQ(names.title.find("dvd"), std::string::npos) << names.title;
}

// A disc never saved bears the name its title menu shows (the settings' default disc name),
// not its first file's; an accented name keeps its letters, without their accents, on the
// volume label.
TEST(MenuChoices, ANewDiscIsLabelledWithTheNameItsTitleMenuShows)
{
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  TMenuWindow rig("choices_label");
  rig.settings.Settings().Gen_Default_Project_Name = "Vacances d'été à Noël";
  int burnWindows = 0;
  BurnToImageThroughTheWindow(rig, burnWindows);
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.AddFiles({QString::fromStdString(clip)});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_EQ(job.Project().Project_Name, "Vacances d'été à Noël");
  ImageNames names;
  ASSERT_NO_FATAL_FAILURE(ConvertToAnImage(rig, burnWindows, test::TestFolder("choices_label"), names));
  EXPECT_NE(names.pvd.find("Volume id: VACANCES_D_ETE_A_NOEL\n"), std::string::npos) << names.pvd;
  EXPECT_NE(names.title.find("vacances"), std::string::npos) << names.title;
}

// A French project saved and opened again keeps French menus: opened in the window, and
// given to a run without one.
struct TReopenedFrenchProject
{
  TFrench french;
  fs::path file;
  explicit TReopenedFrenchProject(const std::string& name)
  {
    file = test::TestFolder(name) / "projet.Quivproj";
    TMenuWindow rig(name + "_saved");
    rig.hooks.choose_save_file = [this](const QString&, const QString&) {
      return QString::fromStdString(file.string());
    };
    TFrm_LumveroMain& w = rig.Window();
    w.show();
    w.AddFiles({QString::fromStdString(Clip())});
    if (rig.Job().Project().Count() == 1) w.findChild<QAction*>("ActSaveProject")->trigger();
  }
  ~TReopenedFrenchProject() { french.language.Localiser().SetSelected(nullptr); }
};

// The root menu's first button, as a viewer reads it.
std::string RootMenuPlayButton(const std::string& dvd_folder, const std::string& scratch)
{
  return test::ReadMenuText(test::MenuVobPath((fs::path(dvd_folder) / "VIDEO_TS").string(), 1),
                            RootMenuButton(0), "eng+fra", 7, scratch);
}

TEST(MenuChoices, AFrenchProjectOpenedAgainInTheWindowMakesFrenchMenus)
{
  TReopenedFrenchProject saved("choices_reopen");
  ASSERT_NE(saved.french.language.Localiser().selected(), nullptr);
  ASSERT_TRUE(fs::is_regular_file(saved.file));
  TMenuWindow rig("choices_reopen");
  rig.hooks.choose_open_file = [&](const QString&, const QString&) {
    return QString::fromStdString(saved.file.string());
  };
  TMainJob& job = rig.Job();
  TFrm_LumveroMain& w = rig.Window();
  w.show();
  w.findChild<QAction*>("ActLoadProject")->trigger();
  ASSERT_EQ(job.Project().Count(), 1);
  EXPECT_EQ(FixedTexts(job.Project().menu_template, MNUS_ROOT).count("Lecture"), 1u);
  w.findChild<QPushButton*>("Btconvert")->click();
  ASSERT_TRUE(test::WaitForRunEnd(w));
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  const std::string read = RootMenuPlayButton(job.DvdFolder(), test::TestFolder("choices_reopen").string());
  EXPECT_NE(read.find("lecture"), std::string::npos) << read;
  EXPECT_EQ(read.find("play"), std::string::npos) << read;
}

TEST(MenuChoices, AFrenchProjectGivenToARunWithoutAWindowMakesFrenchMenus)
{
  TReopenedFrenchProject saved("choices_headless");
  ASSERT_TRUE(fs::is_regular_file(saved.file));
  test::THeadlessJob run;
  TLumveroSettings& s = run.settings.Settings();
  s.SetGen_Workingfolder((test::TestFolder("choices_headless") / "run").string());
  s.Burn_On_Dvd = false;
  run.services.templates_folder = std::string(QV_SOURCE_DIR) + "/resources/templates";
  TMainJob& job = run.Job();
  job.AddFiles({saved.file.string()});
  ASSERT_EQ(job.Project().Count(), 1);
  ASSERT_TRUE(job.Convert());
  const std::string read = RootMenuPlayButton(job.DvdFolder(), test::TestFolder("choices_headless").string());
  EXPECT_NE(read.find("lecture"), std::string::npos) << read;

  // A project whose template is nowhere to be found is made without menus, and the log names
  // the template, when it is opened and when it is converted.
  std::string xml = test::ReadFile(saved.file);
  const std::string stored = job.Project().menu_template_file;
  ASSERT_FALSE(stored.empty());
  for (std::size_t at = xml.find(stored); at != std::string::npos; at = xml.find(stored, at))
    xml.replace(at, stored.size(), "/nowhere/gone.ini");
  const fs::path gone = test::TestFolder("choices_headless") / "gone.Quivproj";
  std::ofstream(gone, std::ios::binary) << xml;
  test::LogCapture log;
  test::THeadlessJob other;
  other.settings.Settings().SetGen_Workingfolder((test::TestFolder("choices_headless") / "gone").string());
  other.settings.Settings().Burn_On_Dvd = false;
  other.services.templates_folder = run.services.templates_folder;
  other.Job().AddFiles({gone.string()});
  ASSERT_EQ(other.Job().Project().Count(), 1);
  EXPECT_EQ(other.Job().Project().menu_template.pages.Count(), 0);
  ASSERT_TRUE(other.Job().Convert());
  EXPECT_EQ(log.count_containing("/nowhere/gone.ini"), 2) << ::testing::PrintToString(log.lines());
}

} // namespace
} // namespace qv
