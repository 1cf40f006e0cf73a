/*
 * Checks that re-matrixing YUV to the DVD's matrix gives the same bytes by each route. The
 * reference is the whole-picture converter; against it stand the row procedures at each SIMD level
 * that can run, and the scaler with a source matrix set. Pictures are random but seeded, so two
 * built with equal arguments start out identical and can be compared byte for byte after taking
 * different routes. The last test covers the set-ups in which the scaler must refuse the matrix.
 */
#include "picture/rematrix_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "picture/scaler.h"
#include "picture/yuv_to_yuv.h"

namespace qv {
namespace {

// A tightly packed YUV picture of random limited-range samples, viewed as planes.
struct Yuv
{
  // The planes in view point into this vector, so it must not be resized after construction, nor
  // the struct copied and used through its old view.
  std::vector<uint8_t> bytes;
  PlaneView view;
  int w, h;
  Yuv(AVPixelFormat fmt, int W, int H, uint32_t seed) : w(W), h(H)
  {
    const int size = av_image_get_buffer_size(fmt, w, h, 1);
    // The 64 extra bytes keep a fixed value. As the tests compare whole vectors, a row procedure
    // that writes past the last plane is caught too.
    bytes.assign(static_cast<size_t>(size) + 64, 0xA5);
    int ls[4];
    av_image_fill_arrays(view.data, ls, bytes.data(), fmt, w, h, 1);
    for (int i = 0; i < 4; ++i)
      view.linesize[i] = ls[i];
    std::mt19937 rng(seed);
    // Saturated corners of the gamut as well as ordinary samples, so the clamps are reached.
    for (int i = 0; i < size; ++i)
      bytes[i] = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() & 1 ? 16 : 240) : 16 + rng() % 225);
  }
  // The reference: the converter's whole-picture re-matrixing.
  void RematrixByConverter(TYUVStandard standard)
  {
    TQelPictureBase pic;
    // The format is fixed, so this may only be called on a picture built as yuv420p.
    pic.MapAvPicture(view, w, h, PFMT_YUV420P);
    TYUVtoYUVConverter(PFMT_YUV420P, PFMT_YUV420P, standard).RematrixInPlace(pic);
  }
};

TEST(Rematrix, RowsMatchTheConverterAtEveryLevel)
{
  // Widths on both sides of 16 and 32 make the vector rows finish with left-over pixels, and the
  // odd heights leave a last luma row without a partner.
  const std::pair<int, int> sizes[] = {{1, 1},  {2, 2},  {15, 7}, {17, 9},
                                       {32, 2}, {33, 3}, {47, 5}, {721, 11}};
  for (TYUVStandard standard : {YUVSTD_ITU_709, YUVSTD_FCC, YUVSTD_SMPTE_240M}) {
    const TRematrix m = TRematrix::ToDvd(standard);
    ASSERT_TRUE(m.active);
    if (standard == YUVSTD_ITU_709) {
      EXPECT_TRUE(m.vector_ready) << "HD material would take the scalar rows";
    }
    for (auto [w, h] : sizes) {
      // The seed depends only on the size, so the picture built below for each level starts with
      // the same samples.
      Yuv want(AV_PIX_FMT_YUV420P, w, h, w * 31 + h);
      want.RematrixByConverter(standard);
      for (ESimdLevel level : RunnablePictureSimdLevels()) {
        Yuv got(AV_PIX_FMT_YUV420P, w, h, w * 31 + h);
        const TRematrixRowsProc rows = RematrixRowsFor(level);
        // One chroma row serves two luma rows. With h = 7 the last step is y = 6: it uses chroma
        // row 3 and passes null for the missing second luma row.
        for (int y = 0; y < h; y += 2)
          rows(m, got.view.data[0] + y * got.view.linesize[0],
               y + 1 < h ? got.view.data[0] + (y + 1) * got.view.linesize[0] : nullptr,
               got.view.data[1] + y / 2 * got.view.linesize[1],
               got.view.data[2] + y / 2 * got.view.linesize[2], w);
        ASSERT_EQ(want.bytes, got.bytes)
            << SimdLevelName(level) << " " << w << "x" << h << " standard " << int(standard);
      }
    }
  }
  // These two standards need no change for a DVD, so the matrix stays inactive.
  EXPECT_FALSE(TRematrix::ToDvd(YUVSTD_SMPTE_170M).active);
  EXPECT_FALSE(TRematrix::ToDvd(YUVSTD_ITU_624_4).active);
}

