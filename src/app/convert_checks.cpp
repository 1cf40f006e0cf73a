#include "app/convert_checks.h"
#include "burn/image_backend.h"
#include "dvdvideo/ifo_file.h"
#include "foundation/utils.h"

#include "foundation/log.h"
#include "platform/dead_temporaries.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace qv {

namespace {

std::string Trim(const std::string& s)
{
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
    --e;
  return s.substr(b, e - b);
}

// Characters a disc or folder name cannot carry.
std::string StripNameChars(const std::string& s)
{
  std::string out;
  for (char c : s)
    if (std::string_view("\"*,./:<>?\\").find(c) == std::string_view::npos) out += c;
  return out;
}

// Control characters (C0, DEL, and C1 in UTF-8) become spaces: a name with a line break
// would split every line that prints the folder.
std::string NoControlChars(const std::string& s)
{
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsInteger(const std::string& s)
{
  if (s.empty()) return false;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  return std::all_of(s.begin() + long(i), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string CutUtf8(const std::string& s, std::size_t chars)
{
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n == chars) return s.substr(0, i);
    ++n;
  }
  return s;
}

std::string Normal(const std::string& p)
{
  std::error_code ec;
  fs::path a = fs::weakly_canonical(fs::absolute(p, ec), ec);
  std::string s = a.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

// Escapes of /proc/self/mountinfo ("\\040") and of /dev/disk/by-label names ("\\x20").
std::string Unescape(const std::string& s)
{
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += char(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

} // namespace

std::int64_t SpaceNeeded(std::int64_t target_size_mb, bool iso_destination)
{
  std::int64_t bytes = target_size_mb * (std::int64_t(1) << 20);
  return iso_destination ? bytes * 2 : bytes;
}

FreeSpaceQuery SystemFreeSpace()
{
  return [](const std::string& folder) -> std::optional<std::int64_t> {
    struct statvfs st
    {
    };
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
  };
}

bool EnoughFreeSpace(const FreeSpaceQuery& query, const std::string& folder, std::int64_t needed)
{
  auto free = query ? query(folder) : std::nullopt;
  // A volume that cannot be asked is not refused: the build reports a full disk itself.
  return !free || *free >= needed;
}

std::int64_t ProjectSizeFor(std::int64_t target_size_mb)
{
  return target_size_mb * (std::int64_t(1) << 20) - 31457280;
}

bool QualityAcceptable(std::int64_t size_left, std::int64_t total_duration_us)
{
  if (total_duration_us <= 0) return true;
  long double rate =
      static_cast<long double>(size_left) * 8.0L * 1000000.0L / static_cast<long double>(total_duration_us);
  return rate >= 1000000.0L;
}

MountLookup SystemMountLookup()
{
  return [](const std::string& path) -> std::optional<TMountInfo> {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    std::ifstream in("/proc/self/mountinfo");
    std::string line, best, bestDevice;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string id, parent, majmin, root, mount;
      ls >> id >> parent >> majmin >> root >> mount;
      mount = Unescape(mount);
      std::string ps = p.string();
      bool inside =
          mount == "/" || ps == mount ||
          (ps.size() > mount.size() && ps.compare(0, mount.size(), mount) == 0 && ps[mount.size()] == '/');
      if (inside && mount.size() >= best.size()) {
        best = mount;
        auto dash = line.find(" - ");
        std::istringstream rest(dash == std::string::npos ? "" : line.substr(dash + 3));
        std::string type, device;
        rest >> type >> device;
        bestDevice = device;
      }
    }
    if (best.empty()) return std::nullopt;
    TMountInfo info;
    info.mount_point = best;
    // The label, when the device has one.
    for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (fs::equivalent(it->path(), bestDevice, e2)) info.label = Unescape(it->path().filename().string());
    }
    return info;
  };
}

namespace {

// One part of the path as a name: trimmed, its extension removed, then every trailing blank
// and dot; a leading dot goes too, since the folder would be hidden.
std::string VolumePart(const std::string& part)
{
  std::string r = Trim(NoControlChars(part));
  if (const auto dot = r.rfind('.'); dot != std::string::npos) r.erase(dot);
  while (!r.empty() && (r.back() == ' ' || r.back() == '.'))
    r.pop_back();
  const auto first = r.find_first_not_of(". ");
  return first == std::string::npos ? std::string() : r.substr(first);
}

} // namespace

std::string VolumeNameFor(const std::string& first_file, const std::string& project_name,
                          bool project_name_changed, const MountLookup& mounts)
{
  // The parts of the path below the mount point; the mount point's label stands first.
  std::string absolute = first_file;
  std::error_code ec;
  if (!absolute.empty() && absolute[0] != '/') absolute = fs::absolute(absolute, ec).string();
  std::optional<TMountInfo> mount = mounts ? mounts(absolute) : std::nullopt;
  std::string below = absolute;
  std::string label;
  if (mount) {
    label = StripNameChars(mount->label);
    if (mount->mount_point != "/" && below.compare(0, mount->mount_point.size(), mount->mount_point) == 0)
      below = below.substr(mount->mount_point.size());
  }
  // Only '/' separates: a backslash is a character of the name like any other.
  std::vector<std::string> parts{label};
  SplitToList(below, parts, "/");

  if (project_name_changed) parts.push_back(Trim(StripNameChars(project_name)));

  std::string result;
  for (std::size_t i = parts.size(); i-- > 0;) {
    const std::string r = VolumePart(parts[i]);
    if (i == 0) {
      result = r;
      break;
    }
    if (r.empty()) continue;
    const std::string lower = AsciiLower(r);
    if (lower.rfind("vts_", 0) == 0) continue;
    if (lower == "bdmv" || lower == "stream" || lower == "video_ts" || IsInteger(r)) continue;
    result = r;
    break;
  }
  // The cut may leave a blank or a dot at the end again.
  result = CutUtf8(result, 32);
  while (!result.empty() && (result.back() == ' ' || result.back() == '.'))
    result.pop_back();
  return result.empty() ? "converted_DVD" : result;
}

std::string DvdFolderOf(const std::string& output_cluster_path)
{
  std::string p = output_cluster_path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  fs::path path(p);
  if (AsciiLower(path.filename().string()) != "video_ts") path = path.parent_path();
  return path.parent_path().string();
}

namespace {

bool Matches(const std::string& name, const char* pattern)
{
  return std::regex_match(name, std::regex(pattern));
}

// The files the build writes into VIDEO_TS, with the multiplexer's spill file.
bool IsDvdFileName(const std::string& name)
{
  return Matches(name, "VIDEO_TS\\.(IFO|BUP|VOB)|VTS_[0-9]{2}_[0-9]\\.(IFO|BUP|VOB)|Muxer\\.Tmp");
}

// The menu snapshots ("chp3_160x120_95500ms.yuv", "title1_0ms.wav" and the like).
bool IsSnapshotName(const std::string& name)
{
  return Matches(name, "[a-z_]*-?[0-9]+_([0-9]+x[0-9]+_)?-?[0-9]+ms\\.(yuv|wav|mp2|ac3|dts)");
}

std::string Quoted(const fs::path& p)
{
  return "\"" + p.string() + "\"";
}

// Whether rel, the path of an entry inside the DVD folder named name, is one the build writes
// there (dir, file: what kind it is; links and special files are never made by the build).
bool IsOwnDvdEntry(const fs::path& rel, const std::string& name, bool dir, bool file)
{
  std::vector<std::string> steps;
  for (const fs::path& step : rel)
    steps.push_back(step.string());
  if (steps.size() == 1) {
    const std::string& top = steps[0];
    if (dir) return top == "VIDEO_TS" || top == "AUDIO_TS" || top == "MENU_SNAPS";
    return file && (top == "engine.log" || top == "multipass_stats.log" || top == name + ".iso" ||
                    top == kRunMarkName);
  }
  return steps.size() == 2 && file &&
         ((steps[0] == "VIDEO_TS" && IsDvdFileName(steps[1])) ||
          (steps[0] == "MENU_SNAPS" && IsSnapshotName(steps[1])));
}

// Why the contents of a DVD folder are not all the program's own: the first entry it did
// not write, or one it cannot look into; empty when every entry is its own. walk is where it
// is read (the folder's descriptor), shown its name. A folder proven by its run mark may have
// lost its VIDEO_TS already: a removal of it was stopped part-way.
std::string ForeignEntry(const fs::path& walk, const fs::path& shown, bool marked = false)
{
  bool dvd = false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(walk, fs::directory_options::none, ec), end; it != end;
       it.increment(ec)) {
    if (ec) break;
    const fs::path rel = it->path().lexically_relative(walk);
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    const bool dir = fs::is_directory(st);
    if (!IsOwnDvdEntry(rel, shown.filename().string(), dir, fs::is_regular_file(st)))
      return Quoted(shown / rel) + " was not made by this program";
    if (dir && rel == "VIDEO_TS") dvd = true;
  }
  if (ec) return Quoted(shown) + " cannot be read: " + ec.message();
  if (!dvd && !marked) return Quoted(shown) + " holds no VIDEO_TS folder";
  return {};
}

// Why a folder may not be erased because of where it is or what it is: a link, no folder,
// or one of the guarded folders (or a parent of one); empty when its place allows it.
std::string PlaceRefusal(const std::string& folder, const std::string& working_folder)
{
  if (folder.empty()) return "no folder is named";
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (fs::is_symlink(st)) return Quoted(folder) + " is a link";
  if (!fs::is_directory(st)) return Quoted(folder) + " is not a folder";
  const std::string f = Normal(folder);
  const char* home = std::getenv("HOME");
  std::vector<std::string> guarded{"/", Normal(working_folder)};
  if (home && *home) guarded.push_back(Normal(home));
  if (const char* docs = std::getenv("XDG_DOCUMENTS_DIR")) guarded.push_back(Normal(docs));
  for (const auto& g : guarded) {
    if (g.empty()) continue;
    // The folder itself or one that holds a guarded folder.
    if (f == g || (g.size() > f.size() && g.compare(0, f.size(), f) == 0 && (f == "/" || g[f.size()] == '/')))
      return Quoted(folder) + " is, or holds, the working or the home folder";
  }
  return {};
}

// The token in the run mark of the folder open as fd; empty when it has none.
std::string RunMarkToken(int fd)
{
  const int mark = ::openat(fd, kRunMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (mark < 0) return {};
  struct stat st
  {
  };
  char text[80];
  ssize_t n = -1;
  if (::fstat(mark, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < off_t(sizeof text))
    n = ::pread(mark, text, sizeof text, 0);
  ::close(mark);
  return n > 0 ? Trim(std::string(text, std::size_t(n))) : std::string();
}

// Why the folder open as fd (folder: its name) does not meet proof; empty when it does.
std::string ProofRefusal(int fd, const struct stat& st, const std::string& folder, const TFolderProof& proof)
{
  if (!S_ISDIR(st.st_mode)) return Quoted(folder) + " is not a folder";
  if (proof.held && (st.st_dev != proof.held->st_dev || st.st_ino != proof.held->st_ino))
    return Quoted(folder) + " is no longer the folder this run made";
  if (!proof.token.empty() && RunMarkToken(fd) != proof.token)
    return Quoted(folder) + " does not carry the mark of the run that made it";
  // Read through the descriptor: nothing put at the folder's name counts.
  const std::string walk = "/proc/self/fd/" + std::to_string(fd);
  if (std::string foreign = ForeignEntry(walk, folder, !proof.token.empty()); !foreign.empty())
    return foreign;
  if (!proof.whole_disc_too && HoldsCompleteDvd(walk))
    return Quoted(folder) + " holds a whole DVD (overwrite=true lets a run replace it)";
  return {};
}

std::vector<char> ReadFileBytes(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  // A navigation file is small; anything past this is no IFO of ours.
  std::vector<char> bytes;
  char buffer[65536];
  while (in && bytes.size() <= std::size_t(TIfo::MaxFileSize)) {
    in.read(buffer, sizeof buffer);
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  return bytes;
}

} // namespace

std::string DvdFolderRefusal(const std::string& folder, const std::string& working_folder)
{
  if (std::string refusal = PlaceRefusal(folder, working_folder); !refusal.empty()) return refusal;
  return ForeignEntry(Normal(folder), Normal(folder));
}

bool HoldsCompleteDvd(const std::string& folder)
{
  std::string error;
  if (CheckDvdFolder(folder, error) != BR_STARTED) return false;
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(folder) / "VIDEO_TS" / "VIDEO_TS.IFO", ec)) return false;
  // Every title set the IFOs name, sector for sector.
  try {
    TDvdImageWriter layout(folder, "DVD");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool IsDeletableDvdFolder(const std::string& folder, const std::string& working_folder)
{
  return DvdFolderRefusal(folder, working_folder).empty();
}

std::string FileInsideFolder(const std::vector<std::string>& files, const std::string& folder)
{
  const std::string f = Normal(folder);
  for (const std::string& file : files) {
    if (file.empty()) continue;
    const std::string n = Normal(file);
    if (n.size() > f.size() && n.compare(0, f.size(), f) == 0 && (f == "/" || n[f.size()] == '/'))
      return file;
  }
  return {};
}

bool DeleteDvdFolder(const std::string& folder, const std::string& working_folder, std::string* why,
                     const TFolderProof& proof)
{
  std::string refusal = PlaceRefusal(folder, working_folder);
  std::string failure;
  TProvenRemoval removal = TProvenRemoval::NotProven;
  // Each entry is judged again as it goes: what is put in meanwhile is not the program's own.
  const std::string name = fs::path(Normal(folder)).filename().string();
  const TEntryRule own = [&name](const std::string& rel, const struct stat& st) {
    return IsOwnDvdEntry(rel, name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode));
  };
  if (refusal.empty())
    removal = RemoveProven(
        Normal(folder),
        [&](int fd, const struct stat& st) {
          return (refusal = ProofRefusal(fd, st, folder, proof)).empty();
        },
        &failure, kRunMarkName, own);
  if (removal == TProvenRemoval::Removed) return true;
  if (removal == TProvenRemoval::Missing) refusal = Quoted(folder) + " is not a folder";
  if (removal == TProvenRemoval::Failed) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" cannot be deleted: %s", {folder, failure});
    if (why) *why = std::move(failure);
    return false;
  }
  LogAddFmt(LK_WARNING, "Folder \"%s\" is left as it is: %s", {folder, refusal});
  if (why) *why = std::move(refusal);
  return false;
}

std::string OutputPlaceRefusal(const std::string& folder, const std::string& image)
{
  std::error_code ec;
  const fs::file_status f = fs::symlink_status(folder, ec);
  if (fs::is_symlink(f)) return Quoted(folder) + " is a link";
  if (fs::exists(f) && !fs::is_directory(f)) return Quoted(folder) + " is not a folder";
  const fs::file_status i = fs::symlink_status(image, ec);
  if (fs::is_symlink(i)) return Quoted(image) + " is a link";
  if (fs::exists(i) && !fs::is_regular_file(i)) return Quoted(image) + " is not a file";
  return {};
}

std::string TOutputLock::FileFor(const std::string& folder)
{
  fs::path p(folder);
  return (p.parent_path() / ("." + p.filename().string() + ".lock")).string();
}

namespace {

// What a lock file of this program holds from the moment it is made: a file at the lock's
// place without it is somebody else's, never taken and never removed.
constexpr std::string_view kOutputLockMark = "QuivandaDVD output lock\n";

bool TryFlock(int fd)
{
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

enum class LockStep
{
  Held,     // fd holds the lock, held its status
  Busy,     // another run holds it
  Refused,  // something at its place is no lock of ours, or it cannot be made
  TryAgain, // it vanished or appeared meanwhile
};

// Makes a lock file under a temporary name, holds and marks it, then gives it the lock's
// name: a free name, or (replace) the name of a dead run's lock this run holds. No run ever
// sees a lock file without its mark, and another name of the old file (a hard link) is never
// written.
LockStep MakeLockFile(const std::string& file, bool replace, int& fd, struct stat& held, std::string& why,
                      const std::string& carried = {})
{
  std::string temp;
  fd = CreateTempFileBeside(file, 0600, temp);
  if (fd < 0) {
    why = Quoted(file) + " cannot be made: " + std::strerror(errno);
    return LockStep::Refused;
  }
  held = {};
  bool ok = ::fstat(fd, &held) == 0;
  // Where every file shows the mount's mode (FAT), setting one is refused: the lock is no less
  // a lock for it, and TrustedLock judges by what the file system keeps.
  if (ok) (void)!::fchmod(fd, 0600);
  ok = ok && ::fstat(fd, &held) == 0 && TryFlock(fd) && WriteAll(fd, std::string(kOutputLockMark) + carried);
  if (ok && replace) PauseAt("lock-take-over");
  if (ok && replace) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (ok && !replace) ok = RenameNoReplaceAt(AT_FDCWD, temp, AT_FDCWD, file);
  // A second name the file got on the way is gone again: the lock is trusted with one name only.
  if (ok) ::fstat(fd, &held);
  if (ok) return LockStep::Held;
  const int error = errno;
  RemoveIfSame(temp, held);
  ::close(fd);
  fd = -1;
  if (!replace && error == EEXIST) return LockStep::TryAgain;
  why = Quoted(file) + (replace ? " cannot be taken over: " : " cannot be made: ") + std::strerror(error);
  return LockStep::Refused;
}

// Names in records are written as hexadecimal bytes: a name may hold blanks and line breaks.
std::string HexName(const std::string& name)
{
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

int HexValue(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool NameFromHex(const std::string& hex, std::string& name)
{
  if (hex.empty() || hex.size() % 2) return false;
  name.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    name += char(hi * 16 + lo);
  }
  return true;
}

// The records a run writes below the mark: "folder <device> <inode> <token>", and
// "image|drive <hex name> <device> <inode> <size> <mtime s> <mtime ns> <birth s> <birth ns>"
// lines.
std::string RecordsText(const TOutputLock::TRecords& r)
{
  std::string text;
  if (r.folder)
    text += "folder " + std::to_string(r.device) + " " + std::to_string(r.inode) + " " + r.token + "\n";
  auto file = [&](const char* kind, const std::optional<TOutputLock::TFileRecord>& f) {
    if (f)
      text += std::string(kind) + " " + HexName(f->path) + " " + std::to_string(f->device) + " " +
              std::to_string(f->inode) + " " + std::to_string(f->size) + " " + std::to_string(f->mtime_s) +
              " " + std::to_string(f->mtime_ns) + " " + std::to_string(f->birth_s) + " " +
              std::to_string(f->birth_ns) + "\n";
  };
  file("image", r.partial_image);
  file("drive", r.drive_file);
  file("placeholder", r.placeholder);
  return text;
}

// Reads what a dead run recorded below the mark; a line that cannot be read counts for nothing.
TOutputLock::TRecords ReadRecords(int fd)
{
  TOutputLock::TRecords r;
  char buffer[8192];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, off_t(kOutputLockMark.size()));
  std::istringstream lines(std::string(buffer, std::size_t(std::max<ssize_t>(n, 0))));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, hex;
    fields >> kind;
    if (kind == "folder" && (fields >> r.device >> r.inode)) {
      r.folder = true;
      fields >> r.token; // none in a lock of an older version
    }
    TOutputLock::TFileRecord f;
    const bool named = (kind == "image" || kind == "drive" || kind == "placeholder") && (fields >> hex) &&
                       NameFromHex(hex, f.path) &&
                       (fields >> f.device >> f.inode >> f.size >> f.mtime_s >> f.mtime_ns) &&
                       ((fields >> f.birth_s >> f.birth_ns) || (f.birth_s = 0, f.birth_ns = 0, true));
    if (kind == "image") r.image = true;
    if (named) (kind == "image" ? r.partial_image : kind == "drive" ? r.drive_file : r.placeholder) = f;
  }
  return r;
}

// Takes the lock file at the name when it is one of ours that nobody holds (its run ended
// without removing it). An empty file there that nobody holds is the placeholder of a run that
// stopped while it gave its lock the name (a run making one holds it locked): placeholder
// tells so, and it is taken like a lock that records nothing.
LockStep TakeExistingLockFile(const std::string& file, int& fd, struct stat& held, std::string& why,
                              bool& placeholder)
{
  placeholder = false;
  fd = OpenNoFollow(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return LockStep::TryAgain;
    why = Quoted(file) + (errno == ELOOP ? std::string(" is a link")
                                         : " cannot be opened: " + std::string(std::strerror(errno)));
    return LockStep::Refused;
  }
  char mark[kOutputLockMark.size()];
  LockStep step = LockStep::Refused;
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))
    why = Quoted(file) + " is not a file";
  else if (!TryFlock(fd))
    step = errno == EWOULDBLOCK ? LockStep::Busy : LockStep::Refused;
  else if (::fstat(fd, &held) == 0 && held.st_size == 0)
    step = (placeholder = StillSameFile(file, held)) ? LockStep::Held : LockStep::TryAgain;
  // The mark, then what its run recorded.
  else if (::pread(fd, mark, sizeof mark, 0) != ssize_t(sizeof mark) ||
           std::string_view(mark, kOutputLockMark.size()) != kOutputLockMark)
    why = Quoted(file) + " is not a lock of this program";
  else
    step = StillSameFile(file, held) ? LockStep::Held : LockStep::TryAgain;
  if (step == LockStep::Refused && why.empty())
    why = Quoted(file) + " cannot be locked: " + std::strerror(errno);
  if (step != LockStep::Held) ::close(fd);
  return step;
}

