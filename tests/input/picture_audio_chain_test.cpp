// The picture chain against ffmpeg's own crop and pad, the deinterlacer against a plain
// formula, and an output stream's audio chain following the source format.
#include "common/picture_bytes.h"
#include "input_support.h"

#include "audio/audio_chain.h"
#include "input/deinterlace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace qv::test {
namespace {

TEST(PictureChain, CropAndPadMatchFfmpeg)
{
  const std::string src =
      MakeMedia("raw420.nut", "-f lavfi -i testsrc2=size=352x288:rate=25:duration=0.2 -c:v "
                              "rawvideo -pix_fmt yuv420p");
  ASSERT_FALSE(src.empty());
  struct Row
  {
    int cl, cr, ct, cb, pl, pr, pt, pb;
  } rows[] = {{16, 16, 8, 8, 8, 24, 4, 12}, {0, 0, 0, 0, 32, 32, 16, 16}, {18, 14, 6, 10, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    TImageProcessing vp;
    vp.padding_method = IPM_USER;
    vp.crop_left = r.cl, vp.crop_right = r.cr, vp.crop_top = r.ct, vp.crop_bottom = r.cb;
    vp.pad_left = r.pl, vp.pad_right = r.pr, vp.pad_top = r.pt, vp.pad_bottom = r.pb;
    const int inner_w = 352 - r.cl - r.cr, inner_h = 288 - r.ct - r.cb;
    // The output size is exactly the cropped picture plus its borders, which leaves nothing to
    // scale, so a byte-for-byte comparison is possible.
    vp.set_output_resolution(inner_w + r.pl + r.pr, inner_h + r.pt + r.pb);
    bool ok = false;
    const auto mine = ChainFirstPicture(src, vp, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(vp.final_width, inner_w + r.pl + r.pr);
    const std::string expected = (TestFolder() / "chain_expected.yuv").string();
    int status = 0;
    // ffmpeg's crop takes width, height, left and top, and its pad takes the full size and then
    // the picture's position. Right and bottom amounts therefore enter only through the sizes.
    RunCommand("ffmpeg -nostdin -y -v error -i '" + src + "' -frames:v 1 -vf crop=" +
                   std::to_string(inner_w) + ":" + std::to_string(inner_h) + ":" + std::to_string(r.cl) +
                   ":" + std::to_string(r.ct) + ",pad=" + std::to_string(vp.final_width) + ":" +
                   std::to_string(vp.final_height) + ":" + std::to_string(r.pl) + ":" + std::to_string(r.pt) +
                   ":color=black -f rawvideo -pix_fmt yuv420p '" + expected + "'",
               &status);
    ASSERT_EQ(status, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pictures byte by byte.
    EXPECT_TRUE(mine == ReadFileBytes(expected))
        << "crop " << r.cl << "," << r.ct << " pad " << r.pl << "," << r.pt;
  }
}

TEST(PictureChain, PadColourGoesToTheRightPlanes)
{
  const std::string src =
      MakeMedia("raw420.nut", "-f lavfi -i testsrc2=size=352x288:rate=25:duration=0.2 -c:v "
                              "rawvideo -pix_fmt yuv420p");
  TImageProcessing vp;
  vp.padding_method = IPM_USER;
  // 352 + 16 + 16 gives the output width of 384; the height stays at 288, so there are borders
  // only at the sides.
  vp.pad_left = vp.pad_right = 16;
  vp.set_output_resolution(384, 288);
  vp.Setpad_color(0xFF2040C0); // blue-ish: Cb well above Cr
  bool ok = false;
  const auto mine = ChainFirstPicture(src, vp, ok);
  ASSERT_TRUE(ok);
  const std::string expected = (TestFolder() / "pad_colour.yuv").string();
  RunCommand("ffmpeg -nostdin -y -v error -i '" + src +
             "' -frames:v 1 -vf pad=384:288:16:0:color=0x2040C0 -f rawvideo "
             "-pix_fmt yuv420p '" +
             expected + "'");
  const auto ref = ReadFileBytes(expected);
  ASSERT_EQ(ref.size(), mine.size());
  // The planes start at 0, 110592 and 138240. Each first sample lies in the left border, 16 luma
  // or 8 chroma samples wide. Exchanged chroma planes would fail here because the colour's Cb and
  // Cr are far apart.
  const std::size_t y_size = 384 * 288, c_size = 192 * 144;
  // Corner samples of each plane (all padding) within one step of ffmpeg's conversion.
  for (std::size_t at : {std::size_t(0), y_size, y_size + c_size})
    EXPECT_NEAR(int(mine[at]), int(ref[at]), 1) << at;
}

TEST(Deinterlacer, MatchesFiveTapFormula)
{
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (const auto& size : {std::pair{16, 8}, {32, 20}, {4, 4}}) {
    const int w = size.first, h = size.second;
    // Eight spare bytes a row, preset to 0xEE in the target, reveal a write past the picture's
    // width.
    const int stride = w + 8;
    std::vector<std::uint8_t> src(std::size_t(stride * h)), dst(std::size_t(stride * h), 0xEE);
    for (auto& b : src)
      b = std::uint8_t(rng());
    DeinterlacePlane(dst.data(), stride, src.data(), stride, w, h);
    // Rows beyond the top or bottom repeat the edge row, which the filter needs for the first and
    // last odd rows.
    auto at = [&](int y, int x) { return int(src[std::size_t(std::clamp(y, 0, h - 1) * stride + x)]); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int expect = at(y, x);
        // Even rows are copied and odd rows are filtered from source rows only. The weights -1, 4,
        // 2, 4, -1 add up to 8, and the 4 rounds the shift: a flat area of 100 gives 804 >> 3 =
        // 100. The clamp matters at sharp edges, where the sum can fall below 0 or rise above 255.
        if (y & 1)
          expect = std::clamp(
              (-at(y - 2, x) + 4 * at(y - 1, x) + 2 * at(y, x) + 4 * at(y + 1, x) - at(y + 2, x) + 4) >> 3, 0,
              255);
        ASSERT_EQ(dst[std::size_t(y * stride + x)], expect) << w << "x" << h << " at " << x << "," << y;
      }
    EXPECT_EQ(dst[std::size_t(w)], 0xEE); // the stride padding stays untouched
  }
  PlaneView a, b;
  // 718 leaves 2 when divided by 4. The views are empty here, so the size has to be refused before
  // any pixel is touched.
  EXPECT_FALSE(DeinterlaceYuv420(a, b, 718, 576)); // not a multiple of 4
}

TEST(AudioChain, RebuiltOnceOnFormatChange)
{
  TAV_output_stream out(nullptr);
  out.st_codec_id = AV_CODEC_ID_AC3;
  out.channels = 2;
  out.sample_fmt = AV_SAMPLE_FMT_FLT;
  // The codec, channel count and sample format are set before this call, and the chain itself is
  // built by check_audio once a source format arrives.
  out.init_conversion();
  int blocks = 0;
  std::int64_t samples = 0;
  out.PostAudioData = [&](void*, TAudioIO& io) {
    ++blocks;
    samples += io.sample_count();
  };
  LogCapture log;
  TSourceAudioFormat stereo{44100, 2, AV_SAMPLE_FMT_FLTP, 0x3, AV_CODEC_ID_MP2, 1};
  ASSERT_TRUE(out.check_audio(stereo));
  TAudioProcessorChain* first = out.audio_processor();
  ASSERT_NE(first, nullptr);
  // Repeating a format must keep the same chain object, and the first build is not logged as a
  // change.
  EXPECT_TRUE(out.check_audio(stereo));
  EXPECT_EQ(out.audio_processor(), first);
  EXPECT_EQ(log.count_containing("Audio format changed"), 0);

  // The mask 0x60F has six bits set, one for each of the six channels.
  TSourceAudioFormat surround{48000, 6, AV_SAMPLE_FMT_FLTP, 0x60F, AV_CODEC_ID_AC3, 1};
  ASSERT_TRUE(out.check_audio(surround));
  EXPECT_EQ(log.count_containing("Audio format changed in stream #1"), 1);
  EXPECT_EQ(out.current_sample_rate, 48000);
  EXPECT_EQ(out.current_channel_count, 6);
  // A second call with the new format leaves the log count at 1, so the change was remembered and
  // not found again.
  EXPECT_TRUE(out.check_audio(surround));
  EXPECT_EQ(log.count_containing("Audio format changed"), 1);

  // The decoder's planes go in as planes, with the frame's own speaker mask.
  TAudioIO* in = out.audio_processor()->in_pin();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->format(), AD_LINEAR32F);
  EXPECT_EQ(in->sample_rate, 48000);
  EXPECT_EQ(in->mask(), 0x60Fu);
  // Rate and channels return to the first values, but the samples are now 16-bit, and the chain's
  // input must follow that as well.
  TSourceAudioFormat s16p{44100, 2, AV_SAMPLE_FMT_S16P, 0x3, AV_CODEC_ID_MP2, 1};
  ASSERT_TRUE(out.check_audio(s16p));
  EXPECT_EQ(out.audio_processor()->in_pin()->format(), AD_LINEAR16);
}

} // namespace
} // namespace qv::test
