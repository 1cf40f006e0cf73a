#pragma once
// The built program run in the background in a home of its own, as a user would start it.
#include "app_support.h"
#include "common/paused_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv::test {

// How the child is set up before the program starts in it.
struct ChildSetup
{
  bool store_settings = true; // the test settings are stored first (a test may have done it)
  long long file_limit = -1;  // a file-size limit (ulimit -f) in bytes; none when negative
  bool closed_stdout = false; // standard output is a pipe nobody reads any more
};

// A run of the program in its own home, without display and session bus; standard output
// and error go to a file.
class ProgramRun
{
public:
  // runtime: the XDG_RUNTIME_DIR to give, none when empty; tmp: TMPDIR, likewise; extra:
  // further "NAME=value" entries of the environment (a session bus, say).
  ProgramRun(const std::filesystem::path& home, const std::vector<std::string>& args,
             const std::filesystem::path& runtime, const std::filesystem::path& tmp = {},
             const std::vector<std::string>& extra = {}, const ChildSetup& setup = {})
      : out_(home / ("out_" + std::to_string(++count_) + ".txt"))
  {
    std::filesystem::create_directories(home);
    // The runs here are about instances, not menus.
    if (setup.store_settings) StoreRunSettings((home / "config").string());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool drop = false;
      for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=", "XDG_",
                               "TMPDIR=", "LC_ALL=", "QV_"})
        drop |= v.rfind(name, 0) == 0;
      if (!drop) env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_STATE_HOME=" + (home / "state").string());
    if (!runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    if (!tmp.empty()) env.push_back("TMPDIR=" + tmp.string());
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp, argv{const_cast<char*>(QV_PROGRAM)};
    for (auto& v : env)
      envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> own = args;
    // The runs keep their DVD folders unless they say otherwise.
    if (std::none_of(own.begin(), own.end(), [](const std::string& a) { return a.rfind("burn=", 0) == 0; }))
      own.push_back("burn=false");
    for (auto& a : own)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (setup.closed_stdout) {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(126);
        ::close(ends[0]);
        ::dup2(ends[1], 1);
      }
      if (setup.file_limit >= 0) {
        const rlimit limit{rlim_t(setup.file_limit), rlim_t(setup.file_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      ::execve(QV_PROGRAM, argv.data(), envp.data());
      ::_exit(127);
    }
  }
  pid_t Pid() const { return pid_; }
  ~ProgramRun()
  {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const
  {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the output holds text; false when the run ended or time ran out first.
  bool WaitFor(const std::string& text, int seconds = 300)
  {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end;) {
      if (Output().find(text) != std::string::npos) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        done_ = true;
        return Output().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the run has stopped itself at step (QV_PAUSE_AT): its line said, the process
  // stopped. False when it ended or time ran out first.
  bool WaitPaused(const std::string& step, int seconds = 300)
  {
    if (!WaitFor("paused at " + step + "\n", seconds) || done_) return false;
    if (WaitUntilStopped(pid_, &status_)) return true;
    done_ = true;
    return false;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The raw wait status.
  int Wait()
  {
    if (!done_) ::waitpid(pid_, &status_, 0);
    done_ = true;
    return status_;
  }
  int Exit() { return WIFEXITED(Wait()) ? WEXITSTATUS(status_) : -1; }

private:
  static inline int count_ = 0;
  std::filesystem::path out_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool done_ = false;
};

} // namespace qv::test
