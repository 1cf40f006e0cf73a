/*
 * Checks drawing in real 32-bit colours, the 3x3 blur, and the helpers that cut text or shrink a
 * font until it fits. The drawing tests compose a text into a bitmap and find each layer again by
 * its exact colour, so they switch shadow smoothing off where edges are measured. The blur is
 * checked against numbers worked out by hand, and then its plain and SSE2 forms against each
 * other. The fitting tests ask the same fit check that a result passes and that one step more
 * fails.
 */
#include "subtitles/convolution.h"
#include "subtitles/subtitle_map32.h"
#include "subtitles/text_support.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace qv {
namespace {

using test::DejaVuStyle;

// Gives the smallest rectangle holding the picked pixels, with Right and Bottom one past the last:
// a lone pixel at 5,7 gives 5,7,6,8. The start is inside out, left edge at the full width and
// right edge at 0, so the first hit sets all four sides and no hit leaves it empty, which is
// returned as all zeros.
TRect Bounds(const Bitmap32& b, const std::function<bool(TColor32)>& pick)
{
  TRect r{b.Width(), b.Height(), 0, 0};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (pick(b.Pixel(x, y))) {
        r.Left = std::min(r.Left, x), r.Right = std::max(r.Right, x + 1);
        r.Top = std::min(r.Top, y), r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r.IsEmpty() ? TRect{} : r;
}

// Makes a new map for each call, so texts composed in different styles never share pixels.
std::unique_ptr<TSubtitleMap32> Composed(const TTypeSettingEntry& style, const std::string& text)
{
  auto map = std::make_unique<TSubtitleMap32>(&style);
  map->SetText(text);
  map->Render32(true);
  return map;
}

TEST(SubtitleMap32, ShadowOutlineAndTextLayers)
{
  auto style = DejaVuStyle();
  style->ShadowSharpness = 0;
  auto map = Composed(*style, "Layers");
  const Bitmap32& b = map->Bitmap();
  // The whole-number division rounds down: 127 * 255 / 256 is 126, so the shadow's alpha is 0x7E
  // and not 0x7F.
  const TColor32 shadow = (0x7Fu * 255u / 256u) << 24; // half-strength black
  const TRect text = Bounds(b, [](TColor32 c) { return c == 0xFFFFFFFF; });
  const TRect outline = Bounds(b, [](TColor32 c) { return c == 0xFF000000; });
  const TRect shade = Bounds(b, [&](TColor32 c) { return c == shadow; });
  ASSERT_FALSE(text.IsEmpty());
  ASSERT_FALSE(shade.IsEmpty());
  // Bounds are compared per layer: the outline must reach exactly one pixel past the text on
  // either side.
  EXPECT_EQ(outline.Left, text.Left - 1);
  EXPECT_EQ(outline.Right, text.Right + 1);
  // shadow radius 0 and outline 1: the glyphs grown by one pixel, moved two right and down
  EXPECT_EQ(shade.Right, text.Right + 1 + 2);
  // Only the shadow's right and bottom edges are measured, since text and outline lie over its
  // upper left part.
  EXPECT_EQ(shade.Bottom, text.Bottom + 1 + 2);
  EXPECT_EQ(b.Pixel(5, 5), style->BackGroundColor);
  // every pixel is one of the layers or the background: no shades without smoothing
  std::set<TColor32> colours;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      colours.insert(b.Pixel(x, y));
  EXPECT_EQ(colours, (std::set<TColor32>{0, shadow, 0xFF000000, 0xFFFFFFFF}));

  // The first map is already composed, so changing the style here affects only the second one.
  style->ShadowSharpness = 2;
  auto soft = Composed(*style, "Layers");
  std::set<TColor32> alphas;
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720; ++x)
      if (soft->Bitmap().Pixel(x, y) >> 24 && soft->Bitmap().Pixel(x, y) >> 24 < 0x7F)
        alphas.insert(soft->Bitmap().Pixel(x, y) >> 24);
  EXPECT_GT(alphas.size(), 3u);
}

TEST(SubtitleMap32, BoxAndFontColours)
{
  auto style = DejaVuStyle();
  style->OpaqueBox = true;
  auto boxed = Composed(*style, "Box");
  const TRect f = boxed->FinalRect();
  ASSERT_FALSE(f.IsEmpty());
  EXPECT_EQ(boxed->Bitmap().Pixel(f.Left, f.Top), style->ShadowColor);
  EXPECT_EQ(boxed->Bitmap().Pixel(f.Right - 1, f.Bottom - 1), style->ShadowColor);
  // Bottom is exclusive, so this is the first row below the box and must be untouched.
  EXPECT_EQ(boxed->Bitmap().Pixel(f.Left, f.Bottom), 0u);

  auto plain = DejaVuStyle();
  // White words on both sides let the red bounds be checked strictly inside the white ones.
  auto coloured = Composed(*plain, "white <font color=\"#FF0000\">red</font> white");
  const Bitmap32& b = coloured->Bitmap();
  const TRect red = Bounds(b, [](TColor32 c) { return c == 0xFFFF0000; });
  const TRect white = Bounds(b, [](TColor32 c) { return c == 0xFFFFFFFF; });
  ASSERT_FALSE(red.IsEmpty());
  EXPECT_GT(red.Left, white.Left);
  EXPECT_LT(red.Right, white.Right);
  EXPECT_EQ(coloured->NumberOfColors(), 1); // no colour slots in real colours
}

// A font size far past the frame is brought down to one that fits in moments.
TEST(TextFitting, AHugeFontSizeShrinksInMoments)
{
  for (int size : {2147483647, 200000, 600}) {
    SCOPED_TRACE(size);
    auto style = DejaVuStyle();
    // Without wrapping, a line that is too wide can only be helped by a smaller font.
    style->WrapStyle = WS_NO_WORDWRAP;
    style->Font.Size = size;
    EXPECT_TRUE(ShrinkFontToFit("Fits at last", *style));
    EXPECT_TRUE(TextFitsTypeSetting("Fits at last", *style));
    // By now the size has been brought down, so adding one cannot overflow even for the case that
    // began at the largest int.
    style->Font.Size += 1;
    EXPECT_FALSE(TextFitsTypeSetting("Fits at last", *style)) << "the largest size that fits";
  }
}

TEST(Convolution, BlurKernelAndVariantsAgree)
{
  Bitmap32 spike(5, 5);
  // All four channels hold 0xA0, or 160, so each byte of the result shows the weight: 4/16 gives
  // 40 (0x28) in the centre, 2/16 gives 20 (0x14) beside it and 1/16 gives 10 (0x0A) at the
  // corner.
  spike.SetPixel(2, 2, 0xA0A0A0A0);
  Bitmap32 out;
  Blur3x3Plain(spike, out);
  EXPECT_EQ(out.Pixel(2, 2), 0x28282828u);
  EXPECT_EQ(out.Pixel(2, 1), 0x14141414u);
  EXPECT_EQ(out.Pixel(1, 1), 0x0A0A0A0Au);
  EXPECT_EQ(out.Pixel(0, 0), 0u); // borders keep their values

  // The fixed seed gives the same pixels on every run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  // An SSE2 register holds four pixels, so the widths include ones that leave a remainder, and the
  // smallest bitmaps have no inner pixel at all.
  for (auto [w, h] : {std::pair{1, 1}, {2, 7}, {3, 3}, {4, 4}, {5, 3}, {7, 5}, {33, 17}, {720, 9}}) {
    Bitmap32 src(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        src.SetPixel(x, y, rng());
    Bitmap32 a, b;
    Blur3x3Plain(src, a);
    Blur3x3Sse2(src, b);
    ASSERT_EQ(a.Width(), w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << w << "x" << h << " at " << x << "," << y;
    Bitmap32 in_place = src;
    BlurBitmap3x3(in_place);
    EXPECT_EQ(in_place.Pixel(w / 2, h / 2), a.Pixel(w / 2, h / 2));
  }
}

TEST(TextFitting, TruncateShrinkAndLineLength)
{
  auto style = DejaVuStyle();
  style->WrapStyle = WS_NO_WORDWRAP;
  EXPECT_TRUE(TextFitsTypeSetting("Short", *style));
  const std::string long_text(80, 'x');
  EXPECT_FALSE(TextFitsTypeSetting(long_text, *style));

  std::string text = long_text;
  EXPECT_TRUE(TruncateTextToFit(text, *style));
  EXPECT_LT(text.size(), long_text.size());
  EXPECT_TRUE(TextFitsTypeSetting(text, *style));
  // One character more must fail, which shows that no more was cut than needed.
  EXPECT_FALSE(TextFitsTypeSetting(text + "x", *style));
  std::string accents = "éééééééééééééééééééééééééééééééééééééééééééééééééééééééééé";
  EXPECT_TRUE(TruncateTextToFit(accents, *style));
  // Each of these letters takes two bytes in UTF-8, so an odd size would mean a letter cut in
  // half.
  EXPECT_EQ(accents.size() % 2, 0u); // whole characters only

  auto shrink = DejaVuStyle(40);
  shrink->WrapStyle = WS_NO_WORDWRAP;
  EXPECT_TRUE(ShrinkFontToFit(long_text, *shrink));
  EXPECT_LT(shrink->Font.Size, 40);
  EXPECT_TRUE(TextFitsTypeSetting(long_text, *shrink));

  // a frame with no room between its margins: nothing ever fits
  auto none = DejaVuStyle();
  none->RenderResX = 100;
  text = "abc";
  EXPECT_FALSE(TruncateTextToFit(text, *none));
  // Failure still changes the arguments: the text ends up empty, and below the font is left at
  // size 2, where shrinking stops.
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(ShrinkFontToFit("abc", *none));
  EXPECT_EQ(none->Font.Size, 2);

  // Glyph widths depend on the installed face, so only the order and loose limits are checked: 10
  // < large < small < 200.
  const int small = RecommendedLineLength("DejaVu Sans", 10, false, false);
  const int large = RecommendedLineLength("DejaVu Sans", 30, true, false);
  EXPECT_GT(small, large);
  EXPECT_GT(large, 10);
  EXPECT_LT(small, 200);
}

} // namespace
} // namespace qv
