#pragma once
// Small steps of the tests that make and judge folders by hand: writing a file, the immutable
// attribute, a body run in a child process as another user.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace qv::test {

// Writes text as the whole content of the file at p.
inline void Put(const std::filesystem::path& p, const std::string& text)
{
  std::ofstream(p) << text;
}

// Sets or clears the immutable attribute of a file; false where the file system has none.
inline bool SetImmutable(const std::filesystem::path& p, bool on)
{
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Runs body in a child process, as the user uid when given; its exit code (100: the child
// could not become uid).
inline int InChild(const std::function<int()>& body, uid_t uid = ::geteuid())
{
  const pid_t child = ::fork();
  if (child == 0) {
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qv::test
