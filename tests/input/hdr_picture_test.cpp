// HDR sources (PQ and HLG) on the picture chain the conversion and the preview share: they
// come out as the same pattern coded straight to standard range would, and only those two
// transfers change what the chain does.
#include "common/picture_bytes.h"
#include "hdr_pattern.h"
#include "input_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace qv::test {
namespace {

constexpr int kW = 720, kH = 576;

std::string PatternFile(PatternCoding coding)
{
  return PatternVideo(std::string(QV_TEST_BUILD_DIR) + "/input_media", coding, 1);
}

// Mean absolute difference of one plane of two packed 4:2:0 pictures.
double PlaneMad(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int plane)
{
  const std::size_t luma = std::size_t(kW) * kH, chroma = luma / 4;
  const std::size_t start = plane == 0 ? 0 : luma + std::size_t(plane - 1) * chroma;
  const std::size_t n = plane == 0 ? luma : chroma;
  double sum = 0;
  for (std::size_t i = start; i < start + n; ++i)
    sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(n);
}

void Stretch(TImageProcessing& vp)
{
  vp.padding_method = IPM_STRETCH;
  vp.set_output_resolution(kW, kH);
}

// Mean luma of the white bar (the pattern's top left corner).
double WhiteBar(const std::vector<std::uint8_t>& picture)
{
  double sum = 0;
  int n = 0;
  for (int y = 40; y < 240; ++y)
    for (int x = 10; x < 80; ++x, ++n)
      sum += picture[std::size_t(y) * kW + x];
  return sum / n;
}

TEST(HdrPicture, PqAndHlgComeOutAsTheStandardRangePattern)
{
  const std::string sdr = PatternFile(PatternCoding::Sdr);
  ASSERT_FALSE(sdr.empty());
  TImageProcessing vp;
  Stretch(vp);
  bool ok = false;
  const auto want = ChainFirstPicture(sdr, vp, ok);
  ASSERT_TRUE(ok);
  // The highlights of content graded to 1000 cd/m2 are rolled off, which takes the reference
  // white (the pattern's white) to about 214 and the top of the grey ramp down with it: that
  // makes most of the luma difference. Content that goes no higher than the reference white
  // keeps it; what is left there is rounding in the 10-bit HDR codes, which the standard-range
  // transfer magnifies in the components near zero of the saturated bars.
  const struct
  {
    const char* what;
    PatternCoding coding;
    double luma, chroma, white_min, white_max;
    const char* logged;
  } rows[] = {{"PQ to 1000 cd/m2", PatternCoding::Pq, 4.0, 2.5, 205, 225, "HDR (PQ, 1000 cd/m2 peak) to"},
              {"PQ to the reference white", PatternCoding::PqToWhite, 1.5, 2.0, 232, 236,
               "HDR (PQ, 203 cd/m2 peak) to"},
              {"HLG", PatternCoding::Hlg, 4.0, 2.0, 205, 225, "HDR (HLG) to"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string src = PatternFile(r.coding);
    ASSERT_FALSE(src.empty());
    TImageProcessing hvp;
    Stretch(hvp);
    LogCapture log;
    const auto got = ChainFirstPicture(src, hvp, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(log.count_containing(r.logged), 1);
    ASSERT_EQ(got.size(), want.size());
    const double mad[3] = {PlaneMad(got, want, 0), PlaneMad(got, want, 1), PlaneMad(got, want, 2)};
    EXPECT_LT(mad[0], r.luma);
    EXPECT_LT(mad[1], r.chroma);
    EXPECT_LT(mad[2], r.chroma);
    const double white = WhiteBar(got);
    EXPECT_GE(white, r.white_min);
    EXPECT_LE(white, r.white_max);
    std::printf("%s: mean difference Y %.2f Cb %.2f Cr %.2f, white %.1f\n", r.what, mad[0], mad[1], mad[2],
                white);
  }
}

// The first decoded picture of a file.
AvFramePtr FirstPicture(TAv_input_file& f)
{
  AvPacketPtr pkt(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  TAV_Input_Stream* s = nullptr;
  bool got = false, changed = false;
  while (!got && f.read_frame(pkt.get(), s))
    if (s->stream_index == f.video_stream_index()) f.decode_video(pkt.get(), frame.get(), got, changed);
  return got ? std::move(frame) : nullptr;
}

TEST(HdrPicture, OnlyThePqAndHlgTransfersChangeThePicture)
{
  const std::string src = PatternFile(PatternCoding::Pq);
  ASSERT_FALSE(src.empty());
  auto f = SourceOf({src});
  ASSERT_TRUE(f->open() && f->re_open() && f->open_decoders());
  AvFramePtr frame = FirstPicture(*f);
  ASSERT_TRUE(frame);
  TAV_Input_Stream* s = f->av_input_stream(f->video_stream_index());
  TImageProcessing vp;
  Stretch(vp);
  AvFramePtr out(av_frame_alloc());
  // The same 10-bit picture under other transfer tags, through the conversion's chain or the
  // preview's: every standard-range tag gives the picture the chain always gave (it never
  // read the transfer), the two HDR transfers give another.
  auto chain = [&](AVColorTransferCharacteristic trc, bool preview) {
    frame->color_trc = trc;
    EXPECT_TRUE(s->init_video_processing(vp, false, false, preview, frame.get()));
    EXPECT_TRUE(s->process_video(frame.get(), out.get()));
    return PackedYuv420(*out, kW, kH);
  };
  const auto standard = chain(AVCOL_TRC_BT709, false);
  for (auto trc : {AVCOL_TRC_UNSPECIFIED, AVCOL_TRC_BT2020_10, AVCOL_TRC_BT2020_12, AVCOL_TRC_SMPTE170M,
                   AVCOL_TRC_IEC61966_2_1, AVCOL_TRC_LINEAR, AVCOL_TRC_SMPTE428})
    EXPECT_TRUE(chain(trc, false) == standard) << av_color_transfer_name(trc);
  const auto pq = chain(AVCOL_TRC_SMPTE2084, false);
  EXPECT_FALSE(pq == standard);
  EXPECT_TRUE(chain(AVCOL_TRC_SMPTE2084, true) == pq) << "the preview shows another picture";
  const auto hlg = chain(AVCOL_TRC_ARIB_STD_B67, false);
  EXPECT_FALSE(hlg == standard);
  EXPECT_FALSE(hlg == pq);
}

} // namespace
} // namespace qv::test
