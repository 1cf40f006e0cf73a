#pragma once
// Hands one decoded picture to the encoder the way a title's video feed does: the decision,
// the picture copied out in the encoder's size when a copy of it goes out, then the decision
// encoded.
#include "production/video_frame_encoder.h"

#include <cstdint>
#include <utility>

namespace qv::test {

inline void FeedPicture(TVideoFrameEncoder& encoder, std::int64_t time_us, const AVFrame& picture,
                        bool interlaced = false, bool top_field_first = true)
{
  const TFrameCopies copies = encoder.DecideCopies(false, true, time_us);
  TEncoderFramePtr copy;
  if (copies.copies > 0) copy = encoder.CopyPicture(picture);
  encoder.Decided(copies, copy != nullptr);
  encoder.EncodeDecided(copies, std::move(copy), interlaced, top_field_first);
}

} // namespace qv::test
