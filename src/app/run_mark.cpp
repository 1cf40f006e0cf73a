#include "app/run_mark.h"

#include "app/convert_checks.h"
#include "foundation/log.h"
#include "platform/dead_temporaries.h"
#include "platform/file_replace.h"
#include "platform/folder_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

bool WriteRunMark(const TFolderHandle& folder, const std::string& token)
{
  std::string temp;
  const int fd = CreateTempFileBeside(DescriptorPath(folder.Fd()) + "/" + kRunMarkName, 0600, temp);
  if (fd < 0) return false;
  const std::string name = temp.substr(temp.rfind('/') + 1);
  const bool written = WriteAll(fd, token + "\n");
  ::close(fd);
  PauseAt("run-mark-written");
  // The folder was made by this run a moment ago and holds nothing else yet: the mark's name
  // is free, and a plain rename (which every file system has) gives it the mark.
  struct stat there
  {
  };
  const bool free = ::fstatat(folder.Fd(), kRunMarkName, &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  if (written && free && ::renameat(folder.Fd(), name.c_str(), folder.Fd(), kRunMarkName) == 0) return true;
  ::unlinkat(folder.Fd(), name.c_str(), 0);
  return false;
}

void ClearDeadRunMarkTemporaries(const std::string& folder, const struct stat& made, const std::string& token,
                                 long long birth_s, long birth_ns)
{
  if (token.empty()) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st
  {
  };
  // In the folder that run made, a mark cut short anywhere is its own; where the file system
  // numbers its folders afresh (FAT after a remount) only one holding the whole token is.
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == made.st_dev && st.st_ino == made.st_ino &&
                    BornAsRecorded(fd, birth_s, birth_ns);
  const std::string line = token + "\n";
  const auto written = [&](int mark) {
    struct stat m
    {
    };
    return HoldsBeginningOf(mark, line) &&
           (same || (::fstat(mark, &m) == 0 && m.st_size == off_t(line.size())));
  };
  std::vector<std::string> kept;
  for (const std::string& left :
       ClearDeadTemporaries(DescriptorPath(fd) + "/" + kRunMarkName, written, ::geteuid(), &kept))
    LogAddFmt(LK_INFO, "The run mark \"%s\" was left by a run that did not finish writing it; it is removed",
              {folder + left.substr(left.rfind('/'))});
  for (const std::string& other : kept)
    LogAddFmt(LK_WARNING,
              "\"%s\" is named like a temporary file of \"%s\" but holds what no write of it holds; it is "
              "left as it is",
              {folder + other.substr(other.rfind('/')), folder + "/" + kRunMarkName});
  ::close(fd);
}

} // namespace qv
