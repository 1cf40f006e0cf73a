/*
 * Drives TResampler_Context from end to end: a context is built from a source and a destination
 * rectangle with a thread count, sometimes also a kernel and a thread pool, and Scale then moves
 * pixels between two pictures. The pictures come from Pic, which allocates and fills the planes,
 * while Randomise and Bytes supply repeatable content and flat snapshots to compare. Many checks
 * are exact, such as equal bytes for different thread counts; the comparison with ffmpeg accepts
 * small differences. Kernels reach the context as raw pointers, so the tests keep them alive
 * longer than the context that uses them.
 */
#include "picture/resampler_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "foundation/thread_pool.h"
#include "picture/resample_kernels.h"
#include "scaler_media.h"

namespace qv {
namespace {

using testmedia::Planar8Dims;

// Chroma rows are rounded up by negating, shifting and negating again: 287 rows with a shift of 1
// give -287 >> 1 = -144, so 144 rows, where a plain shift would drop the last one. Planes 0 and 3,
// and formats whose type is not PT_PLANAR, keep h.
int PlaneRows(const TQelPictureBase& p, int plane, int h)
{
  const auto& fi = FormatInfo(p.pixel_format);
  return (plane == 1 || plane == 2) && fi.pixel_type == PT_PLANAR ? -((-h) >> fi.y_chroma_shift) : h;
}

// A picture that frees itself.
struct Pic : TQelPictureBase
{
  Pic(int w, int h, EPixelFormat f, bool alpha = false, uint8_t fill = 0)
  {
    // EXPECT is used because ASSERT returns from the enclosing function with a value, which a
    // constructor cannot do; a failed allocation is reported and the null planes are skipped
    // below.
    EXPECT_TRUE(alloc(w, h, f, alpha));
    // The fill covers linesize rather than width, so padding at the end of a line holds a known
    // byte too and Bytes can compare whole lines.
    for (int p = 0; p < 4; ++p)
      if (data[p]) std::memset(data[p], fill, static_cast<size_t>(linesize[p]) * PlaneRows(*this, p, h));
  }
  // The planes belong to this object, which is why copying is deleted: a second Pic with the same
  // pointers would free them again.
  ~Pic() { free(); }
  Pic(const Pic&) = delete;
};

// The generator restarts from the seed, so the same layout and seed give the same content in each
// run. Whole lines are written, padding included.
void Randomise(const TQelPictureBase& p, int h, uint32_t seed)
{
  std::mt19937 rng(seed);
  for (int i = 0; i < 4; ++i)
    if (p.data[i])
      for (int y = 0; y < PlaneRows(p, i, h); ++y)
        for (int x = 0; x < p.linesize[i]; ++x)
          p.data[i][static_cast<std::ptrdiff_t>(y) * p.linesize[i] + x] = static_cast<uint8_t>(rng());
}

// Joins the planes that exist, in plane order, as whole lines with their padding. Two snapshots
// are comparable only if both pictures have the same layout and had the same padding bytes before
// scaling.
std::vector<uint8_t> Bytes(const TQelPictureBase& p, int h)
{
  std::vector<uint8_t> out;
  for (int i = 0; i < 4; ++i)
    if (p.data[i])
      out.insert(out.end(), p.data[i], p.data[i] + static_cast<size_t>(p.linesize[i]) * PlaneRows(p, i, h));
  return out;
}

TEST(ResamplerContext, RectanglesAndClipping)
{
  // The source has height 10 but width 0, which is enough to make the context empty. Scale must
  // then return without touching b, whose fill of 9 survives.
  TResampler_Context empty(TRect{0, 0, 0, 10}, TRect{0, 0, 10, 10}, 1);
  EXPECT_TRUE(empty.Empty());
  Pic a(16, 16, PFMT_YUV420P, false, 7), b(16, 16, PFMT_YUV420P, false, 9);
  empty.Scale(a, b);
  EXPECT_EQ(9, b.data[0][0]);

  TRect s{0, 0, 100, 100}, d{0, 0, 200, 200};
  // The source is cut to its left half, 50 of 100 columns, and the destination follows at the same
  // 2:1 scale, from 200 columns to 100.
  EXPECT_TRUE(ClipResampleRects(s, d, TRect{0, 0, 50, 100}, TRect{0, 0, 200, 200}));
  EXPECT_EQ((TRect{0, 0, 50, 100}), s);
  EXPECT_EQ((TRect{0, 0, 100, 200}), d);
  TRect s2{0, 0, 100, 100}, d2{0, 0, 200, 200};
  // The destination limits start at 300, beyond the rectangle that ends at 200, so nothing remains
  // and the result is false.
  EXPECT_FALSE(ClipResampleRects(s2, d2, TRect{0, 0, 50, 100}, TRect{300, 300, 400, 400}));
  // Position does not count, just width and height: 2x2 against 2x3 differs, while 2x2 at (1, 1)
  // equals 2x2 at the origin.
  EXPECT_TRUE(RectSizeDiffers(TRect{0, 0, 2, 2}, TRect{1, 1, 3, 4}));
  EXPECT_FALSE(RectSizeDiffers(TRect{0, 0, 2, 2}, TRect{1, 1, 3, 3}));
}

TEST(ResamplerContext, StripesKeepThirtyTwoRowsAndChromaGroups)
{
  // Expected split of dst_h rows. 575 rows on 5 threads would be 115 each, which is odd, so the
  // first stripe takes 116 and the next one starts on an even row. 31 rows are too few to divide
  // and stay in one stripe. With 16 threads 288 rows still give 8 stripes of 36.
  struct Case
  {
    int dst_h, threads, stripes, first_rows;
  } cases[] = {{288, 8, 8, 36}, {288, 16, 8, 36}, {100, 4, 2, 50}, {575, 5, 5, 116}, {31, 8, 1, 31}};
  for (auto c : cases) {
    TQelLinearKernel k;
    TResampler_Context ctx(TRect{0, 0, 720, 576}, TRect{0, 0, 352, c.dst_h}, &k, nullptr, c.threads);
    Pic s(720, 576, PFMT_YUV420P), d(352, c.dst_h, PFMT_YUV420P);
    // The constructor receives no pixel format, so the chroma split can be checked only after
    // Scale has seen the pictures.
    ctx.Scale(s, d);
    ASSERT_TRUE(ctx.Initialized());
    ASSERT_EQ(c.stripes, static_cast<int>(ctx.buffers.size())) << c.dst_h << "/" << c.threads;
    EXPECT_EQ(c.first_rows, ctx.buffers[0].line_count);
    // Running totals prove that the stripes join without gap or overlap, in luma rows and in
    // subsampled rows.
    int next = 0, next_ss = 0;
    for (auto& b : ctx.buffers) {
      EXPECT_EQ(next, b.start_line);
      // In 4:2:0 one chroma row serves two luma rows. A stripe starting on an odd row would share
      // a chroma row with the stripe before it.
      EXPECT_EQ(0, b.start_line % 2);
      EXPECT_EQ(next_ss, b.ss_start_line);
      next += b.line_count;
      next_ss += b.ss_line_count;
    }
    EXPECT_EQ(c.dst_h, next);
    // Odd heights round up: 575 luma rows need 288 chroma rows.
    EXPECT_EQ((c.dst_h + 1) / 2, next_ss);
  }
}

// Every row written, and the same bytes whatever the number of stripes and threads.
TEST(ResamplerContext, OutputIndependentOfThreadCount)
{
  const struct
  {
    EPixelFormat fmt;
    int sw, sh, dw, dh;
  } jobs[] = {{PFMT_YUV420P, 720, 576, 352, 287},
              {PFMT_YUV420P, 353, 241, 720, 575},
              {PFMT_BGRA32, 300, 200, 640, 479},
              {PFMT_RGB24, 640, 480, 301, 233},
              {PFMT_YUV410P, 200, 300, 150, 403}};
  // One pool serves all the contexts below, and Init has to run before the first of them uses it.
  auto pool = std::make_shared<TQelMP>();
  pool->Init();
  for (auto j : jobs) {
    Pic src(j.sw, j.sh, j.fmt);
    Randomise(src, j.sh, 3);
    // Set by the pass with one thread, which has to come first because the later passes compare
    // against it.
    std::vector<uint8_t> reference;
    for (int threads = 1; threads <= 8; ++threads) {
      TQelLanczosKernel k;
      TResampler_Context ctx(TRect{0, 0, j.sw, j.sh}, TRect{0, 0, j.dw, j.dh}, &k, nullptr, threads, pool);
      // Each pass starts from the same fill, so bytes that scaling does not reach, such as line
      // padding, are equal in the snapshots.
      Pic dst(j.dw, j.dh, j.fmt, false, 0xCD);
      // Sentinel bytes that no valid output of a limited-range picture holds.
      ctx.Scale(src, dst);
      ASSERT_TRUE(ctx.Initialized());
      const auto bytes = Bytes(dst, j.dh);
      if (threads == 1)
        reference = bytes;
      else
        ASSERT_EQ(reference, bytes) << FormatInfo(j.fmt).name << " with " << threads << " threads";
    }
    // No row is left as it was: scale a black picture over a white one.
    Pic black(j.sw, j.sh, j.fmt, false, 0);
    // The source is zero in all planes and the destination 255, so a row that some stripe skipped
    // still begins with 255. Looking at the first byte of a row is enough for that.
    Pic white(j.dw, j.dh, j.fmt, false, 255);
    TQelLanczosKernel k;
    TResampler_Context ctx(TRect{0, 0, j.sw, j.sh}, TRect{0, 0, j.dw, j.dh}, &k, nullptr, 5, pool);
    ctx.Scale(black, white);
    const auto& fi = FormatInfo(j.fmt);
    for (int p = 0; p < 3; ++p) {
      if (!white.data[p]) continue;
      // The row count is rounded up as in PlaneRows. For 403 rows and a shift of 2 that is 101
      // chroma rows, the last of them covering just three luma rows.
      const int rows = p == 0 ? j.dh : -((-j.dh) >> fi.y_chroma_shift);
      for (int y = 0; y < rows; ++y)
        ASSERT_NE(255, white.data[p][static_cast<std::ptrdiff_t>(y) * white.linesize[p]])
            << fi.name << " plane " << p << " row " << y;
    }
  }
}

TEST(ResamplerContext, LineSizeMayChangeBetweenFrames)
{
  TQelCubicKernel k;
  // One context handles both frames, so offsets worked out from the first frame's line sizes must
  // not be reused for the second.
  TResampler_Context ctx(TRect{0, 0, 64, 48}, TRect{0, 0, 40, 30}, &k, nullptr, 1);
  Pic src(64, 48, PFMT_YUV420P), dst1(40, 30, PFMT_YUV420P), dst2(40, 30, PFMT_YUV420P);
  Randomise(src, 48, 11);
  ctx.Scale(src, dst1);
  // The same pixels with wider lines.
  Pic wide(128, 48, PFMT_YUV420P);
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? 24 : 48, cols = p ? 32 : 64;
    for (int y = 0; y < rows; ++y)
      std::memcpy(wide.data[p] + y * wide.linesize[p], src.data[p] + y * src.linesize[p], cols);
  }
  // Copying the base part gives a second description of the same planes without the destructor of
  // Pic. It is valid while wide lives, and setting its width to 64 leaves the long lines of wide
  // in place.
  TQelPictureBase view = wide;
  view.width = 64;
  view.pixel_format = PFMT_YUV420P;
  ctx.Scale(view, dst2);
  for (int p = 0; p < 3; ++p) {
    // Comparison stops at the visible columns, since bytes behind them are not part of the scaled
    // picture.
    const int rows = p ? 15 : 30, cols = p ? 20 : 40;
    for (int y = 0; y < rows; ++y)
      ASSERT_EQ(0,
                std::memcmp(dst1.data[p] + y * dst1.linesize[p], dst2.data[p] + y * dst2.linesize[p], cols));
  }
}

TEST(ResamplerContext, BlendModesAndTransparentSources)
{
  // Fully transparent sources leave the destination untouched in every mode and family.
  struct Case
  {
    // scaled selects between a 20x16 destination and one of the source's size, so blending is
    // tried with and without resampling. The last entry differs from the others: it has neither an
    // alpha plane nor a zero master alpha, and BM_ALPHAIN is expected to leave the destination
    // alone anyway.
    EPixelFormat fmt;
    EBlendingMode mode;
    uint8_t main_alpha;
    bool alpha_plane;
    bool scaled;
  } cases[] = {
      {PFMT_BGRA32, BM_ALPHAOVER, 0, false, true},    {PFMT_BGRA32, BM_ALPHAOVER, 255, false, true},
      {PFMT_BGRA32, BM_ALPHAOVER, 128, false, false}, {PFMT_ARGB32, BM_ALPHAOVER, 200, false, true},
      {PFMT_BGRA32, BM_ALPHAMASTER, 0, false, true},  {PFMT_RGB24, BM_ALPHAMASTER, 0, false, true},
      {PFMT_YUV420P, BM_ALPHAMASTER, 0, false, true}, {PFMT_YUV420P, BM_ALPHAOVER, 255, true, true},
      {PFMT_YUV420P, BM_ALPHAOVER, 100, true, false}, {PFMT_YUV422P, BM_ALPHAOVER, 255, true, true},
      {PFMT_YUV420P, BM_ALPHAIN, 255, false, true},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::string(FormatInfo(c.fmt).name) + " mode " + std::to_string(c.mode) + " alpha " +
                 std::to_string(c.main_alpha));
    Pic src(40, 30, c.fmt, c.alpha_plane, 200),
        dst(c.scaled ? 20 : 40, c.scaled ? 16 : 30, c.fmt, c.alpha_plane, 50);
    Randomise(dst, dst.height, 5);
    // Alpha zero everywhere: the alpha plane, or the alpha byte of every pixel.
    if (c.alpha_plane)
      std::memset(src.data[3], 0, static_cast<size_t>(src.linesize[3]) * PlaneRows(src, 3, 30));
    // Alpha sits inside the pixel when the format places it in plane 0; -1 means there is no such
    // byte. The 4 * x step below relies on those formats having four bytes per pixel.
    const int ab = FormatInfo(c.fmt).alpha_plane == 0 ? FormatInfo(c.fmt).alpha_bytepos : -1;
    if (ab >= 0)
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
          src.data[0][y * src.linesize[0] + 4 * x + ab] = 0;
    src.blend_mode = c.mode;
    src.main_alpha = c.main_alpha;
    const auto before = Bytes(dst, dst.height);
    TQelLinearKernel k;
    // The snapshot is taken before this point and after the destination was randomised, so any
    // blended pixel would very likely change it.
    TResampler_Context ctx(TRect{0, 0, 40, 30}, dst.GetBoundsRect(), &k, nullptr, 1);
    ctx.Scale(src, dst);
    EXPECT_EQ(before, Bytes(dst, dst.height));
  }

