// The built program started as the user would start it several times, stopped by signals,
// and given switches it does not know.
#include "app/convert_checks.h"
#include "app/instances.h"
#include "app_support.h"
#include "common/loop_mount.h"
#include "common/media_fixture.h"
#include "common/system_reason.h"
#include "leftover_checks.h"
#include "platform/process_lock.h"
#include "program_background_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// Holds an flock on a file from a process of its own while it lives.
class FlockHolder
{
public:
  explicit FlockHolder(const fs::path& file)
  {
    fs::create_directories(file.parent_path());
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
      (void)!::write(ready[1], &ok, 1);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~FlockHolder()
  {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Held() const { return held_; }
  pid_t Pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The environment entry that has a run stop itself at step.
std::string PauseEnv(const std::string& step)
{
  return "QV_PAUSE_AT=" + step;
}

// Waits until run stops itself at step, then sends it sig there and lets it go on: the signal
// is the first thing it meets past the step. False when the run ended first.
bool SignalAtStep(ProgramRun& run, const std::string& step, int sig)
{
  if (!run.WaitPaused(step)) return false;
  run.Signal(sig);
  run.Signal(SIGCONT);
  return true;
}

class Instances : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Short: a socket's path has room for about a hundred bytes.
    root_ = fs::path(QV_TEST_BUILD_DIR) / "ai" / std::to_string(::getpid());
    fs::remove_all(root_);
    fs::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Long enough to be caught converting.
  static std::string LongSource()
  {
    return MakeMedia("long_small.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=300 -f lavfi -i "
                                       "sine=frequency=440:sample_rate=48000:duration=300 -c:v libx264 "
                                       "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  }
  static std::string ShortSource() { return MakeMedia("short_small.mp4", kShortSmallArgs); }
  // 40 s: short enough to finish, long enough to be caught writing.
  static std::string MediumSource()
  {
    return MakeMedia("medium_small.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=40 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000:duration=40 -c:v libx264 "
                                         "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  }
  // A short file under the name of a longer one, in a folder of its own: its DVD folder takes
  // the same name as the longer file's, so a run of it meets what that one left.
  std::string TwinOf(const std::string& source, const std::string& name) const
  {
    fs::create_directories(root_ / "twin");
    fs::copy_file(source, root_ / "twin" / name);
    return (root_ / "twin" / name).string();
  }
  fs::path WorkingFolder(const std::string& home) const { return root_ / home / "Documents" / "QuivandaDVD"; }
  fs::path DvdFolder(const std::string& home, const std::string& name) const
  {
    return WorkingFolder(home) / name;
  }
  // The partial image a run writes beside a DVD folder's image; empty when there is none.
  static fs::path PartialImage(const fs::path& dvd)
  {
    const std::string stem = dvd.filename().string() + ".iso.part";
    std::error_code ec;
    for (fs::directory_iterator it(dvd.parent_path(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().find(stem) != std::string::npos) return it->path();
    return {};
  }
  // Every entry below a folder with its kind and content (a link: where it points).
  static std::map<std::string, std::string> Snapshot(const fs::path& dir)
  {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string rel = it->path().lexically_relative(dir).string();
      if (it->is_symlink()) {
        out[rel] = "link " + fs::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        out[rel] = "folder";
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[rel] = bytes.str();
      }
    }
    return out;
  }
  std::string CompletionStatus(const std::string& home) const
  {
    std::ifstream in(root_ / home / "config" / "qel" / "settings.reg");
    std::string line, found;
    while (std::getline(in, line))
      if (line.rfind("Completion_Status=", 0) == 0) found = line.substr(line.find('=') + 1);
    return found;
  }
  fs::path root_;
};

TEST_F(Instances, UnknownSwitchIsABadArgument)
{
  for (std::string bad : {"bogus=1", "--help", "-h", "/?"}) {
    ProgramRun r(root_ / "home", {bad}, root_ / "run");
    EXPECT_EQ(r.Exit(), 4) << bad;
    const std::string out = r.Output();
    EXPECT_NE(out.find("unknown switch \"" + bad + "\""), std::string::npos) << out;
    for (const char* sw :
         {"file=", "fl=", "auto=", "overwrite=", "shutdown", "close", "menu=", "preview", "-co or /co",
          "priority=", "video_encoder_preset=", "targetsize=", "burn=", "writer=", "text_resize="})
      EXPECT_NE(out.find("\n  " + std::string(sw)), std::string::npos) << sw << "\n" << out;
    EXPECT_NE(out.find("Exit status: 0 converted, 1 conversion failed, 2 cancelled"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Nothing to do"), std::string::npos) << out;
  }
}

TEST_F(Instances, SeventhStartIsToldItsFilesWereNotTaken)
{
  const std::string longSource = LongSource(), shortSource = ShortSource();
  ASSERT_FALSE(longSource.empty());
  ASSERT_FALSE(shortSource.empty());
  // Five instances run (this test holds their slots); the first converts.
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  std::vector<std::unique_ptr<ProcessLock>> held;
  for (int i = 1; i < kMaxInstances; ++i) {
    held.push_back(ProcessLock::TryAcquire(TInstanceSlot::LockName(i)));
    ASSERT_NE(held.back(), nullptr);
  }
  ProgramRun first(root_ / "first", {"file=" + longSource, "auto=true", "overwrite=true"}, root_ / "run");
  ASSERT_TRUE(first.WaitFor("Converting:")) << first.Output();

  ProgramRun seventh(root_ / "seventh", {"file=" + shortSource, "auto=true"}, root_ / "run");
  EXPECT_EQ(seventh.Exit(), 4) << seventh.Output();
  EXPECT_NE(seventh.Output().find("1 file(s) not taken by the running instance: the running instance has no "
                                  "window to add them to its project"),
            std::string::npos)
      << seventh.Output();
  // The running instance writes its log line on its own time.
  EXPECT_TRUE(first.WaitFor("1 file(s) handed over by another start refused", 120)) << first.Output();
  EXPECT_FALSE(fs::exists(DvdFolder("seventh", "short_small")));
}

TEST_F(Instances, StopSignalCancelsTheConversionAndRemovesItsOutput)
{
  const std::string source = LongSource();
  ASSERT_FALSE(source.empty());
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const std::string home = "home" + std::to_string(sig);
    ProgramRun r(root_ / home, {"file=" + source, "auto=true", "overwrite=true"}, root_ / "run", {},
                 {PauseEnv("title-vobu")});
    // Caught once the first title's files are being written.
    ASSERT_TRUE(SignalAtStep(r, "title-vobu", sig)) << r.Output();
    EXPECT_EQ(r.Exit(), 2) << sig << "\n" << r.Output();
    EXPECT_EQ(CompletionStatus(home), "1:cancelled") << sig; // a text value
    EXPECT_FALSE(fs::exists(DvdFolder(home, "long_small"))) << sig << "\n" << r.Output();
  }
}

TEST_F(Instances, SecondStopSignalEndsAtOnce)
{
  const std::string source = LongSource();
  ASSERT_FALSE(source.empty());
  ProgramRun r(root_ / "home", {"file=" + source, "auto=true", "overwrite=true"}, root_ / "run", {},
               {PauseEnv("title-vobu")});
  ASSERT_TRUE(SignalAtStep(r, "title-vobu", SIGTERM)) << r.Output();
  // Sent together, the kernel hands the lower-numbered SIGINT over first: wait until the
  // first one has been taken as the cancel.
  ASSERT_TRUE(r.WaitFor("Signal 15 received")) << r.Output();
  r.Signal(SIGINT);
  const int status = r.Wait();
  // Either the second signal ended it, or the cancel it started had already finished.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 2))
      << status << "\n"
      << r.Output();
}

TEST_F(Instances, LocksPreparedByAnotherUserInTheTemporaryFolderAreNotUsed)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  // Without XDG_RUNTIME_DIR: someone has taken every instance slot in the temporary folder,
  // listens on the first one's socket and made the per-user folder a link to it.
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  std::vector<int> locks;
  for (int i = 0; i < kMaxInstances; ++i) {
    const fs::path f = tmp / ("qel-" + TInstanceSlot::LockName(i) + ".lock");
    int fd = ::open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    locks.push_back(fd);
  }
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (tmp / "quivandadvd-handover-0.sock").string();
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  fs::create_directory_symlink(tmp, tmp / ("quivandadvd-" + std::to_string(::geteuid())));

  ProgramRun r(root_ / "victim", {"file=" + source, "auto=true", "close"}, {}, tmp);
  EXPECT_EQ(r.Exit(), 0) << r.Output();
  EXPECT_TRUE(fs::exists(DvdFolder("victim", "short_small") / "VIDEO_TS" / "VIDEO_TS.IFO")) << r.Output();
  EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0) << "the file names went to the listener";
  ::close(listener);
  for (int fd : locks)
    ::close(fd);
}

// Links planted at the DVD folder's and the image's places are refused whatever they point
// to, with overwrite and without: nothing outside the working folder changes.
TEST_F(Instances, LinksAtTheOutputPlacesNeverLeadTheRunOutside)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "empty");
  std::ofstream(outside / "decoy.iso") << "decoy";
  struct Case
  {
    const char* what;
    const char* place;
    fs::path target;
    bool image; // the run makes an image
  };
  const std::vector<Case> cases{
      {"folder to an empty folder", "short_small", outside / "empty", false},
      {"folder to a file", "short_small", outside / "decoy.iso", false},
      {"folder to nothing", "short_small", outside / "made", false},
      {"image to a file", "short_small.iso", outside / "decoy.iso", true},
      {"image to an empty folder", "short_small.iso", outside / "empty", true},
      {"image to nothing", "short_small.iso", outside / "made.iso", true},
  };
  int n = 0;
  for (bool overwrite : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (overwrite ? ", overwrite" : ""));
      const std::string home = "links" + std::to_string(++n);
      const fs::path place = WorkingFolder(home) / c.place;
      fs::create_directories(WorkingFolder(home));
      fs::create_symlink(c.target, place);
      const auto before = Snapshot(outside);
      std::vector<std::string> args{"file=" + source, "auto=true"};
      if (overwrite) args.push_back("overwrite=true");
      if (c.image) args.push_back("burn=true"); // without a writer: the image file
      ProgramRun r(root_ / home, args, root_ / "run");
      EXPECT_EQ(r.Exit(), 1) << r.Output();
      EXPECT_NE(r.Output().find(place.string() + "\" is a link"), std::string::npos) << r.Output();
      EXPECT_EQ(Snapshot(outside), before);
      EXPECT_TRUE(fs::is_symlink(place));
    }
}

// Two runs on one DVD folder: the second is refused at once with the bad-arguments status,
// names the folder and leaves it to the first, with overwrite and without.
TEST_F(Instances, ASecondRunOnTheSameDvdFolderIsRefused)
{
  const std::string longSource = LongSource(), shortSource = ShortSource();
  ASSERT_FALSE(longSource.empty());
  ASSERT_FALSE(shortSource.empty());
  // Two sources of one name give one DVD folder.
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "c");
  fs::copy_file(longSource, root_ / "a" / "twin.mp4");
  fs::copy_file(shortSource, root_ / "c" / "twin.mp4");
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
    const std::string home = overwrite ? "twin_o" : "twin";
    std::vector<std::string> first{"file=" + (root_ / "a" / "twin.mp4").string(), "auto=true"},
        second{"file=" + (root_ / "c" / "twin.mp4").string(), "auto=true"};
    if (overwrite) {
      first.push_back("overwrite=true");
      second.push_back("overwrite=true");
    }
    // The first stays stopped while its title is being written.
    ProgramRun one(root_ / home, first, root_ / "run", {}, {PauseEnv("title-vobu")});
    const fs::path dvd = DvdFolder(home, "twin");
    ASSERT_TRUE(one.WaitPaused("title-vobu")) << one.Output();
    ProgramRun two(root_ / home, second, root_ / "run");
    EXPECT_EQ(two.Exit(), 4) << two.Output();
    EXPECT_NE(two.Output().find("\"" + dvd.string() + "\" is being written by another run"),
              std::string::npos)
        << two.Output();
    EXPECT_EQ(two.Output().find("\n" + dvd.string() + "\n"), std::string::npos) << two.Output();
    // The first goes on with its own folder until it is stopped.
    EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VTS_01_1.VOB"));
    one.Signal(SIGTERM);
    one.Signal(SIGCONT);
    EXPECT_EQ(one.Exit(), 2) << one.Output();
    EXPECT_FALSE(fs::exists(dvd)) << one.Output();
    EXPECT_FALSE(fs::exists(TOutputLock::FileFor(dvd.string())));
  }
}

// A halt sent by another program mid-conversion is a cancel: the partial folder goes, the
// status says cancelled and the run ends with the cancel's exit status.
TEST_F(Instances, RemoteHaltCancelsTheConversionAndRemovesItsOutput)
{
  const std::string source = LongSource();
  ASSERT_FALSE(source.empty());
  std::istringstream bus(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
  std::string address;
  long daemon = 0;
  bus >> address >> daemon;
  ASSERT_FALSE(address.empty());
  ASSERT_GT(daemon, 0);
  struct EndBus
  {
    long pid;
    ~EndBus() { ::kill(pid_t(pid), SIGTERM); }
  } endBus{daemon};
  ProgramRun r(root_ / "halt", {"file=" + source, "auto=true", "overwrite=true"}, root_ / "run", {},
               {"DBUS_SESSION_BUS_ADDRESS=" + address, PauseEnv("title-vobu")});
  const fs::path dvd = DvdFolder("halt", "long_small");
  ASSERT_TRUE(r.WaitPaused("title-vobu")) << r.Output();
  // The first instance has index 0: its commands carry 0 * 256 + 1; 9 is the halt. Sent
  // without waiting for a reply, it waits for the run on the bus until the run goes on.
  RunCommand("DBUS_SESSION_BUS_ADDRESS='" + address +
             "' dbus-send --session --type=method_call --dest=org.quivanda.QuivandaDVD.i0 "
             "/org/quivanda/QuivandaDVD/0 org.quivanda.QuivandaDVD.Remote.Command int64:1 int64:9");
  r.Signal(SIGCONT);
  EXPECT_EQ(r.Exit(), 2) << r.Output();
  EXPECT_EQ(CompletionStatus("halt"), "1:cancelled");
  EXPECT_FALSE(fs::exists(dvd)) << r.Output();
}

// A DVD folder removed while it is written, or a source cut short while it is read, makes a
// failed conversion that says why and prints no folder.
TEST_F(Instances, OutputRemovedOrSourceCutShortIsAFailure)
{
  const std::string source = MediumSource();
  ASSERT_FALSE(source.empty());
  {
    SCOPED_TRACE("folder removed");
    ProgramRun r(root_ / "gone", {"file=" + source, "auto=true", "overwrite=true"}, root_ / "run", {},
                 {PauseEnv("title-vobu")});
    const fs::path dvd = DvdFolder("gone", "medium_small");
    ASSERT_TRUE(r.WaitPaused("title-vobu")) << r.Output();
    fs::remove_all(dvd);
    r.Signal(SIGCONT);
    EXPECT_EQ(r.Exit(), 1) << r.Output();
    // Seen while it is written, or when the built disc is read back.
    const bool told = r.Output().find("is no longer the folder this run made") != std::string::npos ||
                      r.Output().find("The DVD is not usable") != std::string::npos;
    EXPECT_TRUE(told) << r.Output();
    EXPECT_EQ(r.Output().find("\n" + dvd.string() + "\n"), std::string::npos) << r.Output();
  }
  {
    SCOPED_TRACE("source cut short");
    fs::create_directories(root_ / "cut");
    const fs::path clip = root_ / "cut" / "clip.mp4";
    fs::copy_file(LongSource(), clip);
    ProgramRun r(root_ / "cut", {"file=" + clip.string(), "auto=true", "overwrite=true"}, root_ / "run", {},
                 {PauseEnv("title-vobu")});
    ASSERT_TRUE(r.WaitPaused("title-vobu")) << r.Output();
    fs::resize_file(clip, fs::file_size(clip) / 4);
    r.Signal(SIGCONT);
    EXPECT_EQ(r.Exit(), 1) << r.Output();
    EXPECT_NE(r.Output().find("\"" + clip.string() + "\" was cut short while it was read"), std::string::npos)
        << r.Output();
    EXPECT_NE(r.Output().find("are missing"), std::string::npos) << r.Output();
  }
}

// A flock held on the settings by another process delays a run only a few seconds: it says
// which lock and who holds it, then goes on without saving its settings; a stop signal ends
// the wait at once.
TEST_F(Instances, ASettingsLockHeldElsewhereDelaysTheRunOnlyAWhile)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped while waiting" : "waited out");
    const std::string home = stop ? "lock_stop" : "lock_wait";
    const fs::path config = root_ / home / "config";
    StoreRunSettings(config.string());
    const fs::path settings = config / "qel" / "settings.reg", lock = config / "qel" / "settings.lock";
    const std::string before = ReadFile(settings);
    FlockHolder holder(lock);
    ASSERT_TRUE(holder.Held());
    ChildSetup setup;
    setup.store_settings = false; // stored above, before the lock was taken
    // Stopped, where it is, as it begins to wait.
    std::vector<std::string> pause;
    if (stop) pause.push_back(PauseEnv("settings-lock-wait"));
    ProgramRun r(root_ / home, {"file=" + source, "auto=true"}, root_ / "run", {}, pause, setup);
    const std::string held =
        "Settings lock \"" + lock.string() + "\" is held by process " + std::to_string(holder.Pid());
    if (stop) {
      ASSERT_TRUE(SignalAtStep(r, "settings-lock-wait", SIGTERM)) << r.Output();
      EXPECT_EQ(r.Exit(), 2) << r.Output();
      EXPECT_NE(r.Output().find(held), std::string::npos) << r.Output();
      EXPECT_NE(r.Output().find("was not waited for: the program is asked to stop"), std::string::npos)
          << r.Output();
      EXPECT_FALSE(fs::exists(DvdFolder(home, "short_small")));
    } else {
      EXPECT_EQ(r.Exit(), 0) << r.Output();
      EXPECT_NE(r.Output().find(held), std::string::npos) << r.Output();
      EXPECT_NE(r.Output().find("is still held; the program goes on without saving its settings"),
                std::string::npos)
          << r.Output();
      EXPECT_TRUE(fs::exists(DvdFolder(home, "short_small") / "VIDEO_TS" / "VIDEO_TS.IFO")) << r.Output();
    }
    EXPECT_EQ(ReadFile(settings), before) << "nothing is saved while another process holds the lock";
  }
}

