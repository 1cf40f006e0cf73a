// The dvdauthor folders of the DVD-Video tests are the discs these tests put on images, with
// one the program itself makes.
#include "burn/program_disc_support.h"

#include "common/test_disc.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

std::string ProgramNtscDvd()
{
  const std::string program = std::string(QV_TEST_BUILD_DIR) + "/src/ui/quivanda";
  if (!fs::exists(program)) return {};
  const std::string dir = std::string(QV_TEST_BUILD_DIR) + "/test_media/burn/program_ntsc";
  if (fs::exists(dir + "/VIDEO_TS/VIDEO_TS.IFO")) return dir + "/VIDEO_TS";
  const std::string work = dir + "_tmp_" + std::to_string(getpid());
  fs::remove_all(work);
  fs::create_directories(work + "/home/config");
  fs::create_directories(work + "/run");
  WriteTestSettings(work + "/home/config");
  // The program's default menus (its shipped template); a private home so nothing of the
  // user's is read or written.
  const std::string command =
      "cd '" + work +
      "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi "
      "-i sine=f=440:sample_rate=48000 -t 3 -c:v libx264 -c:a aac ntsc.mp4 && env -u DISPLAY -u "
      "WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" +
      work + "/home' XDG_CONFIG_HOME='" + work + "/home/config' XDG_STATE_HOME='" + work +
      "/home/state' XDG_RUNTIME_DIR='" + work + "/run' '" + program + "' file='" + work +
      "/ntsc.mp4' auto=true close burn=false >run.log 2>&1";
  if (!Run(command)) throw std::runtime_error("the program made no disc, see " + work + "/run.log");
  std::error_code ec;
  fs::rename(work + "/home/Documents/QuivandaDVD/ntsc", dir, ec);
  fs::remove_all(work);
  if (!fs::exists(dir + "/VIDEO_TS/VIDEO_TS.IFO")) throw std::runtime_error("no disc made by the program");
  return dir + "/VIDEO_TS";
}

} // namespace qv::test
