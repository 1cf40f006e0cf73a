/*
 * Decodes uncompressed video by copying each packet into a frame of its own, with the layout taken
 * from the context or from the codec tag. open settles the format, flipping and chroma order once;
 * send_packet then turns one packet into one pending frame, and receive_frame hands it over. There
 * is room for a single frame, so the two calls have to alternate. An empty packet starts draining,
 * which lasts until open is called again.
 */
#include "input/raw_video_decoder.h"

#include "input/ffmpeg_binding.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qv {

namespace {

// The first character goes into the lowest byte, as FFmpeg builds its tags: I420 becomes
// 0x30323449. The casts to unsigned bytes keep a negative char from spreading its sign over the
// higher bytes.
constexpr std::uint32_t Tag(char a, char b, char c, char d)
{
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

// The tag the program's AVI reader gives RGB frames stored bottom-up.
constexpr std::uint32_t kBottomUpTag = Tag('T', 'O', 'P', 'D');

bool EndsWithBottomUpMark(const AVCodecContext* ctx)
{
  // FFmpeg's AVI reader marks bottom-up frames this way in the codec extradata.
  return ctx->extradata && ctx->extradata_size >= 9 &&
         std::memcmp(ctx->extradata + ctx->extradata_size - 9, "BottomUp", 9) == 0;
}

} // namespace

// The depth matters only for untagged, bottom-up and QuickTime raw streams; other tags fix the
// layout by themselves. AV_PIX_FMT_NONE means unknown, and open then refuses the stream.
int RawVideoPixelFormat(std::uint32_t codec_tag, int bits)
{
  if (codec_tag == 0 || codec_tag == kBottomUpTag) {
    switch (bits) {
    case 8:
      return AV_PIX_FMT_PAL8;
    case 15:
    case 16:
      return AV_PIX_FMT_RGB555LE;
    case 24:
      return AV_PIX_FMT_BGR24;
    case 32:
      return AV_PIX_FMT_BGRA;
    default:
      return AV_PIX_FMT_NONE;
    }
  }
  if (codec_tag == Tag('r', 'a', 'w', ' ')) {
    // QuickTime stores its 16 and 32-bit pixels big-endian, alpha first.
    switch (bits) {
    case 8:
      return AV_PIX_FMT_PAL8;
    case 16:
      return AV_PIX_FMT_RGB555BE;
    case 24:
      return AV_PIX_FMT_RGB24;
    case 32:
      return AV_PIX_FMT_ARGB;
    default:
      return AV_PIX_FMT_NONE;
    }
  }
  // YV12 shares I420's format although its chroma planes are swapped; open notes that and decode
  // exchanges them. In the RGB and BGR tags the fourth byte is the number 15 or 16 itself, not a
  // digit character.
  static const struct
  {
    std::uint32_t tag;
    AVPixelFormat fmt;
  } kTags[] = {
      {Tag('I', '4', '2', '0'), AV_PIX_FMT_YUV420P}, {Tag('I', 'Y', 'U', 'V'), AV_PIX_FMT_YUV420P},
      {Tag('Y', 'V', '1', '2'), AV_PIX_FMT_YUV420P}, {Tag('Y', 'U', 'V', '9'), AV_PIX_FMT_YUV410P},
      {Tag('Y', '4', '1', 'B'), AV_PIX_FMT_YUV411P}, {Tag('Y', '4', '2', 'B'), AV_PIX_FMT_YUV422P},
      {Tag('Y', '8', '0', '0'), AV_PIX_FMT_GRAY8},   {Tag(' ', ' ', 'Y', '8'), AV_PIX_FMT_GRAY8},
      {Tag('G', 'R', 'E', 'Y'), AV_PIX_FMT_GRAY8},   {Tag('Y', 'U', 'Y', '2'), AV_PIX_FMT_YUYV422},
      {Tag('Y', '4', '2', '2'), AV_PIX_FMT_YUYV422}, {Tag('U', 'Y', 'V', 'Y'), AV_PIX_FMT_UYVY422},
      {Tag('H', 'D', 'Y', 'C'), AV_PIX_FMT_UYVY422}, {Tag('2', 'v', 'u', 'y'), AV_PIX_FMT_UYVY422},
      {Tag('A', 'V', 'U', 'I'), AV_PIX_FMT_UYVY422}, {Tag('R', 'G', 'B', 15), AV_PIX_FMT_RGB555LE},
      {Tag('B', 'G', 'R', 15), AV_PIX_FMT_BGR555LE}, {Tag('R', 'G', 'B', 16), AV_PIX_FMT_RGB565LE},
      {Tag('B', 'G', 'R', 16), AV_PIX_FMT_BGR565LE},
  };
  for (const auto& t : kTags)
    if (t.tag == codec_tag) return t.fmt;
  return AV_PIX_FMT_NONE;
}

TRawVideoDecoder::TRawVideoDecoder() = default;

// A frame that was decoded but never fetched is still owned here.
TRawVideoDecoder::~TRawVideoDecoder()
{
  av_frame_free(&pending_);
}

// Any -1 declines the stream before a frame is made. A pixel format already set in the context is
// kept, and the tag is consulted only when there is none.
int TRawVideoDecoder::open(AVCodecContext* ctx)
{
  if (!ctx || ctx->width <= 0 || ctx->height <= 0) return -1;
  const int bits = ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : ctx->bits_per_raw_sample;
  // Signed chroma: left to FFmpeg's decoder.
  if (ctx->codec_tag == Tag('y', 'u', 'v', '2')) return -1;
  swap_chroma_ = ctx->codec_tag == Tag('Y', 'V', '1', '2');
  from_tag_ = ctx->pix_fmt == AV_PIX_FMT_NONE;
  if (from_tag_) ctx->pix_fmt = AVPixelFormat(RawVideoPixelFormat(ctx->codec_tag, bits));
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(ctx->pix_fmt);
  // Hardware formats have no plain pixels in the packet, and bitstream formats put several pixels
  // into one byte, so the plane copy in decode can't handle either.
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return -1;
  // Fewer than eight bits per palette index are expanded by FFmpeg's decoder.
  if (ctx->pix_fmt == AV_PIX_FMT_PAL8 && bits > 0 && bits < 8) return -1;
  if (av_image_check_size(unsigned(ctx->width), unsigned(ctx->height), 0, ctx) < 0) return -1;
  flip_ = ctx->codec_tag == kBottomUpTag || EndsWithBottomUpMark(ctx);
  // Palette and drain state may stem from an earlier use; a reopened decoder must not show old
  // colours or refuse packets.
  palette_.fill(0);
  draining_ = false;
  av_frame_free(&pending_);
  return 0;
}

int TRawVideoDecoder::decode(AVCodecContext* ctx, const AVPacket* pkt)
{
  const AVPixelFormat fmt = ctx->pix_fmt;
  const int w = ctx->width, h = ctx->height;
  const bool pal = fmt == AV_PIX_FMT_PAL8;

  std::size_t palette_size = 0;
  // A palette comes only with the packets that change it, so the last one is kept for those that
  // follow. One of another size is ignored.
  if (const std::uint8_t* p = av_packet_get_side_data(pkt, AV_PKT_DATA_PALETTE, &palette_size);
      p && palette_size == palette_.size())
    std::memcpy(palette_.data(), p, palette_.size());

  std::uint8_t* src[4] = {};
  int src_lines[4] = {};
  const int needed = av_image_fill_arrays(src, src_lines, pkt->data, fmt, w, h, 1);
  // For paletted pictures the computed size includes the 1024-byte palette, which is not in the
  // packet: 320x240 gives 77824, of which 76800 must be there.
  const int picture_bytes = needed - (pal ? AVPALETTE_SIZE : 0);
  if (needed < 0 || pkt->size < picture_bytes) return AVERROR_INVALIDDATA;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  const bool packed = desc->nb_components > 0 && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR);
  // Rows of packed pictures are padded to four bytes when the packet holds the padding.
  if (packed) {
    // A BGR24 row of 101 pixels has 303 bytes, padded 304. With 100 rows, a packet of 30400 bytes
    // is read as padded and one of 30300 as tight. The product is 64-bit so that it can't
    // overflow.
    const int aligned = FFALIGN(src_lines[0], 4);
    if (std::int64_t(aligned) * h <= pkt->size) src_lines[0] = aligned;
  }
  if (swap_chroma_) std::swap(src[1], src[2]); // YV12: V before U
  if (pal) {
    // Replaces the computed palette address, which would lie behind the pixels, with the kept
    // palette.
    src[1] = palette_.data();
    src_lines[1] = 0;
  }
  // Starting at the last row with a negative stride makes the copy below turn the picture upright
  // without a second pass.
  if (flip_ && packed) {
    src[0] += std::ptrdiff_t(src_lines[0]) * (h - 1);
    src_lines[0] = -src_lines[0];
  }

