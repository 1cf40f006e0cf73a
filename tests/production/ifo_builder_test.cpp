// The IFO builder over multiplexer title sets: what libdvdread and dvdunauthor find in the
// navigation files it writes.
#include "production/ifo_builder.h"

#include "dvdvideo/nav_command.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "production/mux_title_set_support.h"
#include "project/menu_scene.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Folder(const std::string& name)
{
  std::string dir = (test::TestFolder("builder_" + name) / "VIDEO_TS").string();
  fs::remove_all(fs::path(dir).parent_path());
  fs::create_directories(dir);
  return dir;
}

// A title set as the multiplexer leaves it, with a zero-filled VOB of the right size.
tmux_titleset& AddTitleSet(TAdvanced_IFO_Builder& b, int ts, const test::SampleShape& shape,
                           const std::string& dir)
{
  tmux_titleset& t = *b.provide_titleset(ts, false);
  test::FillTitleSet(t, shape);
  t.set_path(dir + "/");
  std::uint32_t sectors = 0;
  for (auto& v : t.vob_list)
    for (auto& c : v->cell_list)
      sectors = std::max(sectors, c->end_sector() + 1);
  t.ending_lba = sectors;
  char name[32];
  std::snprintf(name, sizeof name, "/VTS_%.2d_1.VOB", ts);
  test::WriteBytes(dir + name, std::vector<std::uint8_t>(std::size_t(sectors) * 2048, 0));
  return t;
}

// dvdunauthor's XML of a folder, comments dropped and white space collapsed.
std::string Unauthor(const std::string& videoTs)
{
  std::string out = fs::path(videoTs).parent_path().string() + "/unauthor";
  fs::create_directories(out);
  EXPECT_TRUE(test::Run("cd '" + out + "' && dvdunauthor '" + videoTs + "' >log.txt 2>&1"));
  auto bytes = test::ReadBytes(out + "/dvdauthor.xml");
  std::string xml(bytes.begin(), bytes.end());
  xml = std::regex_replace(xml, std::regex("<!--[^]*?-->"), " ");
  xml = std::regex_replace(xml, std::regex("\\s+"), " ");
  return xml;
}

void ExpectCleanRead(const std::string& dir, int titleSets)
{
  test::DvdRead dvd(dir);
  ASSERT_NE(dvd.reader(), nullptr);
  for (int i = 0; i <= titleSets; ++i) {
    test::IfoHandle h(dvd.reader(), i);
    EXPECT_NE(h.ifo, nullptr) << "IFO " << i;
  }
  for (auto& m : dvd.messages)
    ADD_FAILURE() << m;
}

