// libFuzzer entry over the text subtitle tracks of containers: the first byte picks the codec
// (plain text, SubRip, QuickTime text, SSA, ASS), whether the track's styles are given and
// whether the frame size is known (a quarter-size frame: the same layout and drawing over a
// sixteenth of the pixels); two bytes give the length of the codec header (an SSA
// script head) that follows; the rest is packets, each after a two-byte length. Each packet
// is decoded and drawn as a conversion draws it.
// Run it from the source folder, with its seeds in tests/input/fuzz/corpus_text_subtitle_decoder, as
//   input_text_subtitle_decoder_fuzzer -max_len=8192 <work folder> <seeds>
#include "common/fuzz_font_configuration.h"
#include "input/text_subtitle_decoder.h"
#include "project/type_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// The frame every event is drawn into. A DVD-sized one costs four frame-sized buffers per
// event and reads no byte more of the input.
constexpr int kFrameWidth = 180, kFrameHeight = 144;

constexpr AVCodecID kCodecs[] = {AV_CODEC_ID_TEXT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_SSA,
                                 AV_CODEC_ID_ASS};

// The next piece of the input after its two-byte length; an empty one when the input ends.
std::pair<const std::uint8_t*, std::size_t> Piece(const std::uint8_t*& data, std::size_t& size)
{
  if (size < 2) {
    size = 0;
    return {data, 0};
  }
  const std::size_t length = std::min<std::size_t>(std::size_t(data[0]) << 8 | data[1], size - 2);
  const std::uint8_t* at = data + 2;
  data += 2 + length;
  size -= 2 + length;
  return {at, length};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  qv::test::LoadFontConfiguration();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  av_log_set_level(AV_LOG_QUIET);
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  ++data, --size;
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (!ctx) return 0;
  ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
  ctx->codec_id = kCodecs[choice % 5];
  if (choice & 0x10) {
    ctx->width = kFrameWidth;
    ctx->height = kFrameHeight;
  }
  qv::TTypeSettingList styles;
  if (choice & 0x20) ctx->opaque = &styles;
  const auto [header, header_size] = Piece(data, size);
  if (header_size > 0) {
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(header_size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata) {
      std::memcpy(ctx->extradata, header, header_size);
      ctx->extradata_size = int(header_size);
    }
  }
  qv::TTextSubtitleDecoder decoder;
  AVPacket* pkt = av_packet_alloc();
  if (pkt && decoder.open(ctx) == 0) {
    // Without a script the text is drawn at whatever frame size the context holds when it
    // is decoded; opening gives it the DVD's.
    if (!decoder.script()) {
      ctx->width = kFrameWidth;
      ctx->height = kFrameHeight;
    }
    // A handful of packets shows every path; a long track adds nothing but time.
    for (int n = 0; n < 6 && size > 0; ++n) {
      const auto [text, text_size] = Piece(data, size);
      if (av_new_packet(pkt, int(text_size)) < 0) break;
      if (text_size > 0) std::memcpy(pkt->data, text, text_size);
      AVSubtitle sub{};
      int got = 0;
      decoder.decode_subtitle(ctx, &sub, &got, pkt);
      if (got) avsubtitle_free(&sub);
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return 0;
}
