// Whole-picture scaling at every instruction-set level against the scalar procedures: the
// vector passes (line by line or eight lines at a time, with or without re-matrixing, on one
// stripe or several) must write the scalar bytes for every mode on the DVD down-conversions.
#include "picture/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "picture/line_filter.h"
#include "picture/simd_dispatch.h"

namespace qv {
namespace {

struct Frame
{
  std::vector<uint8_t> bytes;
  PlaneView view;
  Frame(int w, int h, uint32_t seed)
  {
    // Lines padded as decoders deliver them, so line size and width differ.
    const int aligned = (w + 31) & ~31;
    int ls[4];
    av_image_fill_linesizes(ls, AV_PIX_FMT_YUV420P, aligned);
    const int size = av_image_fill_arrays(view.data, ls, nullptr, AV_PIX_FMT_YUV420P, aligned, h, 32);
    bytes.assign(static_cast<size_t>(size) + 64, 0);
    av_image_fill_arrays(view.data, ls, bytes.data(), AV_PIX_FMT_YUV420P, aligned, h, 32);
    for (int i = 0; i < 4; ++i)
      view.linesize[i] = ls[i];
    // Smooth areas, hard edges and noise: overshoot must be clipped alike on every level.
    std::mt19937 rng(seed);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() & 1) * 255 : (i / 7 + (rng() & 31)) & 255);
  }
};

std::vector<uint8_t> Scaled(const Frame& in, int sw, int sh, int dw, int dh, EScaler mode, int threads,
                            bool rematrix)
{
  TQelScaler scaler(sw, sh, PFMT_YUV420P, dw, dh, PFMT_YUV420P, mode, threads);
  EXPECT_TRUE(scaler.Initialized());
  if (rematrix) {
    EXPECT_TRUE(scaler.SetSourceMatrix(YUVSTD_ITU_709));
  }
  Frame out(dw, dh, 0);
  scaler.scale(&in.view, &out.view);
  return out.bytes;
}

TEST(ScalerSimd, EveryModeWritesTheScalarBytes)
{
  const EScaler modes[] = {SCALER_QEL_FASTLINEAR, SCALER_QEL_LINEAR, SCALER_QEL_CUBIC, SCALER_QEL_LANCZOS,
                           SCALER_QEL_SPLINE};
  const struct
  {
    int sw, sh, dw, dh;
  } sizes[] = {{1280, 720, 720, 576},
               {1920, 1080, 720, 480},
               {1440, 1080, 704, 576},
               {1279, 719, 353, 241},
               {352, 288, 720, 576}};
  const ESimdLevel detected = LineProcsLevel();
  for (const auto& z : sizes) {
    const Frame in(z.sw, z.sh, static_cast<uint32_t>(z.sw + z.dh));
    for (EScaler mode : modes)
      for (bool rematrix : {false, true}) {
        SCOPED_TRACE(std::string(ScalerInfos[mode].name) + " " + std::to_string(z.sw) + "x" +
                     std::to_string(z.sh) + " -> " + std::to_string(z.dw) + "x" + std::to_string(z.dh) +
                     (rematrix ? " re-matrixed" : ""));
        use_line_procs(ESimdLevel::Scalar);
        const auto want = Scaled(in, z.sw, z.sh, z.dw, z.dh, mode, 1, rematrix);
        for (ESimdLevel level : RunnablePictureSimdLevels()) {
          if (level == ESimdLevel::Scalar) continue;
          use_line_procs(level);
          for (int threads : {1, 3, 8}) {
            const auto got = Scaled(in, z.sw, z.sh, z.dw, z.dh, mode, threads, rematrix);
            ASSERT_EQ(want.size(), got.size());
            const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
            ASSERT_TRUE(diff.first == want.end())
                << SimdLevelName(level) << ", " << threads << " threads: byte " << (diff.first - want.begin())
                << " is " << int(*diff.second) << ", not " << int(*diff.first);
          }
        }
      }
  }
  use_line_procs(detected);
}

} // namespace
} // namespace qv
