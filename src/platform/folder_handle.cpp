#include "platform/folder_handle.h"

#include "platform/file_replace.h"
#include "platform/folder_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

struct TRegister
{
  std::mutex lock;
  std::vector<std::shared_ptr<const TFolderHandle>> folders;
};

TRegister& Register()
{
  static TRegister r;
  return r;
}

std::vector<std::shared_ptr<const TFolderHandle>> Registered()
{
  TRegister& r = Register();
  std::lock_guard hold(r.lock);
  return r.folders;
}

// The registered folder a file path lies directly in; null when none. name: the file's name.
std::shared_ptr<const TFolderHandle> FolderOf(const std::string& path, std::string& name)
{
  const std::string key = KeyOf(path);
  const std::size_t slash = key.find_last_of('/');
  if (slash == std::string::npos) return nullptr;
  const std::string parent = slash == 0 ? "/" : key.substr(0, slash);
  for (auto& f : Registered())
    if (KeyOf(f->Path()) == parent) {
      name = key.substr(slash + 1);
      return f;
    }
  return nullptr;
}

} // namespace

TFolderHandle::TFolderHandle(int fd, std::string path) : FFd(fd), FPath(std::move(path))
{
  struct stat st
  {
  };
  if (::fstat(FFd, &st) == 0) {
    FDev = st.st_dev;
    FIno = st.st_ino;
  }
}

TFolderHandle::~TFolderHandle()
{
  if (FFd >= 0) ::close(FFd);
}

TFolderHandle::TFolderHandle(TFolderHandle&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FPath(std::move(other.FPath)), FDev(other.FDev), FIno(other.FIno)
{
}

TFolderHandle& TFolderHandle::operator=(TFolderHandle&& other) noexcept
{
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(other.FFd, -1);
    FPath = std::move(other.FPath);
    FDev = other.FDev;
    FIno = other.FIno;
  }
  return *this;
}

TFolderHandle TFolderHandle::Open(const std::string& path, int& err)
{
  err = 0;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const int fd = OpenFolderAt(AT_FDCWD, p);
  if (fd < 0) {
    err = errno;
    return {};
  }
  return TFolderHandle(fd, p);
}

TFolderHandle TFolderHandle::Make(const std::string& path, int& err)
{
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    err = errno;
    return {};
  }
  return Open(path, err);
}

TFolderHandle TFolderHandle::MakeSub(const std::string& name, int& err) const
{
  err = 0;
  if (!Valid() || !PlainName(name)) {
    err = EINVAL;
    return {};
  }
  if (::mkdirat(FFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    err = errno;
    return {};
  }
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
  if (Valid()) ListEntries(FFd, names);
  return names;
}

bool TFolderHandle::StillAtPath() const
{
  struct stat st
  {
  };
  return Valid() && ::lstat(FPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == FDev &&
         st.st_ino == FIno;
}

// ---- the register of output folders ----

TFolderGuard::TFolderGuard(TFolderHandle folder)
    : FFolder(std::make_shared<const TFolderHandle>(std::move(folder)))
{
  TRegister& r = Register();
  std::lock_guard hold(r.lock);
  r.folders.push_back(FFolder);
}

TFolderGuard::~TFolderGuard()
{
  TRegister& r = Register();
  std::lock_guard hold(r.lock);
  std::erase(r.folders, FFolder);
}

std::string MovedOutputFolder()
{
  for (auto& f : Registered())
    if (!f->StillAtPath()) return f->Path();
  return {};
}

bool MayMakeOutputFolders(const std::string& path)
{
  const std::string key = KeyOf(path);
  for (auto& f : Registered()) {
    const std::string folder = KeyOf(f->Path());
    const bool below = key.compare(0, folder.size(), folder) == 0 &&
                       (key.size() == folder.size() || key[folder.size()] == '/');
    if (below) return MovedOutputFolder().empty();
  }
  return true;
}

int OpenOutputPath(const std::string& path, int flags, mode_t mode)
{
  std::string name;
  const auto folder = FolderOf(path, name);
  if (!folder) {
    // Outside a held folder a file is written only where no link leads the write elsewhere.
    if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) return OpenNoFollow(path, flags, mode);
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  if (!MovedOutputFolder().empty()) {
    errno = ESTALE;
    return -1;
  }
  return folder->OpenFile(name, flags, mode);
}

bool RemoveOutputPath(const std::string& path)
{
  std::string name;
  if (const auto folder = FolderOf(path, name))
    return MovedOutputFolder().empty() && folder->RemoveFile(name);
  // Outside the folders a run holds nothing says whose a file is: it stays.
  errno = EPERM;
  return false;
}

} // namespace qv
