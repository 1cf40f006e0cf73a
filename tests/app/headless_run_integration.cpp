// The built program run without a display on samples made by ffmpeg: the DVD folder it
// leaves is read back with lsdvd.
#include "app/add_media.h"
#include "app/project_files.h"
#include "app/prompt.h"
#include "app_support.h"
#include "common/loop_disk.h"
#include "common/loop_mount.h"
#include "common/test_folder.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

struct RunResult
{
  int status = -1;
  std::string out; // stdout and stderr
};

fs::path Home(const std::string& name)
{
  return TestFolder("app_e2e") / name;
}

// Runs the program with its own home, no display and no session bus; the user's language
// (which new subtitle streams take) is German, the discs are small and have no menus unless
// asked for, and the DVD folder is kept (no image, no burn) unless burning is asked for.
// environment holds further "NAME=value" words, which win over those; shell_first is run by
// the shell before the program (a limit, say).
RunResult RunProgram(const std::string& home_name, std::string args, bool menus = false, bool burn = false,
                     const std::string& environment = {}, const std::string& shell_first = {})
{
  if (!burn) args += " burn=false";
  const fs::path home = Home(home_name);
  fs::create_directories(home);
  StoreRunSettings((home / "config").string(), menus);
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u LC_ALL "
                          "LC_MESSAGES=de_DE.UTF-8 HOME='" +
                          home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() +
                          "' XDG_STATE_HOME='" + (home / "state").string() + "' XDG_RUNTIME_DIR='" +
                          RuntimeFolder(home_name).string() + "' " + environment + " ";
  RunResult r;
  int raw = 0;
  r.out = RunCommand(shell_first + env + "'" + QV_PROGRAM + "' " + args + " 2>&1", &raw);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

struct Title
{
  int chapters = 0;
  std::string format, aspect;
  int audio = 0;
  std::string audio_format;
  std::vector<std::string> subtitles; // languages
};

std::vector<Title> ReadDvd(const fs::path& folder, std::string* raw = nullptr)
{
  std::string text = RunCommand("lsdvd -a -c -v -s '" + folder.string() + "' 2>/dev/null");
  if (raw) *raw = text;
  std::vector<Title> titles;
  std::istringstream in(text);
  std::string line;
  const std::regex title(R"(^Title: \d+, Length: [^ ]+ Chapters: (\d+),)");
  const std::regex video(R"(Format: (\w+), Aspect ratio: ([0-9/]+))");
  const std::regex audio(R"(^\s*Audio: \d+, Language: .*Format: (\w+),)");
  const std::regex subtitle(R"(^\s*Subtitle: \d+, Language: (\w+) )");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, title)) {
      titles.push_back({});
      titles.back().chapters = std::stoi(m[1]);
    } else if (!titles.empty() && std::regex_search(line, m, video) && titles.back().format.empty()) {
      titles.back().format = m[1];
      titles.back().aspect = m[2];
    } else if (!titles.empty() && std::regex_search(line, m, audio)) {
      ++titles.back().audio;
      titles.back().audio_format = m[1];
    } else if (!titles.empty() && std::regex_search(line, m, subtitle)) {
      titles.back().subtitles.push_back(m[1]);
    }
  }
  return titles;
}

fs::path DvdFolderOf(const RunResult& r)
{
  // The last line of standard output names the DVD folder.
  std::istringstream in(r.out);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '/') last = line;
  return last;
}

TEST(HeadlessRun, PalSourceWithSubtitleBesideIt)
{
  const std::string pal = PalSampleWithSubtitle();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("pal"));
  RunResult r = RunProgram("pal", "file='" + pal + "' auto=true close");
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path dvd = DvdFolderOf(r);
  EXPECT_EQ(dvd, Home("pal") / "Documents" / "QuivandaDVD" / "pal_h264_aac");
  EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO"));
  std::string raw;
  auto titles = ReadDvd(dvd, &raw);
  ASSERT_EQ(titles.size(), 1u) << raw;
  EXPECT_EQ(titles[0].format, "PAL") << raw;
  EXPECT_EQ(titles[0].aspect, "16/9") << raw;
  EXPECT_EQ(titles[0].chapters, 1) << raw;
  EXPECT_EQ(titles[0].audio, 1) << raw;
  // The subtitle file beside the video gives one sub-picture stream in the user's language.
  EXPECT_EQ(titles[0].subtitles, std::vector<std::string>{"de"}) << raw;
  // Run files never lie beside VIDEO_TS.
  EXPECT_FALSE(fs::exists(dvd / "engine.log"));
  EXPECT_FALSE(fs::exists(dvd / "multipass_stats.log"));

  // A second run meets the folder: without overwrite=true it is kept and nothing converts.
  RunResult again = RunProgram("pal", "file='" + pal + "' auto=true");
  EXPECT_EQ(again.status, 2) << again.out;
  EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO"));
  RunResult over = RunProgram("pal", "file='" + pal + "' auto=true overwrite=true");
  EXPECT_EQ(over.status, 0) << over.out;
}

