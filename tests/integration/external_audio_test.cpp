// An audio-only file added to a titleset as an extra sound track: the DVD gets a second audio
// stream holding the file's sound on the video's time line (its delay applied, cut at the
// video's end, silent where the file has none), judged by lsdvd and FFmpeg's decoders; and
// the file seeks where FFmpeg's own reader seeks.
#include "common/test_disc.h"
#include "convert_support.h"
#include "headless_job_support.h"

#include "app/add_media.h"
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

fs::path Scratch()
{
  static const fs::path p = test::ProcessScratch("external_audio_");
  return p;
}

// Ten seconds of pictures with a 440 Hz tone (AAC).
std::string VideoWithTone()
{
  return test::MakeMedia("ext_audio_video.mp4",
                         "-f lavfi -i testsrc2=size=720x576:rate=25:duration=10 -f lavfi -i "
                         "sine=frequency=440:sample_rate=48000:duration=10 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

// A mono FLAC of a 1500 Hz tone lasting the given seconds.
std::string MonoFlac(int seconds)
{
  return test::MakeMedia("ext_audio_" + std::to_string(seconds) + "s.flac",
                         "-f lavfi -i sine=frequency=1500:sample_rate=44100:duration=" +
                             std::to_string(seconds) + " -ac 1 -c:a flac");
}

// The decoded sound of the DVD audio stream with the given id (0x80 + n), mono-mixed, at its
// own rate, from the title's start.
struct Sound
{
  std::vector<float> samples;
  int rate = 0;
  double duration() const { return rate > 0 ? double(samples.size()) / rate : 0; }
};

Sound DecodeDvdAudio(const std::string& vob, int id)
{
  Sound out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, vob.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  int wanted = -1;
  for (unsigned s = 0; s < fmt->nb_streams; ++s)
    if (fmt->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && fmt->streams[s]->id == id)
      wanted = int(s);
  const AVCodec* decoder =
      wanted < 0 ? nullptr : avcodec_find_decoder(fmt->streams[wanted]->codecpar->codec_id);
  AVCodecContext* ctx = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[wanted]->codecpar) >= 0 &&
      avcodec_open2(ctx, decoder, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto take = [&]() {
      while (avcodec_receive_frame(ctx, f) >= 0) {
        out.rate = f->sample_rate;
        const int ch = f->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(f->format)) != 0;
        for (int i = 0; i < f->nb_samples; ++i) {
          double sum = 0;
          for (int c = 0; c < ch; ++c) {
            const int at = planar ? i : i * ch + c;
            const std::uint8_t* plane = f->extended_data[planar ? c : 0];
            switch (f->format) {
            case AV_SAMPLE_FMT_FLTP:
            case AV_SAMPLE_FMT_FLT:
              sum += reinterpret_cast<const float*>(plane)[at];
              break;
            case AV_SAMPLE_FMT_S16P:
            case AV_SAMPLE_FMT_S16:
              sum += reinterpret_cast<const std::int16_t*>(plane)[at] / 32768.0;
              break;
            case AV_SAMPLE_FMT_S32P:
            case AV_SAMPLE_FMT_S32:
              sum += reinterpret_cast<const std::int32_t*>(plane)[at] / 2147483648.0;
              break;
            default:
              break;
            }
          }
          out.samples.push_back(float(sum / std::max(ch, 1)));
        }
        av_frame_unref(f);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == wanted && avcodec_send_packet(ctx, pkt) >= 0) take();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    av_frame_free(&f);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

// Power of a frequency (Goertzel) over [from, to) seconds, normalised by the length.
double PowerAt(const Sound& s, double hz, double from, double to)
{
  if (s.rate <= 0) return 0;
  const std::size_t a = std::size_t(std::max(0.0, from) * s.rate);
  const std::size_t b = std::min(s.samples.size(), std::size_t(to * s.rate));
  if (b <= a) return 0;
  const double w = 2 * M_PI * hz / s.rate, k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = a; i < b; ++i) {
    const double s0 = s.samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = double(b - a);
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

class ExternalAudio : public ::testing::Test, protected test::HeadlessJob
{
protected:
  static void SetUpTestSuite() { StartProcess(Scratch()); }
  void SetUp() override
  {
    Reset(Scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
};

// A FLAC longer than the video becomes the title's second audio stream and plays to its end,
// the video's last picture held meanwhile.
TEST_F(ExternalAudio, MonoFlacBesideTheVideoBecomesTheSecondAudioStream)
{
  const std::string video = VideoWithTone(), flac = MonoFlac(13);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(flac.empty());
  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles({video}), 1);
  ASSERT_TRUE(job.AddAudioStream(0, flac));
  Tinput_titleset& ts = *job.Project().Segment(0);
  ASSERT_EQ(ts.output.audio.Count(), 2);

  const std::string videoTs = Convert(job);
  ASSERT_FALSE(videoTs.empty());
  const std::string lsdvd = test::Shell("lsdvd -a '" + videoTs + "' 2>/dev/null");
  EXPECT_NE(lsdvd.find("Audio streams: 02"), std::string::npos) << lsdvd;

  const std::string vob = videoTs + "/VTS_01_1.VOB";
  const Sound first = DecodeDvdAudio(vob, 0x80), second = DecodeDvdAudio(vob, 0x81);
  ASSERT_GT(first.rate, 0);
  ASSERT_GT(second.rate, 0);
  // Each stream carries its own tone.
  EXPECT_GT(PowerAt(first, 440, 1, 9), 20 * PowerAt(first, 1500, 1, 9));
  EXPECT_GT(PowerAt(second, 1500, 1, 9), 20 * PowerAt(second, 440, 1, 9));
  EXPECT_GT(PowerAt(second, 1500, 12, 12.9), 1e-3) << "the tone lasts to the file's end";
  // The title lasts as long as its longest stream: the 13 s file plays whole after the 10 s
  // of pictures and their own sound.
  EXPECT_NEAR(second.duration(), 13.0, 0.25);
  EXPECT_NEAR(first.duration(), 10.0, 0.25);
  EXPECT_NE(lsdvd.find("Length: 00:00:13."), std::string::npos) << "the title's time: " << lsdvd;
}

// A short file with a delay: silence before it, its tone from the delay on, silence again
// after its end.
TEST_F(ExternalAudio, DelayedShortFileIsPlacedOnTheVideosTimeLine)
{
  const std::string video = VideoWithTone(), flac = MonoFlac(4);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(flac.empty());
  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles({video}), 1);
  ASSERT_TRUE(job.AddAudioStream(0, flac));
  Tinput_titleset& ts = *job.Project().Segment(0);
  ASSERT_EQ(ts.output.audio.Count(), 2);
  Tbase_output_stream& extra = *ts.output.audio.Streams(1);
  ASSERT_FALSE(extra.input_sources.empty());
  ASSERT_NE(extra.input_sources[0], nullptr);
  extra.input_sources[0]->delay = 3000000;

  const std::string videoTs = Convert(job);
  ASSERT_FALSE(videoTs.empty());
  const Sound second = DecodeDvdAudio(videoTs + "/VTS_01_1.VOB", 0x81);
  ASSERT_GT(second.rate, 0);
  const double tone = PowerAt(second, 1500, 3.5, 6.5);
  EXPECT_GT(tone, 1e-3);
  EXPECT_LT(PowerAt(second, 1500, 0.2, 2.8), tone / 100) << "silent before the delay";
  EXPECT_LT(PowerAt(second, 1500, 7.3, 9.5), tone / 100) << "silent after the file's end";
}

// Two videos in a row, each with a file beside it (a track of the convertible titleset has
// a source at every position): a short file leaves silence up to the second video, where the
// second file takes over and plays to its end.
TEST_F(ExternalAudio, EachVideoInARowPlaysWithItsOwnFile)
{
  const std::string part = test::MakeMedia(
      "ext_audio_part.mp4", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000:duration=4 "
                            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  const std::string shortFlac = MonoFlac(2), longFlac = MonoFlac(13);
  ASSERT_FALSE(part.empty());
  ASSERT_FALSE(shortFlac.empty());
  ASSERT_FALSE(longFlac.empty());
  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles({part}), 1);
  Tinput_titleset& ts = *job.Project().Segment(0);
  TAddMediaEngine engine(job.Project(), settings.Settings(), prompt);
  auto place = [&](const std::string& file, int queue, int pos) { PlaceFile(engine, ts, file, queue, pos); };
  place(part, 0, 1);
  ASSERT_TRUE(job.AddAudioStream(0, longFlac));
  EXPECT_EQ(ts.FileSet.Files(ts.FileSet.Count() - 1)->Queue_Pos(), 1);
  place(shortFlac, 1, 0);
  ASSERT_EQ(ts.output.audio.Count(), 2);
  ASSERT_TRUE(ts.FileSet.fix_positions());

  const std::string videoTs = Convert(job);
  ASSERT_FALSE(videoTs.empty());
  const std::string vob = videoTs + "/VTS_01_1.VOB";
  const Sound main = DecodeDvdAudio(vob, 0x80), extra = DecodeDvdAudio(vob, 0x81);
  ASSERT_GT(main.rate, 0);
  ASSERT_GT(extra.rate, 0);
  const double first = PowerAt(extra, 1500, 0.3, 1.7), second = PowerAt(extra, 1500, 4.5, 7.5);
  EXPECT_GT(first, 1e-3);
  EXPECT_GT(second, 1e-3);
  EXPECT_GT(second, 20 * PowerAt(extra, 440, 4.5, 7.5));
  EXPECT_LT(PowerAt(extra, 1500, 2.4, 3.7), second / 100) << "silent after the short file";
  EXPECT_GT(PowerAt(main, 440, 0.5, 7.5), 1e-3);
  EXPECT_NEAR(extra.duration(), 17.0, 0.3) << "the second file plays whole after the second video";
}

// The program's reader of the FLAC lands where FFmpeg's own reader lands.
TEST_F(ExternalAudio, FlacSeeksWhereFfmpegSeeks)
{
  const std::string flac = MonoFlac(13);
  ASSERT_FALSE(flac.empty());
  TAv_input_file own(nullptr);
  own.File_Cluster.AddFile(flac, std::int64_t(fs::file_size(flac)));
  own.file_name = flac;
  ASSERT_TRUE(own.open());
  ASSERT_TRUE(own.re_open());

  AVFormatContext* fmt = nullptr;
  ASSERT_GE(avformat_open_input(&fmt, flac.c_str(), nullptr, nullptr), 0);
  avformat_find_stream_info(fmt, nullptr);
  const AVRational ffTb = fmt->streams[0]->time_base;
  AVPacket* pkt = av_packet_alloc();

  for (double t : {0.0, 0.05, 1.0, 2.37, 4.5, 6.0, 7.77, 9.99, 11.2, 12.9}) {
    const std::int64_t us = std::int64_t(t * 1e6);
    ASSERT_TRUE(own.seek(us)) << t;
    TAV_Input_Stream* in = nullptr;
    ASSERT_TRUE(own.read_frame(pkt, in)) << t;
    ASSERT_NE(in, nullptr);
    const std::int64_t ownUs = av_rescale_q(pkt->pts, in->st->time_base, AVRational{1, 1000000});
    av_packet_unref(pkt);

    ASSERT_GE(av_seek_frame(fmt, -1, us, 0), 0) << t;
    ASSERT_GE(av_read_frame(fmt, pkt), 0) << t;
    const std::int64_t ffUs = av_rescale_q(pkt->pts, ffTb, AVRational{1, 1000000});
    const std::int64_t frameUs = av_rescale_q(pkt->duration, ffTb, AVRational{1, 1000000});
    av_packet_unref(pkt);
    // The frame holding the time, or the one FFmpeg picks.
    EXPECT_LE(ownUs, us + 1000) << t;
    EXPECT_LE(std::llabs(ownUs - ffUs), frameUs) << t << ": own " << ownUs << ", FFmpeg " << ffUs;
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
}

} // namespace
} // namespace qv
