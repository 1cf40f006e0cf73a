#pragma once
// A process of the test's own that holds a disk open for reading and writing, as
// `sleep 1000 3<>/dev/loopN` does, until the test lets it go.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

class TDiskHolder
{
public:
  // Returns once the process is sleep, with the disk open; Pid() is -1 when it could not open it.
  explicit TDiskHolder(const std::string& device)
  {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      // Only calls that are safe after a fork, up to the exec. A failure says so on the pipe;
      // the exec closes it, with the disk open in sleep.
      if (::open(device.c_str(), O_RDWR) < 0) {
        (void)!::write(ready[1], "o", 1);
        ::_exit(1);
      }
      ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
      (void)!::write(ready[1], "e", 1);
      ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t n;
    while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (n != 0) LetGo();
  }
  ~TDiskHolder() { LetGo(); }
  TDiskHolder(const TDiskHolder&) = delete;
  TDiskHolder& operator=(const TDiskHolder&) = delete;

  pid_t Pid() const { return FPid; }
  void LetGo()
  {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }

private:
  pid_t FPid = -1;
};

} // namespace qv::test
