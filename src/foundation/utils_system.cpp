// The machine-facing helpers: file comparison, drives, the folder write test and the
// system's name.
#include "foundation/utils.h"

#include "foundation/path_utils.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv {
namespace {

// Owns one descriptor and closes it at the end of the scope, so early returns need no close of
// their own. A negative value means empty, which lets the result of a failed open be wrapped
// directly and tested afterwards. Copying is deleted because two owners would close the same
// number twice.
class Fd
{
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd()
  {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership by storing -1, so the destructor skips its close. IsFolderWritable needs
  // this to see the result of close itself.
  int release()
  {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

// Reads up to size bytes, retrying short reads; -1 on error.
ssize_t ReadFull(int fd, char* buffer, std::size_t size)
{
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0) {
      // A signal that arrives before any byte was read is no error: the same read is repeated with
      // done unchanged.
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file leaves the loop early, so a result below size means that the file has ended.
    // CompareFileContents relies on this to tell lengths apart.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

} // namespace

// Returns 0 for equal contents, 1 when the first file ends early but matches so far, 2 when the
// second one does, and 3 when bytes differ or a file cannot be opened or read. With 40000 and
// 50000 bytes that agree as far as they go, the second round reads 7232 and 17232 bytes, finds the
// common 7232 equal and returns 1.
int CompareFileContents(const std::string& first, const std::string& second)
{
  Fd a(UniFileOpen(first, fmOpenRead | fmShareDenyNone));
  Fd b(UniFileOpen(second, fmOpenRead | fmShareDenyNone));
  if (a.get() < 0 || b.get() < 0) return 3;
  constexpr std::size_t kBlock = 32768;
  std::vector<char> ba(kBlock), bb(kBlock);
  while (true) {
    const ssize_t na = ReadFull(a.get(), ba.data(), kBlock);
    const ssize_t nb = ReadFull(b.get(), bb.data(), kBlock);
    if (na < 0 || nb < 0) return 3;
    const std::size_t common = static_cast<std::size_t>(std::min(na, nb));
    if (!MemEqual(ba.data(), bb.data(), common)) return 3;
    if (na < nb) return 1;
    if (na > nb) return 2;
    // Equal non-empty blocks go round again; only two empty reads prove that both files ended at
    // the same place.
    if (na == 0) return 0;
  }
}

// A result of 0 stands for an empty file and for a failed stat alike, so it cannot serve as a test
// of existence.
std::uint64_t FindFileSize(const std::string& path)
{
  struct stat st
  {
  };
  if (::stat(UniResolveCase(path).c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// True means that the shell put the job in the background, not that xdg-open succeeded. With
// status_fd the caller receives the read end of a pipe, which it must close; xdg-open's exit code
// arrives there as decimal text with a newline. On failure *status_fd stays -1.
bool ShellOpen(const std::string& target, int* status_fd)
{
  if (status_fd) *status_fd = -1;
  if (target.empty() || UniSearchPath("xdg-open").empty()) return false;
  // xdg-open may stay until the opened program ends: a shell starts it in the background and
  // returns at once, so nothing waits here and no child is left behind. The status goes out
  // on descriptor 3, which the opened program does not inherit.
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the shell; the copy placed on descriptor 3
  // below is the one it writes to.
  if (status_fd && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  std::string shell = "/bin/sh", dash_c = "-c", name = "sh";
  // The target travels as the argument $1 instead of being pasted into the script, so blanks and
  // quotes in it need no escaping. The string "sh" only fills $0.
  std::string script = status_fd ? "{ xdg-open \"$1\" >/dev/null 2>&1 3>&-; echo $? >&3; } &"
                                 : "xdg-open \"$1\" >/dev/null 2>&1 &";
  std::vector<char*> argv{
      shell.data(), dash_c.data(), script.data(), name.data(), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (status_fd) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  // The program ignores SIGPIPE and SIGXFSZ for its own writes; the opened program starts
  // with the usual dispositions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Ignored signals stay ignored across exec, and the set above takes effect only with this flag.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, shell.c_str(), &actions, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or a reader of the pipe would never see end of file.
  if (status_fd) ::close(pipe_fds[1]);
  int status = 0;
  bool waited = false;
  // Reaps the shell, repeating the wait when a signal interrupts it. After a failed spawn the loop
  // is not entered and waited stays false.
  while (spawned && !(waited = ::waitpid(pid, &status, 0) == pid) && errno == EINTR) {
  }
  const bool started = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (status_fd) {
    if (started)
      *status_fd = pipe_fds[0];
    else
      ::close(pipe_fds[0]);
  }
  return started;
}

// Returns device paths in numeric order. The number is kept beside each path for sorting, since
// plain text order would put /dev/sr10 before /dev/sr2.
std::vector<std::string> OpticalDriveLetters()
{
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = ::opendir("/dev")) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // The length test keeps out a bare "sr", for which all_of over no characters would be true.
      if (name.size() > 2 && name.compare(0, 2, "sr") == 0 &&
          std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        found.emplace_back(std::strtol(name.c_str() + 2, nullptr, 10), "/dev/" + name);
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> devices;
  for (auto& f : found)
    devices.push_back(std::move(f.second));
  return devices;
}

std::string DriveVolumeLabel(const std::string& device)
{
  // The primary volume descriptor sits in sector 16 of the data track.
  Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  std::array<char, 2048> sector{};
  // Sector 16 starts at byte 16 * 2048 = 32768. A short read counts as no label, the same as a
  // failed one.
  if (::pread(fd.get(), sector.data(), sector.size(), 16 * 2048) != static_cast<ssize_t>(sector.size()))
    return {};
  // Type 1 with the identifier CD001 marks an ISO 9660 primary volume descriptor; its volume
  // identifier is the 32 characters from byte 40, padded with blanks.
  if (sector[0] != 1 || std::string_view(sector.data() + 1, 5) != "CD001") return {};
  std::string label = TrimBlanks(std::string_view(sector.data() + 40, 32));
  return ReplaceCharsInSet(label, "\"*,./:<>?\\", 0);
}

// Picks the longest mount point that contains the resolved path and returns its type in upper
// case, such as EXT4. For /home/a both / and /home match, and /home wins with length 5. A path
// that does not resolve gives an empty string.
std::string DriveFileSystemName(const std::string& path)
{
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return {};
  const std::string target = resolved;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, best_type;
  std::size_t best_length = 0;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount_point, field;
    fields >> id >> parent >> dev >> root >> mount_point;
    // The number of optional fields varies, so the type can only be found by reading up to the
    // lone dash.
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    // Mount points escape blanks and other characters as octal.
    std::string point;
    for (std::size_t i = 0; i < mount_point.size(); ++i) {
      if (mount_point[i] == '\\' && i + 3 < mount_point.size()) {
        // Three octal digits follow the backslash: \040 becomes character 32, a blank.
        point += static_cast<char>(std::strtol(mount_point.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        point += mount_point[i];
      }
    }
    // The character after the prefix must be a slash, so /home does not claim /homework. The root
    // needs its own case because its slash is already part of the prefix.
    const bool inside = point == "/" || target == point ||
                        (target.size() > point.size() && target.compare(0, point.size(), point) == 0 &&
                         target[point.size()] == '/');
    // On equal length the later line wins, as a later mount on the same point covers the earlier
    // one.
    if (inside && point.size() >= best_length) {
      best_length = point.size();
      best_type = type;
    }
  }
  return AsciiUpper(best_type);
}

// Creates the folder when it is missing, so asking has a side effect.
bool IsFolderWritable(const std::string& folder)
{
  if (!UniForceDirectories(folder) || !UniDirectoryExists(folder)) return false;
  // A real write, not a permission check: read-only mounts, full disks and ACLs all
  // show here. The probe gets a fresh name so no file of the user's is touched.
  std::string probe = UniIncludeBackslash(folder) + "vs.XXXXXX";
  // mkstemp replaces the X characters inside probe, and unlink below needs that final name.
  Fd fd(::mkstemp(probe.data()));
  if (fd.get() < 0) return false;
  bool ok = ::write(fd.get(), "\n", 1) == 1;
  // Each call stands before its && ok, so the file is closed and removed even after a failed
  // write. Close can itself report a delayed write error.
  ok = ::close(fd.release()) == 0 && ok;
  ok = ::unlink(probe.c_str()) == 0 && ok;
  return ok;
}

// The comparison is by exact bytes, and a path outside the folder comes back unchanged.
std::string RelativeToFolder(const std::string& folder, const std::string& path)
{
  const std::string base = UniIncludeBackslash(folder);
  const std::string& full = path;
  if (base.size() > 0 && full.size() >= base.size() && full.compare(0, base.size(), base) == 0)
    return full.substr(base.size());
  return full;
}

// Knows one version, the program's own: an empty name or the running executable's path yields it.
// Another name returns false with version emptied.
bool GetFileVersionStr(const std::string& file_name, std::string& version)
{
  version.clear();
  if (!file_name.empty() && file_name != GetModuleFileNameStr()) return false;
#ifdef QV_VERSION_TEXT
  version = QV_VERSION_TEXT;
#else
  version = "4.0.0.0";
#endif
  return true;
}

bool GetModuleVersionStr(std::string& version)
{
  return GetFileVersionStr({}, version);
}

std::string GetModuleFileNameStr()
{
  std::string buffer(32768, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  // readlink writes no terminating null, so its returned length sets the end of the string.
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

bool PatchLoadedCode(void*, const void*, const void*, std::size_t)
{
  return false;
}

// Prefers PRETTY_NAME, then NAME with VERSION, then sysname, and adds the kernel in brackets.
// NAME=Foo and VERSION=2 with Linux, 6.1 and x86_64 give "Foo 2 (Linux 6.1 x86_64)". When a key is
// repeated, its last line counts.
std::string ComposeSystemVersionText(std::string_view os_release, std::string_view sysname,
                                     std::string_view release, std::string_view machine)
{
  std::string pretty, name, version;
  std::size_t pos = 0;
  while (pos < os_release.size()) {
    std::size_t end = os_release.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then passes the size and the
    // loop stops.
    if (end == std::string_view::npos) end = os_release.size();
    std::string_view line = os_release.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    // Strips only a matching pair; the size test keeps a lone quote from being taken as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key == "PRETTY_NAME")
      pretty = value;
    else if (key == "NAME")
      name = value;
    else if (key == "VERSION")
      version = value;
  }
  std::string text = !pretty.empty() ? pretty : TrimBlanks(name + " " + version);
  if (text.empty()) text = std::string(sysname);
  std::string kernel =
      TrimBlanks(std::string(sysname) + " " + std::string(release) + " " + std::string(machine));
  if (!kernel.empty()) text += " (" + kernel + ")";
  return text;
}

const std::string& WindowsVersionText()
{
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::string text = [] {
    std::string os_release;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
      std::ifstream in(file);
      if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        os_release = all.str();
        break;
      }
    }
    utsname un{};
    if (::uname(&un) != 0) return ComposeSystemVersionText(os_release, "Linux", "", "");
    return ComposeSystemVersionText(os_release, un.sysname, un.release, un.machine);
  }();
  return text;
}

namespace {

std::string IconvName(unsigned code_page)
{
  switch (code_page) {
  case 65001:
    return "UTF-8";
  case 10000:
    return "MACINTOSH";
  case 20866:
    return "KOI8-R";
  case 21866:
    return "KOI8-U";
  case 20127:
    return "ASCII";
  case 936:
    return "GBK";
  case 949:
    return "CP949";
  case 950:
    return "BIG5";
  case 932:
    return "CP932";
  default:
    break;
  }
  // 28605, for example, gives ISO-8859-15.
  if (code_page >= 28591 && code_page <= 28606) return "ISO-8859-" + std::to_string(code_page - 28590);
  return "CP" + std::to_string(code_page);
}

} // namespace

// Fails only for code page 0 or when iconv has no such converter. Bytes that cannot be converted
// do not fail the call but turn into U+FFFD.
std::optional<std::string> CodePageToUtf8(std::string_view bytes, unsigned code_page)
{
  if (code_page == 0) return std::nullopt;
  iconv_t cd = ::iconv_open("UTF-8", IconvName(code_page).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    const std::size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    // Output is taken before the error check, because iconv may have converted part of the input
    // before it stopped.
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r == static_cast<std::size_t>(-1)) {
      // A full buffer is no error: in and in_left have already advanced, so the next round
      // continues with an empty buffer.
      if (errno == E2BIG) continue;
      // An undefined or truncated sequence: one replacement character, then go on.
      out += "\xEF\xBF\xBD";
      // iconv stops at the start of the bad sequence, so stepping over one byte guarantees
      // progress and retries from the next.
      ++in;
      --in_left;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(cd);
  return out;
}

// A file of exactly max_bytes is accepted. On success why is left untouched.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string* why)
{
  auto fail = [why](const char* text) -> std::optional<std::string> {
    if (why) *why = text;
    return std::nullopt;
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(std::strerror(errno));
  struct stat st
  {
  };
  // Asks the open descriptor rather than the path, so the checks apply to the very file that is
  // read.
  if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Checked before the reserve below, which keeps that allocation within max_bytes.
  if (st.st_size < 0 || std::uint64_t(st.st_size) > max_bytes) return fail("the file is too large");
  std::string text;
  text.reserve(std::size_t(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    // A file that grows while it is read is still held to the bound.
    if (text.size() + std::size_t(n) > max_bytes) return fail("the file is too large");
    text.append(buffer, std::size_t(n));
  }
  return text;
}

} // namespace qv
