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
    ASSERT_TRUE(r.WaitPaused(step)) << r.Output();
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
          ASSERT_TRUE(r.WaitPaused("run-mark")) << r.Output();
          std::ofstream(image) << content;
          r.Signal(SIGCONT);
          ASSERT_TRUE(r.WaitPaused(step)) << r.Output();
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

// The working folder moved away while the run gives its verified image its name, an empty
// folder put at its path: the naming fails and the run ends in an error naming the moved
// folder, the image left under its hidden name in the folder moved away, which keeps the lock
// and its records; its last lines say so. Once that folder is back at its path, the next run
// gives the image the name it was being given, and nothing stays hidden.
TEST_F(WorkingFolderKills, AnImageNotNamedForASwappedFolderIsNamedByTheNextRun)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  for (Place* place : Places({"here", "refusing"})) {
    SCOPED_TRACE(place->what);
    const fs::path dvd = place->folder / "short_small", image = dvd.string() + ".iso";
    const fs::path away = place->folder.string() + "-away";
    const fs::path home = Home(*place, "swapped");
    {
      BackgroundRun r(home, {"file=" + source, "auto=true", "overwrite=true", "burn=true"},
                      Env(*place, "image-naming"));
      ASSERT_TRUE(r.WaitPaused("image-naming")) << r.Output();
      fs::rename(place->folder, away);
      fs::create_directory(place->folder);
      r.Signal(SIGCONT);
      EXPECT_NE(r.Exit(), 0) << r.Output();
      // The folder moved away is the reason given, never the system's error for the naming.
      const std::string moved =
          "Folder \"" + place->folder.string() + "\" is no longer the folder this run made";
      EXPECT_NE(r.Output().find(moved), std::string::npos) << r.Output();
      EXPECT_EQ(r.Output().find("Stale file handle"), std::string::npos) << r.Output();
      EXPECT_NE(r.Output().find("that this run wrote is kept: the next run of this output gives it its name"),
                std::string::npos)
          << r.Output();
    }
    std::vector<std::string> partials;
    for (const std::string& name : Hidden(away))
      if (name.rfind(".short_small.iso.part-", 0) == 0) partials.push_back(name);
    ASSERT_EQ(partials.size(), 1u);
    ASSERT_TRUE(HoldsWholeImage(away / partials.front()));
    EXPECT_FALSE(fs::exists(image));
    fs::remove_all(place->folder);
    fs::rename(away, place->folder);
    BackgroundRun next(home, {"file=" + source, "auto=true", "overwrite=true", "close"}, Env(*place));
    EXPECT_EQ(next.Exit(), 0) << next.Output();
    EXPECT_TRUE(HoldsWholeImage(image)) << next.Output();
    EXPECT_NE(next.Output().find("is given its name \"" + image.string() + "\""), std::string::npos)
        << next.Output();
    EXPECT_EQ(NumberedImages(place->folder, "short_small"), std::vector<fs::path>{}) << next.Output();
    EXPECT_EQ(Hidden(place->folder), std::vector<std::string>{}) << next.Output();
  }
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
// lock's mark: the next run removes that one, saying so, and keeps the user's file as it is,
// naming it as kept.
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
  EXPECT_EQ(r.Output().find("The lock file \"" + users.string() + "\" was left"), std::string::npos) << r.Output();
  EXPECT_NE(r.Output().find("\"" + users.string() + "\" is named like a temporary file of"), std::string::npos)
      << r.Output();
}

