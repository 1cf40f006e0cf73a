// Bitmap32 combine modes, edge reads, resampled drawing and mask alpha, pinned pixel by pixel.
#include "picture/bitmap32.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Expected values use: a = (sa * master + 127) / 255. Blend: colour (s a + d (255 - a) + 127)
// / 255, destination alpha kept. Merge: alpha (a 255 + da (255 - a) + 127) / 255, colour
// weighted by a and da (255 - a), rounded to nearest.
TEST(Bitmap32Draw, CombineModesAndMasterAlpha)
{
  struct Case
  {
    DrawMode draw;
    CombineMode combine;
    uint8_t master;
    TColor32 src, dst, expected;
  };
  const TColor32 opaque_blue = Color32(0, 0, 50, 255);
  const TColor32 half_blue = Color32(0, 0, 200, 128);
  const Case cases[] = {
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 100, 0, 128), Color32(0, 0, 50, 77),
       Color32(100, 50, 25, 77)},
      {DrawMode::Blend, CombineMode::Blend, 128, Color32(200, 100, 0, 255), Color32(0, 0, 50, 77),
       Color32(100, 50, 25, 77)},
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 100, 0, 255), Color32(0, 0, 50, 77),
       Color32(200, 100, 0, 77)}, // opaque source, alpha still the destination's
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 0, 0, 128), half_blue,
       Color32(100, 0, 100, 128)},
      {DrawMode::Blend, CombineMode::Blend, 0, Color32(200, 0, 0, 255), half_blue, half_blue},
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 0, 0, 0), half_blue, half_blue},
      {DrawMode::Blend, CombineMode::Merge, 255, Color32(200, 0, 0, 128), half_blue,
       Color32(134, 0, 66, 192)},
      {DrawMode::Blend, CombineMode::Merge, 255, Color32(200, 100, 0, 128), opaque_blue,
       Color32(100, 50, 25, 255)}, // over opaque, merge equals blend
      {DrawMode::Blend, CombineMode::Merge, 255, Color32(210, 120, 30, 100), 0, Color32(210, 120, 30, 100)},
      {DrawMode::Blend, CombineMode::Merge, 128, Color32(200, 100, 0, 255), opaque_blue,
       Color32(100, 50, 25, 255)},
      // transparent draw mode: the source's alpha is ignored, master alpha only
      {DrawMode::Transparent, CombineMode::Blend, 128, Color32(200, 100, 0, 0), Color32(0, 0, 50, 77),
       Color32(100, 50, 25, 77)},
      {DrawMode::Transparent, CombineMode::Merge, 128, Color32(200, 0, 0, 0), half_blue,
       Color32(134, 0, 66, 192)},
  };
  for (const Case& c : cases) {
    Bitmap32 src(1, 1), dst(1, 1);
    src.SetPixel(0, 0, c.src);
    src.SetDrawMode(c.draw);
    src.SetCombineMode(c.combine);
    src.SetMasterAlpha(c.master);
    dst.SetPixel(0, 0, c.dst);
    src.DrawTo(dst, 0, 0);
    EXPECT_EQ(dst.Pixel(0, 0), c.expected) << std::hex << c.src << " over " << c.dst << " mode "
                                           << int(c.combine) << " master " << std::dec << int(c.master);
  }
}

TEST(Bitmap32Draw, EdgeReadsByWrapModeAndOuterColor)
{
  Bitmap32 b(3, 1);
  b.SetPixel(0, 0, 10), b.SetPixel(1, 0, 11), b.SetPixel(2, 0, 12);
  b.SetOuterColor(0xFF123456);
  EXPECT_EQ(b.PixelS(-1, 0), 0xFF123456u);
  EXPECT_EQ(b.PixelS(1, 1), 0xFF123456u);
  EXPECT_EQ(b.PixelS(2, 0), 12u);

  struct Case
  {
    WrapMode mode;
    TColor32 at[8]; // x = -4 .. 3
  };
  const Case cases[] = {
      {WrapMode::Clamp, {10, 10, 10, 10, 10, 11, 12, 12}},
      {WrapMode::Repeat, {12, 10, 11, 12, 10, 11, 12, 10}},
      {WrapMode::Mirror, {12, 12, 11, 10, 10, 11, 12, 12}}, // edges repeat on reflection
  };
  for (const Case& c : cases) {
    b.SetWrapMode(c.mode);
    for (int x = -4; x < 4; ++x)
      EXPECT_EQ(b.PixelW(x, 0), c.at[x + 4]) << int(c.mode) << " x " << x;
    EXPECT_EQ(b.PixelW(1, -1), b.PixelW(1, 0)); // one row: every wrap lands on it
  }
  EXPECT_EQ(Bitmap32().PixelW(0, 0), 0u);
}

