// Headless conversions of generated sources into VIDEO_TS folders, judged by lsdvd,
// libdvdread, libdvdnav and ffprobe.
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "convert_support.h"

#include "production/dvd_build.h"
#include "production/menu_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

extern "C" {
#include <dvdnav/dvdnav.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

using test::FindOnsets;
using test::Onsets;

namespace fs = std::filesystem;
using test::MakeMedia;

std::string PalSource()
{
  return MakeMedia("pal_h264_aac.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                                       "sine=frequency=1000:sample_rate=44100 -t 12 -c:v libx264 -preset "
                                       "ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

// The run files of this test's builds go to a log folder of its own.
std::string OwnLogFolder(const std::string& name)
{
  const std::string state = test::MediaDir() + "/state_" + name + "_" + std::to_string(::getpid());
  fs::remove_all(state);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  return state + "/qel";
}

struct NavWalk
{
  bool reached_title1 = false;
  bool stopped = false;
  std::vector<int> chapters_reached;
};

// Plays the disc from first play with libdvdnav until the title plays; then jumps to every
// chapter and reads a few blocks there.
NavWalk Walk(const std::string& videoTs, int chapters)
{
  NavWalk w;
  dvdnav_t* nav = nullptr;
  if (dvdnav_open(&nav, videoTs.c_str()) != DVDNAV_STATUS_OK) return w;
  std::vector<std::uint8_t> block(DVD_VIDEO_LB_LEN);
  for (int i = 0; i < 20000 && !w.reached_title1; ++i) {
    int event = 0, len = 0;
    std::uint8_t* buf = block.data();
    if (dvdnav_get_next_block(nav, buf, &event, &len) != DVDNAV_STATUS_OK) break;
    if (event == DVDNAV_STILL_FRAME) dvdnav_still_skip(nav);
    if (event == DVDNAV_WAIT) dvdnav_wait_skip(nav);
    if (event == DVDNAV_STOP) break;
    int32_t title = 0, part = 0;
    if (event == DVDNAV_BLOCK_OK && dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK &&
        title == 1)
      w.reached_title1 = true;
  }
  for (int c = 1; c <= chapters && w.reached_title1; ++c) {
    if (dvdnav_part_play(nav, 1, c) != DVDNAV_STATUS_OK) continue;
    for (int i = 0; i < 200; ++i) {
      int event = 0, len = 0;
      std::uint8_t* buf = block.data();
      if (dvdnav_get_next_block(nav, buf, &event, &len) != DVDNAV_STATUS_OK) break;
      int32_t title = 0, part = 0;
      if (event == DVDNAV_BLOCK_OK && dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK) {
        if (title == 1 && part == c) w.chapters_reached.push_back(c);
        break;
      }
    }
  }
  // Play on to the end of the disc.
  for (int i = 0; i < 200000; ++i) {
    int event = 0, len = 0;
    std::uint8_t* buf = block.data();
    if (dvdnav_get_next_block(nav, buf, &event, &len) != DVDNAV_STATUS_OK) break;
    if (event == DVDNAV_STILL_FRAME) dvdnav_still_skip(nav);
    if (event == DVDNAV_WAIT) dvdnav_wait_skip(nav);
    if (event == DVDNAV_STOP) {
      w.stopped = true;
      break;
    }
  }
  dvdnav_close(nav);
  return w;
}

TEST(Convert, PalWideH264WithChaptersPlays)
{
  std::string src = PalSource();
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 12);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  ts.chapters = {0, 5000000, 10000000};
  const std::string logs = OwnLogFolder("pal");
  // The encoder's quantiser statistics: opened, one report per frame, drained.
  struct
  {
    int opened = 0, frames = 0, drained = 0;
    std::int64_t bytes = 0;
    bool inOrder = true;
  } q;
  auto c = test::Convert("pal", {ts}, [&q](AvConverter& cnv) {
    cnv.SetLog_Engine_Messages(true);
    cnv.OnQStatsInit = [&q](AvConverter&, AVCodecContext* e) {
      q.inOrder &= e && ++q.opened == 1 && !q.frames;
    };
    cnv.OnQStats = [&q](AvConverter&, AVCodecContext* e, int size) {
      ++q.frames, q.bytes += size;
      q.inOrder &= e && q.opened == 1 && !q.drained;
    };
    cnv.OnQStatsDone = [&q](AvConverter&, AVCodecContext* e) { q.inOrder &= e && ++q.drained == 1; };
  });
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(q.inOrder);
  EXPECT_EQ(q.drained, 1);
  EXPECT_NEAR(q.frames, 300, 15);
  EXPECT_GT(q.bytes, 0);
  EXPECT_EQ(c.state, CANCEL_NONE);
  EXPECT_EQ(c.starts, 1);
  EXPECT_EQ(c.ends, 1);
  std::string dvd = c.work + "/VIDEO_TS";
  // The codec libraries' own messages, in the log folder and not on the disc.
  EXPECT_GT(fs::file_size(logs + "/engine.log"), 0u);
  EXPECT_FALSE(fs::exists(c.work + "/engine.log"));

  for (auto& m : test::DvdreadWarnings(dvd, 1))
    ADD_FAILURE() << m;

  std::string lsdvd = test::Shell("lsdvd -x '" + dvd + "' 2>/dev/null");
  ASSERT_FALSE(lsdvd.empty());
  EXPECT_NE(lsdvd.find("Width: 720, Height: 576"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Aspect ratio: 16/9"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Chapters: 03"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Format: ac3"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Language: en"), std::string::npos) << lsdvd;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lsdvd, m, std::regex("Length: 00:00:(\\d+)\\.(\\d+)"))) << lsdvd;
  double length = std::stod(m[1].str()) + std::stod(m[2].str()) / 1000.0;
  EXPECT_NEAR(length, 12.0, 0.6);

  std::string probe = test::ProbeVideo(dvd + "/VTS_01_1.VOB");
  EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=720"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=576"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_aspect_ratio=64:45"), std::string::npos) << probe;

  auto walk = Walk(dvd, 3);
  EXPECT_TRUE(walk.reached_title1);
  EXPECT_EQ(walk.chapters_reached, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(walk.stopped);
}

TEST(Convert, MissingInputAndCancelOutcomes)
{
  auto missing = test::Convert("missing", {test::TitleSetOf(test::MediaDir() + "/nothing.mp4", 10)});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.state, CANCEL_FAILURE);
  EXPECT_EQ(missing.ends, 1);

  std::string src = PalSource();
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 12);
  int encoded = 0, encodedAtCancel = -1;
  auto cancelled = test::Convert("cancel", {ts}, [&](AvConverter& cnv) {
    cnv.OnQStats = [&](AvConverter&, AVCodecContext*, int) { ++encoded; };
    cnv.OnConvertionProgress = [&](AvConverter& c, std::int64_t progress, std::int64_t, std::int64_t total) {
      if (progress * 3 > total && encodedAtCancel < 0) {
        encodedAtCancel = encoded;
        c.Cancel();
      }
    };
  });
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.state, CANCEL_USER);
  EXPECT_EQ(cancelled.ends, 1);
  EXPECT_FALSE(fs::exists(cancelled.work + "/VIDEO_TS/VIDEO_TS.IFO"));
  // The GOPs still waiting to be interleaved when the stop came are dropped, not written:
  // the title VOB holds at least two GOPs fewer than had been encoded.
  const std::string count = test::Shell("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 '" +
                                        cancelled.work + "/VIDEO_TS/VTS_01_1.VOB' 2>/dev/null");
  ASSERT_GT(encodedAtCancel, 26);
  EXPECT_LT(std::atoi(count.c_str()), encodedAtCancel - 26) << count;
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(Convert, NtscFilmGetsPulldown)
{
  std::string src =
      MakeMedia("ntsc_film.mp4", "-f lavfi -i testsrc2=size=640x480:rate=24000/1001 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 -preset "
                                 "ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 6, false, false);
  ts.source_frame_rate = 24000.0 / 1001;
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "fr", 0});
  ts.output_audio_bitrate = 192000;
  auto c = test::Convert("ntsc", {ts});
  ASSERT_TRUE(c.ok);
  std::string dvd = c.work + "/VIDEO_TS";
  for (auto& m : test::DvdreadWarnings(dvd, 1))
    ADD_FAILURE() << m;
  std::string lsdvd = test::Shell("lsdvd -x '" + dvd + "' 2>/dev/null");
  EXPECT_NE(lsdvd.find("Format: NTSC, Aspect ratio: 4/3, Width: 720, Height: 480"), std::string::npos)
      << lsdvd;
  std::string probe = test::ProbeVideo(dvd + "/VTS_01_1.VOB");
  EXPECT_NE(probe.find("avg_frame_rate=30000/1001"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_aspect_ratio=8:9"), std::string::npos) << probe;
  // 2:3 pulldown: of every four pictures two repeat a field.
  std::string frames =
      test::Shell("ffprobe -v error -select_streams v:0 -show_entries frame=repeat_pict -of csv=p=0 '" + dvd +
                  "/VTS_01_1.VOB'");
  int total = 0, repeated = 0;
  for (char ch : frames)
    if (ch == '0' || ch == '1') {
      ++total;
      repeated += ch == '1';
    }
  ASSERT_GT(total, 100);
  EXPECT_NEAR(double(repeated) / total, 0.5, 0.05) << frames.substr(0, 200);
}

TEST(Convert, NtscVideoRateNeedsNoPulldown)
{
  std::string src = MakeMedia("ntsc_video.mp4", "-f lavfi -i testsrc2=size=854x480:rate=30000/1001 -t 3 -c:v "
                                                "libx264 -preset ultrafast -pix_fmt yuv420p");
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 3, false, true);
  ts.source_frame_rate = 30000.0 / 1001;
  auto c = test::Convert("ntsc_wide", {ts});
  ASSERT_TRUE(c.ok);
  std::string dvd = c.work + "/VIDEO_TS";
  for (auto& m : test::DvdreadWarnings(dvd, 1))
    ADD_FAILURE() << m;
  std::string probe = test::ProbeVideo(dvd + "/VTS_01_1.VOB");
  EXPECT_NE(probe.find("sample_aspect_ratio=32:27"), std::string::npos) << probe;
  EXPECT_NE(probe.find("avg_frame_rate=30000/1001"), std::string::npos) << probe;
  std::string frames =
      test::Shell("ffprobe -v error -select_streams v:0 -show_entries frame=repeat_pict -of csv=p=0 '" + dvd +
                  "/VTS_01_1.VOB'");
  EXPECT_EQ(frames.find('1'), std::string::npos);
  EXPECT_NE(frames.find('0'), std::string::npos);
}

