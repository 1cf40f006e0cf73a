#include "platform/file_replace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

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

// Gives temp the name destination unless something, a link included, is there.
bool RenameNoReplace(const std::string& temp, const std::string& destination)
{
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without the no-replace rename: a second name, which is never made over
  // anything, then the temporary one goes.
  if (::link(temp.c_str(), destination.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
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

ReplacingFile::ReplacingFile(std::string target, mode_t mode) : target_(std::move(target)), mode_(mode) {}

ReplacingFile::~ReplacingFile()
{
  Abort();
}

bool ReplacingFile::Open()
{
  Abort();
  failed_ = false;
  fd_ = CreateTempFileBeside(target_, mode_, temp_);
  if (fd_ < 0) return false;
  if (::fstat(fd_, &made_) != 0) {
    const int error = errno;
    ::unlink(temp_.c_str()); // ours: made with O_EXCL a moment ago
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return false;
  }
  return true;
}

bool ReplacingFile::Write(std::string_view data)
{
  if (fd_ < 0 || failed_) return false;
  if (!WriteAll(fd_, data)) failed_ = true;
  return !failed_;
}

// The descriptor of the file once it has the target's name, or -1 (the temporary removed).
int ReplacingFile::Finish(struct stat* written, bool replace)
{
  if (fd_ < 0) return -1;
  const int fd = fd_;
  const bool ok = !failed_ && ::fsync(fd) == 0 && ::fstat(fd, &made_) == 0 &&
                  (replace ? ::rename(temp_.c_str(), target_.c_str()) == 0 : RenameNoReplace(temp_, target_));
  if (!ok) {
    const int error = errno;
    Abort();
    errno = error;
    return -1;
  }
  if (written) *written = made_;
  fd_ = -1;
  return fd;
}

bool ReplacingFile::Commit(struct stat* written)
{
  const int fd = Finish(written, true);
  return fd >= 0 && ::close(fd) == 0;
}

bool ReplacingFile::CommitNew(struct stat* written)
{
  const int fd = Finish(written, false);
  return fd >= 0 && ::close(fd) == 0;
}

int ReplacingFile::CommitKeepOpen(struct stat* written)
{
  const int fd = Finish(written, true);
  if (fd >= 0) ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

void ReplacingFile::Abort()
{
  if (fd_ < 0) return;
  RemoveIfSame(temp_, made_);
  ::close(fd_);
  fd_ = -1;
}

bool ReplaceFileContent(const std::string& path, std::string_view content, mode_t mode, struct stat* written)
{
  ReplacingFile file(path, mode);
  return file.Open() && file.Write(content) && file.Commit(written);
}

int ReplaceFileContentKeepOpen(const std::string& path, std::string_view content, mode_t mode,
                               struct stat* written)
{
  ReplacingFile file(path, mode);
  return file.Open() && file.Write(content) ? file.CommitKeepOpen(written) : -1;
}

bool AppendToFile(const std::string& path, std::string_view data, mode_t mode)
{
  const int fd = OpenNoFollow(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return false;
  struct stat st
  {
  };
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  ok = ok && WriteAll(fd, data);
  return ::close(fd) == 0 && ok;
}

namespace {

bool CopyDescriptor(int in, int out)
{
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    if (!WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(got)))) return false;
  }
}

} // namespace

bool CopyRegularFile(const std::string& source, const std::string& destination, bool fail_if_exists)
{
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st
  {
  }, there{};
  bool ok =
      ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
      !(::stat(destination.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino);
  ReplacingFile copy(destination, st.st_mode & 0777);
  ok = ok && copy.Open() && CopyDescriptor(in, copy.Fd());
  ::close(in);
  if (!ok) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(copy.Fd(), times);
  return fail_if_exists ? copy.CommitNew() : copy.Commit();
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