// A lock whose records are believed: this user's own regular file, mode 0600, one name. Any
// other may have been written by someone else, or be a copy (a hard link) of another lock.
// What the file system keeps shows on the new lock made beside it (mine): where every file
// shows the mount's owner, mode or link count (FAT, NTFS without permissions), that one proves
// nothing either way, and nobody can change it.
bool TrustedLock(const struct stat& st, const struct stat& mine)
{
  const bool ownersKept = mine.st_uid == ::geteuid();
  const bool modesKept = (mine.st_mode & 07777) == 0600;
  const bool linksCounted = mine.st_nlink == 1;
  return S_ISREG(st.st_mode) && (!ownersKept || st.st_uid == ::geteuid()) &&
         (!modesKept || (st.st_mode & 07777) == 0600) && (!linksCounted || st.st_nlink == 1);
}

// The record of a file open as fd at path; nothing when it cannot be looked at. Its identity
// (device and inode) with its size and time as the write left them at this moment.
std::optional<TOutputLock::TFileRecord> FileRecordOf(const std::string& path, int fd)
{
  struct stat st
  {
  };
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  TOutputLock::TFileRecord f;
  f.path = path;
  f.device = std::uint64_t(st.st_dev);
  f.inode = std::uint64_t(st.st_ino);
  f.size = st.st_size;
  f.mtime_s = st.st_mtim.tv_sec;
  f.mtime_ns = st.st_mtim.tv_nsec;
  if (!BirthTime(fd, f.birth_s, f.birth_ns)) f.birth_s = f.birth_ns = 0;
  return f;
}

