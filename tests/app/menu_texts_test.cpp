// The menus' texts as the user chose them: a style is shrunk only when every text of it then
// fits, and a title the user never edited follows the disc's name.
#include "app/main_job.h"
#include "app/menu_setup.h"
#include "app/project_files.h"
#include "app/tree_editors.h"
#include "app_support.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/type_settings.h"
#include "subtitles/subtitle_map32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qv::test {
namespace {

// A root-menu text in a style, in a box of the given size.
TMenu_customizer& MenuText(Tinput_titleset& ts, EMenuLocation location, const std::string& style,
                           const std::string& text, int width, int height)
{
  auto* c = static_cast<TMenu_customizer*>(ts.snaps.Add());
  c->gfx_type = c->original_type = GT_TEXT;
  c->Location = location, c->menu_style = MNUS_ROOT;
  c->Style = style;
  c->Width = width, c->Height = height;
  c->Setvalue(text);
  return *c;
}

TTypeSettingEntry& Style(Tinput_titlesets& p, const std::string& name, int size)
{
  auto* style = static_cast<TTypeSettingEntry*>(p.menu_template.TypeSettings.Add());
  style->Name = name;
  style->Font.Size = size;
  style->LeftMargin = style->RightMargin = style->VertMargin = 0;
  return *style;
}

// A titleset renamed to about 110 characters: its name is the root menu's title (a wide box in
// the "Title" style) and, where asked, a picture's label too small for it at any size.
TEST(MenuTextFit, AStyleIsShrunkOnlyWhenTheTextThenFitsEverywhere)
{
  InstallTextFitter();
  std::string longName;
  while (longName.size() < 110)
    longName += "Unforgettable holidays ";
  struct Case
  {
    const char* name;
    bool withLabel;
    bool shrinks;
    const char* line;
  };
  const Case cases[] = {
      {"a text that fits smaller shrinks its style", false, true, "Menu fit: Text size reduced from 28 to"},
      {"a text that fits at no size in one place keeps every style", true, false,
       "Menu fit: Text reduction failed (Too much text ?): \"Unforgettable holidays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tinput_titlesets p;
    static_cast<TLocalized_name*>(p.menu_template.localized_names.Add())->template_name = "Plain";
    TTypeSettingEntry& title = Style(p, "Title", 28);
    TTypeSettingEntry& label = Style(p, "Label", 13);
    auto* ts = static_cast<Tinput_titleset*>(p.Add());
    MenuText(*ts, ML_PAGE_TITLE, "Title", longName, 576, 56);
    if (c.withLabel) MenuText(*ts, ML_RESUME, "Label", longName, 40, 10);
    LogLines lines;
    EXPECT_TRUE(FitMenuTexts(p, MTR_REDUCE)) << "a reduction never stops the conversion";
    EXPECT_EQ(title.Font.Size < 28, c.shrinks) << "size " << title.Font.Size;
    EXPECT_EQ(label.Font.Size, 13);
    EXPECT_EQ(lines.count_containing(c.line), 1) << ::testing::PrintToString(lines.lines());
    if (c.withLabel) {
      EXPECT_EQ(lines.count_containing("Text size reduced"), 0) << ::testing::PrintToString(lines.lines());
    }
  }
}

// A project whose title and introduction pages take the disc's name, as a new project has it.
void NewProject(Tinput_titlesets& p, const std::string& name)
{
  for (EMenuStyle style : {MNUS_TITLE, MNUS_INTRO}) {
    auto* page = static_cast<TMenu_Scene*>(p.menu_template.pages.Add());
    page->style = style;
    page->Width = 720, page->Height = 576;
    auto* text = static_cast<TMenu_Graphic*>(static_cast<TMenu_Block*>(page->blocks.Add())->Gfx.Add());
    text->Location = ML_PAGE_TITLE, text->gfx_type = GT_TEXT;
    text->Setvalue("My DVD");
    text->Setcustomizable(true);
    text->SetBounds(0, 0, 400, 40);
  }
  p.Add();
  p.Project_Name = name;
  MergeProjectCustomizations(p);
}

std::string PageTitle(Tinput_titlesets& p, EMenuStyle page)
{
  TMenu_customizer* title = nullptr;
  return p.snaps.Find(page, ML_PAGE_TITLE, GT_TEXT, title) && title ? title->Gettext_value() : "(none)";
}

TEST(MenuDiscName, TheFirstSaveRenamesTheDiscAndTheTitlesTheUserNeverEdited)
{
  const std::filesystem::path dir = TestFolder("disc_name");
  Tinput_titlesets p;
  NewProject(p, "Mon DVD");
  ASSERT_EQ(PageTitle(p, MNUS_TITLE), "Mon DVD");
  // The user wrote the introduction's own title; the title menu's is the disc name.
  TMenu_customizer* intro = nullptr;
  ASSERT_TRUE(p.snaps.Find(MNUS_INTRO, ML_PAGE_TITLE, GT_TEXT, intro));
  intro->Settext_value("Our summer");
  ASSERT_TRUE(SaveProjectFile(p, (dir / "vacances.qvd").string(), nullptr, false));
  EXPECT_EQ(p.Project_Name, "vacances");
  EXPECT_EQ(PageTitle(p, MNUS_TITLE), "vacances") << "the title menu keeps the default name";
  EXPECT_EQ(PageTitle(p, MNUS_INTRO), "Our summer");

  // Renamed in the tree, the same.
  ApplyDiscName(p, "Vacances 2026");
  EXPECT_EQ(PageTitle(p, MNUS_TITLE), "Vacances 2026");
  EXPECT_EQ(PageTitle(p, MNUS_INTRO), "Our summer");

  // A save that fails gives the titles back with the name.
  EXPECT_FALSE(SaveProjectFile(p, (dir / "missing" / "other.qvd").string(), nullptr, false));
  EXPECT_EQ(p.Project_Name, "Vacances 2026");
  EXPECT_EQ(PageTitle(p, MNUS_TITLE), "Vacances 2026");
}

} // namespace
} // namespace qv::test
