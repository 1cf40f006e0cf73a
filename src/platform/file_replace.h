#pragma once
// Every file the program writes goes through here. New files are made with O_EXCL|O_NOFOLLOW,
// never at a link's target nor over anything already at the name; whole-file writes go to a
// temporary file beside the target, which then replaces the target in one rename (so a crash
// or a full disk leaves the previous file whole, and a link at the target's name is replaced,
// not followed). Existing files are opened with O_NOFOLLOW, and a file is removed only while
// its name still leads to the file this run made.
#include <cstddef>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace qv {

// Writes all of data to fd, resuming after interrupted or short writes.
bool WriteAll(int fd, std::string_view data);

// The process's file-size limit (ulimit -f) in bytes; -1 when there is none. A write past it
// fails with EFBIG (the program ignores SIGXFSZ).
long long FileSizeLimit();

// open(2) on a name that must not be a link: O_NOFOLLOW and O_CLOEXEC are added to flags.
// With O_CREAT a link at the name (a dangling one included) fails with ELOOP.
int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0);

// Makes a new file at path, opened with flags (O_WRONLY when 0 is given); -1 with errno EEXIST
// when anything, a link included, is already there.
int CreateNewFile(const std::string& path, mode_t mode, int flags = 0);

// Makes a new file beside target under a name of its own ("<target>.tmp.<pid>.<random>"),
// opened for writing; temp receives the name. -1 when none can be made.
int CreateTempFileBeside(const std::string& target, mode_t mode, std::string& temp);

// Replaces path with content (created with mode when new). written, when given, receives the
// new file's status before it takes the target's name.
bool ReplaceFileContent(const std::string& path, std::string_view content, mode_t mode,
                        struct stat* written = nullptr);
// The same, keeping the new file open for appending: its descriptor, or -1 on failure.
int ReplaceFileContentKeepOpen(const std::string& path, std::string_view content, mode_t mode,
                               struct stat* written = nullptr);

// Whether path (not followed) is the file of made, compared by device and inode.
bool StillSameFile(const std::string& path, const struct stat& made);
// Removes path only when it is still the file of made; true when it was removed or is gone.
bool RemoveIfSame(const std::string& path, const struct stat& made);

enum class FileReadResult
{
  Read,       // content holds the whole file
  Missing,    // nothing at the name
  NotRegular, // a link, a folder, a FIFO, a device...: not opened for reading
  TooLarge,   // larger than the bound: not read
  Failed,
};
// Reads a regular file of at most max_bytes, never waiting on a FIFO, and never through a link
// unless follow_links (for files the program only reads, such as shipped resources).
FileReadResult ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string& content,
                               bool follow_links = false);

// Moves whatever is at path (a link or a FIFO is moved, not followed) to a free name beside it,
// "<path>.set-aside" or "<path>.set-aside-<n>", without replacing anything; the new name, or
// empty when it cannot be moved.
std::string SetFileAside(const std::string& path);

} // namespace qv