// The default settings burn to the image file: the run ends with a verified image beside
// the folder, which is deleted only then; a drive named on the command line is burnt instead,
// and a burn that fails keeps the folder and says so in the exit status.
TEST(HeadlessRun, DefaultSettingsLeaveAnImageAndWritersBurnOrFail)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("iso"));
  const fs::path work = Home("iso") / "Documents" / "QuivandaDVD";
  RunResult r = RunProgram("iso", "file='" + pal + "' auto=true close", false, true);
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path iso = work / "pal_h264_aac.iso";
  EXPECT_EQ(DvdFolderOf(r), iso) << r.out;
  EXPECT_FALSE(fs::exists(work / "pal_h264_aac")) << "the folder goes once the image is verified";
  std::string raw;
  auto titles = ReadDvd(iso, &raw);
  ASSERT_EQ(titles.size(), 1u) << raw;
  EXPECT_EQ(titles[0].format, "PAL") << raw;
  // The image is named after its folder (the first file); the disc bears the project's name,
  // the settings' default disc name its title menu shows.
  EXPECT_NE(raw.find("Disc Title: MY_DVD"), std::string::npos) << raw;
  EXPECT_NE(RunCommand("udfinfo '" + iso.string() + "' 2>/dev/null").find("udfrev=1.02"), std::string::npos);

  // A second run meets the image: without overwrite=true it is kept and nothing converts.
  const auto before = fs::last_write_time(iso);
  RunResult again = RunProgram("iso", "file='" + pal + "' auto=true close", false, true);
  EXPECT_EQ(again.status, 2) << again.out;
  EXPECT_EQ(fs::last_write_time(iso), before);

  // A pseudo drive named on the command line gets the disc; the folder goes after success.
  const fs::path disc = Home("iso") / "disc.img";
  RunResult burnt =
      RunProgram("iso", "file='" + pal + "' auto=true close writer=stdio:" + disc.string(), false, true);
  ASSERT_EQ(burnt.status, 0) << burnt.out;
  EXPECT_EQ(ReadDvd(disc, &raw).size(), 1u) << raw;
  // The run prints what it made: the drive and the disc's name.
  EXPECT_NE(burnt.out.find("\nstdio:" + disc.string() + "\tMy DVD\n"), std::string::npos) << burnt.out;
  EXPECT_FALSE(fs::exists(work / "pal_h264_aac"));

  // A drive that cannot be written (its folder takes no new file): exit status 3, the folder stays.
  RunResult failed =
      RunProgram("iso", "file='" + pal + "' auto=true close writer=stdio:/proc/no_such_drive", false, true);
  EXPECT_EQ(failed.status, 3) << failed.out;
  EXPECT_TRUE(fs::exists(work / "pal_h264_aac" / "VIDEO_TS" / "VIDEO_TS.IFO")) << failed.out;
}

// A disk named as the drive ("stdio:/dev/loopN") that holds a file system is the user's: a
// run without overwrite=true keeps it, and a mounted one is never written; either burn fails
// before a byte is written, says why and keeps the DVD folder. With overwrite=true an
// unmounted one takes the disc. Needs root for the loop device.
TEST(HeadlessRun, ADiskNamedAsTheDriveIsWrittenOverOnlyWhenAllowed)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("disk"));
  const fs::path work = Home("disk") / "Documents" / "QuivandaDVD";
  const fs::path files = Home("disk") / "files";
  fs::create_directories(files);
  std::ofstream(files / "letter.txt") << "keep me";
  TLoopDisk disk(Home("disk") / "disk.img", 64 << 20,
                 "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 -d '" + files.string() + "'");
  ASSERT_FALSE(disk.Device().empty()) << "no loop device";
  const std::string before = ReadFile(disk.Image());
  const std::string run = "file='" + pal + "' auto=true close writer=stdio:" + disk.Device();
  const struct
  {
    const char* what;
    const char* args;
    bool mounted;
    std::string said;
  } refused[] = {
      {"holding a file system", "", false, "\"" + disk.Device() + "\" holds a file system (ext4)"},
      {"mounted, overwriting allowed", " overwrite=true", true, "\"" + disk.Device() + "\" is mounted on"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work);
    if (c.mounted) {
      ASSERT_TRUE(disk.Mount(Home("disk") / "mnt"));
    }
    RunResult r = RunProgram("disk", run + c.args, false, true);
    disk.Unmount();
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    // Mounting changes the file system's own records; the user's file is there all the same.
    if (!c.mounted) {
      EXPECT_TRUE(ReadFile(disk.Image()) == before) << "the disk is unchanged";
    }
    EXPECT_EQ(RunCommand("debugfs -R 'cat /letter.txt' '" + disk.Image().string() + "' 2>/dev/null"),
              "keep me");
    EXPECT_TRUE(fs::exists(work / "pal_h264_aac" / "VIDEO_TS" / "VIDEO_TS.IFO")) << r.out;
  }
  fs::remove_all(work);
  RunResult allowed = RunProgram("disk", run + " overwrite=true", false, true);
  ASSERT_EQ(allowed.status, 0) << allowed.out;
  std::string raw;
  EXPECT_EQ(ReadDvd(disk.Device(), &raw).size(), 1u) << raw;
  EXPECT_FALSE(fs::exists(work / "pal_h264_aac"));
}

