/*
 * Checks pixel blending and drawing on bitmaps a few pixels wide, so that the expected colours can
 * be worked out by hand. BlendPixel is tested alone, then DrawTo with one source bitmap whose draw
 * mode is switched between calls. The last test covers sizes and a save that cannot succeed.
 */
#include <gtest/gtest.h>

#include "picture/bitmap32.h"

namespace qv {
namespace {

TEST(Bitmap32, BlendPixel)
{
  const TColor32 dst = Color32(10, 20, 30, 255);
  EXPECT_EQ(BlendPixel(Color32(200, 200, 200, 0), dst, 255), dst); // transparent source
  EXPECT_EQ(BlendPixel(Color32(200, 200, 200, 255), dst, 0), dst); // master alpha 0
  EXPECT_EQ(BlendPixel(Color32(200, 100, 0, 255), dst, 255), Color32(200, 100, 0, 255));
  // Alpha 128 of 255 is just over half: red 10 + 200 * 128 / 255 = 110.4 and green 20 + 100 * 128
  // / 255 = 70.2, with one code left open for rounding.
  const TColor32 half = BlendPixel(Color32(210, 120, 30, 128), dst, 255);
  EXPECT_NEAR(RedComponent(half), 110, 1);
  EXPECT_NEAR(GreenComponent(half), 70, 1);
  EXPECT_EQ(AlphaComponent(half), 255);
  // over a transparent destination the colour stays the source's (straight alpha)
  const TColor32 over_clear = BlendPixel(Color32(210, 120, 30, 100), Color32(0, 0, 0, 0), 255);
  EXPECT_EQ(over_clear, Color32(210, 120, 30, 100));
  // constant and per-pixel alpha follow one formula
  EXPECT_EQ(BlendPixel(Color32(210, 120, 30, 255), dst, 128),
            BlendPixel(Color32(210, 120, 30, 128), dst, 255));
}

TEST(Bitmap32, DrawModesAndClipping)
{
  Bitmap32 src(2, 2);
  src.Clear(Color32(100, 100, 100, 0));
  src.SetPixel(1, 1, Color32(200, 0, 0, 255));
  src.SetMasterAlpha(255);
  struct Case
  {
    DrawMode mode;
    TColor32 at00, at11;
  };
  const TColor32 bg = Color32(0, 0, 50, 255);
  // Source pixel (0, 0) has alpha 0 and lands at (1, 1): Opaque copies it alpha included, Blend
  // leaves the background, Transparent writes its colour with alpha raised to 255.
  const Case cases[] = {
      {DrawMode::Opaque, Color32(100, 100, 100, 0), Color32(200, 0, 0, 255)},
      {DrawMode::Blend, bg, Color32(200, 0, 0, 255)},
      {DrawMode::Transparent, Color32(100, 100, 100, 255), Color32(200, 0, 0, 255)},
  };
  for (const Case& c : cases) {
    Bitmap32 dst(3, 3);
    dst.Clear(bg);
    src.SetDrawMode(c.mode);
    src.DrawTo(dst, 1, 1);
    EXPECT_EQ(dst.Pixel(0, 0), bg);
    EXPECT_EQ(dst.Pixel(1, 1), c.at00) << int(c.mode);
    EXPECT_EQ(dst.Pixel(2, 2), c.at11) << int(c.mode);
  }
  Bitmap32 dst(2, 2);
  dst.Clear(bg);
  src.SetDrawMode(DrawMode::Opaque);
  src.DrawTo(dst, -1, -1); // only the source's bottom-right pixel lands
  EXPECT_EQ(dst.Pixel(0, 0), Color32(200, 0, 0, 255));
  EXPECT_EQ(dst.Pixel(1, 1), bg);
  src.DrawTo(dst, 5, 5);

  src.SetDrawMode(DrawMode::Custom);
  src.SetCombine([](TColor32 f, TColor32& b, uint8_t) { b = f | 0xFF000000; });
  src.DrawTo(dst, 0, 0);
  EXPECT_EQ(dst.Pixel(0, 0), Color32(100, 100, 100, 255));
}

TEST(Bitmap32, SizeAndSave)
{
  // A negative width gives an empty bitmap, which SetSize then turns into zeroed pixels.
  Bitmap32 b(-3, 4);
  EXPECT_TRUE(b.Empty());
  b.SetSize(2, 1);
  EXPECT_EQ(b.Pixel(1, 0), 0u);
  b.SetPixel(0, 0, Color32(1, 2, 3, 4));
  EXPECT_FALSE(b.SaveToFile("/nonexistent-dir/x.bmp"));
}

} // namespace
} // namespace qv
