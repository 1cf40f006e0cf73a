#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using Items = std::vector<std::string>;

struct ParseCase
{
  const char* what;
  Items arguments;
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

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    ::testing::Values(ParseCase{"joined", {"-file=movie.avi"}, {"file", "movie.avi"}},
                      ParseCase{"separate", {"/file", "movie.avi"}, {"file", "movie.avi"}},
                      ParseCase{"bare", {"file=movie.avi"}, {"file", "movie.avi"}},
                      ParseCase{"empty value", {"name="}, {"name", ""}},
                      ParseCase{"leading equals", {"=x"}, {"x"}},
                      ParseCase{"value keeps its equals", {"a=b=c"}, {"a", "b=c"}},
                      ParseCase{"value is stripped too", {"priority=-5"}, {"priority", "5"}},
                      ParseCase{"one character only", {"--x", "-/y"}, {"-x", "/y"}},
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
                                {"co", "auto", "qv_surely_absent"}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(CommandLineTest, QueriesFindSwitchesWithoutRegardToCase)
{
  TCmdLine cmd({"-file=movie.avi", "/AUTO", "burn"});
  EXPECT_TRUE(cmd.FindSwitch("FILE"));
  EXPECT_EQ(cmd.FindSwitchIndex("auto"), 2);
  EXPECT_EQ(cmd.GetSwitchParam("File"), "movie.avi");
  EXPECT_EQ(cmd.SwitchParam("auto"), "burn");
  EXPECT_TRUE(cmd.FindSwitch("burn"));
  EXPECT_EQ(cmd.GetSwitchParam("burn"), "") << "last item has no value";
  EXPECT_FALSE(cmd.FindSwitch("writer"));
  EXPECT_EQ(cmd.FindSwitchIndex("writer"), -1);
  EXPECT_EQ(cmd.GetSwitchParam("writer"), "");

  // The first occurrence counts, even when it is a value.
  TCmdLine repeated({"menu=auto", "auto"});
  EXPECT_EQ(repeated.GetSwitchParam("auto"), "auto");

  TCmdLine empty(Items{});
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_FALSE(empty.FindSwitch("file"));
  EXPECT_EQ(empty.GetSwitchParam("file"), "");
}

TEST(CommandLineTest, LongValuesAreCutUnlessTheyArePaths)
{
  std::string long_text(300, 'v');
  std::string long_name(300, 'n');
  TCmdLine cmd({long_name + "=" + long_text});
  ASSERT_EQ(cmd.Count(), 2);
  EXPECT_EQ(cmd[0], long_name);
  EXPECT_EQ(cmd[1], std::string(255, 'v'));

  // Counted in characters, so a multi-byte character is never split.
  std::string accents;
  for (int i = 0; i < 300; ++i)
    accents += "\xC3\xA9";
  TCmdLine utf8({"title=" + accents});
  EXPECT_EQ(utf8[1].size(), 255u * 2);

  std::string path = "/home/u/" + std::string(400, 'd') + "/movie.avi";
  TCmdLine with_path({"-file=" + path});
  EXPECT_EQ(with_path.GetSwitchParam("file"), path);
}

TEST(CommandLineTest, NewSwitchCharactersReparseAndDropCallerChanges)
{
  TCmdLine cmd({"+fast", "-slow"});
  cmd.Items().push_back("added");
  cmd.SetSwitchChars("+");
  EXPECT_EQ(cmd.Items(), (Items{"fast", "-slow"}));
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
