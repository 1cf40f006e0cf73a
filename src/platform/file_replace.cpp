#include "platform/file_replace.h"
#include "platform/folder_handle.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
  // The temporary name goes only while it is the file the destination now names.
  struct stat made
  {
  };
  if (::lstat(destination.c_str(), &made) == 0) RemoveIfSame(temp, made);
  return true;
}

// A temporary file whose status could not be had when it was made: judged once moved aside,
// against what its own descriptor says then; when that cannot be told either, it stays.
void RemoveOwnTemp(const std::string& temp, int fd)
{
  RemoveProven(temp, [fd](int, const struct stat& st) {
    struct stat mine
    {
    };
    return S_ISREG(st.st_mode) && ::fstat(fd, &mine) == 0 && mine.st_dev == st.st_dev &&
           mine.st_ino == st.st_ino;
  });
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
    RemoveOwnTemp(temp_, fd_);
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
  // Judged after it is moved aside: a file put at the name between a look and the unlink
  // is never the one removed.
  const TProvenRemoval r = RemoveProven(path, [&](int, const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_dev == made.st_dev && st.st_ino == made.st_ino;
  });
  return r == TProvenRemoval::Removed || r == TProvenRemoval::Missing;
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

std::string RandomToken()
{
  std::string token;
  while (token.size() < 32) {
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      // No entropy to be had: a token of the fallback's bits, still unique to this process.
      token += RandomSuffix() + RandomSuffix() + RandomSuffix() + RandomSuffix();
      break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
      token += kHex[b >> 4];
      token += kHex[b & 15];
    }
  }
  return token.substr(0, 32);
}

bool BirthTime(int fd, long long& seconds, long& nanoseconds)
{
  struct statx sx
  {
  };
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return false;
  seconds = sx.stx_btime.tv_sec;
  nanoseconds = long(sx.stx_btime.tv_nsec);
  return true;
}

namespace {

struct TFd
{
  int fd = -1;
  ~TFd()
  {
    if (fd >= 0) ::close(fd);
  }
};

// Moves name to a private name beside it without replacing anything; empty when it cannot.
std::string MoveAside(int parent, const std::string& name)
{
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string aside = "." + name.substr(0, 120) + ".removing-" + RandomSuffix();
    if (::renameat2(parent, name.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return {};
  }
  return {};
}

// Opens what was moved aside as it is, never through a link; -1 for anything but a regular
// file or a folder, or when it is not what st describes.
int OpenAside(int parent, const std::string& aside, const struct stat& st)
{
  // A file is only looked at (its status, its birth time): it needs no permission to read.
  int flags = O_NOFOLLOW | O_CLOEXEC;
  if (S_ISDIR(st.st_mode))
    flags |= O_RDONLY | O_DIRECTORY;
  else if (S_ISREG(st.st_mode))
    flags |= O_PATH;
  else
    return -1;
  const int fd = ::openat(parent, aside.c_str(), flags);
  struct stat now
  {
  };
  if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

TProvenRemoval RemoveProven(const std::string& path, const TRemovalProof& proof, std::string* why)
{
  auto failed = [&](TProvenRemoval r, const std::string& text) {
    if (why) *why = text;
    return r;
  };
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const std::size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/")
    return failed(TProvenRemoval::NotProven, "\"" + path + "\" is no file or folder of its own");
  TFd parent{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.fd < 0)
    return errno == ENOENT
               ? TProvenRemoval::Missing
               : failed(TProvenRemoval::Failed, "\"" + dir + "\" cannot be opened: " + std::strerror(errno));
  const std::string aside = MoveAside(parent.fd, name);
  if (aside.empty())
    return errno == ENOENT
               ? TProvenRemoval::Missing
               : failed(TProvenRemoval::Failed,
                        "\"" + path + "\" cannot be moved aside: " + std::string(std::strerror(errno)));
  const std::string asidePath = (dir == "/" ? std::string() : dir) + "/" + aside;
  auto putBack = [&](TProvenRemoval r, const std::string& text) {
    if (::renameat2(parent.fd, aside.c_str(), parent.fd, name.c_str(), RENAME_NOREPLACE) != 0)
      return failed(TProvenRemoval::Failed, text + "; it stays at \"" + asidePath +
                                                "\" as something else was put at its name meanwhile");
    return failed(r, text);
  };
  struct stat st
  {
  };
  if (::fstatat(parent.fd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return putBack(TProvenRemoval::Failed, "\"" + path + "\" cannot be looked at");
  TFd held{OpenAside(parent.fd, aside, st)};
  if (held.fd < 0 || !proof(held.fd, st))
    return putBack(TProvenRemoval::NotProven, "\"" + path + "\" is not proven to be this program's own");
  if (S_ISDIR(st.st_mode) && !RemoveFolderEntriesAt(held.fd))
    return putBack(TProvenRemoval::Failed, "\"" + path + "\" cannot be removed whole");
  if (::unlinkat(parent.fd, aside.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return putBack(TProvenRemoval::Failed,
                   "\"" + path + "\" cannot be removed: " + std::string(std::strerror(errno)));
  return TProvenRemoval::Removed;
}

} // namespace qv
