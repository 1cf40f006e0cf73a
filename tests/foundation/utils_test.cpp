/*
 * Checks the small helpers for text, sizes, times, numbers, code pages and files against fixed
 * expected values, many of them as tables of cases walked by a loop. The text, size and number
 * tests need nothing but their literals, while the file tests run on a fixture that makes a fresh
 * folder under /tmp and deletes it afterwards. Within a file test the statements build on one
 * another: files written by one check are read again by later ones, so their order matters. Loops
 * over tables print the failing input, since the line number alone would not tell which row broke.
 */
#include "common/media_fixture.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

TEST(ComposeText, FillsNamedPlaceholders)
{
  // The leading group names the values by position. Here a is "x" and b has no value, so b is
  // replaced by nothing and "{a}-{b}-{a}" becomes "x--x".
  EXPECT_EQ(ComposeText("{a,b}{a}-{b}-{a}", {"x"}), "x--x");
  EXPECT_EQ(ComposeText("{soft_name,soft_version}{soft_name} : A new version ({soft_version}) is available",
                        {"Tool", "4.1"}),
            "Tool : A new version (4.1) is available");
  EXPECT_EQ(ComposeText("{a b}[{a}{b}]", {"1", "2"}), "[12]"); // blanks separate names too
  // Names are replaced one after another over the whole text: a turns "{a}" into "{b}", then b
  // turns that into "y". A value that contains a later placeholder is therefore expanded too.
  EXPECT_EQ(ComposeText("{a,b}{a}", {"{b}", "y"}), "y");       // later names replace again
  EXPECT_EQ(ComposeText("no group here", {"x"}), "no group here");
  // An empty group declares no names, so the text comes back with its braces and the value is
  // ignored.
  EXPECT_EQ(ComposeText("{}{a}", {"x"}), "{}{a}");
}

// The program's own names keep their case rules in every locale: under a Turkish C library
// toupper('i') is not 'I', and "writer", "ignore" or ".ifo" would no longer be found.
TEST(AsciiCase, ProgramNamesCompareAlikeInATurkishLocale)
{
  test::ScopedCLibraryLocale turkish("tr_TR");
  if (!turkish.Active()) GTEST_SKIP() << "the Turkish locale of the C library cannot be compiled here";
  ASSERT_NE(std::toupper('i'), 'I') << "the locale is not in force: the test would prove nothing";

  struct Case
  {
    const char *text, *upper, *lower;
  } cases[] = {
      {"writer=stdio:out.iso", "WRITER=STDIO:OUT.ISO", "writer=stdio:out.iso"},
      {"Video_Encoder_Preset", "VIDEO_ENCODER_PRESET", "video_encoder_preset"},
      {"VIDEO_TS.IFO", "VIDEO_TS.IFO", "video_ts.ifo"},
      {"\xc4\xb0stanbul \xc4\xb1\xc3\xa9", "\xc4\xb0STANBUL \xc4\xb1\xc3\xa9",
       "\xc4\xb0stanbul \xc4\xb1\xc3\xa9"}, // only A..Z
      {"", "", ""},
  };
  // The accented bytes in the table must come through both conversions unchanged, and the two
  // converted forms must still compare as equal.
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiUpper(c.text), c.upper) << c.text;
    EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;
    EXPECT_TRUE(SameTextAscii(c.upper, c.lower)) << c.text;
  }
  struct Pair
  {
    const char *a, *b;
    bool same;
  } pairs[] = {
      {"ignore", "IGNORE", true}, {"file", "FiLe", true},
      {"i", "\xc4\xb0", false}, // dotted capital I
      {"I", "\xc4\xb1", false},   {"medium", "mediu", false},
      {"a", "aa", false},         {"text_resize", "TEXT_RESIZE", true},
  };
  for (const auto& p : pairs)
    EXPECT_EQ(SameTextAscii(p.a, p.b), p.same) << p.a << " / " << p.b;

  for (char c : std::string(" \t\n\v\f\r"))
    EXPECT_TRUE(IsAsciiSpace(c)) << int(c);
  // The bytes 0xA0 and 0x85 are blanks in Latin-1 but lie outside ASCII, so they must not count as
  // space. Where char is signed they also arrive as negative values.
  for (char c : std::string("x_\xa0\x85\xc4"))
    EXPECT_FALSE(IsAsciiSpace(c)) << int(c);
  for (char c : std::string("aiIzZ"))
    EXPECT_TRUE(IsAsciiAlpha(c)) << c;
  // '@' and '[' stand directly before 'A' and after 'Z', '`' and '{' directly before 'a' and after
  // 'z', so a range check that is off by one fails here.
  for (char c : std::string("0_@[`{\xc4\xb1\xe7"))
    EXPECT_FALSE(IsAsciiAlpha(c)) << int(c);
}