  AVFrame* f = av_frame_alloc();
  if (!f) return AVERROR(ENOMEM);
  f->format = fmt;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return AVERROR(ENOMEM);
  }
  // The copy makes the frame independent of the packet, which the caller may release right after
  // send_packet.
  av_image_copy(f->data, f->linesize, const_cast<const std::uint8_t**>(src), src_lines, fmt, w, h);
  f->key_frame = 1;
  f->pict_type = AV_PICTURE_TYPE_I;
  f->pts = pkt->pts;
  f->pkt_dts = pkt->dts;
  // Streams without presentation times fall back to the decoding time; uncompressed pictures are
  // not reordered, so the two agree.
  f->best_effort_timestamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  f->pkt_duration = pkt->duration;
  f->sample_aspect_ratio = ctx->sample_aspect_ratio;
  f->color_range = ctx->color_range;
  f->color_primaries = ctx->color_primaries;
  f->color_trc = ctx->color_trc;
  f->colorspace = ctx->colorspace;
  f->chroma_location = ctx->chroma_sample_location;
  f->interlaced_frame = ctx->field_order != AV_FIELD_PROGRESSIVE && ctx->field_order != AV_FIELD_UNKNOWN;
  f->top_field_first = ctx->field_order == AV_FIELD_TT || ctx->field_order == AV_FIELD_TB;
  // Reached only on success, so a broken packet leaves the slot empty and the next one can be
  // sent.
  pending_ = f;
  return 0;
}