// Whether the file open as fd (O_PATH will do) holds a whole disc image: the volume its
// primary descriptor declares lies within it.
bool HoldsWholeDiscImage(int fd)
{
  const int in = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return true; // what cannot be read is not known to be partial
  unsigned char pvd[88];
  struct stat st
  {
  };
  const bool read = ::fstat(in, &st) == 0 && ::pread(in, pvd, sizeof pvd, 16 * 2048) == ssize_t(sizeof pvd);
  ::close(in);
  if (!read || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
  const std::uint64_t sectors = std::uint64_t(pvd[80]) | std::uint64_t(pvd[81]) << 8 |
                                std::uint64_t(pvd[82]) << 16 | std::uint64_t(pvd[83]) << 24;
  return sectors > 0 && std::uint64_t(st.st_size) >= sectors * 2048;
}

// What the log says of a file a dead run recorded.
struct TLeftoverTexts
{
  const char* removed;
  const char* kept;
  const char* failed;
};
constexpr TLeftoverTexts kPartialImageTexts{
    "Partial image \"%s\" left by a run that was stopped is removed",
    "Partial image \"%s\" is left as it is: %s",
    "Partial image \"%s\" left by a run that was stopped cannot be removed: %s"};

constexpr const char* kWholeImage = "it holds a whole disc image";

// Why the file open as fd is not the one f records as its dead run left it; empty when it is.
std::string LeftoverRefusal(int fd, const struct stat& st, const TOutputLock::TFileRecord& f)
{
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      std::uint64_t(st.st_dev) != f.device || std::uint64_t(st.st_ino) != f.inode)
    return "it is not the file a stopped run made";
  // The write only ever made it longer and later; a file made again at the same inode
  // (where inodes are soon reused) is neither.
  const long long recorded = f.mtime_s * 1'000'000'000LL + f.mtime_ns;
  const long long now = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  long long birth_s = 0;
  long birth_ns = 0;
  if (st.st_size < f.size || now < recorded ||
      ((f.birth_s || f.birth_ns) && BirthTime(fd, birth_s, birth_ns) &&
       (birth_s != f.birth_s || birth_ns != f.birth_ns)))
    return "it is not as the run that made it left it";
  if (HoldsWholeDiscImage(fd)) return kWholeImage;
  return {};
}

