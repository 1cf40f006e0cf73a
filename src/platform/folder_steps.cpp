/*
 * Provides the name check, no-follow opening and listing for walking folders by descriptor;
 * ListEntries filters through PlainName, so its names can be passed back to OpenFolderAt.
 */
#include "platform/folder_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

bool PlainName(const std::string& name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int OpenFolderAt(int at, const std::string& name)
{
  int fd;
  do {
    fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ListEntries(int fd, std::vector<std::string>& names)
{
  const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    // fdopendir takes over listFd only on success; from then on closedir closes it.
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  while (const dirent* e = ::readdir(dir))
    if (PlainName(e->d_name)) names.push_back(e->d_name);
  ::closedir(dir);
  return true;
}

} // namespace qv