TEST(Convert, TwoTitleSetsSeveralTracksAndTwoPasses)
{
  std::string a =
      MakeMedia("pal_43_mpeg4.mkv", "-f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i "
                                    "sine=frequency=500:sample_rate=48000 -f lavfi -i "
                                    "sine=frequency=800:sample_rate=44100 -t 6 -map 0 -map 1 -map 2 "
                                    "-c:v mpeg4 -q:v 4 -c:a:0 aac -ac:a:0 6 -c:a:1 libmp3lame -ac:a:1 2");
  std::string b = PalSource();
  ASSERT_FALSE(a.empty());
  auto first = test::TitleSetOf(a, 6, true, false);
  first.audio.push_back({AV_CODEC_ID_AC3, 6, 448000, "en", 0});
  first.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "de", 1});
  first.output_audio_bitrate = 448000 + 224000;
  first.pass_count = 2;
  auto second = test::TitleSetOf(b, 12, true, true);
  second.audio.push_back({AV_CODEC_ID_PCM_S16BE, 2, 1536000, "it", 0});
  second.output_audio_bitrate = 1536000;
  const std::string logs = OwnLogFolder("two");
  auto c = test::Convert("two", {first, second});
  ASSERT_TRUE(c.ok);
  std::string dvd = c.work + "/VIDEO_TS";
  for (auto& m : test::DvdreadWarnings(dvd, 2))
    ADD_FAILURE() << m;
  std::string lsdvd = test::Shell("lsdvd -x '" + dvd + "' 2>/dev/null");
  EXPECT_NE(lsdvd.find("Title: 02"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Format: ac3, Frequency: 48000, Quantization: drc, Channels: 6"), std::string::npos)
      << lsdvd;
  EXPECT_NE(lsdvd.find("Language: de - Deutsch, Format: mpeg1"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Format: lpcm"), std::string::npos) << lsdvd;
  EXPECT_NE(lsdvd.find("Aspect ratio: 4/3"), std::string::npos) << lsdvd;
  EXPECT_FALSE(fs::exists(c.work + "/multipass_stats.log"));
  EXPECT_FALSE(fs::exists(MultipassStatsPath())) << "the statistics go with their title set";
  EXPECT_FALSE(fs::exists(logs + "/engine.log")) << "no engine messages were asked for";
  std::string probe = test::ProbeVideo(dvd + "/VTS_01_1.VOB");
  EXPECT_NE(probe.find("sample_aspect_ratio=16:15"), std::string::npos) << probe;
  auto walk = Walk(dvd, 1);
  EXPECT_TRUE(walk.reached_title1);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(Convert, PicturesAndSoundStayInStepAcrossChapters)
{
  const std::string src = test::FlashBeepSource(48000);
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 8);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  ts.chapters = {0, 2500000, 5000000};
  auto c = test::Convert("sync", {ts});
  ASSERT_TRUE(c.ok);
  auto o = FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB");
  ASSERT_GE(o.flashes.size(), 7u);
  ASSERT_GE(o.beeps.size(), 7u);
  for (double flash : o.flashes) {
    EXPECT_LT(std::fabs(test::NearestBeepOffset(o, flash)), 0.040) << "flash at " << flash;
  }
}

// Two files of one title set play as one title, one after the other: the first file's sound
// ends half a second before its pictures, and the second file's sound must still meet its
// pictures.
TEST(Convert, FilesOfATitleSetPlayOneAfterAnother)
{
  auto ts = test::FlashBeepSequence("short_sound.mp4", "4", "3.5");
  for (const auto& f : ts.files)
    ASSERT_TRUE(fs::exists(f)) << f;
  auto c = test::Convert("sequence", {ts});
  ASSERT_TRUE(c.ok);
  std::string dvd = c.work + "/VIDEO_TS";
  for (auto& m : test::DvdreadWarnings(dvd, 1))
    ADD_FAILURE() << m;
  std::string lsdvd = test::Shell("lsdvd -x '" + dvd + "' 2>/dev/null");
  EXPECT_NE(lsdvd.find("Title: 01"), std::string::npos) << lsdvd;
  EXPECT_EQ(lsdvd.find("Title: 02"), std::string::npos) << lsdvd;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lsdvd, m, std::regex("Length: 00:00:(\\d+)\\.(\\d+)"))) << lsdvd;
  EXPECT_NEAR(std::stod(m[1].str()) + std::stod(m[2].str()) / 1000.0, 9.0, 0.6);

  auto o = FindOnsets(dvd + "/VTS_01_1.VOB");
  // Flashes at 0..3 s from the first file, 4..8 s from the second.
  ASSERT_EQ(o.flashes.size(), 9u);
  EXPECT_NEAR(o.flashes.back() - o.flashes.front(), 8.0, 0.05);
  for (double flash : o.flashes) {
    EXPECT_LT(std::fabs(test::NearestBeepOffset(o, flash)), 0.040) << "flash at " << flash;
  }
}

// A file whose sound outlasts its pictures (a still picture over music, pictures that stop
// early): its last picture stays on screen until the sound ends, and the next file starts
// after that sound, in step with its own.
TEST(Convert, TheLastPictureStaysUntilTheFilesSoundEnds)
{
  auto ts = test::FlashBeepSequence("long_sound.mp4", "2", "4");
  for (const auto& f : ts.files)
    ASSERT_TRUE(fs::exists(f)) << f;
  auto c = test::Convert("long_sound", {ts});
  ASSERT_TRUE(c.ok);
  const std::string dvd = c.work + "/VIDEO_TS";
  for (auto& m : test::DvdreadWarnings(dvd, 1))
    ADD_FAILURE() << m;
  const std::string vob = dvd + "/VTS_01_1.VOB";
  const std::string frames = test::Shell("ffprobe -v error -select_streams v -count_frames -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 '" +
                                         vob + "'");
  EXPECT_NEAR(std::atoi(frames.c_str()), 9 * 25, 2) << frames;

  auto o = FindOnsets(vob);
  // Flashes at 0 and 1 s from the first file, 4..8 s from the second.
  ASSERT_EQ(o.flashes.size(), 7u);
  EXPECT_NEAR(o.flashes[2] - o.flashes.front(), 4.0, 0.05);
  for (double flash : o.flashes) {
    EXPECT_LT(std::fabs(test::NearestBeepOffset(o, flash)), 0.040) << "flash at " << flash;
  }
}

// Four seconds of flashes and beeps in MPEG-2 video and MPEG audio, in a transport stream whose
// times start at offset seconds.
std::string FlashBeepPart(int offset)
{
  return MakeMedia("flash_beep_4s_at" + std::to_string(offset) + ".ts",
                   test::FlashBeepInputs(48000) + " -t 4 -c:v mpeg2video -q:v 4 -c:a mp2 -output_ts_offset " +
                       std::to_string(offset) + " -f mpegts");
}

// Every flash has its beep within a frame, and the flashes come at the given times (seconds
// from the first). A source's first picture may come after its sound starts: the title holds
// it from its start, so that none of the sound is lost, and its flash shows that much early;
// the second flash tells where the first one belongs.
void ExpectFlashesWithBeeps(const Onsets& o, const std::vector<double>& at)
{
  ASSERT_EQ(o.flashes.size(), at.size());
  ASSERT_GE(at.size(), 2u);
  const double first = o.flashes[1] - at[1];
  EXPECT_LE(o.flashes.front(), first + 0.001);
  for (std::size_t i = 1; i < at.size(); ++i)
    EXPECT_NEAR(o.flashes[i] - first, at[i], 0.05) << "flash " << i;
  for (double flash : o.flashes)
    EXPECT_LT(std::fabs(test::NearestBeepOffset(o, std::max(flash, first))), 0.040) << "flash at " << flash;
}

// A file of a title set without pictures (only subtitles, only sound) has nothing of the
// title: the title ends before it, or goes on with the next file, in step, and the build
// succeeds.
TEST(Convert, AFileWithoutPicturesInATitleSetIsPassedOver)
{
  const std::string first = test::FlashBeepClip("flash_beep_4s.mp4", "4", "4");
  const std::string second = test::FlashBeepClip("flash_beep_5s.mp4", "5", "5");
  const std::string srt = test::MakeTextFile(test::MediaDir(), "text_only.srt",
                                             "1\n00:00:00,500 --> 00:00:02,000\nHello\n\n"
                                             "2\n00:00:03,000 --> 00:00:04,000\nAgain\n");
  const std::string textOnly = test::MakeMedia("text_only.mkv", "-i '" + srt + "' -c:s srt");
  const std::string soundOnly = test::MakeMedia(
      "beep_only_3s.m4a", "-f lavfi -t 3 -i aevalsrc='0.8*sin(2*PI*440*t)':s=44100 -c:a aac -ac 2");
  const struct
  {
    const char* name;
    std::vector<std::string> files;
    std::vector<double> flashes;
  } cases[] = {{"text_last", {first, textOnly}, {0, 1, 2, 3}},
               {"sound_between", {first, soundOnly, second}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto& f : k.files)
      ASSERT_TRUE(fs::exists(f)) << f;
    auto ts = test::TitleSetOf(first, k.flashes.back() + 1);
    ts.files = k.files;
    ts.sources.clear();
    for (const auto& f : k.files)
      ts.sources.push_back({f});
    ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
    ts.output_audio_bitrate = 192000;
    auto c = test::Convert(std::string("no_pictures_") + k.name, {ts});
    ASSERT_TRUE(c.ok);
    const std::string dvd = c.work + "/VIDEO_TS";
    for (auto& m : test::DvdreadWarnings(dvd, 1))
      ADD_FAILURE() << m;
    ExpectFlashesWithBeeps(FindOnsets(dvd + "/VTS_01_1.VOB"), k.flashes);
    const std::string lsdvd = test::Shell("lsdvd -x '" + dvd + "' 2>/dev/null");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lsdvd, m, std::regex("Length: 00:00:(\\d+)\\.(\\d+)"))) << lsdvd;
    EXPECT_NEAR(std::stod(m[1].str()) + std::stod(m[2].str()) / 1000.0, k.flashes.back() + 1, 0.6);
  }
}