// A whole image under the hidden name of a partial one is never removed by a record, nor left
// hidden: it takes a free name beside the image (never replacing anything), where the user
// sees it, and the log says where. One its run had verified (it was giving it the image's
// name) takes the image's name when that is free.
void ShowWholeImage(const std::string& partial, const std::string& image, bool verified)
{
  if (verified && RenameNoReplaceAt(AT_FDCWD, partial, AT_FDCWD, image)) {
    LogAddFmt(LK_INFO, "Image \"%s\" that a stopped run had written and verified is given its name \"%s\"",
              {partial, image});
    return;
  }
  for (int n = 2; n <= 100; ++n) {
    const std::string name = NumberedImageName(image, n);
    if (RenameNoReplaceAt(AT_FDCWD, partial, AT_FDCWD, name)) {
      LogAddFmt(LK_INFO,
                "Partial image \"%s\" left by a run that was stopped holds a whole image, not verified: it "
                "is kept as \"%s\"",
                {partial, name});
      return;
    }
    if (errno != EEXIST) break;
  }
  LogAddFmt(LK_WARNING,
            "Partial image \"%s\" left by a run that was stopped holds a whole image and cannot be named "
            "beside \"%s\": %s",
            {partial, image, std::string(std::strerror(errno))});
}

// Removes the file a dead run recorded when it is still that file, as that run left it. A
// whole image at a partial image's name is shown beside image instead (when given).
void RemoveRecordedFile(const TOutputLock::TFileRecord& f, const TLeftoverTexts& texts,
                        const std::string& image = {}, bool verified = false)
{
  std::string why, refusal;
  const TProvenRemoval r = RemoveProven(
      f.path, [&](int fd, const struct stat& st) { return (refusal = LeftoverRefusal(fd, st, f)).empty(); },
      &why);
  if (r == TProvenRemoval::Removed)
    LogAddFmt(LK_INFO, texts.removed, {f.path});
  else if (r == TProvenRemoval::NotProven && refusal == kWholeImage && !image.empty())
    ShowWholeImage(f.path, image, verified);
  else if (r == TProvenRemoval::NotProven)
    LogAddFmt(LK_INFO, texts.kept, {f.path, refusal.empty() ? why : refusal});
  else if (r == TProvenRemoval::Failed)
    LogAddFmt(LK_WARNING, texts.failed, {f.path, why});
}

