#pragma once
// Encodes DVD audio from interleaved samples, whatever layout the encoder wants: blocks of
// the codec's frame size, planar float for AC-3, interleaved 16-bit for MPEG audio and LPCM.
// Blocks of an audio chain that already delivers the encoder's own sample layout go in as
// they are.
#include "production/encoder_context.h"
#include "production/output_setup.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

class TAudioIO;

struct TEncodedAudioFrame
{
  std::vector<std::uint8_t> data;
  std::int64_t frame_index = 0; // 0, 1, ... in encoding order
};

class TAudioFrameEncoder
{
public:
  // LPCM has no frame of its own: it is cut in blocks of this many samples (40 ms).
  static constexpr int kPcmFrameSize = 1920;

  // False with error set when the encoder cannot be opened.
  bool Open(const TAudioEncoderRequest& request, std::string& error);
  bool opened() const { return ctx_ != nullptr; }
  AVCodecContext* codec() const { return ctx_.get(); }
  int frame_size() const { return frame_size_; }
  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  // Duration of one frame in microseconds (integer, as the time stamps use it).
  std::int64_t frame_duration_us() const { return std::int64_t(frame_size_) * 1'000'000 / sample_rate_; }

  // Interleaved samples, count in sample frames. Whole codec frames are encoded at once; the
  // rest waits for more. False on an encoder error.
  bool EncodeS16(std::span<const std::int16_t> interleaved, std::vector<TEncodedAudioFrame>& out);
  bool EncodeFloat(std::span<const float> interleaved, std::vector<TEncodedAudioFrame>& out);
  // A block in the encoder's sample format, channel count and layout (planar or interleaved),
  // of any length: it fills codec frames, which are encoded as they complete. False when the
  // block's layout is not the encoder's, or on an encoder error.
  bool EncodeBlock(const TAudioIO& block, std::vector<TEncodedAudioFrame>& out);
  // The waiting samples padded with silence to a whole frame, then the encoder drained: every
  // sample taken comes out, after the coder's lead.
  bool Flush(std::vector<TEncodedAudioFrame>& out);
  std::int64_t frames_encoded() const { return frames_out_; }

private:
  bool encodePending(bool all, std::vector<TEncodedAudioFrame>& out);
  bool sendFrame(const float* samples, std::vector<TEncodedAudioFrame>& out);
  bool drain(std::vector<TEncodedAudioFrame>& out);
  bool startFrame();
  bool sendFilled(std::vector<TEncodedAudioFrame>& out);

  TEncoderContextPtr ctx_;
  TEncoderFramePtr frame_;
  TEncoderPacketPtr packet_;
  int frame_size_ = 0, channels_ = 0, sample_rate_ = 48000;
  std::vector<float> pending_; // interleaved, in [-1, 1]
  std::int64_t frames_in_ = 0, frames_out_ = 0;
  std::int64_t samples_in_ = 0; // sample frames taken, without the silence that completes frames
  // Samples already copied into frame_ by EncodeBlock; -1 while frame_ holds no buffers.
  int filled_ = -1;
};

} // namespace qv