TEST(ExtractBraceGroup, MovesTheCursorBehindTheGroup)
{
  std::size_t cursor = 0;
  // The braces sit at indexes 1 and 4, so the cursor ends at 5, on the 'y'. The next call starts
  // there, finds a group that is never closed and returns the rest, "c"; after that nothing is
  // left and the result is empty.
  EXPECT_EQ(ExtractBraceGroup("x{ab}y{c", cursor, '{', '}'), "ab");
  EXPECT_EQ(cursor, 5u);
  EXPECT_EQ(ExtractBraceGroup("x{ab}y{c", cursor, '{', '}'), "c");
  EXPECT_EQ(ExtractBraceGroup("x{ab}y{c", cursor, '{', '}'), "");
}

TEST(TextHelpers, SmallParsers)
{
  // Blanks are skipped before the sign and also between the sign and the digits; the number ends
  // at the first character that is no digit. The second argument is the result when no digit is
  // found, even if signs were.
  EXPECT_EQ(ParseLeadingInt(" - 12abc", 7), -12);
  EXPECT_EQ(ParseLeadingInt("abc", 7), 7);
  EXPECT_EQ(ParseLeadingInt("5-3", 7), 5);
  EXPECT_EQ(ParseLeadingInt("", 7), 7);
  EXPECT_EQ(ParseLeadingInt("--", 7), 7);
  // Only spaces are cut off; the tabs stay, and they shield the blanks behind them.
  EXPECT_EQ(TrimBlanks("  \ta b\t  "), "\ta b\t");
  // Forbidden characters are exchanged one for one, so the length stays the same: ':' becomes '_',
  // '/' becomes '-' and '?' becomes a blank.
  EXPECT_EQ(MakeValidFileName("a:b/c?"), "a_b-c ");
  EXPECT_EQ(MakeValidFileName("\\*\"<>|"), "- '---");
  // A replacement of 0 removes the characters instead of writing a zero byte.
  EXPECT_EQ(ReplaceCharsInSet("a-b_c", "-_", 0), "abc");
  EXPECT_EQ(ReplaceCharsInSet("a-b_c", "-_", '.'), "a.b.c");
  // The four numbers start at bits 24, 16, 10 and 0, which leaves six bits for the third and ten
  // for the last.
  EXPECT_EQ(PackedVersionToStr((4u << 24) | (2u << 16) | (3u << 10) | 5u), "4.2.3.5");

  std::vector<std::string> list{"keep"};
  // Splitting appends behind "keep", and the result counts only the three new entries. The last
  // argument is a set of single separators, so "b c" is split at its blank; empty pieces are
  // dropped.
  EXPECT_EQ(SplitToList(",,a,,b c,", list, ", "), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"keep", "a", "b", "c"}));
  // Unlike SplitToList this replaces the old content of the list. It also lowers the case and
  // splits at both ',' and '|'.
  EXPECT_EQ(ParseAnsiNameList(list, "MPEG,mpg|VOB,,"), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"mpeg", "mpg", "vob"}));
}

