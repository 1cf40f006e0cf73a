#include "platform/process_lock.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv {

ProcessLock::~ProcessLock()
{
  ::close(fd_);
}

std::string ProcessLock::Folder()
{
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return runtime;
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && *tmp == '/') ? tmp : "/tmp";
}

std::string ProcessLock::FileFor(std::string_view name)
{
  std::string safe = "qel-";
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  // Long paths become long names; keep them inside the usual 255-byte limit.
  if (safe.size() > 200)
    safe = safe.substr(0, 100) + "~" + std::to_string(std::hash<std::string_view>{}(name));
  return Folder() + "/" + safe + ".lock";
}

std::unique_ptr<ProcessLock> ProcessLock::TryAcquire(std::string_view name)
{
  std::string file = FileFor(name);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ProcessLock>(new ProcessLock(fd));
}

} // namespace qv
