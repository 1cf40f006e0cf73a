#include "subtitles/subtitle_map.h"
#include "subtitles/text_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qv {
namespace {

using test::CountIndex;
using test::DejaVuStyle;
using test::IndexBounds;

std::unique_ptr<TSubtitleMap8> Rendered(const TTypeSettingEntry& style, const std::string& text)
{
  auto map = std::make_unique<TSubtitleMap8>(&style);
  map->SetText(text);
  map->Render(true);
  return map;
}

TEST(SubtitleMap8, TextOutlineAndShadowIndices)
{
  auto style = DejaVuStyle();
  auto map = Rendered(*style, "Hello world");
  ASSERT_EQ(map->Width(), 720);
  ASSERT_EQ(map->Height(), 576);
  const TRect text = IndexBounds(*map, 1);
  const TRect outline = IndexBounds(*map, 2);
  const TRect shadow = IndexBounds(*map, 3);
  ASSERT_FALSE(text.IsEmpty());
  // one pixel of outline all round the text
  EXPECT_EQ(outline.Left, text.Left - 1);
  EXPECT_EQ(outline.Top, text.Top - 1);
  EXPECT_EQ(outline.Right, text.Right + 1);
  EXPECT_EQ(outline.Bottom, text.Bottom + 1);
  // the shadow is text and outline moved two pixels right and down
  EXPECT_EQ(shadow.Right, outline.Right + 2);
  EXPECT_EQ(shadow.Bottom, outline.Bottom + 2);
  for (int y = 0; y < map->Height(); ++y)
    for (int x = 0; x < map->Width(); ++x) {
      const int p = map->GetPixel(x, y);
      if (p == 1) {
        // text never touches background or shadow (full connexity)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            ASSERT_TRUE(map->GetPixel(x + dx, y + dy) == 1 || map->GetPixel(x + dx, y + dy) == 2)
                << x << "," << y;
      } else if (p == 3) {
        ASSERT_NE(map->GetPixel(x - 2, y - 2), 0) << x << "," << y;
      }
    }
  // bottom centre inside the margins
  EXPECT_NEAR((text.Left + text.Right) / 2.0, 360, 2);
  EXPECT_EQ(map->FinalRect().Bottom, 576 - 62 + 2);
  EXPECT_LE(text.Bottom, 576 - 62);
  // the frame buffer holds the indices as well
  EXPECT_EQ(map->Bitmap().Pixel(text.Left + 1, text.Top + 1) & 0xFF,
            map->GetPixel(text.Left + 1, text.Top + 1));
  EXPECT_FALSE(map->Changed());
}

TEST(SubtitleMap8, OutlineConnexity)
{
  auto style = DejaVuStyle();
  style->OutlineSize = 2;
  style->ShadowOffset = 0;
  auto full = Rendered(*style, "Os");
  style->FullConnexity = false;
  auto four = Rendered(*style, "Os");
  EXPECT_EQ(CountIndex(*full, 1), CountIndex(*four, 1));
  EXPECT_GT(CountIndex(*full, 2), CountIndex(*four, 2));
  // two steps reach two pixels out either way
  EXPECT_EQ(IndexBounds(*four, 2).Left, IndexBounds(*four, 1).Left - 2);
  EXPECT_EQ(IndexBounds(*full, 2).Bottom, IndexBounds(*full, 1).Bottom + 2);
}

// An outline of n pixels covers exactly the background within n steps of the text, a step to
// one of the 8 neighbours or the 4, inside the drawn area.
TEST(SubtitleMap8, OutlineCoversTheTextsNeighbourhoodOfItsSize)
{
  struct Case
  {
    bool full;
    int size;
  };
  for (const Case c : {Case{true, 1}, Case{false, 3}, Case{true, 9}, Case{false, 40}}) {
    SCOPED_TRACE(testing::Message() << (c.full ? "8" : "4") << " neighbours, size " << c.size);
    auto style = DejaVuStyle();
    style->OutlineSize = c.size;
    style->ShadowOffset = 0;
    style->FullConnexity = c.full;
    auto map = Rendered(*style, "i:");
    // The drawn area and a ring round it: nothing is drawn further out.
    const TRect fr = map->FinalRect();
    const TRect near{fr.Left - 2, fr.Top - 2, fr.Right + 2, fr.Bottom + 2};
    std::vector<std::pair<int, int>> text;
    for (int y = near.Top; y < near.Bottom; ++y)
      for (int x = near.Left; x < near.Right; ++x)
        if (map->GetPixel(x, y) == 1) text.emplace_back(x, y);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(int(text.size()), CountIndex(*map, 1));
    int outline = 0;
    for (int y = near.Top; y < near.Bottom; ++y)
      for (int x = near.Left; x < near.Right; ++x) {
        const int p = map->GetPixel(x, y);
        if (p == 1) continue;
        int steps = INT_MAX;
        for (const auto& [tx, ty] : text) {
          const int dx = std::abs(x - tx), dy = std::abs(y - ty);
          steps = std::min(steps, c.full ? std::max(dx, dy) : dx + dy);
        }
        const bool inside = x >= fr.Left && x < fr.Right && y >= fr.Top && y < fr.Bottom;
        ASSERT_EQ(p, inside && steps <= c.size ? 2 : 0) << x << "," << y << " is " << steps << " steps out";
        outline += p == 2;
      }
    EXPECT_EQ(outline, CountIndex(*map, 2));
    EXPECT_GT(outline, 0);
  }

  // Placed right of the frame, the text leaves only its outline's margin in it: with no text in
  // the drawn area, nothing there is outline.
  auto style = DejaVuStyle();
  style->OutlineSize = 5000;
  style->ShadowOffset = 0;
  style->Align = STTA_MIDDLE_LEFT;
  style->LeftMargin = -2000;
  auto outside = Rendered(*style, "i");
  ASSERT_FALSE(outside->FinalRect().IsEmpty());
  EXPECT_EQ(CountIndex(*outside, 1), 0);
  EXPECT_EQ(CountIndex(*outside, 2), 0);
}

// A map that hands out its drawn area only, as sub-picture builders ask for.
class PackedMap : public TSubtitleMap8
{
public:
  using TSubtitleMap8::TSubtitleMap8;
  void Pack() { SetMapBitmapToRect(true); }
};

TEST(SubtitleMap8, SubtitleRectOfTheDrawnArea)
{
  auto style = DejaVuStyle();
  style->BackGroundColor = 0x00102030;
  PackedMap map(style.get());
  map.SetText("Packed");
  map.Render(true);
  map.Pack();
  const TAVSubtitleRect& r = map.SubtitleRect();
  const TRect f = map.FinalRect();
  ASSERT_EQ(r.x, f.Left);
  ASSERT_EQ(r.y, f.Top);
  ASSERT_EQ(r.w, f.Width());
  ASSERT_EQ(r.h, f.Height());
  ASSERT_EQ(r.linesize[0], r.w);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x)
      ASSERT_EQ(r.data[0][y * r.linesize[0] + x], map.GetPixel(f.Left + x, f.Top + y));
  const auto* palette = reinterpret_cast<const std::uint32_t*>(r.data[1]);
  EXPECT_EQ(palette[0], 0x00302010u);
  EXPECT_EQ(palette[1], 0xFFFFFFFFu);
}