// Without a window, a run stopped by a signal removes the DVD folder it made whatever the
// end-of-run switches say, and the next plain run of that output starts; a folder that was
// there before the run is left where it is.
TEST_F(Instances, AStoppedRunRemovesTheFolderItMadeAndOnlyThat)
{
  const std::string longSource = LongSource(), shortSource = ShortSource();
  ASSERT_FALSE(longSource.empty());
  ASSERT_FALSE(shortSource.empty());
  const std::string twin = TwinOf(shortSource, "long_small.mp4");
  struct Case
  {
    const char* what;
    std::vector<std::string> switches;
    bool there_before; // an empty folder of the user's at the DVD folder's place
  };
  const std::vector<Case> cases{
      {"close at the end", {"close"}, false},
      {"folder there before", {}, true},
      {"folder there before, close at the end", {"close"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = "made" + std::to_string(++n);
    const fs::path dvd = DvdFolder(home, "long_small");
    if (c.there_before) fs::create_directories(dvd);
    std::vector<std::string> args{"file=" + longSource, "auto=true"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    ProgramRun r(root_ / home, args, root_ / "run", {}, {PauseEnv("title-vobu")});
    ASSERT_TRUE(SignalAtStep(r, "title-vobu", SIGTERM)) << r.Output();
    EXPECT_EQ(r.Exit(), 2) << r.Output();
    EXPECT_FALSE(fs::exists(TOutputLock::FileFor(dvd.string())));
    if (c.there_before) {
      EXPECT_TRUE(fs::is_directory(dvd)) << r.Output();
      EXPECT_NE(r.Output().find("Folder \"" + dvd.string() + "\" was there before this run"),
                std::string::npos)
          << r.Output();
      continue;
    }
    EXPECT_FALSE(fs::exists(dvd)) << r.Output();
    EXPECT_NE(r.Output().find("Partial DVD folder \"" + dvd.string() + "\" removed"), std::string::npos)
        << r.Output();
    ProgramRun next(root_ / home, {"file=" + twin, "auto=true"}, root_ / "run");
    EXPECT_EQ(next.Exit(), 0) << next.Output();
    EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << next.Output();
  }
}

// A run killed while it wrote leaves its lock file, its partial DVD folder or image: the next
// run of the same output clears them, with overwrite and without, and says so.
TEST_F(Instances, WhatAKilledRunLeftIsClearedByTheNextRun)
{
  const std::string longSource = LongSource(), mediumSource = MediumSource(), shortSource = ShortSource();
  ASSERT_FALSE(longSource.empty());
  ASSERT_FALSE(mediumSource.empty());
  ASSERT_FALSE(shortSource.empty());
  fs::create_directories(root_ / "twin");
  for (const char* name : {"long_small.mp4", "medium_small.mp4"})
    fs::copy_file(shortSource, root_ / "twin" / name);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
    const std::string home = overwrite ? "killed_o" : "killed";
    const fs::path dvd = DvdFolder(home, "long_small");
    {
      ProgramRun killed(root_ / home, {"file=" + longSource, "auto=true"}, root_ / "run", {},
                        {PauseEnv("title-vobu")});
      ASSERT_TRUE(SignalAtStep(killed, "title-vobu", SIGKILL)) << killed.Output();
      killed.Wait();
    }
    ASSERT_TRUE(fs::exists(TOutputLock::FileFor(dvd.string())));
    std::vector<std::string> args{"file=" + (root_ / "twin" / "long_small.mp4").string(), "auto=true"};
    if (overwrite) args.push_back("overwrite=true");
    ProgramRun next(root_ / home, args, root_ / "run");
    ExpectPartialDvdFolderRemade(next, dvd);
    EXPECT_FALSE(fs::exists(TOutputLock::FileFor(dvd.string())));
  }
  {
    SCOPED_TRACE("image");
    const fs::path dvd = DvdFolder("killed_image", "medium_small");
    // Killed once the lock records the partial image (one made and not yet recorded is no
    // proven leftover, and stays).
    {
      ProgramRun killed(root_ / "killed_image",
                        {"file=" + mediumSource, "auto=true", "overwrite=true", "burn=true"}, root_ / "run",
                        {}, {PauseEnv("image-recorded")});
      ASSERT_TRUE(SignalAtStep(killed, "image-recorded", SIGKILL)) << killed.Output();
      killed.Wait();
    }
    const fs::path partial = PartialImage(dvd);
    ASSERT_FALSE(partial.empty());
    ProgramRun next(root_ / "killed_image",
                    {"file=" + (root_ / "twin" / "medium_small.mp4").string(), "auto=true", "overwrite=true"},
                    root_ / "run");
    EXPECT_EQ(next.Exit(), 0) << next.Output();
    EXPECT_FALSE(fs::exists(partial)) << next.Output();
    EXPECT_NE(next.Output().find("Partial image \"" + partial.string() +
                                 "\" left by a run that was stopped is removed"),
              std::string::npos)
        << next.Output();
  }
}

// The lock beside a DVD folder, as a run of this program writes it, with lines of records.
void WriteLock(const fs::path& dvd, const std::string& records)
{
  const fs::path lock = TOutputLock::FileFor(dvd.string());
  std::ofstream(lock) << "QuivandaDVD output lock\n" << records;
  fs::permissions(lock, fs::perms(0600));
}

std::string FolderRecord(const fs::path& dvd, const std::string& token)
{
  struct stat st
  {
  };
  ::lstat(dvd.c_str(), &st);
  return "folder " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) +
         (token.empty() ? std::string() : " " + token) + "\n";
}

// A disc the user keeps at the DVD folder's name is never removed because of a lock beside
// it, whatever the lock says: one crafted by hand, the lock of a killed run whose folder the
// user replaced with a copy of their own (it may get the same inode), a lock planted by
// another user of a shared working folder, one others could write, a second name of a lock.
// The run asks, as without a lock, and keeps the disc (cancelled).
TEST_F(Instances, ALockBesideTheOutputNeverCostsTheUserTheirDisc)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  // The user's disc, made once and copied to each case's working folder.
  const fs::path master = DvdFolder("disc", "short_small");
  {
    ProgramRun r(root_ / "disc", {"file=" + source, "auto=true", "close"}, root_ / "run");
    ASSERT_EQ(r.Exit(), 0) << r.Output();
  }
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case
  {
    const char* what;
    std::function<void(const fs::path& dvd)> plant;
    const char* said; // what the log says of the folder
  };
  const std::vector<Case> cases{
      {"a crafted lock", [](const fs::path& d) { WriteLock(d, FolderRecord(d, "")); },
       "does not prove it made it"},
      {"a killed run's lock, the user's copy at the name",
       [&](const fs::path& d) { WriteLock(d, FolderRecord(d, token)); },
       "does not carry the mark of the run that made it"},
      {"the mark too, on a whole disc",
       [&](const fs::path& d) {
         WriteLock(d, FolderRecord(d, token));
         std::ofstream(d / kRunMarkName) << token << "\n";
       },
       "holds a whole DVD"},
      {"another user's lock in a shared folder",
       [&](const fs::path& d) {
         fs::permissions(d.parent_path(), fs::perms(01777));
         WriteLock(d, FolderRecord(d, token));
         ASSERT_EQ(::chown(TOutputLock::FileFor(d.string()).c_str(), 4242, 4242), 0);
       },
       "nothing it lists is removed"},
      {"a lock others may write",
       [&](const fs::path& d) {
         WriteLock(d, FolderRecord(d, token));
         fs::permissions(TOutputLock::FileFor(d.string()), fs::perms(0666));
       },
       "nothing it lists is removed"},
      {"a lock with a second name",
       [&](const fs::path& d) {
         WriteLock(d, FolderRecord(d, token));
         fs::create_hard_link(TOutputLock::FileFor(d.string()),
                              d.parent_path().parent_path() / "backup.lock");
       },
       "nothing it lists is removed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = "keep" + std::to_string(++n);
    const fs::path dvd = DvdFolder(home, "short_small");
    fs::create_directories(dvd.parent_path());
    fs::copy(master, dvd, fs::copy_options::recursive);
    // The same source makes the same disc again: the time of a file tells the user's from a
    // new one.
    const fs::path ifo = dvd / "VIDEO_TS" / "VIDEO_TS.IFO";
    const auto kept = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(ifo, kept);
    c.plant(dvd);
    const auto before = Snapshot(dvd);
    const fs::path backup = dvd.parent_path().parent_path() / "backup.lock";
    const std::string backupBefore = fs::exists(backup) ? ReadFile(backup) : std::string();
    ProgramRun r(root_ / home, {"file=" + source, "auto=true", "close"}, root_ / "run");
    EXPECT_EQ(r.Exit(), 2) << r.Output();
    EXPECT_EQ(Snapshot(dvd), before) << r.Output();
    EXPECT_TRUE(fs::exists(ifo) && fs::last_write_time(ifo) == kept) << "the user's disc, not one made again";
    EXPECT_NE(r.Output().find(c.said), std::string::npos) << r.Output();
    EXPECT_FALSE(fs::exists(TOutputLock::FileFor(dvd.string())));
    if (!backupBefore.empty()) {
      EXPECT_EQ(ReadFile(backup), backupBefore) << "a second name of the lock is never written";
    }
  }
}

// A file of the user's at the name an older version wrote its partial image under is no file
// of the run's: it stays, with a lock of a killed run that names an image and without one.
TEST_F(Instances, AUsersFileAtThePartialImagesOldNameStays)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  struct Case
  {
    const char* what;
    const char* records; // of the lock beside the folder; none when null
  };
  const std::vector<Case> cases{{"no lock", nullptr}, {"a killed run's lock naming the image", "image\n"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = "part" + std::to_string(++n);
    const fs::path dvd = DvdFolder(home, "short_small"), mine = dvd.string() + ".iso.part";
    fs::create_directories(dvd.parent_path());
    std::ofstream(mine, std::ios::binary) << std::string(200000, 'q');
    if (c.records) WriteLock(dvd, c.records);
    ProgramRun r(root_ / home, {"file=" + source, "auto=true", "close", "burn=true"}, root_ / "run");
    EXPECT_EQ(r.Exit(), 0) << r.Output();
    ASSERT_TRUE(fs::exists(mine)) << r.Output();
    EXPECT_EQ(fs::file_size(mine), 200000u);
    EXPECT_TRUE(fs::exists(dvd.string() + ".iso")) << r.Output();
    EXPECT_TRUE(PartialImage(dvd) == mine) << "no partial image of the run's is left";
  }
}

// The DVD folder removed once burnt is the one the run made: a copy of the user's put at its
// name while the image was written is kept, and the log says so.
TEST_F(Instances, TheFolderRemovedAfterABurnIsTheOneTheRunMade)
{
  const std::string source = MediumSource();
  ASSERT_FALSE(source.empty());
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "the user's copy put at its name" : "left alone");
    const std::string home = swap ? "burnt_swap" : "burnt";
    const fs::path dvd = DvdFolder(home, "medium_small"), moved = dvd.string() + ".moved";
    std::vector<std::string> pause;
    if (swap) pause.push_back(PauseEnv("image-recorded"));
    ProgramRun r(root_ / home, {"file=" + source, "auto=true", "overwrite=true", "burn=true", "close"},
                 root_ / "run", {}, pause);
    // Stopped as the image is being written; the folder is swapped meanwhile.
    if (swap) {
      ASSERT_TRUE(r.WaitPaused("image-recorded")) << r.Output();
      fs::rename(dvd, moved);
      fs::copy(moved, dvd, fs::copy_options::recursive);
      r.Signal(SIGCONT);
    }
    const int exit = r.Exit();
    const std::string output = r.Output();
    EXPECT_EQ(exit, 0) << output;
    EXPECT_TRUE(fs::exists(dvd.string() + ".iso")) << output;
    if (!swap) {
      EXPECT_FALSE(fs::exists(dvd)) << output;
      continue;
    }
    EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << output;
    EXPECT_NE(output.find("\"" + dvd.string() + "\" is no longer the folder this run made"),
              std::string::npos)
        << output;
  }
}

