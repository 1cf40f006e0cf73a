// The menu templates that ship with the program, as the build lays them out beside it: each
// loads in full, names files that exist, fits its buttons into the DVD frame without overlap,
// and holds the pages the menu builder looks for. The committed files are what the template
// generator writes.
#include "common/shell.h"
#include "common/test_folder.h"
#include "picture/picture_codecs.h"
#include "platform/settings_store.h"
#include "project/menu_template.h"
#include "project/settings.h"
#include "project/type_fonts.h"
#include "subtitles/subtitle_map32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kTemplates = QV_TEMPLATES_DIR;

std::vector<std::uint8_t> ReadBytes(const fs::path& f)
{
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool DecodeFile(const std::string& file, Bitmap32& bmp)
{
  const std::vector<std::uint8_t> data = ReadBytes(file);
  return !data.empty() && DecodePicture(data, bmp).empty() && !bmp.Empty();
}

struct Shipped
{
  std::string name;
  std::string folder;
};
const Shipped kShipped[] = {
    {"Black Mirror", "black_mirror"},
    {"Motion Reel", "motion_reel"},
    {"Title Gallery", "title_gallery"},
    {"Plain Text", "plain_text"},
};

std::unique_ptr<TMenu_Template> LoadFull(const std::string& folder)
{
  auto t = std::make_unique<TMenu_Template>();
  t->file_name = (fs::path(kTemplates) / folder / (folder + ".ini")).string();
  EXPECT_TRUE(t->LoadFromFile(false)) << t->file_name;
  return t;
}

std::vector<TMenu_Graphic*> AllGraphics(const TMenu_Scene& p)
{
  std::vector<TMenu_Graphic*> list;
  for (int b = 0; b < p.blocks.Count(); ++b)
    for (int g = 0; g < p.blocks.Scene_Items(b)->Gfx.Count(); ++g)
      list.push_back(p.blocks.Scene_Items(b)->Gfx.Scene_Graphics(g));
  return list;
}

bool Overlap(const TRect& a, const TRect& b)
{
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

TEST(ShippedTemplates, TheListFindsThemAllWithTheDefaultFirst)
{
  TMenu_Templates list;
  EXPECT_EQ(list.BrowseFolder(kTemplates, 0), 4);
  std::set<std::string> names;
  for (int i = 0; i < list.Count(); ++i)
    names.insert(list.Templates(i)->friendly_name());
  EXPECT_EQ(names, (std::set<std::string>{"Black Mirror", "Motion Reel", "Title Gallery", "Plain Text"}));

  MemoryKeyValueStore kv;
  TLumveroSettings settings("/opt/quivanda", kv);
  ASSERT_NE(list.FindTemplate(settings.menu_template_name), nullptr);
  EXPECT_EQ(list.Templates(0)->friendly_name(), settings.menu_template_name);

  // Every template shows its own picture in the list, not the "no preview" one.
  ASSERT_EQ(list.Thumbnails.Count(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(list.Thumbnails.Image(i).HasMask()) << list.Templates(i)->friendly_name();

  // A full load through the list keeps the name.
  TMenu_Template chosen;
  ASSERT_TRUE(list.GetTemplate("Motion Reel", &chosen, true));
  EXPECT_TRUE(chosen.Fully_loaded());
}

class EachShippedTemplate : public testing::TestWithParam<Shipped>
{
};

TEST_P(EachShippedTemplate, LoadsInFullAndNamesFilesThatExist)
{
  auto loaded = LoadFull(GetParam().folder);
  TMenu_Template& t = *loaded;
  ASSERT_TRUE(t.Fully_loaded());
  EXPECT_EQ(t.friendly_name(), GetParam().name);
  // Named by the "menu=" switch, it is taken.
  EXPECT_EQ(TMenu_Template::WhyNoMenus(t.file_name), "");
  std::vector<std::string> files;
  t.Build_File_List(&files);
  for (const std::string& f : files)
    EXPECT_TRUE(fs::is_regular_file(f)) << f;
  Bitmap32 thumb;
  EXPECT_TRUE(DecodeFile(t.thumbnail(), thumb)) << t.thumbnail();

  // Texts are drawn with a style of the template, in a font that is installed.
  for (int i = 0; i < t.TypeSettings.Count(); ++i) {
    const TTypeSettingEntry* s = t.TypeSettings.Settings(i);
    const TGPFont f = GPFontFromFont(s->Font);
    EXPECT_NE(f.File.find("DejaVu"), std::string::npos) << s->Name << ": " << f.File;
  }
  for (int p = 0; p < t.pages.Count(); ++p)
    for (TMenu_Graphic* g : AllGraphics(*t.pages.scenes(p)))
      if (g->gfx_type == GT_TEXT) {
        EXPECT_NE(t.TypeSettings.GetSettingOf(g->Style), nullptr) << g->name;
      }
}

// What a text shows once the menu is made: numbers in place of the tokens, and the labels the
// project gives to chapters and streams in place of the template's own.
std::string ShownText(const TMenu_Graphic& g)
{
  switch (g.Location) {
  case ML_PLAY_CHAPTER:
    return "Chapter #12";
  case ML_SET_AUD:
    return "Portuguese, MPEG Audio, 2 ch.";
  case ML_SET_STT:
    return "Portuguese";
  default:
    break;
  }
  std::string s = g.value();
  for (const auto& [token, number] : {std::pair{"<pc>", "12"}, {"<p>", "12"}, {"<cc>", "99"}, {"<c>", "99"}})
    for (std::size_t at; (at = s.find(token)) != std::string::npos;)
      s.replace(at, std::string(token).size(), number);
  return s;
}

TEST_P(EachShippedTemplate, TextsFitTheirBoxes)
{
  auto loaded = LoadFull(GetParam().folder);
  TMenu_Template& t = *loaded;
  for (int p = 0; p < t.pages.Count(); ++p)
    for (TMenu_Graphic* g : AllGraphics(*t.pages.scenes(p))) {
      if (g->gfx_type != GT_TEXT) continue;
      // Texts are drawn on a canvas of the graphic's size.
      TTypeSettingEntry style;
      style.Assign(*t.TypeSettings.GetUsedSetting(g->Style));
      style.SetRenderResX(g->Width);
      style.SetRenderResY(g->Height);
      EXPECT_TRUE(TextFitsTypeSetting(ShownText(*g), style))
          << t.pages.scenes(p)->name << ", " << g->name << ": \"" << ShownText(*g) << "\" in " << g->Width
          << "x" << g->Height;
    }
}

TEST_P(EachShippedTemplate, ButtonsFitTheFrameAndTakeTheirShapes)
{
  auto loaded = LoadFull(GetParam().folder);
  TMenu_Template& t = *loaded;
  for (int p = 0; p < t.pages.Count(); ++p) {
    const TMenu_Scene& page = *t.pages.scenes(p);
    SCOPED_TRACE(page.name);
    EXPECT_EQ(page.Width, 720);
    EXPECT_EQ(page.Height, 576);
    // Part lengths are whole PAL groups, and a page has something to loop.
    EXPECT_GT(page.main_duration, 0);
    for (std::int64_t d : {page.intro_duration, page.main_duration, page.outro_duration})
      EXPECT_EQ(d % 480000, 0);

    const TMenu_Buttons& buttons = page.buttons;
    EXPECT_LE(buttons.Count(), 36);
    EXPECT_EQ(buttons.color_schemes.Count(), 3);
    int defaults = 0;
    for (int i = 0; i < buttons.Count(); ++i) {
      const TMenu_Button& b = *buttons.Scene_Buttons(i);
      SCOPED_TRACE(b.name);
      defaults += b.Default;
      // Inside the sub-picture of both a PAL and an NTSC frame (the bottom two lines stay free).
      EXPECT_GE(b.Left, 0);
      EXPECT_GE(b.Top, 0);
      EXPECT_LE(b.Left + b.Width, 720);
      EXPECT_LE(b.Top + b.Height, 574);
      for (int v : {b.Left, b.Top, b.Width, b.Height})
        EXPECT_EQ(v % 2, 0);
      for (int k = i + 1; k < buttons.Count(); ++k)
        EXPECT_FALSE(Overlap(b.GetBoundRect(), buttons.Scene_Buttons(k)->GetBoundRect()))
            << "overlaps " << buttons.Scene_Buttons(k)->name;

      if (b.value() == "TEXT") {
        // The text graphic of the same item gives the shape, one to one.
        TMenu_Graphic* g = nullptr;
        ASSERT_TRUE(page.findgraphic(b.location, b.param, GT_TEXT, g));
        EXPECT_EQ(g->GetBoundRect().Left, b.Left);
        EXPECT_EQ(g->GetBoundRect().Top, b.Top);
        EXPECT_EQ(g->Width, b.Width);
        EXPECT_EQ(g->Height, b.Height);
        // Code 0 must stay apart from the text, outline and shadow, or the whole box lights up.
        const TTypeSettingEntry* s = t.TypeSettings.GetSettingOf(g->Style);
        ASSERT_NE(s, nullptr);
        std::set<TColor32> rgb;
        for (TColor32 c : {s->BackGroundColor, s->TextColor, s->OutlineColor, s->ShadowColor})
          rgb.insert(c & 0xFFFFFF);
        EXPECT_EQ(rgb.size(), 4u);
      } else {
        // A button picture of the button's size holding nothing but its source colours.
        Bitmap32 pic;
        ASSERT_TRUE(DecodeFile(b.value(), pic)) << b.value();
        EXPECT_EQ(pic.Width(), b.Width);
        EXPECT_EQ(pic.Height(), b.Height);
        const std::set<TColor32> sources{b.src_background & 0xFFFFFF, b.src_pattern & 0xFFFFFF,
                                         b.src_emphasis1 & 0xFFFFFF, b.src_emphasis2 & 0xFFFFFF};
        int strays = 0;
        for (int y = 0; y < pic.Height(); ++y)
          for (int x = 0; x < pic.Width(); ++x)
            strays += !sources.count(pic.Pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(strays, 0);
      }
    }
    if (buttons.Count() > 0) {
      EXPECT_EQ(defaults, 1);
    }
  }
}

// The highlight is drawn in the sub-picture of the disc's standard: scaled to 480 lines for
// NTSC, the buttons must still lie whole inside it and apart from each other.
TEST_P(EachShippedTemplate, ButtonsStayApartInPalAndNtscSubPictures)
{
  auto loaded = LoadFull(GetParam().folder);
  TMenu_Template& t = *loaded;
  for (int lines : {576, 480}) {
    for (int p = 0; p < t.pages.Count(); ++p) {
      TMenu_Scene& page = *t.pages.scenes(p);
      page.Setstt_render_width(720);
      page.Setstt_render_height(lines);
      std::vector<TRect> boxes;
      for (int i = 0; i < page.buttons.Count(); ++i) {
        const TMenu_Button& b = *page.buttons.Scene_Buttons(i);
        EXPECT_EQ(b.Clipped_Right(), b.scaled_left() + b.scaled_width()) << page.name << ", " << b.name;
        EXPECT_EQ(b.Clipped_Bottom(), b.scaled_top() + b.scaled_height()) << page.name << ", " << b.name;
        boxes.push_back({b.scaled_left(), b.scaled_top(), b.Clipped_Right(), b.Clipped_Bottom()});
      }
      for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t k = i + 1; k < boxes.size(); ++k)
          EXPECT_FALSE(Overlap(boxes[i], boxes[k]))
              << lines << " lines, " << page.name << ": " << page.buttons.Scene_Buttons(int(i))->name
              << " and " << page.buttons.Scene_Buttons(int(k))->name;
    }
  }
}

// Per page: the numbers of the buttons of a location, in order.
std::map<EMenuLocation, std::vector<int>> ButtonParams(const TMenu_Scene& p)
{
  std::map<EMenuLocation, std::vector<int>> m;
  for (int i = 0; i < p.buttons.Count(); ++i)
    m[p.buttons.Scene_Buttons(i)->location].push_back(p.buttons.Scene_Buttons(i)->param);
  return m;
}

TEST_P(EachShippedTemplate, HoldsThePagesATitleSetMenuNeeds)
{
  auto loaded = LoadFull(GetParam().folder);
  TMenu_Template& t = *loaded;
  EXPECT_TRUE(t.has_main_menu());
  EXPECT_TRUE(t.has_chapter_menu());
  EXPECT_TRUE(t.has_audio_menu());

  // The root page is the first one that leads to the chapters.
  const TMenu_Scene* root = nullptr;
  for (int p = 0; p < t.pages.Count() && !root; ++p)
    if (t.pages.scenes(p)->buttons.type_count(ML_GO_CHAPTER_MENU) > 0) root = t.pages.scenes(p);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->style, MNUS_ROOT);
  for (EMenuLocation loc : {ML_RESUME, ML_GO_SETTINGS_MENU, ML_BACK})
    EXPECT_EQ(root->buttons.type_count(loc), 1) << MenuLocationNames()[loc];

  for (int p = 0; p < t.pages.Count(); ++p) {
    const TMenu_Scene& page = *t.pages.scenes(p);
    SCOPED_TRACE(page.name);
    auto params = ButtonParams(page);
    auto counts_from_zero = [&](EMenuLocation loc) {
      std::vector<int> v = params[loc];
      for (int i = 0; i < int(v.size()); ++i) {
        if (v[std::size_t(i)] != i) return false;
      }
      return !v.empty();
    };
    if (page.style == MNUS_CHAPTER || page.style == MNUS_TITLE) {
      const EMenuLocation item = page.style == MNUS_CHAPTER ? ML_PLAY_CHAPTER : ML_PLAY_EPISODE;
      EXPECT_TRUE(counts_from_zero(item));
      EXPECT_EQ(page.buttons.type_count(ML_NEXT), 1);
      EXPECT_EQ(page.buttons.type_count(ML_PREV), 1);
      // Each item shows a label numbered by its slot, and takes the chapter's (or title's) name.
      for (int k : params[item]) {
        TMenu_Graphic* label = nullptr;
        ASSERT_TRUE(page.findgraphic(item, k, GT_TEXT, label));
        EXPECT_TRUE(label->customizable());
        EXPECT_NE(label->value().find("<c>"), std::string::npos);
      }
    }
    if (page.style == MNUS_SETTINGS) {
      EXPECT_TRUE(counts_from_zero(ML_SET_AUD));
      EXPECT_TRUE(counts_from_zero(ML_SET_STT));
      EXPECT_EQ(page.buttons.type_count(ML_RESET_STT), 1);
      EXPECT_EQ(page.buttons.type_count(ML_BACK), 1);
      // Stream items take the stream's label.
      for (EMenuLocation loc : {ML_SET_AUD, ML_SET_STT}) {
        std::vector<TMenu_Graphic*> texts;
        page.listgraphics(loc, GT_TEXT, &texts);
        EXPECT_EQ(texts.size(), params[loc].size());
        for (TMenu_Graphic* g : texts)
          EXPECT_TRUE(g->customizable());
      }
    }
  }
  EXPECT_GT(t.pages.getMenu_pages_count(MNUS_CHAPTER), 0);
  EXPECT_GT(t.pages.getMenu_pages_count(MNUS_SETTINGS), 0);
  // A disc of several titles gets a title menu to choose them from, whichever template it has.
  EXPECT_EQ(t.pages.getMenu_pages_count(MNUS_TITLE), 1);
  EXPECT_GT(t.Estimate_VMG_menus_duration(3), 0);
  // A single template page of each kind covers any number of chapters and streams.
  EXPECT_GT(t.Estimate_duration(20, 3, 5), 0);
}

INSTANTIATE_TEST_SUITE_P(Shipped, EachShippedTemplate, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<Shipped>& i) { return i.param.folder; });

TEST(ShippedTemplates, EachHasItsOwnCharacter)
{
  // Black Mirror: still pages, chapter snapshots with a reflection.
  {
    auto loaded = LoadFull("black_mirror");
    TMenu_Template& t = *loaded;
    EXPECT_TRUE(t.First);
    for (int p = 0; p < t.pages.Count(); ++p) {
      EXPECT_EQ(t.pages.scenes(p)->intro_duration, 0);
      EXPECT_EQ(t.pages.scenes(p)->audios.Count(), 0);
    }
    TMenu_Scene* page = nullptr;
    TMenu_Graphic* g = nullptr;
    ASSERT_TRUE(t.pages.findgraphic(ML_PLAY_CHAPTER, 5, GT_VIDEO, page, g));
    EXPECT_TRUE(g->customizable());
    EXPECT_TRUE(g->Owner_Block()->have_mirror());
    EXPECT_EQ(page->buttons.type_count(ML_PLAY_CHAPTER), 6);
  }
  // Motion Reel: moving chapter screens behind a mask, music that fades in, an intro whose
  // blocks move, then a main part.
  {
    auto loaded = LoadFull("motion_reel");
    TMenu_Template& t = *loaded;
    EXPECT_EQ(t.Getmax_video_bullet_size(ML_PLAY_CHAPTER), (TPoint{160, 128}));
    TMenu_Scene* page = nullptr;
    TMenu_Graphic* g = nullptr;
    ASSERT_TRUE(t.pages.findgraphic(ML_PLAY_CHAPTER, 0, GT_VIDEO, page, g));
    Bitmap32 mask;
    EXPECT_TRUE(DecodeFile(g->Style, mask)) << g->Style;
    EXPECT_GT(g->Owner_Block()->Anim.Count(), 1);
    for (int p = 0; p < t.pages.Count(); ++p) {
      const TMenu_Scene& s = *t.pages.scenes(p);
      EXPECT_GT(s.intro_duration, 0);
      ASSERT_EQ(s.audios.Count(), 1);
      const std::vector<std::uint8_t> wav = ReadBytes(s.audios.audio_sources(0)->value());
      ASSERT_GT(wav.size(), 44u);
      EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
      EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
      EXPECT_GT(s.audios.audio_sources(0)->mixes.Count(), 1);
    }
  }
  // Title Gallery: a title page for the disc menu, with picture slots for the titles.
  {
    auto loaded = LoadFull("title_gallery");
    TMenu_Template& t = *loaded;
    EXPECT_EQ(t.pages.getMenu_pages_count(MNUS_TITLE), 1);
    EXPECT_EQ(t.getLocation_count(ML_PLAY_EPISODE), 4);
    EXPECT_GT(t.Estimate_VMG_menus_duration(9), t.Estimate_VMG_menus_duration(4));
    // One picture per title for the user to set, lying on a card that shows when there is none.
    std::vector<TMenu_Graphic*> pictures;
    EXPECT_EQ(t.pages.listgraphics(MNUS_TITLE, ML_PLAY_EPISODE, GT_VIDEO, pictures), 4);
    for (TMenu_Graphic* g : pictures) {
      const TMenu_Graphic* card = g->Owner_Block()->Gfx.Scene_Graphics(0);
      EXPECT_FALSE(card->customizable());
      EXPECT_EQ(card->Location, ML_PLAY_EPISODE);
      EXPECT_EQ(card->param, g->param);
    }
  }
  // Plain Text: no pictures anywhere, every button drawn by its text.
  {
    auto loaded = LoadFull("plain_text");
    TMenu_Template& t = *loaded;
    for (int p = 0; p < t.pages.Count(); ++p) {
      const TMenu_Scene& s = *t.pages.scenes(p);
      for (TMenu_Graphic* g : AllGraphics(s))
        EXPECT_EQ(g->gfx_type, GT_TEXT) << g->name;
      for (int b = 0; b < s.buttons.Count(); ++b)
        EXPECT_EQ(s.buttons.Scene_Buttons(b)->value(), "TEXT");
      EXPECT_EQ(s.audios.Count(), 0);
    }
  }
}

// The committed files are the generator's output: a template edited by hand, or a generator
// changed without writing its output again, shows here.
TEST(ShippedTemplates, AreWhatTheGeneratorWrites)
{
  const fs::path out = test::TestFolder("generated");
  int status = -1;
  test::RunCommand(std::string("'") + QV_MAKE_TEMPLATES + "' '" + out.string() + "' >/dev/null", &status);
  ASSERT_EQ(status, 0);
  const fs::path committed = fs::path(QV_SOURCE_DIR) / "resources";
  // The templates folder and the default picture are the generator's; other resources are not.
  auto generated_files = [](const fs::path& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root / "templates"))
      if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
    if (fs::is_regular_file(root / "thumb2.png")) files.insert("thumb2.png");
    return files;
  };
  const std::set<std::string> made = generated_files(out), shipped = generated_files(committed);
  EXPECT_EQ(made, shipped);
  for (const std::string& f : made) {
    if (!shipped.count(f)) continue;
    if (fs::path(f).extension() == ".png") {
      // Pictures compare by their pixels: another zlib may pack the same picture otherwise.
      Bitmap32 a, b;
      ASSERT_TRUE(DecodeFile((out / f).string(), a)) << f;
      ASSERT_TRUE(DecodeFile((committed / f).string(), b)) << f;
      ASSERT_EQ(a.Width(), b.Width()) << f;
      ASSERT_EQ(a.Height(), b.Height()) << f;
      EXPECT_TRUE(std::equal(a.Bits(), a.Bits() + a.Width() * a.Height(), b.Bits())) << f;
    } else {
      EXPECT_TRUE(ReadBytes(out / f) == ReadBytes(committed / f)) << f;
    }
  }
}

} // namespace
} // namespace qv