TEST(SubtitleMap8, PlacementByAlignmentAndMargins)
{
  struct Case
  {
    E_Subtitle_Align align;
    int column; // 0 left, 1 centre, 2 right
    int row;    // 0 top, 1 middle, 2 bottom
  };
  const Case cases[] = {
      {STTA_TOPLEFT, 0, 0},     {STTA_TOPCENTER, 1, 0},     {STTA_TOPRIGHT, 2, 0},
      {STTA_MIDDLE_LEFT, 0, 1}, {STTA_MIDDLE_CENTER, 1, 1}, {STTA_MIDDLE_RIGHT, 2, 1},
      {STTA_BOTTOM_LEFT, 0, 2}, {STTA_BOTTOM_CENTER, 1, 2}, {STTA_BOTTOM_RIGHT, 2, 2},
  };
  auto style = DejaVuStyle();
  style->ShadowOffset = 0;
  style->LeftMargin = 40;
  style->RightMargin = 60;
  style->VertMargin = 30;
  for (const auto& c : cases) {
    style->Align = c.align;
    auto map = Rendered(*style, "Placed");
    const TRect f = map->FinalRect();
    const TRect t = IndexBounds(*map, 1);
    const TSrtBloc& root = map->Root();
    const int d = root.height - root.fullheight;
    switch (c.column) {
    case 0:
      EXPECT_EQ(f.Left, 40) << c.align;
      break;
    case 1:
      EXPECT_NEAR((f.Left + f.Right) / 2.0, 40 + (720 - 100) / 2.0, 1) << c.align;
      break;
    default:
      EXPECT_EQ(f.Right, 720 - 60) << c.align;
    }
    switch (c.row) {
    case 0:
      EXPECT_EQ(f.Top, 30 + d) << c.align;
      break;
    case 1:
      EXPECT_NEAR((f.Top + f.Bottom) / 2.0, 288, 4) << c.align;
      break;
    default:
      EXPECT_EQ(f.Bottom, 576 - 30) << c.align;
    }
    // the drawn text lies inside the final rectangle
    EXPECT_GE(t.Left, f.Left);
    EXPECT_GE(t.Top, f.Top);
    EXPECT_LE(t.Right, f.Right);
    EXPECT_LE(t.Bottom, f.Bottom);
  }
}