// A file at the path the user named as the drive is theirs, whatever a stopped burn wrote
// into it: it is never removed. While it is still the file that burn wrote, short of a whole
// disc, the log says it holds a partial disc.
void NameDriveFile(const TOutputLock::TFileRecord& f)
{
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st
  {
  };
  const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_dev) == f.device &&
                    std::uint64_t(st.st_ino) == f.inode;
  const bool partial = same && !HoldsWholeDiscImage(fd);
  ::close(fd);
  if (partial)
    LogAddFmt(LK_WARNING,
              "File \"%s\" holds the partial disc of a burn that was stopped: it is left as it is, remove it "
              "or burn it again",
              {f.path});
}

// Removes the empty file a dead run made at the image's name, to rename its verified image
// over, while it is still that file as the run made it; true when it is gone.
bool RemovePlaceholder(const TOutputLock::TFileRecord& f)
{
  std::string why;
  const TProvenRemoval r = RemoveProven(
      f.path,
      [&](int fd, const struct stat& st) {
        return st.st_size == 0 && st.st_mtim.tv_sec == f.mtime_s && st.st_mtim.tv_nsec == f.mtime_ns &&
               LeftoverRefusal(fd, st, f).empty();
      },
      &why);
  if (r == TProvenRemoval::Removed)
    LogAddFmt(LK_INFO, "Empty file \"%s\" that a stopped run made at the image's name is removed", {f.path});
  else if (r == TProvenRemoval::Failed)
    LogAddFmt(LK_WARNING,
              "Empty file \"%s\" that a stopped run made at the image's name cannot be removed: %s",
              {f.path, why});
  return r == TProvenRemoval::Removed;
}

} // namespace