TEST(IfoBuilder, OneTitleSetWithoutMenusPlaysThroughItsPrograms)
{
  std::string dir = Folder("one");
  TAdvanced_IFO_Builder b;
  b.IFO_Path = dir;
  b.Loop_Playback = true;
  auto& t = AddTitleSet(b, 1, {true, {{4, 3}, {2}}, 40}, dir);
  t.default_subtitle = 2;
  ASSERT_TRUE(b.Build_IFO());
  for (auto* f : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"})
    EXPECT_TRUE(fs::exists(dir + "/" + f)) << f;
  ExpectCleanRead(dir, 1);

  test::DvdRead dvd(dir);
  test::IfoHandle vmg(dvd.reader(), 0), vts(dvd.reader(), 1);
  ASSERT_TRUE(vmg.ifo && vts.ifo);
  ASSERT_EQ(vmg.ifo->tt_srpt->nr_of_srpts, 1);
  EXPECT_EQ(vmg.ifo->tt_srpt->title[0].nr_of_ptts, 3);
  EXPECT_EQ(vmg.ifo->tt_srpt->title[0].title_set_nr, 1);
  // The title set starts right after the video manager and its backup.
  EXPECT_EQ(vmg.ifo->tt_srpt->title[0].title_set_sector, vmg.ifo->vmgi_mat->vmg_last_sector + 1);
  EXPECT_EQ(vts.ifo->vtsi_mat->vtstt_vobs, vts.ifo->vtsi_mat->vtsi_last_sector + 1);
  EXPECT_EQ(vts.ifo->vtsi_mat->vts_last_sector,
            vts.ifo->vtsi_mat->vtstt_vobs + 9 * 40 + vts.ifo->vtsi_mat->vtsi_last_sector);
  EXPECT_EQ(vts.ifo->vts_pgcit->pgci_srp[0].pgc->nr_of_cells, 3);
  // The layout agrees with the one worked out from the files on disc.
  TTitleSetReAllocator layout(dir);
  EXPECT_EQ(layout.CheckAndReallocate(), 0);

  std::string xml = Unauthor(dir);
  // First play, title menu and the title dispatcher of the video manager.
  EXPECT_NE(xml.find("<fpc> g1 = 1; g2 = 1; g5 = 0; g8 = 0; jump vmgm menu entry title; </fpc>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("jump titleset 1 menu entry root;"), std::string::npos) << xml;
  EXPECT_NE(xml.find("if (g4 gt 49) { jump pgc 3; } if (g4 != 0) { goto l4; } l3: jump title 1; l4: g4 = 0; "
                     "if (g1 != 0) { goto l3; } exit;"),
            std::string::npos)
      << xml;
  // The title set's root menu starts the title or returns to the title menu.
  EXPECT_NE(xml.find("if (g3 == 0) { goto l4; } g3 = 0; jump vmgm menu entry title; l4: jump title 1;"),
            std::string::npos)
      << xml;
  // Title start and end; default sub-picture 2 alone.
  EXPECT_NE(xml.find("if (g3 != 0) { goto l3; } subtitle = 0x41; l3: g3 = 1; g4 = 0;"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("g3 = 0; g4 = 1; if (g2 == 0) { goto l5; } call vmgm menu 2 resume 1; l5: if (g1 == 0) "
                     "{ goto l7; } jump title 1; l7: call vmgm menu entry title resume 1;"),
            std::string::npos)
      << xml;
}

TEST(IfoBuilder, FiftyOneTitleSetsDispatchThroughTwoPrograms)
{
  std::string dir = Folder("many");
  TAdvanced_IFO_Builder b;
  b.IFO_Path = dir;
  b.Auto_Play = true;
  for (int ts = 1; ts <= 51; ++ts)
    AddTitleSet(b, ts, {ts % 2 == 0, {{1}}, 20}, dir);
  ASSERT_TRUE(b.Build_IFO());
  EXPECT_EQ(b.TitleSet_Count(), 51);
  ExpectCleanRead(dir, 51);

  TIfo vmg;
  ASSERT_GT(vmg.LoadFromFile(dir + "/VIDEO_TS.IFO"), 0);
  auto& menus = vmg.VMGM_PGCI_UT_Table();
  ASSERT_EQ(menus.PGC_Tables_Count(), 3);
  EXPECT_EQ(menus.PGC_Tables(1)->CtNumberOfPreCommands(), 2 * 50 + 4);
  EXPECT_EQ(menus.PGC_Tables(2)->CtNumberOfPreCommands(), 2 * 1 + 3);
  TNavCommand jump51{};
  CmdJumpTitle(jump51, 51);
  EXPECT_EQ(menus.PGC_Tables(2)->CtPreCommands(1), jump51);
  TNavCommand autoPlay{};
  CmdJumpVmgmPgc(autoPlay, 2);
  EXPECT_EQ(vmg.FP_PGC_Table().CtPreCommands(4), autoPlay);
  // Each title set starts where the previous one ends.
  for (int i = 1; i < 51; ++i)
    EXPECT_GT(vmg.VMG_PTT_SRPT().TitleSetStartingSector(i), vmg.VMG_PTT_SRPT().TitleSetStartingSector(i - 1));
  TTitleSetReAllocator layout(dir);
  EXPECT_EQ(layout.CheckAndReallocate(), 0);
}

// A page with one PGC per given part.
TMenu_Scene& AddPage(TMenu_Scenes& pages, EMenuStyle style, int kind, int menuType,
                     std::initializer_list<std::pair<EMenuPart, int>> pgcs)
{
  auto& page = *static_cast<TMenu_Scene*>(pages.Add());
  page.style = style;
  page.kind_index = kind;
  for (auto [part, number] : pgcs) {
    auto& p = *static_cast<TInternal_PGC*>(page.PGC_List.Add());
    p.Menu_Part = part;
    p.PGC_Number = number;
    p.Menu_Type = menuType;
    p.Linked_PGC_Number = number;
    if (part != MNUP_NONE) p.AddCell(1, 1);
  }
  return page;
}

TEST(IfoBuilder, EveryAdvertisedMenuHasAnEntryProgram)
{
  std::string dir = Folder("menus");
  TAdvanced_IFO_Builder b;
  b.IFO_Path = dir;
  AddTitleSet(b, 1, {true, {{3}}, 30}, dir);
  auto& menu = *b.provide_titleset(1, true);
  test::FillTitleSet(menu, {true, {{1}}, 10});
  menu.nb_frames = 12;
  menu.ending_lba = 10;
  test::WriteBytes(dir + "/VTS_01_0.VOB", std::vector<std::uint8_t>(10 * 2048, 0));

  TMenu_Scenes pages;
  pages.aud_settings_PGC = 3;
  pages.stt_settings_PGC = 4;
  AddPage(pages, MNUS_ROOT, 0, 3, {{MNUP_MAIN, 5}});
  AddPage(pages, MNUS_CHAPTER, 0, 7, {{MNUP_INTRO, 6}, {MNUP_MAIN, 7}});
  AddPage(pages, MNUS_SETTINGS, 0, 0, {{MNUP_MAIN, 8}});
  b.set_page_model(1, &pages);
  ASSERT_TRUE(b.Build_IFO());
  ExpectCleanRead(dir, 1);

  TIfo vts;
  ASSERT_GT(vts.LoadFromFile(dir + "/VTS_01_0.IFO"), 0);
  auto& m = vts.VTSM_PGCI_UT_Table();
  EXPECT_EQ(m.MenuExistence(0), 0x80 | 0x40 | 0x20 | 0x08);
  std::map<int, int> entries; // menu id -> PGC number
  for (int i = 0; i < m.NumberOfMenus(0); ++i) {
    auto category = m.VTSM_PGC_Category_menu_mask(0, i);
    if (category & 0x80) {
      EXPECT_EQ(entries.count(category & 0x0F), 0u) << "two entries for menu " << (category & 0x0F);
      entries[category & 0x0F] = i + 1;
    }
  }
  EXPECT_EQ(entries[MENU_ROOT], 1);
  EXPECT_EQ(entries[MENU_AUDIO], 3);
  EXPECT_EQ(entries[MENU_SUBPICTURE], 4);
  // The chapter page is entered at its intro.
  EXPECT_EQ(entries[MENU_PART], 6);
  // What a player's menu keys reach, as dvdunauthor reads it.
  std::string xml = Unauthor(dir);
  for (const char* expected :
       {"<pgc entry=\"root\"> <pre> if (g0 != 0) { jump pgc 5; } button = 0k; jump pgc 5; </pre>",
        "<pgc> <pre> if (g3 == 1) { goto l4; } g3 = 1; jump title 1; l4: resume; </pre>",
        "<pgc entry=\"audio\"> <pre> g6 = audio; if (g0 == 0) { jump pgc 8; } jump pgc 8; </pre>",
        "<pgc entry=\"subtitle\"> <pre> g6 = subtitle; g6 = g6 and 31;",
        "<pgc entry=\"ptt\"> <pre> g0 = 1; g6 = 0;", "<pre> g0 = 0; g6 = 0; </pre>"})
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
  // The title's end returns to the title set's root menu.
  auto* title = vts.VTS_PGCI_Table().VTS_PGC(0);
  ASSERT_EQ(title->CtNumberOfPostCommands(), 9);
  TNavCommand root{};
  CmdCallVtsmMenu(root, MENU_ROOT, 1);
  EXPECT_EQ(title->CtPostCommands(8), root);
}

// A page PGC record with its action and link.
TInternal_PGC& AddPgc(TMenu_Scene& page, EMenuPart part, int number, EPGCAction action, int link,
                      std::vector<TVobCellrecord> cells)
{
  auto& p = *static_cast<TInternal_PGC*>(page.PGC_List.Add());
  p.Menu_Part = part;
  p.PGC_Number = number;
  p.Action = action;
  p.Linked_PGC_Number = link;
  p.AddCells(cells);
  return p;
}

void AddButton(TMenu_Scene& page, EMenuLocation location, int param)
{
  auto& b = *static_cast<TMenu_Button*>(page.buttons.Add());
  b.location = location;
  b.param = param;
}

TEST(IfoBuilder, TitleMenuPagesLeadToTheirTitles)
{
  std::string dir = Folder("title_menu");
  TAdvanced_IFO_Builder b;
  b.IFO_Path = dir;
  b.Link_Title = true;
  AddTitleSet(b, 1, {true, {{3}}, 30}, dir);
  AddTitleSet(b, 2, {true, {{2}}, 30}, dir);
  // Title set 1 has menus of its own, title set 2 none.
  auto& tsMenu = *b.provide_titleset(1, true);
  test::FillTitleSet(tsMenu, {true, {{1}}, 10});
  tsMenu.nb_frames = 12;
  tsMenu.ending_lba = 10;
  test::WriteBytes(dir + "/VTS_01_0.VOB", std::vector<std::uint8_t>(10 * 2048, 0));
  // The title menu: two title pages, one title each, and a transition on to title 2.
  auto& vmgMenu = *b.provide_titleset(0, true);
  test::FillTitleSet(vmgMenu, {true, {{1, 1}, {1}, {1}}, 10});
  vmgMenu.nb_frames = 4 * 12;
  vmgMenu.ending_lba = 4 * 10;
  test::WriteBytes(dir + "/VIDEO_TS.VOB", std::vector<std::uint8_t>(40 * 2048, 0));

  TMenu_Scenes pages;
  TMenu_Scene& first = AddPage(pages, MNUS_TITLE, 0, 0, {});
  AddButton(first, ML_PLAY_EPISODE, 0);
  AddPgc(first, MNUP_INTRO, 4, PGCA_LINKPGC, 5, {{1, 1}, {1, 2}});
  AddPgc(first, MNUP_MAIN, 5, PGCA_LINKPGC, 5, {{1, 2}});
  AddPgc(first, MNUP_NONE, 7, PGCA_LINKTITLE, 1, {});
  TMenu_Scene& second = AddPage(pages, MNUS_TITLE, 1, 0, {});
  AddButton(second, ML_PLAY_EPISODE, 1);
  AddPgc(second, MNUP_MAIN, 6, PGCA_LINKPGC, 6, {{2, 1}});
  AddPgc(second, MNUP_NONE, 8, PGCA_LINKTITLE, 2, {});
  TMenu_Scene& transition = AddPage(pages, MNUS_TRANSITION, 0, 0, {});
  AddPgc(transition, MNUP_MAIN, 9, PGCA_LINKTITLE, 2, {{3, 1}});
  b.set_page_model(0, &pages);
  ASSERT_TRUE(b.Build_IFO());
  ExpectCleanRead(dir, 2);

  TIfo vmg;
  ASSERT_GT(vmg.LoadFromFile(dir + "/VIDEO_TS.IFO"), 0);
  auto& m = vmg.VMGM_PGCI_UT_Table();
  EXPECT_EQ(m.MenuExistence(0), 0x80);
  ASSERT_EQ(m.PGC_Tables_Count(), 9);
  EXPECT_EQ(m.VTSM_PGC_Category_menu_mask(0, 0), 0x82);
  for (int i = 1; i < 9; ++i)
    EXPECT_EQ(m.VTSM_PGC_Category_menu_mask(0, i) & 0x80, 0) << "PGC " << i + 1 << " is no entry";

  std::string xml = Unauthor(dir);
  for (const char* expected : {
           // First play starts at the first title page's intro.
           "<fpc> g1 = 0; g2 = 1; g5 = 0; g8 = 0; jump vmgm menu 4; </fpc>",
           // The title menu key shows the page holding the title in g4.
           "<pgc entry=\"title\"> <pre> if (g4 ge 1) { goto l4; } if (g0 == 0) { jump pgc 4; } jump pgc 5; "
           "l4: "
           "if (g4 ge 2) { goto l7; } if (g0 == 0) { jump pgc 6; } jump pgc 6; l7: if (g0 == 0) { jump pgc "
           "4; } "
           "jump pgc 5; </pre> </pgc>",
           // Returning from title 1 highlights its button.
           "<pre> g0 = 1; g6 = 0; if (g7 != 0) { jump cell 1; } if (g4 == 0) { button = 1k; jump cell 1; } "
           "</pre>",
           "<post> g7 = 1; if (g6 == 0) { jump pgc 5; } </post>",
           // The title buttons' PGCs: through the title set's root menu unless titles play
           // directly. Title set 2's is the placeholder, which starts the title.
           "<pgc> <post> g7 = 0; g3 = 0; g0 = 0; if (g5 != 0) { goto l6; } jump titleset 1 menu entry root; "
           "l6: "
           "jump title 1; </post> </pgc>",
           "<pgc> <post> g7 = 0; g3 = 0; g0 = 0; if (g5 != 0) { goto l6; } jump titleset 2 menu entry root; "
           "l6: "
           "jump title 2; </post> </pgc>",
           "<pgc entry=\"root\"> <pre> if (g3 == 0) { goto l4; } g3 = 0; jump vmgm menu entry title; l4: "
           "jump "
           "title 1; </pre>",
           // The transition on to title 2 starts it when it ends.
           "<vob file=\"vob_00m_003.vob\"> <cell program=\"1\"/> </vob> <post> g7 = 0; g3 = 0; g0 = 0; if "
           "(g5 != "
           "0) { goto l6; } jump titleset 2 menu entry root; l6: jump title 2; </post>",
       })
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
}

// Menu entry PGCs of a title set's IFO: menu id -> PGC number.
std::map<int, int> MenuEntries(const std::string& ifoPath)
{
  TIfo vts;
  EXPECT_GT(vts.LoadFromFile(ifoPath), 0);
  std::map<int, int> entries;
  auto& m = vts.VTSM_PGCI_UT_Table();
  for (int i = 0; i < m.NumberOfMenus(0); ++i) {
    auto category = m.VTSM_PGC_Category_menu_mask(0, i);
    if (category & 0x80) entries[category & 0x0F] = i + 1;
  }
  return entries;
}

TEST(IfoBuilder, MenuPagesOutliveTheMenuBuildersReuseOfThem)
{
  // The menu builder lays out one title set's pages at a time in the same object and the
  // IFO files are written after the last one, so each title set must keep what it was given.
  std::string dir = Folder("reused_pages");
  TAdvanced_IFO_Builder b;
  b.IFO_Path = dir;
  auto pages = std::make_unique<TMenu_Scenes>();
  for (int ts = 1; ts <= 2; ++ts) {
    AddTitleSet(b, ts, {true, {{3}}, 30}, dir);
    auto& menu = *b.provide_titleset(ts, true);
    test::FillTitleSet(menu, {true, {{1}}, 10});
    menu.nb_frames = 12;
    menu.ending_lba = 10;
    char name[32];
    std::snprintf(name, sizeof name, "/VTS_%.2d_0.VOB", ts);
    test::WriteBytes(dir + name, std::vector<std::uint8_t>(10 * 2048, 0));

    pages->Clear();
    if (ts == 1) {
      pages->aud_settings_PGC = 3;
      pages->stt_settings_PGC = 4;
      AddPage(*pages, MNUS_ROOT, 0, 3, {{MNUP_MAIN, 5}});
      AddPage(*pages, MNUS_CHAPTER, 0, 7, {{MNUP_INTRO, 6}, {MNUP_MAIN, 7}});
      AddPage(*pages, MNUS_SETTINGS, 0, 0, {{MNUP_MAIN, 8}});
    } else {
      pages->aud_settings_PGC = 0;
      pages->stt_settings_PGC = 0;
      AddPage(*pages, MNUS_ROOT, 0, 3, {{MNUP_MAIN, 2}});
    }
    b.set_page_model(ts, pages.get());
  }
  pages.reset();

  ASSERT_NE(b.page_model(1), nullptr);
  EXPECT_EQ(b.page_model(1)->Count(), 3);
  ASSERT_TRUE(b.Build_IFO());
  ExpectCleanRead(dir, 2);
  auto first = MenuEntries(dir + "/VTS_01_0.IFO");
  EXPECT_EQ(first,
            (std::map<int, int>{{MENU_ROOT, 1}, {MENU_AUDIO, 3}, {MENU_SUBPICTURE, 4}, {MENU_PART, 6}}));
  auto second = MenuEntries(dir + "/VTS_02_0.IFO");
  EXPECT_EQ(second, (std::map<int, int>{{MENU_ROOT, 1}}));

  // Dropping the pages leaves the domain without a page model.
  b.set_page_model(1, nullptr);
  EXPECT_EQ(b.page_model(1), nullptr);
}

TEST(IfoBuilder, EmptyMenuDomainIsDroppedAndSettingsRoundTrip)
{
  std::string dir = Folder("dropped");
  TAdvanced_IFO_Builder b;
  b.IFO_Path = dir;
  b.Link_Title = true;
  b.Title_Menu_After_Playback = true;
  AddTitleSet(b, 1, {false, {{2}}, 20}, dir);
  b.provide_titleset(1, true); // never written to
  ASSERT_TRUE(b.Build_IFO());
  EXPECT_EQ(b.menu_titleset(1)->vob_list.size(), 0u); // the placeholder's, no encoder here
  TIfo vts;
  ASSERT_GT(vts.LoadFromFile(dir + "/VTS_01_0.IFO"), 0);
  EXPECT_EQ(vts.VTS_PGCI_Table().VTS_PGC(0)->CtNumberOfPostCommands(), 7);
  ExpectCleanRead(dir, 1);

  std::string file = fs::path(dir).parent_path().string() + "/settings/dvd.xml";
  ASSERT_TRUE(b.Save_TS(file));
  TAdvanced_IFO_Builder c;
  ASSERT_TRUE(c.Load_TS(file));
  EXPECT_EQ(c.IFO_Path, dir);
  EXPECT_TRUE(c.Link_Title && c.Title_Menu_After_Playback);
  EXPECT_FALSE(c.Loop_Playback || c.Auto_Play || c.Direct_play_titles);
  EXPECT_FALSE(c.Load_TS(file + ".missing"));
}

} // namespace
} // namespace qv