// Bytes of the file this process has read so far through its open descriptor; -1 when the file
// is not open.
std::int64_t ReadPositionOf(const fs::path& file)
{
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) != file || ec) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key;
    std::int64_t pos = -1;
    while (info >> key)
      if (key == "pos:" && info >> pos) return pos;
  }
  return -1;
}

// A sound file played beside the pictures is read along with them, as the title goes on:
// when a picture is encoded, the file has been read about as far as that picture's time,
// not to its end first, nor left until the pictures end.
TEST(Convert, ASoundFileBesideThePicturesIsReadAlongWithThem)
{
  constexpr int seconds = 16, rate = 48000, bytesPerSecond = rate * 2 * 2;
  const std::string video = test::FlashBeepClip("flash_beep_16s.mp4", "16", "16");
  const std::string wav = test::MakeMedia(
      "beside_tone_16s.wav", "-f lavfi -t 16 -i sine=frequency=440:sample_rate=48000 -ac 2 -c:a pcm_s16le");
  ASSERT_TRUE(fs::exists(video));
  ASSERT_TRUE(fs::exists(wav));
  auto ts = test::TitleSetOf(video, seconds);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "fr", 0});
  ts.audio.back().files.push_back({wav, 0, 0, 0});
  ts.output_audio_bitrate = 384000;
  const fs::path file = fs::canonical(wav);
  struct
  {
    int pictures = 0, seen = 0;
    double worstAhead = 0, worstBehind = 0;
  } q;
  auto c = test::Convert("beside_along", {ts}, [&](AvConverter& cnv) {
    cnv.OnQStatsInit = [&](AvConverter&, AVCodecContext*) { q.pictures = 0; }; // each pass
    cnv.OnQStats = [&](AvConverter&, AVCodecContext*, int) {
      const double picture = ++q.pictures / 25.0;
      const std::int64_t pos = ReadPositionOf(file);
      if (pos < 0) return;
      ++q.seen;
      // Past the header, in seconds of sound.
      const double sound = std::min(double(pos) / bytesPerSecond, double(seconds));
      q.worstAhead = std::max(q.worstAhead, sound - picture);
      if (picture < seconds - 2) q.worstBehind = std::max(q.worstBehind, picture - sound);
    };
  });
  ASSERT_TRUE(c.ok);
  EXPECT_NEAR(q.pictures, seconds * 25, 5);
  EXPECT_GT(q.seen, seconds * 25 / 2) << "the sound file was hardly open while pictures were encoded";
  EXPECT_LT(q.worstAhead, 2.5) << "the sound file ran ahead of the pictures";
  EXPECT_LT(q.worstBehind, 2.5) << "the sound file fell behind the pictures";
}

