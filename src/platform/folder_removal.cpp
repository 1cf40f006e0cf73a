#include "platform/folder_removal.h"

#include "platform/file_replace.h"
#include "platform/folder_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// Build folders are two steps deep; a tree deeper than this is nobody's output.
constexpr int kMaxDepth = 32;

// Whether the process may act on files of any owner (CAP_FOWNER): remove them from a sticky
// folder, say.
bool MayActForAnyOwner()
{
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The inode attributes of an open file (immutable, append-only...); 0 where the file system
// keeps none.
int Attributes(int fd)
{
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

bool InGroup(gid_t gid)
{
  if (gid == ::getegid()) return true;
  std::vector<gid_t> groups(std::size_t(std::max(::getgroups(0, nullptr), 0)));
  const int got = groups.empty() ? 0 : ::getgroups(int(groups.size()), groups.data());
  groups.resize(std::size_t(std::max(got, 0)));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Why this process may not add or remove names in the folder open as fd (status st): its
// permissions (ACLs included) or a read-only disk. Empty when it may.
std::string WriteRefusal(int fd, const struct stat& st)
{
  const std::string self = DescriptorPath(fd);
  if (::faccessat(AT_FDCWD, self.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  if (errno != ENOENT) return std::strerror(errno);
  // Without /proc the mode bits tell.
  const mode_t need = st.st_uid == ::geteuid() ? 0300 : InGroup(st.st_gid) ? 0030 : 0003;
  return ::geteuid() == 0 || (st.st_mode & need) == need ? std::string() : std::strerror(EACCES);
}

TReason RemovalRefusal(int parent, const struct stat& folder, const struct stat& entry)
{
  if (std::string refused = WriteRefusal(parent, folder); !refused.empty())
    return {"the folder it is in cannot be changed by this user (%s)", {TReason::Plain(refused)}};
  const uid_t me = ::geteuid();
  if ((folder.st_mode & S_ISVTX) && entry.st_uid != me && folder.st_uid != me && !MayActForAnyOwner())
    return {"it is another user's, in a folder that lets only its owner remove it", {}};
  if (Attributes(parent) & (FS_IMMUTABLE_FL | FS_APPEND_FL))
    return {"the folder it is in is immutable or append-only", {}};
  return {};
}

// An entry's own immutable or append-only attribute keeps it at its name; a file this process
// cannot open is judged by its folder alone.
bool FixedInPlace(int parent, const std::string& name, const struct stat& st)
{
  if (!S_ISREG(st.st_mode)) return false;
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool fixed = (Attributes(fd) & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  ::close(fd);
  return fixed;
}

TReason EmptyingRefusalBelow(int fd, const std::string& at, const TEntryRule& own, int depth)
{
  struct stat folder
  {
  };
  std::vector<std::string> names;
  if (depth > kMaxDepth) return {"\"%s\" lies too deep to be the program's own", {TReason::Plain(at)}};
  if (::fstat(fd, &folder) != 0 || !ListEntries(fd, names)) {
    if (at.empty()) return {"the folder cannot be read: %s", {TReason::OfError(errno)}};
    return {"\"%s\" cannot be read: %s", {TReason::Plain(at), TReason::OfError(errno)}};
  }
  for (const std::string& name : names) {
    const std::string rel = at.empty() ? name : at + "/" + name;
    struct stat st
    {
    };
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return {"\"%s\" cannot be looked at: %s", {TReason::Plain(rel), TReason::OfError(errno)}};
    }
    if (own && !own(rel, st)) return {"\"%s\" was not made by this program", {TReason::Plain(rel)}};
    if (TReason refused = RemovalRefusal(fd, folder, st); !refused.empty())
      return {"\"%s\" cannot be removed: %s", {TReason::Plain(rel), std::move(refused)}};
    if (FixedInPlace(fd, name, st)) return {"\"%s\" is immutable or append-only", {TReason::Plain(rel)}};
    if (!S_ISDIR(st.st_mode)) continue;
    const int sub = OpenFolderAt(fd, name);
    if (sub < 0) return {"\"%s\" cannot be opened: %s", {TReason::Plain(rel), TReason::OfError(errno)}};
    TReason refused = EmptyingRefusalBelow(sub, rel, own, depth + 1);
    ::close(sub);
    if (!refused.empty()) return refused;
  }
  return {};
}

bool RemoveEntriesBelow(int fd, const std::string& at, const TEntryRule& own, int depth,
                        const std::string& last = {});

// Removes one entry of the folder fd (rel: its path inside the folder being emptied), asking
// own about it now: a file or link, or a folder with everything it holds.
bool RemoveEntryAt(int fd, const std::string& name, const std::string& rel, const TEntryRule& own, int depth)
{
  struct stat st
  {
  };
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (own && !own(rel, st)) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT;
  const int sub = OpenFolderAt(fd, name);
  if (sub < 0) return false;
  struct stat opened
  {
  };
  // Emptied only when it is the folder just judged.
  const bool same = ::fstat(sub, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
  const bool emptied = same && RemoveEntriesBelow(sub, rel, own, depth + 1);
  ::close(sub);
  return emptied && (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool RemoveEntriesBelow(int fd, const std::string& at, const TEntryRule& own, int depth,
                        const std::string& last)
{
  std::vector<std::string> names;
  if (depth > kMaxDepth || !ListEntries(fd, names)) return false;
  const auto lastAt = last.empty() ? names.end() : std::find(names.begin(), names.end(), last);
  const bool lastThere = lastAt != names.end();
  if (lastThere) names.erase(lastAt);
  // The first entry that stays ends the removal: what is left, the mark with it, stays whole.
  for (const std::string& name : names) {
    if (!RemoveEntryAt(fd, name, at.empty() ? name : at + "/" + name, own, depth)) return false;
    if (depth == 0) PauseAt("folder-entries");
  }
  return !lastThere || RemoveEntryAt(fd, last, at.empty() ? last : at + "/" + last, own, depth);
}

} // namespace

TReason RemovalRefusal(int parent, const struct stat& entry)
{
  struct stat folder
  {
  };
  if (::fstat(parent, &folder) != 0) return TReason::OfError(errno);
  return RemovalRefusal(parent, folder, entry);
}

TReason EmptyingRefusal(int fd, const TEntryRule& own)
{
  return fd >= 0 ? EmptyingRefusalBelow(fd, {}, own, 0) : TReason::OfError(EBADF);
}

bool RemoveFolderEntriesAt(int fd, const std::string& last, const TEntryRule& own)
{
  return fd >= 0 && RemoveEntriesBelow(fd, {}, own, 0, last);
}

} // namespace qv