// A disk the system marks read-only (attached with losetup -r) is refused as the burn first
// looks at it, with that reason on the terminal and in the log file, in the run's language, up
// to the burn's last line, which never calls the disk bad: exit status 3, the disk unchanged,
// the DVD folder kept, and no line carrying markup. Needs root for the loop device.
TEST(HeadlessRun, AWriteProtectedDiskIsRefusedWithItsReason)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  struct Case
  {
    const char* home;
    const char* environment;
    const char* said; // %s the disk
    const char* last; // the burn's end, before its reason
    const char* bad;
    const char* ready; // %s the disk
  };
  const Case cases[] = {
      {"protected", "", "\"%s\" is write-protected: the disc cannot be written to it", "BURN: Failed - ",
       "Bad disc", "%s is ready to be written"},
      {"protected_fr", "LC_MESSAGES=fr_FR.UTF-8 LANG=fr_FR.UTF-8 LANGUAGE=",
       "« %s » est protégé en écriture : le disque ne peut pas y être écrit", "GRAVURE : Échec - ",
       "mauvais disque", "%s est prêt pour l'écriture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    fs::remove_all(Home(c.home));
    fs::create_directories(Home(c.home));
    TLoopDisk disk(Home(c.home) / "disk.img", 64 << 20, "", true);
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    const std::string before = ReadFile(disk.Image());
    RunResult r =
        RunProgram(c.home, "file='" + pal + "' auto=true close overwrite=true writer=stdio:" + disk.Device(),
                   false, true, c.environment);
    EXPECT_EQ(r.status, 3) << r.out;
    std::string said = c.said;
    said.replace(said.find("%s"), 2, disk.Device());
    const std::string log = ReadFile(Home(c.home) / "state" / "qel" / "QuivandaDvd.log");
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_NE(r.out.find(c.last + said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.bad), std::string::npos) << r.out;
    std::string ready = c.ready;
    ready.replace(ready.find("%s"), 2, disk.Device());
    EXPECT_EQ(r.out.find(ready), std::string::npos) << r.out;
    const std::regex markup("<[A-Za-z/][^>]*>|&[A-Za-z#][A-Za-z0-9]*;");
    EXPECT_FALSE(std::regex_search(r.out, markup)) << r.out;
    EXPECT_FALSE(std::regex_search(log, markup)) << log;
    EXPECT_TRUE(ReadFile(disk.Image()) == before) << "the disk is unchanged";
    EXPECT_TRUE(
        fs::exists(Home(c.home) / "Documents" / "QuivandaDVD" / "pal_h264_aac" / "VIDEO_TS" / "VIDEO_TS.IFO"))
        << r.out;
  }
}

// A disk named as the drive without "stdio:" (a loop device here, a USB stick's /dev/sdX
// alike) is no optical drive: the run refuses it saying so and how to name it, in the run's
// language, and writes nothing to it. Needs root for the loop device.
TEST(HeadlessRun, ADiskNamedWithoutStdioIsRefusedSayingHowToNameIt)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  struct Case
  {
    const char* home;
    const char* environment;
    const char* said; // %s the disk, twice
  };
  const Case cases[] = {
      {"no_stdio", "",
       "\"%s\" is a disk, not an optical drive: a disk is named as the drive with \"stdio:\" before its path "
       "(writer=stdio:%s)"},
      {"no_stdio_fr", "LC_MESSAGES=fr_FR.UTF-8 LANG=fr_FR.UTF-8 LANGUAGE=",
       "« %s » est un disque, pas un lecteur optique : un disque se nomme comme graveur avec « stdio: » "
       "devant "
       "son chemin (writer=stdio:%s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    fs::remove_all(Home(c.home));
    fs::create_directories(Home(c.home));
    TLoopDisk disk(Home(c.home) / "disk.img", 64 << 20);
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    const std::string before = ReadFile(disk.Image());
    RunResult r =
        RunProgram(c.home, "file='" + pal + "' auto=true close overwrite=true writer=" + disk.Device(), false,
                   true, c.environment);
    EXPECT_EQ(r.status, 3) << r.out;
    std::string said = c.said;
    said.replace(said.find("%s"), 2, disk.Device());
    said.replace(said.find("%s"), 2, disk.Device());
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile(disk.Image()) == before) << "the disk is unchanged";
  }
}

// A drive named where none can be, a file in a folder that does not exist or a device path
// that names nothing, is refused before anything is converted, saying so with the address as
// the user gave it, in the run's language; the run ends as a failed burn.
TEST(HeadlessRun, ADriveThatCannotBeIsRefusedBeforeTheConversion)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  struct Case
  {
    const char* home;
    const char* environment;
    const char* writer; // %s the home
    const char* said;   // %s the home, as often as the address is named
    const char* kept = nullptr; // a file of the home holding data before the run
  };
  const Case cases[] = {
      {"no_folder", "", "stdio:%s/none/x.img",
       "The drive \"stdio:%s/none/x.img\" cannot be opened: the folder of \"%s/none/x.img\" does not exist"},
      {"no_device", "", "%s/dev/sr9",
       "The drive \"%s/dev/sr9\" cannot be opened: \"%s/dev/sr9\" does not exist"},
      {"no_folder_fr", "LC_MESSAGES=fr_FR.UTF-8 LANG=fr_FR.UTF-8 LANGUAGE=", "stdio:%s/none/x.img",
       "Le lecteur « stdio:%s/none/x.img » ne peut pas être ouvert : le dossier de « %s/none/x.img » "
       "n'existe "
       "pas"},
      {"file_with_data", "", "stdio:%s/film.img",
       "The drive \"stdio:%s/film.img\" cannot be opened: \"%s/film.img\" is a file that is not empty: it is "
       "kept (overwrite=true lets the disc replace it)",
       "film.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    fs::remove_all(Home(c.home));
    fs::create_directories(Home(c.home));
    auto withHome = [&](std::string text) {
      for (std::size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, Home(c.home).string());
      return text;
    };
    if (c.kept) std::ofstream(Home(c.home) / c.kept) << "the user's own";
    RunResult r = RunProgram(c.home, "file='" + pal + "' auto=true close writer=" + withHome(c.writer), false,
                             true, c.environment);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(withHome(c.said)), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Home(c.home) / "Documents" / "QuivandaDVD" / "pal_h264_aac")) << r.out;
    EXPECT_FALSE(fs::exists(Home(c.home) / "none"));
    if (c.kept) EXPECT_EQ(ReadFile(Home(c.home) / c.kept), "the user's own");
  }
}

