#include "input/video_parsers.h"

#include "input/ffmpeg_binding.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <algorithm>
#include <vector>

namespace qv {

namespace {

constexpr std::uint8_t kPictureStart = 0x00;
constexpr std::uint8_t kSequenceHeader = 0xB3;
constexpr std::uint8_t kGroupStart = 0xB8;

// A frame runs from the headers in front of a picture to the next picture, sequence header
// or GOP once the picture has had its slices. The start code that ends a frame is not
// consumed, so it is scanned again as the first bytes of the next frame.
class TMpegVideoParser : public IFrameParser
{
public:
  TMpegVideoParser() { params_.codec_id = AV_CODEC_ID_MPEG2VIDEO; }

  int Parse(const std::uint8_t* in, int in_size, const std::uint8_t*& out, int& out_size) override
  {
    out = nullptr;
    out_size = 0;
    if (in_size <= 0) {
      if (picture_ && !buf_.empty()) EmitAll(out, out_size);
      buf_.clear();
      Restart();
      return 0;
    }
    for (int i = 0; i < in_size; ++i) {
      state_ = (state_ << 8) | in[i];
      if ((state_ & 0xFFFFFF00u) != 0x100u) continue;
      const std::uint8_t code = in[i];
      const bool boundary = code == kPictureStart || code == kSequenceHeader || code == kGroupStart;
      if (boundary && picture_ && slice_) {
        // The start code's first byte lies 3 bytes back, possibly in what was held.
        const int start = i - 3;
        if (start >= 0) {
          buf_.insert(buf_.end(), in, in + start);
          EmitAll(out, out_size);
          buf_.clear();
          Restart();
          return start;
        }
        const std::size_t keep = std::size_t(-start);
        std::vector<std::uint8_t> tail(buf_.end() - std::ptrdiff_t(std::min(keep, buf_.size())), buf_.end());
        buf_.resize(buf_.size() - tail.size());
        EmitAll(out, out_size);
        buf_ = std::move(tail);
        Restart();
        // The held start-code bytes are seen again when the input is fed anew.
        for (std::uint8_t b : buf_)
          state_ = (state_ << 8) | b;
        return 0;
      }
      if (code == kPictureStart) {
        picture_ = true;
        slice_ = false;
        type_pos_ = std::int64_t(buf_.size()) + i + 1; // the picture header's first byte
      } else if (code >= 0x01 && code <= 0xAF && picture_) {
        slice_ = true;
      }
    }
    buf_.insert(buf_.end(), in, in + in_size);
    // A stream with no pictures would otherwise grow without end.
    if (buf_.size() > kMaxFrame) {
      buf_.clear();
      Restart();
    }
    return in_size;
  }

private:
  static constexpr std::size_t kMaxFrame = 16u << 20;

  void Restart()
  {
    state_ = 0xFFFFFFFFu;
    picture_ = slice_ = false;
    type_pos_ = -1;
  }

  void EmitAll(const std::uint8_t*& out, int& out_size)
  {
    frame_.swap(buf_);
    // picture_coding_type: 3 bits after the 10-bit temporal reference.
    params_.key_frame = -1;
    if (type_pos_ >= 0 && std::size_t(type_pos_ + 1) < frame_.size())
      params_.key_frame = ((frame_[std::size_t(type_pos_ + 1)] >> 3) & 7) == 1 ? 1 : 0;
    out = frame_.data();
    out_size = int(frame_.size());
  }

  std::vector<std::uint8_t> buf_, frame_;
  std::uint32_t state_ = 0xFFFFFFFFu;
  bool picture_ = false, slice_ = false;
  std::int64_t type_pos_ = -1;
};

} // namespace

std::unique_ptr<IFrameParser> CreateMpegVideoParser()
{
  return std::make_unique<TMpegVideoParser>();
}

void RegisterVideoParsers()
{
  static const TOwnCodecParser mpeg{{AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, 0, 0, 0},
                                    &CreateMpegVideoParser};
  RegisterCodecParser(&mpeg, false);
}

} // namespace qv
