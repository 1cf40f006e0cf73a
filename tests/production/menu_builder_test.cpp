/*
 * Checks how TAdvanced_menu_encoder turns a menu template into menu pages, and those pages into a
 * menu VOB. Helpers build a small template in memory, the encoder's Build calls fill it with pages
 * made from that template, and the tests read back which buttons and graphics survived and what
 * they refer to. The encode tests go on to attach a tmux_titleset, run BuildVOBS, and inspect the
 * VOBs and cells recorded there, in several cases also probing the written file with ffprobe.
 * Order matters: chapter pages are built before the root page, because the root page keeps or
 * drops its entries by what exists already, and BuildVOBS comes last. The final test sends a
 * single still to a recording preview box.
 */
#include "production/menu_builder.h"

#include "common/log_capture.h"
#include "common/open_post_box.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "production/menu_commands.h"
#include "production/mux_title_set.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// ---- a small template, built in code ----------------------------------------------------

TMenu_Scene* AddPage(TMenu_Template& t, EMenuStyle style, const std::string& name, int kind_index = 0)
{
  auto* page = static_cast<TMenu_Scene*>(t.pages.Add());
  page->name = name;
  page->style = style;
  page->kind_index = kind_index;
  page->Width = 720;
  page->Height = 576;
  // This length is already a whole PAL unit for RoundPartDuration, so encoding a PAL page leaves
  // it unchanged and the duration checks can use exact sums.
  page->main_duration = 480'000;
  return page;
}

// One block per graphic, so that removing the graphic also removes its block.
TMenu_Graphic* AddGraphic(TMenu_Scene& page, EMenuLocation loc, int param, EGraphicType type = GT_TEXT,
                          const std::string& value = {})
{
  auto* block = static_cast<TMenu_Block*>(page.blocks.Add());
  // Count() already includes the new block, so the first one sits at y = 50 and the next at y =
  // 90. The 40 pixel step keeps the 30 pixel high blocks from overlapping.
  block->SetBounds(10, 10 + 40 * page.blocks.Count(), 200, 30);
  auto* g = static_cast<TMenu_Graphic*>(block->Gfx.Add());
  g->Location = loc;
  g->param = param;
  g->gfx_type = type;
  g->Setvalue(value);
  g->SetBounds(0, 0, 200, 30);
  return g;
}

// Adds a button only, with no graphic. Callers that want a visible entry pair it with AddGraphic
// using the same location and param, as the builder matches the two by those values.
TMenu_Button* AddButton(TMenu_Scene& page, EMenuLocation loc, int param = 0)
{
  auto* b = static_cast<TMenu_Button*>(page.buttons.Add());
  b->location = loc;
  b->param = param;
  b->Setvalue("TEXT");
  // Buttons are stacked 20 pixels apart and are 16 high, so they never overlap each other: the
  // first is at y = 30, the second at y = 50.
  b->SetBounds(10, 10 + 20 * page.buttons.Count(), 100, 16);
  return b;
}

// A page with n item buttons of a location (params 0..n-1), each with a customizable text
// graphic of its own, and the given other buttons, each with a text graphic reading "x".
TMenu_Scene* AddItemPage(TMenu_Template& t, EMenuStyle style, EMenuLocation item, int n,
                         const std::vector<EMenuLocation>& others = {})
{
  TMenu_Scene* page = AddPage(t, style, "items");
  // Graphic and button i share the location and the param i, which lets a test check that both
  // were renumbered or removed together.
  for (int i = 0; i < n; ++i) {
    AddGraphic(*page, item, i);
    AddButton(*page, item, i);
  }
  // These entries all get param 0, the value HasGraphic searches for. Their text "x" is not empty,
  // unlike that of the item graphics, which wait for a customizer to fill them.
  for (EMenuLocation loc : others) {
    AddGraphic(*page, loc, 0, GT_TEXT, "x");
    AddButton(*page, loc);
  }
  return page;
}

// Lists the params of the buttons at one location in the page's own button order, unsorted, so
// comparing the result with an expected list also checks the order.
std::vector<int> Params(const TMenu_Scene& page, EMenuLocation loc)
{
  std::vector<int> out;
  for (int i = 0; i < page.buttons.Count(); ++i)
    if (page.buttons.Scene_Buttons(i)->location == loc) out.push_back(page.buttons.Scene_Buttons(i)->param);
  return out;
}

// The counterpart of Params for graphics: it walks every block and every graphic in it, whatever
// the graphic's type. A page with both a text and a bitmap for one item therefore lists that param
// twice.
std::vector<int> GraphicParams(const TMenu_Scene& page, EMenuLocation loc)
{
  std::vector<int> out;
  for (int b = 0; b < page.blocks.Count(); ++b)
    for (int g = 0; g < page.blocks.Scene_Items(b)->Gfx.Count(); ++g)
      if (const TMenu_Graphic* x = page.blocks.Scene_Items(b)->Gfx.Scene_Graphics(g); x->Location == loc)
        out.push_back(x->param);
  return out;
}

// Looks at the location alone, so a button with any param counts.
bool HasButton(const TMenu_Scene& page, EMenuLocation loc)
{
  return page.buttons.type_count(loc) > 0;
}

// Finds a graphic of any type, but only one with param 0. That fits labels added by AddItemPage;
// for numbered items on later pages use GraphicParams instead.
bool HasGraphic(const TMenu_Scene& page, EMenuLocation loc)
{
  TMenu_Graphic* g = nullptr;
  return page.findgraphic(loc, 0, GT_ALL, g);
}

// Half open, as the params of a page are: Range(6, 10) gives 6, 7, 8, 9, and an empty list results
// when from is not below to.
std::vector<int> Range(int from, int to)
{
  std::vector<int> v;
  for (int i = from; i < to; ++i)
    v.push_back(i);
  return v;
}

// Chapters shown by a snapshot picture and a text, all in use unless listed (their snapshot
// never came); each names itself in its button text.
void MakeChapters(TChapter_collection& chapters, int n, const std::set<int>& unused = {})
{
  // Chapters start 10,000,000 apart and are all added before any is filled in. The ASSERT macros
  // used here need a function that returns void, which is why the collection is passed in and not
  // returned.
  for (int i = 0; i < n; ++i) {
    Tchapter* c = chapters.Add_New_Chapter(std::int64_t(i) * 10'000'000);
    ASSERT_NE(c, nullptr);
  }
  ASSERT_EQ(chapters.Count(), n);
  for (int i = 0; i < n; ++i) {
    Tchapter* c = chapters.Chapter(i);
    // Each chapter claims a video picture of 160 by 120 but names no file, so tests that need a
    // picture file set the value themselves.
    c->have_bg = true;
    c->gfx_type = GT_VIDEO;
    c->Width = 160;
    c->Height = 120;
    c->Active = !unused.count(i);
    c->Settext_value("Chapter " + std::to_string(i + 1));
  }
}

