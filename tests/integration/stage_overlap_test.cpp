// The conversion with its source on a thread of its own writes the same disc, byte for byte,
// as with every stage on one thread: the same packets reach the multiplexer in the same
// order with the same stamps, and the second pass sees the first pass's pictures.
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "production/menu_snapshot.h"
#include "production/transcode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::MakeMedia;

struct OverlapCase
{
  const char* name;
  std::function<std::vector<TConversionTitleSet>()> titlesets;
};

void PrintTo(const OverlapCase& c, std::ostream* os)
{
  *os << c.name;
}

std::vector<TConversionTitleSet> PalH264()
{
  const std::string src =
      MakeMedia("pal_h264_aac.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                                    "sine=frequency=1000:sample_rate=44100 -t 12 -c:v libx264 "
                                    "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  auto ts = test::TitleSetOf(src, 12);
  ts.chapters = {0, 5'000'000};
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.audio.push_back({AV_CODEC_ID_MP2, 2, 192000, "de", 0});
  ts.output_audio_bitrate = 384000;
  return {ts};
}

// Pulldown and NTSC stamps.
std::vector<TConversionTitleSet> NtscFilm()
{
  const std::string src =
      MakeMedia("ntsc_film.mp4", "-f lavfi -i testsrc2=size=640x480:rate=24000/1001 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 -preset "
                                 "ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  auto ts = test::TitleSetOf(src, 6, false, false);
  ts.source_frame_rate = 24000.0 / 1001;
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "fr", 0});
  ts.output_audio_bitrate = 192000;
  return {ts};
}

// Two passes (the second must see the first's pictures) and several tracks, then a second
// title set.
std::vector<TConversionTitleSet> TwoPasses()
{
  const std::string a =
      MakeMedia("pal_43_mpeg4.mkv", "-f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i "
                                    "sine=frequency=500:sample_rate=48000 -f lavfi -i "
                                    "sine=frequency=800:sample_rate=44100 -t 6 -map 0 -map 1 -map 2 "
                                    "-c:v mpeg4 -q:v 4 -c:a:0 aac -ac:a:0 6 -c:a:1 libmp3lame -ac:a:1 2");
  auto first = test::TitleSetOf(a, 6, true, false);
  first.audio.push_back({AV_CODEC_ID_AC3, 6, 448000, "en", 0});
  first.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "de", 1});
  first.output_audio_bitrate = 448000 + 224000;
  first.pass_count = 2;
  auto second = test::TitleSetOf(a, 6, true, true);
  second.audio.push_back({AV_CODEC_ID_PCM_S16BE, 2, 1536000, "it", 0});
  second.output_audio_bitrate = 1536000;
  return {first, second};
}