// The scaler's re-matrixed output is its plain output re-matrixed afterwards, whatever the
// back-end path, the mode and the stripes.
TEST(Rematrix, ScalerOutputEqualsScalingThenRematrixing)
{
  const struct
  {
    AVPixelFormat src_av;
    EPixelFormat src;
    int sw, sh, dw, dh;
    EScaler mode;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, PFMT_YUV420P, 1280, 720, 720, 576, SCALER_QEL_LANCZOS},
      {AV_PIX_FMT_YUV420P, PFMT_YUV420P, 1920, 1080, 719, 479, SCALER_QEL_CUBIC},
      {AV_PIX_FMT_YUV420P, PFMT_YUV420P, 1280, 720, 720, 480, SCALER_QEL_FASTLINEAR},
      {AV_PIX_FMT_YUV420P, PFMT_YUV420P, 353, 241, 353, 241, SCALER_QEL_LINEAR},    // a plain copy
      {AV_PIX_FMT_YUV422P, PFMT_YUV422P, 1280, 720, 720, 576, SCALER_QEL_LINEAR},   // scaled, then converted
      {AV_PIX_FMT_YUV422P, PFMT_YUV422P, 721, 577, 721, 577, SCALER_QEL_LINEAR},    // converted only
      {AV_PIX_FMT_YUV420P10LE, PFMT_UNKNOWN, 640, 360, 352, 288, SCALER_QEL_CUBIC}, // libswscale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh) + " mode " + std::to_string(c.mode));
    Yuv in(c.src_av, c.sw, c.sh, 5);
    // Samples are little-endian 16-bit words, so each odd byte is a high byte. Keeping its two
    // lowest bits limits the sample to 1023.
    if (c.src_av == AV_PIX_FMT_YUV420P10LE)
      for (size_t i = 1; i < in.bytes.size(); i += 2)
        in.bytes[i] &= 3; // ten-bit samples
    // One thread and five must agree, since dividing the picture into stripes may not alter the
    // result.
    for (int threads : {1, 5}) {
      // A source without a format of our own is passed by its AVPixelFormat, through the other
      // constructor.
      auto make = [&] {
        return c.src == PFMT_UNKNOWN ? std::make_unique<TQelScaler>(c.sw, c.sh, c.src_av, c.dw, c.dh,
                                                                    AV_PIX_FMT_YUV420P, c.mode, threads)
                                     : std::make_unique<TQelScaler>(c.sw, c.sh, c.src, c.dw, c.dh,
                                                                    PFMT_YUV420P, c.mode, threads);
      };
      // Two scalers with the same settings; only the second is given a source matrix.
      auto plain = make(), fused = make();
      ASSERT_TRUE(plain->Initialized() && fused->Initialized());
      ASSERT_TRUE(fused->SetSourceMatrix(YUVSTD_ITU_709));
      // Both targets start from the same seed, so bytes that scaling does not touch, such as the
      // tail, compare equal.
      Yuv want(AV_PIX_FMT_YUV420P, c.dw, c.dh, 1), got(AV_PIX_FMT_YUV420P, c.dw, c.dh, 1);
      plain->scale(&in.view, &want.view);
      want.RematrixByConverter(YUVSTD_ITU_709);
      // Twice: the second frame must not be re-matrixed twice over or set up differently.
      for (int frame = 0; frame < 2; ++frame) {
        fused->scale(&in.view, &got.view);
        ASSERT_EQ(want.bytes, got.bytes) << threads << " threads, frame " << frame;
      }
      // The DVD's own matrix switches the re-matrixing off again.
      ASSERT_TRUE(fused->SetSourceMatrix(YUVSTD_SMPTE_170M));
      Yuv unchanged(AV_PIX_FMT_YUV420P, c.dw, c.dh, 1);
      // Scaled anew, because want was re-matrixed in place above.
      plain->scale(&in.view, &want.view);
      fused->scale(&in.view, &unchanged.view);
      ASSERT_EQ(want.bytes, unchanged.bytes);
    }
  }
}

TEST(Rematrix, RefusedWhereItCannotApply)
{
  // The target is RGB, so there is no YUV output to re-matrix.
  TQelScaler rgb(64, 64, PFMT_YUV420P, 32, 32, PFMT_BGRA32, SCALER_QEL_CUBIC, 1);
  EXPECT_FALSE(rgb.SetSourceMatrix(YUVSTD_ITU_709));
  EXPECT_TRUE(rgb.SetSourceMatrix(YUVSTD_SMPTE_170M)) << "nothing asked, nothing refused";
  // A rectangle on an odd row would pair luma rows with the wrong chroma row.
  TQelPictureBase src, dst;
  // No planes are set: the scalers are only constructed and asked, never run.
  src.width = 64;
  src.height = 64;
  src.pixel_format = PFMT_YUV420P;
  dst = src;
  // The target starts at row 3. Taken in pairs, rows 3 and 4 would share one chroma row, although
  // row 3 belongs to chroma row 1 and row 4 to chroma row 2.
  TQelScaler odd(src, TRect{0, 0, 64, 64}, dst, TRect{2, 3, 34, 35}, SCALER_QEL_CUBIC, 1);
  EXPECT_FALSE(odd.SetSourceMatrix(YUVSTD_ITU_709));
}

} // namespace
} // namespace qv
