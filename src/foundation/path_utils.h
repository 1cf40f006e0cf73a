#pragma once
// The one place through which the program names, finds, creates, copies, moves and
// deletes files and folders. Paths are bytes with '/' as the only separator: a '\' is a
// character of a name like any other, and every helper hands a name to the disk exactly
// as given. Only values that older stores wrote with '\' separators are turned into this
// form, by PathFromStoredText where they are read. Path texts are case-sensitive, but names
// the program composes in upper case (VIDEO_TS.IFO) are found without regard to case
// when an existing file is looked for, since copied discs often carry lower-case names.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Attribute word of a directory entry, in the bit layout older callers know.
enum : std::uint32_t
{
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  FILE_ATTRIBUTE_REPARSE_POINT = 0x400, // symbolic link
};
inline constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// ---- Path texts (no disk access) ----------------------------------------------------

inline bool IsPathDelimiter(char c)
{
  return c == '/';
}

// A path as a store written on the older system holds it ("menus\pics\a.png"): its
// '\' become '/'. Never for a name the user gives or the disk holds, where '\' is part
// of the name.
std::string PathFromStoredText(std::string_view stored);

// Appends '/' unless the path is empty or already ends with a delimiter.
std::string UniIncludeBackslash(std::string_view path);
// Removes one trailing delimiter (never the root "/").
std::string UniExcludeBackslash(std::string_view path);

// Part after the last delimiter; the whole text when there is none.
std::string UniExtractFileName(std::string_view path);
// Part before the last delimiter, with it when `with_delimiter`; empty without one.
// The root stays "/" either way.
std::string UniExtractFilePath(std::string_view path, bool with_delimiter = false);
// From the last '.' of the file name, with the dot unless `without_dot`.
std::string UniExtractFileExt(std::string_view path, bool without_dot = false);
// File name without its last '.' and what follows.
std::string UniExtractBaseName(std::string_view path);
// Replaces (or appends) the extension of the file name; `ext` is taken as given.
std::string UniChangeFileExt(std::string_view path, std::string_view ext);

// Long-path and 8.3 forms do not exist here: both are the path itself.
std::string UniLongPathName(std::string_view path);
std::string UniShortPath(std::string_view path);

// path relative to folder when it starts with folder + '/', at most 1024 characters;
// otherwise path unchanged.
std::string UniRelativePath(std::string_view folder, std::string_view path);
// Absolute, normalised path: folder joined with a relative path, "." and ".." resolved.
std::string UniExpandPath(std::string_view folder, std::string_view path);

enum : unsigned
{
  UNI_REPLACE_ALL = 1,
  UNI_IGNORE_CASE = 2
};
// Replaces the first (or every, UNI_REPLACE_ALL) occurrence; UNI_IGNORE_CASE finds
// ASCII letters without regard to case. An empty `from` replaces nothing.
std::string UniStringReplace(std::string_view text, std::string_view from, std::string_view to,
                             unsigned flags);

// ---- Files and folders ----------------------------------------------------------------

// The existing path that matches `path` without regard to case, component by component,
// when `path` itself does not exist; otherwise (or when nothing matches) `path`
// normalised. Exact names win over case-folded ones.
std::string UniResolveCase(std::string_view path);

// Open modes: access in bits 0-1 (0 read, 1 write, 2 read and write), sharing in bits
// 4-7 (0..4); sharing is checked for validity but has no effect here.
enum : unsigned
{
  fmOpenRead = 0x0,
  fmOpenWrite = 0x1,
  fmOpenReadWrite = 0x2,
  fmShareCompat = 0x00,
  fmShareExclusive = 0x10,
  fmShareDenyWrite = 0x20,
  fmShareDenyRead = 0x30,
  fmShareDenyNone = 0x40,
};
inline constexpr int INVALID_HANDLE_VALUE = -1;

// open(2) on the normalised name; `flags` and `mode` as for open(2). Names of two
// characters or fewer give the invalid handle.
int UniCreateFile(std::string_view name, int flags, unsigned mode = 0644);
// Opens an existing file with a Delphi-style open mode; a read-only open finds the
// name without regard to case. The caller closes the descriptor.
int UniFileOpen(std::string_view name, unsigned open_mode);

