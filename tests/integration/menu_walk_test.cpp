// The menu walker judged on a disc made by outside tools alone (ffmpeg, spumux, dvdauthor),
// whose menus do exactly what their dvdauthor script says.
#include "dvdauthor_disc_support.h"
#include "menu_walk_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <dvdnav/dvdnav.h>
}

namespace qv::test {
namespace {

// The video manager's title menu has one button to the title set's root menu. The root menu
// (where the disc starts) plays chapter 1, chapter 2, opens the audio menu, and enters a
// program chain that loops for ever without buttons. The audio menu, of moving pictures that
// start again at their end, picks audio 1, audio 2, turns sub-picture 1 on, and goes back to
// the root menu.
std::string DvdauthorMenuDisc()
{
  static const std::string disc =
      MakeDvdauthorDisc({"walk", {{"root", 4}, {"audio", 4, true}, {"vmgm", 1}}, R"(<dvdauthor>
 <vmgm>
  <fpc>jump titleset 1 menu;</fpc>
  <menus>
   <pgc entry="title"><vob file="vmgm.vob" pause="inf"/><button name="b1">jump titleset 1 menu;</button></pgc>
  </menus>
 </vmgm>
 <titleset>
  <menus>
   <pgc entry="root"><vob file="root.vob" pause="inf"/>
    <button name="b1">jump title 1 chapter 1;</button>
    <button name="b2">jump title 1 chapter 2;</button>
    <button name="b3">jump menu 2;</button>
    <button name="b4">jump menu 3;</button>
   </pgc>
   <pgc entry="audio"><vob file="audio.vob"/>
    <button name="b1">audio=0; jump menu 2;</button>
    <button name="b2">audio=1; jump menu 2;</button>
    <button name="b3">subtitle=64; jump menu 2;</button>
    <button name="b4">jump menu 1;</button>
    <post>jump menu 2;</post>
   </pgc>
   <pgc><vob file="bg.mpg"/><post>jump menu 3;</post></pgc>
  </menus>
  <titles>
   <subpicture lang="en"/>
   <pgc><vob file="title.mpg" chapters="0,0:15,0:30"/><post>call menu;</post></pgc>
  </titles>
 </titleset>
</dvdauthor>
)"});
  return disc;
}

TEST(MenuWalk, ReportsWhatAnOutsideToolsDiscDoes)
{
  const std::string disc = DvdauthorMenuDisc();
  ASSERT_FALSE(disc.empty());
  const MenuWalk walk = WalkMenus(disc);
  SCOPED_TRACE(walk.Describe());
  ASSERT_TRUE(walk.opened);
  EXPECT_EQ(walk.titles, 1);

  // The first-play command jumps to the title set's root menu.
  EXPECT_EQ(walk.start.kind, NavPlace::kMenu);
  EXPECT_EQ(walk.start.vts, 1);
  EXPECT_EQ(walk.start.menu_id, 3);

  ASSERT_EQ(walk.pages.size(), 3u);
  const MenuPage* root = walk.PageAt(walk.start);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->reached_by, "start");

  // Menu keys while the title plays: the manager's title menu, the root menu and the audio
  // menu exist; no sub-picture menu. dvdauthor fills the missing chapter menu with a program
  // chain that goes to the root menu.
  ASSERT_EQ(walk.menu_keys.at(DVD_MENU_Title).size(), 1u);
  const NavPlace title = walk.menu_keys.at(DVD_MENU_Title)[0];
  EXPECT_TRUE(title.IsMenu());
  EXPECT_EQ(title.vts, 0);
  EXPECT_EQ(title.menu_id, 2);
  EXPECT_TRUE(walk.menu_keys.at(DVD_MENU_Root)[0].Same(root->place));
  const NavPlace audio = walk.menu_keys.at(DVD_MENU_Audio)[0];
  EXPECT_TRUE(audio.IsMenu());
  EXPECT_EQ(audio.vts, 1);
  EXPECT_EQ(audio.menu_id, 5);
  EXPECT_EQ(walk.menu_keys.at(DVD_MENU_Subpicture)[0].kind, NavPlace::kRefused);
  EXPECT_FALSE(walk.Reachable(DVD_MENU_Subpicture));
  EXPECT_TRUE(walk.menu_keys.at(DVD_MENU_Part)[0].Same(root->place));

  for (const MenuPage& page : walk.pages) {
    EXPECT_EQ(page.width, 720);
    EXPECT_EQ(page.height, 576);
    EXPECT_TRUE(page.layout_problems.empty());
    // spumux draws the buttons only in their highlight: selecting one shows it.
    EXPECT_TRUE(page.highlight_problems.empty());
    ASSERT_EQ(page.highlights.size(), page.buttons.size());
    for (const ButtonHighlight& h : page.highlights) {
      EXPECT_NE(h.select, 0u);
      EXPECT_NE(h.action, 0u);
      EXPECT_TRUE(h.seen);
    }
    for (std::size_t i = 0; i < page.buttons.size(); ++i) {
      const ButtonRect want = FixtureButton(int(i) + 1);
      EXPECT_EQ(page.buttons[i].x0, want.x0);
      EXPECT_EQ(page.buttons[i].y0, want.y0);
      EXPECT_EQ(page.buttons[i].x1, want.x1);
      EXPECT_EQ(page.buttons[i].y1, want.y1);
    }
  }

  const StreamState unset{-1, -1};
  struct Expected
  {
    const MenuPage* page;
    int button;
    NavPlace lands;
    StreamState after;
  };
  NavPlace chapter1, chapter2, stays;
  chapter1.kind = chapter2.kind = NavPlace::kTitle;
  chapter1.title = chapter2.title = 1;
  chapter1.part = 1, chapter2.part = 2;
  NavPlace loops; // the looping program chain never rests
  const MenuPage* audioPage = walk.PageAt(audio);
  const MenuPage* titlePage = walk.PageAt(title);
  ASSERT_NE(audioPage, nullptr);
  ASSERT_NE(titlePage, nullptr);
  const Expected cases[] = {
      {root, 1, chapter1, {0, -1}},   {root, 2, chapter2, {0, -1}},       {root, 3, audio, unset},
      {root, 4, loops, unset},        {audioPage, 1, audio, {0, -1}},     {audioPage, 2, audio, {1, -1}},
      {audioPage, 3, audio, {-1, 0}}, {audioPage, 4, root->place, unset}, {titlePage, 1, root->place, unset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("page " + c.page->reached_by + ", button " + std::to_string(c.button));
    const ButtonOutcome* o = c.page->Outcome(c.button);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->lands.Same(c.lands));
    EXPECT_EQ(o->before, unset);
    if (o->lands.kind != NavPlace::kUnsettled) {
      EXPECT_EQ(o->after.audio, c.after.audio);
      EXPECT_EQ(o->after.subpicture, c.after.subpicture);
    }
  }
  EXPECT_EQ(root->outcomes.size(), 4u);
  EXPECT_EQ(titlePage->outcomes.size(), 1u);
  EXPECT_EQ(walk.TitlesPlayed(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}}));
}

TEST(MenuWalk, LayoutProblemsOfButtonRectangles)
{
  const struct
  {
    const char* what;
    std::vector<ButtonRect> buttons;
    std::vector<std::string> problems;
  } cases[] = {
      {"apart", {{0, 0, 99, 49}, {100, 0, 199, 49}, {0, 50, 719, 575}}, {}},
      {"sharing an edge", {{0, 0, 100, 49}, {100, 0, 199, 49}}, {"button 1 and button 2 overlap"}},
      {"one inside another", {{10, 10, 300, 300}, {50, 50, 60, 60}}, {"button 1 and button 2 overlap"}},
      {"past the right edge", {{600, 10, 720, 40}}, {"button 1 leaves the 720x576 frame"}},
      {"past the bottom", {{10, 560, 100, 576}}, {"button 1 leaves the 720x576 frame"}},
      {"inside out", {{100, 10, 50, 40}}, {"button 1 is turned inside out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LayoutProblems(c.buttons, 720, 576), c.problems);
  }
}

} // namespace
} // namespace qv::test
