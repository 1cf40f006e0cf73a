// The video buffer a player fills from the title VOBs: replayed pack by pack apart from the
// multiplexer, every picture must be whole in it by its decoding time and the buffer must
// never hold more than the packs declare, whatever the pictures are like; and the conversion
// log's buffer lines must tell what the replay finds.
#include "convert_support.h"
#include "vob_buffer_support.h"

#include "common/log_capture.h"
#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// A tone beside the pictures, as most sources have: its packs share the mux rate.
std::string WithTone(const std::string& video, const std::string& seconds, const std::string& codec)
{
  return "-f lavfi -t " + seconds + " -i " + video + " -f lavfi -t " + seconds +
         " -i sine=frequency=440:sample_rate=48000 " + codec + " -c:a aac -ac 2";
}

struct Source
{
  const char* name;
  double seconds;
  int files; // the same file this many times, one after another in one title set
  std::string media;
};

// Pictures of every kind a buffer can go wrong on: one still picture held long, strong
// noise and the Game of Life (every picture new and full of detail, the encoder's hardest),
// and short still files one after another.
std::vector<Source> Sources()
{
  const std::string lossless = "-c:v ffv1 -pix_fmt yuv420p";
  return {
      {"still_picture", 20, 1,
       test::MakeMedia("buffer_still.mkv", WithTone("smptehdbars=size=720x576:rate=25", "20", lossless))},
      {"strong_noise", 3, 1,
       test::MakeMedia("buffer_noise.mkv",
                       WithTone("color=c=gray:size=720x576:rate=25,noise=alls=100:allf=t+u", "3", lossless))},
      {"game_of_life", 4, 1,
       test::MakeMedia(
           "buffer_life.mkv",
           WithTone("life=size=720x576:rate=25:ratio=0.5:random_fill_ratio=0.5:mold=10", "4", lossless))},
      {"short_still_files", 12, 4,
       test::MakeMedia("buffer_quiet_bars.mkv", WithTone("smptebars=size=352x288:rate=25", "3", lossless))},
  };
}

TConversionTitleSet TitleSetFor(const Source& s)
{
  auto ts = test::TitleSetOf(s.media, s.seconds);
  ts.files.assign(std::size_t(s.files), s.media);
  ts.sources.assign(std::size_t(s.files), {s.media});
  ts.physical_size *= s.files;
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  return ts;
}

// What the conversion log says of the buffer: overflows and pictures late.
struct LoggedFaults
{
  int overflows = 0, underflows = 0;
};

LoggedFaults LoggedBufferFaults(const std::vector<std::string>& lines)
{
  static const std::regex overflow("buffer overflow (\\d+) times"),
      underflow("buffer Underflow (\\d+) times");
  LoggedFaults f;
  std::smatch m;
  for (const auto& l : lines) {
    if (std::regex_search(l, m, overflow)) f.overflows += std::stoi(m[1]);
    if (std::regex_search(l, m, underflow)) f.underflows += std::stoi(m[1]);
  }
  return f;
}

TEST(VideoBuffer, EveryPictureIsWholeInTimeAndTheLogAgrees)
{
  for (const Source& s : Sources()) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.media.empty());
    test::LogCapture log;
    const auto conv = test::Convert(std::string("buffer_") + s.name, {TitleSetFor(s)});
    ASSERT_TRUE(conv.ok);
    const auto replay = test::ReplayVideoBuffer(test::ReadTitleVobs(conv.work + "/VIDEO_TS", 1));
    ASSERT_TRUE(replay.parsed);
    EXPECT_EQ(replay.buffer_size, 232 * 1024);
    EXPECT_EQ(replay.late, 0) << replay.Describe();
    EXPECT_EQ(replay.overflows, 0) << replay.Describe();
    const LoggedFaults logged = LoggedBufferFaults(log.lines());
    EXPECT_EQ(logged.overflows, replay.overflows);
    EXPECT_EQ(logged.underflows, replay.late);
  }
}

// The replay itself finds the faults it is there for: the same packs made to arrive late, or
// far too early for the buffer to hold them.
TEST(VideoBuffer, ReplayFlagsPacksTooLateOrTooEarly)
{
  const Source noise = Sources()[1];
  ASSERT_FALSE(noise.media.empty());
  const auto conv = test::Convert("buffer_replay_check", {TitleSetFor(noise)});
  ASSERT_TRUE(conv.ok);
  const auto packs = test::ReadTitleVobs(conv.work + "/VIDEO_TS", 1);
  const auto clean = test::ReplayVideoBuffer(packs);
  ASSERT_TRUE(clean.parsed);

  auto late = packs;
  test::RetimePackClocks(late, 1.0, 108000); // 1.2 s later
  const auto lateReplay = test::ReplayVideoBuffer(late);
  EXPECT_GT(lateReplay.late, clean.late) << lateReplay.Describe();
  EXPECT_GT(lateReplay.packs_past_dts, clean.packs_past_dts);

  auto early = packs;
  test::RetimePackClocks(early, 0.25, 0); // four times the mux rate
  const auto earlyReplay = test::ReplayVideoBuffer(early);
  EXPECT_GT(earlyReplay.overflows, 0) << earlyReplay.Describe();
  EXPECT_GT(earlyReplay.peak, 232 * 1024);
}

// Pictures softened for the buffer are softened alike whether the encoder runs on a thread of
// its own or not: the discs are the same byte for byte.
TEST(VideoBuffer, SoftenedPicturesAreTheSameOnSerialStages)
{
  const Source life = Sources()[2];
  ASSERT_FALSE(life.media.empty());
  ::setenv("QV_SERIAL_STAGES", "1", 1);
  const auto serial = test::Convert("buffer_life_serial", {TitleSetFor(life)});
  ::unsetenv("QV_SERIAL_STAGES");
  const auto overlapped = test::Convert("buffer_life_overlapped", {TitleSetFor(life)});
  ASSERT_TRUE(serial.ok);
  ASSERT_TRUE(overlapped.ok);
  test::ExpectSameDiscFiles(serial.work + "/VIDEO_TS", overlapped.work + "/VIDEO_TS");
}

} // namespace
} // namespace qv
