// The program chains a menu domain gets and the command of every button: their numbers,
// their bytes, and what dvdunauthor reads in them and in the IFO files built from them.
#include "production/menu_commands.h"

#include "dvdvideo/ifo_file.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "production/ifo_builder.h"
#include "production/mux_title_set_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// One button as the tests spell it: location, param, transition type, transition index. Trailing
// members can be left out, so {ML_PLAY_ALL} has no transition, while {ML_RESUME, 0, TX_CUSTOM, 0}
// goes through the first transition page.
struct ButtonSpec
{
  EMenuLocation location;
  // Chapters and titles count from 0 here, so ML_PLAY_CHAPTER with 3 is expected to play chapter
  // 4. Audio and subtitle numbers are used as they stand: ML_SET_AUD with 1 gives audio 0x1.
  int param = 0;
  EMenuTransition tx = TX_NONE;
  // Counts transition pages alone, not places in the page list: index 0 reaches the transition
  // that is pages[1] in TitleSetMenus and pages[2] in the title menu test.
  int tx_index = -1;
};

// Durations of the intro, main and outro parts; 0 leaves a part out.
struct Parts
{
  std::int64_t intro = 0, main = 0, outro = 0;
};

// Tests hold on to the returned reference while they add further pages, so the list has to leave
// its existing items where they are. PGC numbers and commands are filled in only when
// Assign_PGC_Numbers runs over the finished list.
TMenu_Scene& AddPage(TMenu_Scenes& pages, EMenuStyle style, int kind, Parts parts,
                     std::initializer_list<ButtonSpec> buttons = {})
{
  auto& page = *static_cast<TMenu_Scene*>(pages.Add());
  page.style = style;
  page.kind_index = kind;
  page.intro_duration = parts.intro;
  page.main_duration = parts.main;
  page.outro_duration = parts.outro;
  // Every button starts with a nonzero command. A case that expects zero bytes therefore passes
  // only if the numbering clears the old value, not merely because nothing was written.
  for (const auto& wanted : buttons) {
    auto& b = *static_cast<TMenu_Button*>(page.buttons.Add());
    b.location = wanted.location;
    b.param = wanted.param;
    b.tx_type = wanted.tx;
    b.tx_index = wanted.tx_index;
    b.Command = 0x1122334455667788; // left from an earlier build
  }
  return page;
}

// A page's PGC records as text: "number part/action>link [vob.cell ...]", one per PGC.
std::string Plan(const TMenu_Scene& page)
{
  // Both tables are indexed directly with Menu_Part and Action, so their order has to match the
  // enumerators. A new enumerator needs its text here, or the lookup runs past the end.
  static const char* parts[] = {"none", "intro", "main", "outro"};
  static const char* actions[] = {"root", "titlemenu", "pgc", "title", "chapter", "playall", "loop"};
  std::string out;
  for (int i = 0; i < page.PGC_List.Count(); ++i) {
    const TInternal_PGC& p = *page.PGC_List.PGC(i);
    // "5 intro/pgc>6 [3.1 3.2]" says that PGC 5 is an intro playing cells 1 and 2 of VOB 3 and
    // then goes to PGC 6. The number after ">" is a PGC only for the action pgc; for title and
    // chapter it is the title or chapter number, as in "main/chapter>6".
    out += (out.empty() ? "" : "; ") + std::to_string(p.PGC_Number) + " " + parts[p.Menu_Part] + "/" +
           actions[p.Action] + ">" + std::to_string(p.Linked_PGC_Number) + " [";
    for (std::size_t c = 0; c < p.cells.size(); ++c)
      out += (c ? " " : "") + std::to_string(p.cells[c].vob) + "." + std::to_string(p.cells[c].cell);
    out += "]";
  }
  return out;
}

TNavCommand Bytes(const TMenu_Scene& page, int button)
{
  // Comparing bytes instead of the packed integer lets the cases be written as brace lists. A
  // button without a command gives eight zero bytes, written {} in the cases.
  return UnpackCommand(page.buttons.Scene_Buttons(button)->Command);
}

