#include "app/convert_checks.h"
#include "burn/image_backend.h"
#include "dvdvideo/ifo_file.h"
#include "foundation/utils.h"

#include "foundation/localised_reason.h"
#include "foundation/log.h"
#include "platform/dead_temporaries.h"
#include "platform/file_replace.h"
#include "platform/folder_steps.h"
#include "project/disc_room.h"
#include "project/dvd_project.h"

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

extern "C" {
#include <libavcodec/codec_id.h>
}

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
  std::int64_t bytes = target_size_mb * kTargetMegabyte;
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
  return ProjectBytesFor(target_size_mb);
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
      return Localised("\"%s\" was not made by this program", {(shown / rel).string()});
    if (dir && rel == "VIDEO_TS") dvd = true;
  }
  if (ec) return Localised("\"%s\" cannot be read: %s", {shown.string(), ec.message()});
  if (!dvd && !marked) return Localised("\"%s\" holds no VIDEO_TS folder", {shown.string()});
  return {};
}

// Why a folder may not be erased because of where it is or what it is: a link, no folder,
// or one of the guarded folders (or a parent of one); empty when its place allows it.
std::string PlaceRefusal(const std::string& folder, const std::string& working_folder)
{
  if (folder.empty()) return LocalisedText("no folder is named");
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (fs::is_symlink(st)) return Localised("\"%s\" is a link", {folder});
  if (!fs::is_directory(st)) return Localised("\"%s\" is not a folder", {folder});
  const std::string f = Normal(folder);
  const char* home = std::getenv("HOME");
  std::vector<std::string> guarded{"/", Normal(working_folder)};
  if (home && *home) guarded.push_back(Normal(home));
  if (const char* docs = std::getenv("XDG_DOCUMENTS_DIR")) guarded.push_back(Normal(docs));
  for (const auto& g : guarded) {
    if (g.empty()) continue;
    // The folder itself or one that holds a guarded folder.
    if (f == g || (g.size() > f.size() && g.compare(0, f.size(), f) == 0 && (f == "/" || g[f.size()] == '/')))
      return Localised("\"%s\" is, or holds, the working or the home folder", {folder});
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

bool IsEmptyFolder(int fd)
{
  std::vector<std::string> names;
  return ListEntries(fd, names) && names.empty();
}

// Why the folder open as fd (folder: its name) does not meet proof; empty when it does.
std::string ProofRefusal(int fd, const struct stat& st, const std::string& folder, const TFolderProof& proof)
{
  if (!S_ISDIR(st.st_mode)) return Localised("\"%s\" is not a folder", {folder});
  if (proof.held && (st.st_dev != proof.held->st_dev || st.st_ino != proof.held->st_ino ||
                     !BornAsRecorded(fd, proof.held_birth_s, proof.held_birth_ns)))
    return Localised("\"%s\" is no longer the folder this run made", {folder});
  // A run stopped before its mark had a name leaves the folder it made empty: still that folder,
  // it holds nothing to lose.
  if (!proof.token.empty() && RunMarkToken(fd) != proof.token && !(proof.held && IsEmptyFolder(fd)))
    return Localised("\"%s\" does not carry the mark of the run that made it", {folder});
  // Read through the descriptor: nothing put at the folder's name counts.
  const std::string walk = DescriptorPath(fd);
  if (std::string foreign = ForeignEntry(walk, folder, !proof.token.empty()); !foreign.empty())
    return foreign;
  if (!proof.whole_disc_too && HoldsCompleteDvd(walk))
    return Localised("\"%s\" holds a whole DVD (overwrite=true lets a run replace it)", {folder});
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
  TReason failure;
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
  if (removal == TProvenRemoval::Missing) refusal = Localised("\"%s\" is not a folder", {folder});
  if (removal == TProvenRemoval::Failed) {
    const std::string reason = LocalisedReason(failure);
    LogAddFmt(LK_ERROR, "Folder \"%s\" cannot be deleted: %s", {folder, reason});
    if (why) *why = reason;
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
  if (fs::is_symlink(f)) return Localised("\"%s\" is a link", {folder});
  if (fs::exists(f) && !fs::is_directory(f)) return Localised("\"%s\" is not a folder", {folder});
  const fs::file_status i = fs::symlink_status(image, ec);
  if (fs::is_symlink(i)) return Localised("\"%s\" is a link", {image});
  if (fs::exists(i) && !fs::is_regular_file(i)) return Localised("\"%s\" is not a file", {image});
  return {};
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
      check.errors.push_back(
          SafeFormat(LocalisedText("%s was removed while it was read"), {Quoted(before.path)}));
    else if (now.device != before.device || now.inode != before.inode)
      check.errors.push_back(
          SafeFormat(LocalisedText("%s was replaced while it was read"), {Quoted(before.path)}));
    else if (now.size < before.size)
      check.errors.push_back(
          SafeFormat(LocalisedText("%s was cut short while it was read"), {Quoted(before.path)}));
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
    check.errors.push_back(SafeFormat(LocalisedText("%s and its backup differ"), {Quoted(ifoPath)}));
    return true;
  }
  TIfo ifo;
  try {
    if (ifo.LoadFromFile(ifoPath.string()) == 0) throw std::runtime_error(LocalisedText("not an IFO"));
  } catch (const std::exception& e) {
    check.errors.push_back(SafeFormat(LocalisedText("%s cannot be read: %s"), {Quoted(ifoPath), e.what()}));
    return true;
  }
  if (ifo.VTS_PGCI_Table().PGCCount() < 1) {
    check.errors.push_back(SafeFormat(LocalisedText("%s holds no title"), {Quoted(ifoPath)}));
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

std::vector<int> TitlesetsWithOnlyDtsSound(const Tinput_titlesets& project)
{
  std::vector<int> out;
  for (int i = 0; i < project.Count(); ++i) {
    const Tinput_titleset& ts = *project.Segment(i);
    bool dts = false, playable = false;
    for (int k = 0; k < ts.output.audio.Count(); ++k) {
      const Tbase_output_stream* a = ts.output.audio.Streams(k);
      if (!a) continue;
      switch (a->st_codec_id) {
      case AV_CODEC_ID_DTS:
        dts = true;
        break;
      case AV_CODEC_ID_AC3:
      case AV_CODEC_ID_PCM_S16LE:
      case AV_CODEC_ID_PCM_S16BE:
        playable = true;
        break;
      case AV_CODEC_ID_MP1:
      case AV_CODEC_ID_MP2:
        playable = playable || ts.Pal();
        break;
      default:
        break;
      }
    }
    if (dts && !playable) out.push_back(i + 1);
  }
  return out;
}

std::string TargetSizeName(std::int64_t mb)
{
  if (mb > 600 && mb < 680) return "CD";
  if (mb > 4250 && mb <= 4350) return "DVD5";
  if (mb > 8050 && mb <= 8150) return "DVD9";
  return "Custom";
}

} // namespace qv