// A disk that a file system driver in user space has mounted (FAT through FUSE: no device
// number of it in the mount table, no holder, no exclusive open) is in use: overwrite=true
// does not let the disc replace it, and the file on it stays. Needs root.
TEST(HeadlessRun, ADiskMountedThroughFuseIsNeverWritten)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices and mounts need root";
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("fuse"));
  fs::create_directories(Home("fuse"));
  TLoopDisk disk(Home("fuse") / "disk.img", 32 << 20, "mkfs.vfat");
  ASSERT_FALSE(disk.Device().empty()) << "no loop device";
  const fs::path mnt = Home("fuse") / "mnt";
  ASSERT_TRUE(disk.MountThroughFuse(mnt));
  std::ofstream(mnt / "letter.txt") << "keep me";
  RunResult r = RunProgram(
      "fuse", "file='" + pal + "' auto=true close overwrite=true writer=stdio:" + disk.Device(), false, true);
  disk.Unmount();
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("\"" + disk.Device() + "\" is held open by fusefat"), std::string::npos) << r.out;
  ASSERT_TRUE(disk.MountThroughFuse(mnt));
  EXPECT_EQ(ReadFile(mnt / "letter.txt"), "keep me");
  disk.Unmount();
  EXPECT_TRUE(
      fs::exists(Home("fuse") / "Documents" / "QuivandaDVD" / "pal_h264_aac" / "VIDEO_TS" / "VIDEO_TS.IFO"));
}

// 20 seconds of noise: a disc larger than the start of a disk that a quick look reads whole.
std::string NoiseSample()
{
  return MakeMedia("noise.mkv", "-f lavfi -i color=gray:size=720x576:rate=25:duration=20 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000:duration=20 -vf noise=alls=80:allf=t "
                                "-c:v mpeg4 -q:v 3 -c:a ac3 -ac 2 -shortest");
}

// Without the user's yes, every byte the disc covers is read before a byte is written: a few
// bytes of the user's between the places a quick look samples are found, the burn refused
// with where they lie and the disk left as it was. The read is the first part of the burn's
// progress; once the disk is zero the disc goes on it. Needs root for the loop device.
TEST(HeadlessRun, DataAnywhereUnderTheDiscKeepsTheDisk)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string noise = NoiseSample();
  ASSERT_FALSE(noise.empty());
  fs::remove_all(Home("under"));
  fs::create_directories(Home("under"));
  // A 64 MiB disk is looked at whole for its first 16 MiB and in samples a MiB apart.
  TLoopDisk disk(Home("under") / "disk.img", 64 << 20);
  ASSERT_FALSE(disk.Device().empty()) << "no loop device";
  const off_t at = (16 << 20) + (512 << 10);
  const std::string mine = "my notes";
  auto put = [&](const std::string& bytes) {
    const int fd = ::open(disk.Device().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
    ::fsync(fd);
    ::close(fd);
  };
  put(mine);
  const std::string run = "file='" + noise + "' auto=true close writer=stdio:" + disk.Device();
  RunResult r = RunProgram("under", run, false, true);
  EXPECT_EQ(r.status, 3) << r.out;
  const std::string said = "\"" + disk.Device() + "\" holds data at byte " + std::to_string(at);
  const std::size_t refused = r.out.find(said);
  EXPECT_NE(refused, std::string::npos) << r.out;
  std::smatch shown;
  const std::string before = r.out.substr(0, std::min(refused, r.out.size()));
  EXPECT_TRUE(std::regex_search(before, shown, std::regex("Burning: [1-9]")))
      << "the read shows as the burn's progress\n"
      << r.out;
  const std::string image = ReadFile(disk.Image());
  EXPECT_EQ(image.substr(std::size_t(at), mine.size()), mine);
  EXPECT_EQ(image.find_first_not_of('\0'), std::size_t(at)) << "nothing was written";

  put(std::string(mine.size(), '\0'));
  fs::remove_all(Home("under") / "Documents");
  RunResult blank = RunProgram("under", run, false, true);
  ASSERT_EQ(blank.status, 0) << blank.out;
  EXPECT_NE(blank.out.find("Burning: 100.0%"), std::string::npos) << blank.out;
  std::string raw;
  EXPECT_EQ(ReadDvd(disk.Device(), &raw).size(), 1u) << raw;
}

// The disc is made only when the drive's name still leads to the file it went into: a FIFO
// put in its place while the burn writes fails the burn, and the DVD folder stays.
TEST(HeadlessRun, AFileReplacedWhileTheBurnWritesFailsItAndKeepsTheFolder)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("swap"));
  fs::create_directories(Home("swap"));
  const fs::path work = Home("swap") / "Documents" / "QuivandaDVD";
  const fs::path target = Home("swap") / "disc.img", fifo = Home("swap") / "fifo";
  std::ofstream(target).close();
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_MODIFY), 0);
  std::atomic<bool> stop{false}, swapped{false};
  // At the first byte written into the file, a FIFO takes its name.
  std::thread swapper([&] {
    pollfd p{watch, POLLIN, 0};
    while (!stop)
      if (::poll(&p, 1, 50) > 0) {
        swapped = ::mkfifo(fifo.c_str(), 0600) == 0 && ::rename(fifo.c_str(), target.c_str()) == 0;
        return;
      }
  });
  RunResult r =
      RunProgram("swap", "file='" + pal + "' auto=true close writer=stdio:" + target.string(), false, true);
  stop = true;
  swapper.join();
  ::close(watch);
  ASSERT_TRUE(swapped) << r.out;
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("\"" + target.string() + "\" was replaced while the disc was written to it"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(work / "pal_h264_aac" / "VIDEO_TS" / "VIDEO_TS.IFO")) << r.out;
  EXPECT_EQ(fs::status(target).type(), fs::file_type::fifo);
}