// ---- settings pages ------------------------------------------------------------------------

TEST(MenuBuilderPagesTest, SettingsPagesFollowTheStreams)
{
  // One row gives the streams, how many buttons of each kind the template page offers, and the
  // params expected on each built page. The outer vectors of aud and stt have one element per
  // page, so an empty aud means that no page is built.
  struct Case
  {
    const char* name;
    std::vector<std::string> audio, subtitles;
    bool force;
    int aud_buttons, stt_buttons; // per template page
    std::vector<std::vector<int>> aud, stt;
    int menu_type; // of the first page
  };
  // With two audio buttons per page, three streams give {0, 1} and then {2}. A single audio stream
  // without subtitles leaves nothing to choose, so no page appears unless force is set, as in the
  // last row.
  const Case cases[] = {
      {"one audio stream, no subtitle", {"English"}, {}, false, 2, 0, {}, {}, 0},
      {"two audio streams", {"English", "French"}, {}, false, 2, 0, {{0, 1}}, {{}}, 0x85},
      {"three audio streams flow onto a second page",
       {"En", "Fr", "De"},
       {},
       false,
       2,
       0,
       {{0, 1}, {2}},
       {{}, {}},
       0x85},
      {"one audio stream and two subtitles", {"En"}, {"Fr", "De"}, false, 2, 2, {{0}}, {{0, 1}}, 0x84},
      {"forced with one audio stream", {"En"}, {}, true, 2, 0, {{0}}, {{}}, 0x85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMenu_Template t;
    std::vector<EMenuLocation> others = {ML_NEXT, ML_PREV, ML_GO_CHAPTER_MENU, ML_RESUME};
    TMenu_Scene* page = AddItemPage(t, MNUS_SETTINGS, ML_SET_AUD, c.aud_buttons, others);
    // The subtitle buttons are added to the same page as the audio buttons, so one built page can
    // serve both lists at once.
    for (int i = 0; i < c.stt_buttons; ++i) {
      AddGraphic(*page, ML_SET_STT, i);
      AddButton(*page, ML_SET_STT, i);
    }
    TAdvanced_menu_encoder b;
    TMenu_Customizers snaps;
    EXPECT_EQ(b.BuildAudioSttMenu(t, snaps, c.audio, c.subtitles, c.force), !c.aud.empty());
    // Has to stop the test on a mismatch, since the loop below indexes the expected lists by page
    // number.
    ASSERT_EQ(b.Count(), int(c.aud.size()));
    for (int p = 0; p < b.Count(); ++p) {
      SCOPED_TRACE(p);
      const TMenu_Scene& s = *b.scenes(p);
      EXPECT_EQ(s.style, MNUS_SETTINGS);
      EXPECT_EQ(s.kind_index, p);
      // Only the first page of the run carries a menu type; the pages that continue it have 0. In
      // the table it is 0x84 for the row with subtitles and 0x85 for the rows with audio alone.
      EXPECT_EQ(s.Menu_type, p == 0 ? c.menu_type : 0);
      EXPECT_EQ(Params(s, ML_SET_AUD), c.aud[std::size_t(p)]);
      EXPECT_EQ(GraphicParams(s, ML_SET_AUD), c.aud[std::size_t(p)]) << "graphics follow their buttons";
      EXPECT_EQ(Params(s, ML_SET_STT), c.stt[std::size_t(p)]);
      // Paging buttons depend on the neighbours: the first page loses the previous button, the
      // last loses the next button, and a lone page loses both.
      EXPECT_EQ(HasButton(s, ML_PREV), p > 0);
      EXPECT_EQ(HasButton(s, ML_NEXT), p + 1 < b.Count());
      EXPECT_FALSE(HasButton(s, ML_GO_CHAPTER_MENU)) << "a settings page does not lead to menus";
      EXPECT_TRUE(HasButton(s, ML_RESUME));
      // Audio items read the stream labels.
      for (int k : c.aud[std::size_t(p)]) {
        // The param is the index over all pages, not the place on this one: the only item of the
        // second page has param 2 and must read the third label, "De".
        TMenu_Graphic* g = nullptr;
        ASSERT_TRUE(s.findgraphic(ML_SET_AUD, k, GT_TEXT, g));
        EXPECT_EQ(g->value(), c.audio[std::size_t(k)]);
      }
    }
  }
}

// A title set number of 0 stands for the video manager here. Its pages lose the resume and back
// buttons, while an entry such as the page title keeps its graphic.
TEST(MenuBuilderPagesTest, VideoManagerPagesLoseResumeAndBack)
{
  TMenu_Template t;
  AddItemPage(t, MNUS_SETTINGS, ML_SET_AUD, 2, {ML_RESUME, ML_BACK, ML_PAGE_TITLE});
  tmux_titleset vmg;
  vmg.titleset_number = 0;
  TAdvanced_menu_encoder b;
  b.mux = &vmg;
  TMenu_Customizers snaps;
  ASSERT_TRUE(b.BuildAudioSttMenu(t, snaps, {"a", "b"}, {}, false));
  // Scene() gives the same page as scenes() but as a TVideo_Scene_Renderer, the type that has
  // titleset_index.
  const TVideo_Scene_Renderer& s = *b.Scene(0);
  EXPECT_EQ(s.titleset_index, 0);
  EXPECT_FALSE(HasButton(s, ML_RESUME));
  EXPECT_FALSE(HasButton(s, ML_BACK));
  EXPECT_FALSE(HasGraphic(s, ML_RESUME));
  EXPECT_TRUE(HasGraphic(s, ML_PAGE_TITLE));
}

// ---- chapter pages -------------------------------------------------------------------------

TEST(MenuBuilderPagesTest, TenChaptersOnPagesOfSix)
{
  // The template page offers six chapter buttons, so ten chapters need two pages: 0 to 5 on the
  // first and 6 to 9 on the second, where two buttons are left over.
  TMenu_Template t;
  AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 6, {ML_NEXT, ML_PREV, ML_SET_AUD, ML_GO_SETTINGS_MENU});
  TChapter_collection chapters;
  MakeChapters(chapters, 10);
  TAdvanced_menu_encoder b;
  TMenu_Customizers snaps;
  ASSERT_TRUE(b.BuildChapterMenu(t, snaps, chapters));
  ASSERT_EQ(b.Count(), 2);
  const TMenu_Scene& first = *b.scenes(0);
  const TMenu_Scene& second = *b.scenes(1);
  EXPECT_EQ(first.Menu_type, 0x87);
  EXPECT_EQ(second.Menu_type, 0);
  EXPECT_EQ(Params(first, ML_PLAY_CHAPTER), Range(0, 6));
  EXPECT_EQ(Params(second, ML_PLAY_CHAPTER), Range(6, 10)) << "the two surplus buttons are removed";
  // Removing a surplus button must take its graphic along, or the page would show an item that
  // cannot be chosen.
  EXPECT_EQ(GraphicParams(second, ML_PLAY_CHAPTER), Range(6, 10));
  EXPECT_FALSE(HasButton(first, ML_PREV));
  EXPECT_TRUE(HasButton(first, ML_NEXT));
  EXPECT_TRUE(HasButton(second, ML_PREV));
  EXPECT_FALSE(HasButton(second, ML_NEXT));
  EXPECT_FALSE(HasGraphic(second, ML_NEXT));
  for (const TMenu_Scene* s : {&first, &second}) {
    EXPECT_FALSE(HasButton(*s, ML_SET_AUD));
    EXPECT_FALSE(HasButton(*s, ML_GO_SETTINGS_MENU));
    EXPECT_TRUE(HasGraphic(*s, ML_GO_SETTINGS_MENU)) << "its label stays, its button goes";
  }
  TMenu_Graphic* g = nullptr;
  // Params count from 0 while the labels count from 1, so param 9 must show "Chapter 10".
  ASSERT_TRUE(second.findgraphic(ML_PLAY_CHAPTER, 9, GT_TEXT, g));
  EXPECT_EQ(g->value(), "Chapter 10");
}

