#include "platform/process_lock.h"

#include "platform/file_replace.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

ProcessLock::~ProcessLock()
{
  ::close(fd_);
}

bool ProcessLock::OwnFolder(const std::string& path, bool strict)
{
  struct stat st
  {
  };
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) return false;
  return (st.st_mode & (strict ? mode_t(S_IRWXG | S_IRWXO) : mode_t(S_IWGRP | S_IWOTH))) == 0;
}

std::string ProcessLock::Folder()
{
  // The session's runtime folder is the user's by definition; it only has to look so.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(runtime, ec)) &&
        std::filesystem::create_directories(runtime, ec))
      ::chmod(runtime, 0700);
    if (OwnFolder(runtime, false)) return runtime;
  }
  // Without it (ssh, cron, containers) the temporary folder is shared with every user: a
  // folder of our own inside it, which someone else may have put there first.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  std::string own = base + "/quivandadvd-" + std::to_string(::geteuid());
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return OwnFolder(own, true) ? own : std::string();
}

std::string ProcessLock::FileFor(std::string_view name)
{
  std::string folder = Folder();
  if (folder.empty()) return {};
  std::string safe = "qel-";
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  // Long paths become long names; keep them inside the usual 255-byte limit.
  if (safe.size() > 200)
    safe = safe.substr(0, 100) + "~" + std::to_string(std::hash<std::string_view>{}(name));
  return folder + "/" + safe + ".lock";
}

std::unique_ptr<ProcessLock> ProcessLock::TryAcquire(std::string_view name)
{
  std::string file = FileFor(name);
  if (file.empty()) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = OpenNoFollow(file, O_RDWR | O_CREAT | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat held
    {
    };
    if (!TryLockExclusive(fd) || ::fstat(fd, &held) != 0) {
      ::close(fd);
      return nullptr;
    }
    if (StillSameFile(file, held)) return std::unique_ptr<ProcessLock>(new ProcessLock(fd, file, held));
    ::close(fd); // its holder removed it as we opened it
  }
  return nullptr;
}

void ProcessLock::Remove()
{
  // Removed while still held: whoever opened it meanwhile finds, once it holds it, that the
  // name no longer leads to its file, and starts again.
  if (fd_ >= 0) RemoveIfSame(file_, held_);
}

} // namespace qv
