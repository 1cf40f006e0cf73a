// The built program run in working folders on the disks users keep video on (FAT through the
// kernel and through FUSE, NTFS, a folder whose renames cannot refuse to replace, an
// append-only folder), stopped by a kill at the named steps where a run leaves something
// behind: the lock's and the image's placeholders, the image's naming, the lock's take-over, the
// run mark. The next plain run of the output leaves the working folder as a finished run would,
// and whatever the user put there as it is.
#include "app/convert_checks.h"
#include "app_support.h"
#include "common/loop_mount.h"
#include "common/test_folder.h"
#include "leftover_checks.h"
#include "program_background_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// A run in home (its runtime folder inside it, settings stored by Home()), with extra set in
// its environment.
struct BackgroundRun : ProgramRun
{
  BackgroundRun(const fs::path& home, const std::vector<std::string>& args,
                const std::vector<std::string>& extra)
      : ProgramRun(home, args, home / "run", {}, extra, ChildSetup{false})
  {
  }
  // Kills it where it stopped itself.
  void Kill()
  {
    Signal(SIGKILL);
    Exit();
  }
};

// A working folder on one kind of place, and the homes of the runs in it.
struct Place
{
  std::string what;
  fs::path folder;
  std::string refuse; // QV_FS_REFUSE for the runs there
  bool noreplace_refused = false;
  std::unique_ptr<LoopMount> mount;
};