// A recording whose times start again from the beginning halfway (two recordings joined): the
// second half plays on after the first with its own pictures, none dropped or frozen, and the
// sound stays on them.
TEST(Convert, TimesThatRestartMidFileGoOnWithTheSecondHalf)
{
  const std::string part = FlashBeepPart(0);
  ASSERT_FALSE(part.empty());
  auto ts = test::TitleSetOf(test::JoinedFile("flash_beep_4s_twice.ts", {part, part}), 8);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  test::LogCapture log;
  auto c = test::Convert("restart", {ts});
  ASSERT_TRUE(c.ok);
  ExpectFlashesWithBeeps(FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB"), {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(log.count_containing("New video section added because of timestamp reset"), 1);
}

// Times that jump ahead in the middle of a recording: 30 s, further than a stream's times
// may run ahead, start a new stretch that follows the first at once (and the log tells); 10 s
// stay a hole of the title, pictures and sound alike.
TEST(Convert, AJumpOfTheSourceTimesStartsANewStretchOnlyWhenItIsLong)
{
  const struct
  {
    int gap;
    std::vector<double> flashes;
    int logged;
  } cases[] = {{30, {0, 1, 2, 3, 4, 5, 6, 7}, 1}, {10, {0, 1, 2, 3, 14, 15, 16, 17}, 0}};
  const std::string first = FlashBeepPart(0);
  ASSERT_FALSE(first.empty());
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.gap) + " s");
    const std::string second = FlashBeepPart(4 + k.gap);
    ASSERT_FALSE(second.empty());
    auto ts = test::TitleSetOf(
        test::JoinedFile("flash_beep_4s_gap" + std::to_string(k.gap) + ".ts", {first, second}),
        k.flashes.back() + 1);
    ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
    ts.output_audio_bitrate = 192000;
    test::LogCapture log;
    auto c = test::Convert("gap_" + std::to_string(k.gap), {ts});
    ASSERT_TRUE(c.ok);
    ExpectFlashesWithBeeps(FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB"), k.flashes);
    EXPECT_EQ(log.count_containing("GAP in source timestamp"), k.logged);
    EXPECT_EQ(log.count_containing("New video section added"), k.logged);
  }
}

