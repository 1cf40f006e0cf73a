/*
 * Holds folders open by descriptor and routes file work named by path through them. A TFolderGuard
 * puts a shared handle into one process-wide register. The path functions split a path with
 * HeldNameOf into a registered folder and an entry name, then act relative to that folder's
 * descriptor. MovedOutputFolder compares the watched folders with the device and inode recorded at
 * opening, and a mismatch stops removals and renames inside held folders. A guard has to be alive
 * before these functions can find its folder.
 */
#include "platform/folder_handle.h"

#include "platform/file_replace.h"
#include "platform/folder_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

namespace {

// The spelling the register compares: absolute, without "." and ".." steps or a trailing '/'.
std::string KeyOf(const std::string& path)
{
  // With ec a failed lookup gives an empty path instead of throwing. Normalising is textual and
  // resolves no links: "/out/a/../b/" becomes "/out/b/", then "/out/b" below.
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
  std::string s = p.string();
  // The size test keeps the root "/" from becoming empty.
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

struct TRegister
{
  // Guards both lists; hold it for every read or change of them.
  std::mutex lock;
  std::vector<std::shared_ptr<const TFolderHandle>> folders;
  // Those whose move stops every write into all of them.
  std::vector<std::shared_ptr<const TFolderHandle>> watched;
};

TRegister& Register()
{
  // Built on first use, which the language makes safe across threads.
  static TRegister r;
  return r;
}

// Returns a copy so callers compare paths without the lock. The shared pointers keep the
// descriptors open even if a guard ends meanwhile.
std::vector<std::shared_ptr<const TFolderHandle>> Registered()
{
  TRegister& r = Register();
  std::lock_guard hold(r.lock);
  return r.folders;
}

} // namespace

TFolderHandle::TFolderHandle(int fd, std::string path, bool followed)
    : FFd(fd), FPath(std::move(path)), FFollowed(followed)
{
  struct stat st
  {
  };
  // The identity comes from the descriptor, not the path, so a swap of the path after opening
  // cannot alter it.
  if (::fstat(FFd, &st) == 0) {
    FDev = st.st_dev;
    FIno = st.st_ino;
  }
}

TFolderHandle::~TFolderHandle()
{
  if (FFd >= 0) ::close(FFd);
}

// The source is left with -1, so its destructor closes nothing.
TFolderHandle::TFolderHandle(TFolderHandle&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FPath(std::move(other.FPath)), FFollowed(other.FFollowed),
      FDev(other.FDev), FIno(other.FIno)
{
}

TFolderHandle& TFolderHandle::operator=(TFolderHandle&& other) noexcept
{
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(other.FFd, -1);
    FPath = std::move(other.FPath);
    FFollowed = other.FFollowed;
    FDev = other.FDev;
    FIno = other.FIno;
  }
  return *this;
}

TFolderHandle TFolderHandle::Open(const std::string& path, int& err)
{
  err = 0;
  std::string p = path;
  // A trailing '/' would make the system follow a link at the last step despite O_NOFOLLOW.
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  // A folder inside one the run holds is reached through it, never through what its path
  // leads to now.
  const THeldName held = HeldNameOf(p);
  // Any watched folder that moved blocks this, not just the one holding p.
  if (held.folder && !MovedOutputFolder().empty()) {
    err = ESTALE;
    return {};
  }
  // With "/out" registered, "/out/sub" is opened as "sub" relative to the descriptor of "/out".
  const int fd = held.folder ? OpenFolderAt(held.folder->Fd(), held.name) : OpenFolderAt(AT_FDCWD, p);
  if (fd < 0) {
    err = errno;
    return {};
  }
  return TFolderHandle(fd, p);
}

TFolderHandle TFolderHandle::OpenFollowing(const std::string& path, int& err)
{
  err = 0;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return {};
  }
  // The true makes StillAtPath follow links too; otherwise a folder reached through a link would
  // count as moved at once.
  return TFolderHandle(fd, p, true);
}

