// HDR pictures to the standard range of the DVD: the transfer curves at their known points,
// the highlight roll-off, and whole pictures coded here by the transfers' own formulas.
#include "picture/hdr_to_sdr.h"

#include "foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qv {
namespace {

TEST(HdrCurves, KnownPoints)
{
  struct
  {
    const char* what;
    double got, want, tolerance;
  } rows[] = {
      {"PQ of 100 cd/m2", hdr::NitsToPq(100), 0.5081, 5e-4},
      {"PQ of the reference white", hdr::NitsToPq(203), 0.5807, 5e-4},
      {"PQ of 1000 cd/m2", hdr::NitsToPq(1000), 0.7518, 5e-4},
      {"PQ of its peak", hdr::NitsToPq(10000), 1.0, 1e-9},
      {"light of PQ 0.5081", hdr::PqToNits(0.5081), 100.0, 0.2},
      {"light of PQ 0", hdr::PqToNits(0), 0.0, 1e-6},
      {"HLG 0.5 in scene light", hdr::HlgToScene(0.5), 1.0 / 12, 1e-6},
      {"HLG 0.75 in scene light", hdr::HlgToScene(0.75), 0.2650, 5e-4},
      {"HLG top in scene light", hdr::HlgToScene(1.0), 1.0, 1e-4},
      // HLG's reference white (75% grey) on the 1000 cd/m2 display
      {"HLG 75% grey shown", hdr::HlgDisplayNits(hdr::HlgToScene(0.75), hdr::HlgToScene(0.75), 1000), 203,
       1.5},
      {"HLG white shown", hdr::HlgDisplayNits(1, 1, 1000), 1000, 1e-6},
      {"SDR signal of white", hdr::SdrSignal(1), 1.0, 1e-9},
      {"SDR signal of mid grey", hdr::SdrSignal(std::pow(0.5, 2.4)), 0.5, 1e-9},
  };
  for (const auto& r : rows)
    EXPECT_NEAR(r.got, r.want, r.tolerance) << r.what;
}

TEST(HdrCurves, RollOffKeepsMidTonesAndEndsAtWhite)
{
  for (double peak : {400.0, 1000.0, 4000.0, 10000.0}) {
    SCOPED_TRACE(peak);
    EXPECT_NEAR(hdr::RollOff(peak, peak), hdr::kReferenceWhiteNits, 0.5);
    EXPECT_DOUBLE_EQ(hdr::RollOff(20, peak), 20); // faces in a dim room stay as they are
    double last = hdr::RollOff(0.5, peak);
    for (double nits = 0.505; nits <= peak; nits *= 1.01) {
      const double out = hdr::RollOff(nits, peak);
      EXPECT_GT(out, last) << nits << " cd/m2 is not brighter than the light below it";
      EXPECT_LE(out, nits + 1e-9) << nits;
      // no step at the knee: a 1% brighter light is at most 1% brighter after the curve
      EXPECT_LE(out, last * 1.0101) << nits;
      last = out;
    }
  }
  // Content that does not go beyond the reference white keeps its light.
  EXPECT_DOUBLE_EQ(hdr::RollOff(150, 180), 150);
  EXPECT_DOUBLE_EQ(hdr::RollOff(203, 203), 203);
}

// --- whole pictures ---

struct Rgb
{
  double r, g, b; // standard-range R'G'B', 0..1
};

const double kTo2020[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};

// The standard-range colour as HDR display light in BT.2020, white at the reference white.
std::array<double, 3> Bt2020Nits(const Rgb& c)
{
  const double l[3] = {std::pow(c.r, 2.4) * 203, std::pow(c.g, 2.4) * 203, std::pow(c.b, 2.4) * 203};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i)
    out[std::size_t(i)] = kTo2020[i][0] * l[0] + kTo2020[i][1] * l[1] + kTo2020[i][2] * l[2];
  return out;
}

// R'G'B' of a colour of the given BT.2020 display light in the transfer.
std::array<double, 3> Coded(const std::array<double, 3>& nits, EHdrTransfer transfer)
{
  std::array<double, 3> e{};
  const double yd = 0.2627 * nits[0] + 0.6780 * nits[1] + 0.0593 * nits[2];
  for (std::size_t i = 0; i < 3; ++i) {
    if (transfer == EHdrTransfer::Pq) {
      e[i] = hdr::NitsToPq(nits[i]);
      continue;
    }
    const double scene = yd > 0 ? nits[i] / 1000 / std::pow(yd / 1000, 0.2 / 1.2) : 0;
    e[i] = scene <= 1.0 / 12 ? std::sqrt(3 * scene)
                             : 0.17883277 * std::log(12 * scene - 0.28466892) + 0.55991073;
  }
  return e;
}

