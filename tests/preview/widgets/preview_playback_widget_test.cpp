// A short source made by ffmpeg, decoded by FFmpeg and posted in real time through the preview
// control on a fake clock: the picture on screen at each tick is the frame due at that time.
#include "preview/widgets/preview_display.h"

#include "common/image_difference.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "preview/raster_engine.h"
#include "preview_fixtures.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace qv {
namespace {

using test::MeanDifference;

struct FrameDeleter
{
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Every frame of the file's video stream, with its stamp in 100-ns units.
std::vector<std::pair<FramePtr, std::int64_t>> DecodeAll(const std::string& path)
{
  std::vector<std::pair<FramePtr, std::int64_t>> frames;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
  avformat_find_stream_info(fmt, nullptr);
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* st = fmt->streams[index];
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(st->codecpar->codec_id));
  avcodec_parameters_to_context(ctx, st->codecpar);
  avcodec_open2(ctx, ctx->codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    for (;;) {
      FramePtr f(av_frame_alloc());
      if (avcodec_receive_frame(ctx, f.get()) < 0) break;
      const std::int64_t ts =
          av_rescale_q(f->best_effort_timestamp, st->time_base, AVRational{1, 10'000'000});
      frames.emplace_back(std::move(f), ts);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) >= 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return frames;
}

// The frame as BGRA by libswscale, the independent oracle of the colour conversion.
QImage Reference(const AVFrame& f)
{
  QImage img(f.width, f.height, QImage::Format_ARGB32);
  SwsContext* sws = sws_getContext(f.width, f.height, AVPixelFormat(f.format), f.width, f.height,
                                   AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  std::uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
  int dst_ls[4] = {int(img.bytesPerLine()), 0, 0, 0};
  sws_scale(sws, f.data, f.linesize, 0, f.height, dst, dst_ls);
  sws_freeContext(sws);
  return img;
}

TEST(PreviewPlaybackTest, ShowsTheFrameDueAtEachTick)
{
  const std::string file = test::MakeMediaFile(
      QV_TEST_BUILD_DIR "/fixtures/preview", "testsrc2_160x120_5s.mkv",
      "-f lavfi -i testsrc2=size=160x120:rate=25 -t 5 -pix_fmt yuv420p -c:v mpeg2video -q:v 2");
  ASSERT_FALSE(file.empty());
  const auto frames = DecodeAll(file);
  ASSERT_EQ(frames.size(), 125u);

  auto clock = std::make_shared<TFakePulseClock>();
  TQelPreviewWindow window(nullptr, clock);
  window.resize(160, 120);
  window.show();
  QCoreApplication::processEvents();
  TBaseQelPreviewWindow& control = window.Control();
  control.Setvideo_engine(VIDEO_ENGINE_GDI);
  ASSERT_TRUE(control.Setvideo_refresh_rate(12.0f));
  control.SetReal_time(true);
  control.Setstart_mode(START_PLAYBACK_IMMEDIATE);
  int stops_at_end = 0;
  control.OnStop = [&](EStopReason r) { stops_at_end += r == STOP_END; };

  std::atomic<int> posted{0};
  std::thread producer([&] {
    IPreviewPostBox& box = *control.PostBoxIntf();
    box.post_begin();
    for (const auto& [f, ts] : frames) {
      PlaneView planes(f->data, f->linesize);
      TPreviewParam p;
      p.Init(kPreviewVideo);
      p.source_ts.value = ts;
      p.vid_pixel_format = f->format;
      p.vid_width = f->width;
      p.vid_height = f->height;
      p.vid_display_width = 4;
      p.vid_display_height = 3;
      p.picture = &planes;
      p.picture_format = kPictureFormatFrame;
      box.Post(p, false); // waits at the gate while two seconds are queued
      ++posted;
    }
    box.post_end(kPostEnded);
  });

  auto& engine = static_cast<TGdiPreviewEngine&>(control.VideoEngine());
  ASSERT_TRUE(test::WaitFor([&] { return control.Ticks() >= 1; }));
  const std::int64_t period = std::int64_t(control.PulsePeriodMs()) * 10000;
  int checked = 0;
  for (int k = 1; control.PulseAlive() && k < 200; ++k) {
    // The producer keeps ahead of the clock (the gate lets it run two seconds ahead).
    ASSERT_TRUE(test::WaitFor([&] { return posted == 125 || engine.Getbuffered_duration() >= 1000; }));
    ASSERT_TRUE(test::Tick(control, *clock));
    if (k % 10 != 0 || !control.PulseAlive()) continue;
    const std::size_t due = std::size_t(std::min<std::int64_t>(k * period / 400000, 124));
    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    double best = 1e9;
    std::size_t best_index = 0;
    for (std::size_t i = due > 2 ? due - 2 : 0; i <= std::min<std::size_t>(due + 2, 124); ++i) {
      const double d = MeanDifference(shown, Reference(*frames[i].first));
      if (d < best) best = d, best_index = i;
    }
    EXPECT_EQ(best_index, due) << "tick " << k;
    EXPECT_LT(best, 3.0) << "tick " << k;
    ++checked;
  }
  producer.join();
  EXPECT_GE(checked, 5);
  EXPECT_FALSE(control.PulseAlive()) << "the source played out";
  // The stop notice is posted by the ending pulse; it may arrive a moment after it ended.
  EXPECT_TRUE(test::WaitFor([&] {
    QCoreApplication::processEvents();
    return stops_at_end > 0;
  }));
  QCoreApplication::processEvents();
  EXPECT_EQ(stops_at_end, 1);
}

} // namespace
} // namespace qv
