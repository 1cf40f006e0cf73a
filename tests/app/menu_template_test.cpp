// The menu template a project made from media gets (the settings' one, or none), and the texts
// its menus start with: the project's name on the title pages and the default labels.
#include "app/main_job.h"
#include "app/menu_setup.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app_support.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/type_settings.h"
#include "subtitles/subtitle_map32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Adds a block with a single customizable text to the page. The param tells apart texts that share
// a location, such as the three on the settings page's background.
void Text(TMenu_Scene& page, EMenuLocation location, const std::string& value, int param = 0)
{
  auto* block = static_cast<TMenu_Block*>(page.blocks.Add());
  auto* text = static_cast<TMenu_Graphic*>(block->Gfx.Add());
  text->Location = location, text->gfx_type = GT_TEXT, text->param = param;
  text->Setvalue(value);
  text->Setcustomizable(true);
  text->SetBounds(0, 0, 400, 40);
}

// The reference points at the page inside the template's own list, so texts added through it
// become part of the template.
TMenu_Scene& Page(TMenu_Template& t, EMenuStyle style)
{
  auto* page = static_cast<TMenu_Scene*>(t.pages.Add());
  page->style = style;
  page->Width = 720, page->Height = 576;
  return *page;
}

// A template with the pages whose titles and labels take texts of their own.
void FillTemplate(TMenu_Template& t, const std::string& name)
{
  // Each text put on a page below differs from the label or title expected later, so a test can
  // see whether it was replaced.
  static_cast<TLocalized_name*>(t.localized_names.Add())->template_name = name;
  TMenu_Scene& title = Page(t, MNUS_TITLE);
  Text(title, ML_PAGE_TITLE, "Title");
  static_cast<TMenu_Button*>(title.buttons.Add())->location = ML_PLAY_EPISODE;
  Text(Page(t, MNUS_INTRO), ML_PAGE_TITLE, "Intro");
  TMenu_Scene& root = Page(t, MNUS_ROOT);
  Text(root, ML_PAGE_TITLE, "Root");
  Text(root, ML_RESUME, "resume");
  Text(root, ML_BACK, "back");
  Text(root, ML_GO_CHAPTER_MENU, "chapters");
  Text(root, ML_GO_SETTINGS_MENU, "settings");
  TMenu_Scene& settings = Page(t, MNUS_SETTINGS);
  Text(settings, ML_PAGE_TITLE, "Settings page");
  Text(settings, ML_RESET_STT, "off");
  // Params 6 and 7 receive the audio and subtitles labels. Param 5 has no label of its own and
  // must keep the template's text.
  Text(settings, ML_PAGE_BACKGROUND, "audio", 6);
  Text(settings, ML_PAGE_BACKGROUND, "subtitles", 7);
  Text(settings, ML_PAGE_BACKGROUND, "untouched", 5);
  Text(Page(t, MNUS_CHAPTER), ML_PAGE_TITLE, "Chapter page");
}

// The texts of a list, by page style and place ("root/resume" and the like).
std::map<std::string, std::string> Texts(const TMenu_Customizers& snaps)
{
  // Both tables are read with at(), which throws for a value not listed, so an entry of an
  // unexpected style or place fails the test instead of being passed over.
  static const std::map<int, std::string> styles = {
      {MNUS_TITLE, "title"},          {MNUS_INTRO, "intro"},     {MNUS_ROOT, "root"},
      {MNUS_SETTINGS, "settings"},    {MNUS_CHAPTER, "chapter"}, {MNUS_LANGUAGE, "language"},
      {MNUS_TRANSITION, "transition"}};
  static const std::map<int, std::string> places = {{ML_PAGE_TITLE, "title"},
                                                    {ML_RESUME, "resume"},
                                                    {ML_BACK, "back"},
                                                    {ML_GO_CHAPTER_MENU, "go chapters"},
                                                    {ML_GO_SETTINGS_MENU, "go settings"},
                                                    {ML_RESET_STT, "no subtitle"},
                                                    {ML_PAGE_BACKGROUND, "background"}};
  std::map<std::string, std::string> out;
  for (int i = 0; i < snaps.Count(); ++i) {
    const TMenu_customizer* c = snaps.customizers(i);
    std::string key = styles.at(c->menu_style) + "/" + places.at(c->Location);
    // Without the param the background texts would share one key and overwrite each other in the
    // map. With it they become "settings/background5", "settings/background6" and so on.
    if (c->Location == ML_PAGE_BACKGROUND) key += std::to_string(c->param);
    // An entry whose action isn't a replacement still shows the template's text and is marked as
    // such, as in "untouched (template)".
    out[key] = c->value() + (c->cust_action == SNAPACTION_REPLACE ? "" : " (template)");
  }
  return out;
}

