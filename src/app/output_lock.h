#pragma once
// The hold a run takes on its DVD folder and image, and what it records there so that the
// next run can prove a stopped run's leftovers its own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace qv {

// One run's hold on a DVD folder and its image, from the check of what is there until the
// result is final: an flock on a hidden file beside the folder (never inside it, which may be
// erased). A process that dies lets go of it. The file is made new (mode 0600) and marked as a
// lock; a marked file nobody holds (its run died) is taken over by a new file renamed over it,
// so a copy of it under another name (a hard link) is never written; anything else at its
// place refuses the run and is left as it is. It is removed only while its name still leads
// to it.
// Below its mark the lock file lists what the run has made and not yet finished: the DVD
// folder (device, inode, birth time and the token of its run mark), the partial image (its
// name, which holds a token), the name its verified image is being given with the token of
// the placeholder there, and a file made in place of a drive (its name, device, inode, size and
// modification time). A run that takes over the lock of a dead one removes those only when
// they prove to be what the dead run made, by what every file system keeps, a disk replugged
// or remounted included (names and what files hold, not the numbers FAT gives its files
// afresh; the DVD folder by its number and birth time too where the file system keeps them,
// so that a copy of it is never taken for it), and only when the lock itself is trusted: this
// user's regular file, mode 0600, one link. The new lock carries the dead run's records until
// they are settled, so a run stopped while it clears them leaves them to the next one; a run
// that ends with its partial image still under its hidden name leaves its lock the same way.
// Every record the lock holds is read, however long its names. What a stopped run left that
// cannot be settled is named again, with what to do, when the lock is let go at the end of
// the run.
class TOutputLock
{
public:
  ~TOutputLock();
  TOutputLock(const TOutputLock&) = delete;
  TOutputLock& operator=(const TOutputLock&) = delete;
  // Takes the lock of folder without waiting; null when another run holds it (busy) or the
  // lock file cannot be made, with why saying which.
  static std::unique_ptr<TOutputLock> TryAcquire(const std::string& folder, std::string& why, bool& busy);
  static std::string FileFor(const std::string& folder);

  // This run made the DVD folder (open as fd) and wrote token in its run mark; a finished
  // folder is no leftover any more.
  void RecordFolderMade(int fd, const std::string& token);
  void FolderFinished();
  // This run made a file at path (the partial image, or a file in place of a drive), open as
  // fd; fd -1: it is finished or gone (a partial image: named or removed, and the name it was
  // being given is over too). Called from the writer's thread, again as the write goes on: the
  // record follows the file's size and time. A partial image still recorded when the run ends
  // keeps the lock, records and all, for the next run.
  void RecordPartialImage(const std::string& path, int fd);
  void RecordDriveFile(const std::string& path, int fd);
  // This run is giving its verified image the name path, where a placeholder holding token
  // may take the name first (see NameImage); an empty path: that is over. Recorded until the
  // image has a name or is gone, so that the next run gives it that name. Only a file holding
  // a recorded token is ever taken for a placeholder: anything else at the name is the user's.
  void RecordNaming(const std::string& path, const std::string& token);
  // Removes what the dead run whose lock this one took over recorded and left, when it proves
  // to be what that run made: the DVD folder while it carries its run mark and holds only the
  // build's own files (never a whole disc), the partial image, the placeholder at its image's
  // name (the image then takes that name). A whole image is never removed: it is given its
  // name, or a free one beside it. Each removal, and each thing kept, is logged. Nothing when
  // the lock was free.
  void ClearDeadRunLeftovers(const std::string& folder, const std::string& image,
                             const std::string& working_folder);

  struct TFileRecord
  {
    std::string path;
    std::uint64_t device = 0, inode = 0;
    long long size = 0;
    long long mtime_s = 0;
    long mtime_ns = 0;
    // Its birth time where the file system keeps one (0 where not): a file made again at a
    // reused inode then differs even when made at once.
    long long birth_s = 0;
    long birth_ns = 0;
  };
  struct TRecords
  {
    bool folder = false;
    std::uint64_t device = 0, inode = 0;
    std::string token;  // empty: recorded by an older run, which proves nothing
    // The folder's birth time where the file system keeps one (0 where not, or recorded by an
    // older run): a folder made again at its freed number then differs.
    long long birth_s = 0;
    long birth_ns = 0;
    bool image = false; // recorded without a name by an older run
    std::optional<TFileRecord> partial_image, drive_file;
    struct TNaming
    {
      std::string path, token;
    };
    std::optional<TNaming> naming; // the verified image is being given this name
    // At the lock's own name, recorded by a lock not yet named: the file holding the token
    // that takes the name first where renames cannot refuse to replace.
    std::optional<TNaming> lock_placeholder;
  };

  // What a stopped run left that this run could not settle, said again as the lock goes.
  struct TKept
  {
    enum TWhat
    {
      HiddenPartial,   // a hidden partial image kept (first), and why (second)
      UntrustedLock,   // a hidden partial image an untrusted lock names
      HiddenWhole,     // a whole image that could not be named beside the image
      NotVerified,     // a whole image not verified, shown under a name of its own
      KeptAtImageName, // the file at the image's name (first) kept; the image is second
      NotTheRunsFolder,   // a folder at the DVD folder's name of another number, kept
      RemovedByMarkAlone, // the DVD folder removed by its mark where numbers are not kept
      RemovedByNumberAndMark, // removed by its number and mark where no birth time was compared
    } what;
    std::string first, second;
  };

private:
  TOutputLock(int fd, std::string file, const struct stat& held, const TRecords& dead_run, bool trusted)
      : fd_(fd), file_(std::move(file)), held_(held), dead_run_(dead_run), dead_run_trusted_(trusted)
  {
  }
  bool DeadRunPending() const;
  void ClearDeadRunRecords(const TRecords& dead, const std::string& folder, const std::string& image,
                           const std::string& working_folder);
  void WriteRecords();
  void ShowWholeImage(const std::string& partial, const std::string& image, bool verified,
                      const std::string& name);
  void SettlePartialImage(const std::string& partial, const std::string& image, bool verified,
                          const std::string& name);
  std::vector<TKept> kept_;
  int fd_;
  std::string file_;
  struct stat held_;
  std::mutex records_lock_; // the writers' threads record too
  TRecords own_;            // what this run made
  TRecords dead_run_;       // what the run before it left
  bool dead_run_trusted_ = false;
};

} // namespace qv