TOutputLock::~TOutputLock()
{
  // Removed while still held, and only while its name leads to the file held: a run that
  // opened it meanwhile finds, once it holds it, that the name no longer leads to its file,
  // and starts again. A lock still carrying a dead run's records stays for the next run.
  if (!DeadRunPending()) RemoveIfSame(file_, held_);
  ::close(fd_);
}

std::unique_ptr<TOutputLock> TOutputLock::TryAcquire(const std::string& folder, std::string& why, bool& busy)
{
  busy = false;
  why.clear();
  const std::string file = FileFor(folder);
  // What a run killed while it made or took over this lock left under a temporary name.
  for (const std::string& left : ClearDeadTemporaries(file))
    LogAddFmt(LK_INFO, "The lock file \"%s\" was left by a run that did not finish making it; it is removed",
              {left});
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = -1;
    struct stat held
    {
    };
    LockStep step = MakeLockFile(file, false, fd, held, why);
    TRecords deadRun;
    bool trusted = false;
    if (step == LockStep::TryAgain) {
      int oldFd = -1;
      struct stat old
      {
      };
      bool placeholder = false;
      step = TakeExistingLockFile(file, oldFd, old, why, placeholder);
      if (step == LockStep::Held && placeholder)
        LogAddFmt(LK_INFO, "The empty lock file \"%s\" that a stopped run left is replaced", {file});
      // Nobody held it: its run died, and what it recorded is left. A new lock takes its name.
      if (step == LockStep::Held) {
        if (!placeholder) deadRun = ReadRecords(oldFd);
        // Carried into the new lock until settled; believed only when the old lock is.
        step = MakeLockFile(file, true, fd, held, why, RecordsText(deadRun));
        trusted = step == LockStep::Held && TrustedLock(old, held);
        ::close(oldFd);
      }
    }
    if (step == LockStep::Held)
      return std::unique_ptr<TOutputLock>(new TOutputLock(fd, file, held, deadRun, trusted));
    if (step == LockStep::TryAgain) continue;
    busy = step == LockStep::Busy;
    if (busy) why = Quoted(folder) + " is being written by another run";
    return nullptr;
  }
  why = Quoted(file) + " cannot be locked";
  return nullptr;
}

