/*
 * Checks how TCmdLine turns raw arguments into one flat list of items and how its queries read
 * that list back. The parameterized cases compare whole lists; the later tests look up switches,
 * values and files, hand in their own existence check, or change the switch characters. The tests
 * share no objects, so their order does not matter.
 */
#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qv {
namespace {

using Items = std::vector<std::string>;

struct ParseCase
{
  // Becomes the test's name, so two texts must still differ once blanks and punctuation have
  // turned into underscores.
  const char* what;
  Items arguments;
  // A switch and its value are plain neighbours here, with nothing in the list to mark which is
  // which.
  Items expected;
};

class CommandLineParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(CommandLineParse, BuildsTheFlatList)
{
  TCmdLine cmd(GetParam().arguments);
  EXPECT_EQ(cmd.Items(), GetParam().expected);
}

// A known switch splits at its first equals sign, so "menu=b=c" gives "menu" and "b=c", while
// "a=b=c" stays whole because "a" is no switch. A leading slash works alike: "/co" loses it,
// "/qv_surely_absent" keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    ::testing::Values(ParseCase{"joined", {"-file=movie.avi"}, {"file", "movie.avi"}},
                      ParseCase{"separate", {"/file", "movie.avi"}, {"file", "movie.avi"}},
                      ParseCase{"bare", {"file=movie.avi"}, {"file", "movie.avi"}},
                      ParseCase{"empty value", {"menu="}, {"menu", ""}},
                      ParseCase{"leading equals", {"=close"}, {"close"}},
                      ParseCase{"value keeps its equals", {"menu=b=c"}, {"menu", "b=c"}},
                      ParseCase{"value is stripped too", {"priority=-5"}, {"priority", "5"}},
                      ParseCase{"one character only", {"--close", "-/auto"}, {"--close", "-/auto"}},
                      // Words that are not the program's switches are file names, kept whole.
                      ParseCase{"unknown names stay whole",
                                {"a=b=c", "=x", "name=", "-x.avi"},
                                {"a=b=c", "=x", "name=", "-x.avi"}},
                      ParseCase{"double dash ends the switches",
                                {"auto=true", "--", "close", " -file=x "},
                                {"auto", "true", "close", " -file=x "}},
                      ParseCase{
                          "blank and control arguments dropped", {"  ", "\t", "", " auto\r\n"}, {"auto"}},
                      ParseCase{"repeats stay", {"menu=auto", "auto"}, {"menu", "auto", "auto"}},
                      ParseCase{"case kept", {"-Burn=Yes"}, {"Burn", "Yes"}},
                      // Absolute paths keep their '/': existing ones and ones that go into folders.
                      ParseCase{"existing path", {"/tmp"}, {"/tmp"}},
                      ParseCase{"path into folders", {"/no/such/place.avi"}, {"/no/such/place.avi"}},
                      ParseCase{"path as value", {"-file=/home/u/a.avi"}, {"file", "/home/u/a.avi"}},
                      ParseCase{"switches stay switches",
                                {"/co", "-auto", "/qv_surely_absent"},
                                {"co", "auto", "/qv_surely_absent"}}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest takes only letters, digits and underscores in these names. The cast is needed
      // because isalnum is undefined for negative char values.
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(CommandLineTest, QueriesFindSwitchesWithoutRegardToCase)
{
  TCmdLine cmd({"-file=movie.avi", "/AUTO", "burn"});
  EXPECT_TRUE(cmd.FindSwitch("FILE"));
  // The index counts items, not arguments: "file" and "movie.avi" take 0 and 1.
  EXPECT_EQ(cmd.FindSwitchIndex("auto"), 2);
  EXPECT_EQ(cmd.GetSwitchParam("File"), "movie.avi");
  EXPECT_EQ(cmd.SwitchParam("auto"), "") << "another switch is no value";
  EXPECT_TRUE(cmd.FindSwitch("burn"));
  EXPECT_EQ(cmd.GetSwitchParam("burn"), "") << "last item has no value";
  EXPECT_FALSE(cmd.FindSwitch("writer"));
  EXPECT_EQ(cmd.FindSwitchIndex("writer"), -1);
  EXPECT_EQ(cmd.GetSwitchParam("writer"), "");

  // A value or a file name is never found as a switch.
  TCmdLine repeated({"menu=auto", "auto", "true", "--", "close"});
  // The list is menu, auto, auto, true, close. Item 1 is the value of "menu" and is passed over,
  // so the switch is item 2.
  EXPECT_EQ(repeated.FindSwitchIndex("auto"), 2);
  EXPECT_EQ(repeated.GetSwitchParam("auto"), "true");
  EXPECT_FALSE(repeated.FindSwitch("close"));
  EXPECT_EQ(repeated.Files(), Items{"close"});

  // An explicit empty list, unlike the default constructor, does not read the process arguments.
  TCmdLine empty(Items{});
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_FALSE(empty.FindSwitch("file"));
  EXPECT_EQ(empty.GetSwitchParam("file"), "");
}

// A word that names something on disk is a file whatever it looks like; the ones that read
// as the program's switches are told apart, for the run to say so.
TEST(CommandLineTest, WordsNamingSomethingOnDiskAreFiles)
{
  const Items disk{"writer=stdio:holiday.mp4", "close", "-dash.mp4", "true"};
  auto exists = [&](const std::string& f) { return std::find(disk.begin(), disk.end(), f) != disk.end(); };
  // The whole word is looked up: "auto=true" is not on disk, so it stays a switch although "true"
  // is. The first "-dash.mp4" is a file, the second becomes the value of "/file".
  TCmdLine cmd({"auto=true", "close", "writer=stdio:holiday.mp4", "-dash.mp4", "/file", "-dash.mp4",
                "shutdown", "true"},
               exists);
  EXPECT_EQ(cmd.Files(), (Items{"close", "writer=stdio:holiday.mp4", "-dash.mp4", "true"}));
  EXPECT_FALSE(cmd.FindSwitch("close"));
  EXPECT_FALSE(cmd.FindSwitch("writer"));
  EXPECT_EQ(cmd.GetSwitchParam("auto"), "true");
  EXPECT_EQ(cmd.GetSwitchParam("file"), "-dash.mp4") << "a value that names a file keeps its dash";
  EXPECT_EQ(cmd.GetSwitchParam("shutdown"), "") << "a file is no switch's value";
  // "-dash.mp4" and "true" are files too, but do not read as switches, so they are not reported.
  EXPECT_EQ(cmd.TakenAsFiles(), (Items{"close", "writer=stdio:holiday.mp4"}));
  EXPECT_EQ(cmd.FirstUnknownSwitch(), "");
}

TEST(CommandLineTest, LongValuesAreCutUnlessTheyArePaths)
{
  std::string long_text(300, 'v');
  TCmdLine cmd({"menu=" + long_text});
  ASSERT_EQ(cmd.Count(), 2);
  EXPECT_EQ(cmd[0], "menu");
  EXPECT_EQ(cmd[1], std::string(255, 'v'));

  // Counted in characters, so a multi-byte character is never split.
  std::string accents;
  // Each round adds two bytes, 600 in total; the cut at 255 characters leaves 510.
  for (int i = 0; i < 300; ++i)
    accents += "\xC3\xA9";
  TCmdLine utf8({"menu=" + accents});
  EXPECT_EQ(utf8[1].size(), 255u * 2);

  // 418 characters long, well past the limit, yet expected back unchanged.
  std::string path = "/home/u/" + std::string(400, 'd') + "/movie.avi";
  TCmdLine with_path({"-file=" + path});
  EXPECT_EQ(with_path.GetSwitchParam("file"), path);
}

TEST(CommandLineTest, NewSwitchCharactersReparse)
{
  TCmdLine cmd({"+close", "-preview"});
  EXPECT_EQ(cmd.Items(), (Items{"+close", "preview"}));
  // The dash returns to "-preview", so the object must parse the raw arguments again, not the
  // items it already stripped.
  cmd.SetSwitchChars("+");
  EXPECT_EQ(cmd.Items(), (Items{"close", "-preview"}));
}

TEST(CommandLineTest, ReadsTheProcessArguments)
{
  // The test program runs without arguments unless gtest flags are given; either way
  // the program path itself is never an item.
  TCmdLine cmd;
  for (const auto& item : cmd.Items())
    EXPECT_EQ(item.find("foundation_command_line_test"), std::string::npos) << item;
}

} // namespace
} // namespace qv