// The titles of a title set as the multiplexer recorded them: one cell per chapter the encoder
// started.
void StartChapters(tmux_titleset& titles, int started)
{
  // Records one VOB with cell ids 1 to started. MarkStartedChapters reads the number of started
  // chapters from this record.
  tmux_vob& vob = titles.add_vob(1);
  for (int c = 0; c < started; ++c)
    vob.add_cell(std::uint8_t(c + 1));
}

// A chapter is in use when the encoder started it, whatever it shows: a picture of its own
// (recorded or the user's) or its text alone. A chapter point the title ended before gets no
// button even when a picture file stands for it, and the buttons play the chapters they show.
TEST(MenuBuilderPagesTest, ChaptersInUseAreTheOnesTheEncoderStarted)
{
  // The file only has to exist; its content is a single letter and no real image.
  const fs::path picture = test::TestFolder() / "thumb.png";
  std::ofstream(picture) << "x";
  struct Case
  {
    const char* name;
    bool pictures; // chapters shown by a picture, else by their text alone
    bool file;     // each chapter's picture names an existing file
    int chapters, started;
    std::vector<int> buttons; // chapters (0-based) with a button
  };
  // Only started chapters get buttons, so four chapters with three started give 0, 1 and 2. One
  // started chapter out of two gives no page at all, and five cells for two chapters still give
  // just two buttons.
  const Case cases[] = {
      {"text alone, the last chapter point at the title's end", false, false, 4, 3, {0, 1, 2}},
      {"pictures, the last chapter point at the title's end", true, true, 4, 3, {0, 1, 2}},
      {"pictures without files, all started", true, false, 3, 3, {0, 1, 2}},
      {"text alone, two chapters, one started", false, false, 2, 1, {}},
      {"text alone, more cells than chapters", false, false, 2, 5, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMenu_Template t;
    AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 6);
    TChapter_collection chapters;
    MakeChapters(chapters, c.chapters);
    for (int i = 0; i < chapters.Count(); ++i) {
      Tchapter* ch = chapters.Chapter(i);
      ch->have_bg = c.pictures;
      // Every chapter begins as active, so a chapter missing from the page later proves that
      // MarkStartedChapters cleared the flag.
      ch->Active = true; // as a stored project may hold it: the encoding decides
      if (c.file) ch->Setvalue(picture.string());
    }
    tmux_titleset titles;
    StartChapters(titles, c.started);
    // The count is limited by both sides: 4 chapters with 3 cells return 3, and 2 chapters with 5
    // cells return 2.
    EXPECT_EQ(TAdvanced_menu_encoder::MarkStartedChapters(chapters, titles), std::min(c.started, c.chapters));

    TAdvanced_menu_encoder b;
    TMenu_Customizers snaps;
    EXPECT_EQ(b.BuildChapterMenu(t, snaps, chapters), !c.buttons.empty());
    // When too few chapters are left the build must return false and also leave no half-built page
    // behind.
    if (c.buttons.empty()) {
      EXPECT_EQ(b.Count(), 0);
      continue;
    }
    ASSERT_EQ(b.Count(), 1);
    const TMenu_Scene& s = *b.scenes(0);
    EXPECT_EQ(Params(s, ML_PLAY_CHAPTER), c.buttons);
    EXPECT_EQ(GraphicParams(s, ML_PLAY_CHAPTER), c.buttons);
    // The button showing chapter k jumps to part k + 1, which the title holds.
    int counter = 3;
    // Button commands are filled in only once the program chains have numbers, so this has to run
    // before the commands are compared.
    Assign_PGC_Numbers(b, 1, counter);
    for (int i = 0; i < s.buttons.Count(); ++i) {
      const TMenu_Button& button = *s.buttons.Scene_Buttons(i);
      // The highest param must stay below the number of started chapters. With three started the
      // last button has param 2 and jumps to part 3, the last one that exists.
      ASSERT_LT(button.param, c.started);
      TNavCommand jump{};
      CmdJumpVtsPart(jump, std::uint16_t(button.param + 1), 1);
      EXPECT_EQ(UnpackCommand(button.Command), jump) << "button " << i;
    }
  }
}

// A chapter left out in the middle (as the preview may mark them) moves none of the later
// buttons onto the wrong chapter.
TEST(MenuBuilderPagesTest, ChapterButtonsSkipChaptersNotInUse)
{
  TMenu_Template t;
  AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 6);
  TChapter_collection chapters;
  // Chapter index 2 is the one marked as not in use; the remaining four still fit on one page of
  // six buttons.
  MakeChapters(chapters, 5, {2});
  TAdvanced_menu_encoder b;
  TMenu_Customizers snaps;
  ASSERT_TRUE(b.BuildChapterMenu(t, snaps, chapters));
  ASSERT_EQ(b.Count(), 1);
  const TMenu_Scene& s = *b.scenes(0);
  // The params skip 2 and are not renumbered to 0, 1, 2, 3. A renumbered button would show one
  // chapter and play another.
  const std::vector<int> expected = {0, 1, 3, 4};
  EXPECT_EQ(Params(s, ML_PLAY_CHAPTER), expected) << "each button plays the chapter it shows";
  EXPECT_EQ(GraphicParams(s, ML_PLAY_CHAPTER), expected);
  for (int k : expected) {
    TMenu_Graphic* g = nullptr;
    ASSERT_TRUE(s.findgraphic(ML_PLAY_CHAPTER, k, GT_TEXT, g));
    EXPECT_EQ(g->value(), "Chapter " + std::to_string(k + 1));
  }
}