// A run whose write fails part-way (here: no file may pass 1 MiB, and the title's VOB does)
// fails, removes the DVD folder it made and says so; the next plain run of the same output
// finds nothing in its way.
TEST(HeadlessRun, AFailedWriteRemovesTheFolderTheRunMade)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("failed"));
  const fs::path dvd = Home("failed") / "Documents" / "QuivandaDVD" / "pal_h264_aac";
  RunResult r =
      RunProgram("failed", "file='" + pal + "' auto=true close", false, false, {}, "ulimit -f 2048; ");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("VTS_01_1.VOB"), std::string::npos) << "the VOB's write failed\n" << r.out;
  EXPECT_NE(r.out.find("Partial DVD folder \"" + dvd.string() + "\" removed"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dvd)) << r.out;
  RunResult again = RunProgram("failed", "file='" + pal + "' auto=true close");
  EXPECT_EQ(again.status, 0) << again.out;
}

// FAT through FUSE keeps the end of a file per open descriptor: a VOB whose first packs are
// filled in while it still grows was cut short or refused every later write there. A run of
// a source long enough for that, with menus and an image, works in such a working folder.
TEST(HeadlessRun, ARunOfAnyLengthWorksOnFatThroughFuse)
{
  const std::string source =
      MakeMedia("five_seconds.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=5 "
                                    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 "
                                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                                    "-ac 2 -shortest");
  ASSERT_FALSE(source.empty());
  fs::remove_all(Home("fusefat"));
  LoopMount fat(Home("fusefat") / "fat.img", Home("fusefat") / "mnt", "fusefat");
  if (!fat.Mounted()) GTEST_SKIP() << fat.Why();
  const fs::path work = Home("fusefat") / "mnt" / "work";
  fs::create_directories(work);
  StoreRunSettings((Home("fusefat") / "config").string(), true);
  StoreProgramSetting((Home("fusefat") / "config").string(), "Gen_Workingfolder", work.string());
  RunResult r = RunProgram("fusefat", "file='" + source + "' auto=true close", true, true);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string raw;
  EXPECT_EQ(ReadDvd(work / "five_seconds.iso", &raw).size(), 1u) << raw;
}

// Without a choice of the user's, a disc gets the menus of the default template that ships
// beside the program.
TEST(HeadlessRun, TheDefaultTemplateGivesTheDiscItsMenus)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("menus"));
  RunResult r = RunProgram("menus", "file='" + pal + "' auto=true close", true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Menu template \"Black Mirror\" set on the project"), std::string::npos) << r.out;
  const fs::path videoTs = DvdFolderOf(r) / "VIDEO_TS";
  // A menu of the template has buttons, whose highlights are sub-pictures; the still that
  // stands in for missing menus has none.
  const std::string streams = RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                                         (videoTs / "VTS_01_0.VOB").string() + "' 2>/dev/null");
  EXPECT_NE(streams.find("dvd_subtitle"), std::string::npos) << streams;
  EXPECT_FALSE(fs::exists(DvdFolderOf(r) / "MENU_SNAPS"));
  std::string raw;
  EXPECT_EQ(ReadDvd(DvdFolderOf(r), &raw).size(), 1u) << raw;
}

// With "Convert DTS to AC-3" unticked a DTS source keeps its DTS in the title, and the menus
// get a sound every disc allows: FFmpeg's own DTS encoder is experimental.
TEST(HeadlessRun, KeptDtsTitleGetsMenusWithTheirOwnSound)
{
  const std::string dts =
      MakeMedia("pal_dts.mkv", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4 -f lavfi -i "
                               "sine=frequency=440:sample_rate=48000:duration=4 -c:v mpeg2video -q:v 4 "
                               "-c:a dca -strict -2 -b:a 768k -ac 2 -shortest");
  ASSERT_FALSE(dts.empty());
  fs::remove_all(Home("dts"));
  StoreProgramSetting((Home("dts") / "config").string(), "Aud_no_DTS_output", "FALSE");
  RunResult r = RunProgram("dts", "file='" + dts + "' auto=true close", true);
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path videoTs = DvdFolderOf(r) / "VIDEO_TS";
  auto audioOf = [](const fs::path& vob) {
    return RunCommand("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 '" +
                      vob.string() + "' 2>/dev/null");
  };
  EXPECT_EQ(audioOf(videoTs / "VTS_01_1.VOB"), "dts\n");
  const std::string menu = audioOf(videoTs / "VTS_01_0.VOB");
  EXPECT_TRUE(menu == "ac3\n" || menu == "mp2\n") << menu;
  // The log names the kept sound whole.
  EXPECT_EQ(r.out.find("dca,S)"), std::string::npos) << r.out;
  // The user's choice stands, told as the conversion starts: a title with only DTS sound
  // plays silent on players that keep to the DVD-Video rules.
  EXPECT_NE(r.out.find("Titleset 1 has no sound but DTS"), std::string::npos) << r.out;
}