  // Opaque per-pixel alpha gives the plain result; half master alpha lands in between.
  Pic src(40, 30, PFMT_YUV420P, true, 200), plain(20, 16, PFMT_YUV420P, true, 50),
      over(20, 16, PFMT_YUV420P, true, 50);
  std::memset(src.data[3], 255, static_cast<size_t>(src.linesize[3]) * 30);
  TQelLinearKernel k;
  {
    // This run happens before blend_mode is set and supplies the plain result that the opaque
    // blend must reproduce, alpha plane included.
    TResampler_Context ctx(TRect{0, 0, 40, 30}, TRect{0, 0, 20, 16}, &k, nullptr, 1);
    ctx.Scale(src, plain);
  }
  src.blend_mode = BM_ALPHAOVER;
  src.main_alpha = 255;
  {
    TResampler_Context ctx(TRect{0, 0, 40, 30}, TRect{0, 0, 20, 16}, &k, nullptr, 1);
    ctx.Scale(src, over);
  }
  EXPECT_EQ(Bytes(plain, 16), Bytes(over, 16));
  Pic half(20, 16, PFMT_YUV420P, false, 50);
  src.blend_mode = BM_ALPHAMASTER;
  src.main_alpha = 128;
  TResampler_Context ctx(TRect{0, 0, 40, 30}, TRect{0, 0, 20, 16}, &k, nullptr, 1);
  ctx.Scale(src, half);
  // (200 * 128 + 50 * 127) / 255 = 125.3, which rounds to 125. Pic fills the chroma planes with
  // the same bytes as luma, so they give the same value.
  EXPECT_EQ(125, half.data[0][0]); // 200 over 50 at 128/255
  EXPECT_EQ(125, half.data[1][0]);
}

