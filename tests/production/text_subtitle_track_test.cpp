// Text subtitle tracks of containers drawn by the program's own decoders and carried to DVD
// sub-picture units: SubRip markup keeps its colours and styles, QuickTime text and SSA
// tracks are drawn, and FFmpeg's sub-picture decoder reads the colours back.
#include "common/media_fixture.h"
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "input/text_subtitle_decoder.h"
#include "production/transcode_spu.h"
#include "subtitles/av_subtitle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace qv {
namespace {

std::string MediaFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/text_track_media";
}

const char* kColourCues = "1\n00:00:00,500 --> 00:00:01,500\n<font color=\"#FF0000\">Red words</font>\n\n"
                          "2\n00:00:01,500 --> 00:00:02,500\nPlain words here\n\n"
                          "3\n00:00:02,500 --> 00:00:03,500\n<b>Plain words here</b>\n\n"
                          "4\n00:00:03,500 --> 00:00:04,500\n<i>Plain words here</i>\n\n"
                          "5\n00:00:04,500 --> 00:00:05,500\n<u>Plain words here</u>\n\n";

// A container with a video stream and the given subtitle track; -c:s picks its coding.
std::string TrackFile(const std::string& name, const std::string& subtitles, const std::string& coding)
{
  std::filesystem::create_directories(MediaFolder());
  return test::MakeMediaFile(MediaFolder(), name,
                             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -i '" + subtitles +
                                 "' -map 0:v -map 1 -c:v mpeg4 -c:s " + coding);
}

struct Decoded
{
  std::string text; // as the packet carries it
  TAVSubtitle drawn;
  int width = 0, height = 0; // the decoder's frame
};

// Every subtitle packet of the file through the stream's decoder.
// A regular (not bold) default style when asked, so that bold markup shows.
std::vector<std::unique_ptr<Decoded>> DecodeTrack(const std::string& path, bool& own, bool regular = false)
{
  InitFFmpegLibraries(true, true);
  std::vector<std::unique_ptr<Decoded>> out;
  auto f = std::make_unique<TAv_input_file>(nullptr);
  f->File_Cluster.AddFile(path, std::int64_t(std::filesystem::file_size(path)));
  own = false;
  if (!f->open() || !f->re_open() || !f->open_decoders()) return out;
  if (regular) f->TypeSettings.GetDefaultSetting()->Font.Style = 0;
  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* s = nullptr;
  while (f->read_frame(pkt.get(), s)) {
    if (!s || s->st_stream_type != AVMEDIA_TYPE_SUBTITLE) continue;
    own = s->own_decoder();
    AVSubtitle sub{};
    int got = 0;
    EXPECT_GE(s->decode_subtitle(&sub, &got, pkt.get()), 0);
    if (!got) continue;
    auto d = std::make_unique<Decoded>();
    d->text = TextOfSubtitlePacket(s->st->codecpar->codec_id,
                                   std::span<const std::uint8_t>(pkt->data, std::size_t(pkt->size)));
    EXPECT_EQ(AvSubtitleFromBitmaps(sub, d->drawn), 1) << d->text;
    d->drawn.end_display_time = sub.end_display_time;
    d->width = s->codec()->width;
    d->height = s->codec()->height;
    avsubtitle_free(&sub);
    out.push_back(std::move(d));
  }
  return out;
}

// How many pixels of the drawing show a colour near the given one.
int PixelsNear(const TAVSubtitle& s, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
  if (s.num_rects == 0) return 0;
  const TAVSubtitleRect& rect = *s.rects[0];
  std::vector<bool> match(std::size_t(rect.nb_colors));
  for (int i = 0; i < rect.nb_colors; ++i) {
    const std::uint8_t* c = rect.data[1] + 4 * i;
    match[std::size_t(i)] =
        c[3] > 128 && std::abs(c[0] - r) < 24 && std::abs(c[1] - g) < 24 && std::abs(c[2] - b) < 24;
  }
  int n = 0;
  for (int y = 0; y < rect.h; ++y)
    for (int x = 0; x < rect.w; ++x) {
      const int v = rect.data[0][y * rect.linesize[0] + x];
      if (v < rect.nb_colors && match[std::size_t(v)]) ++n;
    }
  return n;
}

std::vector<std::uint8_t> Pixels(const TAVSubtitle& s)
{
  const TAVSubtitleRect& r = *s.rects[0];
  std::vector<std::uint8_t> v(r.data[0], r.data[0] + std::size_t(r.linesize[0]) * std::size_t(r.h));
  v.push_back(std::uint8_t(r.w));
  v.push_back(std::uint8_t(r.h));
  return v;
}