// Settings stored as numbers past their choices, as a hand or another program may leave
// them: each loads as its default, with a warning naming it. A 9 for the video standard
// would otherwise make a PAL source into an NTSC disc, and a 9 for the audio format PCM.
TEST(HeadlessRun, SettingsPastTheirChoicesLoadAsTheirDefaults)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  fs::remove_all(Home("range"));
  const std::string config = (Home("range") / "config").string();
  StoreProgramSetting(config, "TvFmt_Video_Standard", std::uint32_t{9});
  StoreProgramSetting(config, "Aud_out_format", std::uint32_t{9});
  StoreProgramSetting(config, "Burn_Writer", std::uint32_t(-1));
  // And as texts, as a hand edits the file: a word that names no choice, a number past 32
  // bits whose lower bits make a choice; on the command line, a size no number of MB.
  StoreProgramSetting(config, "img_output_resolution", "ORM_HUGE");
  StoreProgramSetting(config, "Burn_SAO_Options", "4294967297");
  RunResult r = RunProgram("range", "file='" + pal + "' auto=true close targetsize=4300MB");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string raw;
  auto titles = ReadDvd(DvdFolderOf(r), &raw);
  ASSERT_EQ(titles.size(), 1u) << raw;
  EXPECT_EQ(titles[0].format, "PAL") << raw;
  EXPECT_EQ(titles[0].audio_format, "ac3") << raw;
  for (const char* name : {"TvFmt_Video_Standard", "Aud_out_format", "Burn_Writer", "Burn_SAO_Options"})
    EXPECT_NE(r.out.find(std::string(name) + "\" is out of range"), std::string::npos) << name << "\n"
                                                                                       << r.out;
  EXPECT_NE(r.out.find("\"ORM_HUGE\" of \"settings\\img_output_resolution\" is none of the values it takes"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"4300MB\" of \"targetsize\" is none of the values it takes: " +
                       std::to_string(kTestTargetMb) + " is used"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\xFF'), std::string::npos) << r.out;
}

TEST(HeadlessRun, OverwriteNeverErasesAFolderOfTheUser)
{
  const std::string pal = PalSample();
  fs::remove_all(Home("guard"));
  const fs::path mine = Home("guard") / "Documents" / "QuivandaDVD" / "pal_h264_aac";
  fs::create_directories(mine);
  std::ofstream(mine / "letter.txt") << "keep me";
  RunResult r = RunProgram("guard", "file='" + pal + "' auto=true overwrite=true close");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(fs::exists(mine / "letter.txt"));
  EXPECT_FALSE(fs::exists(mine / "VIDEO_TS"));
}

TEST(HeadlessRun, OverwriteKeepsADvdFolderHoldingUserFiles)
{
  const std::string pal = PalSample();
  const struct
  {
    const char* home;
    std::string foreign;
  } cases[] = {{"guard_note", "VIDEO_TS/notes.txt"}, {"guard_image", "wedding.iso"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foreign);
    fs::remove_all(Home(c.home));
    const fs::path dvd = Home(c.home) / "Documents" / "QuivandaDVD" / "pal_h264_aac";
    fs::create_directories(dvd / "VIDEO_TS");
    std::ofstream(dvd / "VIDEO_TS" / "VIDEO_TS.IFO") << "an earlier build";
    std::ofstream(dvd / c.foreign) << "keep me";
    RunResult r = RunProgram(c.home, "file='" + pal + "' auto=true overwrite=true close");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(fs::exists(dvd / c.foreign));
    EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO"));
    EXPECT_NE(r.out.find("\"" + (dvd / c.foreign).string() + "\" was not made by this program"),
              std::string::npos)
        << r.out;
  }
}

TEST(HeadlessRun, AMissingSourceSaysSoAndNamesTheLog)
{
  fs::remove_all(Home("missing"));
  const fs::path missing = Home("missing") / "holiday.mp4";
  RunResult r = RunProgram("missing", "file='" + missing.string() + "' auto=true close");
  EXPECT_NE(r.out.find("\"" + missing.string() + "\" ignored. File not found."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Unknown file format"), std::string::npos) << r.out;
  const fs::path log = Home("missing") / "state" / "qel" / "QuivandaDvd.log";
  EXPECT_NE(r.out.find("See the log for more details."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(log.string()), std::string::npos) << r.out;
}

// Settings and a log that cannot be written do not stop the disc, and are not lost in
// silence: one warning names each folder that refused them. A file stands where the folder
// should be, which refuses root as well as anyone.
TEST(HeadlessRun, SettingsAndLogFoldersThatCannotBeWrittenAreNamedOnce)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  struct Case
  {
    const char* home;
    std::vector<const char*> files; // made in the home where folders should be
    const char* environment;        // with <home> for the home's path
    const char* settings;           // the folder named for the settings, in the home (or none)
    const char* logs;               // the same for the log
  };
  const Case cases[] = {
      {"nohome",
       {".config", ".local"},
       "XDG_CONFIG_HOME= XDG_STATE_HOME=",
       ".config/qel",
       ".local/state/qel"},
      {"noconfig", {"blocked"}, "XDG_CONFIG_HOME=<home>/blocked", "blocked/qel", nullptr},
      {"nostate", {"blocked"}, "XDG_STATE_HOME=<home>/blocked", nullptr, "blocked/qel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    fs::remove_all(Home(c.home));
    fs::create_directories(Home(c.home));
    for (const char* file : c.files)
      std::ofstream(Home(c.home) / file) << "a file, not a folder";
    std::string environment = c.environment;
    if (const auto at = environment.find("<home>"); at != std::string::npos)
      environment.replace(at, 6, Home(c.home).string());
    RunResult r = RunProgram(c.home, "file='" + pal + "' auto=true close", false, false, environment);
    EXPECT_EQ(r.status, 0) << r.out;
    const auto count = [&r](const std::string& text) {
      std::size_t n = 0;
      for (std::size_t at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1))
        ++n;
      return n;
    };
    const auto folder = [&c](const char* below) { return "\"" + (Home(c.home) / below).string() + "\""; };
    if (c.settings)
      EXPECT_EQ(count("Settings cannot be saved in the folder " + folder(c.settings)), 1u) << r.out;
    else
      EXPECT_EQ(count("Settings cannot be saved"), 0u) << r.out;
    if (c.logs)
      EXPECT_EQ(count("The log cannot be written in the folder " + folder(c.logs)), 1u) << r.out;
    else
      EXPECT_EQ(count("The log cannot be written"), 0u) << r.out;
  }
}

TEST(HeadlessRun, NtscFilmSource)
{
  const std::string ntsc = NtscFilmSample();
  ASSERT_FALSE(ntsc.empty());
  fs::remove_all(Home("ntsc"));
  RunResult r = RunProgram("ntsc", "file='" + ntsc + "' auto=true close");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string raw;
  auto titles = ReadDvd(DvdFolderOf(r), &raw);
  ASSERT_EQ(titles.size(), 1u) << raw;
  EXPECT_EQ(titles[0].format, "NTSC") << raw;
  EXPECT_EQ(titles[0].aspect, "4/3") << raw;
  EXPECT_EQ(titles[0].audio, 1) << raw;
}

TEST(HeadlessRun, ListOfThreeFiles)
{
  const std::string third =
      MakeMedia("third.mp4", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=3 -f lavfi -i "
                             "sine=duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                             "-c:a aac -shortest");
  fs::remove_all(Home("list"));
  fs::create_directories(Home("list"));
  const fs::path list = Home("list") / "files.txt";
  std::ofstream(list) << PalSample() << "\n" << NtscFilmSample() << "\r\n" << third << "\n";
  RunResult r = RunProgram("list", "fl='" + list.string() + "' auto=true close");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string raw;
  auto titles = ReadDvd(DvdFolderOf(r), &raw);
  ASSERT_EQ(titles.size(), 3u) << raw;
  for (const auto& t : titles)
    EXPECT_EQ(t.audio, 1) << raw;
}

TEST(HeadlessRun, GarbageAndNothingEndQuicklyWithAStatus)
{
  const std::string garbage = (TestFolder() / "garbage_e2e.mp4").string();
  std::ofstream(garbage, std::ios::binary) << std::string(100000, '\x5a');
  RunResult bad = RunProgram("garbage", "file='" + garbage + "' auto=true close");
  EXPECT_EQ(bad.status, 4) << bad.out;
  EXPECT_NE(bad.out.find("Nothing to convert"), std::string::npos) << bad.out;

  RunResult none = RunProgram("garbage", "auto=true");
  EXPECT_EQ(none.status, 4) << none.out;
}

TEST(HeadlessRun, DamagedProjectFileIsRefusedWithAStatus)
{
  const fs::path folder = Home("damaged_project");
  fs::create_directories(folder);
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
                           "<QuivandaDVD><AppName>QuivandaDVD</AppName><AppVersion>4.0</AppVersion>"
                           "<segments><Item0>";
  const std::string tail = "</Item0><Count>1</Count></segments></QuivandaDVD>\r\n";
  const std::pair<const char*, std::string> files[] = {
      {"empty_int64", "<FileSet><Item0><streams><Item0><Pts_Offset></Pts_Offset></Item0><Count>1</Count>"
                      "</streams></Item0><Count>1</Count></FileSet>"},
      {"huge_count", "<Chapters><Count>2147483647</Count></Chapters>"},
      {"bad_codec",
       "<output><video><Item0><st_codec_id>-1</st_codec_id></Item0><Count>1</Count></video></output>"},
  };
  for (const auto& [name, body] : files) {
    SCOPED_TRACE(name);
    const std::string file = (folder / (std::string(name) + ".Quivproj")).string();
    std::ofstream(file, std::ios::binary) << head + body + tail;
    RunResult r = RunProgram("damaged_project", "file='" + file + "' auto=true close");
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("File \"" + file + "\" is not a valid project file"), std::string::npos) << r.out;
  }
}

TEST(HeadlessRun, SavedProjectGivesTheSameDvd)
{
  InitFFmpegLibraries(true, true);
  const std::string pal = PalSampleWithSubtitle();
  MemorySettingsStore store;
  PlatformKeyValueStore keys(store);
  TLumveroSettings settings("/opt/q", keys);
  settings.SetDefaults();
  settings.Stt_default_language = "de"; // as the program's runs here have it
  settings.Enc_target_size = kTestTargetMb;
  Tinput_titlesets project;
  TBatchPrompt prompt;
  TAddMediaEngine engine(project, settings, prompt);
  ASSERT_EQ(engine.AddFiles({pal, NtscFilmSample()}).added, 2);
  fs::remove_all(Home("project"));
  fs::remove_all(Home("project_direct"));
  fs::create_directories(Home("project"));
  const fs::path file = Home("project") / "pair.Quivproj";
  ASSERT_TRUE(SaveProjectFile(project, file.string()));

  RunResult fromProject = RunProgram("project", "file='" + file.string() + "' auto=true close");
  ASSERT_EQ(fromProject.status, 0) << fromProject.out;
  RunResult fromFiles =
      RunProgram("project_direct", "'" + pal + "' '" + NtscFilmSample() + "' auto=true close");
  ASSERT_EQ(fromFiles.status, 0) << fromFiles.out;

  std::string a, b;
  auto ta = ReadDvd(DvdFolderOf(fromProject), &a);
  auto tb = ReadDvd(DvdFolderOf(fromFiles), &b);
  ASSERT_EQ(ta.size(), 2u) << a;
  ASSERT_EQ(tb.size(), ta.size()) << b;
  for (std::size_t i = 0; i < ta.size(); ++i) {
    EXPECT_EQ(ta[i].format, tb[i].format);
    EXPECT_EQ(ta[i].aspect, tb[i].aspect);
    EXPECT_EQ(ta[i].chapters, tb[i].chapters);
    EXPECT_EQ(ta[i].audio, tb[i].audio);
    EXPECT_EQ(ta[i].subtitles, tb[i].subtitles);
  }
  EXPECT_EQ(ta[1].subtitles.size(), 1u) << "the subtitle file beside the PAL source" << a;
}

// The audio stream of a titleset's first file.
TBase_stream* AudioInput(Tinput_titleset& ts)
{
  Tinput_file* f = ts.FileSet.Files(0);
  for (int k = 0; f && k < f->base_stream_count(); ++k)
    if (TBase_stream* s = f->base_stream(k); s && s->st_stream_type == kMediaAudio) return s;
  return nullptr;
}

// Values a project file holds beyond what its title can hold are brought within it as the
// file is read, and a titleset with no file is left out: the run ends, says what it changed,
// and the disc holds the 4-second title (a delay of three days once made it pad silence
// without end).
TEST(HeadlessRun, AProjectsValuesOutOfRangeAndTitlesetsWithoutAFile)
{
  InitFFmpegLibraries(true, true);
  struct Case
  {
    const char* name;
    std::function<void(Tinput_titlesets&)> edit;
    std::string warning;
  };
  const Case cases[] = {
      {"three_days_of_delay",
       [](Tinput_titlesets& p) {
         TBase_stream* audio = AudioInput(*p.Segment(0));
         ASSERT_NE(audio, nullptr);
         audio->delay = 259200000000;
         p.Segment(0)->Chapters.Add_New_Chapter(3600000000);
       },
       "Titleset 1: the stored delay 259200000000 is out of range; "},
      {"titleset_without_a_file", [](Tinput_titlesets& p) { p.Add(); },
       "Titleset 2 removed: it has no file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySettingsStore store;
    PlatformKeyValueStore keys(store);
    TLumveroSettings settings("/opt/q", keys);
    settings.SetDefaults();
    settings.Stt_default_language = "de";
    settings.Enc_target_size = kTestTargetMb;
    Tinput_titlesets project;
    TBatchPrompt prompt;
    TAddMediaEngine engine(project, settings, prompt);
    ASSERT_EQ(engine.AddFiles({PalSample()}).added, 1);
    c.edit(project);
    if (HasFatalFailure()) return;
    fs::remove_all(Home(c.name));
    fs::create_directories(Home(c.name));
    const fs::path file = Home(c.name) / "bounds.Quivproj";
    ASSERT_TRUE(SaveProjectFile(project, file.string()));

    RunResult r = RunProgram(c.name, "file='" + file.string() + "' auto=true close");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    std::string raw;
    const auto titles = ReadDvd(DvdFolderOf(r), &raw);
    ASSERT_EQ(titles.size(), 1u) << raw;
    EXPECT_EQ(titles[0].chapters, 1) << raw;
    EXPECT_EQ(titles[0].audio, 1) << raw;
    const std::string seconds = RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                           (DvdFolderOf(r) / "VIDEO_TS" / "VTS_01_1.VOB").string() + "'");
    ASSERT_FALSE(seconds.empty());
    EXPECT_LT(std::stod(seconds), 10.0) << "the title holds the 4 s of the source";
  }
}

// An MPEG sound chosen for a titleset is judged once the project file is read whole: a PAL
// title carries it on the disc without a word, an NTSC title gets AC-3 and one warning.
TEST(HeadlessRun, AProjectsMpegSoundKeepsToItsTitlesetsStandard)
{
  InitFFmpegLibraries(true, true);
  struct Case
  {
    const char* name;
    std::string source;
    bool pal;
    std::string codec; // of the title's audio stream, as ffprobe names it
    int warnings;
  };
  const Case cases[] = {
      {"mpeg_sound_pal", PalSample(), true, "mp2", 0},
      {"mpeg_sound_ntsc", NtscFilmSample(), false, "ac3", 1},
  };
  const std::string warning = "MPEG audio is not allowed on NTSC DVDs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySettingsStore store;
    PlatformKeyValueStore keys(store);
    TLumveroSettings settings("/opt/q", keys);
    settings.SetDefaults();
    settings.Stt_default_language = "de";
    settings.Enc_target_size = kTestTargetMb;
    Tinput_titlesets project;
    TBatchPrompt prompt;
    TAddMediaEngine engine(project, settings, prompt);
    ASSERT_EQ(engine.AddFiles({c.source}).added, 1);
    Tinput_titleset& ts = *project.Segment(0);
    ASSERT_EQ(ts.Pal(), c.pal);
    ASSERT_EQ(ts.output.audio.Count(), 1);
    ts.output.audio.ItemAs<Tbase_output_stream>(0)->Setaudio_format(af_mpeg_2ch);
    fs::remove_all(Home(c.name));
    fs::create_directories(Home(c.name));
    const fs::path file = Home(c.name) / "sound.Quivproj";
    ASSERT_TRUE(SaveProjectFile(project, file.string()));

    RunResult r = RunProgram(c.name, "file='" + file.string() + "' auto=true close");
    ASSERT_EQ(r.status, 0) << r.out;
    int said = 0;
    for (std::size_t at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1))
      ++said;
    EXPECT_EQ(said, c.warnings) << r.out;
    const std::string codec =
        RunCommand("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 '" +
                   (DvdFolderOf(r) / "VIDEO_TS" / "VTS_01_1.VOB").string() + "'");
    EXPECT_EQ(codec, c.codec + "\n") << r.out;
  }
}

} // namespace
} // namespace qv::test
