// The program's own Convert action, from media added to a project to the VIDEO_TS folder: what
// the user set on the project (audio delays, copied tracks) is what the disc does, judged by
// FFmpeg's decoders.
#include "convert_support.h"

#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

// One program's own folders: settings, run files and the working folder of each test.
fs::path Scratch()
{
  static const fs::path p = [] {
    fs::path d = fs::path(test::MediaDir()) / ("main_job_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "run");
    fs::permissions(d / "run", fs::perms::owner_all);
    return d;
  }();
  return p;
}

class MainJobConvert : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    setenv("XDG_CONFIG_HOME", (Scratch() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (Scratch() / "run").c_str(), 1);
    InitFFmpegLibraries(true, true);
  }
  void SetUp() override
  {
    settings.Settings().SetDefaults();
    settings.Settings().SetGen_Workingfolder(
        (Scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name()).string());
    services.prompt = &prompt;
    services.use_bus = false;
  }

  // Runs the Convert action; the VIDEO_TS folder it made, empty when it failed.
  std::string Convert(TMainJob& job)
  {
    if (!job.Convert() || job.OperationStatus() != OPS_SUCCESS) return {};
    return job.DvdFolder() + "/VIDEO_TS";
  }

  MemorySettingsStore store;
  PlatformKeyValueStore keys{store};
  TRunSettings settings{"/opt/q", keys};
  TBatchPrompt prompt{true};
  TMainJobServices services;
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

// A flash and a beep every second (AAC), and beside it MPEG audio of noise at a rate a DVD
// takes as it is.
std::string FlashBeepWithMpegAudio()
{
  return test::MakeMedia(
      "flash_beep_mp2.mkv",
      test::FlashBeepInputs(48000) +
          " -f lavfi -i anoisesrc=r=48000:a=0.3 -map 0:v -map 1:a -map 2:a -t 8 -c:v libx264 "
          "-preset ultrafast -pix_fmt yuv420p -c:a:0 aac -c:a:1 mp2 -b:a:1 256k -ac 2");
}

// The user's delay on the project's audio stream moves the sound on the DVD, and a track the
// project copies keeps the source's own frames.
TEST_F(MainJobConvert, AudioDelayAndCopyOfTheProjectReachTheDvd)
{
  const std::string src = FlashBeepWithMpegAudio();
  ASSERT_FALSE(src.empty());
  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles({src}), 1);
  Tinput_titleset& ts = *job.Project().Segment(0);
  ASSERT_EQ(ts.output.audio.Count(), 2);
  Tbase_output_stream& beeps = *ts.output.audio.Streams(0);
  Tbase_output_stream& noise = *ts.output.audio.Streams(1);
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
}

} // namespace
} // namespace qv