// None of these pages has a button, so the transition page and the root's outro get no PGC
// although both have a duration. Only intro and main parts take numbers by themselves.
TEST(MenuPgcPlan, PagesAreNumberedInOrderAndTransitionsWaitForTheirButtons)
{
  TMenu_Scenes pages;
  AddPage(pages, MNUS_TRANSITION, 0, {0, 40});
  AddPage(pages, MNUS_ROOT, 0, {10, 40, 10});
  AddPage(pages, MNUS_CHAPTER, 0, {0, 40});
  // An intro with no main part after it plays again rather than running into the next page.
  AddPage(pages, MNUS_SETTINGS, 0, {10, 0});
  AddPage(pages, MNUS_CHAPTER, 1, {0, 0});
  int counter = 5; // 3 and 4 are the settings entries
  // The second argument is the VOB number of the first page. The counter goes in as the first free
  // PGC number and comes back as the next free one: the pages take 5 to 8 here, so it ends at 9.
  Assign_PGC_Numbers(pages, 2, counter);

  // An intro PGC plays the main cell as well and then links to the main PGC, which holds the main
  // cell alone and links to itself. The menu thus repeats without its intro.
  const char* expected[] = {
      "", "5 intro/pgc>6 [3.1 3.2]; 6 main/pgc>6 [3.2]", "7 main/pgc>7 [4.1]", "8 intro/pgc>8 [5.1]", "",
  };
  for (int i = 0; i < pages.Count(); ++i) {
    EXPECT_EQ(Plan(*pages.scenes(i)), expected[i]) << "page " << i;
    // Each page uses up one VOB number whether or not it gets a PGC: the last page has no parts
    // and still takes VOB 6.
    EXPECT_EQ(pages.scenes(i)->Base_VobID, 2 + i);
    EXPECT_EQ(pages.scenes(i)->Ref_count, 0);
  }
  EXPECT_EQ(counter, 9);

  // Starting from 3 without settings, a page with a main part alone takes a single PGC.
  TMenu_Scenes single;
  AddPage(single, MNUS_ROOT, 0, {0, 40});
  counter = 3;
  Assign_PGC_Numbers(single, 1, counter);
  EXPECT_EQ(Plan(*single.scenes(0)), "3 main/pgc>3 [1.1]");
  EXPECT_EQ(counter, 4);
}

// A title-set menu domain: root, a transition, a settings page and two chapter pages, with
// the settings entries at 3 and 4. Every button's command, and the PGCs the buttons add.
class TitleSetMenus : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // PGCs 3 and 4 belong to no page's plan; settings buttons and the audio button link to them by
    // these numbers. They have to be set before the numbering, and the counter has to start above
    // them.
    pages.aud_settings_PGC = 3;
    pages.stt_settings_PGC = 4;
    AddPage(pages, MNUS_ROOT, 0, {10, 40, 10},
            {{ML_GO_CHAPTER_MENU},
             {ML_GO_SETTINGS_MENU, 0, TX_SCENE_OUTRO},
             {ML_RESUME, 0, TX_CUSTOM, 0},
             {ML_PLAY_ALL},
             {ML_BACK},
             {ML_LOOP_PLAY_ALL, 0, TX_CUSTOM, 5}, // no such transition
             {ML_GO_TITLE_MENU},
             {ML_PLAY}});
    AddPage(pages, MNUS_TRANSITION, 0, {0, 20});
    AddPage(pages, MNUS_SETTINGS, 0, {0, 40},
            {{ML_SET_AUD, 1},
             {ML_SET_STT, 2},
             {ML_RESET_STT, 0, TX_SCENE_OUTRO},
             {ML_SET_AUD, 0, EMenuTransition(3)},
             {ML_BACK}});
    AddPage(pages, MNUS_CHAPTER, 0, {10, 40},
            {{ML_PLAY_CHAPTER, 0},
             {ML_NEXT},
             {ML_PLAY_CHAPTER, 1, TX_SCENE_OUTRO},
             {ML_GO_SETTINGS_MENU, 0, TX_CUSTOM, 0}});
    AddPage(pages, MNUS_CHAPTER, 1, {0, 40},
            {{ML_PLAY_CHAPTER, 3},
             {ML_NEXT},
             {ML_PREV, 0, TX_CUSTOM, 0},
             {ML_RESUME, 0, TX_CUSTOM, 0},
             {ML_BACK, 0, TX_SCENE_OUTRO},
             {ML_PLAY_CHAPTER, 5, TX_CUSTOM, 0}});
    counter = 5;
    // The pages take their own PGCs first, 5 to 10, and the buttons then add 11 to 21 in page and
    // button order. A button can therefore link to a later page, as the root's first button does
    // to PGC 8.
    Assign_PGC_Numbers(pages, 1, counter);
  }

  TMenu_Scenes pages;
  int counter = 0;
};