// Two separate reasons to build nothing: a single chapter leaves no choice, and a chapter page
// without ML_PLAY_CHAPTER buttons has nowhere to put the chapters. Both must return false and add
// no page.
TEST(MenuBuilderPagesTest, NoChapterPageForOneChapterOrNoChapterButton)
{
  TMenu_Customizers snaps;
  {
    TMenu_Template t;
    AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 6);
    TChapter_collection chapters;
    MakeChapters(chapters, 1);
    TAdvanced_menu_encoder b;
    EXPECT_FALSE(b.BuildChapterMenu(t, snaps, chapters));
    EXPECT_EQ(b.Count(), 0);
  }
  {
    TMenu_Template t;
    AddItemPage(t, MNUS_CHAPTER, ML_PLAY_EPISODE, 6);
    TChapter_collection chapters;
    MakeChapters(chapters, 4);
    TAdvanced_menu_encoder b;
    EXPECT_FALSE(b.BuildChapterMenu(t, snaps, chapters));
    EXPECT_EQ(b.Count(), 0);
  }
}

TEST(MenuBuilderPagesTest, ReplacedPictureWithoutFileTakesTheDefault)
{
  TMenu_Template t;
  TMenu_Scene* page = AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 2);
  // Each item now has a text graphic and a bitmap graphic with the same param. The bitmaps are
  // created with an empty value, so any value found later comes from the builder.
  AddGraphic(*page, ML_PLAY_CHAPTER, 0, GT_BITMAP);
  AddGraphic(*page, ML_PLAY_CHAPTER, 1, GT_BITMAP);
  TChapter_collection chapters;
  MakeChapters(chapters, 2);
  for (int i = 0; i < 2; ++i) {
    // The chapters ask for the picture to be replaced but name no file, which is the case where
    // the default picture has to step in.
    chapters.Chapter(i)->cust_action = SNAPACTION_REPLACE;
    chapters.Chapter(i)->gfx_type = GT_BITMAP;
  }
  TMenu_Customizers snaps;
  TAdvanced_menu_encoder b;
  b.default_video = "thumb2.png";
  ASSERT_TRUE(b.BuildChapterMenu(t, snaps, chapters));
  std::vector<TMenu_Graphic*> pictures;
  b.scenes(0)->listgraphics(ML_PLAY_CHAPTER, GT_BITMAP, &pictures);
  ASSERT_EQ(pictures.size(), 2u);
  for (auto* g : pictures)
    EXPECT_EQ(g->value(), "thumb2.png");

  // A second encoder with default_video left unset builds from the same template and chapters. An
  // empty bitmap has nothing to show, so it is removed instead of being filled.
  TAdvanced_menu_encoder without;
  ASSERT_TRUE(without.BuildChapterMenu(t, snaps, chapters));
  pictures.clear();
  without.scenes(0)->listgraphics(ML_PLAY_CHAPTER, GT_BITMAP, &pictures);
  EXPECT_TRUE(pictures.empty()) << "without a default picture the empty ones go";
}

// ---- root page -----------------------------------------------------------------------------

TEST(MenuBuilderPagesTest, RootPageKeepsOnlyTheEntriesThatLeadSomewhere)
{
  // The first three fields are the settings of a run and the last three are the entries expected
  // to survive it. The graphic and the button of ML_BACK are listed separately because they do not
  // always go together.
  struct Case
  {
    bool remove_unused, chapter_page, no_title_menu;
    bool go_chapter, back_button, back_graphic;
  };
  // The chapter entry goes only when unused entries are removed and no chapter page was built.
  // Without a title menu the back button always goes, but its graphic goes only if unused entries
  // are removed too, as the last two rows show.
  const Case cases[] = {
      {true, false, false, false, true, true}, {false, false, false, true, true, true},
      {true, true, false, true, true, true},   {true, true, true, true, false, false},
      {false, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "remove unused " << c.remove_unused << ", chapter page "
                                    << c.chapter_page << ", no title menu " << c.no_title_menu);
    TMenu_Template t;
    AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 4);
    // The page has neither the root style nor index 0, so the checks below can tell that the
    // builder chose it by its chapter menu entry and then set both.
    TMenu_Scene* root = AddPage(t, MNUS_UNSPECIFIED, "root", 3);
    for (EMenuLocation loc : {ML_GO_CHAPTER_MENU, ML_GO_SETTINGS_MENU, ML_BACK, ML_RESUME, ML_NEXT}) {
      AddGraphic(*root, loc, 0, GT_TEXT, "label");
      AddButton(*root, loc);
    }
    TAdvanced_menu_encoder b;
    b.Remove_unused_entries = c.remove_unused;
    TMenu_Customizers snaps;
    // Chapter pages must exist before BuildRootMenu runs, since that call decides from the pages
    // already built whether the chapter menu entry leads anywhere.
    if (c.chapter_page) {
      TChapter_collection chapters;
      MakeChapters(chapters, 3);
      ASSERT_TRUE(b.BuildChapterMenu(t, snaps, chapters));
    }
    ASSERT_TRUE(b.BuildRootMenu(t, snaps, c.no_title_menu));
    // The root page is at index 0 even when the chapter page was built first, so it is inserted in
    // front and not appended.
    const TMenu_Scene& s = *b.scenes(0);
    EXPECT_EQ(s.style, MNUS_ROOT) << "the root page comes first";
    EXPECT_EQ(s.kind_index, 0);
    EXPECT_EQ(s.name, "root");
    EXPECT_EQ(HasButton(s, ML_GO_CHAPTER_MENU), c.go_chapter);
    EXPECT_EQ(HasGraphic(s, ML_GO_CHAPTER_MENU), c.go_chapter);
    EXPECT_EQ(HasButton(s, ML_GO_SETTINGS_MENU), !c.remove_unused) << "no settings page was built";
    EXPECT_EQ(HasButton(s, ML_BACK), c.back_button);
    EXPECT_EQ(HasGraphic(s, ML_BACK), c.back_graphic);
    EXPECT_TRUE(HasButton(s, ML_RESUME));
    EXPECT_FALSE(HasButton(s, ML_NEXT));
  }
}

// The root style alone is not enough: without an ML_GO_CHAPTER_MENU button the template page is
// not taken, and nothing is added.
TEST(MenuBuilderPagesTest, NoRootPageWithoutAChapterMenuEntry)
{
  TMenu_Template t;
  AddItemPage(t, MNUS_ROOT, ML_PLAY, 1);
  TAdvanced_menu_encoder b;
  TMenu_Customizers snaps;
  EXPECT_FALSE(b.BuildRootMenu(t, snaps, false));
  EXPECT_EQ(b.Count(), 0);
}

