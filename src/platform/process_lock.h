#pragma once
// A lock named across processes, held until released or until the process ends: the
// stand-in for a named mutex. The lock is an flock on a file in the user's private runtime
// folder, so a process that dies releases it.
#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace qv {

class ProcessLock
{
public:
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // Takes the lock without waiting; nullptr when another holder has it, when the lock file
  // cannot be made, or when there is no private folder for it. The name may hold any
  // character: it is made safe for a file name.
  static std::unique_ptr<ProcessLock> TryAcquire(std::string_view name);
  // Removes the lock file while the lock is still held (it is released when this ends): for a
  // name that is not taken again, so its file does not stay behind.
  void Remove();

  // The folder of the user's locks and sockets: $XDG_RUNTIME_DIR when it is the user's own,
  // else "quivandadvd-<uid>" in the temporary folder, made 0700. Another user must never be
  // able to put a file there, so a folder that fails the checks is not used: empty then.
  static std::string Folder();
  // The lock file that stands for a name; empty when Folder() is.
  static std::string FileFor(std::string_view name);

  // A real folder (not a link) owned by this user in which nobody else may create files;
  // `strict` also refuses any access for group and others.
  static bool OwnFolder(const std::string& path, bool strict);

private:
  ProcessLock(int fd, std::string file, const struct stat& held)
      : fd_(fd), file_(std::move(file)), held_(held)
  {
  }
  int fd_;
  std::string file_;
  struct stat held_;
};

} // namespace qv
