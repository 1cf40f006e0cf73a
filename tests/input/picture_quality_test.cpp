// Colour matrix on the conversion road: HD (BT.709) pictures must reach the DVD in the
// BT.601 matrix players decode with; SD pictures must pass unchanged.
#include "common/picture_bytes.h"
#include "input_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace qv::test {
namespace {

// PSNR of one plane of two packed 4:2:0 frames.
double PlanePsnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w, int h,
                 int plane)
{
  // For 720x576 the luma plane has 414720 samples and each chroma plane 103680, so plane 2 starts
  // at 518400. The sizes of a and b are not checked here; callers compare them first.
  const std::size_t luma = std::size_t(w) * h, chroma = luma / 4;
  const std::size_t start = plane == 0 ? 0 : luma + (plane - 1) * chroma;
  const std::size_t n = plane == 0 ? luma : chroma;
  double se = 0;
  for (std::size_t i = start; i < start + n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Identical planes have no error to divide by, so they get a fixed high value of 99 dB.
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// in_matrix is what ffmpeg is told about the source, while the output is BT.601 in both cases.
// Passing "bt601" therefore scales the picture without changing its matrix. A failed run returns
// an empty vector, which the caller's size check turns into a test failure.
std::vector<std::uint8_t> FfmpegScaled(const std::string& src, const std::string& in_matrix,
                                       const std::string& name)
{
  const std::string out = (TestFolder() / name).string();
  int status = 0;
  RunCommand("ffmpeg -nostdin -y -v error -i '" + src +
                 "' -frames:v 1 -vf scale=720:576:in_color_matrix=" + in_matrix +
                 ":out_color_matrix=bt601:flags=bilinear+accurate_rnd+full_chroma_int -pix_fmt yuv420p -f "
                 "rawvideo '" +
                 out + "'",
             &status);
  return status == 0 ? ReadFileBytes(out) : std::vector<std::uint8_t>{};
}

TEST(PictureQuality, HdSourceIsRematrixedToBt601)
{
  // tagged BT.709, and untagged HD which is taken as BT.709
  const char* const sources[][2] = {
      {"hdbars709.mkv", " -colorspace bt709 -color_primaries bt709 -color_trc bt709"},
      {"hdbars_untagged.mkv", ""}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source[0]);
    const std::string src = MakeMedia(source[0], std::string("-f lavfi -i smptehdbars=size=1280x720:rate=25:"
                                                             "duration=0.2 -c:v rawvideo -pix_fmt yuv420p") +
                                                     source[1]);
    ASSERT_FALSE(src.empty());
    TImageProcessing vp;
    // Stretching fills the whole 720x576 without borders, which matches the plain scale used for
    // the reference.
    vp.padding_method = IPM_STRETCH;
    vp.set_output_resolution(720, 576);
    bool ok = false;
    const auto mine = ChainFirstPicture(src, vp, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(vp.final_width, 720);
    ASSERT_EQ(vp.final_height, 576);
    const auto expected = FfmpegScaled(src, "bt709", std::string(source[0]) + "_601.yuv");
    // what the picture would be with the HD matrix left in place
    const auto unmatrixed = FfmpegScaled(src, "bt601", std::string(source[0]) + "_kept709.yuv");
    // PlanePsnr reads a full frame from both vectors, so the sizes must agree before it is called.
    ASSERT_EQ(expected.size(), mine.size());
    ASSERT_EQ(unmatrixed.size(), mine.size());
    // The chroma planes are compared with a control picture that kept its matrix. Being close to
    // the reference is not enough: the result must also beat the control by 4 dB, which shows that
    // the conversion took place and not just the scaling.
    for (int p = 1; p <= 2; ++p) {
      const double with = PlanePsnr(mine, expected, 720, 576, p);
      const double without = PlanePsnr(unmatrixed, expected, 720, 576, p);
      SCOPED_TRACE("plane " + std::to_string(p));
      EXPECT_GT(with, 40.0);
      EXPECT_GT(with, without + 4.0) << "without re-matrix: " << without;
    }
    // Luma is held to a lower limit and has no control picture; it only has to stay near the
    // reference.
    EXPECT_GT(PlanePsnr(mine, expected, 720, 576, 0), 30.0);
  }
}

TEST(PictureQuality, SdPassesUnchangedUnlessTaggedBt709)
{
  struct Row
  {
    const char* name;
    const char* tag;
    bool changed;
  } rows[] = {{"sd_untagged.mkv", "", false},
              {"sd_bt470bg.mkv", "-colorspace bt470bg", false},
              {"sd_smpte170m.mkv", "-colorspace smpte170m", false},
              {"sd_bt709.mkv", "-colorspace bt709", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string src =
        MakeMedia(r.name, std::string("-f lavfi -i smptebars=size=352x288:rate=25:duration=0.2 "
                                      "-c:v rawvideo -pix_fmt yuv420p ") +
                              r.tag);
    ASSERT_FALSE(src.empty());
    TImageProcessing vp;
    vp.padding_method = IPM_USER;
    // The output has the source's size and no crop or padding is set, so a difference in the bytes
    // points to the colour conversion.
    vp.set_output_resolution(352, 288);
    bool ok = false;
    const auto mine = ChainFirstPicture(src, vp, ok);
    ASSERT_TRUE(ok);
    const std::string raw = (TestFolder() / (std::string(r.name) + ".yuv")).string();
    int status = 0;
    // No filter or pixel format is given, so ffmpeg writes the stored yuv420p samples as they are.
    RunCommand("ffmpeg -nostdin -y -v error -i '" + src + "' -frames:v 1 -f rawvideo '" + raw + "'", &status);
    ASSERT_EQ(status, 0);
    const auto source = ReadFileBytes(raw);
    ASSERT_EQ(source.size(), mine.size());
    // This checks both directions: the three SD cases must match byte for byte, and the BT.709 one
    // must differ. How it differs is not measured here.
    EXPECT_EQ(source != mine, r.changed);
  }
}

} // namespace
} // namespace qv::test
