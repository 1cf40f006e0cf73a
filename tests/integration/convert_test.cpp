// Headless conversions of generated sources into VIDEO_TS folders, judged by lsdvd,
// libdvdread, libdvdnav and ffprobe.
#include "convert_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

extern "C" {
#include <dvdnav/dvdnav.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::MakeMedia;

std::string PalSource()
{
  return MakeMedia("pal_h264_aac.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                                       "sine=frequency=1000:sample_rate=44100 -t 12 -c:v libx264 -preset "
                                       "ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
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
  auto c = test::Convert("pal", {ts});
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.state, CANCEL_NONE);
  EXPECT_EQ(c.starts, 1);
  EXPECT_EQ(c.ends, 1);
  std::string dvd = c.work + "/VIDEO_TS";
  EXPECT_TRUE(fs::exists(c.work + "/engine.log"));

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
  auto cancelled = test::Convert("cancel", {ts}, [](AvConverter& cnv) {
    cnv.OnConvertionProgress = [](AvConverter& c, std::int64_t progress, std::int64_t, std::int64_t total) {
      if (progress * 3 > total) c.Cancel();
    };
  });
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.state, CANCEL_USER);
  EXPECT_EQ(cancelled.ends, 1);
  EXPECT_FALSE(fs::exists(cancelled.work + "/VIDEO_TS/VIDEO_TS.IFO"));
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
  std::string probe = test::ProbeVideo(dvd + "/VTS_01_1.VOB");
  EXPECT_NE(probe.find("sample_aspect_ratio=16:15"), std::string::npos) << probe;
  auto walk = Walk(dvd, 1);
  EXPECT_TRUE(walk.reached_title1);
}

} // namespace
} // namespace qv