TEST(ResamplerContext, AlphaPlaneAppearingAfterTheFirstFrame)
{
  TQelLinearKernel k;
  // The same context takes a frame without an alpha plane and then one with it, while size and
  // format stay unchanged.
  TResampler_Context ctx(TRect{0, 0, 40, 30}, TRect{0, 0, 20, 16}, &k, nullptr, 1);
  Pic plain(40, 30, PFMT_YUV420P, false, 200), dst(20, 16, PFMT_YUV420P, false, 50);
  ctx.Scale(plain, dst);
  Pic with_alpha(40, 30, PFMT_YUV420P, true, 100);
  with_alpha.blend_mode = BM_ALPHAOVER;
  with_alpha.main_alpha = 255;
  ctx.Scale(with_alpha, dst);
  EXPECT_EQ(100, dst.data[0][0]);
}

TEST(ResamplerContext, SameSizeCopiesAndUnsupportedFormats)
{
  Pic src(720, 576, PFMT_YUV420P), dst(720, 576, PFMT_YUV420P);
  Randomise(src, 576, 17);
  // Equal rectangles need no kernel; the context marks itself no_scaling and the planes must
  // arrive unchanged even with four threads requested.
  TResampler_Context copy(TRect{0, 0, 720, 576}, TRect{0, 0, 720, 576}, 4);
  EXPECT_TRUE(copy.no_scaling);
  copy.Scale(src, dst);
  const int bpp[3] = {1, 1, 1};
  const auto dims = Planar8Dims(720, 576, 1, 1);
  EXPECT_EQ(testmedia::SavePlanes(src, dims, bpp), testmedia::SavePlanes(dst, dims, bpp));

  Pic nv(64, 64, PFMT_NV12, false, 1), out(32, 32, PFMT_NV12, false, 9);
  TResampler_Context nvctx(TRect{0, 0, 64, 64}, TRect{0, 0, 32, 32}, 1);
  nvctx.Scale(nv, out);
  // For NV12 the context stays uninitialised, and Scale leaves the destination at its fill of 9
  // instead of reporting an error through a return value.
  EXPECT_FALSE(nvctx.Initialized());
  EXPECT_EQ(9, out.data[0][0]);
}

