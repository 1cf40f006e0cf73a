// The program's log files against what may lie at their names: links planted at the files it
// writes, a main log that is a link to an endless device or a FIFO, and crash logs of runs
// that still run.
#include "common/test_folder.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;

class LogLinks : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ::setenv("XDG_STATE_HOME", (test::TestFolder() / "state").c_str(), 1);
    folder_ = test::TestFolder() / "state" / "qel";
    fs::create_directories(folder_);
    outside_ = test::TestFolder() / "outside.txt";
    std::ofstream(outside_) << "the user's own text";
  }

  fs::path MainLog() const { return folder_ / "QuivandaDvd.log"; }
  fs::path CrashLog(pid_t pid) const
  {
    return folder_ / ("Quivanda_crash_PID" + std::to_string(pid) + ".log");
  }

  fs::path folder_;
  fs::path outside_;
};

std::string Pid()
{
  return std::to_string(::getpid());
}

struct PlantCase
{
  const char* what;
  // Plants the link (before the start, or once a line is in the crash log).
  std::function<fs::path(const fs::path& folder, const fs::path& outside)> plant;
  bool after_first_line;
};

// The files a session writes never write through a link planted at their names.
TEST_F(LogLinks, NoLogWriteGoesThroughAPlantedLink)
{
  const std::vector<PlantCase> cases = {
      {"the main log's temporary name",
       [](const fs::path& f, const fs::path& o) {
         fs::create_symlink(o, f / ("QuivandaDvd.log.tmp." + Pid()));
         return f / ("QuivandaDvd.log.tmp." + Pid());
       },
       false},
      {"the crash log's temporary name",
       [](const fs::path& f, const fs::path& o) {
         const fs::path link = f / ("Quivanda_crash_PID" + Pid() + ".log.tmp." + Pid());
         fs::create_symlink(o, link);
         return link;
       },
       false},
      {"the crash log, swapped for a link while the run goes on",
       [](const fs::path& f, const fs::path& o) {
         const fs::path crash = f / ("Quivanda_crash_PID" + Pid() + ".log");
         EXPECT_TRUE(fs::exists(crash));
         fs::remove(crash);
         fs::create_symlink(o, crash);
         return fs::path();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    {
      TCustomLog log;
      ConfigureProgramLogFiles(log);
      fs::path planted = c.after_first_line ? fs::path() : c.plant(folder_, outside_);
      log.Start();
      LogAdd(LK_INFO, "first");
      if (c.after_first_line) planted = c.plant(folder_, outside_);
      LogAdd(LK_INFO, "second");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(CrashLog(::getpid()))));
      EXPECT_NE(ReadFile(CrashLog(::getpid())).find("second"), std::string::npos);
      log.Stop();
      if (!planted.empty()) {
        EXPECT_TRUE(fs::is_symlink(planted)) << "the link is not ours: left alone";
      }
    }
    EXPECT_EQ(ReadFile(outside_), "the user's own text");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(MainLog())));
    EXPECT_NE(ReadFile(MainLog()).find("second"), std::string::npos);
  }
}

struct ChildEnd
{
  bool ended = false; // within the time allowed, with exit code 0
  long max_rss_kib = 0;
};