// Page and button count from 0, while the button numbers inside the commands count from 1: the
// root's resume button is button 2 here and 3 << 2 in the bytes.
struct CommandCase
{
  int page, button;
  const char* what;
  TNavCommand bytes;
};

TEST_F(TitleSetMenus, EveryButtonGetsItsCommand)
{
  // Commands starting with 0x71 set g6 to 1 and jump to the PGC in the last byte. Those with 0x56
  // highlight a button, its number shifted left by two, before they jump. Those with 0x51 set a
  // stream: 0x81 is audio 1 with the top bit set, 0xC2 is subtitle 0x42 (2, shown) and 0xBE is
  // 0x3e (off), marked the same way. 0x0D at the end jumps to the tail of the current PGC instead
  // of a numbered one.
  const CommandCase cases[] = {
      {0, 0, "chapter menu: link the first chapter page's intro", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 8}},
      {0, 1, "settings through the root's outro", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 11}},
      {0, 2, "resume through the transition", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 12}},
      {0, 3, "play all", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 13}},
      {0, 4, "back from the root: to the title menu", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 14}},
      {0, 5, "missing transition: straight on", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 15}},
      {0, 6, "title menu shares back's PGC", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 14}},
      {0, 7, "no action: nothing left from before", {}},
      {2, 0, "audio 1, then the subtitle settings", {0x51, 0x04, 0, 0x81, 0, 0, 0, 4}},
      {2, 1, "subtitle 2 shown, back button highlighted", {0x51, 0x01, 0, 0, 0xC2, 0, 5 << 2, 0x0D}},
      {2, 2, "subtitles off, through the outro", {0x51, 0x04, 0, 0, 0xBE, 0, 0, 16}},
      {2, 3, "unknown transition", {}},
      {2, 4, "back to the root's resume button", {0x56, 0x04, 0, 0, 3 << 2, 0, 0, 6}},
      {3, 0, "chapter 1", {0x30, 0x05, 0, 1, 0, 0x01, 0, 0}},
      {3, 1, "next page, its first chapter highlighted", {0x56, 0x04, 0, 0, 1 << 2, 0, 0, 10}},
      {3, 2, "chapter 2 through the outro", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 17}},
      {3, 3, "settings through the transition", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 18}},
      {4, 0, "second page, param 3: chapter 4", {0x30, 0x05, 0, 4, 0, 0x01, 0, 0}},
      {4, 1, "next on the last page", {}},
      {4, 2, "previous page through the transition", {0x56, 0x04, 0, 0, 1 << 2, 0, 0, 19}},
      {4, 3, "resume through the transition shares its PGC", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 12}},
      {4, 4, "back through an outro-less outro", {0x56, 0x04, 0, 0, 3 << 2, 0, 0, 20}},
      {4, 5, "chapter 6 through the transition", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 21}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bytes(*pages.scenes(c.page), c.button), c.bytes) << c.what;

  // An added PGC is listed under the page whose part it plays, not the page of its button: 12, 18,
  // 19 and 21 come from three different pages but all stand under the transition. Commands that
  // need a PGC of their own without a picture have part "none", and an outro the page lacks leaves
  // an outro record with no cells, such as 16.
  const char* expected[] = {
      "5 intro/pgc>6 [1.1 1.2]; 6 main/pgc>6 [1.2]; 11 outro/pgc>3 [1.3]; 13 none/playall>0 []; "
      "14 none/titlemenu>0 []; 15 none/loop>0 []",
      "12 main/pgc>2 [2.1]; 18 main/pgc>3 [2.1]; 19 main/pgc>9 [2.1]; 21 main/chapter>6 [2.1]",
      "7 main/pgc>7 [3.1]; 16 outro/pgc>7 []",
      "8 intro/pgc>9 [4.1 4.2]; 9 main/pgc>9 [4.2]; 17 outro/chapter>2 []",
      "10 main/pgc>10 [5.1]; 20 outro/pgc>6 []",
  };
  for (int i = 0; i < pages.Count(); ++i)
    EXPECT_EQ(Plan(*pages.scenes(i)), expected[i]) << "page " << i;
  EXPECT_EQ(counter, 22);
  // Counts the buttons that go through the transition, not the PGCs made for it. The two resume
  // buttons share PGC 12, so five buttons need four PGCs.
  EXPECT_EQ(pages.scenes(1)->Ref_count, 5);

  // A second numbering starts afresh and comes to the same plan.
  counter = 5;
  // Without a reset, the PGC lists would hold their records twice and the reference count would
  // reach 10.
  Assign_PGC_Numbers(pages, 1, counter);
  EXPECT_EQ(counter, 22);
  EXPECT_EQ(pages.scenes(1)->Ref_count, 5);
  EXPECT_EQ(Plan(*pages.scenes(1)), expected[1]);
}