// A file a burn made in place of a drive ("stdio:") that a second stop signal or a kill left
// is at a path the user named: the next run of the same output never removes it, whatever
// was written into it since, even at once, and names the partial disc in its log.
TEST_F(Instances, AFileABurnMadeInPlaceOfADriveIsKeptByTheNextRun)
{
  const std::string source = MediumSource(), shortSource = ShortSource();
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(shortSource.empty());
  const std::string twin = TwinOf(shortSource, "medium_small.mp4");
  struct Case
  {
    const char* what;
    bool kill;     // SIGKILL instead of two stop signals
    bool appended; // the user added a line to it right after the kill
    bool replaced; // the user put a file of their own at its name since
  };
  const std::vector<Case> cases{{"a second stop signal", false, false, false},
                                {"killed", true, false, false},
                                {"killed, a line appended at once", true, true, false},
                                {"replaced since", true, false, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = "drive" + std::to_string(++n);
    const fs::path disc = root_ / home / "disc.img";
    bool caught = false, tookBack = false;
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
      std::error_code ec;
      fs::remove(disc, ec);
      ProgramRun r(root_ / home,
                   {"file=" + source, "auto=true", "burn=true", "writer=stdio:" + disc.string()},
                   root_ / "run", {}, {PauseEnv("drive-recorded")});
      // Stopped only once the lock records the file: one not yet recorded is no proven
      // leftover, and stays.
      caught = SignalAtStep(r, "drive-recorded", c.kill ? SIGKILL : SIGTERM);
      if (caught && !c.kill) {
        // The second once the first is taken (two at once would be one).
        r.WaitFor("the burn is cancelled", 10);
        r.Signal(SIGTERM);
      }
      r.Wait();
      // The first signal's cancel may take back the partial disc this run made before the
      // second signal ends the process: then nothing is left, and the stop is tried again.
      if (caught && !c.kill && !fs::exists(disc, ec)) {
        caught = false;
        tookBack = true;
      }
    }
    if (!caught && tookBack) {
      std::printf("%s: each cancel took back its partial disc before the second signal\n", c.what);
      continue;
    }
    ASSERT_TRUE(caught);
    ASSERT_TRUE(fs::exists(disc));
    if (c.appended) std::ofstream(disc, std::ios::app) << "the user's line\n";
    if (c.replaced) {
      fs::remove(disc);
      std::ofstream(disc) << "the user's";
    }
    const std::string before = ReadFile(disc);
    ProgramRun next(root_ / home, {"file=" + twin, "auto=true", "overwrite=true"}, root_ / "run");
    EXPECT_EQ(next.Exit(), 0) << next.Output();
    ASSERT_TRUE(fs::exists(disc)) << next.Output();
    EXPECT_TRUE(ReadFile(disc) == before);
    if (!c.replaced) {
      EXPECT_NE(next.Output().find("File \"" + disc.string() + "\" holds the partial disc"),
                std::string::npos)
          << next.Output();
    }
  }
}