// A rich-text label read as plain text: its line breaks, list and link kept in words, its
// entities as characters, and what only looks like markup left as written.
TEST(TextHelpers, RichTextReadAsPlainText)
{
  // A link is written as its text followed by the address in parentheses, but only once when both
  // are the same. Numeric entities are decoded, decimal or hexadecimal, while a name such as
  // &eacute; that is not known stays as it is.
  const struct
  {
    const char* rich;
    const char* plain;
  } cases[] = {
      {"Causes:<BR><UL><IND x=\"16\"><LI>one<BR><IND x=\"16\"><LI>two<BR></UL><BR>End",
       "Causes:\r\n- one\r\n- two\r\n\r\nEnd"},
      {"<b>Finalizing,</b>&nbsp;<font color=\"red\">Up to 5 minutes...</font>",
       "Finalizing, Up to 5 minutes..."},
      {"See <A href=\"https://example.org/a?b=1&amp;c=2\">this link</A>.",
       "See this link (https://example.org/a?b=1&c=2)."},
      {"<a href='https://example.org'>https://example.org</a>", "https://example.org"},
      {"Tom &amp; Jerry &lt;3&gt; &quot;x&quot; &#39;y&#x27; &#233;t&eacute;",
       "Tom & Jerry <3> \"x\" 'y' \xc3\xa9t&eacute;"},
      {"a < b, c<>d, 5 & 6, <unclosed", "a < b, c<>d, 5 & 6, <unclosed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlainTextOf(c.rich), c.plain) << c.rich;
}

TEST(TextHelpers, VersionComparison)
{
  // Fields compare as numbers, so 1.10 is above 1.9, and absent fields count as zero, so 1.2.0
  // equals 1.2. Letters and blanks are passed over: "v 1 0.2" reads as 10.2 and beats 10.1.
  struct Case
  {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"1.10", "1.9", 1},     {"1.2.0", "1.2", 0}, {"1.2", "1.2.3", -1}, {"4.0.1", "4.0.1", 0},
      {"v 1 0.2", "10.1", 1}, {"", "0", 0},        {"2", "10", -1},
  };
  for (const auto& c : cases) {
    const int r = CompareVersionStrings(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(LineSplitters, HeadsAndRests)
{
  std::string line = "hello world again";
  // The blanks are at 5 and 11, and 5 is nearer to the wanted 7. The head is returned, the rest
  // stays in the line, and the blank itself is lost.
  EXPECT_EQ(SplitAtNearestBreak(line, " ", 7, 20), "hello");
  EXPECT_EQ(line, "world again");

  line = "abcdefgh";
  // Without a break the text is cut at the wanted length and a hyphen is added on top, giving
  // three letters and four characters.
  EXPECT_EQ(SplitAtNearestBreak(line, " ", 3, 20), "abc-");
  EXPECT_EQ(line, "defgh");

  line = "short";
  EXPECT_EQ(SplitAtNearestBreak(line, " ", 10, 20), "short");
  EXPECT_EQ(line, "");

  line = "one two three four";
  EXPECT_EQ(SplitAtLastBreak(line, " ", 8, 10), "one two");
  EXPECT_EQ(line, "three four");

  line = "abcdefghijkl";
  // Here the hyphen counts towards the upper limit of 6, so only five letters fit before it.
  EXPECT_EQ(SplitAtLastBreak(line, " ", 4, 6), "abcde-");
  EXPECT_EQ(line, "fghijkl");
}

// Callers wrap by splitting until the line is empty; degenerate lengths must not
// stall that loop.
TEST(LineSplitters, AlwaysShortenTheLine)
{
  for (int limit : {0, 1, -3}) {
    std::string line = "abcdef ghi";
    int rounds = 0;
    // The cap of 100 rounds turns a splitter that makes no progress into a failed check instead of
    // a hanging test; the line has only ten characters.
    while (!line.empty() && rounds < 100) {
      SplitAtNearestBreak(line, " ", limit, limit);
      ++rounds;
    }
    EXPECT_TRUE(line.empty()) << limit;
    line = "abcdef ghi";
    rounds = 0;
    while (!line.empty() && rounds < 100) {
      SplitAtLastBreak(line, " ", limit, limit);
      ++rounds;
    }
    EXPECT_TRUE(line.empty()) << limit;
  }
}

TEST(Sizes, HumanReadable)
{
  // Values are cut, not rounded up: 1048575 bytes is just under 1024 Kb and reads 1023. Tb is the
  // largest unit, so bigger sizes simply get more digits.
  struct Case
  {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0    b."},
      {1023, "1023 b."},
      {1024, "1.00 Kb."},
      {1048575, "1023 Kb."},
      {1536LL << 30, "1.50 Tb."},
      {1536LL << 40, "1536 Tb."},
      {1000LL << 40, "1000 Tb."},
      {5000LL << 40, "5000 Tb."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ByteSizeToStr(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(ByteSizeToMBStr(524288), "0.5 Mb.");
  EXPECT_EQ(ByteSizeToMBStr(3 * 1048576 + 1), "3 Mb.");
}

TEST(Durations, MinutesAndSeconds)
{
  // Times are fractions of a day, hence the division by 86400. Hours are folded into the minutes:
  // 3723 seconds read as 62:03.
  const double one_h_2m_3s = (3600 + 120 + 3) / 86400.0;
  EXPECT_EQ(TimeToMinSecStr(':', one_h_2m_3s), "62:03");
  EXPECT_EQ(TimeToMinSecStr('.', 2 + 5 / 86400.0), "00.05"); // whole days are not counted
  // Multiplying by 1440 turns the day fraction into minutes. Text without a separator is taken as
  // minutes, and the last argument may list several separators.
  EXPECT_DOUBLE_EQ(MinSecStrToTime("5:30", ":") * 1440, 5.5);
  EXPECT_DOUBLE_EQ(MinSecStrToTime("7", ":") * 1440, 7);
  EXPECT_DOUBLE_EQ(MinSecStrToTime("1.30", ":.") * 1440, 1.5);
}

TEST(Numbers, AlignmentAndByteOrder)
{
  EXPECT_EQ(AlignUp64(2048, 4097), 6144);
  EXPECT_EQ(AlignUp64(2048, 1073709056), 1073709056);
  EXPECT_EQ(AlignUp(0, 16), 0u);
  EXPECT_EQ(AlignUp(17, 16), 32u);
  EXPECT_TRUE(InHalfOpenRange(5, 5, 6));
  EXPECT_FALSE(InHalfOpenRange(6, 5, 6));
  EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(ByteSwapInt32(-2), static_cast<std::int32_t>(0xFEFFFFFFu));
  EXPECT_EQ(ByteSwap16(0xABCD), 0xCDAB);

  std::uint8_t words[] = {1, 2, 3, 4, 5, 6};
  // Source and target are the same array, so the swap must work in place; the count is in 16-bit
  // words, not bytes.
  ByteSwap16Array(words, words, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(words, words + 6), (std::vector<std::uint8_t>{2, 1, 4, 3, 6, 5}));

  std::uint8_t a[16] = {}, b[16] = {};
  // Only the last byte differs, so a length of 16 must see it and a length of 15 must not.
  b[15] = 1;
  EXPECT_FALSE(MemEqual(a, b, 16));
  EXPECT_TRUE(MemEqual(a, b, 15));
  EXPECT_TRUE(MemEqual(a, b, 0));
  EXPECT_FALSE(IsZeroBlock(b, 16));
  EXPECT_TRUE(IsZeroBlock(b, 15));
  EXPECT_TRUE(IsZeroBlock(nullptr, 0));
  EXPECT_LE(TickCount64(), TickCount64());
}

TEST(CodePages, ConvertToUtf8)
{
  struct Case
  {
    const char* bytes;
    unsigned code_page;
    const char* text;
  } cases[] = {
      {"caf\xe9 \x80", 1252, "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xcf\xf0\xe8", 1251, "\xd0\x9f\xd1\x80\xd0\xb8"},
      {"H\x8e", 10000, "H\xc3\xa9"},
      {"\xa4", 28605, "\xe2\x82\xac"},
      {"ok \xc3\xa9", 65001, "ok \xc3\xa9"},
      {"a\x81"
       "b",
       1252,
       "a\xef\xbf\xbd"
       "b"}, // undefined in that code page
      {"", 1252, ""},
  };
  for (const auto& c : cases) {
    const auto text = CodePageToUtf8(c.bytes, c.code_page);
    ASSERT_TRUE(text.has_value()) << c.code_page;
    EXPECT_EQ(*text, c.text) << c.code_page;
  }
  // An unknown code page gives no value at all, which keeps it apart from an empty text that
  // converted well.
  EXPECT_FALSE(CodePageToUtf8("x", 0).has_value());
  EXPECT_FALSE(CodePageToUtf8("x", 77777).has_value());
  // Long texts convert whole, across the converter's buffer.
  EXPECT_EQ(CodePageToUtf8(std::string(10000, '\xe9'), 1252)->size(), 20000u);
}

class TempFolder : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/qv_utils_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { UniDeleteFolder(dir_); }
  std::string Write(const std::string& name, const std::string& content)
  {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

using FileUtils = TempFolder;

TEST_F(FileUtils, CompareFileContents)
{
  const std::string big(70000, 'x');
  std::string big_changed = big;
  big_changed.back() = 'y';
  const auto a = Write("a", big);
  EXPECT_EQ(CompareFileContents(a, Write("b", big)), 0);
  // The difference is in the very last of 70000 bytes, so the comparison has to read to the end.
  // Result 1 means the first file ends early, 2 the second one, and 3 covers both differing bytes
  // and a missing file.
  EXPECT_EQ(CompareFileContents(a, Write("c", big_changed)), 3);
  EXPECT_EQ(CompareFileContents(Write("d", big.substr(0, 40000)), a), 1);
  EXPECT_EQ(CompareFileContents(a, dir_ + "/d"), 2);
  EXPECT_EQ(CompareFileContents(a, dir_ + "/missing"), 3);
  EXPECT_EQ(FindFileSize(a), 70000u);
  EXPECT_EQ(FindFileSize(dir_ + "/missing"), 0u);
}

TEST_F(FileUtils, FolderWriteTestWritesForReal)
{
  EXPECT_TRUE(IsFolderWritable(dir_ + "/new/deeper"));
  EXPECT_TRUE(UniFolderIsEmpty(dir_ + "/new/deeper")); // the probe is gone
  Write("vs.tmp", "user data");
  EXPECT_TRUE(IsFolderWritable(dir_));
  EXPECT_EQ(FindFileSize(dir_ + "/vs.tmp"), 9u); // a file of that name is left alone

  const std::string locked = dir_ + "/locked";
  ASSERT_TRUE(UniCreateDirectory(locked));
  chmod(locked.c_str(), 0555);
  if (access(locked.c_str(), W_OK) != 0) { // root may write anyway
    EXPECT_FALSE(IsFolderWritable(locked));
  }
  chmod(locked.c_str(), 0755);
  // Even root cannot create a folder in /proc, so this refusal holds for any user.
  EXPECT_FALSE(IsFolderWritable("/proc/qv_no_such_folder"));
}

TEST(SystemInfo, VersionTextFromOsRelease)
{
  // PRETTY_NAME wins over NAME; without it NAME and VERSION are joined, and with neither the
  // kernel name stands in. Either kind of quote is removed.
  EXPECT_EQ(
      ComposeSystemVersionText("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                               "Linux", "6.1.0-18-amd64", "x86_64"),
      "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64 x86_64)");
  EXPECT_EQ(ComposeSystemVersionText("NAME=Distro\nVERSION='3'\n", "Linux", "6.0", "aarch64"),
            "Distro 3 (Linux 6.0 aarch64)");
  EXPECT_EQ(ComposeSystemVersionText("", "Linux", "6.0", "x86_64"), "Linux (Linux 6.0 x86_64)");
  EXPECT_FALSE(WindowsVersionText().empty());
  EXPECT_FALSE(PatchLoadedCode(nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(GetModuleFileNameStr().empty());
  std::string version;
  EXPECT_TRUE(GetModuleVersionStr(version));
  EXPECT_FALSE(version.empty());
  EXPECT_FALSE(GetFileVersionStr("/bin/sh", version));
}

TEST_F(FileUtils, RelativeToFolderAndDrives)
{
  EXPECT_EQ(RelativeToFolder("/data/dvd", "/data/dvd/VTS_01_1.VOB"), "VTS_01_1.VOB");
  EXPECT_EQ(RelativeToFolder("/data/dvd/", "/data/dvd/sub\\x"), "sub\\x");
  // Backslashes are not treated as slashes, so the path is not seen as inside the folder and comes
  // back whole.
  EXPECT_EQ(RelativeToFolder("/data/dvd/", "\\data\\dvd\\x"), "\\data\\dvd\\x");
  EXPECT_EQ(RelativeToFolder("/data/dvd", "/data/dvdx/y"), "/data/dvdx/y");
  EXPECT_EQ(RelativeToFolder("/data/DVD", "/data/dvd/y"), "/data/dvd/y");

  // A small ISO 9660 primary volume descriptor at sector 16.
  std::string image(17 * 2048, '\0');
  // The descriptor starts at byte 32768 with type 1 and the mark "CD001"; the label is a field of
  // 32 bytes at offset 40, padded with blanks. "MY.DISC:1" and 23 blanks fill it exactly, and the
  // '.' and ':' are dropped from the result.
  image[16 * 2048] = 1;
  image.replace(16 * 2048 + 1, 5, "CD001");
  image.replace(16 * 2048 + 40, 32, std::string("MY.DISC:1") + std::string(23, ' '));
  EXPECT_EQ(DriveVolumeLabel(Write("disc.iso", image)), "MYDISC1");
  EXPECT_EQ(DriveVolumeLabel(Write("plain.bin", std::string(40000, 'x'))), "");
  EXPECT_EQ(DriveVolumeLabel(dir_ + "/none"), "");
  EXPECT_FALSE(DriveFileSystemName(dir_).empty());
  EXPECT_EQ(DriveFileSystemName("/proc/self"), "PROC");
  EXPECT_EQ(DriveFileSystemName(dir_ + "/none"), "");
  // A machine without an optical drive gives an empty list, and the loop then checks nothing.
  for (const auto& device : OpticalDriveLetters())
    EXPECT_EQ(device.rfind("/dev/sr", 0), 0u);
  EXPECT_FALSE(ShellOpen(""));
}

} // namespace
} // namespace qv
