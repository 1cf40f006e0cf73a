// An old AVI whose idx1 index was damaged, converted by the built program without a display:
// the DVD title lasts as long as the video, as lsdvd and ffprobe read it.
#include "app_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

std::uint32_t Rd32(const std::vector<char>& b, std::size_t at)
{
  return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8 | std::uint8_t(b[at + 2]) << 16 |
         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The idx1 of a copy of src loses every seventh entry to an offset past the end of the file
// and every thirteenth to a foreign chunk id.
std::string BreakIndex(const std::string& src, const fs::path& dst)
{
  std::ifstream in(src, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
  const std::string text(b.begin(), b.end());
  const std::size_t idx1 = text.rfind("idx1");
  if (idx1 == std::string::npos) return {};
  const std::size_t n = Rd32(b, idx1 + 4) / 16;
  for (std::size_t i = 3; i < n; ++i) {
    char* e = b.data() + idx1 + 8 + 16 * i;
    if (i % 7 == 0) std::memset(e + 8, 0xFF, 4);
    if (i % 13 == 0) std::memcpy(e, "xxxx", 4);
  }
  std::ofstream(dst, std::ios::binary).write(b.data(), std::streamsize(b.size()));
  return dst.string();
}

double TitleSeconds(const std::string& lsdvd)
{
  std::smatch m;
  const std::regex length(R"(Length: (\d+):(\d+):(\d+)\.(\d+))");
  if (!std::regex_search(lsdvd, m, length)) return -1;
  return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
}

TEST(AviHeadless, BrokenIndexConvertsWithTheRightDuration)
{
  const std::string old =
      MakeMedia("old_divx_mp3.avi", "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
                                    "sine=frequency=1000:sample_rate=44100 -t 8 -c:v mpeg4 "
                                    "-vtag XVID -g 25 -c:a libmp3lame -b:a 128k");
  ASSERT_FALSE(old.empty());
  const fs::path home = TestFolder("home");
  const std::string broken = BreakIndex(old, TestFolder() / "old_broken.avi");
  ASSERT_FALSE(broken.empty());
  StoreRunSettings((home / "config").string());
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" +
                          home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() +
                          "' XDG_STATE_HOME='" + (home / "state").string() + "' XDG_RUNTIME_DIR='" +
                          RuntimeFolder("avi").string() + "' ";
  int raw = 0;
  const std::string out =
      RunCommand(env + "'" + QV_PROGRAM + "' file='" + broken + "' auto=true close burn=false 2>&1", &raw);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
  // The program's own reader took the file, not FFmpeg's.
  EXPECT_NE(out.find("Normal AVI file"), std::string::npos) << out;
  const fs::path dvd = home / "Documents" / "QuivandaDVD" / "old_broken";
  ASSERT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << out;
  const std::string lsdvd = RunCommand("lsdvd '" + dvd.string() + "' 2>/dev/null");
  EXPECT_NEAR(TitleSeconds(lsdvd), 8.0, 0.25) << lsdvd;
  // The pictures are all there: the title set's video holds 8 s at 25 frames a second.
  const std::string frames =
      RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of "
                 "csv=p=0 '" +
                 (dvd / "VIDEO_TS" / "VTS_01_1.VOB").string() + "'");
  EXPECT_NEAR(std::atof(frames.c_str()), 200.0, 3.0) << frames;
}

} // namespace
} // namespace qv::test
