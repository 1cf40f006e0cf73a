// The lock a run takes beside its DVD folder: only a file this program made as a lock is taken
// or removed; whatever else lies at its name is the user's and stays as it is.
#include "app/convert_checks.h"
#include "burn/image_backend.h"
#include "common/log_capture.h"
#include "common/loop_mount.h"
#include "common/paused_process.h"
#include "common/test_folder.h"
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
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

// Where renames cannot refuse to replace, a placeholder takes the lock's name first: held
// (flock) while its run gives the lock its name, it keeps other runs out. A run stopped there
// leaves it, holding the token its unfinished lock records: the next run takes its place and
// says so. An empty file there, which nothing records, is the user's, and stays.
TEST(OutputLock, OnlyAPlaceholderAStoppedRunRecordedAtTheLocksNameIsReplaced)
{
  const fs::path work = test::TestFolder();
  const std::string folder = (work / "clip").string();
  const fs::path name = TOutputLock::FileFor(folder);
  std::string why;
  bool busy = false;
  {
    SCOPED_TRACE("the user's empty file");
    std::ofstream{name};
    struct stat was
    {
    };
    ASSERT_EQ(::stat(name.c_str(), &was), 0);
    const int held = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_TRUE(busy) << why;
    ::close(held);
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_FALSE(busy);
    EXPECT_NE(why.find("is kept"), std::string::npos) << why;
    struct stat now
    {
    };
    ASSERT_EQ(::stat(name.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_size, 0);
    fs::remove(name);
  }
  {
    SCOPED_TRACE("a run stopped while its placeholder held the name");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QV_FS_REFUSE", "noreplace", 1);
      ::setenv("QV_PAUSE_AT", "placeholder", 1);
      auto lock = TOutputLock::TryAcquire(folder, why, busy);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_TRUE(test::WaitUntilStopped(pid, &status)) << "stopped with its placeholder at the name";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(ReadFile(name).rfind("QuivandaDVD output lock placeholder ", 0), 0u);
    test::LogCapture log;
    {
      auto lock = TOutputLock::TryAcquire(folder, why, busy);
      ASSERT_NE(lock, nullptr) << why;
      EXPECT_EQ(ReadFile(name).rfind("QuivandaDVD output lock\n", 0), 0u);
      EXPECT_EQ(log.count_containing("The lock placeholder \"" + name.string() + "\""), 1);
    }
    EXPECT_FALSE(fs::exists(name));
    for (const auto& e : fs::directory_iterator(work))
      ADD_FAILURE() << "left behind: " << e.path();
  }
}

// The dead run of the tests below: it holds the lock, makes the folder with its run mark and
// starts the image, records them, then dies without letting go of anything.
void DeadRun(const fs::path& folder, const fs::path& image, bool record)
{
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string why;
    bool busy = false;
    auto lock = TOutputLock::TryAcquire(folder.string(), why, busy);
    if (!lock || ::mkdir(folder.c_str(), 0777) != 0 || ::mkdir((folder / "VIDEO_TS").c_str(), 0777) != 0)
      ::_exit(1);
    const int made = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (made < 0) ::_exit(1);
    std::ofstream(folder / "VIDEO_TS" / "VTS_01_1.VOB") << "part of a title";
    const std::string token = "0123456789abcdef0123456789abcdef";
    std::ofstream(folder / kRunMarkName) << token << "\n";
    const std::string partial = PartialImageName(image.string(), token);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "part of an image", 16) != 16) ::_exit(1);
    if (record) {
      lock->RecordFolderMade(made, token);
      lock->RecordPartialImage(partial, fd);
    }
    ::_exit(0); // no destructor: the lock file stays
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

fs::path PartialOf(const fs::path& image)
{
  for (const auto& e : fs::directory_iterator(image.parent_path()))
    if (e.path().filename().string().rfind("." + image.filename().string() + ".part-", 0) == 0)
      return e.path();
  return {};
}

// The output's lock taken as the next run takes it, and what a dead run left of the output
// (its folder, `image`) cleared; null, with why, when the lock cannot be taken.
std::unique_ptr<TOutputLock> TakeOverAndClear(const fs::path& folder, const fs::path& image,
                                              const fs::path& work, std::string& why)
{
  bool busy = false;
  auto lock = TOutputLock::TryAcquire(folder.string(), why, busy);
  if (lock) lock->ClearDeadRunLeftovers(folder.string(), image.string(), work.string());
  return lock;
}

// Every line the log took, for a failure message.
std::string Said(const test::LogCapture& log)
{
  std::string said;
  for (const std::string& line : log.lines())
    said += line + "\n";
  return said;
}

