// The program's own Convert action, from media added to a project to the VIDEO_TS folder: what
// the user set on the project (audio delays, copied and boosted tracks, how the disc plays) is
// what the disc does, judged by FFmpeg's decoders, libdvdread and libdvdnav.
#include "common/log_capture.h"
#include "common/test_disc.h"
#include "convert_support.h"
#include "headless_job_support.h"

#include "app/main_job.h"
#include "app/prompt.h"
#include "app/remote_control.h"
#include "app/run_settings.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

// One program's own folders: settings, run files and the working folder of each test.
fs::path Scratch()
{
  static const fs::path p = test::ProcessScratch("main_job_");
  return p;
}

class MainJobConvert : public ::testing::Test, protected test::HeadlessJob
{
protected:
  static void SetUpTestSuite() { StartProcess(Scratch()); }
  void SetUp() override
  {
    Reset(Scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
};

// The packets of the first stream of a codec in a file, each as its bytes.
std::vector<std::string> AudioFrames(const std::string& file, AVCodecID codec)
{
  std::vector<std::string> frames;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return frames;
  avformat_find_stream_info(fmt, nullptr);
  int wanted = -1;
  for (unsigned s = 0; s < fmt->nb_streams && wanted < 0; ++s)
    if (fmt->streams[s]->codecpar->codec_id == codec) wanted = int(s);
  AVPacket* pkt = av_packet_alloc();
  while (wanted >= 0 && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == wanted) frames.emplace_back(reinterpret_cast<const char*>(pkt->data), pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return frames;
}

// The loudest sample of the first stream of a codec from `from` seconds on, full scale 1.0.
double PeakOf(const std::string& file, AVCodecID codec, double from)
{
  double peak = -1;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return peak;
  avformat_find_stream_info(fmt, nullptr);
  int wanted = -1;
  for (unsigned s = 0; s < fmt->nb_streams && wanted < 0; ++s)
    if (fmt->streams[s]->codecpar->codec_id == codec) wanted = int(s);
  const AVCodec* decoder = wanted < 0 ? nullptr : avcodec_find_decoder(codec);
  AVCodecContext* ctx = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[wanted]->codecpar) >= 0 &&
      avcodec_open2(ctx, decoder, nullptr) >= 0) {
    const double tb = av_q2d(fmt->streams[wanted]->time_base);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == wanted && avcodec_send_packet(ctx, pkt) >= 0)
        while (avcodec_receive_frame(ctx, f) >= 0) {
          const int n = f->nb_samples * f->ch_layout.nb_channels;
          if (double(f->best_effort_timestamp) * tb >= from)
            for (int i = 0; i < n; ++i) {
              double v = 0;
              if (f->format == AV_SAMPLE_FMT_S16)
                v = reinterpret_cast<const std::int16_t*>(f->data[0])[i] / 32768.0;
              else if (f->format == AV_SAMPLE_FMT_S32)
                v = reinterpret_cast<const std::int32_t*>(f->data[0])[i] / 2147483648.0;
              peak = std::max(peak, std::fabs(v));
            }
          av_frame_unref(f);
        }
      av_packet_unref(pkt);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return peak;
}

// A flash and a beep every second (AAC); beside it MPEG audio of noise at a rate a DVD takes
// as it is, and a quiet tone at -40 dB (AAC).
std::string FlashBeepWithMoreAudio()
{
  return test::MakeMedia(
      "flash_beep_mp2_quiet.mkv",
      test::FlashBeepInputs(48000) +
          " -f lavfi -i anoisesrc=r=48000:a=0.3:seed=1 -f lavfi -i aevalsrc='0.01*sin(2*PI*440*t)':s=48000 -map 0:v "
          "-map 1:a -map 2:a -map 3:a -t 8 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a:0 aac -c:a:1 "
          "mp2 "
          "-b:a:1 256k -c:a:2 aac -b:a:2 192k -ac 2");
}

// The user's delay on the project's audio stream moves the sound on the DVD, a track the
// project copies keeps the source's own frames, and a boosted track is louder.
TEST_F(MainJobConvert, AudioDelayCopyAndBoostOfTheProjectReachTheDvd)
{
  const std::string src = FlashBeepWithMoreAudio();
  ASSERT_FALSE(src.empty());
  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles({src}), 1);
  Tinput_titleset& ts = *job.Project().Segment(0);
  ASSERT_EQ(ts.output.audio.Count(), 3);
  Tbase_output_stream& beeps = *ts.output.audio.Streams(0);
  Tbase_output_stream& noise = *ts.output.audio.Streams(1);
  Tbase_output_stream& quiet = *ts.output.audio.Streams(2);
  // LPCM, so the level is measured without a lossy coder in between.
  quiet.Setaudio_format(af_pcm_2ch);
  quiet.Setaudio_boost(100);
  ASSERT_FALSE(beeps.input_sources.empty());
  ASSERT_NE(beeps.input_sources[0], nullptr);
  beeps.input_sources[0]->delay = 500000;
  ASSERT_TRUE(noise.source_copy) << "MPEG audio at 48 kHz and 256 kbit/s goes on a DVD as it is";

