#pragma once
// Copies of the encoder's pictures in buffers that are used again. Every picture a conversion
// keeps is copied out of the picture chain; a fresh buffer for each costs the page faults of
// memory never touched before, more than the copy itself.
#include "production/encoder_context.h"

#include <cstddef>

extern "C" {
#include <libavutil/buffer.h>
}

namespace qv {

class TPictureCopyPool
{
public:
  // Pictures of this size in YUV 4:2:0.
  TPictureCopyPool(int width, int height);
  ~TPictureCopyPool();
  TPictureCopyPool(const TPictureCopyPool&) = delete;
  TPictureCopyPool& operator=(const TPictureCopyPool&) = delete;

  // A reference-counted copy of picture's planes (the pool's size), or null when memory runs
  // out. Any thread may call it; a copy may outlive the pool.
  TEncoderFramePtr Copy(const AVFrame& picture) const;

private:
  int width_, height_;
  int linesize_[4] = {};
  std::size_t offset_[4] = {};
  AVBufferPool* pool_ = nullptr;
};

} // namespace qv