// A run that dies leaves its lock with what it made and had not finished: the next run of the
// output removes that, and only while it is still what the dead run made (its folder with the
// mark it wrote, its partial image as it made it) and holds nothing else; a lock without such
// records leaves everything alone.
TEST(OutputLock, WhatADeadRunRecordedIsClearedByTheNextRun)
{
  struct Case
  {
    const char* what;
    bool record = true;                                    // the dead run recorded what it made
    std::function<void(const fs::path& folder)> meanwhile; // done after it died
    bool folder_goes = true, partial_goes = true;
  };
  const std::vector<Case> cases = {
      {"as it was left", true, {}, true, true},
      {"nothing recorded", false, {}, false, false},
      {"folder made again since", true,
       [](const fs::path& f) {
         // Made while the old one is still there: it cannot have the old one's inode.
         fs::rename(f, f.parent_path() / "old");
         fs::create_directories(f / "VIDEO_TS");
         fs::remove_all(f.parent_path() / "old");
       },
       false, true},
      {"recorded by an older version, without the folder's birth time", true,
       [](const fs::path& f) {
         const fs::path lock = TOutputLock::FileFor(f.string());
         const std::string older = std::regex_replace(
             ReadFile(lock), std::regex("(\\nfolder [0-9]+ [0-9]+ [0-9a-v]+) -?[0-9]+ [0-9]+\\n"), "$1\n");
         ASSERT_NE(older, ReadFile(lock));
         std::ofstream(lock, std::ios::binary | std::ios::trunc) << older;
       },
       true, true},
      {"a file of the user's put in it", true,
       [](const fs::path& f) { std::ofstream(f / "notes.txt") << "mine"; }, false, true},
      {"its mark gone", true, [](const fs::path& f) { fs::remove(f / kRunMarkName); }, false, true},
      {"its mark of another token", true,
       [](const fs::path& f) { std::ofstream(f / kRunMarkName) << "fedcba9876543210fedcba9876543210\n"; },
       false, true},
      {"partial image replaced by a folder", true,
       [](const fs::path& f) {
         const fs::path partial = PartialOf(f.string() + ".iso");
         fs::remove(partial);
         fs::create_directory(partial);
       },
       true, false},
  };
  // Also where files have no birth time and renames cannot refuse to replace.
  for (auto& place : test::TestPlaces(test::TestFolder("places"), "btime,noreplace", "")) {
    SCOPED_TRACE(place.what);
    test::ScopedEnv refusing("QV_FS_REFUSE", place.refuse);
    int index = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const fs::path work = place.folder / ("dead" + std::to_string(index++));
      fs::create_directories(work);
      const fs::path folder = work / "clip", image = work / "clip.iso";
      DeadRun(folder, image, c.record);
      const fs::path partial = PartialOf(image);
      ASSERT_FALSE(partial.empty());
      if (c.meanwhile) c.meanwhile(folder);

      test::LogCapture log;
      std::string why;
      auto lock = TakeOverAndClear(folder, image, work, why);
      ASSERT_NE(lock, nullptr) << why;
      const std::string said = Said(log);
      EXPECT_EQ(fs::exists(folder), !c.folder_goes) << said;
      EXPECT_EQ(fs::exists(partial), !c.partial_goes);
      EXPECT_EQ(log.count_containing("Partial DVD folder \"" + folder.string() +
                                     "\" left by a run that was stopped"),
                c.folder_goes ? 1 : 0);
      EXPECT_EQ(
          log.count_containing("Partial image \"" + partial.string() + "\" left by a run that was stopped"),
          c.partial_goes ? 1 : 0);
      // Nothing judged stays under another name.
      for (const auto& e : fs::directory_iterator(work))
        EXPECT_TRUE(e.path() == folder || e.path() == partial ||
                    e.path() == TOutputLock::FileFor(folder.string()))
            << e.path();
      // Taken over once: a later run of the output finds nothing more to clear.
      lock.reset();
      EXPECT_FALSE(fs::exists(TOutputLock::FileFor(folder.string())));
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// A run stopped while it clears what a dead run left (killed at any step of the removal)
// leaves it at its name, still listed in the lock: the run after it finishes the work and
// says so.
TEST(OutputLock, AStopWhileClearingLeavesTheRecordsToTheNextRun)
{
  for (const char* step : {"judge-folder", "folder-entries", "remove-folder"}) {
    SCOPED_TRACE(step);
    const fs::path work = test::TestFolder(step);
    const fs::path folder = work / "clip", image = work / "clip.iso";
    DeadRun(folder, image, true);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QV_PAUSE_AT", step, 1);
      std::string why;
      bool busy = false;
      auto lock = TOutputLock::TryAcquire(folder.string(), why, busy);
      if (lock) lock->ClearDeadRunLeftovers(folder.string(), image.string(), work.string());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_TRUE(test::WaitUntilStopped(pid, &status)) << "stopped at its step";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    for (const auto& e : fs::directory_iterator(work))
      EXPECT_TRUE(e.path() == folder || e.path() == TOutputLock::FileFor(folder.string()) ||
                  e.path().filename().string().rfind(".clip.iso.part-", 0) == 0)
          << "nothing under a name of its own: " << e.path();
    ASSERT_TRUE(fs::is_directory(folder));

    test::LogCapture log;
    std::string why;
    auto lock = TakeOverAndClear(folder, image, work, why);
    ASSERT_NE(lock, nullptr) << why;
    const std::string said = Said(log);
    // At the last step only the empty folder was left, without the mark: still the folder the
    // lock records, it holds nothing to lose and goes too.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(
        log.count_containing("Partial DVD folder \"" + folder.string() + "\" left by a run that was stopped"),
        1)
        << said;
  }
}

// A few sectors that read as a whole disc image: a primary volume descriptor whose volume
// the file holds.
std::string WholeImage(std::uint32_t sectors = 20)
{
  std::string bytes(std::size_t(sectors) * 2048, '\0');
  char* pvd = bytes.data() + 16 * 2048;
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  for (int i = 0; i < 4; ++i)
    pvd[80 + i] = char((sectors >> (8 * i)) & 0xFF);
  return bytes;
}

// A whole image under the partial name of a killed run (killed as it verified it) is neither
// removed by the record nor left hidden: it takes a free name beside the image, which the log
// tells, and replaces nothing there.
TEST(OutputLock, AWholeImageAtAPartialNameIsShownNotRemoved)
{
  const fs::path work = test::TestFolder("whole");
  const fs::path folder = work / "clip", image = work / "clip.iso", taken = work / "clip-2.iso";
  std::ofstream(taken) << "the user's";
  const std::string partial = PartialImageName(image.string(), "0123456789abcdef0123456789abcdef");
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string why;
    bool busy = false;
    auto lock = TOutputLock::TryAcquire(folder.string(), why, busy);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const std::string whole = WholeImage();
    if (!lock || fd < 0 || ::write(fd, whole.data(), whole.size()) != ssize_t(whole.size())) ::_exit(1);
    lock->RecordPartialImage(partial, fd);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  test::LogCapture log;
  std::string why;
  auto lock = TakeOverAndClear(folder, image, work, why);
  ASSERT_NE(lock, nullptr) << why;
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(ReadFile(taken), "the user's");
  EXPECT_EQ(ReadFile(work / "clip-3.iso"), WholeImage());
  EXPECT_EQ(log.count_containing("is kept as \"" + (work / "clip-3.iso").string() + "\""), 1);
}

// A file a killed burn made in place of a drive is at a path the user named: it is never
// removed, whatever was written into it since (at once or later, in place or cut short). While
// it is that file short of a whole disc, the log says it holds a partial disc.
TEST(OutputLock, AFileInPlaceOfADriveIsNeverRemoved)
{
  struct Case
  {
    const char* what;
    std::function<void(const fs::path& disc)> meanwhile;
    bool named; // the log names the partial disc
  };
  auto later = [](const fs::path& d) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 60, 0}};
    ::utimensat(AT_FDCWD, d.c_str(), times, 0);
  };
  const std::vector<Case> cases = {
      {"as the write left it", {}, true},
      {"a line appended at once",
       [](const fs::path& d) { std::ofstream(d, std::ios::app) << "the user's\n"; }, true},
      {"a whole image copied onto it",
       [](const fs::path& d) { std::ofstream(d, std::ios::binary | std::ios::in) << WholeImage(); }, false},
      {"written in place later",
       [&](const fs::path& d) {
         std::ofstream(d, std::ios::binary | std::ios::in) << "the user's";
         later(d);
       },
       true},
      {"cut short", [](const fs::path& d) { fs::resize_file(d, 100); }, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = test::TestFolder("drive" + std::to_string(index++));
    const fs::path folder = work / "clip", disc = work / "disc.iso";
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string why;
      bool busy = false;
      auto lock = TOutputLock::TryAcquire(folder.string(), why, busy);
      const int fd = ::open(disc.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      // A partial image: its volume is larger than what was written.
      const std::string part = WholeImage(400).substr(0, 20 * 2048);
      if (!lock || fd < 0 || ::write(fd, part.data(), part.size()) != ssize_t(part.size())) ::_exit(1);
      lock->RecordDriveFile(disc.string(), fd);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (c.meanwhile) c.meanwhile(disc);
    const std::string before = ReadFile(disc);

    test::LogCapture log;
    std::string why;
    auto lock = TakeOverAndClear(folder, work / "clip.iso", work, why);
    ASSERT_NE(lock, nullptr) << why;
    ASSERT_TRUE(fs::exists(disc));
    EXPECT_TRUE(ReadFile(disc) == before);
    EXPECT_EQ(log.count_containing("File \"" + disc.string() + "\" holds the partial disc"), c.named ? 1 : 0);
  }
}

// A lock is believed only when it is this user's own file of mode 0600 with one name: a lock
// planted in a shared working folder, one that others may have written, or a second name of a
// lock (a backup made with hard links) names nothing that is removed. The hard-linked copy is
// never written: the lock is taken over by a new file.
TEST(OutputLock, ALockNotTrustedNamesNothingThatIsRemoved)
{
  struct Case
  {
    const char* what;
    std::function<void(const fs::path& lock, const fs::path& work)> change;
  };
  const std::vector<Case> cases = {
      {"another user's",
       [](const fs::path& l, const fs::path&) { ASSERT_EQ(::chown(l.c_str(), 4242, 4242), 0); }},
      {"writable by others", [](const fs::path& l, const fs::path&) { fs::permissions(l, fs::perms(0666)); }},
      {"readable by others", [](const fs::path& l, const fs::path&) { fs::permissions(l, fs::perms(0644)); }},
      {"with a second name",
       [](const fs::path& l, const fs::path& w) { fs::create_hard_link(l, w / "backup.lock"); }},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = test::TestFolder("untrusted" + std::to_string(index++));
    const fs::path folder = work / "clip", image = work / "clip.iso";
    DeadRun(folder, image, true);
    const fs::path partial = PartialOf(image), name = TOutputLock::FileFor(folder.string());
    c.change(name, work);
    const std::string before = ReadFile(name);

    test::LogCapture log;
    std::string why;
    auto lock = TakeOverAndClear(folder, image, work, why);
    ASSERT_NE(lock, nullptr) << why;
    const int made = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
    lock->RecordFolderMade(made, "00000000000000000000000000000000");
    ::close(made);
    EXPECT_TRUE(fs::exists(folder / "VIDEO_TS" / "VTS_01_1.VOB"));
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_EQ(log.count_containing("nothing it lists is removed"), 1);
    if (fs::exists(work / "backup.lock")) {
      EXPECT_EQ(ReadFile(work / "backup.lock"), before) << "the copy is never written";
    }
    lock.reset();
    EXPECT_FALSE(fs::exists(name));
  }
}

// What the lock says when it refuses, and what it logs of a dead run's file it keeps, reaches
// the user in the run's language: each reason is one text of the program's, translated whole
// (the translator here marks every text it is given), never English pieces around a path.
TEST(OutputLock, ItsReasonsAreTextsInTheRunsLanguage)
{
  struct TMarking
  {
    TMarking()
    {
      SetTextTranslator([](std::string_view text) { return "<" + std::string(text) + ">"; });
    }
    ~TMarking() { SetTextTranslator({}); }
  } marking;
  const auto translated = [](const std::string& why) {
    return why.size() > 2 && why.front() == '<' && why.back() == '>';
  };
  const std::vector<ForeignCase> refusals = {
      {"a file of the user's", [](const fs::path& p) { std::ofstream(p) << "notes"; }},
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere", p); }},
  };
  int index = 0;
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    const std::string folder = (test::TestFolder("reason" + std::to_string(index++)) / "clip").string();
    c.make(TOutputLock::FileFor(folder));
    std::string why;
    bool busy = true;
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_TRUE(translated(why)) << why;
    EXPECT_NE(why.find(TOutputLock::FileFor(folder)), std::string::npos) << why;
  }
  {
    SCOPED_TRACE("held by another run");
    const std::string folder = (test::TestFolder("reason_busy") / "clip").string();
    std::string why;
    bool busy = false;
    auto held = TOutputLock::TryAcquire(folder, why, busy);
    ASSERT_NE(held, nullptr) << why;
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(translated(why)) << why;
  }
  // A dead run's partial image that is no longer the file it made stays, and the log says why.
  const fs::path work = test::TestFolder("reason_partial");
  const fs::path folder = work / "clip", image = work / "clip.iso";
  DeadRun(folder, image, true);
  const fs::path partial = PartialOf(image);
  ASSERT_FALSE(partial.empty());
  fs::remove(partial);
  fs::create_directory(partial);
  test::LogCapture log;
  std::string why;
  auto lock = TakeOverAndClear(folder, image, work, why);
  ASSERT_NE(lock, nullptr) << why;
  EXPECT_TRUE(fs::is_directory(partial));
  EXPECT_EQ(
      log.count_containing(partial.string() + "\" is left as it is: <it is not the file a stopped run made>"),
      1)
      << Said(log);
}

} // namespace
} // namespace qv