// A file-size limit (ulimit -f) below a VOB or below the image ends the run as a full disk
// does: the conversion fails, the image is not made, nothing partial stays, and the message
// names the file and the limit.
TEST_F(Instances, AFileSizeLimitEndsTheRunAsAFullDiskDoes)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  const fs::path dvd = DvdFolder("fsize", "short_small"), image = dvd.string() + ".iso";
  {
    SCOPED_TRACE("below a VOB");
    ChildSetup setup;
    setup.file_limit = 512 << 10;
    ProgramRun r(root_ / "fsize", {"file=" + source, "auto=true", "overwrite=true"}, root_ / "run", {}, {},
                 setup);
    const int status = r.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << r.Output();
    EXPECT_EQ(WEXITSTATUS(status), 1) << r.Output();
    // The run's language is the session's, without its LC_ALL.
    EXPECT_NE(r.Output().find("cannot be written: " + SystemReason(EFBIG, {"LC_ALL"}) +
                              " (the file-size limit of this process is 524288 bytes)"),
              std::string::npos)
        << r.Output();
    for (const char* name : {"VTS_01_1.VOB", "Muxer.Tmp"})
      EXPECT_FALSE(fs::exists(dvd / "VIDEO_TS" / name)) << name;
    EXPECT_FALSE(fs::exists(TOutputLock::FileFor(dvd.string())));
  }
  // The image's size, and a limit above every file of the folder but below the image.
  std::uintmax_t imageBytes = 0;
  {
    ProgramRun r(root_ / "fsize", {"file=" + source, "auto=true", "overwrite=true", "burn=true"},
                 root_ / "run");
    ASSERT_EQ(r.Exit(), 0) << r.Output();
    imageBytes = fs::file_size(image);
    fs::remove(image);
  }
  {
    SCOPED_TRACE("below the image");
    ChildSetup setup;
    setup.file_limit = static_cast<long long>(imageBytes) - (8 << 10);
    ProgramRun r(root_ / "fsize", {"file=" + source, "auto=true", "overwrite=true", "burn=true"},
                 root_ / "run", {}, {}, setup);
    const int status = r.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << r.Output();
    EXPECT_EQ(WEXITSTATUS(status), 3) << r.Output();
    EXPECT_NE(r.Output().find("the image " + image.string() + " takes " + std::to_string(imageBytes) +
                              " bytes, more than the file-size limit of this process (" +
                              std::to_string(setup.file_limit) + " bytes)"),
              std::string::npos)
        << r.Output();
    EXPECT_FALSE(fs::exists(image));
    EXPECT_TRUE(PartialImage(dvd).empty());
    EXPECT_FALSE(fs::exists(TOutputLock::FileFor(dvd.string())));
  }
}