TEST(MenuCommands, AudioWithoutSubtitleSettingsAndBackWithNowhereToGo)
{
  TMenu_Scenes pages;
  // The subtitle settings number is left unset, so the audio button has no following menu to jump
  // to and has to end on its own page.
  pages.aud_settings_PGC = 3;
  // A root page without any part has no PGC to go back to.
  AddPage(pages, MNUS_ROOT, 0, {});
  // Its main part is in VOB 2, since the empty root page before it still uses VOB 1.
  auto& settings = AddPage(pages, MNUS_SETTINGS, 0, {0, 40}, {{ML_SET_AUD, 1}, {ML_RESUME}, {ML_BACK}});
  int counter = 4;
  Assign_PGC_Numbers(pages, 1, counter);
  EXPECT_EQ(Plan(settings), "4 main/pgc>4 [2.1]");
  // Audio 1, then the end of this page's PGC with its resume button highlighted.
  EXPECT_EQ(Bytes(settings, 0), (TNavCommand{0x51, 0x01, 0, 0x81, 0, 0, 2 << 2, 0x0D}));
  EXPECT_EQ(Bytes(settings, 1), (TNavCommand{0x71, 0x04, 0, 0x06, 0, 0x01, 0, 2}));
  // Back stays on this page instead of ending playback.
  EXPECT_EQ(Bytes(settings, 2), (TNavCommand{0x71, 0x04, 0, 0x06, 0, 0x01, 0, 4}));

  // A button outside a page list leads nowhere.
  TMenu_Scene loose(nullptr);
  // The list is null, so there are no pages to search for a target. The preset -1 shows that the
  // command is really cleared, not just left alone.
  auto& b = *static_cast<TMenu_Button*>(loose.buttons.Add());
  b.location = ML_RESUME;
  b.Command = -1;
  SetCommand(b, counter);
  EXPECT_EQ(b.Command, 0);
}