class WorkingFolderKills : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ = fs::path(QV_TEST_BUILD_DIR) / "wk" / std::to_string(::getpid());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override
  {
    places_.clear(); // unmounted first
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static std::string Source(const std::string& name, int seconds)
  {
    const std::string d = std::to_string(seconds);
    return MakeMedia(name, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=" + d +
                               " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  }
  // A folder whose path is about 2 200 characters long.
  fs::path LongFolder() const
  {
    fs::path folder = root_ / "long";
    while (folder.string().size() < 2150)
      folder /= std::string(200, 'd');
    return folder / "work";
  }
  // The places of kinds (any of "here", "refusing", "refusing-long", "ntfs", "vfat",
  // "fusefat", "exfat", "ext4"); a kind that cannot be mounted here says it is skipped.
  std::vector<Place*> Places(const std::vector<std::string>& kinds)
  {
    std::vector<Place*> out;
    for (const std::string& kind : kinds) {
      auto p = std::make_unique<Place>();
      p->what = kind;
      if (kind == "here" || kind == "refusing" || kind == "refusing-long") {
        p->folder = kind == "refusing-long" ? LongFolder() : root_ / kind / "work";
        p->noreplace_refused = kind != "here";
        if (p->noreplace_refused) p->refuse = "noreplace,btime,link";
      } else {
        p->mount = std::make_unique<LoopMount>(root_ / (kind + ".img"), root_ / ("mnt-" + kind), kind);
        if (!p->mount->Mounted()) {
          ::qv::test::RowsNotRun().push_back(p->mount->Why());
          continue;
        }
        p->folder = root_ / ("mnt-" + kind) / "work";
        p->noreplace_refused = kind == "ntfs" || kind == "fusefat" || kind == "exfat";
      }
      fs::create_directories(p->folder);
      out.push_back(p.get());
      places_.push_back(std::move(p));
    }
    return out;
  }
  // A home whose runs write into place's folder.
  fs::path Home(const Place& place, const std::string& name)
  {
    const fs::path home = root_ / "homes" / (place.what + "-" + name);
    fs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    StoreRunSettings((home / "config").string());
    StoreProgramSetting((home / "config").string(), "Gen_Workingfolder", place.folder.string());
    return home;
  }
  static std::vector<std::string> Env(const Place& place, const std::string& pause = {})
  {
    std::vector<std::string> env;
    if (!place.refuse.empty()) env.push_back("QV_FS_REFUSE=" + place.refuse);
    if (!pause.empty()) env.push_back("QV_PAUSE_AT=" + pause);
    return env;
  }
  // The hidden entries of a working folder: a finished run leaves none.
  static std::vector<std::string> Hidden(const fs::path& folder)
  {
    std::vector<std::string> hidden;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().filename().string());
    return hidden;
  }
  // Runs the program with args until it stops itself at step, then kills it there.
  static void KillAt(const fs::path& home, const Place& place, const std::vector<std::string>& args,
                     const std::string& step)
  {
    BackgroundRun r(home, args, Env(place, step));
    ASSERT_TRUE(r.WaitFor("paused at " + step)) << r.Output();
    r.Kill();
  }
  // Whether path is a whole disc image: its volume, as its primary descriptor tells, is all there.
  static bool HoldsWholeImage(const fs::path& path)
  {
    const std::string bytes = fs::is_regular_file(path) ? test::ReadFile(path) : std::string();
    if (bytes.size() < 17 * 2048 || bytes.compare(16 * 2048 + 1, 5, "CD001") != 0) return false;
    std::uint64_t sectors = 0;
    for (int i = 3; i >= 0; --i)
      sectors = sectors << 8 | static_cast<unsigned char>(bytes[16 * 2048 + 80 + i]);
    return sectors > 0 && bytes.size() == sectors * 2048;
  }
  // A run killed while a placeholder holds the lock's name, or while it gives its verified
  // image its name, on a disk of kind that is then pulled out and plugged in again; then the
  // next run.
  void KillThenReplug(const std::string& kind);
  fs::path root_;
  std::vector<std::unique_ptr<Place>> places_;
};

// On FAT, through the kernel (which refuses to set a mode) and through FUSE (which has no call
// to set one), a run makes its DVD folder, overwrite=true makes it again, and a run ending in
// an image leaves the image and nothing else.
TEST_F(WorkingFolderKills, RunsWorkOnFat)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  for (Place* place : Places({"vfat", "fusefat"})) {
    SCOPED_TRACE(place->what);
    const fs::path dvd = place->folder / "short_small";
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, {"overwrite=true"}, {"overwrite=true", "burn=true"}}) {
      std::vector<std::string> args{"file=" + source, "auto=true", "close"};
      args.insert(args.end(), more.begin(), more.end());
      SCOPED_TRACE(args.back());
      BackgroundRun r(Home(*place, "run"), args, Env(*place));
      EXPECT_EQ(r.Exit(), 0) << r.Output();
      EXPECT_EQ(Hidden(place->folder), std::vector<std::string>{}) << r.Output();
    }
    EXPECT_TRUE(fs::file_size(dvd.string() + ".iso") > 0);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(place->folder))
      entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"short_small.iso"});
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// A run killed while it gives its lock the lock's name through a placeholder, or while it
// takes over a stopped run's lock, leaves an empty file at the lock's name or the lock under a
// temporary name: the next run recognises both as a stopped run's, says so, and goes on.
TEST_F(WorkingFolderKills, AKillWhileTheLockIsMadeLeavesNothingForGood)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  for (Place* place : Places({"here", "refusing", "ntfs", "vfat", "fusefat"})) {
    SCOPED_TRACE(place->what);
    const fs::path dvd = place->folder / "short_small", lock = TOutputLock::FileFor(dvd.string());
    const fs::path home = Home(*place, "lock");
    const std::vector<std::string> args{"file=" + source, "auto=true", "close"};
    struct Step
    {
      const char* name;
      const char* said; // by the next run
    };
    std::vector<Step> steps{{"lock-take-over", "was left by a run that did not finish making it"}};
    if (place->noreplace_refused) steps.push_back({"placeholder", "that a stopped run left is replaced"});
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      if (std::string(step.name) == "lock-take-over") {
        // The lock a killed run left, nobody holding it.
        std::ofstream(lock) << "QuivandaDVD output lock\n";
        std::error_code ec; // FAT keeps no modes
        fs::permissions(lock, fs::perms(0600), ec);
      }
      KillAt(home, *place, args, step.name);
      EXPECT_NE(Hidden(place->folder), std::vector<std::string>{});
      BackgroundRun next(home, args, Env(*place));
      EXPECT_EQ(next.Exit(), 0) << next.Output();
      EXPECT_NE(next.Output().find(step.said), std::string::npos) << next.Output();
      EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << next.Output();
      EXPECT_EQ(Hidden(place->folder), std::vector<std::string>{}) << next.Output();
      fs::remove_all(dvd);
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// Undoes chattr +a on a folder, whatever the test did.
struct AppendOnly
{
  fs::path folder;
  bool set = false;
  explicit AppendOnly(const fs::path& f) : folder(f)
  {
    set = ::geteuid() == 0 && std::system(("chattr +a '" + f.string() + "' 2>/dev/null").c_str()) == 0;
  }
  void Clear()
  {
    if (set) set = std::system(("chattr -a '" + folder.string() + "'").c_str()) != 0;
  }
  ~AppendOnly() { Clear(); }
};

// In an append-only folder nothing can be renamed: a run there cannot make its lock and says
// so, leaving no file at the lock's name; once the folder may be changed again, the next run
// works and clears what the first one could not remove.
TEST_F(WorkingFolderKills, AnAppendOnlyFolderLeavesNoLockBehind)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  Place* place = Places({"here"}).front();
  AppendOnly appendOnly(place->folder);
  if (!appendOnly.set) GTEST_SKIP() << "chattr +a needs root and a file system that keeps the flag";
  const fs::path dvd = place->folder / "short_small", lock = TOutputLock::FileFor(dvd.string());
  const fs::path home = Home(*place, "append");
  const std::vector<std::string> args{"file=" + source, "auto=true", "close"};
  {
    BackgroundRun r(home, args, Env(*place));
    EXPECT_NE(r.Exit(), 0) << r.Output();
    EXPECT_NE(r.Output().find(lock.string()), std::string::npos) << r.Output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << r.Output();
  }
  appendOnly.Clear();
  BackgroundRun next(home, args, Env(*place));
  EXPECT_EQ(next.Exit(), 0) << next.Output();
  EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << next.Output();
  EXPECT_EQ(Hidden(place->folder), std::vector<std::string>{}) << next.Output();
}