// Stop signals are taken from the program's first instant; a reader of standard output that
// has gone does not end a finished run.
TEST_F(Instances, AnEarlySignalCancelsAndAClosedOutputPipeIsNoEnd)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  {
    SCOPED_TRACE("signal as the log starts");
    // The crash log's lock is among the first things the program makes, as its log starts.
    ProgramRun r(root_ / "early", {"file=" + source, "auto=true"}, root_ / "run", {},
                 {PauseEnv("crash-log-locked")});
    const std::string crash = "Quivanda_crash_PID" + std::to_string(r.Pid());
    ASSERT_TRUE(SignalAtStep(r, "crash-log-locked", SIGTERM)) << r.Output();
    const int status = r.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << r.Output();
    EXPECT_EQ(WEXITSTATUS(status), 2) << r.Output();
    std::error_code ec;
    for (fs::directory_iterator it(root_ / "early" / "state" / "qel", ec), end; !ec && it != end;
         it.increment(ec))
      EXPECT_NE(it->path().filename().string().rfind(crash, 0), 0u) << it->path();
  }
  {
    SCOPED_TRACE("standard output closed");
    ChildSetup setup;
    setup.closed_stdout = true;
    ProgramRun r(root_ / "pipe", {"file=" + source, "auto=true"}, root_ / "run", {}, {}, setup);
    const int status = r.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << r.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << r.Output();
    EXPECT_TRUE(fs::exists(DvdFolder("pipe", "short_small") / "VIDEO_TS" / "VIDEO_TS.IFO"));
  }
}