// The title menu of the disc: title buttons through one transition, an outro and none.
TEST(MenuCommands, TitleButtonsReachTheirOwnTitles)
{
  TMenu_Scenes pages;
  auto& first = AddPage(pages, MNUS_TITLE, 0, {10, 40},
                        {{ML_PLAY_EPISODE, 0, TX_CUSTOM, 0},
                         {ML_PLAY_EPISODE, 1, TX_CUSTOM, 0},
                         {ML_PLAY_EPISODE, 0, TX_CUSTOM, 0},
                         {ML_PLAY_EPISODE, 2},
                         {ML_PLAY_EPISODE, 3, TX_CUSTOM, 4},
                         {ML_NEXT},
                         {ML_BACK}});
  auto& second = AddPage(pages, MNUS_TITLE, 1, {0, 40},
                         {{ML_PLAY_EPISODE, 4, TX_SCENE_OUTRO},
                          {ML_PREV},
                          {ML_GO_TITLE_MENU},
                          {ML_PLAY_ALL, 0, TX_SCENE_OUTRO}});
  auto& transition = AddPage(pages, MNUS_TRANSITION, 0, {0, 20});
  int counter = 4;
  // The pages take 4 to 6 and the transition waits for its buttons, which then take 7 to 12 in
  // page order.
  Assign_PGC_Numbers(pages, 1, counter);

  // A title button with a missing transition gets no command at all, unlike the loop button in
  // TitleSetMenus, which goes straight on. The next and previous buttons link to the other page's
  // main part, so going back to the first page gives PGC 5 and skips its intro, PGC 4.
  const CommandCase cases[] = {
      {0, 0, "title 1 through the transition", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 7}},
      {0, 1, "title 2 through the same transition", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 8}},
      {0, 2, "title 1 again: the same PGC", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 7}},
      {0, 3, "title 3 directly", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 9}},
      {0, 4, "missing transition", {}},
      {0, 5, "next page", {0x56, 0x04, 0, 0, 1 << 2, 0, 0, 6}},
      {0, 6, "back on a title page: its own main part", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 5}},
      {1, 0, "title 5 through the outro", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 10}},
      {1, 1, "previous page", {0x56, 0x04, 0, 0, 1 << 2, 0, 0, 5}},
      {1, 2, "title menu on a title page: its own main part", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 6}},
      {1, 3, "play all through the outro", {0x71, 0x04, 0, 0x06, 0, 0x01, 0, 12}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bytes(*pages.scenes(c.page), c.button), c.bytes) << c.what;
  // Playing a title takes a PGC even with no transition or outro, hence the cell-less 9. Titles
  // are stored counting from 1, so param 2 becomes title 3.
  EXPECT_EQ(Plan(first), "4 intro/pgc>5 [1.1 1.2]; 5 main/pgc>5 [1.2]; 9 none/title>3 []");
  // Play all through an outro needs two PGCs: 11 holds the commands, and 12 plays the outro and
  // links to it. A title after an outro fits in one, since PGC 10 carries the title number itself.
  EXPECT_EQ(Plan(second),
            "6 main/pgc>6 [2.1]; 10 outro/title>5 []; 11 none/playall>0 []; 12 outro/pgc>11 []");
  // The same transition needs one PGC for each title it leads to, as the target is part of the
  // PGC. Both buttons for title 1 share PGC 7, so three references make two PGCs.
  EXPECT_EQ(Plan(transition), "7 main/title>1 [3.1]; 8 main/title>2 [3.1]");
  EXPECT_EQ(transition.Ref_count, 3);
  EXPECT_EQ(counter, 13);
}

// dvdauthor writes a DVD whose title holds count placeholder pre-commands; the caller
// overwrites them and dvdunauthor reads them back. Returns the IFO path.
std::string PlaceholderDvd(const std::string& dir, int count)
{
  // Leftovers of an earlier run would otherwise mix with the new DVD, or hide that dvdauthor
  // failed to write one.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string placeholders;
  for (int i = 0; i < count; ++i)
    placeholders += "g0=0; ";
  // EXPECT is used because the ASSERT macros cannot be used in a function that returns a value. If
  // a tool fails, the path is still returned and the caller's load check stops the test.
  EXPECT_TRUE(test::Run("cd '" + dir + "' && ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25 " +
                        "-f lavfi -i sine=sample_rate=48000 -t 1 -target pal-dvd a.mpg && " +
                        "echo '<dvdauthor dest=\"DVD\"><vmgm/><titleset><titles><pgc><pre>" + placeholders +
                        "</pre><vob file=\"a.mpg\"/></pgc></titles></titleset></dvdauthor>' > dvd.xml && " +
                        "VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >author.log 2>&1"));
  return dir + "/DVD/VIDEO_TS/VTS_01_0.IFO";
}

// dvdunauthor's XML of a VIDEO_TS folder, comments and labels dropped, white space collapsed.
std::string Unauthor(const std::string& videoTs, const std::string& out)
{
  fs::create_directories(out);
  // The command changes into the output folder first because dvdunauthor writes its XML to the
  // current directory, where it is read back below.
  EXPECT_TRUE(test::Run("cd '" + out + "' && dvdunauthor '" + videoTs + "' >log.txt 2>&1"));
  auto bytes = test::ReadBytes(out + "/dvdauthor.xml");
  std::string xml(bytes.begin(), bytes.end());
  // [^] matches line breaks too, so comments over several lines go as well, and the lazy *? stops
  // at the first closing mark instead of swallowing the XML between two comments.
  xml = std::regex_replace(xml, std::regex("<!--[^]*?-->"), " ");
  xml = std::regex_replace(xml, std::regex("\\bl[0-9]+:"), " ");
  // This has to come last: the replacements above leave spaces behind, and the expected texts are
  // written with single spaces.
  return std::regex_replace(xml, std::regex("\\s+"), " ");
}