// A destination rectangle inside a bigger picture: only the rectangle changes.
TEST(ResamplerContext, WritesOnlyTheDestinationRectangle)
{
  for (EPixelFormat f : {PFMT_YUV420P, PFMT_BGRA32, PFMT_RGB24}) {
    Pic src(50, 40, f, false, 0), dst(100, 80, f, false, 255);
    // The rectangle is 37x29, odd in both directions, and starts at an even position so that it
    // begins on a whole chroma sample in 4:2:0.
    const TRect r{30, 20, 30 + 37, 20 + 29};
    TQelCubicKernel k;
    TResampler_Context ctx(TRect{0, 0, 50, 40}, r, &k, nullptr, 3);
    ctx.Scale(src, dst);
    const auto& fi = FormatInfo(f);
    // Step between neighbouring pixels in plane 0: 1 for planar, 3 for RGB24, 4 for BGRA32. The
    // test looks at the first byte of each pixel.
    const int bytes = fi.pixel_type == PT_PLANAR ? 1 : fi.bpp / 8;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        // Right and Bottom are exclusive: columns 30 to 66 and rows 20 to 48 must change, while
        // column 67 and row 49 must still be white.
        const bool inside = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        const uint8_t v = dst.data[0][y * dst.linesize[0] + x * bytes];
        ASSERT_EQ(inside, v != 255) << FormatInfo(f).name << " at " << x << "," << y;
      }
  }
}

