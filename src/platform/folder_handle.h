#pragma once
// A folder held open by its descriptor: the files of an output folder are made, opened and
// removed relative to it, never through a link, and the path can be checked to still name it.
// A run registers the folders it writes into (TFolderGuard); a file named by path in one of
// them then goes through the held descriptor, and once one of them no longer sits at its
// path nothing more is written into any of them.
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qv {

class TFolderHandle
{
public:
  TFolderHandle() = default;
  ~TFolderHandle();
  TFolderHandle(TFolderHandle&& other) noexcept;
  TFolderHandle& operator=(TFolderHandle&& other) noexcept;
  TFolderHandle(const TFolderHandle&) = delete;
  TFolderHandle& operator=(const TFolderHandle&) = delete;

  // Opens an existing folder; a link at the path's last step is refused (ELOOP, ENOTDIR).
  // err receives errno on failure.
  static TFolderHandle Open(const std::string& path, int& err);
  // Makes the folder when it is missing, then opens it as Open does.
  static TFolderHandle Make(const std::string& path, int& err);
  // Opens a folder the user named, links and all (a working folder may be a link to another
  // disk): it is then held as what the path led to when it was opened.
  static TFolderHandle OpenFollowing(const std::string& path, int& err);
  // A folder inside this one by name (one step, no '/'), made when missing; made, when
  // given, tells whether this call made it.
  TFolderHandle MakeSub(const std::string& name, int& err, bool* made = nullptr) const;
  // A second hold on the same folder (the descriptor duplicated); invalid when that fails.
  TFolderHandle Dup() const;

  bool Valid() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  const std::string& Path() const { return FPath; }

  // A new file: fails (EEXIST) when anything, a link too, is at the name. flags add to
  // O_CREAT|O_EXCL|O_NOFOLLOW (O_WRONLY or O_RDWR). The descriptor, or -1 with errno.
  int CreateFile(const std::string& name, int flags, mode_t mode = 0644) const;
  // An existing file, or a new one when flags hold O_CREAT; a link at the name is refused.
  int OpenFile(const std::string& name, int flags, mode_t mode = 0644) const;
  // Removes a file or a link by name (never a link's target, never a folder); false when
  // nothing was removed.
  bool RemoveFile(const std::string& name) const;
  // Removes an empty folder by name.
  bool RemoveFolder(const std::string& name) const;
  // The names in the folder, without "." and "..".
  std::vector<std::string> Entries() const;
  // Whether the path still names the folder that was opened: a folder, not a link (unless
  // it was opened following one), of the same device and inode.
  bool StillAtPath() const;
  // Where the folder is now, as the system tells it for the descriptor held, when that path
  // leads to this very folder; empty when it cannot be told (removed, or out of this process's
  // sight).
  std::string PathNow() const;

private:
  TFolderHandle(int fd, std::string path, bool followed = false);
  int FFd = -1;
  std::string FPath;
  bool FFollowed = false;
  dev_t FDev = 0;
  ino_t FIno = 0;
};

// Holds a folder in the run's register of output folders while it lives. watched: once it
// is no longer at its path, nothing more is written into any registered folder; else its
// files are only reached through it.
class TFolderGuard
{
public:
  explicit TFolderGuard(TFolderHandle folder, bool watched = true);
  ~TFolderGuard();
  TFolderGuard(const TFolderGuard&) = delete;
  TFolderGuard& operator=(const TFolderGuard&) = delete;
  const TFolderHandle& Folder() const { return *FFolder; }

private:
  std::shared_ptr<const TFolderHandle> FFolder;
};

// The path of a watched registered folder that no longer sits at its path (replaced by a link or
// another folder, moved away, removed); empty while all of them do.
std::string MovedOutputFolder();

// Whether folders may be made at path: not when it is, or lies below, a registered folder
// while one of them has moved.
bool MayMakeOutputFolders(const std::string& path);

// The registered folder a path lies directly in (one step below it), and the entry's name
// there; folder is null when the path lies in none of them.
struct THeldName
{
  std::shared_ptr<const TFolderHandle> folder;
  std::string name;
};
THeldName HeldNameOf(const std::string& path);
// The registered folder that path names, null when none.
std::shared_ptr<const TFolderHandle> HeldFolderAt(const std::string& path);

// The path that leads now to what path named when its folder was registered: path itself while
// it lies in no registered folder or its folder is still at its path; else the entry's name in
// the folder where that is now, when that path leads to the entry the folder holds; empty when
// it cannot be told.
std::string OutputPathNow(const std::string& path);

// Opens a file named by path like open(2). A file directly inside a registered folder is
// opened through its descriptor with O_NOFOLLOW; when a registered folder has moved it is not
// opened at all (ESTALE). Other paths open as they are, except that a write never goes
// through a link at the name.
int OpenOutputPath(const std::string& path, int flags, mode_t mode = 0644);
// Removes the file or link named by path (never a folder, never a link's target) through the
// registered folder it lies in; not at all when that folder has moved, nor when the path lies
// in no registered folder (errno EPERM). False when nothing was removed.
bool RemoveOutputPath(const std::string& path);
// Renames from to to, replacing what is at to, through the registered folders they lie in;
// not at all when a registered folder has moved (ESTALE). Paths in none are renamed as they are.
bool RenameOutputPath(const std::string& from, const std::string& to);

} // namespace qv