TEST_F(TitleSetMenus, DvdunauthorReadsTheButtonCommands)
{
  struct
  {
    int page, button;
    const char* text;
  } const cases[] = {
      {0, 0, "g6 = 1; jump pgc 8;"},
      {2, 0, "audio = 0x1; jump pgc 4;"},
      {2, 1, "subtitle = 0x42; button = 5k; jump pgc tail;"},
      {2, 2, "subtitle = 0x3e; jump pgc 16;"},
      {2, 4, "button = 3k; jump pgc 6;"},
      {3, 0, "jump title 1 chapter 1;"},
      {4, 0, "jump title 1 chapter 4;"},
  };
  std::string dir = test::TestFolder("menu_commands_decode").string();
  // One placeholder per case, so that each command can be overwritten in its slot without changing
  // the size of the command table.
  std::string ifoPath = PlaceholderDvd(dir, int(std::size(cases)));
  TIfo ifo;
  ASSERT_GT(ifo.LoadFromFile(ifoPath), 0);
  auto* pgc = ifo.VTS_PGCI_Table().VTS_PGC(0);
  ASSERT_NE(pgc, nullptr);
  // The loop below writes slot i for case i, so the count has to match exactly before anything is
  // overwritten.
  ASSERT_EQ(pgc->CtNumberOfPreCommands(), int(std::size(cases)));
  std::string expected;
  for (int i = 0; i < int(std::size(cases)); ++i) {
    pgc->SetCtPreCommands(i, Bytes(*pages.scenes(cases[i].page), cases[i].button));
    expected += std::string(" ") + cases[i].text;
  }
  ifo.SaveToFile(ifoPath);
  // The backup gets the same commands, so the two copies of the IFO on the disc agree.
  ifo.SaveToFile(dir + "/DVD/VIDEO_TS/VTS_01_0.BUP");
  std::string xml = Unauthor(dir + "/DVD/VIDEO_TS", dir + "/out");
  // The whole pre block is matched, from its opening to its closing tag. An extra, missing or
  // reordered command fails the test, not just a wrong one.
  EXPECT_NE(xml.find("<pre>" + expected + " </pre>"), std::string::npos) << xml;
}