bool TOutputLock::DeadRunPending() const
{
  return dead_run_trusted_ &&
         (dead_run_.folder || dead_run_.partial_image || dead_run_.drive_file || dead_run_.placeholder);
}

void TOutputLock::WriteRecords()
{
  const std::string text = (DeadRunPending() ? RecordsText(dead_run_) : std::string()) + RecordsText(own_);
  // A lock that was given a second name meanwhile (a backup made with hard links) is left as
  // it is: writing it would change the copy too. Best effort: a lock whose records cannot be
  // written still holds the folder.
  struct stat now
  {
  };
  if (::fstat(fd_, &now) != 0 || now.st_nlink > 1) return;
  // Written through a descriptor opened at the lock's name while that leads to the file held: a
  // FUSE file system (FAT) may put the size of a file renamed while open back at its old name.
  int out = OpenNoFollow(file_, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  struct stat there
  {
  };
  if (out >= 0 && (::fstat(out, &there) != 0 || there.st_dev != now.st_dev || there.st_ino != now.st_ino)) {
    ::close(out);
    out = -1;
  }
  const int fd = out >= 0 ? out : fd_;
  const off_t start = off_t(kOutputLockMark.size());
  std::string padded = text;
  // A file system that cannot cut a file short (FAT through FUSE): what the records leave of
  // the earlier ones is blanked in the same write, and a blank line counts for nothing.
  if (::ftruncate(fd, start) != 0 && now.st_size > start + off_t(text.size()))
    padded.append(std::size_t(now.st_size - start) - text.size(), ' ');
  if (!padded.empty()) (void)!::pwrite(fd, padded.data(), padded.size(), start);
  if (out >= 0) ::close(out);
}

void TOutputLock::RecordFolderMade(const struct stat& made, const std::string& token)
{
  std::lock_guard<std::mutex> g(records_lock_);
  own_.folder = true;
  own_.device = std::uint64_t(made.st_dev);
  own_.inode = std::uint64_t(made.st_ino);
  own_.token = token;
  WriteRecords();
}

void TOutputLock::FolderFinished()
{
  std::lock_guard<std::mutex> g(records_lock_);
  own_.folder = false;
  own_.token.clear();
  WriteRecords();
}

void TOutputLock::RecordPartialImage(const std::string& path, int fd)
{
  std::lock_guard<std::mutex> g(records_lock_);
  own_.partial_image = FileRecordOf(path, fd);
  WriteRecords();
}

void TOutputLock::RecordDriveFile(const std::string& path, int fd)
{
  std::lock_guard<std::mutex> g(records_lock_);
  auto record = FileRecordOf(path, fd);
  const auto& was = own_.drive_file;
  // Told again at each step of the write: the lock is written only when the file changed.
  if (record && was && record->device == was->device && record->inode == was->inode &&
      record->size == was->size && record->mtime_s == was->mtime_s && record->mtime_ns == was->mtime_ns &&
      record->birth_s == was->birth_s && record->birth_ns == was->birth_ns)
    return;
  own_.drive_file = std::move(record);
  WriteRecords();
}

void TOutputLock::RecordPlaceholder(const std::string& path, int fd)
{
  std::lock_guard<std::mutex> g(records_lock_);
  own_.placeholder = fd < 0 ? std::nullopt : FileRecordOf(path, fd);
  WriteRecords();
}

void TOutputLock::ClearDeadRunLeftovers(const std::string& folder, const std::string& image,
                                        const std::string& working_folder)
{
  const TRecords dead = dead_run_;
  ClearDeadRunRecords(dead, folder, image, working_folder);
  // Settled: the lock no longer carries them.
  std::lock_guard<std::mutex> g(records_lock_);
  dead_run_ = TRecords{};
  WriteRecords();
}

void TOutputLock::ClearDeadRunRecords(const TRecords& dead, const std::string& folder,
                                      const std::string& image, const std::string& working_folder)
{
  if (!dead.folder && !dead.image && !dead.drive_file && !dead.placeholder) return;
  if (!dead_run_trusted_) {
    LogAddFmt(LK_WARNING,
              "The lock \"%s\" of a run that was stopped is not this user's own file of mode 0600 with one "
              "name: nothing it lists is removed",
              {file_});
    return;
  }
  // Only beside this image: the run had verified its image and was giving it a name there.
  const bool verified = dead.placeholder &&
                        fs::path(dead.placeholder->path).parent_path() == fs::path(image).parent_path() &&
                        RemovePlaceholder(*dead.placeholder);
  if (dead.partial_image) {
    // Only a partial name of this image: hidden, beside it.
    const fs::path p(dead.partial_image->path), i(image);
    if (p.parent_path() == i.parent_path() &&
        p.filename().string().rfind("." + i.filename().string() + ".part-", 0) == 0)
      RemoveRecordedFile(*dead.partial_image, kPartialImageTexts, image, verified);
  } else if (dead.image) {
    LogAddFmt(LK_INFO,
              "The partial image of a run that was stopped is left as it is: its lock does not say which "
              "file it made",
              {});
  }
  if (dead.drive_file) NameDriveFile(*dead.drive_file);
  if (!dead.folder) return;
  if (dead.token.empty()) {
    LogAddFmt(
        LK_INFO,
        "Folder \"%s\" is left as it is: the lock of the run that was stopped does not prove it made it",
        {folder});
    return;
  }
  struct stat made
  {
  };
  made.st_dev = dev_t(dead.device);
  made.st_ino = ino_t(dead.inode);
  TFolderProof proof;
  proof.held = &made;
  proof.token = dead.token;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec)) && DeleteDvdFolder(folder, working_folder, nullptr, proof))
    LogAddFmt(LK_INFO, "Partial DVD folder \"%s\" left by a run that was stopped is removed", {folder});
}