TEST(SubtitleMap8, LineSpacingMovesTheSecondLine)
{
  auto style = DejaVuStyle();
  style->Align = STTA_TOPLEFT;
  auto tight = Rendered(*style, "Aa\nAa");
  style->LineSpacing = 4;
  auto loose = Rendered(*style, "Aa\nAa");
  EXPECT_EQ(IndexBounds(*loose, 1).Top, IndexBounds(*tight, 1).Top);
  EXPECT_EQ(IndexBounds(*loose, 1).Bottom, IndexBounds(*tight, 1).Bottom + 4);
  // the first line starts after the margin and the outline
  EXPECT_EQ(loose->FinalRect().Left, style->LeftMargin);
}

TEST(SubtitleMap8, SsaOverridesPlaceTheText)
{
  auto style = DejaVuStyle();
  auto top_left = Rendered(*style, "{\\an7}text");
  EXPECT_EQ(top_left->FinalRect().Left, 75);
  EXPECT_LT(top_left->FinalRect().Top, 100);

  style->ShadowOffset = 0;
  auto at = Rendered(*style, "{\\pos(100,50)}text");
  EXPECT_NEAR((at->FinalRect().Left + at->FinalRect().Right) / 2.0, 100, 1);
  EXPECT_NEAR(at->FinalRect().Bottom, 50, 2);
  EXPECT_LT(IndexBounds(*at, 1).Bottom, 50);
}