// Runs body in a child process of its own: a step that never ends or eats the memory must
// not take the test with it.
ChildEnd RunInChild(const std::function<void()>& body)
{
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = -1;
  struct rusage usage
  {
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::wait4(child, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::wait4(child, &status, 0, &usage);
      return {false, usage.ru_maxrss};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

struct OddLogCase
{
  const char* what;
  std::function<void(const fs::path& log)> make;
  fs::file_type kind;
};

// A main log that is a link to /dev/zero or a FIFO is set aside at the close, which ends at
// once with little memory, and a new log is started with a warning.
TEST_F(LogLinks, AMainLogThatIsNoFileIsSetAsideAndANewOneStarted)
{
  const std::vector<OddLogCase> cases = {
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       fs::file_type::symlink},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    c.make(MainLog());
    const ChildEnd end = RunInChild([] {
      TCustomLog log;
      ConfigureProgramLogFiles(log);
      log.Start();
      LogAdd(LK_INFO, "a line of this run");
      log.Stop();
    });
    EXPECT_TRUE(end.ended) << "the close ends at once";
    EXPECT_LT(end.max_rss_kib, 400 * 1024);
    EXPECT_EQ(fs::symlink_status(MainLog().string() + ".set-aside").type(), c.kind);
    if (!fs::is_regular_file(fs::symlink_status(MainLog()))) {
      ADD_FAILURE() << "no new main log";
      continue; // the next case still runs
    }
    const std::string text = ReadFile(MainLog());
    EXPECT_NE(text.find("a line of this run"), std::string::npos);
    EXPECT_NE(text.find("it is set aside as"), std::string::npos) << text;
  }
}

// A crash log is reported (and removed) only once its process has ended: a run that is still
// going, started without a window, keeps its crash log.
TEST_F(LogLinks, ACrashLogOfARunningProcessIsNeitherReportedNorRemoved)
{
  int ready[2], finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The run without a window: its log only starts.
    ::close(ready[0]);
    ::close(finish[1]);
    auto* log = new TCustomLog;
    ConfigureProgramLogFiles(*log);
    log->Start();
    LogAdd(LK_INFO, "converting");
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(finish[0], &c, 1);
    ::_exit(0); // as a crash: no stop, the crash log stays
  }
  ::close(ready[1]);
  ::close(finish[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const fs::path live = CrashLog(child);
  ASSERT_TRUE(fs::exists(live));
  struct stat before
  {
  };
  ::stat(live.c_str(), &before);
  {
    TCustomLog log;
    ConfigureProgramLogFiles(log);
    EXPECT_EQ(StartReportingCrashLogs(log), std::vector<std::string>{});
    log.Stop();
  }
  struct stat after
  {
  };
  ASSERT_EQ(::stat(live.c_str(), &after), 0) << "not removed";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(ReadFile(live).find("converting"), std::string::npos);

  // Once it has ended, its crash log is an earlier run's.
  (void)!::write(finish[1], "f", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  {
    TCustomLog log;
    ConfigureProgramLogFiles(log);
    EXPECT_EQ(StartReportingCrashLogs(log), std::vector<std::string>{live.string()});
    log.Stop();
  }
  EXPECT_FALSE(fs::exists(live));
  ::close(ready[0]);
  ::close(finish[1]);
}

// The crash log of an ended run is read from its end, a bounded part only: a huge one is
// reported at once with its last lines; one that is a link to an endless device is no crash
// log, neither read nor removed.
TEST_F(LogLinks, AnEarlierCrashLogIsReadOnlyInPart)
{
  const fs::path huge = CrashLog(999999);
  {
    std::ofstream(huge) << "early\n";
    const int fd = ::open(huge.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string last = "\nits last words\n";
    EXPECT_EQ(::pwrite(fd, last.data(), last.size(), off_t(4) << 30), ssize_t(last.size()));
    ::close(fd);
  }
  const fs::path device = CrashLog(999998);
  fs::create_symlink("/dev/zero", device);
  const fs::path reported = test::TestFolder() / "reported.txt";
  const ChildEnd end = RunInChild([&] {
    TCustomLog log;
    ConfigureProgramLogFiles(log);
    std::ofstream out(reported);
    for (const std::string& f : StartReportingCrashLogs(log))
      out << f << "\n";
    for (const auto& r : log.LogEvents())
      out << r->Unlocalised << "\n";
    log.Stop();
  });
  EXPECT_TRUE(end.ended);
  EXPECT_LT(end.max_rss_kib, 400 * 1024);
  const std::string text = ReadFile(reported);
  EXPECT_EQ(text.find(huge.string() + "\n"), 0u) << text;
  EXPECT_NE(text.find("> its last words"), std::string::npos) << text;
  EXPECT_EQ(text.find(device.string()), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(huge));
  EXPECT_TRUE(fs::is_symlink(device));
}

} // namespace
} // namespace qv