// The unit decoded by FFmpeg's DVD sub-picture decoder with the palette the unit was made
// with; pixels near the colour are counted.
int SubPicturePixelsNear(const std::vector<std::uint8_t>& unit, const TSub_Palette& palette, std::uint8_t r,
                         std::uint8_t g, std::uint8_t b)
{
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AvCodecContextPtr ctx(avcodec_alloc_context3(dec));
  std::string colours;
  for (int i = 0; i < 16; ++i) {
    char hex[8];
    const TColor32 c = palette.Getcolor(i);
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", RedComponent(c), GreenComponent(c), BlueComponent(c));
    colours += (i ? "," : "") + std::string(hex);
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "palette", colours.c_str(), 0);
  EXPECT_EQ(avcodec_open2(ctx.get(), dec, &opts), 0);
  av_dict_free(&opts);
  AvPacketPtr pkt(av_packet_alloc());
  av_new_packet(pkt.get(), int(unit.size()));
  std::memcpy(pkt->data, unit.data(), unit.size());
  AVSubtitle sub{};
  int got = 0;
  EXPECT_GE(avcodec_decode_subtitle2(ctx.get(), &sub, &got, pkt.get()), 0);
  int n = 0;
  for (unsigned i = 0; got && i < sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sub.rects[i];
    for (int y = 0; y < rect->h; ++y)
      for (int x = 0; x < rect->w; ++x) {
        std::uint32_t argb;
        std::memcpy(&argb, rect->data[1] + 4 * rect->data[0][y * rect->linesize[0] + x], 4);
        const int cr = int(argb >> 16 & 0xFF), cg = int(argb >> 8 & 0xFF), cb = int(argb & 0xFF);
        if ((argb >> 24) > 128 && std::abs(cr - r) < 24 && std::abs(cg - g) < 24 && std::abs(cb - b) < 24)
          ++n;
      }
  }
  avsubtitle_free(&sub);
  return n;
}

TEST(TextSubtitleTracks, SubRipMarkupReachesTheSubPicture)
{
  const std::string srt = test::MakeTextFile(MediaFolder(), "colours.srt", kColourCues);
  const std::string mkv = TrackFile("srt_track.mkv", srt, "copy");
  ASSERT_FALSE(mkv.empty());
  bool own = false;
  const auto cues = DecodeTrack(mkv, own, true);
  EXPECT_TRUE(own);
  ASSERT_EQ(cues.size(), 5u);
  EXPECT_EQ(cues[0]->text, "<font color=\"#FF0000\">Red words</font>");

  // The font colour is drawn: red text pixels in the decoded bitmap, none in plain text.
  EXPECT_GT(PixelsNear(cues[0]->drawn, 0xFF, 0, 0), 100);
  EXPECT_EQ(PixelsNear(cues[1]->drawn, 0xFF, 0, 0), 0);
  // Bold is wider and its strokes cover more; italic and underline change the drawing.
  EXPECT_GT(cues[2]->drawn.rects[0]->w, cues[1]->drawn.rects[0]->w);
  EXPECT_GT(PixelsNear(cues[2]->drawn, 0xFF, 0xFF, 0xFF),
            PixelsNear(cues[1]->drawn, 0xFF, 0xFF, 0xFF) * 11 / 10);
  EXPECT_NE(Pixels(cues[3]->drawn), Pixels(cues[1]->drawn));
  EXPECT_NE(Pixels(cues[4]->drawn), Pixels(cues[1]->drawn));
  EXPECT_NE(Pixels(cues[4]->drawn), Pixels(cues[3]->drawn));

  // On to a DVD sub-picture unit, read back by FFmpeg: still red.
  TSub_Palette palette;
  const auto unit = EncodeSubPicture(cues[0]->drawn, cues[0]->width, cues[0]->height, 720, 576, palette);
  ASSERT_FALSE(unit.empty());
  EXPECT_GT(SubPicturePixelsNear(unit, palette, 0xFF, 0, 0), 50);
}

TEST(TextSubtitleTracks, QuickTimeTextIsDrawn)
{
  const std::string srt = test::MakeTextFile(MediaFolder(), "colours.srt", kColourCues);
  const std::string mp4 = TrackFile("mov_text_track.mp4", srt, "mov_text");
  ASSERT_FALSE(mp4.empty());
  bool own = false;
  const auto cues = DecodeTrack(mp4, own);
  EXPECT_TRUE(own);
  ASSERT_EQ(cues.size(), 5u);
  EXPECT_EQ(cues[0]->text, "Red words");
  EXPECT_EQ(cues[1]->text, "Plain words here");
  for (const auto& c : cues) {
    EXPECT_GT(c->drawn.rects[0]->w, 40) << c->text;
    EXPECT_LE(c->drawn.rects[0]->x + c->drawn.rects[0]->w, c->width) << c->text;
  }
}

TEST(TextSubtitleTracks, SsaTrackDrawnWithItsStyles)
{
  const std::string mkv =
      TrackFile("ass_track.mkv", std::string(QV_TEST_DATA_DIR) + "/subtitles/styles.ass", "copy");
  ASSERT_FALSE(mkv.empty());
  bool own = false;
  const auto cues = DecodeTrack(mkv, own);
  EXPECT_TRUE(own);
  ASSERT_GE(cues.size(), 3u);
  EXPECT_EQ(cues[0]->width, 1280); // the script's play size
  EXPECT_EQ(cues[0]->height, 720);
  // "Hello, world, with commas" in the Default style's colour, commas and all.
  EXPECT_GT(PixelsNear(cues[0]->drawn, 0x40, 0x80, 0xFF), 100);
  EXPECT_GT(cues[0]->drawn.rects[0]->w, cues[1]->drawn.rects[0]->w);
}

} // namespace
} // namespace qv