// A 10-bit BT.2020 4:2:0 picture of 2x2 blocks, one colour each (R'G'B' in the transfer).
struct Picture10
{
  int w, h;
  std::vector<std::uint16_t> y, u, v;
  Picture10(int width, int height)
      : w(width), h(height), y(std::size_t(w) * h), u(std::size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size())
  {
  }
  void Block(int bx, int by, const std::array<double, 3>& e)
  {
    const double luma = 0.2627 * e[0] + 0.6780 * e[1] + 0.0593 * e[2];
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        y[std::size_t(2 * by + j) * w + 2 * bx + i] = std::uint16_t(std::lround(64 + 876 * luma));
    u[std::size_t(by) * (w / 2) + bx] = std::uint16_t(std::lround(512 + 896 * (e[2] - luma) / 1.8814));
    v[std::size_t(by) * (w / 2) + bx] = std::uint16_t(std::lround(512 + 896 * (e[0] - luma) / 1.4746));
  }
  PlaneView View()
  {
    PlaneView p;
    p.data[0] = reinterpret_cast<std::uint8_t*>(y.data()), p.linesize[0] = w * 2;
    p.data[1] = reinterpret_cast<std::uint8_t*>(u.data()), p.linesize[1] = (w + 1) / 2 * 2;
    p.data[2] = reinterpret_cast<std::uint8_t*>(v.data()), p.linesize[2] = (w + 1) / 2 * 2;
    return p;
  }
};

struct Picture8
{
  int w, h;
  std::vector<std::uint8_t> y, u, v;
  Picture8(int width, int height)
      : w((width + 1) & ~1), h((height + 1) & ~1), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)),
        v(u.size())
  {
  }
  PlaneView View()
  {
    PlaneView p;
    p.data[0] = y.data(), p.linesize[0] = w;
    p.data[1] = u.data(), p.linesize[1] = w / 2;
    p.data[2] = v.data(), p.linesize[2] = w / 2;
    return p;
  }
  friend bool operator==(const Picture8&, const Picture8&) = default;
};

// BT.709 limited-range codes of a standard-range colour.
std::array<int, 3> Bt709Codes(const Rgb& c)
{
  const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return {int(std::lround(16 + 219 * y)), int(std::lround(128 + 224 * (c.b - y) / 1.8556)),
          int(std::lround(128 + 224 * (c.r - y) / 1.5748))};
}

THdrSource SourceOf(EHdrTransfer transfer, double peak)
{
  THdrSource s;
  s.transfer = transfer;
  s.peak_nits = peak;
  return s;
}

TEST(HdrToSdr, CodedColoursComeBackAsTheirStandardRangeCodes)
{
  // Colours of light that stays below the roll-off's knee for HLG's 1000 cd/m2 peak; PQ is
  // told its content reaches only the reference white, so nothing is rolled off.
  const Rgb colours[] = {{0, 0, 0},        {0.2, 0.2, 0.2},  {0.5, 0.5, 0.5},
                         {0.7, 0.5, 0.35}, {0.6, 0.45, 0.3}, {0.3, 0.5, 0.6},
                         {0.6, 0.3, 0.5},  {0.4, 0.6, 0.3},  {0.65, 0.6, 0.25}};
  const int n = int(std::size(colours));
  for (EHdrTransfer transfer : {EHdrTransfer::Pq, EHdrTransfer::Hlg}) {
    SCOPED_TRACE(transfer == EHdrTransfer::Pq ? "PQ" : "HLG");
    Picture10 src(2 * n, 2);
    for (int i = 0; i < n; ++i)
      src.Block(i, 0, Coded(Bt2020Nits(colours[i]), transfer));
    THdrToSdr converter;
    ASSERT_TRUE(converter.Prepare(SourceOf(transfer, hdr::kReferenceWhiteNits)));
    Picture8 out(src.w, src.h);
    converter.Convert(src.View(), out.View(), src.w, src.h, nullptr, 1);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const auto want = Bt709Codes(colours[i]);
      EXPECT_NEAR(out.y[std::size_t(2 * i)], want[0], 1);
      EXPECT_NEAR(out.y[std::size_t(out.w + 2 * i + 1)], want[0], 1);
      EXPECT_NEAR(out.u[std::size_t(i)], want[1], 1);
      EXPECT_NEAR(out.v[std::size_t(i)], want[2], 1);
    }
  }
}

