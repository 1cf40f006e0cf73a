// A source whose picture size changes mid-stream: the picture chain follows the new size, so
// the pictures on both sides of the change come out as their scaled source pictures.
#include "convert_support.h"

#include "common/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 360, kH = 288; // pictures are compared at this size

// Three seconds of MPEG-2 at the given size, shown at 4:3, its times starting at offset
// seconds; MPEG-TS.
std::string Segment(const std::string& size, int offset)
{
  return test::MakeMedia("res_" + size + "_at" + std::to_string(offset) + ".ts",
                         "-f lavfi -i testsrc2=size=" + size +
                             ":rate=25 -t 3 -c:v mpeg2video -q:v 2 -aspect 4:3 -output_ts_offset " +
                             std::to_string(offset) + " -f mpegts");
}

// Two segments one after the other in one MPEG-TS file.
std::string TwoSegments(const std::string& first, const std::string& second)
{
  const std::string a = Segment(first, 0), b = Segment(second, 3);
  if (a.empty() || b.empty()) return {};
  return test::MakeMedia("res_" + first + "_then_" + second + ".ts",
                         "-i 'concat:" + a + "|" + b + "' -c copy -f mpegts");
}

// Every picture of a file, decoded by FFmpeg, scaled to kW x kH, luma only.
std::vector<std::vector<std::uint8_t>> Pictures(const std::string& file, const std::string& raw)
{
  int status = 0;
  test::Shell("ffmpeg -y -v error -i '" + file + "' -vf scale=" + std::to_string(kW) + ":" +
                  std::to_string(kH) + " -fps_mode passthrough -pix_fmt gray -f rawvideo '" + raw + "'",
              &status);
  std::vector<std::vector<std::uint8_t>> out;
  if (status != 0) return out;
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t n = std::size_t(kW) * kH;
  for (std::size_t at = 0; at + n <= all.size(); at += n)
    out.emplace_back(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + n));
  return out;
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  return mse <= 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(ResolutionChange, PicturesFollowTheNewSizeBothWays)
{
  const struct
  {
    const char* first;
    const char* second;
  } cases[] = {{"720x576", "352x288"}, {"352x288", "720x576"}};
  const fs::path work = fs::path(test::MediaDir()) / ("resolution_change_" + std::to_string(getpid()));
  fs::create_directories(work);
  for (const auto& c : cases) {
    const std::string what = std::string(c.first) + " then " + c.second;
    SCOPED_TRACE(what);
    const std::string src = TwoSegments(c.first, c.second);
    ASSERT_FALSE(src.empty());
    test::LogCapture log;
    auto conversion = test::Convert("resolution_" + std::string(c.first) + "_" + c.second,
                                    {test::TitleSetOf(src, 6, true, false)});
    ASSERT_TRUE(conversion.ok);
    EXPECT_EQ(
        log.count_containing("Resolution changed: (" + std::string(c.first) + ") -> (" + c.second + ")"), 1);

    const auto source = Pictures(src, (work / "source.gray").string());
    const auto dvd = Pictures(conversion.work + "/VIDEO_TS/VTS_01_1.VOB", (work / "dvd.gray").string());
    ASSERT_GE(source.size(), 148u);
    ASSERT_GE(dvd.size(), 145u);
    // The DVD's pictures line up with the source's within a frame or two.
    const int change = 75;
    int shift = 0;
    double best = -1;
    for (int d = -2; d <= 2; ++d) {
      double sum = 0;
      int n = 0;
      for (int k = 0; k < int(source.size()); k += 5)
        if (k + d >= 0 && k + d < int(dvd.size())) {
          sum += Psnr(source[std::size_t(k)], dvd[std::size_t(k + d)]);
          ++n;
        }
      if (n > 0 && sum / n > best) {
        best = sum / n;
        shift = d;
      }
    }
    int checked = 0;
    for (int k = 0; k < int(source.size()); ++k) {
      const int j = k + shift;
      if (std::abs(k - change) <= 25 || j < 0 || j >= int(dvd.size())) continue;
      EXPECT_GT(Psnr(source[std::size_t(k)], dvd[std::size_t(j)]), 30.0) << "source picture " << k;
      ++checked;
    }
    EXPECT_GE(checked, 90);
  }
  fs::remove_all(work);
}

} // namespace
} // namespace qv
