// libFuzzer entry over the codec headers of subtitle streams in containers: the first byte
// picks the codec (SSA, ASS, DVD sub-pictures, SubRip), the container (QuickTime or
// Matroska), a first or a second opening and whether the frame size is known; the rest is
// the header (an SSA script head, a VobSub index, QuickTime's sample description).
// Run it from the source folder as
//   input_subtitle_header_fuzzer -max_len=16384 <work folder> tests/input/fuzz/corpus_subtitle_header
#include "input/subtitle_input.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

constexpr AVCodecID kCodecs[] = {AV_CODEC_ID_SSA, AV_CODEC_ID_ASS, AV_CODEC_ID_DVD_SUBTITLE,
                                 AV_CODEC_ID_SUBRIP};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  av_log_set_level(AV_LOG_QUIET);
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  ++data, --size;
  AVCodecParameters* p = avcodec_parameters_alloc();
  if (!p) return 0;
  p->codec_type = AVMEDIA_TYPE_SUBTITLE;
  p->codec_id = kCodecs[choice % 4];
  if (choice & 0x10) {
    p->width = 720;
    p->height = 480;
  }
  if (size > 0) {
    p->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (p->extradata) {
      std::memcpy(p->extradata, data, size);
      p->extradata_size = int(size);
    }
  }
  qv::TAV_Input_Stream stream(nullptr);
  stream.Copy = choice & 0x40;
  qv::TTypeSettingList styles;
  qv::TSub_Palette palette;
  const bool reopening = choice & 0x20;
  qv::ReadSubtitleCodecHeader(*p, choice & 4 ? "mov,mp4,m4a,3gp,3g2,mj2" : "matroska,webm", reopening, stream,
                              styles, palette);
  // A second opening reads what the first one left.
  if (!reopening) qv::ReadSubtitleCodecHeader(*p, "matroska,webm", true, stream, styles, palette);
  avcodec_parameters_free(&p);
  return 0;
}