bool UniFileExists(std::string_view name);      // exists and is not a folder
bool UniDirectoryExists(std::string_view path); // exists and is a folder
// True when the folder holds nothing or cannot be listed.
bool UniFolderIsEmpty(std::string_view folder);
std::uint64_t UniFileSize(std::string_view name);

// One directory entry as a find returns it.
struct TUniFindData
{
  std::string name;
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::int64_t write_time = 0; // seconds since the epoch
};

// Finds over "folder/pattern" ('*' and '?' wildcards; "*.*" matches every name).
class TUniFind
{
public:
  ~TUniFind();
  TUniFind(const TUniFind&) = delete;
  TUniFind& operator=(const TUniFind&) = delete;

private:
  friend std::unique_ptr<TUniFind> UniFindFirst(std::string_view, TUniFindData&);
  friend bool UniFindNext(TUniFind&, TUniFindData&);
  TUniFind() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// Null when nothing matches or the folder cannot be read.
std::unique_ptr<TUniFind> UniFindFirst(std::string_view pattern, TUniFindData& data);
bool UniFindNext(TUniFind& find, TUniFindData& data);

bool UniDeleteFile(std::string_view name);
// Only FILE_ATTRIBUTE_READONLY has an effect: it clears the owner's write permission,
// its absence sets it.
bool UniSetFileAttributes(std::string_view name, std::uint32_t attributes);
// INVALID_FILE_ATTRIBUTES when the entry does not exist; symbolic links are not followed.
std::uint32_t UniGetFileAttributes(std::string_view name);
bool UniCreateDirectory(std::string_view path);
bool UniRemoveDirectory(std::string_view path);
// Creates the folder and its missing parents; true for an empty path.
bool UniForceDirectories(std::string_view path);

enum : unsigned
{
  MOVEFILE_REPLACE_EXISTING = 0x1,
  MOVEFILE_COPY_ALLOWED = 0x2
};
bool UniMoveFileEx(std::string_view old_name, std::string_view new_name, unsigned flags);
bool UniCopyFile(std::string_view source, std::string_view destination, bool fail_if_exists);

struct TUniListItem
{
  std::string name;
  std::uint32_t attributes = 0;
};
// Appends every entry except "." and ".."; false when the folder cannot be listed.
bool UniListFolder(std::string_view folder, std::vector<TUniListItem>& list);

// Total size of the files below folder; -1 when it does not exist or cannot be summed.
std::int64_t UniFolderSize(std::string_view folder);

// Decides whether a file (full name, attributes) may be deleted.
using TUniDeleteFilter = std::function<bool(const std::string&, std::uint32_t)>;
// Deletes a folder tree. Symbolic links are removed as links and never followed.
bool UniDeleteTree(std::string_view folder, bool stop_on_error, const TUniDeleteFilter& filter = {});
bool UniDeleteFolder(std::string_view folder);

// Bytes free for the caller on the volume of path (the current folder when empty).
std::uint64_t UniDiskFreeSpace(std::string_view path);
// Full path of a file found in the current folder or along $PATH; empty when not found.
std::string UniSearchPath(std::string_view file_name);
std::string UniGetCurrentDir();

// ---- Messages and texts -------------------------------------------------------------

// Button codes and box flags in the layout the callers use.
enum : int
{
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7
};
enum : unsigned
{
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
// The user interface installs the handler that shows a modal box on the active window.
using TMessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;
void SetMessageBoxHandler(TMessageBoxHandler handler);
// Without a handler (no display) the text is logged and the box's default answer is
// returned: IDOK, IDYES, IDABORT or IDRETRY by the button set.
int UniMessageBox(const std::string& text, const std::string& caption, unsigned flags);

// Wraps text at break characters after `max_col` columns, inserting `break_str`;
// quoted parts are never cut.
std::string UniWrapText(std::string_view text, std::string_view break_str, std::string_view break_chars,
                        int max_col);

// ---- Code pages ---------------------------------------------------------------------

struct TCodePageItem
{
  std::string text; // "%.5d %s": number and name
  unsigned code_page = 0;
};
// Code pages the text styles can name, sorted by text, with "00000 (No code page)".
const std::vector<TCodePageItem>& CodePageList();

} // namespace qv
