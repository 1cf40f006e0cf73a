// Preview records filled from streams, their change test and descriptions; subtitle records.
#include "subtitles/av_subtitle.h"
#include "input/preview_param.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

// Checks stream descriptions and subtitle rectangles without opening a media file. StreamFixture
// hands out bare streams with just a type and codec set; each test fills in the rest, runs Init on
// them and compares the results. The streams belong to the fixture's context and are freed with
// it, so their pointers must not outlive it. The subtitle test builds a rectangle by hand and
// checks that a copy has pixel memory of its own.
struct StreamFixture
{
  AVFormatContext* ctx = avformat_alloc_context();
  ~StreamFixture() { avformat_free_context(ctx); }
  AVStream* Add(AVMediaType type, AVCodecID id)
  {
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = id;
    return st;
  }
};

TEST(PreviewParam, FromStreams)
{
  StreamFixture f;
  AVStream* v = f.Add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO);
  v->codecpar->width = 720;
  v->codecpar->height = 576;
  v->codecpar->format = AV_PIX_FMT_YUV420P;
  v->codecpar->sample_aspect_ratio = {16, 15};
  v->r_frame_rate = {25, 1};
  av_dict_set(&v->metadata, "language", "fre", 0);
  TPreviewParam p;
  p.Init(v);
  // 720 x 16 to 576 x 15 is 11520 : 8640, which reduces to 4 : 3.
  EXPECT_EQ(p.vid_display_width, 4);
  EXPECT_EQ(p.vid_display_height, 3);
  // Durations are in units of 100 ns: one picture at 25 per second lasts 40 ms, so 400000.
  EXPECT_EQ(p.duration, 400000);
  EXPECT_EQ(p.getDescription(), "ID #0 - Video (MPEG2VIDEO) 720x576 - 4/3 (1.33) - YUV420P [fre]");
  v->codecpar->sample_aspect_ratio = {0, 1};
  TPreviewParam q;
  q.Init(v);
  // A sample aspect ratio of 0/1 means unknown, so the display size falls back to the coded size.
  // That alone makes q differ from p.
  EXPECT_EQ(q.vid_display_width, 720);
  EXPECT_EQ(q.vid_display_height, 576);
  EXPECT_TRUE(q.stream_changed(p));

  AVStream* a = f.Add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  a->codecpar->sample_rate = 48000;
  a->codecpar->frame_size = 1152;
  av_channel_layout_default(&a->codecpar->ch_layout, 2);
  TPreviewParam pa, pb;
  pa.Init(a);
  // 1152 samples at 48000 Hz last 24 ms.
  EXPECT_EQ(pa.duration, 240000);
  EXPECT_EQ(pa.getDescription(), "ID #1 - Audio (MP2) 48 kHz - 2 Cx");
  a->codecpar->frame_size = 1024;
  pb.Init(a);
  EXPECT_FALSE(pb.stream_changed(pa)); // the frame size is not a format change

  TPreviewParam d;
  d.Init(2);
  EXPECT_EQ(d.getDescription(), "ID #0 - Data (NONE) ");
  EXPECT_FALSE(d.stream_changed(pa));
}

TEST(Subtitle, RectanglesAllocateCopyAndFree)
{
  TAVSubtitle s;
  EXPECT_TRUE(s.Alloc_rect(0));
  EXPECT_EQ(s.rects, nullptr);
  EXPECT_EQ(s.num_rects, 0u);
  EXPECT_TRUE(s.empty());
  ASSERT_TRUE(s.Alloc_rect(2));
  TAVSubtitleRect& r = *s.rects[1];
  r.w = 4, r.h = 2, r.nb_colors = 4;
  r.linesize[0] = 4;
  r.data[0] = static_cast<std::uint8_t*>(av_malloc(8));
  r.data[1] = static_cast<std::uint8_t*>(av_malloc(16));
  for (int i = 0; i < 8; ++i)
    r.data[0][i] = std::uint8_t(i);
  EXPECT_FALSE(s.empty());
  s.start_display_time = 100;
  TAVSubtitle copy;
  // 68 for each of the two rectangles, 8 bytes of pixels (4 x 2) and 16 of palette (4 colours of 4
  // bytes): 160.
  EXPECT_EQ(s.duplicate(copy), 2 * 68 + 8 + 16);
  ASSERT_EQ(copy.num_rects, 2u);
  EXPECT_EQ(copy.rects[1]->data[0][7], 7);
  EXPECT_NE(copy.rects[1]->data[0], r.data[0]);
  EXPECT_EQ(copy.start_display_time, 100u);
  EXPECT_TRUE(copy.rects[0]->empty());
  copy.free_rect();
  EXPECT_EQ(copy.num_rects, 0u);
}

} // namespace
} // namespace qv
