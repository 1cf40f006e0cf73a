#include "platform/file_replace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qv {

namespace {

std::string RandomSuffix()
{
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::uint64_t counter = 0;
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&bits) ^
           (++counter * 0x9E3779B97F4A7C15ull);
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string out;
  for (int i = 0; i < 10; ++i, bits >>= 5)
    out += kDigits[bits & 31];
  return out;
}

// Writes content into a new temporary file beside path and gives it path's name; the file
// stays open (its descriptor returned) or -1 when anything failed, the temporary removed.
int WriteAndRename(const std::string& path, std::string_view content, mode_t mode, struct stat* written)
{
  std::string temp;
  const int fd = CreateTempFileBeside(path, mode, temp);
  if (fd < 0) return -1;
  struct stat made
  {
  };
  if (::fstat(fd, &made) != 0) {
    ::unlink(temp.c_str()); // ours: made with O_EXCL a moment ago
    ::close(fd);
    return -1;
  }
  if (WriteAll(fd, content) && ::fsync(fd) == 0 && ::fstat(fd, &made) == 0 &&
      ::rename(temp.c_str(), path.c_str()) == 0) {
    if (written) *written = made;
    return fd;
  }
  RemoveIfSame(temp, made);
  ::close(fd);
  return -1;
}

} // namespace

long long FileSizeLimit()
{
  struct rlimit limit
  {
  };
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long long>(limit.rlim_cur);
}

bool WriteAll(int fd, std::string_view data)
{
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int OpenNoFollow(const std::string& path, int flags, mode_t mode)
{
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int CreateNewFile(const std::string& path, mode_t mode, int flags)
{
  return OpenNoFollow(path, (flags ? flags : O_WRONLY) | O_CREAT | O_EXCL, mode);
}

int CreateTempFileBeside(const std::string& target, mode_t mode, std::string& temp)
{
  const std::string stem = target + ".tmp." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = stem + RandomSuffix();
    const int fd = CreateNewFile(temp, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool ReplaceFileContent(const std::string& path, std::string_view content, mode_t mode, struct stat* written)
{
  const int fd = WriteAndRename(path, content, mode, written);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

int ReplaceFileContentKeepOpen(const std::string& path, std::string_view content, mode_t mode,
                               struct stat* written)
{
  const int fd = WriteAndRename(path, content, mode, written);
  if (fd >= 0) ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

bool StillSameFile(const std::string& path, const struct stat& made)
{
  struct stat now
  {
  };
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino;
}

bool RemoveIfSame(const std::string& path, const struct stat& made)
{
  if (!StillSameFile(path, made)) return errno == ENOENT;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

FileReadResult ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string& content,
                               bool follow_links)
{
  content.clear();
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  const int fd = follow_links ? ::open(path.c_str(), flags | O_CLOEXEC) : OpenNoFollow(path, flags);
  if (fd < 0) {
    if (errno == ENOENT) return FileReadResult::Missing;
    return errno == ELOOP ? FileReadResult::NotRegular : FileReadResult::Failed;
  }
  struct stat st
  {
  };
  FileReadResult result = FileReadResult::Read;
  if (::fstat(fd, &st) != 0)
    result = FileReadResult::Failed;
  else if (!S_ISREG(st.st_mode))
    result = FileReadResult::NotRegular;
  else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    result = FileReadResult::TooLarge;
  char buffer[65536];
  while (result == FileReadResult::Read) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) result = FileReadResult::Failed;
      break;
    }
    // It may grow while read.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes)
      result = FileReadResult::TooLarge;
    else
      content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (result != FileReadResult::Read) content.clear();
  return result;
}

std::string SetFileAside(const std::string& path)
{
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = path + ".set-aside" + (n > 1 ? "-" + std::to_string(n) : std::string());
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return {};
    // A file system without the no-replace rename: look first, then move.
    struct stat st
    {
    };
    if (::lstat(aside.c_str(), &st) == 0) continue;
    return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
  }
  return {};
}

} // namespace qv