// Override codes with numbers no frame can show are held to the frame: the text is laid
// out and drawn in moments, inside the frame or nowhere.
TEST(SubtitleMap8, HugeOverrideNumbersStayWithinTheFrame)
{
  auto style = DejaVuStyle();
  for (const char* text :
       {"{\\an7\\pos(2147483647,2147483647)}text", "{\\an3\\pos(-2147483648,-99999999999)}text",
        "{\\an1\\pos(99999999999,5)}text", "{\\fs2147483647}text", "{\\fs-2147483648}text",
        "{\\fscx2147483647\\fscy2147483647}text", "{\\fs999999999\\pos(360,288)}a<br>b<br>c"}) {
    SCOPED_TRACE(text);
    auto map = Rendered(*style, text);
    const TRect r = map->FinalRect();
    if (r.IsEmpty()) continue;
    EXPECT_GE(r.Left, 0);
    EXPECT_GE(r.Top, 0);
    EXPECT_LE(r.Right, map->Width());
    EXPECT_LE(r.Bottom, map->Height());
  }
  // One line of a million characters, plain and between tags.
  for (const std::string& text : {std::string(1000000, 'x'), "<i>" + std::string(1000000, 'x') + "</i>"}) {
    auto map = Rendered(*style, text);
    EXPECT_NE(map, nullptr);
  }
}

TEST(SubtitleMap8, FontColoursTakeOverOutlineAndShadow)
{
  auto style = DejaVuStyle();
  auto two = Rendered(*style, "aaa <font color=\"#FF0000\">bbb</font>");
  EXPECT_EQ(two->NumberOfColors(), 2);
  // the red word is drawn with index 3 and no shadow is cast
  EXPECT_GT(CountIndex(*two, 2), 0);
  EXPECT_GT(IndexBounds(*two, 3).Left, IndexBounds(*two, 1).Right);
  EXPECT_EQ(two->SubtitleRect().nb_colors, 4);
  const auto* palette = reinterpret_cast<const std::uint32_t*>(two->SubtitleRect().data[1]);
  EXPECT_EQ(palette[3], 0xFF0000FFu); // red, with red and blue exchanged

  auto three = Rendered(*style, "a <font color=\"#FF0000\">b</font> <font color=\"#00FF00\">c</font>");
  EXPECT_EQ(three->NumberOfColors(), 3);
  // no outline pass: index 2 is only the green letter, right of the rest
  EXPECT_GT(IndexBounds(*three, 2).Left, IndexBounds(*three, 3).Right);
}

TEST(SubtitleMap8, OpaqueBoxFillsTheDrawnArea)
{
  auto style = DejaVuStyle();
  style->OpaqueBox = true;
  auto map = Rendered(*style, "Boxed");
  const TRect f = map->FinalRect();
  ASSERT_FALSE(f.IsEmpty());
  EXPECT_EQ(CountIndex(*map, 2), 0);
  EXPECT_GT(CountIndex(*map, 1), 0);
  EXPECT_EQ(CountIndex(*map, 1) + CountIndex(*map, 3), f.Width() * f.Height());
}

TEST(SubtitleMap8, AngleRotatesTheText)
{
  auto style = DejaVuStyle();
  auto flat = Rendered(*style, "Rotated text");
  style->Angle = 150;
  auto turned = Rendered(*style, "Rotated text");
  const TRect a = IndexBounds(*flat, 1), b = IndexBounds(*turned, 1);
  EXPECT_GT(b.Height(), a.Height() + 20);
  // a positive angle turns counter-clockwise: the end of the line rises
  double left_y = 0, right_y = 0;
  int left_n = 0, right_n = 0;
  for (int y = b.Top; y < b.Bottom; ++y)
    for (int x = b.Left; x < b.Right; ++x) {
      if (turned->GetPixel(x, y) != 1) continue;
      if (x < b.Left + b.Width() / 3) left_y += y, ++left_n;
      if (x >= b.Right - b.Width() / 3) right_y += y, ++right_n;
    }
  ASSERT_GT(left_n, 0);
  ASSERT_GT(right_n, 0);
  EXPECT_LT(right_y / right_n + 20, left_y / left_n);
  EXPECT_NEAR(CountIndex(*turned, 1), CountIndex(*flat, 1), CountIndex(*flat, 1) * 0.25);
}

