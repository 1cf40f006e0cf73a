// Conversions checked against the ffmpeg tool on the same pictures.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "picture/color_converter.h"
#include "picture/picture_base.h"
#include "picture/picture_support.h"

namespace qv {
namespace {

using test::FfmpegConvert;
using test::RawPicture;
using test::TestSource;

constexpr int32_t W = 96, H = 64;

struct Owned : TQelPictureBase
{
  Owned(int32_t w, int32_t h, EPixelFormat f) { alloc(w, h, f, false, false); }
  ~Owned() { free(); }
};

// Our conversion of src into a fresh picture of format dst, packed as ffmpeg packs it.
std::vector<uint8_t> Convert(const TQelPictureBase& src, EPixelFormat dst,
                             TYUVStandard standard = YUVSTD_SMPTE_170M)
{
  const TColorConverterPtr conv = TColorConverters::Converter(src.pixel_format, dst, standard);
  if (!conv || !conv->Ready()) return {};
  Owned out(src.width, src.height, dst);
  conv->Convert(src, out, 0, src.height);
  return test::PackPlanes(out, FormatInfo(dst).ff_pixfmt);
}

// Largest difference per plane of two raw pictures of format fmt.
std::vector<int> PlaneDiffs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, AVPixelFormat fmt,
                            int32_t w, int32_t h)
{
  uint8_t* pa[4];
  uint8_t* pb[4];
  int la[4], lb[4];
  av_image_fill_arrays(pa, la, a.data(), fmt, w, h, 1);
  av_image_fill_arrays(pb, lb, b.data(), fmt, w, h, 1);
  std::vector<int> out;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  for (int p = 0; p < av_pix_fmt_count_planes(fmt); ++p) {
    const int rows = p == 1 || p == 2 ? -((-h) >> d->log2_chroma_h) : h;
    out.push_back(test::MaxDiff(pa[p], pb[p], size_t(la[p]) * size_t(rows)));
  }
  return out;
}

class RgbToYuvOracle : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RgbToYuvOracle, MatchesFfmpegWithinOneLumaAndTwoChromaCodes)
{
  const RawPicture src = TestSource(GetParam(), W, H);
  ASSERT_FALSE(src.Empty());
  for (const char* out_name : {"yuv444p", "yuvj444p"}) {
    SCOPED_TRACE(out_name);
    const RawPicture ref = FfmpegConvert(src, out_name, "");
    ASSERT_FALSE(ref.Empty());
    const auto ours = Convert(src.View(), std::string(out_name) == "yuv444p" ? PFMT_YUV444P : PFMT_YUVJ444P);
    ASSERT_EQ(ours.size(), ref.bytes.size());
    const auto d = PlaneDiffs(ours, ref.bytes, ref.fmt, W, H);
    EXPECT_LE(d[0], 1);
    EXPECT_LE(d[1], 2);
    EXPECT_LE(d[2], 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RgbToYuvOracle,
                         ::testing::Values("rgb24", "bgr24", "bgra", "argb", "rgba", "abgr", "rgb48le",
                                           "bgr48be", "gray", "gray16be", "gray16le", "ya8", "pal8"),
                         [](const auto& info) { return std::string(info.param); });

// ffmpeg widens fields of fewer than 8 bits by shifting (31 -> 248) where we scale (31 -> 255),
// so the layouts are checked through a repack to 24 bits, within one step of the field.
TEST(RgbReaders, LowDepthLayoutsReadLikeFfmpeg)
{
  struct Case
  {
    const char* name;
    int tolerance;
  };
  const Case cases[] = {{"rgb565le", 8}, {"rgb565be", 8}, {"bgr565le", 8},  {"bgr565be", 8},
                        {"rgb555le", 8}, {"bgr555be", 8}, {"rgb444le", 17}, {"bgr444be", 17},
                        {"rgb8", 36},    {"bgr8", 36},    {"rgb4_byte", 0}, {"bgr4_byte", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawPicture src = TestSource(c.name, W, H);
    ASSERT_FALSE(src.Empty());
    const RawPicture ref = FfmpegConvert(src, "rgb24", "");
    ASSERT_FALSE(ref.Empty());
    const auto ours = Convert(src.View(), PFMT_RGB24);
    ASSERT_EQ(ours.size(), ref.bytes.size());
    EXPECT_LE(test::MaxDiff(ours.data(), ref.bytes.data(), ours.size()), c.tolerance);
  }
}

// A palette picture as FFmpeg holds it (its palette one native word per entry) expands to the
// same colours as FFmpeg's own expansion.
TEST(PaletteReaders, ExpandLikeFfmpeg)
{
  const RawPicture src = TestSource("pal8", W, H);
  ASSERT_FALSE(src.Empty());
  for (const char* out_name : {"rgb24", "bgra"}) {
    SCOPED_TRACE(out_name);
    const RawPicture ref = FfmpegConvert(src, out_name, "");
    ASSERT_FALSE(ref.Empty());
    const auto ours = Convert(src.View(), AvToPixelFormat(av_get_pix_fmt(out_name)));
    ASSERT_EQ(ours.size(), ref.bytes.size());
    EXPECT_EQ(test::MaxDiff(ours.data(), ref.bytes.data(), ours.size()), 0);
  }
}

class YuvToRgbOracle : public ::testing::TestWithParam<const char*>
{
};

TEST_P(YuvToRgbOracle, MatchesFfmpegWithinTwoCodes)
{
  const RawPicture src = TestSource(GetParam(), W, H);
  ASSERT_FALSE(src.Empty());
  for (const char* out_name : {"rgb24", "bgra", "rgb48le"}) {
    SCOPED_TRACE(out_name);
    const RawPicture ref = FfmpegConvert(src, out_name, "");
    ASSERT_FALSE(ref.Empty());
    const auto ours = Convert(src.View(), AvToPixelFormat(av_get_pix_fmt(out_name)));
    ASSERT_EQ(ours.size(), ref.bytes.size());
    if (std::string(out_name) == "rgb48le") {
      // compare the significant bytes
      int m = 0;
      for (size_t i = 1; i < ours.size(); i += 2)
        m = std::max(m, std::abs(int(ours[i]) - int(ref.bytes[i])));
      EXPECT_LE(m, 2);
    } else {
      EXPECT_LE(test::MaxDiff(ours.data(), ref.bytes.data(), ours.size()), 2);
    }
  }
}

// Full chroma only: with subsampled chroma ffmpeg interpolates while we repeat samples.
INSTANTIATE_TEST_SUITE_P(Formats, YuvToRgbOracle,
                         ::testing::Values("yuv444p", "yuvj444p", "yuv444p16le", "yuv444p16be"),
                         [](const auto& info) { return std::string(info.param); });

// The same picture repacked losslessly into another layout must convert to the same RGB:
// checks every reader of packed, two-plane and deep layouts.
TEST(YuvReaders, RepackedLayoutsGiveTheSameRgb)
{
  struct Case
  {
    const char* base;
    const char* other;
    int tolerance;
  };
  const Case cases[] = {
      {"yuv422p", "yuyv422", 0},    {"yuv422p", "uyvy422", 0},     {"yuv420p", "nv12", 0},
      {"yuv420p", "nv21", 0},       {"yuv420p", "yuv420p10le", 1}, {"yuv420p", "yuv420p10be", 1},
      {"yuv420p", "yuv420p9le", 1}, {"yuv420p", "yuv420p16le", 1}, {"yuv422p", "yuv422p16be", 1},
      {"yuv420p", "yuva420p", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " vs " + c.other);
    const RawPicture base = TestSource(c.base, W, H);
    ASSERT_FALSE(base.Empty());
    const RawPicture other = FfmpegConvert(base, c.other, "", "neighbor+accurate_rnd+bitexact");
    ASSERT_FALSE(other.Empty());
    const auto a = Convert(base.View(), PFMT_BGRA32);
    const auto b = Convert(other.View(), PFMT_BGRA32);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_LE(test::MaxDiff(a.data(), b.data(), a.size()), c.tolerance * 2);
  }
}

class YuvToYuvOracle : public ::testing::TestWithParam<const char*>
{
};

// Into the encoder's format: luma within one code, chroma within two codes of ffmpeg's
// area-averaging conversion.
TEST_P(YuvToYuvOracle, MatchesFfmpeg)
{
  const RawPicture src = TestSource(GetParam(), W, H);
  ASSERT_FALSE(src.Empty());
  const RawPicture ref = FfmpegConvert(src, "yuv420p", "", "area+accurate_rnd+full_chroma_int+bitexact");
  ASSERT_FALSE(ref.Empty());
  const auto ours = Convert(src.View(), PFMT_YUV420P);
  ASSERT_EQ(ours.size(), ref.bytes.size());
  const auto d = PlaneDiffs(ours, ref.bytes, AV_PIX_FMT_YUV420P, W, H);
  EXPECT_LE(d[0], 1);
  // ffmpeg interpolates 4:1:x chroma sideways where we repeat it: luma only there
  if (std::string(GetParam()).find("41") == std::string::npos) {
    EXPECT_LE(d[1], 2);
    EXPECT_LE(d[2], 2);
  }
}

// ffmpeg writes no UYYVYY411: the packed picture is made here from its planar twin.
TEST(YuvReaders, Uyyvyy411ReadsLikeItsPlanarTwin)
{
  const RawPicture planar = TestSource("yuv411p", W, H);
  ASSERT_FALSE(planar.Empty());
  RawPicture packed;
  packed.fmt = AV_PIX_FMT_UYYVYY411;
  packed.width = W;
  packed.height = H;
  packed.bytes.resize(size_t(W) * H * 3 / 2);
  const uint8_t* Y = planar.bytes.data();
  const uint8_t* U = Y + W * H;
  const uint8_t* V = U + (W / 4) * H;
  for (int y = 0; y < H; ++y)
    for (int g = 0; g < W / 4; ++g) {
      uint8_t* o = packed.bytes.data() + size_t(y) * (W * 3 / 2) + 6 * g;
      const uint8_t* l = Y + y * W + 4 * g;
      o[0] = U[y * (W / 4) + g], o[1] = l[0], o[2] = l[1];
      o[3] = V[y * (W / 4) + g], o[4] = l[2], o[5] = l[3];
    }
  for (EPixelFormat dst : {PFMT_BGRA32, PFMT_YUV420P}) {
    const auto a = Convert(planar.View(), dst);
    const auto b = Convert(packed.View(), dst);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b) << FormatInfo(dst).name;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, YuvToYuvOracle,
                         ::testing::Values("yuv420p", "yuvj420p", "yuv422p", "yuvj422p", "yuv444p",
                                           "yuvj444p", "yuv440p", "yuvj440p", "yuv411p", "yuvj411p",
                                           "yuv410p", "nv12", "nv21", "yuyv422", "uyvy422", "yuv420p10le",
                                           "yuv420p10be", "yuv420p9le", "yuv420p16le", "yuv422p16le",
                                           "yuv444p16be"),
                         [](const auto& info) { return std::string(info.param); });

// HD pictures carry the BT.709 matrix; the DVD wants BT.601. Reference: ffmpeg's matrix
// conversion at full chroma resolution, chroma then box-averaged.
TEST(YuvToYuvMatrix, Bt709SourcesAreConvertedToBt601)
{
  const RawPicture s420 = TestSource("yuv420p", W, H);
  ASSERT_FALSE(s420.Empty());
  // 4:4:4 picture with the chroma repeated over each 2x2 block, luma and chroma pulled towards
  // the middle so that no colour leaves the RGB gamut on the way (where ffmpeg clips)
  RawPicture s444;
  s444.fmt = AV_PIX_FMT_YUV444P;
  s444.width = W;
  s444.height = H;
  s444.bytes.resize(size_t(W) * H * 3);
  for (size_t i = 0; i < size_t(W) * H; ++i)
    s444.bytes[i] = uint8_t(80 + s420.bytes[i] / 3);
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        s444.bytes[size_t(p) * W * H + size_t(y) * W + x] = uint8_t(
            64 +
            s420.bytes[size_t(W) * H + size_t(p - 1) * (W / 2) * (H / 2) + size_t(y / 2) * (W / 2) + x / 2] /
                2);
  const RawPicture ref = FfmpegConvert(s444, "yuv444p", "scale=in_color_matrix=bt709:out_color_matrix=bt601");
  ASSERT_FALSE(ref.Empty());
  const auto ours = Convert(s444.View(), PFMT_YUV420P, YUVSTD_ITU_709);
  ASSERT_EQ(ours.size(), size_t(W) * H * 3 / 2);
  EXPECT_LE(test::MaxDiff(ours.data(), ref.bytes.data(), size_t(W) * H), 1);
  int m = 0;
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < H / 2; ++y)
      for (int x = 0; x < W / 2; ++x) {
        const uint8_t* r = ref.bytes.data() + size_t(p) * W * H;
        const int avg = (r[(2 * y) * W + 2 * x] + r[(2 * y) * W + 2 * x + 1] + r[(2 * y + 1) * W + 2 * x] +
                         r[(2 * y + 1) * W + 2 * x + 1] + 2) /
                        4;
        const int got = ours[size_t(W) * H + size_t(p - 1) * (W / 2) * (H / 2) + size_t(y) * (W / 2) + x];
        m = std::max(m, std::abs(avg - got));
      }
  EXPECT_LE(m, 2);
  // and the matrix change is real: the same picture read as BT.601 differs
  const auto plain = Convert(s444.View(), PFMT_YUV420P);
  EXPECT_GT(test::MaxDiff(ours.data(), plain.data(), ours.size()), 5);
}

// The bands around a picture match ffmpeg's pad filter byte for byte.
TEST(Padding, BandsMatchFfmpegPad)
{
  const RawPicture src = TestSource("yuv420p", 64, 48);
  ASSERT_FALSE(src.Empty());
  struct Case
  {
    const char* name;
    uint8_t r, g, b;
  };
  const Case colours[] = {{"0x000000", 0, 0, 0},
                          {"0xFFFFFF", 255, 255, 255},
                          {"0x808080", 128, 128, 128},
                          {"0xFF0000", 255, 0, 0},
                          {"0x336699", 0x33, 0x66, 0x99}};
  for (const Case& c : colours) {
    SCOPED_TRACE(c.name);
    const RawPicture ref =
        FfmpegConvert(src, "yuv420p", std::string("pad=96:80:16:8:color=") + c.name, "bitexact", 96, 80);
    ASSERT_FALSE(ref.Empty());
    Owned pic(96, 80, PFMT_YUV420P);
    TQelPictureBase inner = pic;
    inner.own_buffer = false;
    const TRect rect{16, 8, 80, 56};
    inner.ShrinkToRect(rect);
    ASSERT_TRUE(CopyPictureStripe(src.View(), inner, 0, 48));
    pic.FillPaddingRGB(rect, c.r, c.g, c.b);
    const auto ours = test::PackPlanes(pic, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(ours.size(), ref.bytes.size());
    size_t where = 0;
    EXPECT_EQ(test::MaxDiff(ours.data(), ref.bytes.data(), ours.size(), &where), 0) << "at byte " << where;
  }
}

} // namespace
} // namespace qv