// Files named like the temporaries of the settings, of the log, of the lock and of a run mark
// (the target's name, ".tmp.", a process that has ended, ten characters): the next run removes
// those that hold, from their first byte to their last, a beginning of what their writer
// writes, and keeps and names the others, however much of the writer's they begin with.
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
  const std::string token = test::ReadFile(mark);
  const std::string dead = std::to_string(EndedProcess());
  const fs::path settings = home / "config" / "qel" / "settings.reg",
                 log = home / "state" / "qel" / "QuivandaDvd.log",
                 lock = TOutputLock::FileFor(dvd.string()), runMark = dvd / kRunMarkName;
  fs::create_directories(log.parent_path());
  const std::string bom = "\xEF\xBB\xBF", lockMark = "QuivandaDVD output lock\n";
  struct Case
  {
    fs::path target;
    const char* random; // ten characters of the name
    std::string content;
    bool removed;
  };
  const std::vector<Case> cases = {
      {settings, "0000000000", "my own words about settings", false},
      {settings, "0000000001", "QEL-SETTINGS 1\nmy own words about settings\n", false},
      {settings, "0000000002", "QEL-SETTINGS 1\n[Software]\nName=1:My%20DVD\nmy own words\n", false},
      {settings, "0000000003", "QEL-SETTINGS 1\n[Soft", true},
      {settings, "0000000004", "QEL-SETTINGS 1\n[]\n[Software\\qel]\nName=1:My%20DVD\nSize=4:d410", true},
      {log, "0000000000", "my own words about the log", false},
      {log, "0000000001", bom + "2026-01-02 03:04:05\tInfo        \tStarted\r\nmy own words\r\n", false},
      {log, "0000000002", bom + "2026-01-02 03:04:05\tInfo        \tStarted\nmy own words\n", false},
      {log, "0000000003", bom + "2026-01-02 03:04:05\tInfo        \tSta", true},
      {log, "0000000004", bom + "2026-01-02 03:04:05\tInfo        \tStarted\r\n \r\n2026-01-02 03:04:06\tWarn",
       true},
      {lock, "0000000000", "my own words about the lock", false},
      {lock, "0000000001", lockMark + "my own words about the lock\n", false},
      {lock, "0000000002", lockMark + "folder 2049 1234 " + std::string(32, 'a') + "\nmy own words\n", false},
      {lock, "0000000003", lockMark + std::string(4096, ' '), true},
      {lock, "0000000004",
       lockMark + "folder 2049 1234 " + std::string(32, 'a') + "\nimage 2f746d70 2049 99 0 1 2 0 0\nlock-pl" +
           std::string(200, ' '),
       true},
      {runMark, "0000000000", "my own words", false},
      {runMark, "0000000001", token + "my own words\n", false},
  };
  const auto path = [&](const Case& c) { return fs::path(c.target.string() + ".tmp." + dead + "." + c.random); };
  for (const Case& c : cases)
    std::ofstream(path(c), std::ios::binary | std::ios::trunc) << c.content;
  BackgroundRun next(home, {"file=" + source, "auto=true", "close"}, Env(*place));
  next.Wait();
  const std::string said = next.Output();
  for (const Case& c : cases) {
    SCOPED_TRACE(path(c).string());
    EXPECT_EQ(fs::exists(path(c)), !c.removed) << said;
    if (!c.removed) {
      EXPECT_EQ(test::ReadFile(path(c)), c.content);
      EXPECT_NE(said.find("\"" + path(c).string() + "\" is named like a temporary file of \"" +
                          c.target.string() + "\" but holds what no write of it holds; it is left as it is"),
                std::string::npos)
          << said;
    }
  }
  // The stopped run's own cut-short mark goes as its writer's.
  EXPECT_FALSE(fs::exists(mark)) << said;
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

// Copies the folder from to the new folder to, byte for byte, as a file manager does (FAT
// through FUSE has no call to set a mode).
void CopyBytes(const fs::path& from, const fs::path& to)
{
  fs::create_directory(to);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path at = to / fs::relative(e.path(), from);
    if (e.is_directory())
      fs::create_directory(at);
    else
      std::ofstream(at, std::ios::binary) << test::ReadFile(e.path());
  }
}

