// The built program started by a shell in a folder of the user's videos: files whose names
// read as switches stay files, and a file named as the drive is never written over when it
// holds the user's data or is one of the run's own sources.
#include "common/bound_socket.h"
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& file)
{
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own holding holiday.mp4, a second of a small picture with sound.
fs::path VideoFolder(const std::string& name)
{
  const std::string clip =
      MakeMedia("start_line_160x120.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                                          "sine=f=440:r=48000 -t 1 -c:v libx264 -pix_fmt "
                                          "yuv420p -c:a aac");
  EXPECT_FALSE(clip.empty());
  const fs::path folder = TestFolder("videos_" + name);
  fs::copy_file(clip, folder / "holiday.mp4", fs::copy_options::overwrite_existing);
  return folder;
}

// Burning on, to the image in a working folder of the test's own unless a drive is named.
ProgramRun Start(const std::string& name, const std::string& args, const fs::path& folder)
{
  const fs::path work = TestFolder("work_" + name);
  return RunProgramWithSettings(
      name, args,
      [&](TLumveroSettings& s) {
        s.Burn_On_Dvd = true;
        s.SetGen_Workingfolder(work.string());
      },
      folder);
}

// "auto=true close *.mp4" in a folder where a file is named "writer=stdio:holiday.mp4": the
// pattern brings that name in as a file; it names no drive, and the video stays as it was.
// (A file named "shutdown=yes.mp4" is left to the start-line table: a run that fails here
// must not shut the test machine down.)
TEST(StartLineRun, AFileNamedLikeASwitchIsAFile)
{
  const fs::path folder = VideoFolder("pattern");
  std::ofstream(folder / "writer=stdio:holiday.mp4") << "a note the user keeps";
  const std::string video = Bytes(folder / "holiday.mp4");

  const ProgramRun r = Start("pattern", "auto=true close *.mp4", folder);
  EXPECT_EQ(Bytes(folder / "holiday.mp4"), video) << r.out;
  EXPECT_EQ(Bytes(folder / "writer=stdio:holiday.mp4"), "a note the user keeps");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.dvd, TestFolder("work_pattern") / "holiday.iso") << r.out;
  EXPECT_NE(
      r.out.find("\"writer=stdio:holiday.mp4\" names an existing file or folder: it is taken as a file"),
      std::string::npos)
      << r.out;
}

