// Sources whose frame rate is not the disc's: every picture of the disc is the source picture
// nearest its time. The source pictures carry their number as stripes, read again from the VOB
// with FFmpeg's decoder, and the beeps at every whole second tie the pictures to the sound.
#include "convert_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

constexpr int kStripes = 10; // bits of the picture number, lowest on the left

// Five seconds at the given rate, 16:9, whose pictures show their number in white stripes over
// the whole height, with a beep at every whole second (H.264 and AAC in MP4).
std::string NumberedSource(const std::string& name, const std::string& rate)
{
  std::string boxes;
  for (int b = 0; b < kStripes; ++b)
    boxes += ",drawbox=x=" + std::to_string(64 * b) + ":y=0:w=64:h=360:c=white:t=fill:enable='mod(floor(n/" +
             std::to_string(1 << b) + ")\\,2)'";
  return test::MakeMedia(name,
                         "-f lavfi -i color=c=black:size=640x360:rate=" + rate + boxes +
                             " -f lavfi -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':"
                             "s=48000 -t 5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

struct Shown
{
  double at;  // seconds on the file's time line
  int number; // of the source picture
};

// The source picture numbers of a file's pictures in showing order.
std::vector<Shown> ReadNumbers(const std::string& file)
{
  std::vector<Shown> shown;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return shown;
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = v >= 0 ? avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id) : nullptr;
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[v]->codecpar) >= 0 &&
      avcodec_open2(ctx, codec, nullptr) >= 0) {
    const double tb = av_q2d(fmt->streams[v]->time_base);
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, f) >= 0) {
        int number = 0;
        const int y = f->height / 2;
        for (int b = 0; b < kStripes; ++b) {
          const int x = (2 * b + 1) * f->width / (2 * kStripes);
          if (f->data[0][std::ptrdiff_t(y) * f->linesize[0] + x] > 128) number |= 1 << b;
        }
        if (f->best_effort_timestamp != AV_NOPTS_VALUE)
          shown.push_back({double(f->best_effort_timestamp) * tb, number});
        av_frame_unref(f);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == v && avcodec_send_packet(ctx, pkt) >= 0) drain();
      av_packet_unref(pkt);
    }
    if (avcodec_send_packet(ctx, nullptr) >= 0) drain();
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return shown;
}

// Where the disc plays the source's moment 0 of the sound: each beep's time less the whole
// second of the source it marks, their median. The first beep is left out: the encoders'
// start-up blurs it.
double SoundStart(const test::Onsets& o, double firstPicture)
{
  std::vector<double> starts;
  for (double beep : o.beeps)
    if (beep - firstPicture > 0.5) starts.push_back(beep - std::round(beep - firstPicture));
  if (starts.empty()) return firstPicture;
  std::nth_element(starts.begin(), starts.begin() + std::ptrdiff_t(starts.size() / 2), starts.end());
  return starts[starts.size() / 2];
}

// Each picture of the disc is the source picture nearest its time (frames exactly halfway
// between two may show either), and so lies within half the source's picture interval of its
// sound, or within half a frame of the disc where the source's pictures are further apart.
TEST(FrameRateChange, EveryPictureIsTheSourcePictureNearestItsTime)
{
  const struct
  {
    const char* name;
    const char* rate;
    double fps;
  } sources[] = {{"59.94p", "60000/1001", 60000.0 / 1001},
                 {"50p", "50", 50},
                 {"120", "120", 120},
                 {"23.976p", "24000/1001", 24000.0 / 1001}};
  for (const auto& s : sources) {
    const std::string file = NumberedSource(std::string("numbered_") + s.name + ".mp4", s.rate);
    ASSERT_FALSE(file.empty()) << s.name;
    for (bool pal : {false, true}) {
      const std::string what = std::string(s.name) + (pal ? " on PAL" : " on NTSC");
      SCOPED_TRACE(what);
      auto ts = test::TitleSetOf(file, 5, pal);
      ts.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "en", 0});
      ts.output_audio_bitrate = 224000;
      auto c = test::Convert(std::string("frame_rate_") + s.name + (pal ? "_pal" : "_ntsc"), {ts});
      ASSERT_TRUE(c.ok);
      const std::string vob = c.work + "/VIDEO_TS/VTS_01_1.VOB";
      const std::vector<Shown> shown = ReadNumbers(vob);
      const test::Onsets onsets = test::FindOnsets(vob, AV_CODEC_ID_MP2);
      ASSERT_GE(shown.size(), 100u);
      ASSERT_GE(onsets.beeps.size(), 4u);
      EXPECT_EQ(shown.front().number, 0) << "the first picture opens the title";
      const double sound = SoundStart(onsets, shown.front().at);
      const double disc = pal ? 0.040 : 1.001 / 30;
      const double within = std::min(1 / s.fps, disc) / 2 + 0.002;
      double sum = 0, worst = 0;
      int wrong = 0;
      for (const Shown& p : shown) {
        const double t = p.at - shown.front().at;
        const double nearest = std::round(t * s.fps) / s.fps;
        const double own = p.number / s.fps;
        if (std::fabs(own - t) > std::fabs(nearest - t) + 0.0005 && ++wrong <= 5)
          ADD_FAILURE() << "at " << t * 1000 << " ms: picture " << p.number << " instead of "
                        << std::lround(nearest * s.fps);
        // Against the sound: where the disc plays this picture's moment of the source.
        const double offset = p.at - (own + sound);
        sum += std::fabs(offset);
        worst = std::max(worst, std::fabs(offset));
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_LE(worst, within);
      std::printf("%s: picture against sound %.1f ms on average, %.1f ms at most\n", what.c_str(),
                  1000 * sum / double(shown.size()), 1000 * worst);
    }
  }
}

} // namespace
} // namespace qv