TEST(Bitmap32Draw, StretchNearestAndLinear)
{
  auto red = [](uint8_t r) { return Color32(r, 0, 0, 255); };
  Bitmap32 two(2, 1);
  two.SetPixel(0, 0, red(0)), two.SetPixel(1, 0, red(200));
  struct Case
  {
    StretchFilter filter;
    WrapMode wrap;
    Rect32 rect;
    TColor32 row[4]; // the destination, cleared to 1 beforehand
  };
  const Case cases[] = {
      {StretchFilter::Nearest, WrapMode::Clamp, {0, 0, 4, 1}, {red(0), red(0), red(200), red(200)}},
      {StretchFilter::Linear, WrapMode::Clamp, {0, 0, 4, 1}, {red(0), red(50), red(150), red(200)}},
      {StretchFilter::Linear, WrapMode::Repeat, {0, 0, 4, 1}, {red(50), red(50), red(150), red(150)}},
      {StretchFilter::Linear, WrapMode::Clamp, {0, 0, 2, 1}, {red(0), red(200), 1, 1}},     // same size
      {StretchFilter::Nearest, WrapMode::Clamp, {-2, 0, 2, 1}, {red(200), red(200), 1, 1}}, // clipped
      {StretchFilter::Nearest, WrapMode::Clamp, {3, -5, 7, 5}, {1, 1, 1, red(0)}},
      {StretchFilter::Nearest, WrapMode::Clamp, {2, 0, 2, 1}, {1, 1, 1, 1}}, // empty rectangle
  };
  for (const Case& c : cases) {
    Bitmap32 dst(4, 1);
    dst.Clear(1);
    two.SetWrapMode(c.wrap);
    two.StretchDrawTo(dst, c.rect, c.filter);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.Pixel(x, 0), c.row[x]) << int(c.filter) << " wrap " << int(c.wrap) << " x " << x;
  }

  // Shrinking by nearest takes the pixel under each destination centre.
  Bitmap32 four(4, 2), dst(2, 1);
  for (int x = 0; x < 4; ++x)
    four.SetPixel(x, 0, red(uint8_t(x))), four.SetPixel(x, 1, red(uint8_t(10 + x)));
  four.StretchDrawTo(dst, {0, 0, 2, 1}, StretchFilter::Nearest);
  EXPECT_EQ(dst.Pixel(0, 0), red(11));
  EXPECT_EQ(dst.Pixel(1, 0), red(13));

  // The draw mode applies to stretched pixels too.
  Bitmap32 half(1, 1), under(2, 1);
  half.SetPixel(0, 0, Color32(200, 100, 0, 255));
  half.SetDrawMode(DrawMode::Blend);
  half.SetCombineMode(CombineMode::Blend);
  half.SetMasterAlpha(128);
  under.Clear(Color32(0, 0, 50, 77));
  half.StretchDrawTo(under, {0, 0, 2, 1}, StretchFilter::Linear);
  EXPECT_EQ(under.Pixel(1, 0), Color32(100, 50, 25, 77));
}

TEST(Bitmap32Draw, IntensityOfAMaskBecomesAlpha)
{
  struct Case
  {
    TColor32 mask;
    uint8_t alpha; // (61 R + 174 G + 21 B) >> 8
  };
  const Case cases[] = {
      {Color32(255, 255, 255, 0), 255}, {Color32(255, 0, 0), 60},      {Color32(0, 255, 0), 173},
      {Color32(0, 0, 255), 20},         {Color32(100, 100, 100), 100}, {Color32(0, 0, 0), 0},
  };
  Bitmap32 pic(int32_t(std::size(cases)), 1), mask(int32_t(std::size(cases)), 1);
  pic.Clear(Color32(1, 2, 3, 77));
  for (size_t i = 0; i < std::size(cases); ++i)
    mask.SetPixel(int32_t(i), 0, cases[i].mask);
  ASSERT_TRUE(pic.IntensityToAlpha(mask));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(pic.Pixel(int32_t(i), 0), Color32(1, 2, 3, cases[i].alpha)) << i;

  Bitmap32 other(2, 2);
  EXPECT_FALSE(pic.IntensityToAlpha(other));
  EXPECT_EQ(AlphaComponent(pic.Pixel(0, 0)), 255);
}

} // namespace
} // namespace qv