// Gives each test new settings and points the services at a templates folder the test fills
// itself, so which templates are installed is under its control.
class MenuTemplate : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
  void SetUp() override
  {
    settings.Settings().SetDefaults();
    services.prompt = &prompt;
    services.use_bus = false;
    templates = TestFolder("templates");
    services.templates_folder = templates.string();
  }
  // An installed template in the templates folder.
  void Install(const std::string& name)
  {
    // Saved as a file named after the template, in a folder of the same name below the templates
    // folder. The assertion at the end leaves only this helper when it fails, not the calling
    // test.
    TMenu_Template t;
    const fs::path folder = templates / name;
    fs::create_directories(folder);
    t.file_name = (folder / (name + ".ini")).string();
    t.Path = folder.string() + "/";
    FillTemplate(t, name);
    ASSERT_TRUE(t.SaveToFile());
  }

  // Declared in the order they depend on each other: the key store uses the memory store, and the
  // settings use the key store.
  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TRunSettings settings{"/opt/q", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  fs::path templates;
};

TEST_F(MenuTemplate, ANewProjectTakesTheSettingsTemplateOrGoesWithout)
{
  struct Case
  {
    const char* what;
    bool installed;
    std::string setting; // menu_template_name
    std::string menu;    // the menu= switch, none when empty
    bool menus;
    const char* line;
  };
  // The last case sets a name that matches no template while the default is installed. The project
  // must go without menus rather than fall back to the default.
  const Case cases[] = {
      {"the default template, installed", true, "Black Mirror", "", true, "set on the project"},
      {"the default template, not installed", false, "Black Mirror", "", false, "not found in"},
      {"no template asked for", true, "", "", false, "No menu template chosen"},
      {"a refused switch keeps the default away", true, "Black Mirror", "Nowhere", false, "Nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases may have installed the template, so the folder is emptied before each one.
    // Otherwise "not installed" would find the first case's copy.
    fs::remove_all(templates);
    fs::create_directories(templates);
    if (c.installed) Install("Black Mirror");
    settings.Settings().SetDefaults();
    // Must follow the reset to defaults, which would overwrite the case's name.
    settings.Settings().menu_template_name = c.setting;
    LogLines lines;
    TMainJob job(settings, services);
    // The result isn't needed, because the log line and the missing pages show the refusal. With
    // an empty switch nothing is selected and the name in the settings decides.
    if (!c.menu.empty()) job.SelectMenuTemplate(c.menu);
    ASSERT_EQ(job.AddFiles({PalSample()}), 1);
    const Tinput_titlesets& p = job.Project();
    EXPECT_EQ(p.menu_template.pages.Count() > 0, c.menus);
    EXPECT_EQ(p.menu_template_file.empty(), !c.menus);
    EXPECT_EQ(lines.count_containing(c.line), 1);
  }
}

TEST_F(MenuTemplate, TheMenusStartWithTheProjectNameAndTheDefaultLabels)
{
  Install("Black Mirror");
  // Becomes the project's name and from there the heading of the title and intro pages.
  settings.Settings().Gen_Default_Project_Name = "Holiday";
  // An incomplete list: what is missing comes back from the defaults.
  settings.Settings().menu_defaults = {"Lecture"};
  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles({PalSample()}), 1);
  const Tinput_titlesets& p = job.Project();
  ASSERT_GT(p.menu_template.pages.Count(), 0);
  // The project's own list covers only the title and intro pages. The texts of the root, settings
  // and chapter pages belong to each titleset and are checked on its list below.
  EXPECT_EQ(Texts(p.snaps),
            (std::map<std::string, std::string>{{"title/title", "Holiday"}, {"intro/title", "Holiday"}}));
  const Tinput_titleset& ts = *p.Segment(0);
  // The root page is headed by the titleset's own title. "Lecture" comes from the one label given
  // and the others from the defaults: the button back reads "Menu", while the headings of the
  // settings and chapter pages use the menu title labels.
  EXPECT_EQ(Texts(ts.snaps), (std::map<std::string, std::string>{
                                 {"root/title", ts.title_menu->Gettext_value()},
                                 {"root/resume", "Lecture"},
                                 {"root/back", "Menu"},
                                 {"root/go chapters", "Chapters"},
                                 {"root/go settings", "Settings"},
                                 {"settings/title", "Settings"},
                                 {"settings/no subtitle", "No subtitle"},
                                 {"settings/background6", "Audio"},
                                 {"settings/background7", "Subtitles"},
                                 {"settings/background5", "untouched (template)"},
                                 {"chapter/title", "Chapters"},
                             }));
  // The list completed from one label to nine is kept in the settings, not just used for this
  // project.
  EXPECT_EQ(settings.Settings().menu_defaults.size(), 9u);
}