// A write of the settings or of the log killed on the way leaves its temporary file beside
// the target: the next run removes those whose writer has ended, and says so in the log;
// one of a writer that still runs is left to it.
TEST_F(Instances, TemporariesOfAKilledWriteAreClearedByTheNextRun)
{
  const fs::path home = root_ / "temps";
  StoreRunSettings((home / "config").string());
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended), running = std::to_string(::getpid());
  const fs::path settings = home / "config" / "qel", logs = home / "state" / "qel";
  fs::create_directories(logs);
  const fs::path deadSettings = settings / ("settings.reg.tmp." + dead + ".0123456789");
  const fs::path deadLog = logs / ("QuivandaDvd.log.tmp." + dead + ".abcdefghij");
  const fs::path liveSettings = settings / ("settings.reg.tmp." + running + ".0123456789");
  // What a write of each had put in before it was killed.
  for (const fs::path& p : {deadSettings, liveSettings})
    std::ofstream(p) << "QEL-SETTINGS 1\n[Soft";
  std::ofstream(deadLog) << "\xEF\xBB\xBF"
                            "2026-01-02 03:04:05\tInfo        \tStar";

  ChildSetup setup;
  setup.store_settings = false; // a store by this process would clear them first
  ProgramRun r(home, {"file=" + (root_ / "missing.mp4").string(), "auto=true", "close"}, root_ / "run", {},
               {}, setup);
  EXPECT_EQ(r.Exit(), 4) << r.Output();
  EXPECT_FALSE(fs::exists(deadSettings)) << r.Output();
  EXPECT_FALSE(fs::exists(deadLog)) << r.Output();
  EXPECT_TRUE(fs::exists(liveSettings)) << r.Output();
  std::ifstream in(logs / "QuivandaDvd.log");
  std::stringstream log;
  log << in.rdbuf();
  for (const fs::path& p : {deadSettings, deadLog})
    EXPECT_NE(log.str().find("\"" + p.string() + "\" was left by a"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find(liveSettings.string()), std::string::npos) << log.str();
}

// The places the tests below run at: the working folder on the build folder's file system, the
// same with calls refused through the platform's seam, and real file systems that lack them.
// Each run of a home there gets the place's folder as its working folder and the seam.
struct TPlaceRuns
{
  test::TestPlace& place;
  fs::path root;
  fs::path Home(const std::string& name) const
  {
    const fs::path home = root / name;
    fs::create_directories(home);
    StoreProgramSetting((home / "config").string(), "Gen_Workingfolder", place.folder.string());
    return home;
  }
  std::vector<std::string> Env(const std::string& pause = {}) const
  {
    std::vector<std::string> env;
    if (!place.refuse.empty()) env.push_back("QV_FS_REFUSE=" + place.refuse);
    if (!pause.empty()) env.push_back("QV_PAUSE_AT=" + pause);
    return env;
  }
};

// The hidden entries of a working folder other than the lock of a DVD folder.
std::vector<std::string> HiddenEntries(const fs::path& folder, const std::string& allowed_lock = {})
{
  std::vector<std::string> hidden;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && e.path().string() != allowed_lock) hidden.push_back(name);
  }
  return hidden;
}

