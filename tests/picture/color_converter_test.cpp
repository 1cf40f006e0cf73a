/*
 * Tests the choice of a colour converter for a pair of formats, the arithmetic beneath it and the
 * conversion of whole pictures and stripes. A lookup has two outcomes to tell apart: a converter
 * object may exist for a pair and still not be ready, so the conversion tests check both before
 * calling Convert. The helper tests pin single colours, range tables and stripe copies to numbers
 * worked out by hand. The last tests cover pictures without planes and several threads sharing one
 * converter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "picture/color_converter.h"
#include "picture/picture_base.h"

namespace qv {
namespace {

// Ties a picture's planes to a scope: allocated on construction, freed on destruction. With alpha
// set, a planar format also gets plane 3, which the stripe test below fills and reads.
struct Owned : TQelPictureBase
{
  Owned(int32_t w, int32_t h, EPixelFormat f, bool alpha = false) { alloc(w, h, f, alpha, false); }
  ~Owned() { free(); }
};

TEST(ColorConverters, LookupFollowsRegistrationOrder)
{
  struct Case
  {
    EPixelFormat src, dst;
    bool exists, ready;
  };
  // The column exists says whether a class accepts the pair, ready whether the converter it yields
  // can do the work. Converter and CanConvert must agree with the first, Serves and Ready with the
  // second. A row with true, false, such as the DXVA2 ones, is why a non-null pointer alone does
  // not permit a Convert call.
  const Case cases[] = {
      {PFMT_YUV420P, PFMT_BGRA32, true, true},
      {PFMT_YUV420P, PFMT_PAL8, false, false},  // no class makes palettes from YUV
      {PFMT_YUV420P, PFMT_RGB48LE, true, true}, // 16-bit channels are written too
      {PFMT_YUV422P, PFMT_YUV420P, true, true},
      {PFMT_YUV420P, PFMT_YUV422P, false, false}, // YUV to YUV only into 4:2:0
      {PFMT_NV21, PFMT_YUV420P, true, true},
      {PFMT_UYYVYY411, PFMT_YUV420P, true, true},
      {PFMT_YUVJ444P, PFMT_YUV420P, true, true},
      {PFMT_YUV420P10LE, PFMT_YUV420P, true, true},
      {PFMT_NV12, PFMT_BGRA32, true, true},
      {PFMT_PAL8, PFMT_YUV420P, true, true},
      {PFMT_YUVPAL8, PFMT_YUV420P, true, false}, // accepted, never served
      {PFMT_GRAY8, PFMT_YUV420P, true, true},
      {PFMT_BGRA32, PFMT_NV12, true, true},
      {PFMT_DXVA2_VLD, PFMT_BGRA32, true, false},
      {PFMT_BGRA32, PFMT_DXVA2_VLD, true, false},
      {PFMT_UNKNOWN, PFMT_YUV420P, true, false},
      {PFMT_GRAY8, PFMT_BGRA32, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatInfo(c.src).name) + " -> " + FormatInfo(c.dst).name);
    const TColorConverterPtr conv = TColorConverters::Converter(c.src, c.dst);
    EXPECT_EQ(conv != nullptr, c.exists);
    EXPECT_EQ(TColorConverters::CanConvert(c.src, c.dst), c.exists);
    EXPECT_EQ(TColorConverters::Serves(c.src, c.dst), c.ready);
    if (conv) {
      EXPECT_EQ(conv->Ready(), c.ready);
      EXPECT_EQ(conv->src_pix, c.src);
      EXPECT_EQ(conv->DstYShift, FormatInfo(c.dst).y_chroma_shift);
    }
  }
}

// Every YUV layout a decoder hands over must reach the encoder's format through the
// system's own converter or be reported as not served (the scaler then uses libswscale).
TEST(ColorConverters, EveryReadableYuvFormatReachesTheEncoderFormat)
{
  for (int i = 1; i < PFMT_COUNT; ++i) {
    const auto f = EPixelFormat(i);
    const auto cs = FormatInfo(f).color_space;
    // PFMT_YUVPAL8 is accepted but not served in the table above, so this loop passes only while
    // that format carries a colour space other than these two.
    if (cs != CS_YUV && cs != CS_YUVJ) continue;
    EXPECT_TRUE(TColorConverters::Serves(f, PFMT_YUV420P)) << FormatInfo(f).name;
  }
}

TEST(ColorConverters, RegistrationKeepsOneEntryPerClass)
{
  // Claims GRAY8 to BGRA32, a pair the lookup table expects no class to take, so any change in
  // CanConvert comes from this entry. Its last member is null, so the test asks only CanConvert
  // and does not request a converter. The entry must be unregistered again, or the lookup test
  // would fail if it ran later in the same process.
  static const TColorConverterClass fake = {
      "fake", [](EPixelFormat s, EPixelFormat d) { return s == PFMT_GRAY8 && d == PFMT_BGRA32; }, nullptr};
  EXPECT_TRUE(TColorConverters::RegisterConverter(&fake));
  EXPECT_FALSE(TColorConverters::RegisterConverter(&fake));
  EXPECT_TRUE(TColorConverters::CanConvert(PFMT_GRAY8, PFMT_BGRA32));
  EXPECT_TRUE(TColorConverters::UnRegisterConverter(&fake));
  EXPECT_FALSE(TColorConverters::UnRegisterConverter(&fake));
  EXPECT_FALSE(TColorConverters::CanConvert(PFMT_GRAY8, PFMT_BGRA32));
}

TEST(ColorHelpers, RgbToYuvSingleColours)
{
  struct Case
  {
    uint8_t r, g, b;
    bool full;
    uint8_t y, u, v;
  };
  // Limited-range red: Y = 16 + 0.299 * 219 = 81.5, stored as 81, and V = 128 + 112 = 240.
  // Full-range blue: Y = 0.114 * 255 = 29, while U = 128 + 127.5 has to stop at 255.
  const Case cases[] = {
      {0, 0, 0, false, 16, 128, 128},  {255, 255, 255, false, 235, 128, 128},
      {0, 0, 0, true, 0, 128, 128},    {255, 255, 255, true, 255, 128, 128},
      {255, 0, 0, false, 81, 90, 240}, {255, 0, 0, true, 76, 85, 255},
      {0, 0, 255, true, 29, 255, 107}, {0, 0, 255, false, 41, 240, 110},
  };
  for (const Case& c : cases) {
    uint8_t y, u, v;
    RGBToYUVColor(c.r, c.g, c.b, y, u, v, c.full);
    EXPECT_EQ(y, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " full=" << c.full;
    EXPECT_EQ(u, c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " full=" << c.full;
    EXPECT_EQ(v, c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " full=" << c.full;
  }
  uint8_t y, u, v;
  ColorToYUV(0x0000FF, y, u, v, false); // TColor is 0x00BBGGRR: pure red
  EXPECT_EQ(y, 81);
  EXPECT_EQ(v, 240);
}

// Rounding each term on its own tinted neutral colours; every grey must keep U = V = 128.
TEST(ColorHelpers, GreysStayNeutral)
{
  for (int g = 0; g < 256; ++g)
    for (bool full : {false, true}) {
      uint8_t y, u, v;
      RGBToYUVColor(uint8_t(g), uint8_t(g), uint8_t(g), y, u, v, full);
      ASSERT_EQ(u, 128) << g;
      ASSERT_EQ(v, 128) << g;
      // Holds the formula and the table together: in limited range grey 128 gives 16 + 128 * 219 /
      // 255 = 125.9, so both must say 126.
      ASSERT_EQ(y, full ? g : FullToLimitedLuma[g]) << g;
    }
}

TEST(ColorHelpers, YuvToRgbSingleColoursAndRoundTrip)
{
  uint8_t r, g, b;
  YUVToRGBColor(16, 128, 128, r, g, b, false);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0, 0, 0}));
  YUVToRGBColor(235, 128, 128, r, g, b, false);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));
  // Luma 5 lies below limited-range black at 16 and must clamp to 0 instead of wrapping to a
  // bright value.
  YUVToRGBColor(5, 128, 128, r, g, b, false);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0, 0, 0}));
  YUVToRGBColor(255, 128, 128, r, g, b, true);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));
  for (int c = 0; c < 256; c += 5)
    for (bool full : {false, true}) {
      // The three channels move at different rates to spread the colours: c = 50 gives 50, 205 and
      // 350 & 255 = 94. Limited range is allowed a larger error because its fewer codes round more
      // coarsely.
      const uint8_t in[3] = {uint8_t(c), uint8_t(255 - c), uint8_t((c * 7) & 255)};
      uint8_t y, u, v, o[3];
      RGBToYUVColor(in[0], in[1], in[2], y, u, v, full);
      YUVToRGBColor(y, u, v, o[0], o[1], o[2], full);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(o[k], in[k], full ? 2 : 3) << c << " channel " << k;
    }
}

TEST(ColorHelpers, RangeTables)
{
  EXPECT_EQ(FullToLimitedLuma[0], 16);
  EXPECT_EQ(FullToLimitedLuma[128], 126);
  EXPECT_EQ(FullToLimitedLuma[255], 235);
  EXPECT_EQ(FullToLimitedChroma[0], 16);
  EXPECT_EQ(FullToLimitedChroma[128], 128);
  EXPECT_EQ(FullToLimitedChroma[255], 240);
  // Equal neighbours are allowed because 256 codes are squeezed into 220 for luma and 225 for
  // chroma; only a step backwards is wrong.
  for (int i = 1; i < 256; ++i) {
    EXPECT_GE(FullToLimitedLuma[i], FullToLimitedLuma[i - 1]);
    EXPECT_GE(FullToLimitedChroma[i], FullToLimitedChroma[i - 1]);
  }
  // symmetric around the neutral code
  for (int d = 1; d < 128; ++d)
    EXPECT_EQ(FullToLimitedChroma[128 + d] - 128, 128 - FullToLimitedChroma[128 - d]) << d;
}

TEST(ColorHelpers, FullRangeStripeIntoLimitedRange)
{
  Owned src(4, 4, PFMT_YUVJ420P);
  Owned dst(4, 4, PFMT_YUV420P, true);
  // The marker 7 shows which alpha rows get written: the source has no alpha, so rows inside the
  // stripe become 255 and row 2 must keep its 7.
  std::memset(dst.data[3], 7, size_t(dst.linesize[3]) * 4);
  const uint8_t luma[4] = {0, 255, 128, 64};
  for (int y = 0; y < 4; ++y)
    std::memcpy(src.data[0] + y * src.linesize[0], luma, 4);
  src.data[1][0] = 0, src.data[1][1] = 255;
  src.data[2][0] = 128, src.data[2][1] = 1;
  std::memset(src.data[1] + src.linesize[1], 128, 2);
  std::memset(src.data[2] + src.linesize[2], 128, 2);
  // Two luma rows from row 0 cover exactly one 4:2:0 chroma row, the one given the extreme values
  // above.
  ASSERT_TRUE(ConvertYUVJToYUV(src, dst, 0, 2));
  EXPECT_EQ(dst.data[0][0], 16);
  EXPECT_EQ(dst.data[0][1], 235);
  EXPECT_EQ(dst.data[1][0], 16);
  EXPECT_EQ(dst.data[1][1], 240);
  EXPECT_EQ(dst.data[2][0], 128);
  EXPECT_EQ(dst.data[3][0], 255);
  EXPECT_EQ(dst.data[3][2 * dst.linesize[3]], 7); // outside the stripe
  Owned rgb(4, 4, PFMT_BGRA32);
  EXPECT_FALSE(ConvertYUVJToYUV(src, rgb, 0, 4));

  Owned ayuv_src(2, 1, PFMT_AYUV), ayuv_dst(2, 1, PFMT_AYUV);
  // Bytes run A, Y, U, V per pixel. The alphas 9 and 200 pass through unscaled, Y takes the luma
  // table (255 to 235) and U and V the chroma table (255 to 240).
  const uint8_t px[8] = {9, 0, 255, 128, 200, 255, 0, 0};
  std::memcpy(ayuv_src.data[0], px, 8);
  ASSERT_TRUE(ConvertYUVJToYUV(ayuv_src, ayuv_dst, 0, 1));
  const uint8_t want[8] = {9, 16, 240, 128, 200, 235, 16, 16};
  EXPECT_EQ(std::memcmp(ayuv_dst.data[0], want, 8), 0);
}

TEST(ColorHelpers, StripeCopy)
{
  Owned a(6, 4, PFMT_YUV422P), b(6, 4, PFMT_YUV422P), c(6, 4, PFMT_YUV420P);
  for (int p = 0; p < 3; ++p) {
    // Four rows suit every plane here because 4:2:2 halves the chroma width only. Six luma bytes
    // thus go with three chroma bytes, making 5 and 2 the last columns copied.
    std::memset(a.data[p], 0x11 * (p + 1), size_t(a.linesize[p]) * 4);
    std::memset(b.data[p], 0, size_t(b.linesize[p]) * 4);
  }
  // The copy does not convert, so differing formats are refused.
  EXPECT_FALSE(CopyPictureStripe(a, c, 0, 4));
  ASSERT_TRUE(CopyPictureStripe(a, b, 2, 2));
  EXPECT_EQ(b.data[0][2 * b.linesize[0] + 5], 0x11);
  EXPECT_EQ(b.data[0][2 * b.linesize[0] + 6], 0); // padding is not copied
  EXPECT_EQ(b.data[1][3 * b.linesize[1] + 2], 0x22);
  EXPECT_EQ(b.data[1][3 * b.linesize[1] + 3], 0);
  EXPECT_EQ(b.data[0][1 * b.linesize[0]], 0); // before the stripe

  Owned p8(3, 2, PFMT_PAL8), q8(3, 2, PFMT_PAL8);
  std::memset(p8.data[1], 0x5A, 1024);
  std::memset(q8.data[1], 0, 1024);
  // For a palette format the 1024 bytes of plane 1, 256 entries of 4 bytes, must travel with the
  // pixels.
  ASSERT_TRUE(CopyPictureStripe(p8, q8, 0, 2));
  EXPECT_EQ(q8.data[1][1023], 0x5A);
}

TEST(ColorHelpers, AlphaBytes)
{
  const uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t a[3] = {};
  // The pointer is set on the first alpha byte and the helper steps 4 bytes at a time, taking 4, 8
  // and 12.
  ExtractAlphaBytes(px + 3, a, 3);
  EXPECT_EQ((std::array<int, 3>{a[0], a[1], a[2]}), (std::array<int, 3>{4, 8, 12}));
  uint8_t out[12] = {};
  InsertAlphaBytes(a, out + 3, 3);
  EXPECT_EQ(out[7], 8);
  EXPECT_EQ(out[6], 0);
  ExtractAlphaBytes(px, a, 0);
}

// A destination whose allocation failed (or a hardware frame) has no planes to write.
TEST(ColorConverters, MissingPlanesWriteNothing)
{
  Owned src(8, 8, PFMT_YUV422P);
  TQelPictureBase failed;
  failed.width = 8;
  failed.height = 8;
  for (EPixelFormat f : {PFMT_YUV420P, PFMT_BGRA32}) {
    failed.pixel_format = f;
    const TColorConverterPtr conv = TColorConverters::Converter(PFMT_YUV422P, f);
    ASSERT_TRUE(conv && conv->Ready());
    conv->Convert(src, failed, 0, 8);
  }
  Owned half(8, 8, PFMT_YUV420P);
  // The copy shares half's planes, so it gives up ownership before one pointer is cleared. It then
  // serves as a destination and as a source with a single plane missing.
  TQelPictureBase broken = half;
  broken.own_buffer = false;
  broken.data[2] = nullptr;
  const TColorConverterPtr conv = TColorConverters::Converter(PFMT_BGRA32, PFMT_YUV420P);
  Owned bgra(8, 8, PFMT_BGRA32);
  conv->Convert(bgra, broken, 0, 8);
  EXPECT_FALSE(ConvertYUVJToYUV(broken, half, 0, 8));
}

// Stripes of one converter run on several threads at once and must write exactly the
// bytes of a whole-picture conversion.
TEST(ColorConverters, ConcurrentStripesMatchWholePicture)
{
  const std::pair<EPixelFormat, EPixelFormat> pairs[] = {
      {PFMT_YUV422P, PFMT_YUV420P}, {PFMT_BGRA32, PFMT_YUV420P}, {PFMT_YUYV422, PFMT_YUV420P},
      {PFMT_PAL8, PFMT_YUV420P},    {PFMT_YUV420P, PFMT_BGRA32}, {PFMT_BGR24, PFMT_NV12}};
  for (auto [sf, df] : pairs) {
    SCOPED_TRACE(std::string(FormatInfo(sf).name) + " -> " + FormatInfo(df).name);
    // An odd width leaves a chroma column with one luma column under it. Height 30 gives stripes
    // at 0, 8, 16 and 24, the last of 6 rows; the starts are even, so no two threads share a 4:2:0
    // chroma row.
    const int32_t w = 37, h = 30;
    Owned src(w, h, sf);
    uint32_t seed = 12345;
    // the whole block: every plane, and the palette, live in it
    for (int32_t i = 0; i < src.buffer_size; ++i)
      src.data[0][i] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    Owned whole(w, h, df), striped(w, h, df);
    // The comparison below spans the whole block, including bytes a conversion may leave alone, so
    // both pictures must start out equal.
    std::memset(whole.data[0], 0, size_t(whole.buffer_size));
    std::memset(striped.data[0], 0, size_t(striped.buffer_size));
    const TColorConverterPtr conv = TColorConverters::Converter(sf, df);
    ASSERT_TRUE(conv && conv->Ready());
    conv->Convert(src, whole, 0, h);
    std::vector<std::thread> threads;
    for (int32_t s = 0; s < h; s += 8)
      threads.emplace_back([&, s] { conv->Convert(src, striped, s, std::min(8, h - s)); });
    // The striped picture may be read only after all writers have finished.
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(std::memcmp(whole.data[0], striped.data[0], size_t(whole.buffer_size)), 0);
  }
}

} // namespace
} // namespace qv
