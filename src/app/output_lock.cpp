#include "app/output_lock.h"
#include "app/convert_checks.h"
#include "app/run_mark.h"
#include "burn/image_backend.h"
#include "dvdvideo/ifo_file.h"
#include "foundation/utils.h"

#include "foundation/localised_reason.h"
#include "foundation/log.h"
#include "platform/dead_temporaries.h"
#include "platform/file_replace.h"
#include "platform/folder_handle.h"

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
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace qv {

std::string TOutputLock::FileFor(const std::string& folder)
{
  fs::path p(folder);
  return (p.parent_path() / ("." + p.filename().string() + ".lock")).string();
}

namespace {

// What a lock file of this program holds from the moment it is made: a file at the lock's
// place without it is somebody else's, never taken and never removed.
constexpr std::string_view kOutputLockMark = "QuivandaDVD output lock\n";

// Blanks the lock is made with after its mark, which its records are later written over: a FAT
// file system through FUSE lets a file renamed while open be written only within its size.
constexpr std::size_t kRecordRoom = 4096;

enum class LockStep
{
  Held,     // fd holds the lock, held its status
  Busy,     // another run holds it
  Refused,  // something at its place is no lock of ours, or it cannot be made
  TryAgain, // it vanished or appeared meanwhile
};

std::optional<TOutputLock::TFileRecord> FileRecordOf(const std::string& path, int fd);
std::string FileRecordLine(const char* kind, const std::optional<TOutputLock::TFileRecord>& f);
std::string HexName(const std::string& name);

// What the file holds that takes the lock's name first where renames cannot refuse to replace:
// no file of the user's holds the token.
std::string LockPlaceholderText(const std::string& token)
{
  return "QuivandaDVD output lock placeholder " + token + "\n";
}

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
    why = Localised("\"%s\" cannot be made: %s", {file, std::strerror(errno)});
    return LockStep::Refused;
  }
  held = {};
  bool ok = ::fstat(fd, &held) == 0;
  // Where every file shows the mount's mode (FAT), setting one is refused: the lock is no less
  // a lock for it, and TrustedLock judges by what the file system keeps.
  if (ok) (void)!::fchmod(fd, 0600);
  const std::string text = std::string(kOutputLockMark) + carried +
                           std::string(kRecordRoom - std::min(kRecordRoom, carried.size()), ' ');
  ok = ok && ::fstat(fd, &held) == 0 && TryLockExclusive(fd) && WriteAll(fd, text);
  if (ok && replace) PauseAt("lock-take-over");
  // Through the working folder the run holds: never into a folder put at its path meanwhile.
  if (ok && replace) ok = RenameOutputPath(temp, file);
  // Where renames cannot refuse to replace, a file of this run's takes the name first, holding
  // a token that the lock, not yet named, records before it is made: a run stopped there leaves
  // both, and the next one knows that file for this program's by the token, wherever the file
  // system numbers its files afresh.
  if (ok && !replace) {
    const std::string token = RandomToken();
    const std::string line = "lock-placeholder " + HexName(file) + " " + token + "\n";
    (void)!::pwrite(fd, line.data(), line.size(), off_t(kOutputLockMark.size()));
    ok = RenameNoReplaceAt(AT_FDCWD, temp, AT_FDCWD, file,
                           [&](int placeholder) { (void)WriteAll(placeholder, LockPlaceholderText(token)); });
  }
  // A second name the file got on the way is gone again: the lock is trusted with one name only.
  if (ok) ::fstat(fd, &held);
  if (ok) return LockStep::Held;
  const int error = errno;
  RemoveIfSame(temp, held);
  ::close(fd);
  fd = -1;
  if (!replace && error == EEXIST) return LockStep::TryAgain;
  if (replace)
    why = Localised("\"%s\" cannot be taken over: %s", {file, std::strerror(error)});
  else
    why = Localised("\"%s\" cannot be made: %s", {file, std::strerror(error)});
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

// The records a run writes below the mark: "folder <device> <inode> <token> <birth s> <birth ns>"
// (an older run wrote no birth time, or no token either),
// "naming|lock-placeholder <hex name> <token>", and "image|drive <hex name> <device> <inode>
// <size> <mtime s> <mtime ns> <birth s> <birth ns>" lines. A name takes twice its length: with
// the longest paths the records pass many kilobytes.
std::string FileRecordLine(const char* kind, const std::optional<TOutputLock::TFileRecord>& f)
{
  if (!f) return {};
  return std::string(kind) + " " + HexName(f->path) + " " + std::to_string(f->device) + " " +
         std::to_string(f->inode) + " " + std::to_string(f->size) + " " + std::to_string(f->mtime_s) + " " +
         std::to_string(f->mtime_ns) + " " + std::to_string(f->birth_s) + " " + std::to_string(f->birth_ns) +
         "\n";
}

std::string RecordsText(const TOutputLock::TRecords& r)
{
  std::string text;
  if (r.folder)
    text += "folder " + std::to_string(r.device) + " " + std::to_string(r.inode) + " " + r.token + " " +
            std::to_string(r.birth_s) + " " + std::to_string(r.birth_ns) + "\n";
  if (r.naming) text += "naming " + HexName(r.naming->path) + " " + r.naming->token + "\n";
  if (r.lock_placeholder)
    text += "lock-placeholder " + HexName(r.lock_placeholder->path) + " " + r.lock_placeholder->token + "\n";
  return text + FileRecordLine("image", r.partial_image) + FileRecordLine("drive", r.drive_file);
}

// The records below a lock's mark take some 60 KiB at the most (the longest paths, in hex, for
// this run and the one before it); nothing past this bound is a record the program wrote.
constexpr std::size_t kRecordsBound = 1 << 20;

// Everything below the mark of the lock open as fd, up to the bound.
std::string RecordsTextOf(int fd)
{
  struct stat st
  {
  };
  const off_t mark = off_t(kOutputLockMark.size());
  if (::fstat(fd, &st) != 0 || st.st_size <= mark) return {};
  std::string text(std::min(std::size_t(st.st_size - mark), kRecordsBound), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, off_t(kOutputLockMark.size() + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  text.resize(got);
  return text;
}

// Reads what a dead run recorded below the mark; a line that cannot be read counts for nothing.
// Of two names given, the later one counts: a run that took over the lock writes its own after
// those of the run before it.
TOutputLock::TRecords ReadRecords(int fd)
{
  TOutputLock::TRecords r;
  std::istringstream lines(RecordsTextOf(fd));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, hex;
    fields >> kind;
    if (kind == "folder" && (fields >> r.device >> r.inode)) {
      r.folder = true;
      // Neither in a lock of an older version, which proves the folder by less.
      if (!(fields >> r.token >> r.birth_s >> r.birth_ns)) r.birth_s = r.birth_ns = 0;
    }
    TOutputLock::TRecords::TNaming naming;
    if ((kind == "naming" || kind == "lock-placeholder") && (fields >> hex >> naming.token) &&
        NameFromHex(hex, naming.path))
      (kind == "naming" ? r.naming : r.lock_placeholder) = naming;
    TOutputLock::TFileRecord f;
    const bool named = (kind == "image" || kind == "drive") && (fields >> hex) && NameFromHex(hex, f.path) &&
                       (fields >> f.device >> f.inode >> f.size >> f.mtime_s >> f.mtime_ns) &&
                       ((fields >> f.birth_s >> f.birth_ns) || (f.birth_s = 0, f.birth_ns = 0, true));
    if (kind == "image") r.image = true;
    if (named) (kind == "image" ? r.partial_image : r.drive_file) = f;
  }
  return r;
}

// Whether the file open as fd begins with the mark every lock file of this program is made with.
bool CarriesLockMark(int fd)
{
  char mark[kOutputLockMark.size()];
  return ::pread(fd, mark, sizeof mark, 0) == ssize_t(sizeof mark) &&
         std::string_view(mark, sizeof mark) == kOutputLockMark;
}

// Whether line is a record RecordsText writes (whole), or a beginning of one followed by the
// blanks the lock was made with (where a write over those blanks stopped).
bool LockRecordLine(std::string_view line, bool whole)
{
  if (!whole)
    while (!line.empty() && line.back() == ' ')
      line.remove_suffix(1);
  // The fields of each record: 'H' a name in hexadecimal, 'D' a number, 'S' a number that may be
  // negative, 'T' a token (empty in the folder record of an older run, which has no birth time).
  static const std::pair<std::string_view, std::string_view> kRecords[] = {
      {"folder", "DDTSS"}, {"folder", "DDT"},      {"naming", "HT"},
      {"lock-placeholder", "HT"}, {"image", "HDDSSSSS"}, {"drive", "HDDSSSSS"}};
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  const auto fits = [](char kind, std::string_view f, bool complete) {
    const auto digits = [](std::string_view d) {
      return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    switch (kind) {
    case 'H':
      return std::all_of(f.begin(), f.end(), [](char c) { return HexValue(c) >= 0; }) &&
             (!complete || (!f.empty() && f.size() % 2 == 0));
    case 'T':
      return std::all_of(f.begin(), f.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); });
    case 'S':
      if (!f.empty() && f[0] == '-') f.remove_prefix(1);
      [[fallthrough]];
    default:
      return digits(f) && (!complete || !f.empty());
    }
  };
  for (const auto& [kind, pattern] : kRecords) {
    if (fields.size() == 1 && !whole && kind.substr(0, fields[0].size()) == fields[0]) return true;
    if (fields[0] != kind || fields.size() - 1 > pattern.size() || (whole && fields.size() - 1 != pattern.size()))
      continue;
    bool ok = true;
    for (std::size_t i = 1; i < fields.size() && ok; ++i)
      ok = fits(pattern[i - 1], fields[i], whole || i + 1 < fields.size());
    return ok;
  }
  return false;
}

// Whether the file open as fd holds, as a whole, what a run makes a lock file with, as far as
// it went: the mark, records, and the blanks after them. A file of the user's named like one
// holds something else somewhere, if only after the mark.
bool HoldsLockContent(int fd)
{
  return HoldsBeginningOfLines(fd, kOutputLockMark, "\n", LockRecordLine, kRecordsBound + kRecordRoom);
}

using TPlaceholders = std::vector<TOutputLock::TRecords::TNaming>;

// Whether the file at file, open as fd, is a placeholder that a stopped run's unfinished lock
// recorded: it holds the token recorded.
bool RecordedPlaceholder(const std::string& file, int fd, const struct stat& st,
                         const TPlaceholders& recorded)
{
  return std::any_of(recorded.begin(), recorded.end(), [&](const TOutputLock::TRecords::TNaming& p) {
    const std::string text = LockPlaceholderText(p.token);
    return p.path == file && st.st_size == off_t(text.size()) && HoldsBeginningOf(fd, text);
  });
}

// Takes the lock file at the name when it is one of ours that nobody holds (its run ended
// without removing it). A file there without the lock's mark that nobody holds is the
// placeholder of a run that stopped while it gave its lock the name (a run making one holds it
// locked) only when it holds the token that run's unfinished lock recorded: placeholder tells
// so, and it is taken like a lock that records nothing. Any other file there is the user's.
LockStep TakeExistingLockFile(const std::string& file, const TPlaceholders& recorded, int& fd,
                              struct stat& held, std::string& why, bool& placeholder)
{
  placeholder = false;
  fd = OpenNoFollow(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return LockStep::TryAgain;
    if (errno == ELOOP)
      why = Localised("\"%s\" is a link", {file});
    else
      why = Localised("\"%s\" cannot be opened: %s", {file, std::strerror(errno)});
    return LockStep::Refused;
  }
  LockStep step = LockStep::Refused;
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))
    why = Localised("\"%s\" is not a file", {file});
  else if (!TryLockExclusive(fd))
    step = errno == EWOULDBLOCK ? LockStep::Busy : LockStep::Refused;
  else if (::fstat(fd, &held) == 0 && RecordedPlaceholder(file, fd, held, recorded))
    step = (placeholder = StillSameFile(file, held)) ? LockStep::Held : LockStep::TryAgain;
  else if (held.st_size == 0)
    why = Localised("\"%s\" is an empty file that no run of this program is known to have made: it is kept",
                    {file});
  // The mark, then what its run recorded.
  else if (!CarriesLockMark(fd))
    why = Localised("\"%s\" is not a lock of this program", {file});
  else
    step = StillSameFile(file, held) ? LockStep::Held : LockStep::TryAgain;
  if (step == LockStep::Refused && why.empty())
    why = Localised("\"%s\" cannot be locked: %s", {file, std::strerror(errno)});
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
  const int in = ::open(DescriptorPath(fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

// Why the file open as fd, at the partial name a dead run recorded, is not left as that run
// left it: its name, with the token no one else knew, says whose it is wherever files are
// numbered afresh. Empty when it is a partial image to remove; whole tells a whole image.
std::string PartialImageRefusal(int fd, const struct stat& st, bool& whole)
{
  whole = false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    return LocalisedText("it is not the file a stopped run made");
  whole = HoldsWholeDiscImage(fd);
  return whole ? LocalisedText("it holds a whole disc image") : std::string();
}

// Removes the placeholder a dead run made at the name it was giving its verified image,
// while it holds the token recorded: true when the name is free then.
bool PlaceholderGone(const TOutputLock::TRecords::TNaming& naming)
{
  const std::string text = ImagePlaceholderText(naming.token);
  TReason why;
  const TProvenRemoval r = RemoveProven(
      naming.path,
      [&](int fd, const struct stat& st) {
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != off_t(text.size()))
          return false;
        const int in = ::open(DescriptorPath(fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (in < 0) return false;
        const bool holds = HoldsBeginningOf(in, text);
        ::close(in);
        return holds;
      },
      &why);
  if (r == TProvenRemoval::Removed)
    LogAddFmt(LK_INFO, "The placeholder \"%s\" that a stopped run made at the image's name is removed",
              {naming.path});
  else if (r == TProvenRemoval::Failed)
    LogAddFmt(LK_WARNING,
              "The placeholder \"%s\" that a stopped run made at the image's name cannot be removed: %s",
              {naming.path, LocalisedReason(why)});
  return r == TProvenRemoval::Removed || r == TProvenRemoval::Missing;
}

// Whether the file system at path keeps the numbers of its folders and files: FAT and exFAT give
// them afresh (after a remount, or once a folder has not been used for a while), and what a
// FUSE file system does cannot be known.
bool KeepsFileNumbers(const std::string& path)
{
  struct statfs st
  {
  };
  if (::statfs(path.c_str(), &st) != 0) return true;
  switch (static_cast<unsigned long>(st.f_type)) {
  case 0x4d44UL:     // FAT
  case 0x2011BAB0UL: // exFAT
  case 0x65735546UL: // FUSE
    return false;
  default:
    return true;
  }
}

// The last lines of a run: what a stopped run left that is still there, and what to do.
void SayKept(const TOutputLock::TKept& k)
{
  switch (k.what) {
  case TOutputLock::TKept::HiddenPartial:
    LogAddFmt(LK_WARNING,
              "The hidden file \"%s\" of a run that was stopped is left as it is (%s): remove it once you "
              "know it holds nothing you need",
              {k.first, k.second});
    break;
  case TOutputLock::TKept::UntrustedLock:
    LogAddFmt(
        LK_WARNING,
        "The hidden file \"%s\" may be the partial image of a run that was stopped, but its lock is not "
        "this user's own: remove it if it is not yours",
        {k.first});
    break;
  case TOutputLock::TKept::HiddenWhole:
    LogAddFmt(LK_WARNING,
              "The hidden file \"%s\" holds the whole image of a run that was stopped: rename it to keep it, "
              "or remove it",
              {k.first});
    break;
  case TOutputLock::TKept::NotVerified:
    LogAddFmt(LK_WARNING,
              "\"%s\" holds the image of a run that was stopped before it verified it: check it before you "
              "use it, or remove it",
              {k.first});
    break;
  case TOutputLock::TKept::NotTheRunsFolder:
    LogAddFmt(LK_WARNING,
              "Folder \"%s\" at the DVD folder's name is kept: it is not the folder a stopped run made there, "
              "though it may be a copy of it. Remove it if it holds nothing you need",
              {k.first});
    break;
  case TOutputLock::TKept::RemovedByMarkAlone:
    LogAddFmt(LK_WARNING,
              "Folder \"%s\" was removed as the partial DVD folder of a stopped run by its run mark alone: "
              "its file system does not keep the numbers of its folders, so a copy of that folder put at its "
              "name is taken for it too",
              {k.first});
    break;
  case TOutputLock::TKept::RemovedByNumberAndMark:
    LogAddFmt(LK_WARNING,
              "Folder \"%s\" was removed as the partial DVD folder of a stopped run by its number and its run "
              "mark alone: no birth time of it could be compared (its file system keeps none, or that run's "
              "lock recorded none), so a copy of that folder put at its name and given the number the folder "
              "freed is taken for it too",
              {k.first});
    break;
  case TOutputLock::TKept::KeptAtImageName:
    LogAddFmt(LK_WARNING,
              "\"%s\" at the image's name is kept: no stopped run is known to have made it. The image a "
              "stopped run made is \"%s\": remove or rename either as you need",
              {k.first, k.second});
    break;
  }
}

} // namespace

TOutputLock::~TOutputLock()
{
  // Removed while still held, and only while its name leads to the file held: a run that
  // opened it meanwhile finds, once it holds it, that the name no longer leads to its file,
  // and starts again. A lock still carrying a dead run's records, or this run's partial image
  // still under its hidden name, stays for the next run.
  if (!DeadRunPending() && !own_.partial_image) RemoveIfSame(file_, held_);
  ::close(fd_);
  for (const TKept& k : kept_)
    SayKept(k);
  if (own_.partial_image)
    LogAddFmt(LK_WARNING,
              "The hidden file \"%s\" that this run wrote is kept: the next run of this output gives it its "
              "name where it holds the whole image, or removes it",
              {own_.partial_image->path});
}

std::unique_ptr<TOutputLock> TOutputLock::TryAcquire(const std::string& folder, std::string& why, bool& busy)
{
  busy = false;
  why.clear();
  const std::string file = FileFor(folder);
  // What a run killed while it made or took over this lock left under a temporary name: a file
  // there is one only when it holds what a lock is made with, whatever its name. What they
  // recorded is read first; they go once the lock at the name is settled, so that a stop
  // before then leaves the record for the next run.
  TPlaceholders recorded;
  ClearDeadTemporaries(file, [&](int fd) {
    if (HoldsLockContent(fd))
      if (const auto p = ReadRecords(fd).lock_placeholder) recorded.push_back(*p);
    return false;
  });
  struct TClearLeft
  {
    const std::string& file;
    ~TClearLeft()
    {
      std::vector<std::string> kept;
      for (const std::string& left : ClearDeadTemporaries(file, HoldsLockContent, ::geteuid(), &kept))
        LogAddFmt(LK_INFO,
                  "The lock file \"%s\" was left by a run that did not finish making it; it is removed",
                  {left});
      for (const std::string& other : kept)
        LogAddFmt(LK_WARNING,
                  "\"%s\" is named like a temporary file of \"%s\" but holds what no write of it holds; it "
                  "is left as it is",
                  {other, file});
    }
  } clearLeft{file};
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
      step = TakeExistingLockFile(file, recorded, oldFd, old, why, placeholder);
      if (step == LockStep::Held && placeholder)
        LogAddFmt(LK_INFO, "The lock placeholder \"%s\" that a stopped run left is replaced", {file});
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
    if (busy) why = Localised("\"%s\" is being written by another run", {folder});
    return nullptr;
  }
  why = Localised("\"%s\" cannot be locked", {file});
  return nullptr;
}

bool TOutputLock::DeadRunPending() const
{
  return dead_run_trusted_ &&
         (dead_run_.folder || dead_run_.partial_image || dead_run_.drive_file || dead_run_.naming);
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
  // What the records leave of the earlier ones is blanked in the same write (a blank line
  // counts for nothing), never cut off: a FAT file system through FUSE neither cuts a file
  // short nor says that it did not.
  struct stat size
  {
  };
  if (::fstat(fd, &size) == 0 && size.st_size > start + off_t(text.size()))
    padded.append(std::size_t(size.st_size - start) - text.size(), ' ');
  if (!padded.empty()) (void)!::pwrite(fd, padded.data(), padded.size(), start);
  if (out >= 0) ::close(out);
}

void TOutputLock::RecordFolderMade(int fd, const std::string& token)
{
  struct stat made
  {
  };
  if (::fstat(fd, &made) != 0) return;
  std::lock_guard<std::mutex> g(records_lock_);
  own_.folder = true;
  own_.device = std::uint64_t(made.st_dev);
  own_.inode = std::uint64_t(made.st_ino);
  own_.token = token;
  if (!BirthTime(fd, own_.birth_s, own_.birth_ns)) own_.birth_s = own_.birth_ns = 0;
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
  // Gone from its hidden name: the name it was being given is no longer pending either.
  if (fd < 0) own_.naming.reset();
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

void TOutputLock::RecordNaming(const std::string& path, const std::string& token)
{
  std::lock_guard<std::mutex> g(records_lock_);
  if (path.empty())
    own_.naming.reset();
  else
    own_.naming = TRecords::TNaming{path, token};
  WriteRecords();
}

// A whole image under the hidden name of a partial one is never removed by a record, nor left
// hidden: it takes a free name beside the image (never replacing anything), where the user
// sees it, and the log says where. One its run had verified (verified) takes the name that run
// was giving it (name, empty when it is not free) while that is free. This run records each
// name as its own run would, so that a stop meanwhile leaves nothing the next run cannot prove.
void TOutputLock::ShowWholeImage(const std::string& partial, const std::string& image, bool verified,
                                 const std::string& name)
{
  const TImageNaming record = [this](const std::string& given, const std::string& token) {
    RecordNaming(given, token);
  };
  struct stat st
  {
  };
  if (!name.empty() && NameImage(partial, name, record)) {
    LogAddFmt(LK_INFO, "Image \"%s\" that a stopped run had written and verified is given its name \"%s\"",
              {partial, name});
    // Named beside a file of the user's at the image's name.
    if (name != image && ::lstat(image.c_str(), &st) == 0)
      kept_.push_back({TKept::KeptAtImageName, image, name});
    return;
  }
  const bool taken = ::lstat(image.c_str(), &st) == 0;
  if (taken)
    LogAddFmt(LK_INFO,
              "\"%s\" at the image's name is no file a stopped run recorded making: it is left as it is",
              {image});
  for (int n = 2; n <= 100; ++n) {
    const std::string numbered = NumberedImageName(image, n);
    if (NameImage(partial, numbered, record)) {
      if (verified)
        LogAddFmt(LK_INFO, "Image \"%s\" that a stopped run had written and verified is kept as \"%s\"",
                  {partial, numbered});
      else
        LogAddFmt(LK_INFO,
                  "Partial image \"%s\" left by a run that was stopped holds a whole image, not verified: it "
                  "is kept as \"%s\"",
                  {partial, numbered});
      if (taken)
        kept_.push_back({TKept::KeptAtImageName, image, numbered});
      else if (!verified)
        kept_.push_back({TKept::NotVerified, numbered, {}});
      return;
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  // Not this run's image: its record is the dead run's, and the last lines name it.
  RecordNaming({}, {});
  errno = error;
  LogAddFmt(LK_WARNING,
            "Partial image \"%s\" left by a run that was stopped holds a whole image and cannot be named "
            "beside \"%s\": %s",
            {partial, image, std::string(std::strerror(errno))});
  kept_.push_back({TKept::HiddenWhole, partial, {}});
}

// Removes the partial image a dead run recorded when it proves that run's; a whole image there
// is shown beside image instead.
void TOutputLock::SettlePartialImage(const std::string& partial, const std::string& image, bool verified,
                                     const std::string& name)
{
  TReason why;
  std::string refusal;
  bool whole = false;
  const TProvenRemoval r = RemoveProven(
      partial,
      [&](int fd, const struct stat& st) { return (refusal = PartialImageRefusal(fd, st, whole)).empty(); },
      &why);
  if (r == TProvenRemoval::Removed) {
    LogAddFmt(LK_INFO, "Partial image \"%s\" left by a run that was stopped is removed", {partial});
  } else if (r == TProvenRemoval::NotProven && whole) {
    ShowWholeImage(partial, image, verified, name);
  } else if (r != TProvenRemoval::Missing) {
    const std::string reason = refusal.empty() ? LocalisedReason(why) : refusal;
    if (r == TProvenRemoval::NotProven)
      LogAddFmt(LK_INFO, "Partial image \"%s\" is left as it is: %s", {partial, reason});
    else
      LogAddFmt(LK_WARNING, "Partial image \"%s\" left by a run that was stopped cannot be removed: %s",
                {partial, reason});
    kept_.push_back({TKept::HiddenPartial, partial, reason});
  }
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
  if (!dead.folder && !dead.image && !dead.drive_file && !dead.naming) return;
  if (!dead_run_trusted_) {
    LogAddFmt(LK_WARNING,
              "The lock \"%s\" of a run that was stopped is not this user's own file of mode 0600 with one "
              "name: nothing it lists is removed",
              {file_});
    if (dead.partial_image) kept_.push_back({TKept::UntrustedLock, dead.partial_image->path, {}});
    return;
  }
  // Only beside this image: the run had verified its image and was giving it a name there, which
  // it takes now unless something that run cannot be proven to have made is there.
  const bool verified =
      dead.naming && fs::path(dead.naming->path).parent_path() == fs::path(image).parent_path();
  const std::string name = verified && PlaceholderGone(*dead.naming) ? dead.naming->path : std::string();
  if (dead.partial_image) {
    // Only a partial name of this image: hidden, beside it, with the run's token.
    if (IsPartialImageName(dead.partial_image->path, image))
      SettlePartialImage(dead.partial_image->path, image, verified, name);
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
  ClearDeadRunMarkTemporaries(folder, made, dead.token, dead.birth_s, dead.birth_ns);
  TFolderProof proof;
  // Still known by its number and its birth time, it is the folder that run made (on a disk
  // that came back on another device too). Where the file system keeps its numbers, a folder of
  // another number or born at another time is not, whatever mark it carries: a copy of it,
  // made while the run went on, holds the same, and may be given the number the folder freed.
  // Only where the numbers are given afresh (FAT remounted) does the mark alone prove it.
  const int at = ::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat now
  {
  };
  const bool seen = at >= 0 && ::fstat(at, &now) == 0;
  const bool born = seen && BornAsRecorded(at, dead.birth_s, dead.birth_ns);
  // Where no birth time can be compared (the file system keeps none, or the lock recorded
  // none), a copy given the number the folder freed passes for it: the last lines say so.
  long long birth_s = 0;
  long birth_ns = 0;
  const bool birth_compared =
      seen && (dead.birth_s != 0 || dead.birth_ns != 0) && BirthTime(at, birth_s, birth_ns);
  if (at >= 0) ::close(at);
  if (!seen) return;
  const bool numbered = KeepsFileNumbers(folder);
  if (now.st_ino == made.st_ino && (now.st_dev == made.st_dev || numbered) && born) {
    made.st_dev = now.st_dev;
    proof.held = &made;
    proof.held_birth_s = dead.birth_s;
    proof.held_birth_ns = dead.birth_ns;
  } else if (numbered && S_ISDIR(now.st_mode)) {
    LogAddFmt(LK_INFO,
              "Folder \"%s\" is not the folder that a stopped run made at its name (a copy of it, or a folder "
              "made again): it is left as it is",
              {folder});
    kept_.push_back({TKept::NotTheRunsFolder, folder, {}});
    return;
  }
  proof.token = dead.token;
  if (!DeleteDvdFolder(folder, working_folder, nullptr, proof)) return;
  LogAddFmt(LK_INFO, "Partial DVD folder \"%s\" left by a run that was stopped is removed", {folder});
  // Where numbers are given afresh, a number without a birth time proves nothing either.
  if (!proof.held || (!birth_compared && !numbered))
    kept_.push_back({TKept::RemovedByMarkAlone, folder, {}});
  else if (!birth_compared)
    kept_.push_back({TKept::RemovedByNumberAndMark, folder, {}});
}

} // namespace qv
