/*
 * Converts small YUV pictures to RGB formats and checks the resulting bytes. Most tests fill a
 * picture with one colour, run it through test::ConvertAll and compare single pixels with known
 * values, allowing for rounding where needed. The settings test builds its conversion table
 * directly to vary brightness, contrast and saturation. The last test leaves whole pictures aside:
 * it feeds the same noise to the scalar row function and to each vector one this machine can run,
 * and requires identical buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "picture/color_converter.h"
#include "picture/picture_support.h"
#include "picture/yuv_to_rgb.h"

namespace qv {
namespace {

using test::OwnedPicture;

// A 2x2 4:2:0 picture of one colour.
void Flat420(OwnedPicture& p, uint8_t y, uint8_t u, uint8_t v)
{
  for (int r = 0; r < p.height; ++r)
    std::memset(p.At(0, 0, r), y, size_t(p.width));
  // Chroma sizes are rounded up, so a 5x3 picture has 3x2 chroma samples and its last column and
  // line get their colour too.
  for (int r = 0; r < (p.height + 1) / 2; ++r) {
    std::memset(p.data[1] + r * p.linesize[1], u, size_t((p.width + 1) / 2));
    std::memset(p.data[2] + r * p.linesize[2], v, size_t((p.width + 1) / 2));
  }
}

// Reads four bytes as a little-endian word, so B, G, R, A in memory gives 0xAARRGGBB. The top byte
// is widened before its shift, which would otherwise reach the sign bit of an int.
uint32_t Word(const uint8_t* p)
{
  return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(YuvToRgb, LimitedAndFullRangeExtremes)
{
  struct Case
  {
    EPixelFormat src;
    uint8_t y, u, v;
    uint32_t bgra;
  };
  // Limited range puts black at 16 and white at 235, so a luma of 0 falls below black and must be
  // clipped, not wrap round. For red, 1.164 * (81 - 16) + 1.596 * (240 - 128) is about 254, while
  // green and blue come out just below 0.
  const Case cases[] = {
      {PFMT_YUV420P, 16, 128, 128, 0xFF000000},   {PFMT_YUV420P, 235, 128, 128, 0xFFFFFFFF},
      {PFMT_YUV420P, 0, 128, 128, 0xFF000000},    {PFMT_YUVJ420P, 0, 128, 128, 0xFF000000},
      {PFMT_YUVJ420P, 255, 128, 128, 0xFFFFFFFF}, {PFMT_YUV420P, 81, 90, 240, 0xFFFF0000},
  };
  for (const Case& c : cases) {
    OwnedPicture src(2, 2, c.src), dst(2, 2, PFMT_BGRA32);
    Flat420(src, c.y, c.u, c.v);
    ASSERT_TRUE(test::ConvertAll(src, dst));
    // The pixel looked at is the last of the block, which shares its chroma sample with the other
    // three.
    EXPECT_NEAR(Word(dst.At(0, 1, 1)) & 0xFF, c.bgra & 0xFF, 2) << int(c.y);
    EXPECT_NEAR((Word(dst.At(0, 1, 1)) >> 8) & 0xFF, (c.bgra >> 8) & 0xFF, 1) << int(c.y);
    EXPECT_NEAR((Word(dst.At(0, 1, 1)) >> 16) & 0xFF, (c.bgra >> 16) & 0xFF, 1) << int(c.y);
    EXPECT_EQ(dst.At(0, 1, 1)[3], 255);
  }
}

TEST(YuvToRgb, DestinationLayouts)
{
  OwnedPicture red(2, 2, PFMT_YUV420P), white(2, 2, PFMT_YUV420P);
  Flat420(red, 81, 90, 240);
  Flat420(white, 235, 128, 128);
  struct Case
  {
    EPixelFormat dst;
    const OwnedPicture* src;
    std::vector<uint8_t> bytes;
  };
  // Bytes are listed in memory order. Red in 5-6-5 bits is 0xF800, stored as 00 F8 in
  // little-endian and F8 00 in big-endian form; BGR555 keeps red in the low five bits, hence 1F
  // 00.
  const Case cases[] = {
      {PFMT_ARGB32, &white, {255, 255, 255, 255}},
      {PFMT_ARGB32, &red, {255, 255, 0, 0}},
      {PFMT_RGBA32, &red, {255, 0, 0, 255}},
      {PFMT_ABGR32, &red, {255, 0, 0, 255}},
      {PFMT_RGB24, &red, {255, 0, 0}},
      {PFMT_BGR24, &red, {0, 0, 255}},
      {PFMT_RGB565LE, &white, {0xFF, 0xFF}},
      {PFMT_RGB565LE, &red, {0x00, 0xF8}},
      {PFMT_RGB565BE, &red, {0xF8, 0x00}},
      {PFMT_BGR555LE, &red, {0x1F, 0x00}},
      {PFMT_RGB48BE, &red, {255, 255, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatInfo(c.dst).name);
    OwnedPicture dst(2, 2, c.dst);
    ASSERT_TRUE(test::ConvertAll(*c.src, dst));
    // limited-range red comes back as 254 or 255
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_NEAR(dst.data[0][i], c.bytes[i], 1) << "byte " << i;
  }
}

TEST(YuvToRgb, AlphaPlaneGoesIntoTheAlphaByte)
{
  OwnedPicture src(4, 2, PFMT_YUV420P, true), bgra(4, 2, PFMT_BGRA32), argb(4, 2, PFMT_ARGB32);
  Flat420(src, 100, 128, 128);
  // The second line gets 0, 60, 120 and 180 and the first a constant 200, so an alpha taken from
  // the wrong line or column shows.
  for (int x = 0; x < 4; ++x)
    src.At(3, x, 1)[0] = uint8_t(x * 60);
  std::memset(src.At(3, 0, 0), 200, 4);
  ASSERT_TRUE(test::ConvertAll(src, bgra));
  ASSERT_TRUE(test::ConvertAll(src, argb));
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(bgra.At(0, x, 1)[3], x * 60);
    EXPECT_EQ(argb.At(0, x, 1)[0], x * 60);
    EXPECT_EQ(bgra.At(0, x, 0)[3], 200);
  }
  OwnedPicture plain(4, 2, PFMT_YUV420P);
  Flat420(plain, 100, 128, 128);
  ASSERT_TRUE(test::ConvertAll(plain, bgra));
  // This pixel still holds 180 from the conversion above, so 255 proves that opaque alpha is
  // written when the source has no alpha plane.
  EXPECT_EQ(bgra.At(0, 3, 1)[3], 255);
}

TEST(YuvToRgb, PictureSettings)
{
  OwnedPicture src(2, 2, PFMT_YUV420P), dst(2, 2, PFMT_RGB24);
  Flat420(src, 126, 110, 150);
  // Each call builds a new table for its settings and returns a copy of the first pixel, as the
  // next call overwrites dst.
  auto run = [&](float b, float c, float s) {
    TYUVToRGBTable conv(PFMT_YUV420P, PFMT_RGB24, b, c, s, YUVSTD_SMPTE_170M);
    conv.Convert(src, dst, 0, 2);
    return std::vector<int>{dst.data[0][0], dst.data[0][1], dst.data[0][2]};
  };
  const auto base = run(0, 1, 1);
  const auto grey = run(0, 1, 0);
  // No saturation leaves luma alone, so the three components are equal: (126 - 16) * 255 / 219 is
  // about 128.
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_NEAR(grey[0], 128, 1);
  const auto brighter = run(10, 1, 1);
  // The base colour is far enough from 0 and 255 that the added brightness is not clipped.
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(brighter[k] - base[k], 12, 1) << k; // 10 codes times the 255/219 gain
  const auto flat = run(0, 0.5f, 1);
  // Contrast also scales the colour differences: red and blue, about 71 apart at first, must come
  // closer together.
  EXPECT_LT(std::abs(flat[0] - flat[2]), std::abs(base[0] - base[2]));
}

// Odd sizes are converted to the last column and line (the chroma of the edge block is shared).
TEST(YuvToRgb, OddSizesAreConvertedCompletely)
{
  OwnedPicture src(5, 3, PFMT_YUV420P), dst(5, 3, PFMT_BGRA32);
  Flat420(src, 235, 128, 128);
  // Cleared first, so that a last pixel left out by the conversion would read as 0 and not as
  // white.
  std::memset(dst.data[0], 0, size_t(dst.buffer_size));
  ASSERT_TRUE(test::ConvertAll(src, dst));
  EXPECT_EQ(Word(dst.At(0, 4, 2)), 0xFFFFFFFF);
}

// Every vector row writes the bytes of the scalar row, for every length, misalignment,
// chroma width, byte order and alpha source, and no byte outside its pixels.
TEST(YuvToRgb, VectorRowsMatchTheScalarRow)
{
  const EPixelFormat formats[] = {PFMT_BGRA32, PFMT_RGBA32, PFMT_ARGB32, PFMT_ABGR32};
  // Each row gives the places of R, G, B and A within a pixel, in the order of the formats above;
  // for BGRA red is byte 2 and blue byte 0.
  const int8_t orders[4][4] = {{2, 1, 0, 3}, {0, 1, 2, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}};
  // The longest run reads 70 bytes from offset 15, which ends at 85.
  std::vector<uint8_t> y(96), u(96), v(96), a(96);
  uint32_t seed = 7;
  // A fixed seed gives the same noise in each run, so a failure can be repeated. The top byte is
  // used because the low bits of such a generator repeat quickly.
  auto rnd = [&] { return uint8_t((seed = seed * 1664525 + 1013904223) >> 24); };
  for (auto* p : {&y, &u, &v, &a})
    for (auto& b : *p)
      b = rnd();
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    const TYuvRowToRgb32Proc row = YuvRowToRgb32For(level);
    // A level without a vector row of its own has nothing to compare.
    if (!row) continue;
    for (const auto& [src, b, c, sat] :
         {std::tuple{PFMT_YUV420P, 0.f, 1.f, 1.f}, std::tuple{PFMT_YUVJ444P, 0.f, 1.f, 1.f},
          std::tuple{PFMT_YUV422P, -10.f, 1.4f, 1.4f}, std::tuple{PFMT_YUV420P, 0.f, 2.f, 2.f}}) {
      TYUVToRGBTable conv(src, PFMT_BGRA32, b, c, sat, YUVSTD_SMPTE_170M);
      // a luma gain beyond 16-bit factors keeps the scalar row
      EXPECT_EQ(conv.VectorFits(), c < 1.5f);
      if (!conv.VectorFits()) continue;
      for (int o = 0; o < 4; ++o)
        for (int xs = 0; xs <= 1; ++xs)
          for (bool alpha : {false, true})
            for (int32_t n = 0; n <= 70; ++n)
              for (int mis = 0; mis < 16; ++mis) {
                // The pixels start at 16 + mis and end at 311 of 344 bytes at most. The 0xCC
                // around them must survive in both buffers, so comparing the whole vectors also
                // catches writes outside the row.
                std::vector<uint8_t> want(4 * 70 + 64, 0xCC), got(want);
                YuvRowToRgb32Scalar(y.data() + mis, u.data() + mis, v.data() + mis,
                                    alpha ? a.data() + mis : nullptr, want.data() + 16 + mis, n, xs,
                                    conv.Coefficients(), orders[o]);
                row(y.data() + mis, u.data() + mis, v.data() + mis, alpha ? a.data() + mis : nullptr,
                    got.data() + 16 + mis, n, xs, conv.Coefficients(), orders[o]);
                // Stops at the first difference; the nested loops could otherwise report
                // thousands.
                ASSERT_EQ(want, got) << SimdLevelName(level) << " " << FormatInfo(formats[o]).name
                                     << " xs=" << xs << " n=" << n << " misalign=" << mis
                                     << " contrast=" << c;
              }
    }
  }
}

} // namespace
} // namespace qv