TEST(HdrToSdr, HighlightsRollOffTowardsWhiteWithTheContentsPeak)
{
  const double greys[] = {50, 100, 203, 400, 1000, 4000};
  const int n = int(std::size(greys));
  Picture10 src(2 * n, 2);
  for (int i = 0; i < n; ++i)
    src.Block(i, 0, Coded({greys[i], greys[i], greys[i]}, EHdrTransfer::Pq));
  auto lumas = [&](double peak) {
    THdrToSdr converter;
    EXPECT_TRUE(converter.Prepare(SourceOf(EHdrTransfer::Pq, peak)));
    Picture8 out(src.w, src.h);
    converter.Convert(src.View(), out.View(), src.w, src.h, nullptr, 1);
    std::vector<int> y;
    for (int i = 0; i < n; ++i)
      y.push_back(out.y[std::size_t(2 * i)]);
    return y;
  };
  const auto graded_to_1000 = lumas(1000);
  // every step of light up to the peak stays a step in the picture, the peak is white
  for (int i = 1; i < 5; ++i)
    EXPECT_GT(graded_to_1000[std::size_t(i)], graded_to_1000[std::size_t(i - 1)]) << greys[i];
  EXPECT_EQ(graded_to_1000[4], 235);
  EXPECT_EQ(graded_to_1000[5], 235); // beyond the peak the content told
  EXPECT_NEAR(graded_to_1000[0], std::lround(16 + 219 * std::pow(50.0 / 203, 1 / 2.4)), 1); // below the knee
  EXPECT_GE(graded_to_1000[2], 205); // the reference white keeps most of its place
  EXPECT_LT(graded_to_1000[2], 225);
  // Content that stays at the reference white is not rolled off: its white is the DVD's white.
  const auto graded_to_white = lumas(203);
  EXPECT_NEAR(graded_to_white[1], std::lround(16 + 219 * std::pow(100.0 / 203, 1 / 2.4)), 1);
  EXPECT_EQ(graded_to_white[2], 235);
  EXPECT_EQ(graded_to_white[3], 235);
}

TEST(HdrToSdr, BandsFormatsAndOddSizesGiveTheSamePicture)
{
  // odd sizes: the last line and column are repeated into the even-sized picture
  const int w = 67, h = 35;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> code(64, 940);
  Picture10 src(w, h);
  for (auto* plane : {&src.y, &src.u, &src.v})
    for (auto& s : *plane)
      s = std::uint16_t(code(random));
  THdrToSdr converter;
  ASSERT_TRUE(converter.Prepare(SourceOf(EHdrTransfer::Pq, 1000)));
  Picture8 whole(w, h), banded(w, h);
  converter.Convert(src.View(), whole.View(), w, h, nullptr, 1);
  auto pool = std::make_shared<TQelMP>();
  pool->Init();
  converter.Convert(src.View(), banded.View(), w, h, pool.get(), 7);
  EXPECT_TRUE(whole == banded);
  for (int y = 0; y < whole.h; ++y)
    EXPECT_EQ(whole.y[std::size_t(y) * whole.w + w], whole.y[std::size_t(y) * whole.w + w - 1]);

  // the same flat colour read from 4:2:0, 4:2:2 and 4:4:4 planes
  std::vector<std::uint16_t> luma(16, 600), cb(16, 420), cr(16, 560);
  std::vector<std::uint8_t> results;
  for (AVPixelFormat f : {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE}) {
    THdrSource s = SourceOf(EHdrTransfer::Hlg, 1000);
    s.format = f;
    ASSERT_TRUE(converter.Prepare(s));
    PlaneView in;
    in.data[0] = reinterpret_cast<std::uint8_t*>(luma.data()), in.linesize[0] = 8;
    in.data[1] = reinterpret_cast<std::uint8_t*>(cb.data()), in.linesize[1] = 8;
    in.data[2] = reinterpret_cast<std::uint8_t*>(cr.data()), in.linesize[2] = 8;
    Picture8 out(4, 2);
    converter.Convert(in, out.View(), 4, 2, nullptr, 1);
    results.insert(results.end(), {out.y[0], out.u[0], out.v[0]});
  }
  for (std::size_t i = 3; i < results.size(); ++i)
    EXPECT_EQ(results[i], results[i % 3]) << i;
}

TEST(HdrToSdr, ReadsPlanarYuvOnly)
{
  struct
  {
    AVPixelFormat format;
    bool readable;
  } rows[] = {{AV_PIX_FMT_YUV420P10LE, true}, {AV_PIX_FMT_YUV422P12LE, true}, {AV_PIX_FMT_YUV444P16LE, true},
              {AV_PIX_FMT_YUV420P, true},     {AV_PIX_FMT_P010LE, false},     {AV_PIX_FMT_YUV420P10BE, false},
              {AV_PIX_FMT_RGB48LE, false},    {AV_PIX_FMT_GBRP10LE, false},   {AV_PIX_FMT_NONE, false}};
  for (const auto& r : rows)
    EXPECT_EQ(THdrToSdr::CanRead(r.format), r.readable) << r.format;

  THdrToSdr converter;
  THdrSource s;
  s.matrix = AVCOL_SPC_ICTCP;
  EXPECT_FALSE(converter.Prepare(s));
  s = THdrSource();
  s.primaries = AVCOL_PRI_FILM;
  EXPECT_FALSE(converter.Prepare(s));
  EXPECT_FALSE(converter.Prepared());
}

} // namespace
} // namespace qv