TFolderHandle TFolderHandle::Dup() const
{
  if (!Valid()) return {};
  // A plain dup would lose close-on-exec and leak the descriptor into child programs.
  const int fd = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {};
  TFolderHandle copy(fd, FPath, FFollowed);
  // The folder as it was opened, wherever its path leads now.
  copy.FDev = FDev;
  copy.FIno = FIno;
  return copy;
}

TFolderHandle TFolderHandle::Make(const std::string& path, int& err)
{
  // Only the last step is made, so the parent must exist. EEXIST may also mean a file or link,
  // which Open then refuses.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    err = errno;
    return {};
  }
  return Open(path, err);
}

TFolderHandle TFolderHandle::MakeSub(const std::string& name, int& err, bool* made) const
{
  err = 0;
  if (made) *made = false;
  if (!Valid() || !PlainName(name)) {
    err = EINVAL;
    return {};
  }
  const bool madeHere = ::mkdirat(FFd, name.c_str(), 0777) == 0;
  if (!madeHere && errno != EEXIST) {
    err = errno;
    return {};
  }
  // Set before the opening, so a caller learns of a folder made here even when the returned handle
  // is invalid.
  if (made) *made = madeHere;
  const int fd = OpenFolderAt(FFd, name);
  if (fd < 0) {
    err = errno;
    return {};
  }
  return TFolderHandle(fd, FPath + "/" + name);
}

int TFolderHandle::CreateFile(const std::string& name, int flags, mode_t mode) const
{
  return OpenFile(name, flags | O_CREAT | O_EXCL, mode);
}