// Independent reference: ffmpeg's own bilinear and lanczos scalers on testsrc2.
TEST(ResamplerContext, MatchesFfmpegScaling)
{
  const auto raw = testmedia::TestSource(1920, 1080, "yuv420p");
  ASSERT_FALSE(raw.empty()) << "ffmpeg did not make the test picture";
  Pic src(1920, 1080, PFMT_YUV420P);
  const int bpp[3] = {1, 1, 1};
  testmedia::LoadPlanes(raw, src, Planar8Dims(1920, 1080, 1, 1), bpp);
  // Pairs ffmpeg's scaler flags with the number given to CreateKernel, so the two have to be
  // changed together. The last size enlarges the picture, the others shrink it.
  const struct
  {
    const char* flags;
    int kernel;
    int dw, dh;
  } cases[] = {{"bilinear", 2, 720, 576},
               {"lanczos", 9, 720, 576},
               {"bicubic", 7, 720, 480},
               {"lanczos", 9, 2048, 1152}};
  for (auto c : cases) {
    const auto want = testmedia::FfmpegScaled(1920, 1080, "yuv420p", c.dw, c.dh, "yuv420p", c.flags);
    ASSERT_FALSE(want.empty());
    auto kernel = CreateKernel(c.kernel);
    TResampler_Context ctx(TRect{0, 0, 1920, 1080}, TRect{0, 0, c.dw, c.dh}, kernel.get(), nullptr, 4);
    Pic dst(c.dw, c.dh, PFMT_YUV420P);
    ctx.Scale(src, dst);
    const auto dims = Planar8Dims(c.dw, c.dh, 1, 1);
    const auto got = testmedia::SavePlanes(dst, dims, bpp);
    // Has to hold before the Psnr calls, which walk both buffers with lengths taken from this
    // side.
    ASSERT_EQ(want.size(), got.size());
    const size_t ysize = static_cast<size_t>(c.dw) * c.dh;
    // Luma comes first in the packed buffers and both chroma planes follow, so ysize splits them.
    // With a peak of 255, 38 dB means a mean squared error of about 10.3, or roughly 3 levels.
    const double py = testmedia::Psnr(got.data(), want.data(), ysize);
    const double pc = testmedia::Psnr(got.data() + ysize, want.data() + ysize, got.size() - ysize);
    EXPECT_GE(py, 38.0) << c.flags << " luma " << c.dw << "x" << c.dh;
    EXPECT_GE(pc, 38.0) << c.flags << " chroma " << c.dw << "x" << c.dh;
    // The width is part of the key because lanczos runs twice and would otherwise overwrite its
    // own record.
    RecordProperty(std::string(c.flags) + "_" + std::to_string(c.dw) + "_psnr_y", std::to_string(py));
  }
}

} // namespace
} // namespace qv
