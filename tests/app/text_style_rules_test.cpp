// The text-style editor's rules without widgets: opacity and angle conversions, the
// alignment squares, typed sizes, HTML colours and the code-page hint's sample lines.
#include "app/text_style_rules.h"

#include "foundation/path_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qv {
namespace {

// Checks the free functions that translate between stored style values and what the editor shows
// or accepts. Conversions are run in both directions where a value has to survive the trip, and
// refused input is tried beside valid input. The later tests write small files through
// SubtitleFile and read sample lines back, alone and as part of the code page hint.
TEST(TextStyleRules, OpacityAndAlphaConvertBothWays)
{
  // 50 percent of 255 is 127.5, which rounds up to 128, or 0x80. The way back gives 50.2 and
  // rounds to 50.
  EXPECT_EQ(AlphaOfOpacity(50), 128);
  EXPECT_EQ(OpacityOfColor(0x80FFFFFF), 50);
  EXPECT_EQ(AlphaOfOpacity(0), 0);
  EXPECT_EQ(AlphaOfOpacity(100), 255);
  // The spins take three digits: beyond 100 is fully opaque, below 0 transparent.
  EXPECT_EQ(AlphaOfOpacity(150), 255);
  EXPECT_EQ(AlphaOfOpacity(-4), 0);
  // Every opacity the user can pick comes back as it was chosen.
  for (int op = 0; op <= 100; ++op)
    EXPECT_EQ(OpacityOfColor(StyleColorOf(0x123456, op)), op) << op;
  // The alpha byte already in the colour is replaced, not combined: 0xFF gives way to 0x80.
  EXPECT_EQ(StyleColorOf(0xFF123456, 50), 0x80123456u);
}

TEST(TextStyleRules, AngleIsStoredInTenths)
{
  EXPECT_EQ(AngleToStyle(12.3), 123);
  EXPECT_EQ(AngleToStyle(-45.5), -455);
  EXPECT_DOUBLE_EQ(AngleFromStyle(123), 12.3);
  // Negative spin values are held at 0.
  EXPECT_EQ(SpinToStyle(-3), 0);
  EXPECT_EQ(SpinToStyle(7), 7);
}

// The scan goes through the bottom row first, so with squares 2 and 3 on, the middle row's 3 beats
// the top row's 2. An empty grid reads as bottom right. The enum values equal the square numbers,
// which the round trip over 0 to 8 relies on.
TEST(TextStyleRules, AlignmentSquaresReadFromTheBottomRowUp)
{
  // Squares: 0 top-left .. 8 bottom-right.
  struct Case
  {
    std::vector<int> on;
    E_Subtitle_Align expected;
  } cases[] = {
      {{}, STTA_BOTTOM_RIGHT},    {{0}, STTA_TOPLEFT},
      {{1}, STTA_TOPCENTER},      {{4}, STTA_MIDDLE_CENTER},
      {{7}, STTA_BOTTOM_CENTER},  {{0, 7}, STTA_BOTTOM_CENTER}, // the bottom row wins
      {{2, 3}, STTA_MIDDLE_LEFT},
  };
  for (const Case& c : cases) {
    TAlignGrid grid{};
    for (int i : c.on)
      grid[std::size_t(i)] = true;
    EXPECT_EQ(ReadAlignGrid(grid), c.expected) << c.on.size();
  }
  for (int value = 0; value < 9; ++value) {
    TAlignGrid grid{};
    // Starting with every square on shows that writing clears the other eight.
    grid.fill(true);
    WriteAlignGrid(grid, value);
    EXPECT_EQ(std::count(grid.begin(), grid.end(), true), 1);
    EXPECT_EQ(ReadAlignGrid(grid), value);
  }
  TAlignGrid grid{};
  WriteAlignGrid(grid, STTA_TOPRIGHT);
  for (int outside : {-1, 9, 42}) {
    TAlignGrid before = grid;
    WriteAlignGrid(grid, outside);
    EXPECT_EQ(grid, before);
  }
  EXPECT_EQ(AlignSquareImage(0, false), 0);
  EXPECT_EQ(AlignSquareImage(8, true), 17);
}

// The whole text has to be a number above zero. Blanks around it are accepted, a unit such as "pt"
// is not.
TEST(TextStyleRules, TypedFontSizesMustBePositiveNumbers)
{
  struct Case
  {
    const char* text;
    std::optional<int> size;
  } cases[] = {{"12", 12},           {" 14 ", 14},          {"0", std::nullopt},
               {"-3", std::nullopt}, {"abc", std::nullopt}, {"12pt", std::nullopt},
               {"", std::nullopt}};
  for (const Case& c : cases)
    EXPECT_EQ(ParseFontSize(c.text), c.size) << c.text;
  EXPECT_EQ(FontSizeOrCurrent("abc", 24), 24);
  EXPECT_EQ(FontSizeOrCurrent("36", 24), 36);
}

TEST(TextStyleRules, HtmlColoursAreRedFirst)
{
  // The stored font colour keeps blue in its high byte: pure red is 255.
  EXPECT_EQ(ParseHtmlColor("FF0000"), 255);
  EXPECT_EQ(ParseHtmlColor("#00ff00"), 0x00FF00);
  EXPECT_EQ(ParseHtmlColor("0000FF"), 0xFF0000);
  EXPECT_EQ(HtmlColorText(RgbToFontColor(0x0000FF)), "0000FF");
  EXPECT_EQ(HtmlColorText(255), "FF0000");
  for (const char* bad : {"", "#", "GG0000", "1234567"})
    EXPECT_FALSE(ParseHtmlColor(bad)) << bad;
  // Red and blue trade places on each conversion: 0xABCDEF becomes 0xEFCDAB and then returns.
  EXPECT_EQ(FontColorToRgb(RgbToFontColor(0xABCDEF)), 0xABCDEFu);
}

TEST(TextStyleRules, CaptionNamesDefaultStyles)
{
  TTypeSettingEntry s;
  s.Name = "title";
  s.RenderResX = 720, s.RenderResY = 480;
  EXPECT_EQ(StyleCaption(&s), "Current Style: [title], Resolution 720x480");
  s.Default_style = true;
  EXPECT_EQ(StyleCaption(&s), "Current (Default) Style [title], Resolution 720x480");
  EXPECT_EQ(StyleCaption(nullptr), "Current Style [-]");
  EXPECT_NE(LineLengthHint(42).find("we recommend a value of 42"), std::string::npos);
}

// Owns a temporary file for as long as the object lives, so a test must keep it in scope until the
// last read. The counter keeps names apart when one test holds two of them.
class SubtitleFile
{
public:
  explicit SubtitleFile(const std::string& bytes)
  {
    path_ = (std::filesystem::temp_directory_path() /
             ("ts_rules_" + std::to_string(getpid()) + "_" + std::to_string(++counter_) + ".srt"))
                .string();
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~SubtitleFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
  static inline int counter_ = 0;
};

TEST(TextStyleRules, SampleLinesSkipNumbersAndShortLines)
{
  // Dropped are the number, the timing line, the short "Hi", the section heading and the semicolon
  // comment. The last line is kept with its outer blanks trimmed.
  const SubtitleFile f("1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there, friend\r\nHi\r\n"
                       "[Script Info]\r\n; a comment line here\r\n   Second line of text   \r\n");
  EXPECT_EQ(SubtitleSampleLines(f.Path(), 1252),
            (std::vector<std::string>{"Hello there, friend", "Second line of text"}));
}

TEST(TextStyleRules, ByteOrderMarkDecidesOverTheCodePage)
{
  // "Привет, мир" in UTF-8 with its mark, shown with a Cyrillic code page chosen.
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80";
  const SubtitleFile f("\xEF\xBB\xBF" + text + "\r\n");
  EXPECT_EQ(SubtitleSampleLines(f.Path(), 1251), std::vector<std::string>{text});
  // Without a mark the code page decodes: 0xE0 is "а" in 1251.
  const SubtitleFile g("\xE0\xE1\xE2\xE3\xE4\xE5\xE6\r\n");
  // Results are UTF-8, so each of the seven bytes becomes two: 0xE0 turns into D0 B0 and 0xE6 into
  // D0 B6.
  EXPECT_EQ(SubtitleSampleLines(g.Path(), 1251),
            std::vector<std::string>{"\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5\xD0\xB6"});
}

TEST(TextStyleRules, CodePageHintNamesTheEntryAndTheFileLines)
{
  const auto& list = CodePageList();
  ASSERT_FALSE(list.empty());
  // Taking an entry from the list itself keeps the test independent of which pages are listed.
  const TCodePageItem& item = list.back();
  const std::string plain = CodePageHint(item.code_page, "");
  EXPECT_EQ(plain, "Text written with Code Page #" + std::to_string(item.code_page) + ": " + item.text);
  const SubtitleFile f("Some subtitle text\r\n");
  const std::string with_file = CodePageHint(item.code_page, f.Path());
  EXPECT_EQ(with_file, plain + "\r\n\r\n\r\nSome lines from your subtitle files\r\n\r\nSome subtitle text");
  // An unreadable file only shortens the hint.
  EXPECT_EQ(CodePageHint(item.code_page, "/nonexistent/file.srt"),
            plain + "\r\n\r\n\r\nSome lines from your subtitle files\r\n");
  EXPECT_EQ(CodePageHint(123456, ""), "Text written no Code Page");
  EXPECT_FALSE(CodePageEntryOf(123456));
}

} // namespace
} // namespace qv