TEST(SubtitleMap8, FitAgainstTheMargins)
{
  auto style = DejaVuStyle();
  style->WrapStyle = WS_NO_WORDWRAP;
  TSubtitleMap8 narrow(style.get());
  narrow.SetText("Short");
  EXPECT_TRUE(narrow.Fit());
  narrow.SetText(std::string(60, 'W'));
  EXPECT_FALSE(narrow.Fit());
  EXPECT_TRUE(narrow.Changed()); // fitting does not render
}

TEST(SubtitleMap8, StackedAndEmptyRenderings)
{
  auto style = DejaVuStyle();
  style->Align = STTA_TOPCENTER;
  TSubtitleMap8 map(style.get());
  map.SetText("Top");
  map.Render(true);
  const TRect top = IndexBounds(map, 1);
  style->Align = STTA_BOTTOM_CENTER;
  map.SetTypeSettingEntry(*style);
  map.SetText("Bottom");
  map.Render(false);
  EXPECT_EQ(IndexBounds(map, 1).Top, top.Top); // the earlier text is kept
  EXPECT_GT(IndexBounds(map, 1).Bottom, 400);

  // An empty subtitle leaves nothing of the earlier one when asked to clear.
  map.SetText("");
  map.Render(true);
  EXPECT_TRUE(map.FinalRect().IsEmpty());
  EXPECT_EQ(CountIndex(map, 1) + CountIndex(map, 2) + CountIndex(map, 3), 0);
  const TAVSubtitleRect& r = map.SubtitleRect();
  EXPECT_EQ(r.w, 720);
  EXPECT_EQ(r.y, 2);
}

TEST(SubtitleMap8, RightToLeftCjkAndLongWords)
{
  auto style = DejaVuStyle();
  auto hebrew = Rendered(*style, "שלום עולם");
  EXPECT_GT(CountIndex(*hebrew, 1), 100);
  auto arabic = Rendered(*style, "مرحبا بالعالم 123");
  EXPECT_GT(CountIndex(*arabic, 1), 100);
  auto cjk = Rendered(*style, "日本語のテキスト");
  EXPECT_FALSE(cjk->FinalRect().IsEmpty());

  auto word = Rendered(*style, std::string(200, 'M'));
  const TRect t = IndexBounds(*word, 1);
  EXPECT_GE(t.Left, 75);
  EXPECT_LE(t.Right, 720 - 75);
  EXPECT_GT(word->Root().LineCount(), 2);
}

TEST(TextDraw, RightToLeftRunsAreDrawnInVisualOrder)
{
  TFont font;
  font.Name = "DejaVu Sans";
  font.Style = 0;
  font.Size = 30;
  Bitmap32 a(200, 60), b(200, 60);
  // alef then bet, read right to left, looks like bet then alef forced left to right
  DrawText(a, 10, 5, "\u05D0\u05D1", font, 0, 0xFFFFFFFF, TTextPaint::Solid, false);
  DrawText(b, 10, 5, "\u202D\u05D1\u05D0\u202C", font, 0, 0xFFFFFFFF, TTextPaint::Solid, false);
  int differing = 0, drawn = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      differing += a.Pixel(x, y) != b.Pixel(x, y);
      drawn += a.Pixel(x, y) != 0;
    }
  EXPECT_GT(drawn, 50);
  EXPECT_EQ(differing, 0);
  // A character the face lacks is drawn from a face that has it, not as a missing-glyph box.
  TFont math = font;
  math.Name = "DejaVu Math TeX Gyre";
  const std::string script_a = "\U0001D49C";
  EXPECT_EQ(MeasureText(font, script_a, 0).Width, MeasureText(math, script_a, 0).Width);
  EXPECT_EQ(MeasureText(font, "a" + script_a + "a", 0).Width,
            2 * MeasureText(font, "a", 0).Width + MeasureText(math, script_a, 0).Width);
  // Spacing adds to every character.
  EXPECT_EQ(MeasureText(font, "abc", 3).Width, MeasureText(font, "abc", 0).Width + 9);
}

} // namespace
} // namespace qv
