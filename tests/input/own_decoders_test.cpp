// The program's own text-subtitle and raw-video decoders, as the input layer opens them.
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "input/input_support.h"
#include "input/raw_video_decoder.h"
#include "input/text_subtitle_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qv {
namespace {

using test::MakeMedia;
using test::SourceOf;

// Taking a string_view keeps embedded zero bytes, which the padded and QuickTime cases depend on.
std::vector<std::uint8_t> Bytes(std::string_view s)
{
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(TextSubtitlePackets, TextTakenFromThePacket)
{
  // SubRip text keeps its braces, while plain text loses notes in braces and surrounding blanks.
  // Strings holding zero bytes are given an explicit length, or they would end at the first zero.
  // Two QuickTime literals are split after the length byte because the "c" of "caf" is a hex digit
  // and would otherwise be read as part of the \x escape. A length of 0x40 (64) with five bytes
  // present yields those five.
  const struct
  {
    int codec;
    std::string bytes;
    const char* text;
  } cases[] = {
      {AV_CODEC_ID_SUBRIP, "Hello {\\i1}world{\\i0}", "Hello {\\i1}world{\\i0}"},
      {AV_CODEC_ID_SUBRIP, "Hello { \\b1}world", "Hello { \\b1}world"},
      {AV_CODEC_ID_TEXT, "Hello {a note} world", "Hello"},
      {AV_CODEC_ID_TEXT, "{note}", ""},
      {AV_CODEC_ID_TEXT, std::string("  padded \r\n\0\0\0", 14), "padded"},
      {AV_CODEC_ID_TEXT, "caf\xC3\xA9", "caf\xC3\xA9"},
      // QuickTime text: a big-endian length, then the text; style records follow it.
      {AV_CODEC_ID_MOV_TEXT, std::string("\0\x05He@lo\0\0\0\x12styl", 15), "Helo"},
      {AV_CODEC_ID_MOV_TEXT,
       std::string("\0\x08"
                   "caf\xC3\xA9 ok",
                   10),
       "caf\xC3\xA9 ok"},
      {AV_CODEC_ID_MOV_TEXT,
       std::string("\0\x04"
                   "caf\x8E",
                   6),
       "caf\xC3\xA9"},                                                // Mac Roman
      {AV_CODEC_ID_MOV_TEXT, std::string("\0\x40short", 7), "short"}, // length past the end
      {AV_CODEC_ID_MOV_TEXT, std::string("\0", 1), ""},
  };
  for (const auto& c : cases) {
    const auto bytes = Bytes(c.bytes);
    EXPECT_EQ(TextOfSubtitlePacket(c.codec, bytes), c.text) << c.bytes;
  }
}

// Drives the subtitle decoder directly, with a context that no FFmpeg codec is attached to. A test
// that needs a script header or a style list sets it on ctx first and then calls dec.open, which
// works from both. Members are destroyed in reverse order, so dec goes before ctx.
struct TextDecoder
{
  explicit TextDecoder(AVCodecID id)
  {
    ctx.reset(avcodec_alloc_context3(nullptr));
    ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
    ctx->codec_id = id;
  }
  // got, or -1 when the decoder refused the packet.
  int decode(const std::string& text, AVSubtitle& sub)
  {
    AvPacketPtr pkt(av_packet_alloc());
    av_new_packet(pkt.get(), int(text.size()));
    std::memcpy(pkt->data, text.data(), text.size());
    int got = 0;
    const int r = dec.decode_subtitle(ctx.get(), &sub, &got, pkt.get());
    // The whole packet must be reported as consumed even when nothing is drawn; the blank and
    // note-only texts below pass through here with got at 0.
    EXPECT_EQ(r, int(text.size()));
    return got;
  }
  // The script header a container track carries.
  void setHeader(const std::string& header)
  {
    // FFmpeg expects extradata to come from its own allocator and to end in zeroed padding. The
    // padding is not counted in extradata_size.
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, header.data(), header.size());
    ctx->extradata_size = int(header.size());
  }
  AvCodecContextPtr ctx;
  TTextSubtitleDecoder dec;
};

// A 640x480 script with one style, "Green", at the bottom centre.
const std::string kGreenScript =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 480\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
    "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\nStyle: Green,DejaVu Sans,30,&H0000FF00,&H000000FF,&H00000000,"
    "&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
    "Effect, Text\n";

TEST(TextSubtitleDecoder, WithoutHeaderDrawsAtDvdSizeAndLastsByLength)
{
  TextDecoder d(AV_CODEC_ID_SUBRIP);
  ASSERT_EQ(d.dec.open(d.ctx.get()), 0);
  EXPECT_TRUE(d.dec.no_header());
  // With no script to give a size, open itself fills in the width and height.
  EXPECT_EQ(std::make_pair(d.ctx->width, d.ctx->height), std::make_pair(720, 576));

  AVSubtitle sub{};
  ASSERT_EQ(d.decode("0123456789", sub), 1);
  EXPECT_EQ(sub.start_display_time, 0u);
  EXPECT_EQ(sub.end_display_time, 1150u); // 650 + 50 per character
  ASSERT_EQ(sub.num_rects, 1u);
  const AVSubtitleRect& r = *sub.rects[0];
  EXPECT_EQ(r.type, ::SUBTITLE_BITMAP);
  EXPECT_GT(r.w, 50);
  EXPECT_LE(r.x + r.w, 720);
  EXPECT_LE(r.y + r.h, 576);
  EXPECT_EQ(r.nb_colors, 4);
  std::uint32_t text_colour;
  // data[1] is the palette, four bytes for each entry, so an offset of 4 reads entry 1. Copying
  // the bytes avoids assuming that the palette is aligned for a 32-bit read.
  std::memcpy(&text_colour, r.data[1] + 4, 4);
  EXPECT_EQ(text_colour, 0xFFFFFFFFu); // the default style's white text, as 0xAARRGGBB
  // The rectangles belong to the caller, and the next decode fills the same struct, so they are
  // released first.
  avsubtitle_free(&sub);

  // Characters, not bytes, count.
  ASSERT_EQ(d.decode("\xC3\xA9\xC3\xA9", sub), 1);
  // Two characters in four bytes last 650 + 2 * 50 = 750; counting bytes would give 850.
  EXPECT_EQ(sub.end_display_time, 750u);
  avsubtitle_free(&sub);

  EXPECT_EQ(d.decode("   ", sub), 0);
  EXPECT_EQ(d.decode("{only a note}", sub), 0);
}

TEST(TextSubtitleDecoder, ScriptHeaderGivesSizeAndStyles)
{
  TextDecoder d(AV_CODEC_ID_ASS);
  d.setHeader(kGreenScript);
  TTypeSettingList styles(TSU_SUBTITLE, nullptr);
  // The decoder finds the file's style list through opaque, so it must be set before open, which
  // adds the script's styles to it.
  d.ctx->opaque = &styles;
  ASSERT_EQ(d.dec.open(d.ctx.get()), 0);
  EXPECT_FALSE(d.dec.no_header());
  EXPECT_EQ(std::make_pair(d.ctx->width, d.ctx->height), std::make_pair(640, 480));
  ASSERT_NE(styles.GetSettingOf("Green"), nullptr); // handed to the file's styles

  AVSubtitle sub{};
  // A block of a container track; the colon belongs to the text.
  ASSERT_EQ(d.decode("0,0,Green,,0,0,0,,Time: {\\i1}now", sub), 1);
  ASSERT_EQ(sub.num_rects, 1u);
  EXPECT_LE(sub.rects[0]->x + sub.rects[0]->w, 640);
  std::uint32_t text_colour;
  std::memcpy(&text_colour, sub.rects[0]->data[1] + 4, 4);
  // The mask drops the alpha byte. Pure green reads the same whether red or blue comes first, so
  // this does not check channel order.
  EXPECT_EQ(text_colour & 0xFFFFFF, 0x00FF00u);
  // The 14 characters include the five of the {\i1} tag: 6 for "Time: ", 5 for the tag and 3 for
  // "now", which gives 1350.
  EXPECT_EQ(sub.end_display_time, 650u + 50u * 14u); // blocks carry no times: by the event's length
  avsubtitle_free(&sub);
}

// The file's styles (the project's, edited for the file) draw the track instead of the
// script's own style of the same name.
TEST(TextSubtitleDecoder, FileStylesWinOverTheScripts)
{
  TTypeSettingList styles(TSU_SUBTITLE, nullptr);
  // The style is in the list before open runs, so the script's "Green" meets an entry of the same
  // name. The count of 1 below shows that no second entry is added.
  TTypeSettingEntry* green = static_cast<TTypeSettingEntry*>(styles.Add());
  green->SetName("Green");
  green->Align = STTA_TOPCENTER;
  TextDecoder d(AV_CODEC_ID_ASS);
  d.setHeader(kGreenScript);
  d.ctx->opaque = &styles;
  ASSERT_EQ(d.dec.open(d.ctx.get()), 0);
  ASSERT_EQ(styles.Count(), 1);
  EXPECT_EQ(styles.GetSettingOf("Green")->Align, STTA_TOPCENTER);

  AVSubtitle sub{};
  ASSERT_EQ(d.decode("0,0,Green,,0,0,0,,At the top", sub), 1);
  ASSERT_EQ(sub.num_rects, 1u);
  // The lower edge of the drawn box must lie above the middle line, 240, which bottom-aligned text
  // would not do.
  EXPECT_LT(sub.rects[0]->y + sub.rects[0]->h, 480 / 2) << "the script's bottom centre";
  avsubtitle_free(&sub);
}

// Every picture of the file's video through the input layer and through FFmpeg's own
// rawvideo decoder: the same pixels, row by row.
void ExpectSamePicturesAsFFmpeg(const std::string& path, AVPixelFormat want_format)
{
  ASSERT_FALSE(path.empty());
  InitFFmpegLibraries(true, true);
  auto f = SourceOf({path});
  // The three calls depend on this order, and the && stops at the first that fails.
  ASSERT_TRUE(f->open() && f->re_open() && f->open_decoders()) << path;
  TAV_Input_Stream* v = f->av_input_stream(f->video_stream_index());
  ASSERT_NE(v, nullptr);
  // Without this check a fallback to FFmpeg's decoder would go unnoticed, and the test would
  // compare FFmpeg with itself.
  EXPECT_TRUE(v->own_decoder()) << path;
  EXPECT_EQ(v->codec()->pix_fmt, want_format) << path;

  const AVCodec* raw = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  AvCodecContextPtr ref(avcodec_alloc_context3(raw));
  // The reference decoder gets its size, tag, depth and extradata from the same stream, so both
  // sides start from equal information.
  ASSERT_GE(avcodec_parameters_to_context(ref.get(), v->st->codecpar), 0);
  ASSERT_EQ(avcodec_open2(ref.get(), raw, nullptr), 0);

  AvPacketPtr pkt(av_packet_alloc());
  AvFramePtr own(av_frame_alloc()), theirs(av_frame_alloc());
  TAV_Input_Stream* s = nullptr;
  int pictures = 0;
  while (f->read_frame(pkt.get(), s)) {
    if (s != v) continue;
    bool got = false, changed = false;
    // Raw video gives one picture for each packet, so a send can be followed at once by a receive
    // without handling EAGAIN.
    ASSERT_GE(avcodec_send_packet(ref.get(), pkt.get()), 0);
    ASSERT_GE(avcodec_receive_frame(ref.get(), theirs.get()), 0);
    ASSERT_TRUE(f->decode_video(pkt.get(), own.get(), got, changed));
    ASSERT_TRUE(got);
    ASSERT_EQ(own->format, theirs->format);
    ASSERT_EQ(std::make_pair(own->width, own->height), std::make_pair(theirs->width, theirs->height));
    EXPECT_EQ(own->pts, pkt->pts);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(own->format));
    for (int plane = 0; plane < av_pix_fmt_count_planes(AVPixelFormat(own->format)); ++plane) {
      const int bytes = av_image_get_linesize(AVPixelFormat(own->format), own->width, plane);
      // Planes 1 and 2 hold chroma and may have fewer rows: 120 luma rows make 60 in 4:2:0. The
      // shift rounds up so that an odd height keeps its last chroma row.
      const int rows = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(own->height, d->log2_chroma_h) : own->height;
      // The offset is computed as a signed value because a linesize can be negative when a picture
      // is stored bottom-up.
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(0, std::memcmp(own->data[plane] + std::ptrdiff_t(y) * own->linesize[plane],
                                 theirs->data[plane] + std::ptrdiff_t(y) * theirs->linesize[plane],
                                 std::size_t(bytes)))
            << path << " picture " << pictures << " plane " << plane << " row " << y;
    }
    // The plane loop covers only the index bytes of a palette format. The palette sits in data[1]
    // and holds 256 entries of 4 bytes, 1024 in all.
    if (d->flags & AV_PIX_FMT_FLAG_PAL) {
      EXPECT_EQ(0, std::memcmp(own->data[1], theirs->data[1], 1024));
    }
    av_frame_unref(own.get());
    av_frame_unref(theirs.get());
    ++pictures;
  }
  // 0.2 seconds at 25 pictures a second make 5. The count also catches a loop that ended early or
  // read nothing.
  EXPECT_EQ(pictures, 5) << path;
}

