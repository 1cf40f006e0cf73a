#include "platform/file_replace.h"
#include "platform/folder_handle.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
  return RenameNoReplaceAt(AT_FDCWD, temp, AT_FDCWD, destination);
}

// A temporary file whose status could not be had when it was made: judged where it is,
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
  // A file of a folder the run holds is opened through the folder, never through what the
  // folder's path leads to now; nothing is, once one of those folders has moved.
  if (const THeldName held = HeldNameOf(path); held.folder) {
    if (!MovedOutputFolder().empty()) {
      errno = ESTALE;
      return -1;
    }
    return held.folder->OpenFile(held.name, flags, mode);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// The system's read-only mark on the disk (a write-protected medium, a disk attached
// read-only): the kernel may open such a disk for writing all the same, and fail its writes.
bool MarkedReadOnly(int disk)
{
  int ro = 0;
  return ::ioctl(disk, BLKROGET, &ro) == 0 && ro != 0;
}

} // namespace

bool DiskMarkedReadOnly(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st
  {
  };
  const bool marked = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && MarkedReadOnly(fd);
  ::close(fd);
  return marked;
}

int OpenDiskHeld(const std::string& path)
{
  // O_EXCL without O_CREAT on a block device asks for the exclusive hold, and makes nothing.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_EXCL);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // Opening for writing was refused: EROFS only when the disk is marked read-only.
    const int refused = errno;
    errno = DiskMarkedReadOnly(path) ? EROFS : refused;
  }
  if (fd < 0) return -1;
  struct stat st
  {
  };
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
    ::close(fd);
    errno = ENOTBLK;
    return -1;
  }
  if (MarkedReadOnly(fd)) {
    ::close(fd);
    errno = EROFS;
    return -1;
  }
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
  // Judged through a descriptor opened at the name, and unlinked only while the name still
  // leads to that file.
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
    if (RenameNoReplaceAt(AT_FDCWD, path, AT_FDCWD, aside)) return aside;
    if (errno != EEXIST) return {};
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
  if (FsRefuses("btime")) return false;
  struct statx sx
  {
  };
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return false;
  seconds = sx.stx_btime.tv_sec;
  nanoseconds = long(sx.stx_btime.tv_nsec);
  return true;
}

bool BornAsRecorded(int fd, long long seconds, long nanoseconds)
{
  long long s = 0;
  long ns = 0;
  if ((seconds == 0 && nanoseconds == 0) || !BirthTime(fd, s, ns)) return true;
  return s == seconds && ns == nanoseconds;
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

// Opens what is at name as it is, never through a link; -1 for anything but a regular file
// or a folder. st receives what the descriptor holds.
int OpenInPlace(int parent, const std::string& name, struct stat& st)
{
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  // A file is only looked at (its status): it needs no permission to read.
  int flags = O_NOFOLLOW | O_CLOEXEC;
  if (S_ISDIR(st.st_mode))
    flags |= O_RDONLY | O_DIRECTORY;
  else if (S_ISREG(st.st_mode))
    flags |= O_PATH;
  else
    return errno = EINVAL, -1;
  const int fd = ::openat(parent, name.c_str(), flags);
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))) {
    ::close(fd);
    return errno = EINVAL, -1;
  }
  return fd;
}