// A byte copy of the DVD folder a run is making, made by the user while the run goes on and
// put at the folder's name once the run is killed, carries the stopped run's mark: moved there,
// or copied there once the folder is removed, when ext4 gives the copy the number the folder
// freed. Where the file system keeps the numbers of its folders, the next plain run tells it
// from the folder that run made, by its number or by its birth time, and keeps it, naming it in
// its last lines; where it keeps no birth time (ext4 with 128-byte inodes) a copy given the
// freed number passes for that folder: it is removed, and the last lines say on what the
// removal rests. Where the numbers are given afresh (FAT, through the kernel or FUSE) the mark
// alone decides: it is removed, and the last lines say so.
TEST_F(WorkingFolderKills, ACopyOfAStoppedRunsFolderIsKeptWhereFoldersKeepTheirNumbers)
{
  const std::string source = Source("short_small.mp4", 2);
  ASSERT_FALSE(source.empty());
  for (Place* place : Places({"here", "ext4", "ext4-128", "vfat", "fusefat"})) {
    const bool numbered = place->what == "here" || place->what.rfind("ext4", 0) == 0;
    const bool noBirthTime = place->what == "ext4-128";
    // FAT through FUSE loses what a folder holds when it renames it: the copy is copied there.
    for (const bool moved : {true, false}) {
      if (place->what == "fusefat" && moved) continue;
      SCOPED_TRACE(place->what + (moved ? ", moved there" : ", copied there"));
      const fs::path dvd = place->folder / "short_small";
      const fs::path home = Home(*place, moved ? "moved" : "copied");
      const fs::path copy = place->folder / "my copy";
      struct stat made
      {
      }, now{};
      {
        BackgroundRun r(home, {"file=" + source, "auto=true"}, Env(*place, "run-mark"));
        ASSERT_TRUE(r.WaitPaused("run-mark")) << r.Output();
        ASSERT_EQ(::stat(dvd.c_str(), &made), 0);
        CopyBytes(dvd, copy);
        r.Kill();
      }
      const std::string mark = test::ReadFile(copy / kRunMarkName);
      ASSERT_FALSE(mark.empty());
      fs::remove_all(dvd);
      if (moved)
        fs::rename(copy, dvd);
      else
        CopyBytes(copy, dvd);
      fs::remove_all(copy);
      ASSERT_EQ(::stat(dvd.c_str(), &now), 0);
      // ext4 gives a new folder the lowest number free in its group: the one the folder freed.
      if (place->what.rfind("ext4", 0) == 0 && !moved && now.st_ino != made.st_ino)
        RowsNotRun().push_back(place->what + ": the copy was not given the number its folder freed");
      const bool passes = noBirthTime && now.st_ino == made.st_ino;
      BackgroundRun next(home, {"file=" + source, "auto=true", "close"}, Env(*place));
      next.Wait();
      const std::string said = next.Output();
      const std::string keptLine = "Folder \"" + dvd.string() +
                                   "\" at the DVD folder's name is kept: it is not the folder a stopped run "
                                   "made there, though it may be a copy of it";
      const std::string markAloneLine = "Folder \"" + dvd.string() +
                                        "\" was removed as the partial DVD folder of a stopped run by its run "
                                        "mark alone";
      const std::string numberLine = "Folder \"" + dvd.string() +
                                     "\" was removed as the partial DVD folder of a stopped run by its number "
                                     "and its run mark alone";
      if (passes) {
        EXPECT_NE(said.find(numberLine), std::string::npos) << said;
        EXPECT_EQ(said.find(keptLine), std::string::npos) << said;
      } else if (numbered) {
        EXPECT_EQ(test::ReadFile(dvd / kRunMarkName), mark) << said;
        EXPECT_NE(said.find(keptLine), std::string::npos) << said;
      } else {
        EXPECT_NE(said.find(markAloneLine), std::string::npos) << said;
        EXPECT_EQ(said.find(keptLine), std::string::npos) << said;
      }
      fs::remove_all(dvd);
      for (const std::string& name : Hidden(place->folder))
        fs::remove_all(place->folder / name);
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

} // namespace
} // namespace qv::test
