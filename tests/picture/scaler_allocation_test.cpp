// Scaling a frame allocates nothing once the scaler is set up: every global allocation made
// while frames are scaled is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "foundation/thread_pool.h"
#include "picture/scaler.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
} // namespace

// The replacement pair hands malloc's blocks to free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace qv {
namespace {

struct Frame
{
  std::vector<uint8_t> bytes;
  PlaneView view;
  Frame(AVPixelFormat fmt, int w, int h)
  {
    const int size = av_image_get_buffer_size(fmt, w, h, 1);
    bytes.assign(static_cast<size_t>(size) + 64, 100);
    int ls[4];
    av_image_fill_arrays(view.data, ls, bytes.data(), fmt, w, h, 1);
    for (int i = 0; i < 4; ++i)
      view.linesize[i] = ls[i];
  }
};

TEST(ScalerAllocation, FramesAfterTheFirstAllocateNothing)
{
  GlobalMP(); // the pool is made once for the program
  {
    // The counter sees what it should.
    g_allocations = 0;
    g_counting = true;
    auto probe = std::make_unique<std::vector<int>>(16);
    g_counting = false;
    ASSERT_EQ(2, g_allocations.load());
  }
  const struct
  {
    EPixelFormat src;
    AVPixelFormat src_av;
    int sw, sh, dw, dh;
  } jobs[] = {
      {PFMT_YUV420P, AV_PIX_FMT_YUV420P, 1280, 720, 720, 576}, // rescale
      {PFMT_YUV422P, AV_PIX_FMT_YUV422P, 1280, 720, 720, 576}, // rescale and conversion
      {PFMT_YUV422P, AV_PIX_FMT_YUV422P, 720, 576, 720, 576},  // conversion only
  };
  for (const auto& j : jobs)
    for (EScaler mode : {SCALER_QEL_FASTLINEAR, SCALER_QEL_LINEAR, SCALER_QEL_CUBIC, SCALER_QEL_LANCZOS})
      for (int threads : {1, 4})
        for (bool rematrix : {false, true}) {
          TQelScaler scaler(j.sw, j.sh, j.src, j.dw, j.dh, PFMT_YUV420P, mode, threads);
          ASSERT_TRUE(scaler.Initialized());
          if (rematrix) {
            ASSERT_TRUE(scaler.SetSourceMatrix(YUVSTD_ITU_709));
          }
          Frame in(j.src_av, j.sw, j.sh), out(AV_PIX_FMT_YUV420P, j.dw, j.dh);
          scaler.scale(&in.view, &out.view); // the first frame may set up buffers
          g_allocations = 0;
          g_counting = true;
          for (int f = 0; f < 3; ++f)
            scaler.scale(&in.view, &out.view);
          g_counting = false;
          EXPECT_EQ(0, g_allocations.load()) << j.sw << "x" << j.sh << " mode " << int(mode) << ", "
                                             << threads << " threads" << (rematrix ? ", re-matrixed" : "");
        }
}

} // namespace
} // namespace qv
