/*
 * Checks the rules for reading, comparing and writing version lists. Text is split into lines, the
 * first one that is not blank yields the newest version, and versions compare number by number.
 * For writing, separators taken from date and time patterns shape the stamp after the version. The
 * tests share no state, and the last one reads back a line it has just built.
 */
#include "update/version_list.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qv {
namespace {

struct NewestCase
{
  const char* name;
  std::vector<std::string> lines;
  std::string expected;
};

// The first filled line wins by position; later lines are not consulted, even when it cannot be
// decoded. The packed form before an equal sign holds 8, 8, 6 and 10 bits: 040000A0 gives 4, 0, 0
// and 0xA0, which is 160.
TEST(VersionList, NewestVersionIsReadFromTheFirstLineThatIsNotBlank)
{
  const NewestCase cases[] = {
      {"tab form", {"4.0.0.120\t2010/05/01 10:00:00", "4.0.0.119\t2010/04/01 10:00:00"}, "4.0.0.120"},
      {"packed hex", {"040000A0=anything at all"}, "4.0.0.160"},
      {"packed hex with blanks", {"  040000a0 = x"}, "4.0.0.160"},
      {"every bit of the packed form", {"FFFFFFFF="}, "255.255.63.1023"},
      {"blank lines first", {"", "   ", "\t", "\r", "4.1\t2011/01/01 00:00:00"}, "4.1"},
      {"no tab", {"  4.2  "}, "4.2"},
      {"blank before the tab", {"4.3 \tdate"}, "4.3"},
      {"empty list", {}, ""},
      {"only blank lines", {"", " "}, ""},
      {"packed form that is not hex", {"zz=garbage", "4.0.0.1"}, ""},
      {"packed form too wide", {"1FFFFFFFF=x"}, ""},
      {"nothing before the equal sign", {"=x"}, ""},
      {"words", {"garbage words", "4.0"}, "garbage words"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadNewestVersion(c.lines), c.expected) << c.name;
}

// CR LF counts as one ending, and an ending after the last line adds no empty line.
TEST(VersionList, LinesEndAtLfCrLfOrCr)
{
  EXPECT_EQ(SplitVersionListLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitVersionListLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitVersionListLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(SplitVersionListLines("").empty());
}

TEST(VersionList, CompareVersionsNumberByNumber)
{
  struct Case
  {
    const char* a;
    const char* b;
    int sign;
  };
  // Missing numbers count as zero, which makes 0.0 equal to the empty version.
  const Case cases[] = {
      {"4.0", "4.0.0", 0},
      {"4.0.10", "4.0.9", 1},
      {"4.0.9", "4.0.10", -1},
      {"4.0.0.0", "4.0.0.160", -1},
      {"4.0.0.0", "", 1},
      {"", "", 0},
      {"0.0", "", 0},
      {"v4.1 beta", "4.1", 0},
      {"4.1", "4.1.0.1", -1},
      {"5", "4.9.9.9", 1},
      // Blanks inside a number are dropped.
      {"1 0.2", "10.2", 0},
  };
  for (const auto& c : cases) {
    const int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(VersionList, SeparatorsComeFromTheUsersPatterns)
{
  struct Case
  {
    const char* date;
    const char* time;
    char date_sep;
    char time_sep;
  };
  // A hyphen right after the percent sign is a flag, not a separator, so %-d.%-m.%Y gives a dot.
  // %D, %F, %T and %R show no separator themselves and stand for whole patterns, such as %F for
  // %Y-%m-%d.
  const Case cases[] = {
      {"%m/%d/%y", "%H:%M:%S", '/', ':'},
      {"%d.%m.%Y", "%H.%M.%S", '.', '.'},
      {"%-d.%-m.%Y", "%k:%M", '.', ':'},
      {"%Y-%m-%d", "%r", '-', ':'},
      {"%D", "%T", '/', ':'},
      {"%F", "%R", '-', ':'},
      // Marks outside ASCII, or none at all, leave the usual ones.
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M", '/', ':'},
      {"%x", "", '/', ':'},
      {"%", "%E", '/', ':'},
  };
  for (const auto& c : cases) {
    const TDateTimeSeparators s = SeparatorsOfPatterns(c.date, c.time);
    EXPECT_EQ(s.date, c.date_sep) << c.date;
    EXPECT_EQ(s.time, c.time_sep) << c.time;
  }
}

TEST(VersionList, LineHoldsVersionTabAndLocalDateTime)
{
  std::tm local{};
  local.tm_year = 2026 - 1900;
  // Months count from 0, so 2 is March and prints as 03.
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(VersionListLine("4.0.0.0", when, {}), "4.0.0.0\t2026/03/05 07:08:09");
  EXPECT_EQ(VersionListLine("4.0.0.0", when, {'.', '-'}), "4.0.0.0\t2026.03.05 07-08-09");
  EXPECT_EQ(ReadNewestVersion({VersionListLine("4.1.2.3", when, {'-', '.'})}), "4.1.2.3");
}

} // namespace
} // namespace qv