TEST(RawVideoDecoder, SamePicturesAsFFmpegsDecoder)
{
  const std::string src = "-f lavfi -i testsrc2=rate=25:duration=0.2:size=";
  // A row of 322 BGR pixels is 966 bytes and is stored as 968. The width of 162 gives an odd
  // chroma width of 81, where a wrong rounding of the row size would show.
  const struct
  {
    const char* name;
    std::string args;
    AVPixelFormat format;
  } cases[] = {
      // Bottom-up RGB rows of AVI files, and rows padded to four bytes (322 x 3 bytes).
      {"raw_bgr24.avi", src + "160x120 -c:v rawvideo -pix_fmt bgr24", AV_PIX_FMT_BGR24},
      {"raw_bgr24_odd.avi", src + "322x120 -c:v rawvideo -pix_fmt bgr24", AV_PIX_FMT_BGR24},
      {"raw_yuv420p.avi", src + "160x120 -c:v rawvideo -pix_fmt yuv420p", AV_PIX_FMT_YUV420P},
      {"raw_yuyv.avi", src + "160x120 -c:v rawvideo -pix_fmt yuyv422", AV_PIX_FMT_YUYV422},
      {"raw_pal8.avi", src + "160x120 -c:v rawvideo -pix_fmt pal8", AV_PIX_FMT_PAL8},
      {"raw_yuv420p.nut", src + "162x120 -c:v rawvideo -pix_fmt yuv420p", AV_PIX_FMT_YUV420P},
      {"raw_gray.nut", src + "160x120 -c:v rawvideo -pix_fmt gray", AV_PIX_FMT_GRAY8},
      {"raw_rgb24.mov", src + "160x120 -c:v rawvideo -pix_fmt rgb24", AV_PIX_FMT_RGB24},
  };
  for (const auto& c : cases)
    ExpectSamePicturesAsFFmpeg(MakeMedia(c.name, c.args), c.format);
}