// A run killed while it gives its verified image the image's name, before or once a placeholder
// holding the token its lock records took the name, leaves the image under its hidden partial
// name. The next run removes the placeholder and gives the image its name, saying so, also where
// the records pass 8 KiB (a working folder whose path is 2 200 characters long); nothing is
// left at "-2".
TEST_F(WorkingFolderKills, AKillAtTheImagesPlaceholderLeavesTheImageAtItsName)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  for (Place* place : Places({"refusing", "refusing-long", "ntfs", "fusefat"})) {
    for (const std::string step : {"image-naming", "image-placeholder"}) {
      SCOPED_TRACE(place->what + ", " + step);
      const fs::path dvd = place->folder / "short_small", image = dvd.string() + ".iso";
      const fs::path second = place->folder / "short_small-2.iso";
      const fs::path home = Home(*place, step);
      KillAt(home, *place, {"file=" + source, "auto=true", "overwrite=true", "burn=true"}, step);
      EXPECT_EQ(fs::exists(image), step == "image-placeholder");
      BackgroundRun next(home, {"file=" + source, "auto=true", "overwrite=true", "close"}, Env(*place));
      EXPECT_EQ(next.Exit(), 0) << next.Output();
      EXPECT_TRUE(HoldsWholeImage(image)) << next.Output();
      EXPECT_FALSE(fs::exists(second)) << next.Output();
      EXPECT_NE(next.Output().find("is given its name \"" + image.string() + "\""), std::string::npos)
          << next.Output();
      EXPECT_EQ(Hidden(place->folder), std::vector<std::string>{}) << next.Output();
      fs::remove_all(dvd);
      fs::remove(image);
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// The images beside the image's name in folder ("<name>-<n>.iso") that hold something.
std::vector<fs::path> NumberedImages(const fs::path& folder, const std::string& name)
{
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string entry = e.path().filename().string();
    if (entry.rfind(name + "-", 0) == 0 && e.path().extension() == ".iso" && fs::file_size(e.path()) > 0)
      found.push_back(e.path());
  }
  return found;
}

// A file of the user's put at the image's name while a run encodes, empty or not, is kept by
// that run, which names its image beside it. Killed at any step of giving the image a name, on
// file systems with and without the rename that refuses to replace, the run leaves that file
// whole, and so does the next run: an empty file there is no proof of a stopped run. The
// stopped run's image is kept beside it, and the next run's last lines name both.
TEST_F(WorkingFolderKills, AKillWhileTheImageIsNamedLeavesTheUsersFileAtTheName)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  for (Place* place : Places({"here", "ntfs", "fusefat"})) {
    for (const std::string content : {"", "the user's notes\n"}) {
      for (const std::string step : {"image-naming", "image-placeholder", "image-named"}) {
        // Where the rename refuses to replace by itself, no placeholder is made.
        if (!place->noreplace_refused && step.rfind("image-placeholder", 0) == 0) continue;
        SCOPED_TRACE(place->what + ", " + step + (content.empty() ? ", empty" : ", not empty"));
        const fs::path dvd = place->folder / "short_small", image = dvd.string() + ".iso";
        const fs::path home = Home(*place, step + (content.empty() ? "-empty" : "-notes"));
        {
          BackgroundRun r(home, {"file=" + source, "auto=true", "overwrite=true", "burn=true"},
                          Env(*place, "run-mark," + step));
          // Once the run has taken the user's consent to what was at the image's name.
          ASSERT_TRUE(r.WaitFor("paused at run-mark")) << r.Output();
          std::ofstream(image) << content;
          r.Signal(SIGCONT);
          ASSERT_TRUE(r.WaitFor("paused at " + step)) << r.Output();
          r.Kill();
        }
        struct stat mine
        {
        }, now{};
        ASSERT_EQ(::stat(image.c_str(), &mine), 0);
        BackgroundRun next(home, {"file=" + source, "auto=true", "overwrite=true", "close"}, Env(*place));
        EXPECT_EQ(next.Exit(), 0) << next.Output();
        EXPECT_EQ(::stat(image.c_str(), &now), 0) << next.Output();
        EXPECT_EQ(now.st_ino, mine.st_ino) << next.Output();
        EXPECT_EQ(test::ReadFile(image), content) << next.Output();
        EXPECT_FALSE(NumberedImages(place->folder, "short_small").empty()) << next.Output();
        EXPECT_EQ(Hidden(place->folder), std::vector<std::string>{}) << next.Output();
        // Said again at the end of the run, with what to do.
        const std::string out = next.Output();
        const auto note = out.rfind("\"" + image.string() + "\" at the image's name is kept: no stopped run");
        if (step != "image-named") {
          EXPECT_NE(note, std::string::npos) << out;
          EXPECT_GT(note, out.find("a stopped run had written and verified")) << out;
        }
        for (const auto& e : fs::directory_iterator(place->folder))
          fs::remove_all(e.path());
      }
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

void WorkingFolderKills::KillThenReplug(const std::string& kind)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  const std::vector<Place*> places = Places({kind});
  if (places.empty()) QV_SKIP_IF_ROWS_NOT_RUN();
  Place& place = *places.front();
  // Where renames can refuse to replace, the runs are told they cannot: placeholders then take
  // the names first there too.
  if (!place.noreplace_refused) place.refuse = "noreplace";
  const fs::path dvd = place.folder / "short_small", image = dvd.string() + ".iso";
  const fs::path lock = TOutputLock::FileFor(dvd.string());
  struct Step
  {
    const char* name;
    bool overwrite; // the next run's; a plain one keeps the stopped run's whole DVD folder
  };
  // The lock's placeholder at its name; the image verified, before and once its placeholder
  // took the image's name.
  for (const Step step :
       {Step{"placeholder", false}, Step{"image-naming", false}, Step{"image-placeholder", true}}) {
    const bool atImage = step.name != std::string("placeholder");
    SCOPED_TRACE(kind + ", " + step.name + (step.overwrite ? ", overwrite=true" : ", plain"));
    const fs::path home = Home(place, step.name);
    KillAt(home, place, {"file=" + source, "auto=true", "overwrite=true", "burn=true"}, step.name);
    // What the stopped run left: its partial image, or the placeholder at the lock's name.
    fs::path left = lock;
    for (const std::string& name : Hidden(place.folder))
      if (atImage && name.rfind(".short_small.iso.part-", 0) == 0) left = place.folder / name;
    struct stat before
    {
    }, after{};
    ASSERT_EQ(::stat(left.c_str(), &before), 0);
    ASSERT_TRUE(place.mount->Replug());
    ASSERT_EQ(::stat(left.c_str(), &after), 0);
    ASSERT_TRUE(after.st_dev != before.st_dev || after.st_ino != before.st_ino)
        << "the disk came back with the file's number as it was";
    std::vector<std::string> args{"file=" + source, "auto=true", "close"};
    if (step.overwrite) args.push_back("overwrite=true");
    BackgroundRun next(home, args, Env(place));
    const int status = next.Exit();
    const std::string said = next.Output();
    if (atImage) {
      EXPECT_TRUE(HoldsWholeImage(image)) << said;
      EXPECT_NE(said.find("is given its name \"" + image.string() + "\""), std::string::npos) << said;
      EXPECT_EQ(NumberedImages(place.folder, "short_small"), std::vector<fs::path>{}) << said;
    } else {
      EXPECT_EQ(status, 0) << said;
      EXPECT_NE(said.find("that a stopped run left is replaced"), std::string::npos) << said;
      EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << said;
    }
    EXPECT_EQ(Hidden(place.folder), std::vector<std::string>{}) << said;
    for (const auto& e : fs::directory_iterator(place.folder))
      fs::remove_all(e.path());
  }
}

// FAT and exFAT through FUSE number their files afresh when they are mounted again, and a disk
// on a loop device comes back on another one: the next run knows what the stopped run left by
// the tokens its lock records, not by the numbers. It takes the lock's place, or gives the
// verified image its name, plain or with overwrite=true: nothing of the stopped run stays
// hidden, and nothing but the image is at its name.
TEST_F(WorkingFolderKills, WhatAStoppedRunLeftOnFatThroughFuseIsSettledAfterAReplug)
{
  KillThenReplug("fusefat");
}

TEST_F(WorkingFolderKills, WhatAStoppedRunLeftOnExfatIsSettledAfterAReplug)
{
  KillThenReplug("exfat");
}

TEST_F(WorkingFolderKills, WhatAStoppedRunLeftOnExt4IsSettledOnAnotherLoopDevice)
{
  KillThenReplug("ext4");
}

// The id of a process that has ended (and was waited for).
pid_t EndedProcess()
{
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A file named like the temporary a run killed while it made its lock leaves (the lock's name,
// ".tmp.", a process that has ended, ten characters) is that run's only when it carries the
// lock's mark: the next run removes that one, saying so, and keeps the user's file as it is.
TEST_F(WorkingFolderKills, OnlyALockTemporaryCarryingTheMarkIsRemoved)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  Place* place = Places({"here"}).front();
  const fs::path lock = TOutputLock::FileFor((place->folder / "short_small").string());
  const std::string dead = std::to_string(EndedProcess());
  const fs::path users = lock.string() + ".tmp." + dead + ".0123456789";
  const fs::path left = lock.string() + ".tmp." + dead + ".abcdefghij";
  std::ofstream(users) << "my own notes";
  std::ofstream(left) << "QuivandaDVD output lock\n" << std::string(4096, ' ');
  fs::permissions(left, fs::perms(0600));
  BackgroundRun r(Home(*place, "temporary"), {"file=" + source, "auto=true", "close"}, Env(*place));
  EXPECT_EQ(r.Exit(), 0) << r.Output();
  EXPECT_EQ(test::ReadFile(users), "my own notes") << r.Output();
  EXPECT_FALSE(fs::exists(left)) << r.Output();
  EXPECT_NE(r.Output().find("The lock file \"" + left.string() + "\" was left by a run"), std::string::npos)
      << r.Output();
  EXPECT_EQ(r.Output().find(users.string()), std::string::npos) << r.Output();
}

// Files of the user's named like the temporaries of the settings, of the log and of a run mark
// (the target's name, ".tmp.", a process that has ended, ten characters) are kept as they are
// by the next run, while what killed writes of each left beside them is removed.
TEST_F(WorkingFolderKills, OnlyTemporariesHoldingWhatTheirWriterWritesAreRemoved)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  Place* place = Places({"here"}).front();
  const fs::path home = Home(*place, "look-alikes"), dvd = place->folder / "short_small";
  // Killed while its run mark has no name yet: that run's own temporary of it stays in the folder.
  KillAt(home, *place, {"file=" + source, "auto=true"}, "run-mark-written");
  fs::path mark;
  for (const auto& e : fs::directory_iterator(dvd))
    if (e.path().filename().string().rfind(std::string(kRunMarkName) + ".tmp.", 0) == 0) mark = e.path();
  ASSERT_FALSE(mark.empty());
  const std::string dead = std::to_string(EndedProcess());
  const fs::path settings = home / "config" / "qel", logs = home / "state" / "qel";
  fs::create_directories(logs);
  struct Case
  {
    fs::path path;
    std::string content;
    bool removed;
  };
  const std::vector<Case> cases = {
      {settings / ("settings.reg.tmp." + dead + ".0123456789"), "my own words about settings", false},
      {logs / ("QuivandaDvd.log.tmp." + dead + ".0123456789"), "my own words about the log", false},
      {dvd / (std::string(kRunMarkName) + ".tmp." + dead + ".0123456789"), "my own words", false},
      {settings / ("settings.reg.tmp." + dead + ".abcdefghij"), "QEL-SETTINGS 1\n[Soft", true},
      {logs / ("QuivandaDvd.log.tmp." + dead + ".abcdefghij"),
       "\xEF\xBB\xBF"
       "2026-01-02 03:04:05\tInfo\tSta",
       true},
      {mark, test::ReadFile(mark), true},
  };
  for (const Case& c : cases)
    std::ofstream(c.path, std::ios::binary | std::ios::trunc) << c.content;
  BackgroundRun next(home, {"file=" + source, "auto=true", "close"}, Env(*place));
  next.Wait();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(fs::exists(c.path), !c.removed) << next.Output();
    if (!c.removed) {
      EXPECT_EQ(test::ReadFile(c.path), c.content);
    }
  }
}

// A run killed once it has marked the DVD folder it made leaves the folder with only the mark:
// the next run, with overwrite=true and without, removes it as the stopped run's and goes on.
TEST_F(WorkingFolderKills, AKillAfterTheRunMarkLeavesAFolderTheNextRunClears)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  // Before the mark is begun, while it has no name yet, and once it has its name.
  const std::vector<std::string> steps{"folder-recorded", "run-mark-written", "run-mark"};
  for (Place* place : Places({"here", "ntfs", "vfat", "fusefat"})) {
    for (std::size_t k = 0; k < steps.size() * 2; ++k) {
      const std::string& step = steps[k / 2];
      const bool overwrite = k % 2 == 1;
      SCOPED_TRACE(place->what + ", " + step + (overwrite ? ", overwrite=true" : ", plain"));
      const fs::path dvd = place->folder / "short_small";
      const fs::path home = Home(*place, "mark-" + std::to_string(k));
      KillAt(home, *place, {"file=" + source, "auto=true"}, step);
      ASSERT_EQ(fs::exists(dvd / kRunMarkName), step == "run-mark");
      std::vector<std::string> args{"file=" + source, "auto=true", "close"};
      if (overwrite) args.push_back("overwrite=true");
      BackgroundRun next(home, args, Env(*place));
      ExpectPartialDvdFolderRemade(next, dvd);
      EXPECT_FALSE(fs::exists(dvd / kRunMarkName)) << next.Output();
      EXPECT_EQ(Hidden(place->folder), std::vector<std::string>{}) << next.Output();
      fs::remove_all(dvd);
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

} // namespace
} // namespace qv::test
