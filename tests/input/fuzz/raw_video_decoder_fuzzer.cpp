// libFuzzer entry over the decoder of uncompressed video: eight bytes describe the stream
// (the codec tag by index, bits per pixel, width, height, whether the pixel format is named
// or taken from the tag, a "BottomUp" header mark, a palette with the packet, the field order)
// and the rest is up to three packets, each after a two-byte length, decoded and drained.
// Run it from the source folder as
//   input_raw_video_decoder_fuzzer -max_len=65536 <work folder> tests/input/fuzz/corpus_raw_video_decoder
#include "input/raw_video_decoder.h"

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

constexpr std::uint32_t Tag(const char (&t)[5])
{
  return std::uint32_t(std::uint8_t(t[0])) | std::uint32_t(std::uint8_t(t[1])) << 8 |
         std::uint32_t(std::uint8_t(t[2])) << 16 | std::uint32_t(std::uint8_t(t[3])) << 24;
}

constexpr std::uint32_t kTags[] = {0,           Tag("TOPD"), Tag("raw "),    Tag("I420"),    Tag("YV12"),
                                   Tag("YUV9"), Tag("Y41B"), Tag("Y42B"),    Tag("Y800"),    Tag("YUY2"),
                                   Tag("UYVY"), Tag("yuv2"), Tag("RGB\x0f"), Tag("BGR\x10"), Tag("GREY"),
                                   Tag("2vuy")};
constexpr int kBits[] = {0, 1, 4, 8, 15, 16, 24, 32};
constexpr AVPixelFormat kNamed[] = {AV_PIX_FMT_YUV420P,  AV_PIX_FMT_RGB24,   AV_PIX_FMT_PAL8,
                                    AV_PIX_FMT_NV12,     AV_PIX_FMT_YUV444P, AV_PIX_FMT_GRAY8,
                                    AV_PIX_FMT_RGB555LE, AV_PIX_FMT_YUYV422};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  av_log_set_level(AV_LOG_QUIET);
  if (size < 8) return 0;
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (!ctx) return 0;
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->codec_id = AV_CODEC_ID_RAWVIDEO;
  ctx->codec_tag = kTags[data[0] % 16];
  ctx->bits_per_coded_sample = kBits[data[1] % 8];
  ctx->width = 1 + data[2] % 64;
  ctx->height = 1 + data[3] % 64;
  ctx->pix_fmt = data[4] & 0x80 ? kNamed[data[4] % 8] : AV_PIX_FMT_NONE;
  const std::uint8_t flags = data[5];
  if (flags & 1) {
    static const char kMark[] = "BottomUp";
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(16 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata) {
      std::memcpy(ctx->extradata + 7, kMark, sizeof kMark);
      ctx->extradata_size = 16;
    }
  }
  ctx->field_order = AVFieldOrder(data[6] % 6);
  const bool palette = flags & 2;
  data += 8, size -= 8;

  qv::TRawVideoDecoder decoder;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (pkt && frame && decoder.open(ctx) == 0) {
    for (int n = 0; n < 3 && size >= 2; ++n) {
      const std::size_t length = std::min<std::size_t>(std::size_t(data[0]) << 8 | data[1], size - 2);
      if (av_new_packet(pkt, int(length)) < 0) break;
      std::memcpy(pkt->data, data + 2, length);
      data += 2 + length, size -= 2 + length;
      if (palette) {
        if (std::uint8_t* p = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE))
          std::memset(p, 0x5a, AVPALETTE_SIZE);
      }
      decoder.send_packet(ctx, pkt);
      while (decoder.receive_frame(ctx, frame) == 0)
        av_frame_unref(frame);
      av_packet_unref(pkt);
    }
    decoder.send_packet(ctx, nullptr);
    while (decoder.receive_frame(ctx, frame) == 0)
      av_frame_unref(frame);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return 0;
}
