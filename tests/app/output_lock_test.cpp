// The lock a run takes beside its DVD folder: only a file this program made as a lock is taken
// or removed; whatever else lies at its name is the user's and stays as it is.
#include "app/convert_checks.h"
#include "common/log_capture.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;

struct ForeignCase
{
  const char* what;
  std::function<void(const fs::path& name)> make;
};

// Something of the user's at the lock's name refuses the run (not as busy) and is neither
// taken, changed nor removed.
TEST(OutputLock, AFileAtTheLocksNameThatIsNoLockIsLeftAlone)
{
  const std::vector<ForeignCase> cases = {
      {"a file of the user's", [](const fs::path& p) { std::ofstream(p) << "notes"; }},
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link to a file of the user's",
       [](const fs::path& p) {
         std::ofstream(p.parent_path() / "target") << "notes";
         fs::create_symlink(p.parent_path() / "target", p);
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = test::TestFolder("case" + std::to_string(index++));
    const std::string folder = (work / "clip").string();
    const fs::path name = TOutputLock::FileFor(folder);
    c.make(name);
    const fs::file_type kind = fs::symlink_status(name).type();
    const std::string before = fs::is_regular_file(name) ? ReadFile(name) : std::string();
    std::string why;
    bool busy = true;
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_FALSE(busy);
    EXPECT_NE(why.find(name.string()), std::string::npos) << why;
    EXPECT_EQ(fs::symlink_status(name).type(), kind);
    if (fs::is_regular_file(name)) {
      EXPECT_EQ(ReadFile(name), before);
    }
  }
}

// The end of a run removes its lock only while the name still leads to the file it made: a
// file put in its place meanwhile stays. A lock file its run left behind (the run died) is
// taken over, and a held one keeps other runs out.
TEST(OutputLock, OnlyTheLockFileThisRunHoldsIsRemoved)
{
  const fs::path work = test::TestFolder();
  const std::string folder = (work / "clip").string();
  const fs::path name = TOutputLock::FileFor(folder);
  std::string why;
  bool busy = false;
  {
    auto lock = TOutputLock::TryAcquire(folder, why, busy);
    ASSERT_NE(lock, nullptr) << why;
    fs::remove(name);
    std::ofstream(name) << "the user's";
  }
  EXPECT_EQ(ReadFile(name), "the user's");
  fs::remove(name);

  // A lock left by a run that died: the same file, nobody holding it.
  {
    auto lock = TOutputLock::TryAcquire(folder, why, busy);
    ASSERT_NE(lock, nullptr) << why;
    fs::copy_file(name, work / "left");
  }
  EXPECT_FALSE(fs::exists(name));
  fs::rename(work / "left", name);
  {
    auto lock = TOutputLock::TryAcquire(folder, why, busy);
    ASSERT_NE(lock, nullptr) << why;
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_TRUE(busy);
  }
  EXPECT_FALSE(fs::exists(name));
}

// A run that dies leaves its lock with what it made and had not finished: the next run of the
// output removes that, and only while it is still what the dead run made and holds nothing
// else; a lock without such records leaves everything alone.
TEST(OutputLock, WhatADeadRunRecordedIsClearedByTheNextRun)
{
  struct Case
  {
    const char* what;
    bool record = true;                                    // the dead run recorded what it made
    std::function<void(const fs::path& folder)> meanwhile; // done after it died
    bool folder_goes = true;
  };
  const std::vector<Case> cases = {
      {"as it was left", true, {}, true},
      {"nothing recorded", false, {}, false},
      {"folder made again since", true,
       [](const fs::path& f) {
         // Made while the old one is still there: it cannot have the old one's inode.
         fs::rename(f, f.parent_path() / "old");
         fs::create_directories(f / "VIDEO_TS");
         fs::remove_all(f.parent_path() / "old");
       },
       false},
      {"a file of the user's put in it", true,
       [](const fs::path& f) { std::ofstream(f / "notes.txt") << "mine"; }, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = test::TestFolder("dead" + std::to_string(index++));
    const fs::path folder = work / "clip", image = work / "clip.iso", partial = work / "clip.iso.part";
    // The dead run: it holds the lock, makes the folder and starts the image, then dies.
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string why;
      bool busy = false;
      auto lock = TOutputLock::TryAcquire(folder.string(), why, busy);
      struct stat made
      {
      };
      if (!lock || ::mkdir(folder.c_str(), 0777) != 0 || ::mkdir((folder / "VIDEO_TS").c_str(), 0777) != 0 ||
          ::lstat(folder.c_str(), &made) != 0)
        ::_exit(1);
      std::ofstream(folder / "VIDEO_TS" / "VTS_01_1.VOB") << "part of a title";
      std::ofstream(partial) << "part of an image";
      if (c.record) {
        lock->RecordFolderMade(made);
        lock->RecordImageWrite();
      }
      ::_exit(0); // no destructor: the lock file stays
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (c.meanwhile) c.meanwhile(folder);

    test::LogCapture log;
    std::string why;
    bool busy = false;
    auto lock = TOutputLock::TryAcquire(folder.string(), why, busy);
    ASSERT_NE(lock, nullptr) << why;
    lock->ClearDeadRunLeftovers(folder.string(), image.string(), work.string());
    EXPECT_EQ(fs::exists(folder), !c.folder_goes);
    EXPECT_EQ(fs::exists(partial), !c.record);
    EXPECT_EQ(
        log.count_containing("Partial DVD folder \"" + folder.string() + "\" left by a run that was stopped"),
        c.folder_goes ? 1 : 0);
    EXPECT_EQ(
        log.count_containing("Partial image \"" + partial.string() + "\" left by a run that was stopped"),
        c.record ? 1 : 0);
    // Taken over once: a later run of the output finds nothing more to clear.
    lock.reset();
    EXPECT_FALSE(fs::exists(TOutputLock::FileFor(folder.string())));
  }
}

} // namespace
} // namespace qv