// Whether name in parent still leads to what st describes.
bool StillAt(int parent, const std::string& name, const struct stat& st)
{
  struct stat now
  {
  };
  return ::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

// The answers of a file system that has no rename refusing to replace. EPERM is not one of
// them: it is what a folder or a file that forbids the change (append-only, immutable) answers,
// and a placeholder there could not be taken back.
bool CallRefused(int error)
{
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Makes the empty file that holds the name to, locked (flock) while it waits for the rename: a
// run finding it empty and unlocked knows its maker stopped. Negative when the name is taken.
int MakeFilePlaceholder(int to_dir, const std::string& to, const TPlaceholderMade& made)
{
  const int fd = ::openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (!TryLockExclusive(fd)) {
    // Another run took it for a stopped run's and replaces it: it is no longer this call's.
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  if (made) made(fd);
  return fd;
}

// The name to is first taken by an empty file or folder of this call's own, made where nothing
// is (O_EXCL, mkdir), which the rename then replaces: nothing else at the name is replaced. A
// placeholder the rename could not replace is taken back.
bool RenameOverPlaceholder(int from_dir, const std::string& from, int to_dir, const std::string& to,
                           bool folder, const TPlaceholderMade& made)
{
  TFd file;
  if (folder) {
    if (::mkdirat(to_dir, to.c_str(), 0700) != 0) return false;
  } else {
    file.fd = MakeFilePlaceholder(to_dir, to, made);
    if (file.fd < 0) return false;
  }
  struct stat held
  {
  };
  const bool seen =
      folder ? ::fstatat(to_dir, to.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 : ::fstat(file.fd, &held) == 0;
  PauseAt("placeholder");
  // Let go just before the rename: a FUSE file system hides a file that is open when another is
  // renamed over it, and some (FAT) lose names doing so.
  if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
  if (seen && StillAt(to_dir, to, held) && ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0)
    return true;
  const int error = seen ? errno : EEXIST;
  if (seen && StillAt(to_dir, to, held)) ::unlinkat(to_dir, to.c_str(), folder ? AT_REMOVEDIR : 0);
  errno = error;
  return false;
}

// Whether name is one of the comma-separated names of list.
bool NamedIn(std::string_view list, std::string_view name)
{
  for (std::string_view rest(list); !rest.empty();) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

} // namespace

std::string DescriptorPath(int fd)
{
  return "/proc/self/fd/" + std::to_string(fd);
}

int ReopenForWriting(int fd)
{
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  int again;
  do {
    again = ::open(DescriptorPath(fd).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } while (again < 0 && errno == EINTR);
  return again;
}

bool TryLockExclusive(int fd)
{
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool FsRefuses(std::string_view call)
{
  const char* list = std::getenv("QV_FS_REFUSE");
  return list && NamedIn(list, call);
}

void PauseAt(std::string_view step)
{
  const char* at = std::getenv("QV_PAUSE_AT");
  if (!at || !NamedIn(at, step)) return;
  // Once per step and process: a test that lets it go on meets that step no more.
  static std::mutex passed_lock;
  static std::set<std::string, std::less<>> passed;
  {
    const std::lock_guard<std::mutex> g(passed_lock);
    if (!passed.insert(std::string(step)).second) return;
  }
  const std::string line = "paused at " + std::string(step) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::raise(SIGSTOP);
}

bool RenameNoReplaceAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
                       const TPlaceholderMade& made)
{
  // Names given as paths in a folder the run holds are renamed through the folder.
  const THeldName heldFrom = from_dir == AT_FDCWD ? HeldNameOf(from) : THeldName{};
  const THeldName heldTo = to_dir == AT_FDCWD ? HeldNameOf(to) : THeldName{};
  if (heldFrom.folder || heldTo.folder) {
    if (!MovedOutputFolder().empty()) {
      errno = ESTALE;
      return false;
    }
    return RenameNoReplaceAt(
        heldFrom.folder ? heldFrom.folder->Fd() : from_dir, heldFrom.folder ? heldFrom.name : from,
        heldTo.folder ? heldTo.folder->Fd() : to_dir, heldTo.folder ? heldTo.name : to, made);
  }
  if (!FsRefuses("noreplace")) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (!CallRefused(errno)) return false;
  }
  struct stat moving
  {
  };
  if (::fstatat(from_dir, from.c_str(), &moving, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A file system without the no-replace rename. Not a second name (link, then unlink): some
  // of them count the links of such a file wrongly from then on, and one that has no links at
  // all would need this way anyway.
  return RenameOverPlaceholder(from_dir, from, to_dir, to, S_ISDIR(moving.st_mode), made);
}

TProvenRemoval RemoveProven(const std::string& path, const TRemovalProof& proof, TReason* why,
                            const std::string& last_entry, const TEntryRule& own)
{
  auto failed = [&](TProvenRemoval r, TReason reason) {
    if (why) *why = std::move(reason);
    return r;
  };
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const std::size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/")
    return failed(TProvenRemoval::NotProven,
                  {"\"%s\" is no file or folder of its own", {TReason::Plain(path)}});
  // In a folder the run holds, judged there, wherever that folder's path leads now: what the
  // run proves its own it may remove from it, and nothing of a folder put at its path.
  const auto holder = HeldFolderAt(dir);
  TFd parent{holder ? ::fcntl(holder->Fd(), F_DUPFD_CLOEXEC, 0)
                    : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.fd < 0)
    return errno == ENOENT ? TProvenRemoval::Missing
                           : failed(TProvenRemoval::Failed, {"\"%s\" cannot be opened: %s",
                                                             {TReason::Plain(dir), TReason::OfError(errno)}});
  // Judged where it is, through its descriptor: it never leaves the user's name unless it
  // is removed, so a stop at any moment leaves it (or what is left of it) there.
  struct stat st
  {
  };
  TFd held{OpenInPlace(parent.fd, name, st)};
  if (held.fd < 0 && errno == ENOENT) return TProvenRemoval::Missing;
  if (held.fd >= 0) PauseAt(S_ISDIR(st.st_mode) ? "judge-folder" : "judge-file");
  if (held.fd < 0 || !proof(held.fd, st))
    return failed(TProvenRemoval::NotProven,
                  {"\"%s\" is not proven to be this program's own", {TReason::Plain(path)}});
  const bool folder = S_ISDIR(st.st_mode);
  if (folder) {
    // Nothing goes unless all of it can: a folder half emptied, then kept, is lost all the same.
    TReason refused = RemovalRefusal(parent.fd, st);
    if (refused.empty()) refused = EmptyingRefusal(held.fd, own);
    if (!refused.empty())
      return failed(TProvenRemoval::Failed, {"\"%s\" cannot be removed: %s; nothing of it is removed",
                                             {TReason::Plain(path), std::move(refused)}});
    PauseAt("empty-folder");
    if (!RemoveFolderEntriesAt(held.fd, last_entry, own))
      return failed(TProvenRemoval::Failed,
                    {last_entry.empty() ? "\"%s\" cannot be removed whole: what could not go stays in it"
                                        : "\"%s\" cannot be removed whole: what could not go stays in it, "
                                          "with the mark of whose it is",
                     {TReason::Plain(path)}});
  }
  PauseAt(folder ? "remove-folder" : "remove-file");
  // Only while the name still leads to it: an empty folder put there meanwhile is the most a
  // swap in this instant can cost, and a folder with anything in it is never removed.
  if (!StillAt(parent.fd, name, st))
    return failed(TProvenRemoval::NotProven,
                  {"\"%s\" was replaced while it was judged", {TReason::Plain(path)}});
  if (::unlinkat(parent.fd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    return errno == ENOENT
               ? TProvenRemoval::Removed
               : failed(TProvenRemoval::Failed,
                        {"\"%s\" cannot be removed: %s", {TReason::Plain(path), TReason::OfError(errno)}});
  return TProvenRemoval::Removed;
}

} // namespace qv
