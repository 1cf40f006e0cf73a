#pragma once
// Uncompressed video frames copied into decoded pictures: rows of bottom-up RGB come out
// upright, rows padded to four bytes are read with their padding skipped.
#include "input/own_formats.h"

#include <array>
#include <cstdint>

namespace qv {

class TRawVideoDecoder : public IOwnDecoder
{
public:
  TRawVideoDecoder();
  ~TRawVideoDecoder() override;

  // Declines (negative) a layout it does not read, so that FFmpeg's decoder takes it.
  int open(AVCodecContext* ctx) override;
  int send_packet(AVCodecContext* ctx, const AVPacket* pkt) override;
  int receive_frame(AVCodecContext* ctx, AVFrame* frame) override;

  bool flip() const { return flip_; }
  bool from_tag() const { return from_tag_; }

private:
  int decode(AVCodecContext* ctx, const AVPacket* pkt);

  bool flip_ = false;
  bool from_tag_ = false;
  bool draining_ = false;
  bool swap_chroma_ = false;
  AVFrame* pending_ = nullptr; // a decoded picture waiting for receive_frame
  std::array<std::uint8_t, 1024> palette_{};
};

// The pixel format of a raw stream named by its four-character code, or by its bits per
// pixel when the code is 0 (AVI) or "raw " (QuickTime); AV_PIX_FMT_NONE when unknown.
int RawVideoPixelFormat(std::uint32_t codec_tag, int bits_per_pixel);

void RegisterRawVideoDecoder();

} // namespace qv
