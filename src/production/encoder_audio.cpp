/*
 * Turns blocks of audio into codec packets of a fixed frame size. EncodeS16 and EncodeFloat
 * collect interleaved floats in pending_, from which encodePending cuts whole frames and sendFrame
 * converts them to the encoder's format. EncodeBlock copies matching data straight into frame_,
 * which sendFilled sends once full. Both routes end in drain, which appends finished packets to
 * the caller's list, and both share frame_ and the frame counter behind the time stamps, so a
 * stream should keep to one route. Open comes first and Flush last.
 */
#include "production/encoder_audio.h"

#include "audio/audio_io.h"
#include "foundation/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

// Starts a new stream: besides the encoder, it resets the sample store, the counters and the
// partly filled frame, so time stamps and frame indexes begin at 0 again.
bool TAudioFrameEncoder::Open(const TAudioEncoderRequest& request, std::string& error)
{
  ctx_ = OpenAudioEncoder(request, error);
  if (!ctx_) return false;
  channels_ = ctx_->ch_layout.nb_channels;
  sample_rate_ = ctx_->sample_rate;
  // PCM encoders report a frame size of 0 because they accept any length, so the fixed block size
  // takes over. The rest of the class divides and loops by this value and needs it above 0.
  frame_size_ = ctx_->frame_size > 0 ? ctx_->frame_size : kPcmFrameSize;
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) {
    error = LocalisedText("can't allocate audio buffer");
    // Dropping the context makes opened() false again, and the encode methods then refuse input
    // instead of using a null frame or packet.
    ctx_.reset();
    return false;
  }
  pending_.clear();
  frames_in_ = frames_out_ = samples_in_ = 0;
  filled_ = -1;
  return true;
}

bool TAudioFrameEncoder::EncodeS16(std::span<const std::int16_t> interleaved,
                                   std::vector<TEncodedAudioFrame>& out)
{
  if (!ctx_) return false;
  const std::size_t old = pending_.size();
  // The span counts single values, not sample frames: 3840 values in stereo add 1920 here.
  samples_in_ += std::int64_t(interleaved.size()) / channels_;
  pending_.resize(old + interleaved.size());
  // Dividing by 32768 maps -32768 to exactly -1.0, while 32767 stays just below 1.0.
  for (std::size_t i = 0; i < interleaved.size(); ++i)
    pending_[old + i] = float(interleaved[i]) / 32768.0f;
  return encodePending(false, out);
}

bool TAudioFrameEncoder::EncodeFloat(std::span<const float> interleaved, std::vector<TEncodedAudioFrame>& out)
{
  if (!ctx_) return false;
  samples_in_ += std::int64_t(interleaved.size()) / channels_;
  pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
  return encodePending(false, out);
}

bool TAudioFrameEncoder::startFrame()
{
  AVFrame* f = frame_.get();
  // The encoder may still hold a reference to the previous frame's buffers, so each frame drops
  // its own reference and gets new ones rather than writing over the old.
  av_frame_unref(f);
  f->nb_samples = frame_size_;
  f->format = ctx_->sample_fmt;
  f->sample_rate = sample_rate_;
  if (av_channel_layout_copy(&f->ch_layout, &ctx_->ch_layout) < 0) return false;
  if (av_frame_get_buffer(f, 0) < 0) return false;
  filled_ = 0;
  return true;
}

bool TAudioFrameEncoder::sendFilled(std::vector<TEncodedAudioFrame>& out)
{
  AVFrame* f = frame_.get();
  // Time stamps count samples: with 1536 samples a frame, the fourth frame gets 3 * 1536 = 4608.
  f->pts = frames_in_ * frame_size_;
  ++frames_in_;
  filled_ = -1;
  if (avcodec_send_frame(ctx_.get(), f) < 0) return false;
  return drain(out);
}

bool TAudioFrameEncoder::EncodeBlock(const TAudioIO& block, std::vector<TEncodedAudioFrame>& out)
{
  if (!ctx_) return false;
  const auto fmt = AVSampleFormat(ctx_->sample_fmt);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const int bps = av_get_bytes_per_sample(fmt);
  // Nothing is converted on this route, so channel count, sample width and planar layout must all
  // match before bytes are copied.
  if (block.channel_count() != channels_ || block.sample_size() != bps || block.planar() != planar)
    return false;
  const int n = block.sample_count();
  samples_in_ += n;
  // Bytes from one sample to the next within a plane: 4 for planar float, and also 4 for
  // interleaved 16-bit stereo, where one plane carries both channels.
  const std::size_t frameBytes = std::size_t(bps) * std::size_t(planar ? 1 : channels_);
  for (int at = 0; at < n;) {
    if (filled_ < 0 && !startFrame()) return false;
    // Takes what the block still has or what the frame still lacks, whichever is less. A block of
    // 2000 into an empty frame of 1536 gives 1536, then 464 that wait in the next frame.
    const int k = std::min(n - at, frame_size_ - filled_);
    AVFrame* f = frame_.get();
    if (planar) {
      for (int c = 0; c < channels_; ++c) {
        const TAudioChannelBase& ch = block.channel(c);
        if (ch.sample_offset != bps) return false; // planes must be contiguous
        std::memcpy(f->extended_data[c] + std::size_t(filled_) * frameBytes,
                    ch.sample_buffer + std::size_t(at) * frameBytes, std::size_t(k) * frameBytes);
      }
    } else {
      std::memcpy(f->data[0] + std::size_t(filled_) * frameBytes,
                  block.interleaved_audio_data() + std::size_t(at) * frameBytes, std::size_t(k) * frameBytes);
    }
    filled_ += k;
    at += k;
    if (filled_ == frame_size_ && !sendFilled(out)) return false;
  }
  return true;
}

