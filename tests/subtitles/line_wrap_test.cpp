/*
 * Checks how subtitle text is broken into display lines, once by character count and once by
 * measured pixel width. The helpers set up a style, feed text through a map and hand back its
 * lines or their widths. The count tests stop after the tags are parsed, while the pixel tests go
 * on to render, since widths exist only after that. Most checks put the lines back together and
 * compare with the input, so a lost or doubled word shows up.
 */
#include "subtitles/line_wrap.h"
#include "subtitles/subtitle_map.h"
#include "subtitles/text_support.h"

#include "project/text_utf8.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::TreeLines;

// Removes blanks at both ends but no tabs or other white space; a string of nothing but blanks
// gives an empty one.
std::string Trim(const std::string& s)
{
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Tagged lines through the joining and the character-count wrapping.
std::vector<std::string> CharWrapped(const std::vector<std::string>& lines, E_Wrap_Style ws, int line_break)
{
  auto style = test::DejaVuStyle();
  style->WrapStyle = ws;
  style->LineBreak = line_break;
  TSubtitleMap8 map(style.get());
  map.SetTaggedText(lines);
  map.ParseTaggedText();
  auto out = TreeLines(map.Root());
  for (auto& l : out)
    l = Trim(l);
  return out;
}

// The length matters to the checks below: at a limit of 40 two lines hold at most 80 characters,
// so three are needed.
const std::string kHundred = "The quick brown fox jumps over the lazy dog while the cat watches "
                             "from the old wooden fence nearby"; // 98 characters

TEST(LineWrap, JoiningLinesAndLineBreakEscapes)
{
  struct Case
  {
    std::vector<std::string> in;
    E_Wrap_Style ws;
    std::vector<std::string> out;
  };
  // Separate input lines stay separate in the styles listed. The escape \N breaks under
  // WS_NO_WORDWRAP and WS_EOL_WORDWRAP and turns into a blank under the two balancing styles; \n
  // breaks under WS_NO_WORDWRAP alone.
  const Case cases[] = {
      {{"a", "b"}, WS_SMART_EVEN, {"a", "b"}},   {{"a", "b"}, WS_TOP_WIDER, {"a", "b"}},
      {{"a", "b"}, WS_EOL_WORDWRAP, {"a", "b"}}, {{"a", "b"}, WS_NO_WORDWRAP, {"a", "b"}},
      {{"x\\Ny"}, WS_NO_WORDWRAP, {"x", "y"}},   {{"x\\ny"}, WS_NO_WORDWRAP, {"x", "y"}},
      {{"x\\Ny"}, WS_SMART_EVEN, {"x y"}},       {{"x\\Ny"}, WS_EOL_WORDWRAP, {"x", "y"}},
      {{"x\\ny"}, WS_EOL_WORDWRAP, {"x y"}},     {{"x\\Ny"}, WS_BOTTOM_WIDER, {"x y"}},
  };
  for (const auto& c : cases) {
    // These texts are a few characters long, so a limit of 80 adds no break, and a limit of 0 must
    // not be taken as a line of no characters.
    EXPECT_EQ(CharWrapped(c.in, c.ws, 80), c.out) << c.in[0] << " style " << c.ws;
    EXPECT_EQ(CharWrapped(c.in, c.ws, 0), c.out) << c.in[0] << " style " << c.ws;
  }
  std::vector<std::string> pieces;
  // The text seen by the splitter is a\Nb\\c: the escape cuts it and the doubled backslash becomes
  // one. The result is 1 although two pieces come out.
  EXPECT_EQ(SplitSsaLine("a\\Nb\\\\c", WS_NO_WORDWRAP, pieces), 1);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b\\c"}));
  EXPECT_EQ(ReplaceAll("aXbXX", "X", "<BR>"), "a<BR>b<BR><BR>");
}

TEST(LineWrap, CharacterCountByStyle)
{
  ASSERT_EQ(kHundred.size(), 98u);
  // smart even: lines of nearly even length
  auto even = CharWrapped({kHundred}, WS_SMART_EVEN, 40);
  // Filling greedily would give lines of 39, 38 and 19 characters; the lower bound of 25 rejects
  // that short last line.
  ASSERT_EQ(even.size(), 3u);
  for (const auto& l : even) {
    EXPECT_GE(l.size(), 25u) << l;
    EXPECT_LE(l.size(), 40u) << l;
  }
  // end-of-line wrapping fills each line up to the limit
  auto eol = CharWrapped({kHundred}, WS_EOL_WORDWRAP, 40);
  ASSERT_GE(eol.size(), 3u);
  for (const auto& l : eol)
    EXPECT_LE(l.size(), 40u) << l;
  // The first line can hold the words up to "lazy", 39 characters; "dog" would make it 43.
  EXPECT_GE(eol[0].size(), 35u);
  // top wider: never a line longer than the one above it; bottom wider the mirror
  for (int b : {30, 45, 60}) {
    auto top = CharWrapped({kHundred}, WS_TOP_WIDER, b);
    ASSERT_GE(top.size(), 2u) << b;
    for (std::size_t i = 1; i < top.size(); ++i)
      EXPECT_LE(top[i].size(), top[i - 1].size()) << b << ": " << top[i];
    auto bottom = CharWrapped({kHundred}, WS_BOTTOM_WIDER, b);
    ASSERT_GE(bottom.size(), 2u) << b;
    for (std::size_t i = 1; i < bottom.size(); ++i)
      EXPECT_GE(bottom[i].size(), bottom[i - 1].size()) << b << ": " << bottom[i - 1];
    // Lines grow downwards here, so the last one is the longest and its check bounds the others.
    EXPECT_LE(bottom.back().size(), std::size_t(b));
  }
  // no word wrap keeps the line whole
  EXPECT_EQ(CharWrapped({kHundred}, WS_NO_WORDWRAP, 40).size(), 1u);
  // every style keeps every word
  for (auto ws : {WS_SMART_EVEN, WS_TOP_WIDER, WS_EOL_WORDWRAP, WS_BOTTOM_WIDER}) {
    std::string joined;
    for (const auto& l : CharWrapped({kHundred}, ws, 30))
      joined += (joined.empty() ? "" : " ") + l;
    EXPECT_EQ(joined, kHundred) << ws;
  }
}

TEST(LineWrap, CharacterCountKeepsMarkupAndWholeCharacters)
{
  auto style = test::DejaVuStyle();
  style->WrapStyle = WS_EOL_WORDWRAP;
  style->LineBreak = 10;
  TSubtitleMap8 map(style.get());
  // "aaaa bbbb" is 9 characters and a third word would make 14, so the break falls inside the
  // italic block and the second line runs on past its end.
  map.SetText("<i>aaaa bbbb cccc</i> dddd");
  map.ParseTaggedText();
  auto lines = TreeLines(map.Root());
  for (auto& l : lines)
    l = Trim(l);
  EXPECT_EQ(lines, (std::vector<std::string>{"aaaa bbbb", "cccc dddd"}));
  // 'cccc' still sits inside the italic block
  bool found = false;
  for (TSrtBloc* b : map.Root().Flatten()) {
    if (Trim(b->Text) != "cccc") continue;
    found = true;
  }
  EXPECT_TRUE(found);
  auto* italic = dynamic_cast<TSrtStyleTag*>(map.Root().Child(0));
  ASSERT_NE(italic, nullptr);
  // The blank at the break is still stored in the tree; trimming merely hid it in the lines
  // compared above.
  std::string inside;
  for (TSrtBloc* b : italic->Flatten())
    inside += b->Text;
  EXPECT_EQ(inside, "aaaa bbbb cccc");

  // Cuts fall between characters, never inside one.
  auto utf = CharWrapped({"ééééé ééééé ééééé"}, WS_EOL_WORDWRAP, 6);
  // Five of these letters take ten bytes in UTF-8, so a limit of 6 counted in bytes would cut the
  // words.
  EXPECT_EQ(utf, (std::vector<std::string>{"ééééé", "ééééé", "ééééé"}));
  auto word = CharWrapped({"日本語日本語日本語"}, WS_EOL_WORDWRAP, 4);
  ASSERT_GE(word.size(), 2u);
  // Each character here is three bytes long, and a line of whole characters comes back unchanged
  // from decoding and encoding.
  for (const auto& l : word)
    EXPECT_EQ(EncodeUtf8(DecodeUtf8(l)), l);
}

// Pixel widths of the display lines of a rendered map, measured with its style font.
std::vector<int> LineWidths(TSubtitleMap8& map)
{
  // One line exists from the start, so text without breaks still gives one width. A break opens
  // the next line before its own width is added. The map must have been rendered.
  std::vector<int> widths(1, 0);
  for (TSrtBloc* b : map.Root().Flatten()) {
    if (b->IsLineBreak()) widths.push_back(0);
    widths.back() += b->width;
  }
  return widths;
}

std::unique_ptr<TSubtitleMap8> PixelWrapped(const std::string& text, E_Wrap_Style ws, int frame_width)
{
  auto style = test::DejaVuStyle();
  style->WrapStyle = ws;
  // With no character limit the breaks come from rendering, which has the frame width less both
  // margins: 320 - 20 = 300 pixels.
  style->LineBreak = 0;
  style->RenderResX = frame_width;
  style->LeftMargin = style->RightMargin = 10;
  auto map = std::make_unique<TSubtitleMap8>(style.get());
  map->SetText(text);
  map->Render(true);
  return map;
}

TEST(LineWrap, PixelWidthByStyle)
{
  const int frame = 320, room = 300;
  for (auto ws : {WS_SMART_EVEN, WS_EOL_WORDWRAP, WS_TOP_WIDER, WS_BOTTOM_WIDER}) {
    auto map = PixelWrapped(kHundred, ws, frame);
    auto widths = LineWidths(*map);
    ASSERT_GE(widths.size(), 3u) << ws;
    for (int w : widths)
      EXPECT_LE(w, room) << ws;
    if (ws == WS_TOP_WIDER) {
      for (std::size_t i = 1; i < widths.size(); ++i)
        EXPECT_LE(widths[i], widths[i - 1] + 8); // the blank left at a line's end is measured too
    }
    std::string joined;
    for (auto l : TreeLines(map->Root()))
      joined += (joined.empty() ? "" : " ") + Trim(l);
    EXPECT_EQ(joined, kHundred) << ws;
  }
  // no word wrap runs off the frame
  auto one = PixelWrapped(kHundred, WS_NO_WORDWRAP, frame);
  EXPECT_EQ(LineWidths(*one).size(), 1u);
  EXPECT_GT(LineWidths(*one)[0], room);
}

TEST(LineWrap, WordWiderThanTheFrameIsCut)
{
  const std::string word(60, 'W');
  auto map = PixelWrapped(word, WS_SMART_EVEN, 320);
  auto widths = LineWidths(*map);
  ASSERT_GE(widths.size(), 3u);
  // Joined without blanks, so a blank slipped in at a cut would show as a difference.
  std::string joined;
  for (const auto& l : TreeLines(map->Root())) {
    EXPECT_FALSE(l.empty());
    joined += l;
  }
  EXPECT_EQ(joined, word);
  for (int w : widths)
    EXPECT_LE(w, 300);
  // a frame narrower than one character still puts one character on each line
  auto narrow = PixelWrapped("WWW", WS_SMART_EVEN, 25);
  // The margins leave 25 - 20 = 5 pixels. Putting one character on a line regardless is what keeps
  // the wrapping moving forward.
  EXPECT_EQ(TreeLines(narrow->Root()), (std::vector<std::string>{"W", "W", "W"}));
}

TEST(LineWrap, StyledWordThatDoesNotFitMovesWhole)
{
  auto map = PixelWrapped("Hello <i>wonderful</i> world", WS_SMART_EVEN, 200);
  auto lines = TreeLines(map->Root());
  for (auto& l : lines)
    l = Trim(l);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Hello");
  // The third word may share this line, so just the nine letters of the styled word are compared.
  EXPECT_EQ(lines[1].substr(0, 9), "wonderful");
}

} // namespace
} // namespace qv
