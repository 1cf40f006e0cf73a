/*
 * Checks the conversion from RGB and gray pictures to planar, two-plane and packed YUV. Known
 * colours are compared with fixed values, while chroma averaging is compared with a mix of
 * single-colour results. Two further tests compare implementations with each other: the vector
 * routines for line pairs against the scalar one, and 32-bit sources against 24-bit sources
 * holding the same colours. Destinations are often prefilled, so a sample that was never written
 * shows up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "picture/color_converter.h"
#include "picture/picture_support.h"
#include "picture/rgb_to_yuv.h"

namespace qv {
namespace {

using test::OwnedPicture;

void FillBgra(OwnedPicture& p, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = p.At(0, x, y);
      px[0] = b, px[1] = g, px[2] = r, px[3] = a;
    }
}

// Limited range maps 0..255 to 16..235 in luma: gray 128 gives 16 + 128 * 219 / 255 = 125.9, so
// 126. The YUVJ format keeps the full range, where the U of pure blue would be 255.5 and is held
// at 255.
TEST(RgbToYuv, NeutralAndPrimaryColours)
{
  struct Case
  {
    uint8_t r, g, b;
    EPixelFormat dst;
    uint8_t y, u, v;
  };
  const Case cases[] = {
      {255, 255, 255, PFMT_YUV420P, 235, 128, 128}, {0, 0, 0, PFMT_YUV420P, 16, 128, 128},
      {128, 128, 128, PFMT_YUV420P, 126, 128, 128}, {255, 255, 255, PFMT_YUVJ420P, 255, 128, 128},
      {0, 0, 255, PFMT_YUVJ420P, 29, 255, 107},     {0, 0, 255, PFMT_YUV420P, 41, 240, 110},
      {255, 0, 0, PFMT_YUV420P, 81, 90, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + " into " +
                 FormatInfo(c.dst).name);
    OwnedPicture src(4, 4, PFMT_BGRA32), dst(4, 4, c.dst);
    FillBgra(src, c.r, c.g, c.b);
    ASSERT_TRUE(test::ConvertAll(src, dst));
    // At takes picture coordinates for the chroma planes as well, so (3, 3) reaches the last
    // sample of a 2x2 chroma plane.
    EXPECT_EQ(*dst.At(0, 3, 3), c.y);
    EXPECT_EQ(*dst.At(1, 3, 3), c.u);
    EXPECT_EQ(*dst.At(2, 3, 3), c.v);
  }
}

TEST(RgbToYuv, AlphaNeverEntersTheColourAndFillsTheAlphaPlane)
{
  OwnedPicture bgra(4, 2, PFMT_BGRA32), argb(4, 2, PFMT_ARGB32);
  OwnedPicture a(4, 2, PFMT_YUV420P, true), b(4, 2, PFMT_YUV420P, true);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y) {
      // Colour varies by column and row, and alpha differs between the two sources: al in one, 255
      // - al in the other. If alpha leaked into the colour sums, the Y, U and V planes would
      // disagree.
      const uint8_t r = uint8_t(40 * x), g = uint8_t(200 - 30 * y), bl = 90, al = uint8_t(x * 50 + y);
      uint8_t* p = bgra.At(0, x, y);
      p[0] = bl, p[1] = g, p[2] = r, p[3] = al;
      uint8_t* q = argb.At(0, x, y);
      q[0] = uint8_t(255 - al), q[1] = r, q[2] = g, q[3] = bl;
    }
  ASSERT_TRUE(test::ConvertAll(bgra, a));
  ASSERT_TRUE(test::ConvertAll(argb, b));
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(std::memcmp(a.At(0, 0, y), b.At(0, 0, y), 4), 0);
  // A 4x2 picture in 4:2:0 has a single chroma line of two samples.
  EXPECT_EQ(std::memcmp(a.data[1], b.data[1], 2), 0);
  EXPECT_EQ(std::memcmp(a.data[2], b.data[2], 2), 0);
  // At column 3, row 1 alpha is 3 * 50 + 1 = 151, and the other source carries the complement.
  EXPECT_EQ(*a.At(3, 3, 1), 151);
  EXPECT_EQ(*b.At(3, 3, 1), 255 - 151);
}

TEST(RgbToYuv, SixteenBitPixels)
{
  struct Case
  {
    EPixelFormat src;
    uint16_t pixel;
    uint8_t y, u, v;
  };
  const Case cases[] = {
      {PFMT_RGB565LE, 0xF800, 81, 90, 240},  // red
      {PFMT_BGR565LE, 0xF800, 41, 240, 110}, // blue
      {PFMT_RGB555LE, 0x7FFF, 235, 128, 128},
      {PFMT_RGB565BE, 0x00F8, 81, 90, 240}, // red, bytes swapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatInfo(c.src).name);
    // With 4:4:4 output each pixel keeps its own chroma, so averaging plays no part in the
    // expected values.
    OwnedPicture src(2, 2, c.src), dst(2, 2, PFMT_YUV444P);
    // The word is copied in host byte order. On a little-endian host 0x00F8 is stored as F8 00,
    // which the big-endian format reads as 0xF800, red.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        std::memcpy(src.At(0, x, y), &c.pixel, 2);
    ASSERT_TRUE(test::ConvertAll(src, dst));
    EXPECT_EQ(*dst.At(0, 1, 1), c.y);
    EXPECT_EQ(*dst.At(1, 1, 1), c.u);
    EXPECT_EQ(*dst.At(2, 1, 1), c.v);
  }
}

// Gray sources write neutral chroma, never what the planes held before.
TEST(RgbToYuv, GrayWritesNeutralChroma)
{
  for (EPixelFormat dst_fmt : {PFMT_YUV420P, PFMT_YUVJ420P, PFMT_YUV422P, PFMT_NV12, PFMT_YUYV422}) {
    SCOPED_TRACE(FormatInfo(dst_fmt).name);
    OwnedPicture src(4, 4, PFMT_GRAY8), dst(4, 4, dst_fmt);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        *src.At(0, x, y) = uint8_t(x * 80);
    // Relies on the planes lying in one block that starts at data[0]. The value 0xEE is neither
    // neutral chroma nor an expected luma, so an unwritten sample fails.
    std::memset(dst.data[0], 0xEE, size_t(dst.buffer_size));
    ASSERT_TRUE(test::ConvertAll(src, dst));
    const bool full = dst_fmt == PFMT_YUVJ420P;
    if (FormatInfo(dst_fmt).pixel_type == PT_PLANAR && FormatInfo(dst_fmt).nb_planes == 3) {
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(*dst.At(0, x, 2), full ? x * 80 : FullToLimitedLuma[x * 80]);
      EXPECT_EQ(*dst.At(1, 2, 2), 128);
      EXPECT_EQ(*dst.At(2, 2, 2), 128);
    } else if (dst_fmt == PFMT_NV12) {
      EXPECT_EQ(dst.data[1][0], 128);
      EXPECT_EQ(dst.data[1][1], 128);
    } else {
      // The first two pixels are gray 0 and 80: Y0, U, Y1, V, with luma moved to limited range and
      // both chroma bytes neutral.
      const uint8_t want[4] = {16, 128, FullToLimitedLuma[80], 128};
      EXPECT_EQ(std::memcmp(dst.data[0], want, 4), 0);
    }
  }
}

// Chroma is the rounded average of its block; lines and columns at odd edges are
// converted too, averaging what the picture has.
TEST(RgbToYuv, ChromaBlocksAndOddEdges)
{
  OwnedPicture src(3, 3, PFMT_RGB24), dst(3, 3, PFMT_YUV420P);
  const uint8_t colours[3][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
  // The index (x + y) % 3 repeats the colours along diagonals. The corner (2, 2) gets 4 % 3 = 1,
  // blue, and the column above it holds green and then red.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      std::memcpy(src.At(0, x, y), colours[(x + y) % 3], 3);
  // The corner pixel's luma is not zero, so an odd last line or column that was skipped is
  // noticed.
  std::memset(dst.data[0], 0, size_t(dst.buffer_size));
  ASSERT_TRUE(test::ConvertAll(src, dst));
  // Converts one colour and picks a component, 0 for Y, 1 for U and 2 for V. Averaging such
  // rounded results may differ slightly from rounding once at the end, hence the tolerance of 1
  // below.
  auto single = [](const uint8_t* c, int k) {
    uint8_t y, u, v;
    RGBToYUVColor(c[0], c[1], c[2], y, u, v, false);
    return k == 0 ? y : k == 1 ? u : v;
  };
  EXPECT_EQ(*dst.At(0, 2, 2), single(colours[1], 0));
  // bottom-right block holds one pixel, the right column two
  EXPECT_NEAR(*dst.At(1, 2, 2), single(colours[1], 1), 1);
  EXPECT_NEAR(*dst.At(2, 2, 0), (single(colours[2], 2) + single(colours[0], 2)) / 2.0, 1);
  // the top-left block: one red, two blues, one green
  const double u = (single(colours[0], 1) + 2.0 * single(colours[1], 1) + single(colours[2], 1)) / 4.0;
  EXPECT_NEAR(*dst.At(1, 0, 0), u, 1);
}

TEST(RgbToYuv, PackedAndTwoPlaneDestinations)
{
  OwnedPicture src(4, 2, PFMT_BGRA32);
  FillBgra(src, 255, 0, 0);
  struct Case
  {
    EPixelFormat dst;
    std::vector<uint8_t> row0;
  };
  // One red colour fills the picture, so each byte shows which component sits there. The 4:1:1
  // layout packs four pixels into six bytes, and a width of 4 makes one whole group.
  const Case cases[] = {
      {PFMT_YUYV422, {81, 90, 81, 240}},
      {PFMT_UYVY422, {90, 81, 240, 81}},
      {PFMT_UYYVYY411, {90, 81, 81, 240, 81, 81}},
      {PFMT_AYUV, {255, 81, 90, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatInfo(c.dst).name);
    OwnedPicture dst(4, 2, c.dst);
    ASSERT_TRUE(test::ConvertAll(src, dst));
    EXPECT_EQ(std::vector<uint8_t>(dst.data[0], dst.data[0] + c.row0.size()), c.row0);
  }
  OwnedPicture nv21(4, 2, PFMT_NV21);
  ASSERT_TRUE(test::ConvertAll(src, nv21));
  // NV21 stores V before U, so 240 comes first.
  EXPECT_EQ(nv21.data[1][0], 240);
  EXPECT_EQ(nv21.data[1][1], 90);
}

// Every vector routine writes the scalar routine's bytes for every length and misalignment,
// and nothing outside its pixels.
TEST(RgbToYuv, VectorPairRoutinesMatchTheScalarRoutine)
{
  // The longest read is 15 bytes of misalignment plus 70 pixels of four bytes, 295 in all, which
  // fits the 384 bytes of each line.
  std::vector<uint8_t> s0(4 * 96), s1(4 * 96);
  uint32_t seed = 99;
  for (auto* p : {&s0, &s1})
    for (auto& b : *p)
      b = uint8_t((seed = seed * 1664525 + 1013904223) >> 24);
  // Byte positions of red, green and blue within a pixel, covering alpha in the last and in the
  // first byte.
  const int8_t orders[4][3] = {{2, 1, 0}, {0, 1, 2}, {1, 2, 3}, {3, 2, 1}};
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    const TRgb32PairToYuv420Proc routine = Rgb32PairToYuv420For(level);
    // A level may have no routine of its own, and then there is nothing to compare.
    if (!routine) continue;
    for (bool full : {false, true}) {
      const TRgbToYuvFixed k = RgbToYuvFixed(RGBToYUVMatrix(YUVSTD_SMPTE_170M, full));
      for (const auto& order : orders)
        for (int32_t n = 0; n <= 70; ++n)
          for (int mis = 0; mis < 16; ++mis) {
            // Both buffers start as 0xCC and are compared whole, so a stray write in the gaps
            // shows. The lines are 128 bytes apart, and 16 + 15 + 70 = 101 leaves a gap after the
            // longest one.
            std::vector<uint8_t> want(4 * 128, 0xCC), got(want);
            // luma lines at 0 and 128, chroma at 256 and 384
            auto run = [&](TRgb32PairToYuv420Proc f, std::vector<uint8_t>& out) {
              f(s0.data() + mis, s1.data() + mis, out.data() + 16 + mis, out.data() + 128 + mis,
                out.data() + 256 + mis, out.data() + 384 + mis, n, k, order, full);
            };
            run(&Rgb32PairToYuv420Scalar, want);
            run(routine, got);
            ASSERT_EQ(want, got) << SimdLevelName(level) << " n=" << n << " misalign=" << mis
                                 << " full=" << full;
          }
    }
  }
}

// The pair routines and the general line path give the same bytes.
TEST(RgbToYuv, PairRoutinesMatchTheGeneralPath)
{
  // Both sizes are odd, so there is a last column and a last line without a partner to share a
  // chroma sample with.
  const int32_t w = 37, h = 9;
  OwnedPicture bgra(w, h, PFMT_BGRA32), rgb(w, h, PFMT_RGB24);
  uint32_t seed = 5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The three declarations are evaluated in order, so g and b read the seed that r has just
      // advanced; one step supplies all three bytes.
      const uint8_t r = uint8_t((seed = seed * 1664525 + 1013904223) >> 24), g = uint8_t(seed >> 16),
                    b = uint8_t(seed >> 8);
      uint8_t* p = bgra.At(0, x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      uint8_t* q = rgb.At(0, x, y);
      q[0] = r, q[1] = g, q[2] = b;
    }
  for (EPixelFormat f : {PFMT_YUV420P, PFMT_YUVJ420P}) {
    OwnedPicture a(w, h, f), b(w, h, f);
    ASSERT_TRUE(test::ConvertAll(bgra, a));
    ASSERT_TRUE(test::ConvertAll(rgb, b));
    // YUVJ420P has the same plane layout as YUV420P and differs only in value range, so one
    // packing format serves both.
    EXPECT_EQ(test::PackPlanes(a, AV_PIX_FMT_YUV420P), test::PackPlanes(b, AV_PIX_FMT_YUV420P))
        << FormatInfo(f).name;
  }
}

} // namespace
} // namespace qv