// ---- title menu ----------------------------------------------------------------------------

TEST(MenuBuilderPagesTest, TitleMenuPagesOneButtonPerTitleSet)
{
  TMenu_Template t;
  // Two episode buttons per page and three title sets give two pages, with params 0 and 1 on the
  // first and 2 on the second.
  AddItemPage(t, MNUS_TITLE, ML_PLAY_EPISODE, 2, {ML_NEXT, ML_PREV, ML_GO_TITLE_MENU, ML_PLAY_CHAPTER});
  Tinput_titlesets project;
  for (int i = 0; i < 3; ++i)
    project.Add();
  // The label comes from the title_menu customizer of each title set, so param 2 must end up
  // showing "Title 3".
  for (int i = 0; i < 3; ++i)
    project.Segment(i)->title_menu->Settext_value("Title " + std::to_string(i + 1));
  tmux_titleset vmg;
  vmg.titleset_number = 0;
  TAdvanced_menu_encoder b;
  b.mux = &vmg;
  TMenu_Customizers titles;
  ASSERT_TRUE(b.BuildTitleMenu(t, titles, project));
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(Params(*b.scenes(0), ML_PLAY_EPISODE), Range(0, 2));
  EXPECT_EQ(Params(*b.scenes(1), ML_PLAY_EPISODE), Range(2, 3));
  TMenu_Graphic* g = nullptr;
  ASSERT_TRUE(b.scenes(1)->findgraphic(ML_PLAY_EPISODE, 2, GT_TEXT, g));
  EXPECT_EQ(g->value(), "Title 3");
  for (int p = 0; p < 2; ++p) {
    const TMenu_Scene& s = *b.scenes(p);
    EXPECT_EQ(s.style, MNUS_TITLE);
    EXPECT_EQ(b.Scene(p)->titleset_index, 0);
    EXPECT_TRUE(HasButton(s, ML_GO_TITLE_MENU));
    // Here the button stays and the label goes, the reverse of the settings entry on chapter
    // pages, where the label stays without its button.
    EXPECT_FALSE(HasGraphic(s, ML_GO_TITLE_MENU));
    EXPECT_FALSE(HasButton(s, ML_PLAY_CHAPTER));
  }
}

// Pages are added in a loop until all items are placed. These two cases have items that can never
// be placed, so the loop has to notice that a page brings no progress, log it and stop.
TEST(MenuBuilderPagesTest, WalksEndWhenNoPageHoldsTheItemButtons)
{
  test::LogCapture log;
  // The template has a root page and a chapter page but no ML_PLAY_EPISODE button anywhere, so
  // both title sets remain unplaced and the log names 2.
  TMenu_Template t;
  AddItemPage(t, MNUS_ROOT, ML_GO_CHAPTER_MENU, 1);
  AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 3);
  Tinput_titlesets project;
  project.Add();
  project.Add();
  TAdvanced_menu_encoder b;
  TMenu_Customizers titles;
  EXPECT_FALSE(b.BuildTitleMenu(t, titles, project));
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(log.count_containing("no page for 2 more"), 1);

  // A settings walk whose subtitle buttons sit beyond what a page may hold ends as well.
  TMenu_Template crowded;
  // The 36 audio buttons already fill a page to the largest limit, so the subtitle button would be
  // the 37th. A further page would fill up in the same way and never reach it.
  TMenu_Scene* page = AddItemPage(crowded, MNUS_SETTINGS, ML_SET_AUD, 36);
  AddButton(*page, ML_SET_STT, 0);
  std::vector<std::string> audio(36, "a");
  TMenu_Customizers snaps;
  // The first build left this encoder empty, so the page counted below comes from this call alone.
  // It returns true because the audio items were placed, even though the subtitle was not.
  EXPECT_TRUE(b.BuildAudioSttMenu(crowded, snaps, audio, {"s"}, false));
  EXPECT_EQ(b.Count(), 1) << "no page that places nothing still needed";
  EXPECT_EQ(log.count_containing("more \"ML_SET_STT\" buttons"), 1);
}

// ---- buttons a navigation pack can hold ----------------------------------------------------

TEST(MenuBuilderPagesTest, PagesHoldNoMoreButtonsThanTheDisplayModeAllows)
{
  // The limit is 36 divided by the number of sub-picture streams the display mode needs: 36 / 1,
  // 36 / 2 and 36 / 3 give 36, 18 and 12. SubPictureStreams must stay in step with it.
  struct Case
  {
    EDVDDisplayMode mode;
    int cap;
  };
  const Case cases[] = {{DVDDM_NARROW, 36},
                        {DVDDM_WIDE_AUTO_LETTERBOXED, 18},
                        {DVDDM_WIDE_AUTO_PANSCAN, 18},
                        {DVDDM_WIDE_UNSPECIFIED, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(TAdvanced_menu_encoder::MaxButtonsPerPage(c.mode), c.cap);
    test::LogCapture log;
    TMenu_Template t;
    // The template page has 43 buttons, 40 for chapters and 3 others, so it is over the limit in
    // each of the modes.
    AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 40, {ML_GO_TITLE_MENU, ML_NEXT, ML_PREV});
    TChapter_collection chapters;
    MakeChapters(chapters, 40);
    tmux_titleset ts;
    ts.titleset_number = 1;
    ts.display_mode = c.mode;
    TAdvanced_menu_encoder b;
    b.mux = &ts;
    TMenu_Customizers snaps;
    ASSERT_TRUE(b.BuildChapterMenu(t, snaps, chapters));
    // Collects the chapters over all pages, so one comparison with 0 to 39 finds a chapter that
    // was lost, repeated or moved at a page break.
    std::vector<int> all;
    for (int p = 0; p < b.Count(); ++p) {
      const TMenu_Scene& s = *b.scenes(p);
      EXPECT_LE(s.buttons.Count(), c.cap) << "page " << p;
      const std::vector<int> params = Params(s, ML_PLAY_CHAPTER);
      EXPECT_EQ(GraphicParams(s, ML_PLAY_CHAPTER), params);
      all.insert(all.end(), params.begin(), params.end());
    }
    EXPECT_EQ(all, Range(0, 40)) << "every chapter once, in order";
    // Rounds up to whole pages: 40 chapters need 2 pages of 36, 3 pages of 18 or 4 pages of 12.
    EXPECT_EQ(b.Count(), (40 + c.cap - 1) / c.cap);
    // The first page's item buttons fill it: its other buttons do not fit.
    EXPECT_EQ(Params(*b.scenes(0), ML_PLAY_CHAPTER).size(), std::size_t(c.cap));
    EXPECT_GE(log.count_containing("buttons left out"), 1);
  }
}

// ---- encoding --------------------------------------------------------------------------

