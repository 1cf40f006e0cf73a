/*
 * Runs the built program once in a private home and hands back its output, exit status and peak
 * memory. Settings are saved to disk first, because the program shares them only through the
 * config folder that its environment names. The command line is then built as one shell string,
 * run through a pipe, and its collected text searched for the disc path.
 */
#include "program_run.h"

#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {

namespace {

// Runs a shell command as RunCommand does, and also gives the largest resident set of the
// process it ends in (the shell execs it), from the kernel's count at wait.
std::string runCounted(const std::string& command, int& raw, long& peakKb)
{
  // Stays -1 if the pipe or the fork fails; WIFEXITED is false for it, so the caller reports
  // status -1.
  raw = -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The pipe is drained before waiting: a child blocked on a full pipe would never exit.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;)
    if (n > 0)
      out.append(buf, std::size_t(n));
    else if (errno != EINTR)
      break;
  ::close(fds[0]);
  if (pid < 0) return out;
  rusage usage{};
  while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
  }
  peakKb = usage.ru_maxrss;
  return out;
}

} // namespace

ProgramRun RunProgramWithSettings(const std::string& name, const std::string& args,
                                  const std::function<void(TLumveroSettings&)>& configure,
                                  const fs::path& cwd, uid_t user)
{
  const fs::path home = TestFolder("home_" + name);
  {
    // This folder has to match XDG_CONFIG_HOME below, or the run would not see these settings.
    FileSettingsStore store((home / "config" / "qel").string(), (home / "machine").string());
    PlatformKeyValueStore keys(store);
    TLumveroSettings settings(fs::path(QV_PROGRAM).parent_path().string(), keys);
    settings.SetDefaults();
    settings.Burn_On_Dvd = false; // the discs are judged as folders
    settings.Enc_target_size = kTestTargetMb;
    if (configure) configure(settings);
    settings.Save();
  }
  // The test's runtime folder is its own: another user gets one in the home.
  fs::path runtime = RuntimeFolder(name);
  std::string as;
  if (user != 0) {
    runtime = home / "run";
    fs::create_directories(runtime);
    const passwd* pw = ::getpwuid(user);
    const std::string owner = std::to_string(user) + ":" + std::to_string(pw ? pw->pw_gid : user);
    // Comes after the settings and the runtime folder are written, so that they change owner too.
    RunCommand("chown -R " + owner + " '" + home.string() + "'");
    ::chmod(runtime.c_str(), 0700);
    as = "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(pw ? pw->pw_gid : user) +
         " --init-groups ";
  }
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" +
                          home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() +
                          "' XDG_STATE_HOME='" + (home / "state").string() + "' XDG_RUNTIME_DIR='" +
                          runtime.string() + "' ";
  ProgramRun r;
  int raw = 0;
  const std::string startIn = cwd.empty() ? std::string() : "cd '" + cwd.string() + "' && ";
  // Through exec, the shell, setpriv, env and the program are one process in turn, so the status
  // and memory counted are the program's own.
  r.out =
      runCounted(startIn + "exec " + as + env + "'" + QV_PROGRAM + "' " + args + " 2>&1", raw, r.peak_rss_kb);
  // Death by a signal gives -1, not the shell's 128 + n (139 for SIGSEGV).
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream in(r.out);
  // Later matches overwrite earlier ones; with none, dvd stays empty.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '/') r.dvd = line;
  return r;
}

} // namespace qv::test
