#include "production/picture_copy_pool.h"

#include <cstdint>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace qv {
namespace {

// Rows and planes start on this boundary, which suits every vector width the encoder uses.
constexpr std::size_t kAlign = 64;

std::uintptr_t AlignUp(std::uintptr_t n)
{
  return (n + kAlign - 1) / kAlign * kAlign;
}

} // namespace

TPictureCopyPool::TPictureCopyPool(int width, int height) : width_(width), height_(height)
{
  if (width <= 0 || height <= 0) return;
  if (av_image_fill_linesizes(linesize_, AV_PIX_FMT_YUV420P, int(AlignUp(std::size_t(width)))) < 0) return;
  const std::ptrdiff_t lines[4] = {linesize_[0], linesize_[1], linesize_[2], 0};
  std::size_t planes[4] = {};
  if (av_image_fill_plane_sizes(planes, AV_PIX_FMT_YUV420P, height, lines) < 0) return;
  std::size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    offset_[p] = at;
    at = AlignUp(at + planes[p]);
  }
  // Room to align the start, and for vector reads past the last row.
  const std::size_t size = at + 2 * kAlign;
  pool_ = av_buffer_pool_init(size, av_buffer_alloc);
}

TPictureCopyPool::~TPictureCopyPool()
{
  // Buffers still referenced go when their last reference does.
  av_buffer_pool_uninit(&pool_);
}

TEncoderFramePtr TPictureCopyPool::Copy(const AVFrame& picture) const
{
  if (!pool_) return nullptr;
  TEncoderFramePtr copy(av_frame_alloc());
  if (!copy) return nullptr;
  copy->buf[0] = av_buffer_pool_get(pool_);
  if (!copy->buf[0]) return nullptr;
  copy->format = AV_PIX_FMT_YUV420P;
  copy->width = width_;
  copy->height = height_;
  const std::uintptr_t base = AlignUp(reinterpret_cast<std::uintptr_t>(copy->buf[0]->data));
  for (int p = 0; p < 3; ++p) {
    copy->data[p] = reinterpret_cast<std::uint8_t*>(base + offset_[p]);
    copy->linesize[p] = linesize_[p];
  }
  const std::uint8_t* planes[4] = {picture.data[0], picture.data[1], picture.data[2], picture.data[3]};
  av_image_copy(copy->data, copy->linesize, planes, picture.linesize, AV_PIX_FMT_YUV420P, width_, height_);
  return copy;
}

} // namespace qv