// The plan as the IFO builder writes it into a title set's menu domain.
TEST_F(TitleSetMenus, IfoBuilderWritesThePlannedProgramChains)
{
  std::string root = test::TestFolder("menu_commands_ifo").string();
  fs::remove_all(root);
  std::string dir = root + "/VIDEO_TS";
  fs::create_directories(dir);
  TAdvanced_IFO_Builder b;
  b.IFO_Path = dir;
  tmux_titleset& title = *b.provide_titleset(1, false);
  // Six entries, enough for the highest chapter a button plays (param 5, chapter 6). The end
  // sector below follows from the same layout: 6 * 3 * 20 = 360.
  test::FillTitleSet(title, {true, {{3, 3, 3, 3, 3, 3}}, 20});
  title.set_path(dir + "/");
  title.ending_lba = 6 * 3 * 20;
  // The VOB files are only zeros of the right length, 2048 bytes to a sector.
  test::WriteBytes(dir + "/VTS_01_1.VOB", std::vector<std::uint8_t>(std::size_t(title.ending_lba) * 2048, 0));
  // One VOB per page, one cell per part.
  tmux_titleset& menu = *b.provide_titleset(1, true);
  // Each inner list has to match the parts of the page at the same place in SetUp: three for the
  // root, one each for the transition and the settings page, two for the first chapter page and
  // one for the second.
  test::FillTitleSet(menu, {true, {{1, 1, 1}, {1}, {1}, {1, 1}, {1}}, 10});
  menu.nb_frames = 9 * 12;
  menu.ending_lba = 9 * 10;
  test::WriteBytes(dir + "/VTS_01_0.VOB", std::vector<std::uint8_t>(std::size_t(menu.ending_lba) * 2048, 0));
  // The builder gets a pointer to the fixture's pages, which SetUp has already numbered. They
  // outlive the builder, which is local to this test.
  b.set_page_model(1, &pages);
  ASSERT_TRUE(b.Build_IFO());

  test::DvdRead dvd(dir);
  ASSERT_NE(dvd.reader(), nullptr);
  {
    test::IfoHandle vts(dvd.reader(), 1);
    ASSERT_NE(vts.ifo, nullptr);
    ASSERT_NE(vts.ifo->pgci_ut, nullptr);
    // The last number handed out, one less than the counter of 22. It includes PGCs 1 to 4, which
    // no page's plan lists.
    EXPECT_EQ(vts.ifo->pgci_ut->lu[0].pgcit->nr_of_pgci_srp, 21);
  }
  // Checked after the handle's block has ended, so messages from opening, reading and releasing
  // the IFO are all there. A single one fails the test.
  for (auto& m : dvd.messages)
    ADD_FAILURE() << m;

  // The title set's menu PGCs in order, as dvdunauthor reads them.
  std::string xml = Unauthor(dir, root + "/unauthor");
  auto from = xml.find("<titleset> <menus");
  auto to = xml.find("</menus>", from);
  // Covers both searches: if the opening text is not found, from is npos and the second search
  // finds nothing either.
  ASSERT_NE(to, std::string::npos) << xml;
  std::string menus = xml.substr(from, to - from);
  std::vector<std::string> pgcs;
  // Cuts the text at each "<pgc", so a piece runs up to the next PGC and the last one to the end
  // of the menus.
  for (auto at = menus.find("<pgc"); at != std::string::npos;) {
    auto next = menus.find("<pgc", at + 1);
    pgcs.push_back(menus.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  ASSERT_EQ(pgcs.size(), 21u) << menus;
  // PGC numbers count from 1, so PGC n is piece n - 1. The texts are fragments that must occur in
  // the piece, so some leave out the rest of a PGC. PGCs 13 and 15, play all and loop, differ only
  // in the value given to g1.
  const struct
  {
    int pgc;
    const char* text;
  } expected[] = {
      {1, "<pgc entry=\"root\"> <pre> if (g0 != 0) { jump pgc 6; } button = 3k; jump pgc 5; </pre>"},
      {5, "<vob file=\"vob_01m_001.vob\"> <cell program=\"1\"/> <cell/> </vob> <post> if (g6 == 0) { jump "
          "pgc 6; }"},
      {6, "<post> if (g6 == 0) { jump pgc 6; } </post>"},
      {8, "<pgc entry=\"ptt\">"},
      {11, "<vob file=\"vob_01m_001.vob\"> <cell program=\"1\"/> </vob> <post> jump pgc 3; </post>"},
      {12, "<vob file=\"vob_01m_002.vob\"> <cell program=\"1\"/> </vob> <post> if (g6 == 0) { jump pgc 2; }"},
      {13, "<pgc> <post> g1 = 0; g2 = 1; g4 = 0; g5 = 1; jump vmgm menu 2; </post> </pgc>"},
      {14, "<pgc> <pre> g3 = 0; jump vmgm menu entry title; </pre> </pgc>"},
      {15, "<pgc> <post> g1 = 1; g2 = 1; g4 = 0; g5 = 1; jump vmgm menu 2; </post> </pgc>"},
      // Outros of pages that have none: commands only.
      {16, "<pgc> <post> jump pgc 7; </post> </pgc>"},
      {17, "<pgc> <post> jump title 1 chapter 2; </post> </pgc>"},
      {18, "<vob file=\"vob_01m_002.vob\"> <cell program=\"1\"/> </vob> <post> if (g6 == 0) { jump pgc 3; }"},
      {19, "<vob file=\"vob_01m_002.vob\"> <cell program=\"1\"/> </vob> <post> if (g6 == 0) { jump pgc 9; }"},
      {20, "<pgc> <post> jump pgc 6; </post> </pgc>"},
      // The transition on to a chapter plays it, not the PGC of that number.
      {21,
       "<vob file=\"vob_01m_002.vob\"> <cell program=\"1\"/> </vob> <post> jump title 1 chapter 6; </post>"},
  };
  // The exact count of 21 was asserted above, so each of these indexes is in range.
  for (const auto& e : expected)
    EXPECT_NE(pgcs[std::size_t(e.pgc - 1)].find(e.text), std::string::npos)
        << "PGC " << e.pgc << ": " << pgcs[std::size_t(e.pgc - 1)];
}

} // namespace
} // namespace qv