// A drive named by its file: a file holding data is kept unless overwrite=true, refused before
// anything is converted, and one of the run's own sources is kept even then: that burn fails,
// and the DVD folder stays.
TEST(StartLineRun, APseudoDriveNeverWritesOverTheUsersFiles)
{
  struct Case
  {
    const char* name;
    const char* drive; // in the videos folder
    const char* overwrite;
    bool converted;
  };
  const Case cases[] = {
      {"full", "old.iso", "", false},
      {"source", "holiday.mp4", " overwrite=true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = VideoFolder(c.name);
    if (!fs::exists(folder / c.drive)) std::ofstream(folder / c.drive) << "the user's data";
    const std::string before = Bytes(folder / c.drive);
    const fs::path drive = folder / c.drive;

    const ProgramRun r = Start(
        c.name, "file=holiday.mp4 auto=true close writer=stdio:" + drive.string() + c.overwrite, folder);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(Bytes(drive), before) << r.out;
    EXPECT_NE(r.out.find("\"" + drive.string() + "\" is"), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(TestFolder("work_" + std::string(c.name)) / "holiday" / "VIDEO_TS" / "VIDEO_TS.IFO"),
              c.converted)
        << r.out;
  }
}

// A drive named by what is neither a file nor a disk: a FIFO nobody reads (whose open would
// wait for good), a socket, a folder, a device that swallows what it is given. The burn is
// refused, naming it, the run ends with the burn's failure, and the DVD folder stays.
TEST(StartLineRun, APseudoDriveThatIsNoFileIsRefused)
{
  struct Case
  {
    const char* name;
    const char* kind; // as the message says it
    std::function<fs::path(const fs::path& folder)> make;
  };
  const Case cases[] = {
      {"fifo", "a FIFO",
       [](const fs::path& folder) {
         EXPECT_EQ(::mkfifo((folder / "drive").c_str(), 0600), 0);
         return folder / "drive";
       }},
      {"socket", "a socket",
       [](const fs::path&) {
         test::MakeBoundSocket(RuntimeFolder() / "drive.sock");
         return RuntimeFolder() / "drive.sock";
       }},
      {"folder", "a folder",
       [](const fs::path& folder) {
         fs::create_directory(folder / "drive");
         return folder / "drive";
       }},
      {"device", "a character device", [](const fs::path&) { return fs::path("/dev/null"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = VideoFolder(std::string("nofile_") + c.name);
    const fs::path drive = c.make(folder);
    const auto kind = fs::symlink_status(drive).type();

    const ProgramRun r = Start(std::string("nofile_") + c.name,
                               "file=holiday.mp4 auto=true close writer=stdio:" + drive.string(), folder);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("\"" + drive.string() + "\" is " + c.kind), std::string::npos) << r.out;
    EXPECT_EQ(fs::symlink_status(drive).type(), kind);
    EXPECT_TRUE(fs::exists(TestFolder(std::string("work_nofile_") + c.name) / "holiday" / "VIDEO_TS" /
                           "VIDEO_TS.IFO"))
        << r.out;
  }
}

// "file=in/a\b.mp4" names the file "a\b.mp4" in "in", never "b.mp4" in a folder "in/a": with
// an NTSC clip there, the disc still holds the PAL picture of the file named.
TEST(StartLineRun, ABackslashIsPartOfTheFileName)
{
  const fs::path folder = VideoFolder("backslash");
  const std::string ntsc = MakeMedia("start_line_ntsc_160x120.mp4",
                                     "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -f lavfi -i "
                                     "sine=f=440:r=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac");
  ASSERT_FALSE(ntsc.empty());
  fs::create_directories(folder / "in" / "a");
  fs::copy_file(ntsc, folder / "in" / "a" / "b.mp4");
  fs::rename(folder / "holiday.mp4", folder / "in" / "a\\b.mp4");

  const ProgramRun r = Start("backslash", "'file=in/a\\b.mp4' auto=true close burn=false", folder);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string video = ProbeVideo((r.dvd / "VIDEO_TS" / "VTS_01_1.VOB").string());
  EXPECT_NE(video.find("height=576"), std::string::npos) << video << r.out;
  EXPECT_EQ(r.out.find("in/a/b.mp4"), std::string::npos) << r.out;
}

// "in/x\.mp4" is a file named "x\.mp4": its DVD folder is "x\", a folder the user sees, never
// ".mp4", which the file manager hides.
TEST(StartLineRun, AnExtensionAfterABackslashLeavesAVisibleFolder)
{
  const fs::path folder = VideoFolder("dotname");
  fs::create_directories(folder / "in");
  fs::rename(folder / "holiday.mp4", folder / "in" / "x\\.mp4");

  const ProgramRun r = Start("dotname", "'file=in/x\\.mp4' auto=true close burn=false", folder);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.dvd, TestFolder("work_dotname") / "x\\") << r.out;
  EXPECT_TRUE(fs::exists(r.dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << r.out;
  EXPECT_FALSE(fs::exists(TestFolder("work_dotname") / ".mp4")) << r.out;
}

// A Turkish session, where the C library's toupper('i') is not 'I': the writer, the preset and
// the text resize values still mean what they say, and the image is written where asked.
TEST(StartLineRun, ValuesAreReadAlikeInATurkishSession)
{
  const fs::path folder = VideoFolder("turkish");
  const ScopedCLibraryLocale turkish("tr_TR");
  if (!turkish.Active()) GTEST_SKIP() << "the Turkish locale of the C library cannot be compiled here";
  const fs::path image = folder / "out.iso";

  const ProgramRun r = Start("turkish",
                             "file=holiday.mp4 auto=true close writer=stdio:" + image.string() +
                                 " video_encoder_preset=medium text_resize=ignore",
                             folder);
  EXPECT_EQ(r.status, 0) << r.out;
  std::error_code ec;
  EXPECT_GT(fs::file_size(image, ec), 1000000u) << r.out;
  EXPECT_EQ(r.out.find(" override: "), std::string::npos) << r.out;
}

} // namespace
} // namespace qv::test