  const std::string videoTs = Convert(job);
  ASSERT_FALSE(videoTs.empty());
  const std::string vob = videoTs + "/VTS_01_1.VOB";

  const test::Onsets o = test::FindOnsets(vob, AV_CODEC_ID_AC3);
  test::ExpectBeepsFollowFlashes(o, 0.5, 0.0, "500 ms later");
  ASSERT_FALSE(o.beeps.empty());
  EXPECT_GT(o.beeps.front() - o.flashes.front(), 0.46);

  // Copied frames are the source's bytes; encoded again, hardly any frame of noise would be.
  const std::vector<std::string> source = AudioFrames(src, AV_CODEC_ID_MP2);
  const std::vector<std::string> dvd = AudioFrames(vob, AV_CODEC_ID_MP2);
  ASSERT_GT(dvd.size(), 200u);
  const std::set<std::string> known(source.begin(), source.end());
  std::size_t same = 0;
  for (const auto& f : dvd)
    same += known.count(f);
  EXPECT_GT(same, dvd.size() * 9 / 10) << same << " of " << dvd.size() << " frames copied";

  // The compressor lifts the -40 dB tone well above where it was.
  const double peak = PeakOf(vob, AV_CODEC_ID_PCM_DVD, 4.0);
  EXPECT_GT(peak, 0.05) << "boosted peak " << peak;
}

// A navigation command of the first-play program in words, decoded here from its bytes: the
// register moves and the jumps the disc's start uses.
std::string Words(const vm_cmd_t& c)
{
  const std::uint8_t* b = c.bytes;
  if (b[0] == 0x71 && b[1] == 0 && b[2] == 0)
    return "g" + std::to_string(b[3] & 15) + "=" + std::to_string(b[4] << 8 | b[5]);
  if (b[0] == 0x30 && (b[1] & 15) == 6) {
    switch (b[5] >> 6) {
    case 1:
      return "jump vmgm menu " + std::to_string(b[5] & 15);
    case 3:
      return "jump vmgm pgc " + std::to_string(b[2] << 8 | b[3]);
    default:
      break;
    }
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                b[7]);
  return hex;
}

std::vector<std::string> FirstPlay(const std::string& videoTs)
{
  std::vector<std::string> out;
  dvd_reader_t* dvd = DVDOpen(videoTs.c_str());
  if (!dvd) return {"no disc"};
  if (ifo_handle_t* vmg = ifoOpen(dvd, 0)) {
    const pgc_t* fp = vmg->first_play_pgc;
    if (fp && fp->command_tbl)
      for (int i = 0; i < fp->command_tbl->nr_of_pre; ++i)
        out.push_back(Words(fp->command_tbl->pre_cmds[i]));
    ifoClose(vmg);
  }
  DVDClose(dvd);
  return out;
}

// Plays the disc from its first play with libdvdnav: how often title 1 started (up to `most`)
// and whether the player stopped.
struct Playback
{
  int title_starts = 0;
  bool stopped = false;
};

Playback PlayFromStart(const std::string& videoTs, int most)
{
  Playback p;
  dvdnav_t* nav = nullptr;
  if (dvdnav_open(&nav, videoTs.c_str()) != DVDNAV_STATUS_OK) return p;
  std::vector<std::uint8_t> buf(DVD_VIDEO_LB_LEN);
  for (int n = 0; n < 200000 && p.title_starts < most; ++n) {
    int event = 0, len = 0;
    if (dvdnav_get_next_block(nav, buf.data(), &event, &len) != DVDNAV_STATUS_OK) break;
    if (event == DVDNAV_STILL_FRAME) dvdnav_still_skip(nav);
    if (event == DVDNAV_WAIT) dvdnav_wait_skip(nav);
    if (event == DVDNAV_STOP) {
      p.stopped = true;
      break;
    }
    int title = 0, part = 0;
    if (event == DVDNAV_CELL_CHANGE && dvdnav_is_domain_vts(nav) &&
        reinterpret_cast<const dvdnav_cell_change_event_t*>(buf.data())->cellN == 1 &&
        dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK && title == 1)
      ++p.title_starts;
  }
  dvdnav_close(nav);
  return p;
}

