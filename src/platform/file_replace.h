#pragma once
// Every file the program writes goes through here. New files are made with O_EXCL|O_NOFOLLOW,
// never at a link's target nor over anything already at the name; whole-file writes go to a
// temporary file beside the target, which then replaces the target in one rename (so a crash
// or a full disk leaves the previous file whole, and a link at the target's name is replaced,
// not followed). Existing files are opened with O_NOFOLLOW, and a file is removed only while
// its name still leads to the file this run made.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/folder_removal.h"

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

// Opens the block device at path (a link to it is followed) for reading and writing, held
// exclusively: the system can neither mount it nor build on it while it is held. -1 with errno
// ENOTBLK when path leads to no block device, EBUSY when the system uses the device, EROFS when
// the system marks the disk read-only (write-protected); nothing at path is ever made.
int OpenDiskHeld(const std::string& path);
// Whether the block device at path is one the system marks read-only (a write-protected
// medium, a disk attached read-only); false when path leads to no block device.
bool DiskMarkedReadOnly(const std::string& path);

// Makes a new file at path, opened with flags (O_WRONLY when 0 is given); -1 with errno EEXIST
// when anything, a link included, is already there.
int CreateNewFile(const std::string& path, mode_t mode, int flags = 0);

// Makes a new file beside target under a name of its own ("<target>.tmp.<pid>.<random>"),
// opened for writing; temp receives the name. -1 when none can be made.
int CreateTempFileBeside(const std::string& target, mode_t mode, std::string& temp);

// A whole file written in pieces: the content goes into a new temporary file beside the
// target, which takes the target's name at Commit (a link at that name is replaced, never
// followed). Ended without Commit, by a failure or a cancel, the temporary file is removed and
// whatever was at the target's name stays as it was.
class ReplacingFile
{
public:
  ReplacingFile(std::string target, mode_t mode);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Makes the temporary file; false (errno set) when none can be made.
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  // The temporary file's descriptor, for writes of one's own (a copy loop, times, a mode).
  int Fd() const { return fd_; }
  const std::string& Target() const { return target_; }
  // False once any write failed; the failure is kept for Commit.
  bool Write(std::string_view data);
  // Flushes the file to the disk and gives it the target's name; written, when given,
  // receives its status. False when anything failed on the way (the temporary is removed).
  bool Commit(struct stat* written = nullptr);
  // The same, but only when nothing (a link included) is at the target's name: false then.
  bool CommitNew(struct stat* written = nullptr);
  // The same as Commit, keeping the file open for appending: its descriptor (the caller's to close),
  // or -1.
  int CommitKeepOpen(struct stat* written = nullptr);
  // Removes the temporary file; the target is left as it was.
  void Abort();

private:
  int Finish(struct stat* written, bool replace);

  std::string target_;
  std::string temp_;
  mode_t mode_;
  int fd_ = -1;
  bool failed_ = false;
  struct stat made_
  {
  };
};

// Adds data at the end of path, which is made with mode when nothing is there. Only a regular
// file is written to: a link (a dangling one included), a FIFO or a device at the name is
// refused (errno ELOOP, or EINVAL for what is not a regular file).
bool AppendToFile(const std::string& path, std::string_view data, mode_t mode = 0644);

// Copies the regular file source to destination through a temporary file beside it (so a
// failure leaves what was there whole), keeping the source's mode and times; with
// fail_if_exists, nothing is replaced: false when anything, a link included, is at the name.
// A destination that is the source itself is refused.
bool CopyRegularFile(const std::string& source, const std::string& destination, bool fail_if_exists);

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

// The name of what fd is open on, through the descriptor itself ("/proc/self/fd/<fd>"): what
// is later put at the file's own name cannot stand in for it.
std::string DescriptorPath(int fd);
// A descriptor of its own for writing into the file already open for writing as fd: the same
// file, reached through the open descriptor, never by its name again. -1 with errno when there
// is none (fd not open for writing, or no /proc).
int ReopenForWriting(int fd);

// Takes an exclusive flock on fd without waiting; false (errno EWOULDBLOCK when another holds
// it) otherwise.
bool TryLockExclusive(int fd);

// 32 hexadecimal digits nobody can foresee: the mark of what one run makes.
std::string RandomToken();

// Birth time of an open file (seconds and nanoseconds), which a file made later at the same
// inode cannot share; false when the file system does not keep it.
bool BirthTime(int fd, long long& seconds, long& nanoseconds);
// Whether the file open as fd (O_PATH will do) was born at the time recorded: true where that
// cannot be told, when none was recorded (both 0) or the file system does not keep one, and
// the file is then proven by what else its record holds.
bool BornAsRecorded(int fd, long long seconds, long nanoseconds);

enum class TProvenRemoval
{
  Removed,   // it was the program's own and is gone
  Missing,   // nothing was at the name
  NotProven, // something else is there: it is left as it was
  Failed,    // it cannot go whole, so nothing of it went; or a removal stopped part-way, and
             // what is left stays at its name with its mark (why says what stays and why)
};
// Judges what is at path through its descriptor and its status: true only when it is proven
// to be the program's own.
using TRemovalProof = std::function<bool(int fd, const struct stat& st)>;
// Removes the regular file or the folder at path only once proof accepts it. It is judged at
// its name, through a descriptor opened there without following a link, and never moved: a
// stop at any moment leaves it, or what is left of it, at its name. A folder is emptied only
// when its removal can finish: this user may remove it from its parent, and every entry is one
// own takes (all of them when own is empty) and one this user may remove. Its entries then go
// through its descriptor, each asked of own again as it goes, the first that stays ending the
// removal; last_entry, when present, goes after all others (a mark proving the folder's owner
// outlives everything it proves); then the emptied folder goes while its name still leads to
// it. Links, FIFOs and devices at path are never removed.
TProvenRemoval RemoveProven(const std::string& path, const TRemovalProof& proof, TReason* why = nullptr,
                            const std::string& last_entry = {}, const TEntryRule& own = {});

// Told of the empty file a rename without replace made at its target's name (open as fd)
// before the rename gives that name to the file moved.
using TPlaceholderMade = std::function<void(int fd)>;
// Gives from (in the folder from_dir) the name to (in to_dir) without replacing anything there,
// a link included: false with errno EEXIST when the name is taken. Where the file system
// refuses the no-replace rename (EINVAL, ENOSYS, EOPNOTSUPP), the name is first taken by an
// empty file or folder made new there (O_EXCL, mkdir), which the rename then replaces: no hard
// link is needed, and nothing but that placeholder can be replaced. A file placeholder is held
// locked (flock) until the rename, and taken back when the rename fails; made, when given, is
// told of it first.
bool RenameNoReplaceAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
                       const TPlaceholderMade& made = {});

// Test seams, read from the environment at each call. QV_FS_REFUSE lists calls ("noreplace",
// "btime") this layer answers as a file system without them does.
bool FsRefuses(std::string_view call);
// QV_PAUSE_AT names the steps (separated by commas) at which the process stops itself
// (SIGSTOP, once per step), after telling "paused at <step>" on its error output: a test may
// then kill it there, or let it go on (SIGCONT) to the next.
void PauseAt(std::string_view step);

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