bool TAudioFrameEncoder::Flush(std::vector<TEncodedAudioFrame>& out)
{
  if (!ctx_) return false;
  if (filled_ > 0) {
    AVFrame* f = frame_.get();
    av_samples_set_silence(f->extended_data, filled_, frame_size_ - filled_, channels_,
                           AVSampleFormat(f->format));
    if (!sendFilled(out)) return false;
  }
  if (!encodePending(true, out)) return false;
  // A coder that puts a lead of its own before the sound (AC-3, MPEG audio) and holds no
  // frames back gives out that much less than it took: the sound's last samples come out
  // only with frames of silence after them.
  const std::int64_t lead = ctx_->initial_padding;
  // With a lead of 256, frames of 1536 and 3072 samples taken, two frames cover 3072 - 256 = 2816,
  // so one silent frame follows; three cover 4352 and the loop ends.
  if (lead > 0 && samples_in_ > 0 && !(ctx_->codec->capabilities & AV_CODEC_CAP_DELAY))
    while (frames_in_ * frame_size_ - lead < samples_in_) {
      if (!startFrame()) return false;
      av_samples_set_silence(frame_->extended_data, 0, frame_size_, channels_, AVSampleFormat(frame_->format));
      if (!sendFilled(out)) return false;
    }
  // A null frame tells the encoder that the input is over. It accepts no further frames after
  // this, so more audio needs a new Open.
  if (avcodec_send_frame(ctx_.get(), nullptr) < 0) return false;
  return drain(out);
}

bool TAudioFrameEncoder::encodePending(bool all, std::vector<TEncodedAudioFrame>& out)
{
  const std::size_t block = std::size_t(frame_size_) * std::size_t(channels_);
  std::size_t pos = 0;
  // Stereo frames of 1536 make blocks of 3072 values: 7000 waiting values give two frames and
  // leave 856 for the next call, or for the padded last frame when all is set.
  while (pending_.size() - pos >= block) {
    if (!sendFrame(pending_.data() + pos, out)) return false;
    pos += block;
  }
  if (all && pending_.size() > pos) {
    std::vector<float> last(block, 0.0f);
    std::copy(pending_.begin() + std::ptrdiff_t(pos), pending_.end(), last.begin());
    pos = pending_.size();
    if (!sendFrame(last.data(), out)) return false;
  }
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pos));
  return true;
}

bool TAudioFrameEncoder::sendFrame(const float* samples, std::vector<TEncodedAudioFrame>& out)
{
  AVFrame* f = frame_.get();
  av_frame_unref(f);
  f->nb_samples = frame_size_;
  f->format = ctx_->sample_fmt;
  f->sample_rate = sample_rate_;
  if (av_channel_layout_copy(&f->ch_layout, &ctx_->ch_layout) < 0) return false;
  if (av_frame_get_buffer(f, 0) < 0) return false;
  const int n = frame_size_, ch = channels_;
  // The inverse of the 16-bit input scaling, so 16-bit samples reach LPCM and MPEG audio
  // unchanged.
  auto s16 = [](float v) {
    // Full scale 1.0 becomes 32768, one above the 16-bit range, and the clamp brings it to 32767
    // instead of letting it wrap negative.
    return std::int16_t(std::clamp(std::nearbyint(v * 32768.0f), -32768.0f, 32767.0f));
  };
  switch (AVSampleFormat(f->format)) {
  case AV_SAMPLE_FMT_FLTP:
    for (int c = 0; c < ch; ++c) {
      auto* dst = reinterpret_cast<float*>(f->extended_data[c]);
      for (int i = 0; i < n; ++i)
        dst[i] = samples[i * ch + c];
    }
    break;
  case AV_SAMPLE_FMT_FLT:
    std::memcpy(f->data[0], samples, sizeof(float) * std::size_t(n * ch));
    break;
  case AV_SAMPLE_FMT_S16: {
    auto* dst = reinterpret_cast<std::int16_t*>(f->data[0]);
    for (int i = 0; i < n * ch; ++i)
      dst[i] = s16(samples[i]);
    break;
  }
  case AV_SAMPLE_FMT_S16P:
    for (int c = 0; c < ch; ++c) {
      auto* dst = reinterpret_cast<std::int16_t*>(f->extended_data[c]);
      for (int i = 0; i < n; ++i)
        dst[i] = s16(samples[i * ch + c]);
    }
    break;
  default:
    return false;
  }
  f->pts = frames_in_ * frame_size_;
  ++frames_in_;
  if (avcodec_send_frame(ctx_.get(), f) < 0) return false;
  return drain(out);
}

bool TAudioFrameEncoder::drain(std::vector<TEncodedAudioFrame>& out)
{
  for (;;) {
    const int r = avcodec_receive_packet(ctx_.get(), packet_.get());
    // Neither result is an error: the first means the encoder wants more input, the second that it
    // is empty after the closing null frame.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    TEncodedAudioFrame e;
    e.data.assign(packet_->data, packet_->data + packet_->size);
    e.frame_index = frames_out_++;
    out.push_back(std::move(e));
    av_packet_unref(packet_.get());
  }
}

} // namespace qv