int TFolderHandle::OpenFile(const std::string& name, int flags, mode_t mode) const
{
  if (!Valid() || !PlainName(name)) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(FFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool TFolderHandle::RemoveFile(const std::string& name) const
{
  // unlinkat never follows a link and refuses a folder.
  return Valid() && PlainName(name) && ::unlinkat(FFd, name.c_str(), 0) == 0;
}

bool TFolderHandle::RemoveFolder(const std::string& name) const
{
  return Valid() && PlainName(name) && ::unlinkat(FFd, name.c_str(), AT_REMOVEDIR) == 0;
}

std::vector<std::string> TFolderHandle::Entries() const
{
  std::vector<std::string> names;
  // A folder that cannot be opened for listing gives the same empty result as an empty one.
  if (Valid()) ListEntries(FFd, names);
  return names;
}

bool TFolderHandle::StillAtPath() const
{
  struct stat st
  {
  };
  // lstat reports a link as a link, so a link put in the folder's place fails the S_ISDIR test.
  const int found = FFollowed ? ::stat(FPath.c_str(), &st) : ::lstat(FPath.c_str(), &st);
  // The open descriptor keeps the inode from being reused, so an equal pair means the same folder.
  return Valid() && found == 0 && S_ISDIR(st.st_mode) && st.st_dev == FDev && st.st_ino == FIno;
}

std::string TFolderHandle::PathNow() const
{
  if (!Valid()) return {};
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating zero; the string is built from n instead.
  const ssize_t n = ::readlink(DescriptorPath(FFd).c_str(), buffer, PATH_MAX);
  if (n <= 0 || buffer[0] != '/') return {};
  const std::string now(buffer, std::size_t(n));
  struct stat st
  {
  };
  // A folder removed is told with " (deleted)" after its last path: that path leads elsewhere.
  if (::lstat(now.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != FDev || st.st_ino != FIno)
    return {};
  return now;
}

// ---- the register of output folders ----

TFolderGuard::TFolderGuard(TFolderHandle folder, bool watched)
    : FFolder(std::make_shared<const TFolderHandle>(std::move(folder)))
{
  TRegister& r = Register();
  std::lock_guard hold(r.lock);
  r.folders.push_back(FFolder);
  if (watched) r.watched.push_back(FFolder);
}

TFolderGuard::~TFolderGuard()
{
  TRegister& r = Register();
  std::lock_guard hold(r.lock);
  // Compares pointers, so another guard on the same path keeps its entry. The descriptor closes
  // once the last shared copy is gone.
  std::erase(r.folders, FFolder);
  std::erase(r.watched, FFolder);
}

std::string MovedOutputFolder()
{
  std::vector<std::shared_ptr<const TFolderHandle>> watched;
  {
    TRegister& r = Register();
    std::lock_guard hold(r.lock);
    // Copied so the lock is not held during the file system calls below.
    watched = r.watched;
  }
  for (auto& f : watched)
    if (!f->StillAtPath()) return f->Path();
  return {};
}

bool MayMakeOutputFolders(const std::string& path)
{
  const std::string key = KeyOf(path);
  for (auto& f : Registered()) {
    const std::string folder = KeyOf(f->Path());
    // The character after the prefix must be '/': for folder "/out", "/out/a" is below it while
    // "/outer" is not.
    const bool below = key.compare(0, folder.size(), folder) == 0 &&
                       (key.size() == folder.size() || key[folder.size()] == '/');
    if (below) return MovedOutputFolder().empty();
  }
  return true;
}

THeldName HeldNameOf(const std::string& path)
{
  const std::string key = KeyOf(path);
  const std::size_t slash = key.find_last_of('/');
  // The root "/" has no entry name, and an empty key has no slash.
  if (slash == std::string::npos || slash + 1 == key.size()) return {};
  const std::string parent = slash == 0 ? "/" : key.substr(0, slash);
  // Only the direct parent matches: "/out/sub/x" is not found through "/out", but needs "/out/sub"
  // registered.
  for (auto& f : Registered())
    if (KeyOf(f->Path()) == parent) return {f, key.substr(slash + 1)};
  return {};
}

std::shared_ptr<const TFolderHandle> HeldFolderAt(const std::string& path)
{
  const std::string key = KeyOf(path);
  for (auto& f : Registered())
    if (KeyOf(f->Path()) == key) return f;
  return nullptr;
}

std::string OutputPathNow(const std::string& path)
{
  const THeldName held = HeldNameOf(path);
  if (!held.folder || held.folder->StillAtPath()) return path;
  const std::string folder = held.folder->PathNow();
  if (folder.empty()) return {};
  const std::string now = (folder == "/" ? folder : folder + "/") + held.name;
  struct stat inside
  {
  }, there{};
  // The entry seen through the descriptor and the one at the new path must be the same file; a
  // missing entry also gives an empty result.
  if (::fstatat(held.folder->Fd(), held.name.c_str(), &inside, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::lstat(now.c_str(), &there) != 0 || inside.st_dev != there.st_dev || inside.st_ino != there.st_ino)
    return {};
  return now;
}

int OpenOutputPath(const std::string& path, int flags, mode_t mode)
{
  // Inside a held folder it goes through the folder (OpenNoFollow); elsewhere a write never
  // goes through a link at the name.
  if (HeldNameOf(path).folder || (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)))
    return OpenNoFollow(path, flags, mode);
  int fd;
  do {
    // Only opens without write, create or truncate flags get here, and these may follow links.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool RemoveOutputPath(const std::string& path)
{
  if (const THeldName held = HeldNameOf(path); held.folder)
    return MovedOutputFolder().empty() && held.folder->RemoveFile(held.name);
  // Outside the folders a run holds nothing says whose a file is: it stays.
  errno = EPERM;
  return false;
}

bool RenameOutputPath(const std::string& from, const std::string& to)
{
  const THeldName heldFrom = HeldNameOf(from), heldTo = HeldNameOf(to);
  if (!heldFrom.folder && !heldTo.folder) return ::rename(from.c_str(), to.c_str()) == 0;
  if (!MovedOutputFolder().empty()) {
    errno = ESTALE;
    return false;
  }
  // A side in no held folder passes its path with AT_FDCWD, as rename would, so a file can move
  // between a held folder and elsewhere. Across file systems this fails with EXDEV.
  return ::renameat(heldFrom.folder ? heldFrom.folder->Fd() : AT_FDCWD,
                    heldFrom.folder ? heldFrom.name.c_str() : from.c_str(),
                    heldTo.folder ? heldTo.folder->Fd() : AT_FDCWD,
                    heldTo.folder ? heldTo.name.c_str() : to.c_str()) == 0;
}

} // namespace qv
