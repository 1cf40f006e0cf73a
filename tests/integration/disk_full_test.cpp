// A real conversion whose output cannot grow: the failure names the file and the cause, and
// the title set's half-written VOB files are taken away. The process's file-size limit stands
// in for a full disk (same path: a short write, then an error from the system).
#include "convert_support.h"

#include "common/log_capture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(DiskFull, TheFailureNamesTheFileAndTheCauseAndLeavesNoPartialTitle)
{
  const std::string src =
      test::MakeMedia("pal_h264_aac.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                                          "sine=frequency=1000:sample_rate=44100 -t 12 -c:v libx264 -preset "
                                          "ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 12);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  const std::string state = test::MediaDir() + "/state_disk_full_" + std::to_string(::getpid());
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);

  test::LogCapture log;
  // From here on no file of this process grows past 2 MiB; the signal a write past it would
  // raise is ignored, so the write fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 2 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto c = test::Convert("disk_full_" + std::to_string(::getpid()), {ts});
  ::setrlimit(RLIMIT_FSIZE, &before);

  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.state, CANCEL_FAILURE);
  const std::string named = "File \"" + c.work + "/VIDEO_TS/";
  bool found = false;
  std::string all;
  for (const auto& line : log.lines()) {
    found = found || (line.find(named) != std::string::npos &&
                      line.find("cannot be written: File too large") != std::string::npos);
    all += line + "\n";
  }
  EXPECT_TRUE(found) << "no line names the file and the cause:\n" << all;
  EXPECT_EQ(log.count_containing("Stream write error"), 0);
  for (const char* vob : {"VTS_01_1.VOB", "VTS_01_2.VOB"})
    EXPECT_FALSE(fs::exists(c.work + "/VIDEO_TS/" + vob)) << vob;
  fs::remove_all(c.work);
  fs::remove_all(state);
}

} // namespace
} // namespace qv