std::vector<TSourceState> SourceStates(const std::vector<std::string>& files)
{
  std::vector<TSourceState> states;
  for (const std::string& f : files) {
    TSourceState s;
    s.path = f;
    struct stat st
    {
    };
    if (::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      s.device = st.st_dev;
      s.inode = st.st_ino;
      s.size = st.st_size;
    }
    states.push_back(std::move(s));
  }
  return states;
}

namespace {

// A source that lost part of itself while it was read gave the disc only what was left.
void CheckSourcesKept(const std::vector<TSourceState>& sources, TBuildCheck& check)
{
  for (const TSourceState& before : sources) {
    if (before.size < 0) continue;
    const TSourceState now = SourceStates({before.path}).front();
    if (now.size < 0)
      check.errors.push_back(Quoted(before.path) + " was removed while it was read");
    else if (now.device != before.device || now.inode != before.inode)
      check.errors.push_back(Quoted(before.path) + " was replaced while it was read");
    else if (now.size < before.size)
      check.errors.push_back(Quoted(before.path) + " was cut short while it was read");
  }
}

// Warns of a title more than three frames shorter or longer than its sources.
void CheckTitleLength(TIfo& ifo, std::size_t i, std::int64_t expected_us, TBuildCheck& check)
{
  const TPGC_Table* pgc = ifo.VTS_PGCI_Table().VTS_PGC(0);
  const double made =
      pgc ? double(TimeCodePlayingUs(std::llround(pgc->PlaybackTimeAsTime() * 86400e6), ifo.IsPalIfo())) / 1e6
          : 0;
  const double expected = double(expected_us) / 1e6;
  const double frame = ifo.IsPalIfo() ? 1 / 25.0 : 1001 / 30000.0;
  const double lost = expected - made;
  // The log shows the warning as it is: it is worded in the user's language here.
  if (lost > 3 * frame)
    check.warnings.push_back(
        SafeFormat(LocalisedText("Title %d is %.2f sec. long, its sources %.2f sec.: %.2f sec. are missing"),
                   {int(i + 1), made, expected, lost}));
  else if (-lost > 3 * frame)
    check.warnings.push_back(SafeFormat(LocalisedText("Title %d is %.2f sec. long, its sources %.2f sec."),
                                        {int(i + 1), made, expected}));
}

// Checks title set i + 1's IFO, its backup and its title's length; false when the title set
// was not built, which ends the checks.
bool CheckTitleSet(const fs::path& videoTs, std::size_t i, std::int64_t expected_us, TBuildCheck& check)
{
  char name[16];
  std::snprintf(name, sizeof name, "VTS_%02d_0", int(i + 1));
  const fs::path ifoPath = videoTs / (std::string(name) + ".IFO");
  std::error_code ec;
  if (!fs::exists(ifoPath, ec)) return false; // not built: the build said why
  if (ReadFileBytes(ifoPath) != ReadFileBytes(videoTs / (std::string(name) + ".BUP"))) {
    check.errors.push_back(Quoted(ifoPath) + " and its backup differ");
    return true;
  }
  TIfo ifo;
  try {
    if (ifo.LoadFromFile(ifoPath.string()) == 0) throw std::runtime_error("not an IFO");
  } catch (const std::exception& e) {
    check.errors.push_back(Quoted(ifoPath) + " cannot be read: " + e.what());
    return true;
  }
  if (ifo.VTS_PGCI_Table().PGCCount() < 1) {
    check.errors.push_back(Quoted(ifoPath) + " holds no title");
    return true;
  }
  CheckTitleLength(ifo, i, expected_us, check);
  return true;
}

} // namespace

TBuildCheck CheckBuiltDvd(const std::string& dvd_folder, const std::vector<std::int64_t>& expected_us,
                          const std::vector<TSourceState>& sources)
{
  TBuildCheck check;
  CheckSourcesKept(sources, check);
  std::string error;
  if (CheckDvdFolder(dvd_folder, error) != BR_STARTED) {
    check.errors.push_back(error);
    return check;
  }
  // The layout the IFOs declare must be the files there, sector for sector.
  try {
    TDvdImageWriter layout(dvd_folder, "DVD");
  } catch (const std::exception& e) {
    check.errors.push_back(e.what());
    return check;
  }
  const fs::path videoTs = fs::path(dvd_folder) / "VIDEO_TS";
  for (std::size_t i = 0; i < expected_us.size(); ++i)
    if (!CheckTitleSet(videoTs, i, expected_us[i], check)) break;
  return check;
}

std::string TargetSizeName(std::int64_t mb)
{
  if (mb > 600 && mb < 680) return "CD";
  if (mb > 4250 && mb <= 4350) return "DVD5";
  if (mb > 8050 && mb <= 8150) return "DVD9";
  return "Custom";
}

} // namespace qv
