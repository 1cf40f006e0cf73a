#include "platform/dead_temporaries.h"

#include "platform/file_replace.h"
#include "platform/folder_steps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

namespace qv {

namespace {

// The random part of a temporary name: ten characters of a base-32 alphabet.
constexpr std::size_t kRandomChars = 10;

bool IsRandomChar(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v');
}

// A process id as written in a name: decimal digits, no leading zero.
bool ParsePid(std::string_view digits, pid_t& pid)
{
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return false;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT_MAX) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

// A process that no longer exists; one we may not signal still runs.
bool ProcessEnded(pid_t pid)
{
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct TFd
{
  int fd;
  ~TFd()
  {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to size bytes from the start of the file open as fd; what it holds of them.
std::string FirstBytes(int fd, std::size_t size)
{
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

// Removes the entry name of the folder fd when it is a file that the dead writer left: a
// regular file of owner's with one link, which content accepts.
bool RemoveLeftover(int fd, const std::string& name, uid_t owner, const TTemporaryContent& content)
{
  const TFd file{::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  struct stat st
  {
  }, now{};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1) return false;
  // Read through the descriptor that found it a regular file, never opened at its name again.
  const TFd in{::open(DescriptorPath(file.fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0 || !content || !content(in.fd)) return false;
  // Removed only while its name still leads to the file judged.
  if (::fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino)
    return false;
  return ::unlinkat(fd, name.c_str(), 0) == 0;
}

// Whether name is the name of a temporary file of the file named base (both entry names of
// one folder); pid receives the process that made it.
bool IsTemporaryNameOf(std::string_view name, std::string_view base, pid_t& pid)
{
  constexpr std::string_view kMark = ".tmp.";
  if (base.empty() || name.size() < base.size() + kMark.size() + 1 + 1 + kRandomChars) return false;
  if (name.substr(0, base.size()) != base || name.substr(base.size(), kMark.size()) != kMark) return false;
  std::string_view rest = name.substr(base.size() + kMark.size());
  const std::string_view random = rest.substr(rest.size() - kRandomChars);
  rest.remove_suffix(kRandomChars);
  if (rest.back() != '.') return false;
  rest.remove_suffix(1);
  for (char c : random)
    if (!IsRandomChar(c)) return false;
  return ParsePid(rest, pid);
}

} // namespace

std::vector<std::string> ClearDeadTemporaries(const std::string& target, const TTemporaryContent& content,
                                              uid_t owner, std::vector<std::string>* kept)
{
  std::vector<std::string> removed;
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const TFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
  if (dir.fd < 0) return removed;
  std::vector<std::string> names;
  ListEntries(dir.fd, names);
  for (const std::string& name : names) {
    pid_t pid = 0;
    if (!IsTemporaryNameOf(name, base, pid) || !ProcessEnded(pid)) continue;
    if (RemoveLeftover(dir.fd, name, owner, content))
      removed.push_back(folder + "/" + name);
    else if (kept)
      kept->push_back(folder + "/" + name);
  }
  return removed;
}

bool BeginsLike(int fd, std::string_view pattern)
{
  const std::string first = FirstBytes(fd, pattern.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    if (pattern[i] == '#' ? first[i] < '0' || first[i] > '9' : first[i] != pattern[i]) return false;
  return true;
}

bool HoldsBeginningOf(int fd, std::string_view text)
{
  const std::string all = FirstBytes(fd, text.size() + 1);
  return all.size() <= text.size() && text.substr(0, all.size()) == all;
}

bool HoldsBeginningOfLines(int fd, std::string_view head, std::string_view eol, const TLineRule& rule,
                           std::size_t max_bytes)
{
  struct stat st
  {
  };
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || std::uint64_t(st.st_size) > max_bytes) return false;
  const std::string all = FirstBytes(fd, std::size_t(st.st_size) + 1);
  if (all.size() > max_bytes || eol.empty() || !rule) return false;
  std::string_view rest = all;
  if (rest.size() <= head.size()) return head.substr(0, rest.size()) == rest;
  if (rest.substr(0, head.size()) != head) return false;
  rest.remove_prefix(head.size());
  for (std::size_t end; (end = rest.find(eol)) != std::string_view::npos; rest.remove_prefix(end + eol.size()))
    if (!rule(rest.substr(0, end), true)) return false;
  if (rest.empty()) return true;
  // Cut short inside the line's end: the line itself is whole.
  for (std::size_t part = std::min(eol.size() - 1, rest.size()); part > 0; --part)
    if (rest.substr(rest.size() - part) == eol.substr(0, part))
      return rule(rest.substr(0, rest.size() - part), true);
  return rule(rest, false);
}

} // namespace qv
