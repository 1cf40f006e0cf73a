#include "production/detail_limiter.h"

#include "production/encoder_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qv {
namespace {

constexpr std::int64_t kBufferBits = 1'835'008;
constexpr std::int64_t kMaxRate = 9'000'000;
constexpr int kCoarsest = 31 * 118;
constexpr std::int64_t kPerFrame = kMaxRate / 25 / 8; // bytes a frame's time brings in

TEncoderFramePtr Picture(int w, int h, const std::function<int(int x, int y)>& luma)
{
  TEncoderFramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f.get(), 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f->data[0][y * f->linesize[0] + x] = std::uint8_t(luma(x, y));
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x)
        f->data[p][y * f->linesize[p] + x] = 128;
  return f;
}

// Random-looking dots, the hardest picture there is, and a smooth gradient.
int Dots(int x, int y)
{
  return ((x * 7919 + y * 104729) ^ (x * y)) % 3 ? 0 : 255;
}
int Gradient(int x, int y)
{
  return (x + y) / 8;
}

TEST(DetailLimiter, SoftensOnlyPicturesTheCoarsestQuantiserCannotKeepWithinTheBuffer)
{
  auto dots = Picture(720, 576, Dots);
  auto smooth = Picture(720, 576, Gradient);
  EXPECT_GT(PictureActivity(*dots), 100.0);
  EXPECT_LT(PictureActivity(*smooth), 5.0);

  // Smooth pictures coded far above the rate (the rate control's own business) drain the
  // buffer, yet none is softened: the coarsest quantiser would keep each small.
  TDetailLimiter calm(kBufferBits, kMaxRate, kBufferBits * 3 / 4, 0.04, kCoarsest);
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(calm.Prepare(*smooth, n), 0) << n;
    calm.Encoded(n, 2 * kPerFrame, 10 * 118);
  }
  EXPECT_LT(calm.fill(), 0);

  // Dots that come out at three times the rate even at the coarsest quantiser: before the
  // buffer runs short the pictures going in are softened, harder as it empties, and the
  // softened ones, a third of the size, let it fill again.
  TDetailLimiter hard(kBufferBits, kMaxRate, kBufferBits * 3 / 4, 0.04, kCoarsest);
  const double kept[] = {1.0, 0.3, 0.2, 0.15};
  std::vector<int> levels;
  int strongest = 0, softened = 0;
  std::int64_t lowest = hard.fill();
  for (int n = 0; n < 53; ++n) {
    if (n < 50) {
      levels.push_back(hard.Prepare(*dots, n));
      strongest = std::max(strongest, levels.back());
      softened += levels.back() > 0;
    }
    // Pictures come out three pictures after they went in.
    if (n >= 3) {
      hard.Encoded(n - 3, std::int64_t(3 * kPerFrame * kept[levels[std::size_t(n - 3)]]), kCoarsest);
      lowest = std::min(lowest, hard.fill());
    }
  }
  EXPECT_GT(softened, 25);
  EXPECT_GE(strongest, 1);
  EXPECT_GT(lowest, 0);
}

TEST(DetailLimiter, SofteningTakesDetailOffAndKeepsFieldsApart)
{
  auto dots = Picture(64, 32, Dots);
  const double before = PictureActivity(*dots);
  SoftenPicture(*dots, 1, false);
  const double once = PictureActivity(*dots);
  SoftenPicture(*dots, 2, false);
  EXPECT_LT(once, before / 2);
  EXPECT_LT(PictureActivity(*dots), once);

  // Fields of two flat shades: softened within each field, the picture does not change.
  auto fields = Picture(64, 32, [](int, int y) { return y % 2 ? 200 : 40; });
  SoftenPicture(*fields, 3, true);
  for (int y = 0; y < 32; ++y)
    EXPECT_EQ(fields->data[0][y * fields->linesize[0] + 5], y % 2 ? 200 : 40) << y;
  // The same picture softened as frames blends them.
  SoftenPicture(*fields, 1, false);
  EXPECT_EQ(fields->data[0][4 * fields->linesize[0] + 5], (200 + 2 * 40 + 200 + 2) / 4);
}

} // namespace
} // namespace qv
