#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "picture/picture.h"

namespace qv {
namespace {

// A surface of w x h words with a little slack at the end of each row, filled with one colour.
struct Surface
{
  int32_t w, h, stride;
  std::vector<uint8_t> bytes;
  Surface(int32_t w_, int32_t h_, TColor32 fill)
      : w(w_), h(h_), stride(w_ * 4 + 8), bytes(size_t(stride) * h_)
  {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        Set(x, y, fill);
  }
  TDrawSurface dc() { return TDrawSurface{bytes.data(), stride, w, h}; }
  TColor32 At(int32_t x, int32_t y) const
  {
    TColor32 c;
    std::memcpy(&c, bytes.data() + size_t(y) * stride + size_t(x) * 4, 4);
    return c;
  }
  void Set(int32_t x, int32_t y, TColor32 c)
  {
    std::memcpy(bytes.data() + size_t(y) * stride + size_t(x) * 4, &c, 4);
  }
};

void SetBGRA(TQelPicture& p, int32_t x, int32_t y, TColor32 c)
{
  std::memcpy(p.FPicture.PixelAddress(0, x, y), &c, 4);
}

// A BGRA32 picture whose pixel (x, y) is 0x80 alpha with R = 10 x, G = 10 y, B = 7.
std::unique_ptr<TQelPicture> Numbered(int32_t w, int32_t h)
{
  auto pic = std::make_unique<TQelPicture>(w, h, PFMT_BGRA32, true);
  TQelPicture& p = *pic;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      SetBGRA(p, x, y, Color32(uint8_t(10 * x), uint8_t(10 * y), 7, 0x80));
  return pic;
}

constexpr TColor32 kGrey = 0xFF404040;

TEST(PictureRender, NaturalSizeCopyIsOpaqueAndClipped)
{
  const auto owned = Numbered(3, 2);
  TQelPicture& p = *owned;
  Surface s(5, 3, kGrey);
  ASSERT_TRUE(p.RenderTo(s.dc(), 3, 2));
  // (3,2) and (4,2) lie inside; the rest of the picture is clipped
  EXPECT_EQ(s.At(3, 2), Color32(0, 0, 7));
  EXPECT_EQ(s.At(4, 2), Color32(10, 0, 7));
  EXPECT_EQ(s.At(2, 2), kGrey);
  EXPECT_EQ(s.At(4, 1), kGrey);

  Surface t(2, 2, kGrey);
  ASSERT_TRUE(p.RenderTo(t.dc(), -1, -1)); // negative origin
  EXPECT_EQ(t.At(0, 0), Color32(10, 10, 7));
  EXPECT_EQ(t.At(1, 0), Color32(20, 10, 7));
  EXPECT_EQ(t.At(0, 1), kGrey);
}

TEST(PictureRender, StretchesByNearestPixel)
{
  const auto owned = Numbered(4, 4);
  TQelPicture& p = *owned;
  // the whole picture doubled
  Surface big(8, 8, kGrey);
  ASSERT_TRUE(p.RenderTo(big.dc(), TRect{0, 0, 8, 8}));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      ASSERT_EQ(big.At(x, y), Color32(uint8_t(10 * (x / 2)), uint8_t(10 * (y / 2)), 7)) << x << "," << y;

  // halved: the centres of each 2 x 2 block fall on its second pixel
  Surface half(2, 2, kGrey);
  ASSERT_TRUE(p.RenderTo(half.dc(), TRect{0, 0, 2, 2}));
  EXPECT_EQ(half.At(0, 0), Color32(10, 10, 7));
  EXPECT_EQ(half.At(1, 1), Color32(30, 30, 7));

  // a source rectangle into an offset destination, 1 x 2 pixels tripled across
  Surface part(5, 3, kGrey);
  ASSERT_TRUE(p.RenderTo(part.dc(), TRect{2, 1, 3, 3}, TRect{1, 1, 4, 3}));
  for (int32_t x = 1; x < 4; ++x) {
    EXPECT_EQ(part.At(x, 1), Color32(20, 10, 7));
    EXPECT_EQ(part.At(x, 2), Color32(20, 20, 7));
  }
  EXPECT_EQ(part.At(0, 1), kGrey);
  EXPECT_EQ(part.At(4, 2), kGrey);
  EXPECT_EQ(part.At(2, 0), kGrey);

  // a source rectangle reaching outside the picture leaves those pixels alone
  Surface edge(3, 1, kGrey);
  ASSERT_TRUE(p.RenderTo(edge.dc(), TRect{-1, 0, 2, 1}, TRect{0, 0, 3, 1}));
  EXPECT_EQ(edge.At(0, 0), kGrey);
  EXPECT_EQ(edge.At(1, 0), Color32(0, 0, 7));
  EXPECT_EQ(edge.At(2, 0), Color32(10, 0, 7));
}

TEST(PictureRender, BlendModes)
{
  // source (200, 100, 0) with alpha 128 over opaque blue; expected values worked out by hand
  // from out = (s a + d (255 - a)) / 255, rounded
  struct Case
  {
    EPixelFormat fmt;
    EBlendingMode mode;
    uint8_t main_alpha;
    bool drawn;
    TColor32 expected;
  };
  const Case cases[] = {
      {PFMT_BGRA32, BM_ALPHAIGNORE, 0, true, Color32(200, 100, 0)},
      {PFMT_BGRA32, BM_ALPHAMASTER, 255, true, Color32(200, 100, 0)}, // pixel alpha not used
      {PFMT_BGRA32, BM_ALPHAMASTER, 128, true, Color32(100, 50, 127)},
      {PFMT_BGRA32, BM_ALPHAOVER, 255, true, Color32(100, 50, 127)},
      {PFMT_BGRA32, BM_ALPHAOVER, 128, true, Color32(50, 25, 191)}, // a = 128 x 128 / 255 = 64
      {PFMT_BGRA32, BM_ALPHAMASTER, 0, true, Color32(0, 0, 255)},
      {PFMT_BGR24, BM_ALPHAIGNORE, 0, true, Color32(200, 100, 0)},
      {PFMT_BGR24, BM_ALPHAOVER, 128, true, Color32(100, 50, 127)}, // no pixel alpha: main only
      {PFMT_BGRA32, BM_ALPHAPLUS, 255, false, Color32(0, 0, 255)},
      {PFMT_BGRA32, BM_ALPHAXOR, 255, false, Color32(0, 0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.fmt) << " mode " << int(c.mode) << " alpha "
                                    << int(c.main_alpha));
    TQelPicture p(1, 1, c.fmt, c.fmt == PFMT_BGRA32);
    uint8_t* px = p.FPicture.PixelAddress(0, 0, 0);
    px[0] = 0;
    px[1] = 100;
    px[2] = 200;
    if (c.fmt == PFMT_BGRA32) px[3] = 128;
    p.FPicture.blend_mode = c.mode;
    p.FPicture.main_alpha = c.main_alpha;
    Surface s(1, 1, Color32(0, 0, 255));
    EXPECT_EQ(p.RenderTo(s.dc(), 0, 0), c.drawn);
    EXPECT_EQ(s.At(0, 0), c.expected);
  }
}

TEST(PictureRender, TransparentSurfaceTakesTheSourceAlpha)
{
  TQelPicture p(1, 1, PFMT_BGRA32, true);
  SetBGRA(p, 0, 0, Color32(200, 100, 0, 128));
  p.FPicture.blend_mode = BM_ALPHAOVER;
  p.FPicture.main_alpha = 255;
  Surface s(1, 1, 0);
  ASSERT_TRUE(p.RenderTo(s.dc(), 0, 0));
  EXPECT_EQ(s.At(0, 0), Color32(200, 100, 0, 128));
}

TEST(PictureRender, OtherFormatsDrawAnOpaqueConvertedCopy)
{
  TQelPicture yuv(4, 4, PFMT_YUV420P, true);
  yuv.FPicture.FillRGB(255, 0, 0, 40);
  // neither the blend mode nor the alpha plane reach the copy
  yuv.FPicture.blend_mode = BM_ALPHAPLUS;
  yuv.FPicture.main_alpha = 255;
  Surface s(6, 6, kGrey);
  ASSERT_TRUE(yuv.RenderTo(s.dc(), 1, 1));
  for (int32_t y = 1; y < 5; ++y)
    for (int32_t x = 1; x < 5; ++x) {
      const TColor32 c = s.At(x, y);
      ASSERT_EQ(AlphaComponent(c), 255);
      ASSERT_NEAR(RedComponent(c), 255, 3);
      ASSERT_NEAR(GreenComponent(c), 0, 3);
      ASSERT_NEAR(BlueComponent(c), 0, 3);
    }
  EXPECT_EQ(s.At(0, 0), kGrey);
  EXPECT_EQ(s.At(5, 5), kGrey);
}

TEST(PictureRender, NothingToDrawLeavesTheSurface)
{
  const auto owned = Numbered(2, 2);
  TQelPicture& p = *owned;
  TQelPicture empty;
  Surface s(3, 3, kGrey);
  const std::vector<uint8_t> before = s.bytes;
  EXPECT_FALSE(empty.RenderTo(s.dc(), 0, 0));
  EXPECT_FALSE(p.RenderTo(TDrawSurface{}, 0, 0));
  EXPECT_FALSE(p.RenderTo(TDrawSurface{s.bytes.data(), 4, 3, 3}, 0, 0)); // stride shorter than a row
  EXPECT_FALSE(p.RenderTo(s.dc(), TRect{2, 0, 0, 2}));                   // mirrored rectangle
  EXPECT_FALSE(p.RenderTo(s.dc(), TRect{0, 0, 0, 0}, TRect{0, 0, 3, 3}));
  EXPECT_TRUE(p.RenderTo(s.dc(), 10, 10)); // all outside: nothing to do
  EXPECT_EQ(s.bytes, before);
}

TEST(PictureRender, RectanglesAtTheEndsOfTheCoordinateRange)
{
  const auto owned = Numbered(4, 4);
  TQelPicture& p = *owned;
  constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  Surface s(3, 3, kGrey);
  const std::vector<uint8_t> before = s.bytes;
  EXPECT_TRUE(p.RenderTo(s.dc(), hi - 1, hi - 1)); // far off the surface
  EXPECT_EQ(s.bytes, before);
  // a destination around the surface as large as can be: the surface sees the middle pixel
  EXPECT_TRUE(p.RenderTo(s.dc(), TRect{lo, lo, hi, hi}));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x)
      EXPECT_EQ(s.At(x, y), Color32(20, 20, 7));
  // a source rectangle far beyond the picture draws nothing
  Surface t(3, 3, kGrey);
  EXPECT_TRUE(p.RenderTo(t.dc(), TRect{lo, lo, lo + 4, lo + 4}, TRect{0, 0, 3, 3}));
  EXPECT_EQ(t.bytes, before);
  // 4 pixels over 6, half of them left of and above the surface
  EXPECT_TRUE(p.RenderTo(s.dc(), TRect{-3, -3, 3, 3}));
  EXPECT_EQ(s.At(0, 0), Color32(20, 20, 7));
  EXPECT_EQ(s.At(2, 2), Color32(30, 30, 7));
}

} // namespace
} // namespace qv