// A run stopped at any step of a removal leaves what it removes (or what is left of it) at its
// name and nothing hidden: a run cancelled while it removes its partial DVD folder, and a run
// killed while it judges the user's disc that a dead run's lock names. The next run of the
// output finishes what the stopped one left and says so; the user's disc is as it was.
TEST_F(Instances, AStopAtAnyStepOfARemovalHidesNothing)
{
  const std::string longSource = LongSource(), shortSource = ShortSource();
  ASSERT_FALSE(longSource.empty());
  ASSERT_FALSE(shortSource.empty());
  const std::string twin = TwinOf(shortSource, "long_small.mp4");
  const fs::path master = DvdFolder("disc", "short_small");
  {
    ProgramRun r(root_ / "disc", {"file=" + shortSource, "auto=true", "close"}, root_ / "run");
    ASSERT_EQ(r.Exit(), 0) << r.Output();
  }
  auto places = test::TestPlaces(root_ / "places", "noreplace,btime");
  int row = 0;
  for (auto& place : places) {
    SCOPED_TRACE(place.what);
    const TPlaceRuns runs{place, root_ / ("p" + std::to_string(++row))};
    {
      SCOPED_TRACE("cancelled while it removes its partial folder");
      const fs::path home = runs.Home("cancel"), dvd = place.folder / "long_small";
      ProgramRun r(home, {"file=" + longSource, "auto=true"}, root_ / "run", {},
                   runs.Env("title-vobu,folder-entries"));
      ASSERT_TRUE(SignalAtStep(r, "title-vobu", SIGTERM)) << r.Output();
      ASSERT_TRUE(r.WaitPaused("folder-entries", 120)) << r.Output();
      r.Signal(SIGKILL);
      r.Wait();
      EXPECT_TRUE(fs::is_directory(dvd));
      EXPECT_EQ(HiddenEntries(place.folder, TOutputLock::FileFor(dvd.string())), std::vector<std::string>{});
      ProgramRun next(home, {"file=" + twin, "auto=true"}, root_ / "run", {}, runs.Env());
      ExpectPartialDvdFolderRemade(next, dvd);
      EXPECT_EQ(HiddenEntries(place.folder), std::vector<std::string>{});
      fs::remove_all(dvd);
    }
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(overwrite ? "killed while overwrite=true judges the user's disc"
                             : "killed while it judges the user's disc a dead run's lock names");
      const fs::path home = runs.Home("judge"), dvd = place.folder / "short_small";
      fs::copy(master, dvd, fs::copy_options::recursive);
      if (!overwrite) {
        WriteLock(dvd, FolderRecord(dvd, "0123456789abcdef0123456789abcdef"));
        std::ofstream(dvd / kRunMarkName) << "0123456789abcdef0123456789abcdef\n";
      }
      const auto before = Snapshot(dvd);
      std::vector<std::string> args{"file=" + shortSource, "auto=true", "close"};
      if (overwrite) args.push_back("overwrite=true");
      ProgramRun r(home, args, root_ / "run", {}, runs.Env("judge-folder"));
      ASSERT_TRUE(r.WaitPaused("judge-folder", 120)) << r.Output();
      r.Signal(SIGKILL);
      r.Wait();
      EXPECT_EQ(Snapshot(dvd), before);
      EXPECT_EQ(HiddenEntries(place.folder, TOutputLock::FileFor(dvd.string())), std::vector<std::string>{});
      fs::remove_all(dvd);
      std::error_code ec;
      fs::remove(TOutputLock::FileFor(dvd.string()), ec);
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// Where files have no birth time, the partial image of a run killed while it wrote it is
// cleared by the next run of the output, which says so; one stopped by a single signal clears
// it itself.
TEST_F(Instances, APartialImageNeverStaysHiddenWhereFilesHaveNoBirthTime)
{
  const std::string source = MediumSource(), shortSource = ShortSource();
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(shortSource.empty());
  const std::string twin = TwinOf(shortSource, "medium_small.mp4");
  auto places = test::TestPlaces(root_ / "places", "btime,noreplace");
  int row = 0;
  for (auto& place : places) {
    SCOPED_TRACE(place.what);
    const TPlaceRuns runs{place, root_ / ("p" + std::to_string(++row))};
    for (int sig : {SIGKILL, SIGTERM}) {
      SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped");
      const fs::path home = runs.Home(sig == SIGKILL ? "kill" : "term"), dvd = place.folder / "medium_small";
      fs::path partial;
      {
        // Stopped once the lock records the partial image.
        ProgramRun r(home, {"file=" + source, "auto=true", "overwrite=true", "burn=true"}, root_ / "run", {},
                     runs.Env("image-recorded"));
        ASSERT_TRUE(SignalAtStep(r, "image-recorded", sig)) << r.Output();
        partial = PartialImage(dvd);
        r.Wait();
      }
      if (sig == SIGTERM) {
        EXPECT_EQ(HiddenEntries(place.folder), std::vector<std::string>{});
        continue;
      }
      ASSERT_FALSE(partial.empty());
      ProgramRun next(home, {"file=" + twin, "auto=true", "overwrite=true"}, root_ / "run", {}, runs.Env());
      EXPECT_EQ(next.Exit(), 0) << next.Output();
      EXPECT_FALSE(fs::exists(partial)) << next.Output();
      EXPECT_NE(next.Output().find("Partial image \"" + partial.string() +
                                   "\" left by a run that was stopped is removed"),
                std::string::npos)
          << next.Output();
      EXPECT_EQ(HiddenEntries(place.folder), std::vector<std::string>{});
      fs::remove_all(dvd);
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// Where a rename cannot refuse to replace, every removal still works: a cancelled run removes
// its partial folder, overwrite=true replaces a disc, and the folder goes once its image is
// verified.
TEST_F(Instances, RemovalsWorkWhereRenamesCannotRefuseToReplace)
{
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  const std::string longSource = LongSource();
  ASSERT_FALSE(longSource.empty());
  auto places = test::TestPlaces(root_ / "places", "noreplace,btime");
  int row = 0;
  for (auto& place : places) {
    SCOPED_TRACE(place.what);
    const TPlaceRuns runs{place, root_ / ("p" + std::to_string(++row))};
    const fs::path dvd = place.folder / "short_small", longDvd = place.folder / "long_small";
    {
      ProgramRun r(runs.Home("cancel"), {"file=" + longSource, "auto=true"}, root_ / "run", {},
                   runs.Env("title-vobu"));
      ASSERT_TRUE(SignalAtStep(r, "title-vobu", SIGTERM)) << r.Output();
      EXPECT_EQ(r.Exit(), 2) << r.Output();
      EXPECT_FALSE(fs::exists(longDvd)) << r.Output();
    }
    {
      ProgramRun first(runs.Home("over"), {"file=" + source, "auto=true", "close"}, root_ / "run", {},
                       runs.Env());
      ASSERT_EQ(first.Exit(), 0) << first.Output();
      ProgramRun again(runs.Home("over"), {"file=" + source, "auto=true", "close", "overwrite=true"},
                       root_ / "run", {}, runs.Env());
      EXPECT_EQ(again.Exit(), 0) << again.Output();
      EXPECT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << again.Output();
    }
    {
      ProgramRun r(runs.Home("burn"), {"file=" + source, "auto=true", "overwrite=true", "burn=true", "close"},
                   root_ / "run", {}, runs.Env());
      EXPECT_EQ(r.Exit(), 0) << r.Output();
      EXPECT_TRUE(fs::exists(dvd.string() + ".iso")) << r.Output();
      EXPECT_FALSE(fs::exists(dvd)) << r.Output();
    }
    EXPECT_EQ(HiddenEntries(place.folder), std::vector<std::string>{});
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// A file of the user's put at the image's name while the image is written stays: the image
// takes the next free name, which the log tells.
TEST_F(Instances, AnImagePutAtTheImagesNameDuringTheRunStays)
{
  const std::string source = MediumSource();
  ASSERT_FALSE(source.empty());
  auto places = test::TestPlaces(root_ / "places", "noreplace");
  int row = 0;
  for (auto& place : places) {
    SCOPED_TRACE(place.what);
    const TPlaceRuns runs{place, root_ / ("p" + std::to_string(++row))};
    const fs::path dvd = place.folder / "medium_small", image = dvd.string() + ".iso",
                   second = place.folder / "medium_small-2.iso";
    ProgramRun r(runs.Home("publish"), {"file=" + source, "auto=true", "burn=true"}, root_ / "run", {},
                 runs.Env("image-recorded"));
    ASSERT_TRUE(r.WaitPaused("image-recorded")) << r.Output();
    std::ofstream(image) << "the user's";
    r.Signal(SIGCONT);
    EXPECT_EQ(r.Exit(), 0) << r.Output();
    EXPECT_EQ(ReadFile(image), "the user's");
    EXPECT_GT(fs::file_size(second), 1000000u) << r.Output();
    EXPECT_NE(r.Output().find("the image is " + second.string()), std::string::npos) << r.Output();
    EXPECT_NE(r.Output().find("ISO image: \"" + second.string() + "\""), std::string::npos) << r.Output();
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// The file the user agreed to lose is the one at the image's name when the run started with
// overwrite=true (or when they said yes): only that one is replaced. A file put there while
// the run encodes, with no image there before or in place of the agreed one, stays, and the
// image takes the next free name.
TEST_F(Instances, OnlyTheImageAgreedToAtTheStartIsReplaced)
{
  const std::string source = MediumSource();
  ASSERT_FALSE(source.empty());
  struct Case
  {
    const char* what;
    bool earlier;   // an image of an earlier run is at the name when the run starts
    bool overwrite; // overwrite=true
    bool putLater;  // the user puts a file of their own at the name during the encode
  };
  const std::vector<Case> cases{
      {"nothing there at the start, a file put there later", false, false, true},
      {"the agreed image, replaced by the user's file later", true, true, true},
      {"the agreed image, untouched", true, true, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = "agreed" + std::to_string(++row);
    const fs::path dvd = DvdFolder(home, "medium_small"), image = dvd.string() + ".iso",
                   second = dvd.parent_path() / "medium_small-2.iso";
    fs::create_directories(dvd.parent_path());
    if (c.earlier) std::ofstream(image) << "an earlier image";
    std::vector<std::string> args{"file=" + source, "auto=true", "burn=true", "close"};
    if (c.overwrite) args.push_back("overwrite=true");
    std::vector<std::string> pause;
    if (c.putLater) pause.push_back(PauseEnv("title-vobu"));
    ProgramRun r(root_ / home, args, root_ / "run", {}, pause);
    if (c.putLater) {
      ASSERT_TRUE(r.WaitPaused("title-vobu")) << r.Output();
      const fs::path user = root_ / home / "user.iso";
      std::ofstream(user) << "the user's";
      // A file of its own takes the name, in place of the agreed one when there is one.
      if (c.earlier) fs::remove(image);
      fs::copy_file(user, image);
      r.Signal(SIGCONT);
    }
    ASSERT_EQ(r.Exit(), 0) << r.Output();
    if (c.putLater) {
      EXPECT_EQ(ReadFile(image), "the user's") << r.Output();
      std::error_code ec;
      EXPECT_GT(fs::file_size(second, ec), 1000000u) << r.Output();
      // The result the run prints last is the image it made.
      const std::string out = r.Output();
      EXPECT_TRUE(out.ends_with(second.string() + "\n")) << out;
    } else {
      EXPECT_GT(fs::file_size(image), 1000000u) << r.Output();
      EXPECT_FALSE(fs::exists(second)) << r.Output();
    }
  }
}

// The file named as the drive that overwrite=true agrees to lose is the one there when the
// run starts: the agreed one, untouched, takes the disc; a file put there during the encode,
// where there was none or in place of the agreed one, stays and the burn fails.
TEST_F(Instances, OnlyTheDriveFileAgreedToAtTheStartIsWrittenOver)
{
  const std::string source = MediumSource();
  ASSERT_FALSE(source.empty());
  struct Case
  {
    const char* what;
    bool earlier;  // a file is at the drive's path when the run starts
    bool putLater; // the user puts a file of their own there during the encode
  };
  const std::vector<Case> cases{
      {"nothing there at the start, a file put there later", false, true},
      {"the agreed file, replaced by the user's file later", true, true},
      {"the agreed file, untouched", true, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = "drive" + std::to_string(++row);
    const fs::path disc = root_ / home / "disc.iso";
    fs::create_directories(disc.parent_path());
    if (c.earlier) std::ofstream(disc) << "an earlier disc";
    std::vector<std::string> pause;
    if (c.putLater) pause.push_back(PauseEnv("title-vobu"));
    ProgramRun r(root_ / home,
                 {"file=" + source, "auto=true", "burn=true", "overwrite=true", "close",
                  "writer=stdio:" + disc.string()},
                 root_ / "run", {}, pause);
    if (c.putLater) {
      ASSERT_TRUE(r.WaitPaused("title-vobu")) << r.Output();
      const fs::path user = root_ / home / "user.iso";
      std::ofstream(user) << "the user's";
      if (c.earlier) fs::remove(disc);
      fs::copy_file(user, disc);
      r.Signal(SIGCONT);
    }
    if (c.putLater) {
      EXPECT_EQ(r.Exit(), 3) << r.Output();
      EXPECT_EQ(ReadFile(disc), "the user's") << r.Output();
      EXPECT_NE(r.Output().find("\"" + disc.string() + "\" is a file that is not empty"), std::string::npos)
          << r.Output();
    } else {
      EXPECT_EQ(r.Exit(), 0) << r.Output();
      EXPECT_GT(fs::file_size(disc), 1000000u) << r.Output();
    }
  }
}

// A whole image of the user's copied onto the file a killed burn made in place of a drive (the
// same file: a copy or dd conv=notrunc keeps its device, inode and birth time) is not that
// burn's leftover: the next run, even one that does not burn, leaves it.
TEST_F(Instances, AUsersImageCopiedOntoAKilledBurnsFileStays)
{
  const std::string source = MediumSource(), shortSource = ShortSource();
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(shortSource.empty());
  fs::create_directories(root_ / "twin" / "content");
  fs::copy_file(shortSource, root_ / "twin" / "medium_small.mp4");
  std::ofstream(root_ / "twin" / "content" / "notes.txt") << "the user's";
  const fs::path userImage = root_ / "twin" / "user.iso";
  ASSERT_EQ(std::system(("genisoimage -quiet -o '" + userImage.string() + "' '" +
                         (root_ / "twin" / "content").string() + "'")
                            .c_str()),
            0);
  for (bool notrunc : {false, true}) {
    SCOPED_TRACE(notrunc ? "dd conv=notrunc" : "cp");
    const std::string home = notrunc ? "dd" : "cp";
    const fs::path disc = root_ / home / "disc.iso";
    {
      // Killed once the lock records the file.
      ProgramRun r(root_ / home,
                   {"file=" + source, "auto=true", "burn=true", "writer=stdio:" + disc.string()},
                   root_ / "run", {}, {PauseEnv("drive-recorded")});
      ASSERT_TRUE(SignalAtStep(r, "drive-recorded", SIGKILL)) << r.Output();
      r.Wait();
    }
    ASSERT_TRUE(fs::exists(disc));
    const std::string copy =
        notrunc ? "dd status=none conv=notrunc if='" + userImage.string() + "' of='" + disc.string() + "'"
                : "cp '" + userImage.string() + "' '" + disc.string() + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    const std::string before = ReadFile(disc);
    ProgramRun next(root_ / home,
                    {"file=" + (root_ / "twin" / "medium_small.mp4").string(), "auto=true", "burn=false",
                     "close", "overwrite=true"},
                    root_ / "run");
    EXPECT_EQ(next.Exit(), 0) << next.Output();
    ASSERT_TRUE(fs::exists(disc)) << next.Output();
    EXPECT_TRUE(ReadFile(disc) == before);
    EXPECT_EQ(next.Output().find("holds the partial disc"), std::string::npos) << next.Output();
  }
}

} // namespace
} // namespace qv::test
