#pragma once
// A lock named across processes, held until released or until the process ends: the
// stand-in for a named mutex. The lock is an flock on a file in the user's runtime
// folder, so a process that dies releases it.
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class ProcessLock
{
public:
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // Takes the lock without waiting; nullptr when another holder has it or the lock file
  // cannot be made. The name may hold any character: it is made safe for a file name.
  static std::unique_ptr<ProcessLock> TryAcquire(std::string_view name);

  // $XDG_RUNTIME_DIR, or the temporary folder when it is not set.
  static std::string Folder();
  // The lock file that stands for a name.
  static std::string FileFor(std::string_view name);

private:
  explicit ProcessLock(int fd) : fd_(fd) {}
  int fd_;
};

} // namespace qv