// 25 fps, then 15 fps: the output repeats pictures in the second half.
std::vector<TConversionTitleSet> VariableRate()
{
  const std::string src = MakeMedia(
      "flash_beep_25_then_15.mkv",
      "-f lavfi -i color=c=black:size=640x360:rate=25,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)' "
      "-f lavfi -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000 "
      "-filter_complex '[0:v]trim=0:8,split[a][b];[a]trim=0:4[a1];[b]trim=4:8,setpts=PTS-STARTPTS,fps=15[b1];"
      "[a1][b1]concat=n=2:v=1:a=0[v]' -map '[v]' -map 1:a -t 8 -fps_mode vfr "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  auto ts = test::TitleSetOf(src, 8);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  return {ts};
}

// 50 fps halved: every other picture is dropped before the chain.
std::vector<TConversionTitleSet> HalvedRate()
{
  const std::string src =
      MakeMedia("pal_50p_overlap.mp4", "-f lavfi -i testsrc2=size=640x360:rate=50 -f lavfi -i "
                                       "sine=frequency=600:sample_rate=48000 -t 4 -c:v libx264 "
                                       "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  auto ts = test::TitleSetOf(src, 4);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  return {ts};
}

// The pictures change size mid-stream: the chain is rebuilt on the source's thread.
std::vector<TConversionTitleSet> ResolutionChange()
{
  auto segment = [](const std::string& size, int offset) {
    return MakeMedia("res_" + size + "_at" + std::to_string(offset) + ".ts",
                     "-f lavfi -i testsrc2=size=" + size +
                         ":rate=25 -t 3 -c:v mpeg2video -q:v 2 -aspect 4:3 -output_ts_offset " +
                         std::to_string(offset) + " -f mpegts");
  };
  const std::string a = segment("720x576", 0), b = segment("352x288", 3);
  const std::string src =
      MakeMedia("res_720x576_then_352x288.ts", "-i 'concat:" + a + "|" + b + "' -c copy -f mpegts");
  return {test::TitleSetOf(src, 6, true, false)};
}

// A recording whose times jump 1000 s ahead half-way (a cut): the reader opens a second
// section and moves it on while sound read before still waits to be decoded.
std::vector<TConversionTitleSet> TimeJump()
{
  auto part = [](int offset) {
    return MakeMedia("jump_part_at" + std::to_string(offset) + ".ts",
                     "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                     "sine=frequency=700:sample_rate=48000 -t 4 -c:v libx264 -preset ultrafast "
                     "-pix_fmt yuv420p -c:a mp2 -output_ts_offset " +
                         std::to_string(offset) + " -f mpegts");
  };
  const std::string a = part(0), b = part(1004);
  const std::string src =
      MakeMedia("jump_0_then_1004.ts", "-i 'concat:" + a + "|" + b + "' -c copy -f mpegts");
  auto ts = test::TitleSetOf(src, 8);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  return {ts};
}

// Two files one after the other, the first with less sound than pictures.
std::vector<TConversionTitleSet> FileSequence()
{
  return {test::FlashBeepSequence("short_sound.mp4", "4", "3.5")};
}

// A first file whose sound outlasts its pictures, in two passes: the last picture is held in
// both, as many times.
std::vector<TConversionTitleSet> HeldToSoundEnd()
{
  auto ts = test::FlashBeepSequence("long_sound.mp4", "2", "4");
  ts.pass_count = 2;
  return {ts};
}

// Two files whose sound the user moved, later in the first and earlier in the second: the
// second starts after the first one's sound, its pictures a whole frame step later.
std::vector<TConversionTitleSet> Delays()
{
  auto ts = test::FlashBeepSequence("short_sound.mp4", "4", "3.5");
  ts.stream_delays = {{{1, 430000}}, {{1, -390000}}};
  return {ts};
}

// Text subtitles of the source, drawn into sub-pictures between the pictures.
std::vector<TConversionTitleSet> Subtitles()
{
  const std::string srt = test::MakeTextFile(test::MediaDir(), "subtitle_events.srt",
                                             "1\n00:00:01,000 --> 00:00:02,500\nFirst line\n\n"
                                             "2\n00:00:03,400 --> 00:00:05,000\nSecond <i>line</i>\n\n"
                                             "3\n00:00:07,200 --> 00:00:08,000\nThird\nand last\n");
  const std::string mkv =
      MakeMedia("subtitle_ass_track.mkv",
                "-f lavfi -i testsrc2=size=320x240:rate=25 -i '" + srt +
                    "' -map 0:v -map 1 -t 10 -c:v mpeg4 -q:v 5 -c:s ass -metadata:s:s:0 language=fre");
  auto t = test::TitleSetOf(mkv, 10);
  TConversionSubtitle track;
  track.language = "fr";
  t.subtitles.push_back(track);
  t.output_stt_bitrate = 8000;
  return {t};
}

// Each title set records two stretches of its output as a menu thumbnail; the file names of
// the recordings, in title set order.
std::vector<std::string> RecordThumbnails(std::vector<TConversionTitleSet>& titlesets,
                                          const std::string& name)
{
  std::vector<std::string> files;
  for (std::size_t k = 0; k < titlesets.size(); ++k) {
    auto writer = std::make_unique<TVideo_Snap_writer>();
    writer->file_name = test::TestFolder("snaps_" + name).string() + "/thumb" + std::to_string(k) + ".yuv";
    fs::remove(writer->file_name);
    writer->request.slices = {{500'000, 2'500'000}, {4'000'000, 5'500'000}};
    writer->src_width = 160;
    writer->src_height = 120;
    writer->PostPoneDeletion = true;
    files.push_back(writer->file_name);
    titlesets[k].video_snaps = std::make_shared<TVideo_Snap_writers>();
    titlesets[k].video_snaps->items.push_back(std::move(writer));
  }
  return files;
}

std::string FileBytes(const std::string& file)
{
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class StageOverlap : public ::testing::TestWithParam<OverlapCase>
{
};

TEST_P(StageOverlap, WritesTheSameDiscAsTheSerialStages)
{
  const OverlapCase& c = GetParam();
  const auto titlesets = c.titlesets();
  for (const auto& t : titlesets)
    for (const auto& f : t.files)
      ASSERT_TRUE(fs::exists(f)) << f;

  auto serialSets = titlesets, overlappedSets = titlesets;
  const auto serialThumbs = RecordThumbnails(serialSets, std::string("serial_") + c.name);
  const auto overlappedThumbs = RecordThumbnails(overlappedSets, std::string("overlapped_") + c.name);
  ::setenv("QV_SERIAL_STAGES", "1", 1);
  const test::Conversion serial = test::Convert(std::string("serial_") + c.name, serialSets);
  ::unsetenv("QV_SERIAL_STAGES");
  const test::Conversion overlapped = test::Convert(std::string("overlapped_") + c.name, overlappedSets);
  ASSERT_TRUE(serial.ok);
  ASSERT_TRUE(overlapped.ok);

  // The thumbnails the menus would show.
  for (std::size_t k = 0; k < serialThumbs.size(); ++k) {
    const std::string want = FileBytes(serialThumbs[k]);
    EXPECT_EQ(want.size() % (160 * 120 * 3 / 2), 0u);
    EXPECT_GT(want.size(), 0u) << serialThumbs[k];
    EXPECT_TRUE(FileBytes(overlappedThumbs[k]) == want) << "thumbnail of title set " << k + 1;
  }

  test::ExpectSameDiscFiles(serial.work + "/VIDEO_TS", overlapped.work + "/VIDEO_TS");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, StageOverlap,
    ::testing::Values(OverlapCase{"pal_h264", PalH264}, OverlapCase{"ntsc_film", NtscFilm},
                      OverlapCase{"two_passes", TwoPasses}, OverlapCase{"variable_rate", VariableRate},
                      OverlapCase{"halved_rate", HalvedRate},
                      OverlapCase{"resolution_change", ResolutionChange}, OverlapCase{"time_jump", TimeJump},
                      OverlapCase{"file_sequence", FileSequence},
                      OverlapCase{"held_to_sound_end", HeldToSoundEnd}, OverlapCase{"subtitles", Subtitles},
                      OverlapCase{"delays", Delays}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return info.param.name; });

// A conversion on the overlapped stages that pauses itself a third of the way in, from the
// loop's own progress report; the test then resumes or cancels it.
struct PausedRun
{
  AvConverter cnv;
  TTranscodeStages stages;
  std::string work;
  std::atomic<bool> paused{false};
  std::atomic<int> reports{0}, ends{0};

  PausedRun(const std::string& name, std::vector<TConversionTitleSet> titlesets)
  {
    work = test::TestFolder("out_" + name).string();
    fs::remove_all(work);
    cnv.titlesets = std::move(titlesets);
    cnv.stages = &stages;
    cnv.SetWorking_folder(work);
    cnv.OnConversionEnd = [this](AvConverter&) { ++ends; };
    cnv.OnConvertionProgress = [this](AvConverter& c, std::int64_t progress, std::int64_t,
                                      std::int64_t total) {
      ++reports;
      if (!paused && progress * 3 > total) {
        paused = true;
        c.SetPaused(true);
      }
    };
  }
  // Waits until the run has paused itself; false after three minutes without.
  bool WaitForPause()
  {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
         !paused && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return paused;
  }
  // Waits until the stages, each at its own pace, have run into the pause: no report and no
  // output over a while. False when they never stand still.
  bool WaitUntilStill()
  {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
         std::chrono::steady_clock::now() < end;) {
      const int before = reports;
      const auto size = VobSize();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (reports == before && VobSize() == size) return true;
    }
    return false;
  }
  std::uintmax_t VobSize() const
  {
    std::error_code ec;
    const auto size = fs::file_size(work + "/VIDEO_TS/VTS_01_1.VOB", ec);
    return ec ? 0 : size;
  }
};

TEST(StageOverlapControl, APausedTitleStandsStillThenEndsAsIfNeverPaused)
{
  const auto titlesets = PalH264();
  ::setenv("QV_SERIAL_STAGES", "1", 1);
  const test::Conversion serial = test::Convert("pause_reference", titlesets);
  ::unsetenv("QV_SERIAL_STAGES");
  ASSERT_TRUE(serial.ok);

  PausedRun run("pause_resume", titlesets);
  run.cnv.Async_create_dvd();
  ASSERT_TRUE(run.WaitForPause());
  ASSERT_TRUE(run.WaitUntilStill()) << "the paused run went on";
  const int reports = run.reports;
  const auto size = run.VobSize();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(run.reports, reports) << "progress while paused";
  EXPECT_EQ(run.VobSize(), size) << "output while paused";
  EXPECT_EQ(run.ends, 0);
  run.cnv.SetPaused(false);
  run.cnv.Wait();
  EXPECT_EQ(run.cnv.Cancel_state(), CANCEL_NONE);
  EXPECT_EQ(run.ends, 1);
  test::ExpectSameDiscFiles(serial.work + "/VIDEO_TS", run.work + "/VIDEO_TS");
}

TEST(StageOverlapControl, CancelWhilePausedStopsTheStagesWithoutADisc)
{
  PausedRun run("pause_cancel", PalH264());
  run.cnv.Async_create_dvd();
  ASSERT_TRUE(run.WaitForPause());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run.cnv.Cancel();
  run.cnv.Wait();
  EXPECT_EQ(run.cnv.Cancel_state(), CANCEL_USER);
  EXPECT_EQ(run.ends, 1);
  EXPECT_FALSE(run.cnv.Converting());
  EXPECT_FALSE(fs::exists(run.work + "/VIDEO_TS/VIDEO_TS.IFO"));
}

} // namespace
} // namespace qv