// What the program's end-to-end runs rely on to make small discs without menus.
TEST(MenuSetup, AStoredEmptyTemplateNameIsReadBackEmpty)
{
  // Writes the settings to a folder and reads them back through a store of their own, so the
  // values checked have gone through the file.
  const fs::path config = TestFolder("config");
  StoreRunSettings(config.string());
  FileSettingsStore store((config / "qel").string(), "/etc/xdg/qel");
  PlatformKeyValueStore keys(store);
  TRunSettings settings("/opt/q", keys);
  settings.Load();
  // The default name is "Black Mirror", so an empty one read back shows that a stored empty value
  // counts as a value and isn't replaced by the default.
  EXPECT_EQ(settings.Settings().menu_template_name, "");
  EXPECT_EQ(settings.Settings().Enc_target_size, kTestTargetMb);
}

// The settings file the disc fixtures write by hand is read as the program's own.
TEST(MenuSetup, AHandWrittenTestSettingsFileGivesTheSmallTarget)
{
  // Reads the same way as the test above, but the file comes from the other writer. Both have to
  // give the same target size.
  const fs::path config = TestFolder("hand_config");
  WriteTestSettings(config.string());
  FileSettingsStore store((config / "qel").string(), "/etc/xdg/qel");
  PlatformKeyValueStore keys(store);
  TRunSettings settings("/opt/q", keys);
  settings.Load();
  EXPECT_EQ(settings.Settings().Enc_target_size, kTestTargetMb);
}

TEST(MenuSetup, ATitleTheUserReplacedKeepsItsText)
{
  Tinput_titlesets p;
  FillTemplate(p.menu_template, "Plain");
  p.Project_Name = "Holiday";
  // The mask has one bit for each page style, here title and intro, so just these two pages put
  // entries into the project's list.
  p.menu_template.pages.build_global_customizations(p.snaps, (1u << MNUS_TITLE) | (1u << MNUS_INTRO));
  TMenu_customizer* own = nullptr;
  // Find hands back the entry in the list itself, so the changes below act on the project and not
  // on a copy.
  ASSERT_TRUE(p.snaps.Find(MNUS_TITLE, ML_PAGE_TITLE, GT_TEXT, own));
  own->Setvalue("Our summer");
  // The action marks the text as the user's own. The merge then leaves it alone, while the intro
  // title, which has no such mark, becomes "Holiday" and shows that the merge did run.
  own->cust_action = SNAPACTION_REPLACE;
  MergeProjectCustomizations(p);
  EXPECT_EQ(Texts(p.snaps),
            (std::map<std::string, std::string>{{"title/title", "Our summer"}, {"intro/title", "Holiday"}}));
}

TEST(MenuSetup, TextsThatDoNotFitAreHandledAsTheSettingSays)
{
  // Installed before any text is fitted, as the fitting below has to measure the text.
  InstallTextFitter();
  const std::string text = "Behind the scenes of the making of the film";
  struct Case
  {
    TMenuTextRedux answer;
    bool goesOn;
    const char* line; // empty: none
    bool textKept;
  };
  // Cropping is the one answer that changes the text and failing the one that stops. Asking goes
  // on here with the text kept and nothing logged.
  const Case cases[] = {
      {MTR_REDUCE, true, "Menu fit: Text size reduced from", true},
      {MTR_CROP, true, "Menu fit: text truncated from \"Behind the scenes of the making of the film\"",
       false},
      {MTR_IGNORE, true, "Menu fit: Text \"Behind the scenes of the making of the film\" may not fit.", true},
      {MTR_FAIL, false, "because \"Behind the scenes of the making of the film\" doesn't fit in menu.", true},
      {MTR_ASK, true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.answer));
    // A new project for each case, since cropping changes the text that the next case starts from.
    Tinput_titlesets p;
    static_cast<TLocalized_name*>(p.menu_template.localized_names.Add())->template_name = "Plain";
    // Buttons have no subtitle margins.
    auto* style = static_cast<TTypeSettingEntry*>(p.menu_template.TypeSettings.Add());
    style->LeftMargin = style->RightMargin = style->VertMargin = 0;
    // The entry goes straight into the titleset's list, with no template page behind it, so its
    // type, place and size are all set by hand.
    auto* button = static_cast<TMenu_customizer*>(static_cast<Tinput_titleset*>(p.Add())->snaps.Add());
    button->gfx_type = button->original_type = GT_TEXT;
    button->Location = ML_RESUME, button->menu_style = MNUS_ROOT;
    // A box this small is too narrow for the sentence at its normal size, so each answer has
    // something to decide.
    button->Width = 200, button->Height = 60;
    button->Setvalue(text);
    LogLines lines;
    EXPECT_EQ(FitMenuTexts(p, c.answer), c.goesOn);
    // Looks at the first character: an empty line means that nothing about fitting may be logged
    // at all.
    if (*c.line) {
      EXPECT_EQ(lines.count_containing(c.line), 1) << ::testing::PrintToString(lines.lines());
    } else {
      EXPECT_EQ(lines.count_containing("Menu fit"), 0);
    }
    EXPECT_EQ(button->value() == text, c.textKept) << button->value();
  }
}

} // namespace
} // namespace qv::test
