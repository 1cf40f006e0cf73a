#pragma once
// The built program run in a home of its own whose settings the test stores, as the test's
// own user or another one; the test sees when it stops itself at a named step.
#include "common/paused_process.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qv::test {

// The built program run in its own home, as uid (the test's own user when 0), with the
// working folder work; standard output and error go to a file.
class ProgramUnderTest
{
public:
  ProgramUnderTest(const std::filesystem::path& home, const std::filesystem::path& work,
                   const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                   uid_t uid = 0, gid_t gid = 0)
      : out_(home / "out.txt")
  {
    std::filesystem::create_directories(home / "run");
    {
      FileSettingsStore store((home / "config" / "qel").string(), (home / "machine").string());
      PlatformKeyValueStore keys(store);
      TLumveroSettings settings(std::filesystem::path(QV_PROGRAM).parent_path().string(), keys);
      settings.SetDefaults();
      settings.Burn_On_Dvd = false;
      settings.Enc_target_size = kTestTargetMb;
      settings.menu_template_name.clear();
      settings.SetGen_Workingfolder(work.string());
      settings.Save();
    }
    if (uid)
      Shell("chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " '" + home.string() + "'");
    ::chmod((home / "run").c_str(), 0700);
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_STATE_HOME=" + (home / "state").string(), "XDG_RUNTIME_DIR=" + (home / "run").string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // A sanitized build's options (its suppressions above all) reach the program too, and so
    // does a library the tests are run with preloaded.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LD_PRELOAD"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::vector<std::string> own = args;
    // The runs keep their DVD folders unless they say otherwise.
    if (std::none_of(own.begin(), own.end(), [](const std::string& a) { return a.rfind("burn=", 0) == 0; }))
      own.push_back("burn=false");
    std::vector<char*> envp, argv{const_cast<char*>(QV_PROGRAM)};
    for (auto& v : env)
      envp.push_back(v.data());
    envp.push_back(nullptr);
    for (auto& a : own)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
      ::execve(QV_PROGRAM, argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ProgramUnderTest()
  {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const { return ReadFile(out_); }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // Waits until the run stops itself at step (QV_PAUSE_AT) or ends: true when it stopped there.
  bool WaitPaused(const std::string& step)
  {
    if (done_) return false;
    if (!WaitUntilStopped(pid_, &status_)) {
      done_ = true;
      return false;
    }
    return Output().find("paused at " + step + "\n") != std::string::npos;
  }
  int Exit()
  {
    if (!done_) ::waitpid(pid_, &status_, 0);
    done_ = true;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

} // namespace qv::test