TEST(RawVideoDecoder, FormatFromTagOrDepth)
{
  // Packs four characters with the first in the lowest byte, as FFmpeg's codec_tag does. The
  // uint8_t casts keep a character above 127 from spreading its sign into the higher bytes.
  const auto tag = [](const char* t) {
    return std::uint32_t(std::uint8_t(t[0])) | std::uint32_t(std::uint8_t(t[1])) << 8 |
           std::uint32_t(std::uint8_t(t[2])) << 16 | std::uint32_t(std::uint8_t(t[3])) << 24;
  };
  // The tag decides before the depth does: 24 bits mean RGB with "raw " but BGR with no tag. An
  // unknown tag gives no format, whatever the depth.
  EXPECT_EQ(RawVideoPixelFormat(tag("raw "), 24), AV_PIX_FMT_RGB24);
  EXPECT_EQ(RawVideoPixelFormat(0, 24), AV_PIX_FMT_BGR24);
  EXPECT_EQ(RawVideoPixelFormat(0, 32), AV_PIX_FMT_BGRA);
  EXPECT_EQ(RawVideoPixelFormat(tag("TOPD"), 24), AV_PIX_FMT_BGR24);
  EXPECT_EQ(RawVideoPixelFormat(tag("UYVY"), 16), AV_PIX_FMT_UYVY422);
  EXPECT_EQ(RawVideoPixelFormat(tag("YV12"), 12), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(RawVideoPixelFormat(tag("XXXX"), 12), AV_PIX_FMT_NONE);

  // Rows the demuxer marks as bottom-up come out upright; a layout it does not know is
  // left to FFmpeg's decoder.
  AvCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->codec_id = AV_CODEC_ID_RAWVIDEO;
  ctx->width = 2;
  ctx->height = 2;
  // With no format given, open has to work it out from the tag and the depth.
  ctx->pix_fmt = AV_PIX_FMT_NONE;
  ctx->codec_tag = tag("TOPD");
  ctx->bits_per_coded_sample = 24;
  TRawVideoDecoder dec;
  ASSERT_EQ(dec.open(ctx.get()), 0);
  EXPECT_TRUE(dec.flip());
  // Two rows of two pixels, each padded to eight bytes; the last row stored first.
  const std::uint8_t rows[16] = {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0};
  AvPacketPtr pkt(av_packet_alloc());
  av_new_packet(pkt.get(), 16);
  std::memcpy(pkt->data, rows, 16);
  ASSERT_EQ(dec.send_packet(ctx.get(), pkt.get()), 0);
  // The decoder holds one picture at a time, so a second packet has to wait until receive_frame
  // has taken the first.
  EXPECT_EQ(dec.send_packet(ctx.get(), pkt.get()), AVERROR(EAGAIN)); // the picture waits
  AvFramePtr frame(av_frame_alloc());
  ASSERT_EQ(dec.receive_frame(ctx.get(), frame.get()), 0);
  // The output's first row is the second stored row: pixel 3, then pixel 4 three bytes on. One
  // linesize further comes the row that was stored first.
  EXPECT_EQ(frame->data[0][0], 3);
  EXPECT_EQ(frame->data[0][3], 4);
  EXPECT_EQ(frame->data[0][frame->linesize[0]], 1);
  EXPECT_EQ(dec.receive_frame(ctx.get(), frame.get()), AVERROR(EAGAIN));
  av_packet_unref(pkt.get());
  // A picture needs 2 rows of 8 bytes, 16 in all, so 5 bytes cannot fill one.
  av_new_packet(pkt.get(), 5); // short: refused, nothing comes out
  EXPECT_EQ(dec.send_packet(ctx.get(), pkt.get()), AVERROR_INVALIDDATA);
  // A null packet marks the end of the stream. As the refused packet left nothing waiting, the
  // next receive reports the end at once.
  EXPECT_EQ(dec.send_packet(ctx.get(), nullptr), 0);
  EXPECT_EQ(dec.receive_frame(ctx.get(), frame.get()), AVERROR_EOF);

  // The context is used again, so the format is cleared; a value left from the first open could
  // otherwise stand in for the unknown tag.
  ctx->pix_fmt = AV_PIX_FMT_NONE;
  ctx->codec_tag = tag("XXXX");
  TRawVideoDecoder unknown;
  EXPECT_LT(unknown.open(ctx.get()), 0);
}

} // namespace
} // namespace qv
