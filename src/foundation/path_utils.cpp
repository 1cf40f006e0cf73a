/*
 * Edits path texts by scanning for '/' and '.', works on files and folders through POSIX calls,
 * answers message boxes, wraps text and lists code pages. The text functions never touch the disk;
 * the file functions build on them and on a small directory reader that the finds, folder listing,
 * size sum and tree deletion share. Several calls that only read first look a name up ignoring
 * case, while those that create, move or delete take it as given. Failures come back as false, 0,
 * -1, an empty text or an invalid handle. The message box handler is the one piece of changeable
 * global state, kept under a mutex.
 */
#include "foundation/path_utils.h"

#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace qv {

// ---- Path texts ---------------------------------------------------------------------

namespace {

std::size_t LastDelimiter(std::string_view path)
{
  return path.rfind('/');
}

// Position of the extension's dot within path, npos when the file name has none.
std::size_t ExtensionDot(std::string_view path)
{
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const std::size_t delimiter = LastDelimiter(path);
  // A dot left of the last delimiter belongs to a folder: in "/disc.1/movie" the dot is at 5 and
  // the delimiter at 7, so there is no extension.
  if (delimiter != std::string_view::npos && delimiter > dot) return std::string_view::npos;
  return dot;
}

} // namespace

// Meant for stored texts only: a backslash is an ordinary character in a Linux file name, so
// converting a real path could make it name another file.
std::string PathFromStoredText(std::string_view stored)
{
  std::string out(stored);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string UniIncludeBackslash(std::string_view path)
{
  // An empty path stays empty; adding a delimiter would turn "no folder" into the root.
  if (path.empty() || IsPathDelimiter(path.back())) return std::string(path);
  return std::string(path) + '/';
}

std::string UniExcludeBackslash(std::string_view path)
{
  // The size test keeps "/" whole. Just one trailing delimiter goes, so "a//" becomes "a/".
  if (path.size() > 1 && IsPathDelimiter(path.back())) return std::string(path.substr(0, path.size() - 1));
  return std::string(path);
}

std::string UniExtractFileName(std::string_view path)
{
  const std::size_t k = LastDelimiter(path);
  return std::string(k == std::string_view::npos ? path : path.substr(k + 1));
}

// For "/a/b.c" the result is "/a/" with the delimiter and "/a" without; a bare file name gives an
// empty text.
std::string UniExtractFilePath(std::string_view path, bool with_delimiter)
{
  const std::size_t k = LastDelimiter(path);
  if (k == std::string_view::npos) return {};
  if (k == 0) return std::string(path.substr(0, 1)); // the root stays the root
  return std::string(path.substr(0, with_delimiter ? k + 1 : k));
}

std::string UniExtractFileExt(std::string_view path, bool without_dot)
{
  const std::size_t dot = ExtensionDot(path);
  if (dot == std::string_view::npos) return {};
  return std::string(path.substr(without_dot ? dot + 1 : dot));
}

// Cuts at the last dot of the file name alone, so "x/movie.tar.gz" gives "movie.tar" and a name
// whose only dot comes first, such as ".nfo", gives an empty text.
std::string UniExtractBaseName(std::string_view path)
{
  const std::string name = UniExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// ext is appended as passed, so it must bring its own dot: "a/b.vob" with ".ifo" gives "a/b.ifo".
// An empty ext strips the extension, and a path without one simply gains ext.
std::string UniChangeFileExt(std::string_view path, std::string_view ext)
{
  const std::size_t dot = ExtensionDot(path);
  std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
  out += ext;
  return out;
}

std::string UniLongPathName(std::string_view path)
{
  return std::string(path);
}
std::string UniShortPath(std::string_view path)
{
  return std::string(path);
}

// The folder is compared with its trailing delimiter, so "/video" strips "/video/a.vob" to "a.vob"
// but leaves "/video2/a.vob" alone. A path outside the folder, or the folder itself, comes back
// unchanged.
std::string UniRelativePath(std::string_view folder, std::string_view path)
{
  const std::string base = UniIncludeBackslash(folder);
  const std::string_view full = path;
  // Linux names are case-sensitive: a folder that differs in case is another folder.
  if (!base.empty() && full.size() > base.size() && full.compare(0, base.size(), base) == 0)
    return std::string(full.substr(base.size(), 1024));
  return std::string(path);
}

// Joins a relative path to folder, then resolves "." and ".." purely as text; links are not
// consulted and nothing needs to exist. For example "/a/b" with "../c//d" becomes "/a/c/d".
std::string UniExpandPath(std::string_view folder, std::string_view path)
{
  if (path.empty()) return {};
  std::string text(path);
  if (text.front() != '/' && !folder.empty()) text = UniIncludeBackslash(folder) + text;
  const bool absolute = text.front() == '/';

  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = text.find('/', pos);
    const bool last = slash == std::string::npos;
    std::string part = text.substr(pos, last ? std::string::npos : slash - pos);
    // Empty parts from doubled slashes are dropped, but an empty last part is kept: it makes the
    // join below end in '/', so "a/b/" keeps its trailing delimiter.
    if (!part.empty() || last) parts.push_back(std::move(part));
    if (last) break;
    pos = slash + 1;
  }
  std::vector<std::string> kept;
  for (auto& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it unless that is itself a kept ".."; so "a/../../b" gives
      // "../b". In an absolute path a ".." at the root is dropped.
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part); // a relative path may climb above its start
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

std::string UniStringReplace(std::string_view text, std::string_view from, std::string_view to,
                             unsigned flags)
{
  if (from.empty()) return std::string(text);
  const bool ignore_case = flags & UNI_IGNORE_CASE;
  // Hits are searched in the folded copy but cut from the original text, so the folding must keep
  // the byte length or the positions would no longer match.
  const std::string haystack = ignore_case ? AsciiUpper(text) : std::string(text);
  const std::string needle = ignore_case ? AsciiUpper(from) : std::string(from);
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t hit = haystack.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search resumes behind the hit in the source text, so replacement text is never searched
    // again and a to that contains from cannot loop.
    pos = hit + from.size();
    if (!(flags & UNI_REPLACE_ALL)) break;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// ---- Files and folders ----------------------------------------------------------------

namespace {

bool Exists(const std::string& path)
{
  struct stat st
  {
  };
  // lstat looks at the entry itself, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Maps a POSIX entry to Windows-style attribute bits. A link to a folder carries both the
// reparse-point and the directory bit, and UniDeleteTree relies on that pair to avoid descending
// through links.
std::uint32_t AttributesOf(const std::string& path, bool& ok)
{
  struct stat lst
  {
  };
  ok = ::lstat(path.c_str(), &lst) == 0;
  if (!ok) return INVALID_FILE_ATTRIBUTES;
  std::uint32_t attributes = 0;
  struct stat st = lst;
  if (S_ISLNK(lst.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (::stat(path.c_str(), &st) != 0) st = lst; // a dangling link is a plain entry
  }
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only reflects the owner's write bit in the mode, not whether this process could write.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  const std::string name = UniExtractFileName(path);
  if (!name.empty() && name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
  // The normal bit stands alone: it is set just when no other bit applies.
  if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

// Owns an open directory stream and closes it on destruction; copying is disabled because two
// owners would close it twice. An empty path opens the current folder. Test the object before
// calling Next, which hands the stream to readdir unchecked.
class Dir
{
public:
  explicit Dir(const std::string& path) : dir_(::opendir(path.empty() ? "." : path.c_str())) {}
  ~Dir()
  {
    if (dir_) ::closedir(dir_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  explicit operator bool() const { return dir_ != nullptr; }
  // Next name other than "." and ".."; empty at the end.
  std::string Next()
  {
    while (dirent* entry = ::readdir(dir_)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::string(name);
    }
    // No directory entry has an empty name, so empty is free to mark the end; a read error ends
    // the walk the same way.
    return {};
  }

private:
  DIR* dir_;
};

std::string JoinPath(const std::string& folder, const std::string& name)
{
  if (folder.empty()) return name;
  return UniIncludeBackslash(folder) + name;
}

} // namespace

// Walks the path part by part, taking an exact match first and otherwise the first entry that
// differs only in ASCII case. If some part cannot be matched, the original text is returned, so
// the caller's own call then fails on the name it was given. A rebuilt path loses doubled and
// trailing slashes.
std::string UniResolveCase(std::string_view path)
{
  const std::string normal(path);
  if (normal.empty() || Exists(normal)) return normal;
  std::string built = normal.front() == '/' ? "/" : "";
  std::size_t pos = normal.front() == '/' ? 1 : 0;
  while (pos <= normal.size()) {
    std::size_t slash = normal.find('/', pos);
    if (slash == std::string::npos) slash = normal.size();
    const std::string part = normal.substr(pos, slash - pos);
    // For the last part slash equals the size, so pos moves past the end and the loop stops.
    pos = slash + 1;
    if (part.empty()) continue;
    std::string candidate = built.empty() ? part : UniIncludeBackslash(built) + part;
    if (!Exists(candidate)) {
      if (part == "." || part == "..") return normal;
      Dir dir(built.empty() ? std::string(".") : built);
      if (!dir) return normal;
      std::string match;
      for (std::string name = dir.Next(); !name.empty(); name = dir.Next()) {
        if (SameTextAscii(name, part)) {
          match = name;
          break;
        }
      }
      if (match.empty()) return normal;
      candidate = built.empty() ? match : UniIncludeBackslash(built) + match;
    }
    built = candidate;
  }
  return built;
}

int UniCreateFile(std::string_view name, int flags, unsigned mode)
{
  // Names of one or two bytes are refused as well as the empty one.
  if (name.size() <= 2) return INVALID_HANDLE_VALUE;
  return OpenNoFollow(std::string(name), flags, static_cast<mode_t>(mode));
}

// Bits 0 and 1 select the access and bits 4 to 7 the sharing, which is only range-checked: 0x42
// opens for reading and writing, 0x52 is refused. Opens that can write use the exact name, so they
// cannot hit a file that differs in case; reading resolves the case.
int UniFileOpen(std::string_view name, unsigned open_mode)
{
  const unsigned access = open_mode & 0x3;
  const unsigned share = (open_mode >> 4) & 0xF;
  if (name.empty() || access > 2 || share > 4) return INVALID_HANDLE_VALUE;
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  if (access != 0) return OpenNoFollow(std::string(name), kAccess[access]);
  return ::open(UniResolveCase(name).c_str(), O_RDONLY | O_CLOEXEC);
}

bool UniFileExists(std::string_view name)
{
  if (name.empty()) return false;
  struct stat st
  {
  };
  // stat follows links, so a link counts by its target and a dangling one does not exist here.
  return ::stat(UniResolveCase(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool UniDirectoryExists(std::string_view path)
{
  if (path.empty()) return false;
  struct stat st
  {
  };
  return ::stat(UniResolveCase(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool UniFolderIsEmpty(std::string_view folder)
{
  Dir dir{std::string(folder)};
  // A folder that cannot be opened also reports empty; the test comes first because Next needs an
  // open stream.
  return !dir || dir.Next().empty();
}

// 0 stands for a missing file as well as an empty one; use UniFileExists to tell them apart.
std::uint64_t UniFileSize(std::string_view name)
{
  struct stat st
  {
  };
  if (name.empty() || ::stat(UniResolveCase(name).c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// State of one running find: the case-resolved folder, the lower-cased pattern and the open stream
// whose position UniFindNext advances.
struct TUniFind::Impl
{
  std::string folder;
  std::string pattern;
  std::unique_ptr<Dir> dir;
};

// Defined here because destroying the unique_ptr needs Impl to be a complete type.
TUniFind::~TUniFind() = default;

bool UniFindNext(TUniFind& find, TUniFindData& data)
{
  auto& impl = *find.impl_;
  // Both forms mean every entry. Through fnmatch "*.*" would miss a name without a dot, such as
  // "README", and the period flag would hide names that start with one.
  const bool all = impl.pattern == "*.*" || impl.pattern == "*";
  for (std::string name = impl.dir->Next(); !name.empty(); name = impl.dir->Next()) {
    // Finds ignore case, as the names of copied discs vary in case; only A..Z fold, whatever
    // the locale ("*.IFO" finds "vts_01_0.ifo" in Turkish too), and '\' is a plain character.
    if (!all && ::fnmatch(impl.pattern.c_str(), AsciiLower(name).c_str(), FNM_NOESCAPE | FNM_PERIOD) != 0)
      continue;
    const std::string full = JoinPath(impl.folder, name);
    bool ok = false;
    data.name = name;
    data.attributes = AttributesOf(full, ok);
    if (!ok) continue; // vanished meanwhile
    struct stat st
    {
    };
    // stat reports the target's size and time; for a dangling link it fails and lstat supplies the
    // link's own.
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
    data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    data.write_time = st.st_mtime;
    return true;
  }
  return false;
}

std::unique_ptr<TUniFind> UniFindFirst(std::string_view pattern, TUniFindData& data)
{
  const std::string normal(pattern);
  std::unique_ptr<TUniFind> find(new TUniFind);
  find->impl_ = std::make_unique<TUniFind::Impl>();
  const std::size_t slash = normal.rfind('/');
  find->impl_->folder = slash == std::string::npos ? "" : (slash == 0 ? "/" : normal.substr(0, slash));
  find->impl_->pattern = AsciiLower(slash == std::string::npos ? normal : normal.substr(slash + 1));
  if (!find->impl_->folder.empty()) find->impl_->folder = UniResolveCase(find->impl_->folder);
  find->impl_->dir = std::make_unique<Dir>(find->impl_->folder);
  if (!*find->impl_->dir || !UniFindNext(*find, data)) return nullptr;
  return find;
}

bool UniDeleteFile(std::string_view name)
{
  const std::string path(name);
  struct stat st
  {
  };
  // lstat makes a link to a folder deletable as a link, while a real folder is refused.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

// Applies just the read-only bit. Clearing it gives write permission back to the owner alone, so
// 0664 set to read-only becomes 0444 and then 0644, not 0664. A folder also regains owner read and
// search permission.
bool UniSetFileAttributes(std::string_view name, std::uint32_t attributes)
{
  const std::string path(name);
  struct stat st
  {
  };
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true; // links carry no permissions of their own
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR | (S_ISDIR(st.st_mode) ? (S_IRUSR | S_IXUSR) : 0);
  // An unchanged mode succeeds without chmod, which would fail for a user who does not own the
  // file.
  return mode == (st.st_mode & 07777) || ::chmod(path.c_str(), mode) == 0;
}

std::uint32_t UniGetFileAttributes(std::string_view name)
{
  bool ok = false;
  return AttributesOf(std::string(name), ok);
}

bool UniCreateDirectory(std::string_view path)
{
  return !path.empty() && ::mkdir(std::string(path).c_str(), 0777) == 0;
}

bool UniRemoveDirectory(std::string_view path)
{
  return !path.empty() && ::rmdir(std::string(path).c_str()) == 0;
}

bool UniForceDirectories(std::string_view path)
{
  // Nothing to create counts as success, which suits the empty folder part of a bare file name.
  if (path.empty()) return true;
  const std::string full = UniExcludeBackslash(path);
  auto ensure = [](const std::string& prefix) {
    struct stat st
    {
    };
    if (::stat(prefix.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // EEXIST is accepted because another process may create the folder between stat and mkdir.
    return ::mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST;
  };
  // Creates each parent from the top down, since mkdir makes one level only. Starting at 1 skips
  // the root slash, so "/a/b/c" ensures "/a", "/a/b" and then the whole path.
  for (std::size_t k = full.find('/', 1); k != std::string::npos; k = full.find('/', k + 1)) {
    if (full[k - 1] == '/') continue;
    if (!ensure(full.substr(0, k))) return false;
  }
  return ensure(full);
}

bool UniMoveFileEx(std::string_view old_name, std::string_view new_name, unsigned flags)
{
  const std::string from(old_name);
  const std::string to(new_name);
  if (from.empty() || to.empty() || !Exists(from)) return false;
  // rename replaces an existing target without asking, so this must be checked before it.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && Exists(to)) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // rename cannot cross file systems. The move then becomes a copy followed by deleting the
  // source; if that deletion fails the result is false although the copy exists.
  if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED)) return false;
  return CopyRegularFile(from, to, !(flags & MOVEFILE_REPLACE_EXISTING)) && ::unlink(from.c_str()) == 0;
}

bool UniCopyFile(std::string_view source, std::string_view destination, bool fail_if_exists)
{
  const std::string from = UniResolveCase(source);
  const std::string to(destination);
  if (from.empty() || to.empty()) return false;
  struct stat a
  {
  }, b{};
  // Copying a file onto itself would truncate it first.
  if (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    return false;
  return CopyRegularFile(from, to, fail_if_exists);
}

// Appends to list without clearing it. Entries that vanish before their attributes are read are
// left out.
bool UniListFolder(std::string_view folder, std::vector<TUniListItem>& list)
{
  const std::string path = UniExcludeBackslash(folder);
  Dir dir(path);
  if (!dir) return false;
  for (std::string name = dir.Next(); !name.empty(); name = dir.Next()) {
    bool ok = false;
    const std::uint32_t attributes = AttributesOf(JoinPath(path, name), ok);
    if (ok) list.push_back({std::move(name), attributes});
  }
  return true;
}

namespace {

// Sums regular files below folder; symbolic links are not followed, so a link cannot
// count a file twice or lead the walk into a loop.
bool SumFolder(const std::string& folder, std::int64_t& total)
{
  Dir dir(folder);
  if (!dir) return false;
  for (std::string name = dir.Next(); !name.empty(); name = dir.Next()) {
    const std::string full = JoinPath(folder, name);
    struct stat st
    {
    };
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // One unreadable subfolder fails the whole sum rather than giving a total that is too small.
      if (!SumFolder(full, total)) return false;
    } else if (S_ISREG(st.st_mode)) {
      total += st.st_size;
    }
  }
  return true;
}

} // namespace

// Returns -1 on failure, so that an empty folder can report 0. The folder itself may be a link, as
// stat follows it here; links below it are not followed.
std::int64_t UniFolderSize(std::string_view folder)
{
  const std::string path = UniExcludeBackslash(folder);
  struct stat st
  {
  };
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  std::int64_t total = 0;
  return SumFolder(path, total) ? total : -1;
}

// Deletes depth first and returns true only when the folder itself is gone. Without stop_on_error
// it goes on after a failure and removes what it can. The filter is asked about files and links,
// not about real folders.
bool UniDeleteTree(std::string_view folder, bool stop_on_error, const TUniDeleteFilter& filter)
{
  const std::string path = UniExcludeBackslash(folder);
  if (path.empty()) return false;
  struct stat st
  {
  };
  if (::lstat(path.c_str(), &st) != 0) return false;
  // A link in place of the folder is removed as a link; what it points at stays.
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  // The folder must be writable and searchable before its entries can go.
  UniSetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  std::vector<TUniListItem> entries;
  // The names are collected before any deletion, so the directory is not changed while it is being
  // read.
  bool ok = UniListFolder(path, entries);
  for (const auto& entry : entries) {
    if (!ok && stop_on_error) break;
    const std::string full = JoinPath(path, entry.name);
    const bool real_folder =
        (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (real_folder) {
      if (!UniDeleteTree(full, stop_on_error, filter)) ok = false;
      continue;
    }
    if (filter && !filter(full, entry.attributes)) {
      // A refused entry counts as a failure, which keeps this folder and every folder above it in
      // the tree.
      ok = false;
      continue;
    }
    if (::unlink(full.c_str()) != 0) ok = false;
  }
  if (!ok) return false;
  return ::rmdir(path.c_str()) == 0;
}

bool UniDeleteFolder(std::string_view folder)
{
  return UniDeleteTree(folder, false);
}

std::uint64_t UniDiskFreeSpace(std::string_view path)
{
  std::string current = path.empty() ? UniGetCurrentDir() : UniExcludeBackslash(path);
  while (!current.empty()) {
    struct statvfs vfs
    {
    };
    if (::statvfs(current.c_str(), &vfs) == 0)
      return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    if (current.size() <= 1) break;
    // The path may not exist yet: ask its nearest existing parent.
    const std::string parent = UniExtractFilePath(current);
    if (parent.empty() || parent == current) break;
    current = parent;
  }
  return 0;
}

// A name containing a slash is tested as it is, without a search. A bare name is tried in the
// current folder, then in the PATH folders in order. Only a regular file is required, not execute
// permission; not found gives an empty text.
std::string UniSearchPath(std::string_view file_name)
{
  if (file_name.empty()) return {};
  auto regular = [](const std::string& p) {
    struct stat st
    {
    };
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  const std::string name(file_name);
  if (name.find('/') != std::string::npos)
    return regular(name) ? UniExpandPath(UniGetCurrentDir(), name) : "";
  if (regular(name)) return JoinPath(UniGetCurrentDir(), name);
  const char* env = std::getenv("PATH");
  std::vector<std::string> folders;
  SplitToList(env ? env : "/usr/local/bin:/usr/bin:/bin", folders, ":");
  for (const auto& folder : folders) {
    const std::string candidate = JoinPath(folder, name);
    if (regular(candidate)) return candidate;
  }
  return {};
}

std::string UniGetCurrentDir()
{
  std::string buffer(4096, '\0');
  while (!::getcwd(buffer.data(), buffer.size())) {
    // ERANGE means the buffer was too small, so it doubles and tries again; any other error gives
    // an empty text.
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// ---- Messages and texts -------------------------------------------------------------

namespace {

// A static inside the function is built on first use, so the handler can be set even while other
// globals are still being initialised. Handler below works the same way and must be accessed with
// this mutex held.
std::mutex& HandlerMutex()
{
  static std::mutex m;
  return m;
}

TMessageBoxHandler& Handler()
{
  static TMessageBoxHandler handler;
  return handler;
}

} // namespace

void SetMessageBoxHandler(TMessageBoxHandler handler)
{
  std::lock_guard lock(HandlerMutex());
  Handler() = std::move(handler);
}

int UniMessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
  TMessageBoxHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    // The handler is copied under the lock and called outside it, so it may itself open a message
    // box or replace the handler without deadlock.
    handler = Handler();
  }
  if (handler) return handler(text, caption, flags);
  // Nobody can answer: take the box's default button, as a key press on Enter would.
  static constexpr int kButtons[][3] = {{IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},
                                        {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                        {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
  // The low four bits pick the row and bits 8 to 11 the default button: 0x104 gives row 4, column
  // 1, hence IDNO. Two-button rows repeat their last button, and an unknown row answers IDOK.
  const unsigned set = flags & 0xF;
  const unsigned default_button = std::min((flags >> 8) & 0xF, 2u);
  const int answer = set < 6 ? kButtons[set][default_button] : IDOK;
  LogAddFmt(LK_INFO, "Message \"%s\": %s (answered %d without a display)", {caption, text, answer});
  return answer;
}

// Breaks text after the last break character once a line passes max_col, and restarts the count at
// each break_str already present. With break_str "|", a space as break character and max_col 5,
// "aaa bbb ccc" becomes "aaa |bbb |ccc". A word without a break character stays whole, and nothing
// is cut inside quotes.
std::string UniWrapText(std::string_view text, std::string_view break_str, std::string_view break_chars,
                        int max_col)
{
  auto is_break_char = [&](char c) { return break_chars.find(c) != std::string_view::npos; };
  std::string result;
  const std::size_t n = text.size();
  std::size_t piece_start = 0;
  std::size_t break_pos = std::string_view::npos;
  char quote = 0;
  int col = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    bool forced = false;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (!break_str.empty() && text.compare(i, break_str.size(), break_str) == 0) {
      // Moves to the last byte of break_str, so that a cut after break_pos includes all of it.
      i += break_str.size() - 1;
      break_pos = i;
      forced = true;
    } else if (is_break_char(c)) {
      break_pos = i;
    } else if (c == '\'' || c == '"') {
      quote = c;
    }
    // UTF-8 continuation bytes do not count, so a column is one code point rather than one byte.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++col;
    // A break character at the very start of a piece is no cut point; it would leave a line
    // holding nothing else.
    const bool breakable = break_pos != std::string_view::npos && break_pos > piece_start;
    if (!quote && (forced || (col > max_col && breakable))) {
      if (break_pos == std::string_view::npos || break_pos < piece_start) continue;
      result.append(text.substr(piece_start, break_pos - piece_start + 1));
      bool only_breaks_follow = true;
      for (std::size_t k = break_pos + 1; k < n && only_breaks_follow; ++k)
        only_breaks_follow = is_break_char(text[k]);
      // A forced break has already copied break_str from the text, and when only break characters
      // remain a new line would have nothing to show.
      if (!forced && !only_breaks_follow) result.append(break_str);
      piece_start = break_pos + 1;
      break_pos = std::string_view::npos;
      col = 1;
    }
  }
  if (piece_start < n) result.append(text.substr(piece_start));
  return result;
}

// ---- Code pages ---------------------------------------------------------------------

const std::vector<TCodePageItem>& CodePageList()
{
  // Built once, on the first call, and thread-safe as a local static; the returned reference stays
  // valid until the program ends.
  static const std::vector<TCodePageItem> list = [] {
    static constexpr std::pair<unsigned, const char*> kPages[] = {
        {437, "(OEM - United States)"},
        {737, "(OEM - Greek 437G)"},
        {775, "(OEM - Baltic)"},
        {850, "(OEM - Multilingual Latin I)"},
        {852, "(OEM - Latin II)"},
        {855, "(OEM - Cyrillic)"},
        {857, "(OEM - Turkish)"},
        {860, "(OEM - Portuguese)"},
        {861, "(OEM - Icelandic)"},
        {862, "(OEM - Hebrew)"},
        {863, "(OEM - Canadian French)"},
        {864, "(OEM - Arabic)"},
        {865, "(OEM - Nordic)"},
        {866, "(OEM - Russian)"},
        {869, "(OEM - Modern Greek)"},
        {874, "(ANSI/OEM - Thai)"},
        {932, "(ANSI/OEM - Japanese Shift-JIS)"},
        {936, "(ANSI/OEM - Simplified Chinese GBK)"},
        {949, "(ANSI/OEM - Korean)"},
        {950, "(ANSI/OEM - Traditional Chinese Big5)"},
        {1250, "(ANSI - Central Europe)"},
        {1251, "(ANSI - Cyrillic)"},
        {1252, "(ANSI - Latin I)"},
        {1253, "(ANSI - Greek)"},
        {1254, "(ANSI - Turkish)"},
        {1255, "(ANSI - Hebrew)"},
        {1256, "(ANSI - Arabic)"},
        {1257, "(ANSI - Baltic)"},
        {1258, "(ANSI/OEM - Viet Nam)"},
        {10000, "(MAC - Roman)"},
        {20866, "(Russian - KOI8-R)"},
        {21866, "(Ukrainian - KOI8-U)"},
        {28591, "(ISO 8859-1 Latin I)"},
        {28592, "(ISO 8859-2 Central Europe)"},
        {28595, "(ISO 8859-5 Cyrillic)"},
        {28597, "(ISO 8859-7 Greek)"},
        {28599, "(ISO 8859-9 Latin 5)"},
        {28605, "(ISO 8859-15 Latin 9)"},
        {65001, "(UTF-8)"},
    };
    std::vector<TCodePageItem> items;
    for (const auto& [number, name] : kPages)
      items.push_back({SafeFormat("%.5d %s", {number, name}), number});
    items.push_back({"00000 (No code page)", 0});
    // The numbers are zero-padded to five digits, so text order is numeric order: "00932" comes
    // before "01250", and "00000" is first.
    std::sort(items.begin(), items.end(), [](const TCodePageItem& a, const TCodePageItem& b) {
      return AsciiLower(a.text) < AsciiLower(b.text);
    });
    return items;
  }();
  return list;
}

} // namespace qv
