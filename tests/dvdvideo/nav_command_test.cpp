// Navigation command constructors: their bytes, and what dvdunauthor reads in them.
#include "dvdvideo/nav_command.h"

#include "dvdvideo/ifo_file.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>

namespace qv {
namespace {

using Bytes = std::array<std::uint8_t, 8>;

// One constructor call and the eight bytes it must leave behind. The bytes are written out by hand
// rather than computed, so an error in a constructor cannot hide in the expectation too.
struct ByteCase
{
  // Printed when the comparison fails, as the loop is otherwise silent about which case it was on.
  const char* what;
  // Takes the command by reference because the constructors write into it in place. The generic
  // lambdas below fit this signature.
  std::function<void(TNavCommand&)> make;
  Bytes bytes;
};

TEST(NavCommands, Bytes)
{
  // Wide numbers are stored high byte first: part 300 is 0x01, 0x2C. A button number sits in the
  // upper six bits of its byte, so button 2 gives 2 << 2 = 0x08 and button 3 gives 0x0C. A stream
  // that is set has bit 7 on: audio 1 becomes 0x81 and subtitle 0x42 becomes 0xC2, while a stream
  // that is not set leaves zero. In the second byte 0x80 marks a comparison with a constant: 0xB1
  // for g1 != 0, but 0x28 for g2 == g3.
  const ByteCase cases[] = {
      {"goto 3 if g1 != 0",
       [](auto& c) { CmdGotoIf(c, 3, 1, CMP_NE, 0); },
       {0x00, 0xB1, 0, 0x01, 0, 0, 0, 0x03}},
      {"g3 = 1", [](auto& c) { CmdSetRegValue(c, 1, 3, SET_MOV); }, {0x71, 0x00, 0, 0x03, 0, 0x01, 0, 0}},
      {"button 2, link pgc 5",
       [](auto& c) { CmdSetButtonLinkPgc(c, 2, 5); },
       {0x56, 0x04, 0, 0, 0x08, 0, 0, 0x05}},
      {"jump part 300 of title 1",
       [](auto& c) { CmdJumpVtsPart(c, 300, 1); },
       {0x30, 0x05, 0x01, 0x2C, 0, 0x01, 0, 0}},
      {"nop", [](auto& c) { CmdNop(c); }, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"call title menu", [](auto& c) { CmdCallVmgmTitleMenu(c, 1); }, {0x30, 0x08, 0, 0, 0x01, 0x42, 0, 0}},
      {"call root menu if g2 == g3",
       [](auto& c) { CmdCallVtsmMenu(c, MENU_ROOT, 2, 2, CMP_EQ, 3); },
       {0x30, 0x28, 0, 0, 0x02, 0x83, 0x02, 0x03}},
      {"call vmgm pgc 260",
       [](auto& c) { CmdCallVmgmPgc(c, 260, 1); },
       {0x30, 0x08, 0x01, 0x04, 0x01, 0xC0, 0, 0}},
      {"jump title menu", [](auto& c) { CmdJumpVmgmTitleMenu(c); }, {0x30, 0x06, 0, 0, 0, 0x42, 0, 0}},
      {"jump vts 2 title 1 part menu",
       [](auto& c) { CmdJumpVtsmMenu(c, 2, 1, MENU_PART); },
       {0x30, 0x06, 0, 0x01, 0x02, 0x87, 0, 0}},
      {"jump vmgm pgc 3", [](auto& c) { CmdJumpVmgmPgc(c, 3); }, {0x30, 0x06, 0, 0x03, 0, 0xC0, 0, 0}},
      {"jump title 2", [](auto& c) { CmdJumpTitle(c, 2); }, {0x30, 0x02, 0, 0, 0, 0x02, 0, 0}},
      {"jump vts title 1", [](auto& c) { CmdJumpVtsTitle(c, 1); }, {0x30, 0x03, 0, 0, 0, 0x01, 0, 0}},
      {"exit if g1 < g4", [](auto& c) { CmdExit(c, CMP_LT, 1, 4); }, {0x30, 0x71, 0, 0, 0, 0, 0x01, 0x04}},
      {"resume, button 3", [](auto& c) { CmdResume(c, 3); }, {0x20, 0x01, 0, 0, 0, 0, 0x0C, 0x10}},
      {"link pgc 2", [](auto& c) { CmdLinkPgc(c, 2); }, {0x20, 0x04, 0, 0, 0, 0, 0, 0x02}},
      {"link pgc 2 if g4 == 7",
       [](auto& c) { CmdLinkPgcIfValue(c, 2, 4, CMP_EQ, 7); },
       {0x20, 0xA4, 0, 0x04, 0, 0x07, 0, 0x02}},
      {"link cell 3 button 1 if g5 > 2",
       [](auto& c) { CmdLinkCellIfValue(c, 3, 1, 5, CMP_GT, 2); },
       {0x20, 0xD7, 0, 0x05, 0, 0x02, 0x04, 0x03}},
      {"g5 += g2", [](auto& c) { CmdSetReg(c, 2, 5, SET_ADD); }, {0x63, 0x00, 0, 0x05, 0, 0x02, 0, 0}},
      {"g6 %= 10 if g1 < g2",
       [](auto& c) { CmdSetRegValue(c, 10, 6, SET_MOD, 1, CMP_LT, 2); },
       {0x77, 0x70, 0x01, 0x06, 0, 0x0A, 0, 0x02}},
      {"g7 = 3, link pgc 4",
       [](auto& c) { CmdSetRegValueLinkPgc(c, 3, 7, SET_MOV, 4); },
       {0x71, 0x04, 0, 0x07, 0, 0x03, 0, 0x04}},
      {"button = g4", [](auto& c) { CmdSetButtonReg(c, 4); }, {0x46, 0x00, 0, 0, 0, 0x04, 0, 0}},
      {"button = 3072", [](auto& c) { CmdSetButtonValue(c, 3072); }, {0x56, 0x00, 0, 0, 0x0C, 0x00, 0, 0}},
      {"audio 1, subtitle 2 shown",
       [](auto& c) { CmdSetStreams(c, true, true, false, 1, 0x42, 0); },
       {0x51, 0x00, 0, 0x81, 0xC2, 0, 0, 0}},
      {"audio 0, resume button 3",
       [](auto& c) { CmdSetStreamsLink(c, true, false, false, 0, 0, 0, LINK_RSM, 3); },
       {0x51, 0x01, 0, 0x80, 0, 0, 0x0C, 0x10}},
      {"subtitle 3, link pgc 6",
       [](auto& c) { CmdSetStreamsLinkPgc(c, false, true, false, 0, 3, 0, 6); },
       {0x51, 0x04, 0, 0, 0x83, 0, 0, 0x06}},
  };
  for (const auto& c : cases) {
    TNavCommand cmd;
    // Fills the command with a value that no case expects, so a byte the constructor forgets to
    // write fails the test. The no-op case relies on this: all its zeros must really be written.
    cmd.fill(0xEE);
    c.make(cmd);
    // Uses EXPECT, not ASSERT, so one wrong constructor does not hide the results of those after
    // it.
    EXPECT_EQ(cmd, c.bytes) << c.what;
  }
}

// What dvdunauthor writes for each command, once the commands stand in a title's
// pre-command table.
struct DecodeCase
{
  std::function<void(TNavCommand&)> make;
  // Must match the decoded text word for word after white space is collapsed. An empty string
  // means that the command adds nothing to the text.
  const char* text;
};

// The body of the first pre-command block, without comments and labels, its white space
// collapsed.
std::string preCommands(const std::string& xml)
{
  // Both searches start at the top of the document, so only the first program chain counts, the
  // one whose commands the test replaces. Without a proper pair the result is empty, and the
  // comparison then fails instead of the substr call throwing.
  auto open = xml.find("<pre>"), close = xml.find("</pre>");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::string body = xml.substr(open + 5, close - open - 5);
  // Each comment becomes one space, so the words on either side do not run together. A comment
  // that never ends takes the rest of the body with it, which also makes sure the loop finishes.
  for (auto c = body.find("<!--"); c != std::string::npos; c = body.find("<!--")) {
    auto e = body.find("-->", c);
    body.replace(c, e == std::string::npos ? std::string::npos : e + 3 - c, " ");
  }
  std::string out, word;
  auto flush = [&] {
    // A label is an l, then digits, then a colon, as in "l3:". There the first non-digit after the
    // l is at index 2, which is size - 1. The target in "goto l3;" ends in a semicolon, so it is
    // kept.
    bool label = word.size() > 2 && word[0] == 'l' && word.back() == ':' &&
                 word.find_first_not_of("0123456789", 1) == word.size() - 1;
    if (!word.empty() && !label) out += (out.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char ch : body) {
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // hold for bytes above 0x7F.
    if (std::isspace(static_cast<unsigned char>(ch)))
      flush();
    else
      word += ch;
  }
  // The last word may have no white space after it, so it has to be flushed by hand.
  flush();
  return out;
}

TEST(NavCommands, DvdunauthorReadsThemAsIntended)
{
  const DecodeCase cases[] = {
      {[](auto& c) { CmdSetRegValue(c, 1, 3, SET_MOV); }, "g3 = 1;"},
      {[](auto& c) { CmdSetReg(c, 2, 5, SET_ADD); }, "g5 = g5 + g2;"},
      {[](auto& c) { CmdSetRegValue(c, 10, 6, SET_MOD, 1, CMP_LT, 2); }, "if (g1 lt g2) { g6 = g6 % 10; }"},
      // Line 3 is the command above: the reader puts its label there.
      {[](auto& c) { CmdGotoIf(c, 3, 1, CMP_NE, 0); }, "if (g1 != 0) { goto l3; }"},
      {[](auto& c) { CmdSetButtonValue(c, 3072); }, "button = 3k;"},
      {[](auto& c) { CmdSetButtonReg(c, 4); }, "button = g4;"},
      {[](auto& c) { CmdSetStreams(c, true, true, false, 1, 0x42, 0); }, "audio = 0x1; subtitle = 0x42;"},
      {[](auto& c) { CmdJumpVtsPart(c, 3, 1); }, "jump title 1 chapter 3;"},
      {[](auto& c) { CmdJumpTitle(c, 2); }, "jump title 2;"},
      {[](auto& c) { CmdJumpVtsTitle(c, 1); }, "jump title 1;"},
      {[](auto& c) { CmdCallVmgmTitleMenu(c, 1); }, "call vmgm menu entry title resume 1;"},
      {[](auto& c) { CmdCallVtsmMenu(c, MENU_ROOT, 2); }, "call menu entry root resume 2;"},
      {[](auto& c) { CmdJumpVmgmTitleMenu(c); }, "jump vmgm menu entry title;"},
      {[](auto& c) { CmdJumpVmgmPgc(c, 3); }, "jump vmgm menu 3;"},
      {[](auto& c) { CmdExit(c); }, "exit;"},
      {[](auto& c) { CmdLinkPgcIfValue(c, 2, 4, CMP_EQ, 7); }, "if (g4 == 7) { jump pgc 2; }"},
      {[](auto& c) { CmdSetRegValueLinkPgc(c, 3, 7, SET_MOV, 4); }, "g7 = 3; jump pgc 4;"},
      {[](auto& c) { CmdSetButtonLinkPgc(c, 2, 5); }, "button = 2k; jump pgc 5;"},
      {[](auto& c) { CmdSetStreamsLinkPgc(c, false, true, false, 0, 3, 0, 6); },
       "subtitle = 0x3; jump pgc 6;"},
      {[](auto& c) { CmdCallVmgmPgc(c, 2, 1); }, "call vmgm menu 2 resume 1;"},
      {[](auto& c) { CmdJumpVtsmMenu(c, 2, 1, MENU_PART); }, "jump titleset 2 menu entry ptt;"},
      {[](auto& c) { CmdResume(c, 3); }, "button = 3k; resume;"},
      {[](auto& c) { CmdLinkPgc(c, 2); }, "jump pgc 2;"},
      {[](auto& c) { CmdLinkCellIfValue(c, 1, 2, 5, CMP_GT, 2); },
       "if (g5 gt 2) { button = 2k; jump cell 1; }"},
      // The reader leaves a no-op out of its text.
      {[](auto& c) { CmdNop(c); }, ""},
      {[](auto& c) { CmdSetStreamsLink(c, true, false, false, 1, 0, 0, LINK_RSM, 3); },
       "audio = 0x1; button = 3k; resume;"},
  };
  const int count = static_cast<int>(std::size(cases));

  namespace fs = std::filesystem;
  std::string dir = test::TestFolder("nav_commands").string();
  // Starts from an empty folder, so the files read below come from this run and not from an
  // earlier one.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // One dummy command per case makes dvdauthor lay out a table of the right length. The real
  // commands can then overwrite it slot by slot, and no offset in the file has to move.
  std::string placeholders;
  for (int i = 0; i < count; ++i)
    placeholders += "g0=0; ";
  // Builds a small PAL disc: a one-second clip with sound, then a title set with two program
  // chains that both play it. Only the first chain carries the placeholders. The steps are joined
  // with && so a failing tool stops the chain. ffmpeg and dvdauthor must be on the path.
  ASSERT_TRUE(
      test::Run("cd '" + dir + "' && ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25 " +
                "-f lavfi -i sine=sample_rate=48000 -t 1 -target pal-dvd a.mpg && " +
                "echo '<dvdauthor dest=\"DVD\"><vmgm/><titleset><titles><pgc><pre>" + placeholders +
                "</pre><vob file=\"a.mpg\"/></pgc><pgc><vob file=\"a.mpg\"/></pgc></titles></titleset>" +
                "</dvdauthor>' > dvd.xml && VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >author.log 2>&1"));

  std::string ifoPath = dir + "/DVD/VIDEO_TS/VTS_01_0.IFO";
  TIfo ifo;
  ASSERT_GT(ifo.LoadFromFile(ifoPath), 0);
  auto* pgc = ifo.VTS_PGCI_Table().VTS_PGC(0);
  ASSERT_NE(pgc, nullptr);
  // If dvdauthor had merged or dropped a placeholder, the loop below would address slots that do
  // not exist, so the test stops here.
  ASSERT_EQ(pgc->CtNumberOfPreCommands(), count);
  for (int i = 0; i < count; ++i) {
    TNavCommand cmd;
    cases[i].make(cmd);
    pgc->SetCtPreCommands(i, cmd);
  }
  ifo.SaveToFile(ifoPath);
  // The BUP file is the disc's backup of the IFO. It gets the same contents, so the two agree
  // whichever one a reader opens.
  ifo.SaveToFile(dir + "/DVD/VIDEO_TS/VTS_01_0.BUP");

  // dvdunauthor writes dvdauthor.xml to its current directory, so it runs from a folder of its
  // own.
  fs::create_directories(dir + "/out");
  ASSERT_TRUE(test::Run("cd '" + dir + "/out' && dvdunauthor ../DVD/VIDEO_TS >unauthor.log 2>&1"));
  auto xml = test::ReadBytes(dir + "/out/dvdauthor.xml");
  // Joins the texts with single spaces, the form preCommands returns. Comparing the whole run at
  // once also catches commands that are missing, added or out of order. Empty texts are skipped so
  // that they leave no double space.
  std::string expected;
  for (const auto& c : cases)
    if (*c.text) expected += std::string(expected.empty() ? "" : " ") + c.text;
  EXPECT_EQ(preCommands(std::string(xml.begin(), xml.end())), expected);
}

} // namespace
} // namespace qv
