// HDR sources (HEVC Main 10, PQ with HDR10 light levels, and HLG) converted to a DVD: the
// disc's pictures, decoded by FFmpeg, are close to those of the same pattern coded straight
// to standard range and converted the same way.
#include "convert_support.h"

#include "common/picture_bytes.h"
#include "input/hdr_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 720, kH = 576;
constexpr std::size_t kPicture = std::size_t(kW) * kH * 3 / 2;

// The disc's pictures as packed YUV 4:2:0, decoded by FFmpeg.
std::vector<std::uint8_t> DiscPictures(const std::string& work, const std::string& raw)
{
  int status = 0;
  test::Shell("ffmpeg -nostdin -y -v error -i '" + work +
                  "/VIDEO_TS/VTS_01_1.VOB' -f rawvideo -pix_fmt yuv420p '" + raw + "'",
              &status);
  return status == 0 ? test::ReadFileBytes(raw) : std::vector<std::uint8_t>{};
}

// Mean absolute difference of each plane over the pictures both discs have.
std::array<double, 3> PlaneMad(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
  const std::size_t luma = std::size_t(kW) * kH, chroma = luma / 4;
  const std::size_t pictures = std::min(a.size(), b.size()) / kPicture;
  std::array<double, 3> sum{};
  for (std::size_t p = 0; p < pictures; ++p)
    for (std::size_t i = 0; i < kPicture; ++i) {
      const std::size_t at = p * kPicture + i;
      const int plane = i < luma ? 0 : i < luma + chroma ? 1 : 2;
      sum[std::size_t(plane)] += std::abs(int(a[at]) - int(b[at]));
    }
  const double n = double(pictures);
  return {sum[0] / (n * double(luma)), sum[1] / (n * double(chroma)), sum[2] / (n * double(chroma))};
}

TEST(HdrDisc, PqAndHlgSourcesGiveTheStandardRangePicture)
{
  const fs::path work = fs::path(test::MediaDir()) / ("hdr_disc_" + std::to_string(getpid()));
  fs::create_directories(work);
  auto disc = [&](test::PatternCoding coding, const std::string& name) {
    const std::string src = test::PatternVideo(test::MediaDir(), coding, 2);
    EXPECT_FALSE(src.empty()) << name;
    if (src.empty()) return std::vector<std::uint8_t>{};
    const auto conversion = test::Convert("hdr_" + name, {test::TitleSetOf(src, 2, true, true)});
    EXPECT_TRUE(conversion.ok) << name;
    return DiscPictures(conversion.work, (work / (name + ".yuv")).string());
  };
  const auto sdr = disc(test::PatternCoding::Sdr, "sdr");
  ASSERT_GE(sdr.size(), 40 * kPicture);
  const struct
  {
    const char* name;
    test::PatternCoding coding;
  } sources[] = {{"pq", test::PatternCoding::Pq}, {"hlg", test::PatternCoding::Hlg}};
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const auto got = disc(s.coding, s.name);
    ASSERT_GE(got.size(), 40 * kPicture);
    const auto mad = PlaneMad(got, sdr);
    std::printf("%s disc: mean difference Y %.2f Cb %.2f Cr %.2f\n", s.name, mad[0], mad[1], mad[2]);
    // The highlight roll-off for 1000 cd/m2 takes the pattern's white to about 214 and the top
    // of its grey ramp down with it (about 3 levels over the whole picture); the rest is the
    // rounding of the 10-bit HDR codes and the two encodings.
    EXPECT_LT(mad[0], 4.5);
    EXPECT_LT(mad[1], 2.5);
    EXPECT_LT(mad[2], 2.5);
  }
  fs::remove_all(work);
}

} // namespace
} // namespace qv
