#pragma once
// Text subtitle streams of containers (plain text and SubRip, QuickTime text, SSA/ASS) drawn
// into bitmap subtitles with the program's own text styles. FFmpeg's decoders would turn
// SubRip markup into ASS override codes first and lose the font colours on the way.
#include "input/own_formats.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qv {

class TSSaSubtitleFile;
class TAVSubtitle;

class TTextSubtitleDecoder : public IOwnDecoder
{
public:
  TTextSubtitleDecoder();
  ~TTextSubtitleDecoder() override;

  // The codec context's opaque, when set, is the TTypeSettingList the text is drawn with.
  int open(AVCodecContext* ctx) override;
  int send_packet(AVCodecContext*, const AVPacket*) override { return AVERROR(ENOSYS); }
  int receive_frame(AVCodecContext*, AVFrame*) override { return AVERROR(ENOSYS); }
  int decode_subtitle(AVCodecContext* ctx, AVSubtitle* sub, int* got, const AVPacket* pkt) override;

  bool no_header() const { return no_header_; }
  const TSSaSubtitleFile* script() const { return script_.get(); }

private:
  bool no_header_ = true;
  std::unique_ptr<TSSaSubtitleFile> script_;
};

// The text a packet of the given codec carries (UTF-8, trimmed).
std::string TextOfSubtitlePacket(int codec_id, std::span<const std::uint8_t> data);

// How long a subtitle without an end of its own stays: 650 ms plus 50 ms per character.
std::uint32_t DefaultSubtitleDuration(std::string_view text);

// The program's drawing as FFmpeg's subtitle record (palette in native 0xAARRGGBB words);
// false when memory runs out.
bool AvSubtitleToFFmpeg(const TAVSubtitle& in, AVSubtitle& out);

void RegisterTextSubtitleDecoders();

} // namespace qv