// The project's play options decide how the disc starts and whether it starts again after the
// last title. A disc without drawn menus always plays its titles one after another and has no
// title menu page to come back to, whatever those two options say.
TEST_F(MainJobConvert, PlayOptionsOfTheProjectDecideHowTheDiscPlays)
{
  const std::string src = test::MakeMedia(
      "short_pal.mp4",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  ASSERT_FALSE(src.empty());
  struct Case
  {
    const char* what;
    bool on;
    std::vector<std::string> first_play;
  };
  const Case cases[] = {
      {"every option on", true, {"g1=1", "g2=1", "g5=1", "g8=0", "jump vmgm pgc 2"}},
      {"every option off", false, {"g1=0", "g2=1", "g5=0", "g8=0", "jump vmgm menu 2"}},
  };
  for (const Case& c : cases) {
    settings.Settings().SetGen_Workingfolder((Scratch() / (c.on ? "options_on" : "options_off")).string());
    TMainJob job(settings, services);
    ASSERT_EQ(job.AddFiles({src}), 1) << c.what;
    Tinput_titlesets& p = job.Project();
    p.auto_play = p.loop_playback = p.sequential_play = p.direct_tt_play = p.title_menu_return = c.on;
    const std::string videoTs = Convert(job);
    ASSERT_FALSE(videoTs.empty()) << c.what;
    EXPECT_EQ(FirstPlay(videoTs), c.first_play) << c.what;
    // Looping, the title starts again after its end; without, the player stops.
    const Playback played = PlayFromStart(videoTs, 3);
    EXPECT_EQ(played.title_starts, c.on ? 3 : 1) << c.what;
    EXPECT_EQ(played.stopped, !c.on) << c.what;
  }
}

// A window's part in a run, as far as the job asks it: nothing here.
struct NoWindow : IRemoteTarget
{
  void SetPaused(bool) override {}
  void CloseMain() override {}
  void Halt() override {}
  void SetShutdownWhenDone(bool) override {}
  void SetCloseWhenDone(bool) override {}
};

// A window's boxes: each one shown is kept by its id and answered with its default button.
struct ShownBoxes : IPrompt
{
  TPromptAnswer Ask(const TPromptQuestion& q) override
  {
    ids.push_back(q.id);
    return q.id == "overwrite" ? PA_YES : q.default_answer;
  }
  std::vector<std::string> ids;
};

// A title whose only sound is kept DTS is made as the user chose, and the conversion's start
// says that players keeping to the DVD-Video rules play it silent: in the log, and in a box
// when a window started it.
TEST_F(MainJobConvert, AKeptDtsTitleIsMadeAndTheStartSaysItMayPlaySilent)
{
  const std::string dts =
      test::MakeMedia("pal_dts.mkv", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4 -f lavfi -i "
                                     "sine=frequency=440:sample_rate=48000:duration=4 -c:v mpeg2video -q:v 4 "
                                     "-c:a dca -strict -2 -b:a 768k -ac 2 -shortest");
  ASSERT_FALSE(dts.empty());
  NoWindow window;
  for (const bool withWindow : {false, true}) {
    SCOPED_TRACE(withWindow ? "from a window" : "without a window");
    Reset(Scratch() / (std::string("dts_only_") + (withWindow ? "window" : "alone")));
    settings.Settings().Aud_no_DTS_output = false;
    ShownBoxes boxes;
    services.prompt = &boxes;
    test::LogCapture log;
    TMainJob job(settings, services);
    if (withWindow) job.SetWindowRemoteTarget(&window);
    ASSERT_EQ(job.AddFiles({dts}), 1);
    ASSERT_EQ(job.Project().Segment(0)->output.audio.Count(), 1);
    EXPECT_EQ(job.Project().Segment(0)->output.audio.Streams(0)->st_codec_id, AV_CODEC_ID_DTS);
    EXPECT_FALSE(Convert(job).empty());
    EXPECT_EQ(std::count(boxes.ids.begin(), boxes.ids.end(), "dts_only"), withWindow ? 1 : 0);
    EXPECT_EQ(log.count_containing("Titleset 1 has no sound but DTS"), 1);
  }
}

} // namespace
} // namespace qv