TEST(MenuBuilderEncodeTest, PartDurationsAndCells)
{
  // Durations are rounded up to whole units, 480,000 for PAL and 1,198,801 for NTSC, so 480,001
  // becomes 960,000 in PAL. An exact multiple stays as it is, and zero and negative values pass
  // through unchanged.
  struct Rounding
  {
    std::int64_t in;
    bool pal;
    std::int64_t out;
  };
  const Rounding rounding[] = {{1, true, 480'000},
                               {480'000, true, 480'000},
                               {480'001, true, 960'000},
                               {0, true, 0},
                               {-5, true, -5},
                               {500'000, false, 1'198'801},
                               {1'198'801, false, 1'198'801},
                               {1'198'802, false, 2'397'602}};
  for (const Rounding& r : rounding)
    EXPECT_EQ(TAdvanced_menu_encoder::RoundPartDuration(r.in, r.pal), r.out)
        << r.in << (r.pal ? " PAL" : " NTSC");

  // Parts that are present take consecutive cell numbers from 1, in the order intro, main, outro,
  // and a missing part gets 0. Without an intro the main part is therefore cell 1 and the outro
  // cell 2.
  struct Cells
  {
    std::int64_t intro, main, outro;
    int i, m, o;
  };
  const Cells cells[] = {{1, 1, 1, 1, 2, 3}, {0, 1, 1, 0, 1, 2}, {0, 1, 0, 0, 1, 0}, {1, 1, 0, 1, 2, 0}};
  for (const Cells& c : cells) {
    TMenu_Scene s(nullptr);
    s.intro_duration = c.intro, s.main_duration = c.main, s.outro_duration = c.outro;
    // Starting from -1 shows that NumberCells writes all three results, since a missing part must
    // come back as 0 and not simply be left alone.
    int i = -1, m = -1, o = -1;
    TAdvanced_menu_encoder::NumberCells(s, i, m, o);
    EXPECT_EQ(std::vector<int>({i, m, o}), std::vector<int>({c.i, c.m, c.o}));
  }
}

// The steps build on each other, as every setter works on the rates left by the earlier calls, so
// their order is part of the test.
TEST(MenuBuilderEncodeTest, RateSetters)
{
  TAdvanced_menu_encoder b;
  b.Setvideo_bit_rate(0);
  EXPECT_EQ(b.video_bit_rate(), 0) << "a rate of 0 changes nothing";
  // The average rate is capped at 8,652,000, and the maximum rate is expected to be the same
  // afterwards.
  b.Setvideo_bit_rate(9'000'000);
  EXPECT_EQ(b.video_bit_rate(), 8'652'000);
  EXPECT_EQ(b.video_rc_max_rate(), 8'652'000);
  b.Setvideo_rc_max_rate(9'500'000);
  EXPECT_EQ(b.video_rc_max_rate(), 9'100'000);
  // The minimum may not exceed the maximum, so setting a higher minimum pulls the maximum up with
  // it. The next step shows the reverse, where a maximum of 1,000,000 pulls the minimum down.
  b.Setvideo_rc_min_rate(9'200'000);
  EXPECT_EQ(b.video_rc_max_rate(), 9'200'000);
  b.Setvideo_rc_max_rate(1'000'000);
  EXPECT_EQ(b.video_rc_min_rate(), 1'000'000);
  b.Setvideo_rc_min_rate(-3);
  EXPECT_EQ(b.video_rc_min_rate(), 0);
  b.SetStarting_PGC(3);
  EXPECT_EQ(b.Starting_PGC(), 3);
  b.Clear();
  EXPECT_EQ(b.Starting_PGC(), 1);
}

// Holds everything a full build needs. The encoder keeps a pointer to ts, and members are
// destroyed in reverse order, so declaring b last keeps that pointer valid for the encoder's whole
// life.
struct EncodeFixture
{
  TMenu_Template t;
  TChapter_collection chapters;
  TMenu_Customizers snaps;
  tmux_titleset ts;
  TAdvanced_menu_encoder b;

  // A root page, an unreferenced transition and one chapter page, for title set 1.
  explicit EncodeFixture(const std::string& dir)
  {
    // The index 5 is how a button refers to this transition through tx_index. No button does so
    // here, so a plain build drops the scene.
    TMenu_Scene* tx = AddPage(t, MNUS_TRANSITION, "transition", 5);
    tx->main_duration = 480'000;
    TMenu_Scene* chapterPage = AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 2);
    // Any intro above zero is rounded up to a whole unit, so this single microsecond gives the
    // chapter page a second cell of 480,000.
    chapterPage->intro_duration = 1;
    TMenu_Scene* root = AddPage(t, MNUS_UNSPECIFIED, "root");
    AddGraphic(*root, ML_GO_CHAPTER_MENU, 0, GT_TEXT, "chapters");
    AddButton(*root, ML_GO_CHAPTER_MENU);
    AddButton(*root, ML_RESUME);
    MakeChapters(chapters, 2);

    ts.titleset_number = 1;
    ts.set_Pal(true);
    b.Path = dir;
    b.mux = &ts;
    b.SetStarting_PGC(3);
    // The chapter page comes before the root page so that the root's chapter entry is kept. As the
    // root is put in front, the final order is root, transition, chapter page.
    b.BuildTransition(t);
    b.BuildChapterMenu(t, snaps, chapters);
    b.BuildRootMenu(t, snaps, false);
    b.Setvideo_bit_rate(4'000'000);
  }
};

TEST(MenuBuilderEncodeTest, BuildsTheMenuVobOfATitleSet)
{
  const fs::path dir = test::TestFolder("vob");
  EncodeFixture f(dir.string());
  ASSERT_EQ(f.b.Count(), 3);
  ASSERT_EQ(f.b.scenes(1)->style, MNUS_TRANSITION);

  std::vector<std::int64_t> progress;
  // The handler runs while BuildVOBS is still working, which makes it the place to check that a
  // nested call is refused without disturbing the build in progress.
  f.b.OnConversionProgress = [&](TAdvanced_menu_encoder& sender, TMenu_Scene* scene, std::int64_t p,
                                 std::int64_t total) {
    EXPECT_EQ(&sender, &f.b);
    EXPECT_NE(scene, nullptr);
    EXPECT_EQ(total, 65536);
    progress.push_back(p);
    EXPECT_FALSE(sender.BuildVOBS()) << "a second build while one runs";
  };
  int details = 0;
  f.b.OnConversionDetails = [&](TFFMpeg_encoder&, std::int64_t, int, int, float, float, float) { ++details; };
  ASSERT_TRUE(f.b.BuildVOBS());
  EXPECT_FALSE(f.b.Building_menu());

  // The transition no button leads through is gone; the other scenes keep consecutive VOBs.
  ASSERT_EQ(f.b.Count(), 2);
  EXPECT_EQ(f.b.scenes(0)->style, MNUS_ROOT);
  EXPECT_EQ(f.b.scenes(1)->style, MNUS_CHAPTER);
  ASSERT_EQ(f.ts.vob_list.size(), 2u);
  // VOB ids must run from 1 without a gap after the transition is removed, and the cells in each
  // program chain must name the new id. A chain still holding an old id would play another scene.
  for (int i = 0; i < 2; ++i) {
    const TMenu_Scene& s = *f.b.scenes(i);
    EXPECT_EQ(s.Base_VobID, i + 1);
    EXPECT_EQ(f.ts.vob_list[std::size_t(i)]->vob_id, i + 1);
    for (int p = 0; p < s.PGC_List.Count(); ++p)
      for (const TVobCellrecord& cell : s.PGC_List.PGC(p)->cells)
        EXPECT_EQ(cell.vob, s.Base_VobID) << "scene " << i << " PGC " << p;
  }
  // The chapter page: intro 1 us and main 480000 became 480000 each, in cells 1 and 2.
  const TMenu_Scene& chapterPage = *f.b.scenes(1);
  EXPECT_EQ(chapterPage.intro_duration, 480'000);
  EXPECT_EQ(chapterPage.main_duration, 480'000);
  const tmux_vob& vob = *f.ts.vob_list[1];
  ASSERT_EQ(vob.cell_list.size(), 2u);
  EXPECT_EQ(vob.cell_list[0]->cell_id, 1);
  EXPECT_EQ(vob.cell_list[1]->cell_id, 2);
  // The root page adds 480,000, and the chapter page adds its rounded intro and main part, 960,000
  // together.
  EXPECT_EQ(f.b.generated_duration, 480'000 + 960'000);

  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Progress is scaled to 65,536, so the last report must be at least 58,982. It need not be
  // exactly the total.
  EXPECT_GE(progress.back(), 65536 * 9 / 10);
  EXPECT_GT(details, 0);

  // The multiplexer title set keeps its own copy of the pages with their program chains.
  const TMenu_Scenes* pages = f.ts.menu_pages();
  // The pointer must differ from the encoder itself, because the title set has to keep its pages
  // independently of what later happens to the encoder. The copy must include the program chains
  // and the rounded durations.
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->Count(), 2);
  EXPECT_NE(pages, static_cast<const TMenu_Scenes*>(&f.b));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pages->scenes(i)->style, f.b.scenes(i)->style);
    EXPECT_GT(pages->scenes(i)->PGC_Count(), 0) << "scene " << i;
    EXPECT_EQ(pages->scenes(i)->PGC_Count(), f.b.scenes(i)->PGC_Count());
  }
  EXPECT_EQ(pages->scenes(1)->intro_duration, 480'000);

  const std::string vobFile = (dir / "VTS_01_0.VOB").string();
  // Needs ffprobe on the search path. It prints one codec name per stream, and the checks below
  // search that text.
  const std::string probe =
      test::RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + vobFile + "'");
  EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("ac3"), std::string::npos) << "silence for pages without sound: " << probe;
  EXPECT_NE(probe.find("dvd_subtitle"), std::string::npos) << probe;
}