// A recording with a four-second hole in its times (a lost signal): the pictures keep the hole,
// and so does the sound, encoded or copied frame by frame.
TEST(Convert, SoundKeepsAHoleInTheSourceTimes)
{
  const std::string first = FlashBeepPart(0), second = FlashBeepPart(8);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const std::string joined = test::JoinedFile("flash_beep_4s_hole.ts", {first, second});
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied" : "encoded");
    auto ts = test::TitleSetOf(joined, 12);
    TConversionAudio track{copy ? AV_CODEC_ID_MP2 : AV_CODEC_ID_AC3, 1, copy ? 384000 : 192000, "en", 0};
    track.copy = copy;
    ts.audio.push_back(track);
    ts.output_audio_bitrate = track.bit_rate;
    auto c = test::Convert(copy ? "hole_copied" : "hole_encoded", {ts});
    ASSERT_TRUE(c.ok);
    ExpectFlashesWithBeeps(FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB"), {0, 1, 2, 3, 8, 9, 10, 11});
  }
}

// A track the copy rule allows keeps the source's AC-3 frames byte for byte, next to one
// encoded from the same stream's sound.
TEST(Convert, CopiedTrackKeepsTheSourceFrames)
{
  std::string src =
      MakeMedia("pal_ac3_448.mkv", "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                                   "sine=frequency=500:sample_rate=48000 -t 5 -c:v libx264 "
                                   "-preset ultrafast -pix_fmt yuv420p -c:a ac3 -b:a 448k -ac 2");
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 5);
  TConversionAudio copied{AV_CODEC_ID_AC3, 2, 448000, "en", 0};
  copied.copy = true;
  ts.audio.push_back(copied);
  ts.output_audio_bitrate = 448000;
  auto c = test::Convert("copy", {ts});
  ASSERT_TRUE(c.ok);
  std::string vob = c.work + "/VIDEO_TS/VTS_01_1.VOB";
  auto frames = [](const std::string& file) {
    return test::Shell("ffmpeg -v error -i '" + file + "' -map 0:a:0 -c copy -f ac3 - 2>/dev/null");
  };
  const std::string mine = frames(vob), source = frames(src);
  const std::size_t frame = 448000 * 1536 / 48000 / 8;
  ASSERT_GE(source.size(), 100 * frame);
  // Every source frame, in order, within a frame at either end.
  ASSERT_GE(mine.size(), source.size() - frame);
  EXPECT_LE(mine.size(), source.size());
  EXPECT_EQ(mine.compare(0, 100 * frame, source, 0, 100 * frame), 0);
  std::string probe =
      test::Shell("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,bit_rate,"
                  "sample_rate -of default=nw=1 '" +
                  vob + "'");
  EXPECT_NE(probe.find("codec_name=ac3"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
}

TEST(Convert, VideoStreamKeepsToTheDvdLimits)
{
  std::string src = PalSource();
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 12);
  ts.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "en", 0});
  ts.output_audio_bitrate = 224000;
  auto c = test::Convert("limits", {ts});
  ASSERT_TRUE(c.ok);
  std::string vob = c.work + "/VIDEO_TS/VTS_01_1.VOB";
  // Closed groups of at most 15 pictures with two B-pictures between references.
  std::string types = test::Shell(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" + vob + "'");
  std::string seq;
  for (char ch : types)
    if (ch == 'I' || ch == 'P' || ch == 'B') seq += ch;
  ASSERT_GT(seq.size(), 250u);
  std::size_t gop = 0, maxGop = 0, bRun = 0, maxB = 0;
  for (char ch : seq) {
    gop = ch == 'I' ? 1 : gop + 1;
    maxGop = std::max(maxGop, gop);
    bRun = ch == 'B' ? bRun + 1 : 0;
    maxB = std::max(maxB, bRun);
  }
  EXPECT_LE(maxGop, 15u);
  EXPECT_EQ(maxB, 2u);
  // The sequence header's buffer size: 112 units of 16 kbit = 224 KiB.
  std::ifstream in(vob, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const std::uint8_t header[] = {0, 0, 1, 0xB3};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(header), std::end(header));
  ASSERT_NE(at, bytes.end());
  std::size_t i = std::size_t(at - bytes.begin());
  int vbv = ((bytes[i + 10] & 0x1F) << 5) | (bytes[i + 11] >> 3);
  EXPECT_EQ(vbv, 112);
  // Peak rate over one-second windows, audio included.
  std::string sizes =
      test::Shell("ffprobe -v error -show_entries packet=pts_time,size -of csv=p=0 '" + vob + "'");
  std::map<int, double> bits;
  std::istringstream lines(sizes);
  std::string line;
  while (std::getline(lines, line)) {
    auto comma = line.find(',');
    if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0) continue;
    bits[int(std::stod(line.substr(0, comma)))] += 8.0 * std::stod(line.substr(comma + 1));
  }
  for (auto& [second, b] : bits)
    EXPECT_LT(b, 9.8e6) << "second " << second;
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(Convert, FinalPassRecordsMenuSnapshots)
{
  std::string src = PalSource();
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 12);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  ts.pass_count = 2;
  TMenu_Customizers customizers;
  auto& thumb = *static_cast<TMenu_customizer*>(customizers.Add());
  thumb.Location = ML_PLAY_CHAPTER;
  thumb.param = 1;
  thumb.Width = 160;
  thumb.Height = 120;
  thumb.gfx_type = GT_VIDEO;
  thumb.Setsrc_start_pts(5000000);
  auto& sound = *static_cast<TMenu_customizer*>(customizers.Add());
  sound.Location = ML_AUDIO_BULLET;
  sound.gfx_type = GT_AUDIO;
  ts.video_snaps = std::make_shared<TVideo_Snap_writers>();
  ts.audio_snaps = std::make_shared<Taudio_snap_writers>();
  std::int64_t videoBytes = -1, audioBytes = -1;
  auto c = test::Convert("snaps", {ts}, [&](AvConverter& cnv) {
    auto& t = cnv.titlesets[0];
    t.video_snaps->path = t.audio_snaps->path = cnv.Working_folder() + "MENU_SNAPS";
    ASSERT_TRUE(t.video_snaps->add_snap(thumb));
    ASSERT_TRUE(t.audio_snaps->add_snap(sound));
    // Before the title's end the files are complete; the build removes them afterwards.
    cnv.OnFinalizeTitle = [&](AvConverter& x) {
      auto& w = x.titlesets[0];
      w.video_snaps->Close();
      w.audio_snaps->Close();
      videoBytes = static_cast<std::int64_t>(fs::file_size(thumb.value()));
      audioBytes = static_cast<std::int64_t>(fs::file_size(sound.value()));
    };
  });
  ASSERT_TRUE(c.ok);
  // The title's pictures from 5 s to its end at 12 s, 25 frames a second, only in the final
  // pass.
  EXPECT_EQ(videoBytes / 28800, 7 * 25);
  // 12 s of 16-bit stereo at 48 kHz and a header.
  EXPECT_NEAR(double(audioBytes), 12.0 * 48000 * 4, 48000 * 4 * 0.1);
  EXPECT_FALSE(fs::exists(c.work + "/MENU_SNAPS"));
}

} // namespace
} // namespace qv