int TRawVideoDecoder::send_packet(AVCodecContext* ctx, const AVPacket* pkt)
{
  if (!ctx) return AVERROR(EINVAL);
  if (draining_) return AVERROR_EOF;
  // The end is accepted even while a frame is pending, and receive_frame still delivers that frame
  // before it reports the end.
  if (!pkt || (!pkt->data && pkt->size == 0)) {
    draining_ = true;
    return 0;
  }
  // The packet is not taken; the caller must fetch the frame and send the same packet again.
  if (pending_) return AVERROR(EAGAIN);
  if (!pkt->data || pkt->size <= 0) return AVERROR_INVALIDDATA;
  return decode(ctx, pkt);
}

int TRawVideoDecoder::receive_frame(AVCodecContext*, AVFrame* frame)
{
  if (!frame) return AVERROR(EINVAL);
  // An empty slot means "send more" while packets may still come, and the end once draining has
  // begun.
  if (!pending_) return draining_ ? AVERROR_EOF : AVERROR(EAGAIN);
  av_frame_unref(frame);
  av_frame_move_ref(frame, pending_);
  // The move leaves an empty frame shell; freeing it also nulls pending_, which is what lets
  // send_packet accept the next packet.
  av_frame_free(&pending_);
  return 0;
}

void RegisterRawVideoDecoder()
{
  // Static, so the address passed to the registry stays valid until the program ends. The record's
  // lambda makes a new decoder per call, so streams don't share palette or pending frame.
  static const TOwnCodec kCodec = {"Raw video", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_RAWVIDEO,
                                   [] { return std::make_unique<TRawVideoDecoder>(); }};
  RegisterCodec(&kCodec, true);
}

} // namespace qv