TEST(MenuBuilderEncodeTest, TransitionAButtonLeadsThroughIsEncoded)
{
  const fs::path dir = test::TestFolder("transition");
  EncodeFixture f(dir.string());
  TMenu_Button* resume = nullptr;
  // The resume button sits on the root page at index 0. Its link must be set before BuildVOBS,
  // which is where unreferenced transitions are dropped.
  ASSERT_TRUE(f.b.scenes(0)->buttons.FindButton(resume, ML_RESUME, 0));
  resume->tx_type = TX_CUSTOM;
  // Matches the index 5 the fixture gave to the transition page; with another number the scene
  // would stay unreferenced and be removed.
  resume->tx_index = 5;
  f.b.menu_audio_codec = AV_CODEC_ID_NONE;
  ASSERT_TRUE(f.b.BuildVOBS());
  ASSERT_EQ(f.b.Count(), 3);
  const TMenu_Scene& tx = *f.b.scenes(1);
  EXPECT_EQ(tx.style, MNUS_TRANSITION);
  EXPECT_EQ(tx.Ref_count, 1);
  ASSERT_EQ(f.ts.vob_list.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(f.ts.vob_list[std::size_t(i)]->vob_id, i + 1);
  ASSERT_GT(tx.PGC_Count(), 0);
  // The transition comes second, so its VOB id is 2, and as it has a main part only, its chain
  // plays just cell 1 of that VOB.
  EXPECT_EQ(tx.PGC_List.PGC(0)->cells, (std::vector<TVobCellrecord>{{2, 1}}));
}

TEST(MenuBuilderEncodeTest, MenuAudioFollowsTheTitlesCodec)
{
  struct Case
  {
    AVCodecID codec;
    const char* expected; // ffprobe's name, empty for no audio stream
  };
  const Case cases[] = {{AV_CODEC_ID_NONE, ""}, {AV_CODEC_ID_MP2, "mp2"}, {AV_CODEC_ID_PCM_S16BE, "pcm_dvd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const fs::path dir = test::TestFolder(std::string("audio_") + c.expected);
    TMenu_Template t;
    TMenu_Scene* page = AddPage(t, MNUS_TITLE, "silent");
    tmux_titleset ts;
    ts.titleset_number = 0;
    TAdvanced_menu_encoder b;
    b.Path = dir.string();
    b.mux = &ts;
    b.menu_audio_codec = c.codec;
    // The page is added by hand, without a Build call, so the title set index that a Build call
    // would fill in has to be set here as well.
    auto* scene = static_cast<TVideo_Scene_Renderer*>(b.Add());
    scene->Assign(*page);
    scene->titleset_index = 0;
    ASSERT_TRUE(b.BuildVOBS());
    // Title set number 0 makes the encoder write VIDEO_TS.VOB, where title set 1 in the fixture
    // gives VTS_01_0.VOB.
    const std::string probe =
        test::RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                         (dir / "VIDEO_TS.VOB").string() + "'");
    EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
    // Each name must be present exactly when it is the expected one, which also rules out a second
    // audio stream. An empty expectation equals none of the names, so all three must be absent.
    for (const char* audio : {"ac3", "mp2", "pcm_dvd"})
      EXPECT_EQ(probe.find(audio) != std::string::npos, std::string(audio) == c.expected)
          << audio << ": " << probe;
  }
}

TEST(MenuBuilderEncodeTest, HighlightStreamsFollowTheDisplayMode)
{
  const SUBT_USAGE N = SubtUsage(SUBT_DISPLAY_NARROW), W = SubtUsage(SUBT_DISPLAY_WIDE),
                   L = SubtUsage(SUBT_DISPLAY_LETTERBOX), P = SubtUsage(SUBT_DISPLAY_PANSCAN);
  struct Case
  {
    EDVDDisplayMode mode;
    std::vector<SUBT_USAGE> usage; // per sub-picture stream
  };
  // The streams of a mode share out the four displays, each display belonging to exactly one
  // stream. Letterbox and pan and scan get a stream of their own where the mode allows them for
  // wide pictures, because the button areas differ there.
  const Case cases[] = {{DVDDM_NARROW, {SUBT_USAGE(N | W | L | P)}},
                        {DVDDM_WIDE_AUTO_LETTERBOXED, {SUBT_USAGE(N | W | P), L}},
                        {DVDDM_WIDE_AUTO_PANSCAN, {SUBT_USAGE(N | W | L), P}},
                        {DVDDM_WIDE_UNSPECIFIED, {SUBT_USAGE(N | W), L, P}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(TAdvanced_menu_encoder::SubPictureStreams(c.mode), int(c.usage.size()));
    const fs::path dir = test::TestFolder("mode_" + std::to_string(c.mode));
    TMenu_Template t;
    TMenu_Scene* page = AddPage(t, MNUS_TITLE, "one button");
    AddButton(*page, ML_PLAY_EPISODE);
    tmux_titleset ts;
    ts.titleset_number = 0;
    ts.display_mode = c.mode;
    TAdvanced_menu_encoder b;
    b.Path = dir.string();
    b.mux = &ts;
    b.menu_audio_codec = AV_CODEC_ID_NONE;
    auto* scene = static_cast<TVideo_Scene_Renderer*>(b.Add());
    scene->Assign(*page);
    scene->titleset_index = 0;
    ASSERT_TRUE(b.BuildVOBS());
    // The title set counts one sub-picture number even when several streams carry it for different
    // displays, so this stays 1 in the mode with three streams.
    EXPECT_EQ(ts.subt_count(), 1) << "one sub-picture stream number for the menus";
    for (std::size_t k = 0; k < c.usage.size(); ++k)
      EXPECT_EQ(ts.subt_stream_usage(int(k)), c.usage[k]) << "stream " << k;
    // The index just past the last stream must report no usage, which shows that the mode did not
    // create more streams than expected.
    EXPECT_EQ(ts.subt_stream_usage(int(c.usage.size())), 0);
  }
}

TEST(MenuBuilderEncodeTest, RefusesWithoutATitleSetAndStopsOnCancel)
{
  // Without a title set in mux there is nowhere to record the VOBs, so the build has to refuse at
  // once.
  TAdvanced_menu_encoder none;
  EXPECT_FALSE(none.BuildVOBS());

  const fs::path dir = test::TestFolder("cancel");
  EncodeFixture f(dir.string());
  // Cancels from the first progress report, that is, while the first scene is being encoded.
  // BuildVOBS must then return false and reset its building state, so at most one VOB is recorded.
  f.b.OnConversionProgress = [&](TAdvanced_menu_encoder& sender, TMenu_Scene*, std::int64_t, std::int64_t) {
    sender.Cancel();
  };
  EXPECT_FALSE(f.b.BuildVOBS());
  EXPECT_FALSE(f.b.Building_menu());
  EXPECT_LE(f.ts.vob_list.size(), 1u) << "the first scene stopped, the others were not started";
}

// ---- still preview -------------------------------------------------------------------------

class RecordingBox final : public test::TOpenPostBox
{
public:
  // The comma expression counts the call and then returns true, so the sender goes on as if a real
  // box had accepted it.
  bool post_begin() override { return ++begun, true; }
  bool Post(const TPreviewParam& param, bool force) override
  {
    // The copied parameters still hold just a pointer to the picture, which may be gone after this
    // call. The first luma byte is therefore read here and not later in the test.
    posted.push_back(param);
    // Stays true once any post was forced, so the test can check all posts with one flag.
    forced = forced || force;
    const auto* pic = static_cast<const TQelPictureBase*>(param.picture);
    // The -1 marks a post without a readable picture; a real luma byte is between 0 and 255.
    luma = pic && pic->data[0] ? pic->data[0][0] : -1;
    return true;
  }
  bool post_end(int) override { return ++ended, true; }

  int begun = 0, ended = 0, luma = -1;
  bool forced = false;
  std::vector<TPreviewParam> posted;
};

TEST(MenuBuilderPreviewTest, PostsOneStillOfTheCustomizersPage)
{
  TMenu_Template t;
  AddItemPage(t, MNUS_CHAPTER, ML_PLAY_CHAPTER, 2);
  TChapter_collection chapters;
  MakeChapters(chapters, 4);
  TAdvanced_menu_encoder b;
  TMenu_Customizers snaps;
  ASSERT_TRUE(b.BuildChapterMenu(t, snaps, chapters));
  ASSERT_EQ(b.Count(), 2);
  // The second page gets an intro and a size of its own, so the posted values show both which page
  // was chosen and where in it the still was taken.
  b.scenes(1)->intro_duration = 2'000'000;
  b.scenes(1)->Width = 640;
  b.scenes(1)->Height = 480;

  RecordingBox box;
  // Without a box to post to, the call must fail and not fall back to anything else.
  EXPECT_FALSE(b.Static_Preview(nullptr, nullptr));
  // Chapter 4 sits on the second page.
  ASSERT_TRUE(b.Static_Preview(chapters.Chapter(3), &box));
  EXPECT_EQ(box.begun, 1);
  // The still is posted without ending the preview, so post_end must not have been called by the
  // time Static_Preview returns.
  EXPECT_EQ(box.ended, 0);
  ASSERT_EQ(box.posted.size(), 1u);
  const TPreviewParam& p = box.posted[0];
  EXPECT_FALSE(box.forced);
  EXPECT_EQ(p.data_type, kPreviewVideo);
  // The still is stamped where the intro ends, in units ten times finer than the intro's
  // microseconds: 2,000,000 becomes 20,000,000.
  EXPECT_EQ(p.source_ts.value, 20'000'000);
  EXPECT_EQ(p.duration, 10'000'000);
  EXPECT_EQ(p.vid_width, 640);
  EXPECT_EQ(p.vid_height, 480);
  EXPECT_EQ(p.vid_display_width, 4);
  EXPECT_EQ(p.vid_display_height, 3);
  EXPECT_EQ(p.picture_format, kPictureFormatQel);
  EXPECT_GE(box.luma, 0) << "the picture was readable during the post";
  // The page is second in the encoder but is numbered 1, because the preview handles it as the
  // only scene.
  EXPECT_EQ(b.scenes(1)->Base_VobID, 1);

  // With no pages there is nothing to show, so even a valid box gets no still.
  TAdvanced_menu_encoder empty;
  EXPECT_FALSE(empty.Static_Preview(nullptr, &box));
}

} // namespace
} // namespace qv
