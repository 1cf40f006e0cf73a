// HDR sources (PQ and HLG) on the picture chain the conversion and the preview share: they
// come out as the same pattern coded straight to standard range would, and only those two
// transfers change what the chain does.
#include "common/picture_bytes.h"
#include "hdr_pattern.h"
#include "input_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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

TEST(HdrPicture, PqAndHlgComeOutAsTheStandardRangePattern)
{
  const std::string sdr = PatternFile(PatternCoding::Sdr);
  ASSERT_FALSE(sdr.empty());
  TImageProcessing vp;
  Stretch(vp);
  bool ok = false;
  const auto want = ChainFirstPicture(sdr, vp, ok);
  ASSERT_TRUE(ok);
  for (PatternCoding coding : {PatternCoding::Pq, PatternCoding::Hlg}) {
    SCOPED_TRACE(coding == PatternCoding::Pq ? "PQ" : "HLG");
    const std::string src = PatternFile(coding);
    ASSERT_FALSE(src.empty());
    TImageProcessing hvp;
    Stretch(hvp);
    const auto got = ChainFirstPicture(src, hvp, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), want.size());
    {
      FILE* f =
          std::fopen(coding == PatternCoding::Pq ? "/tmp/hdrx/got_pq.yuv" : "/tmp/hdrx/got_hlg.yuv", "wb");
      std::fwrite(got.data(), 1, got.size(), f);
      std::fclose(f);
      f = std::fopen("/tmp/hdrx/want.yuv", "wb");
      std::fwrite(want.data(), 1, want.size(), f);
      std::fclose(f);
    }
    for (int p = 0; p < 3; ++p) {
      const double mad = PlaneMad(got, want, p);
      std::printf("plane %d: mean difference %.2f\n", p, mad);
      EXPECT_LT(mad, 3.0) << "plane " << p;
    }
  }
}

} // namespace
} // namespace qv::test
