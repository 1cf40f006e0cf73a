#pragma once
// The checks and names the Convert action settles before a build starts: the space it
// needs, the quality gate, the DVD folder's name, and which folders may be erased.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace qv {

// Target bytes, doubled when an ISO image is made beside the folder.
std::int64_t SpaceNeeded(std::int64_t target_size_mb, bool iso_destination);

// Free bytes of the volume holding a folder; nothing when it cannot be asked.
using FreeSpaceQuery = std::function<std::optional<std::int64_t>(const std::string& folder)>;
FreeSpaceQuery SystemFreeSpace();
bool EnoughFreeSpace(const FreeSpaceQuery& query, const std::string& folder, std::int64_t needed);

// Project bytes: the target less 30 MiB kept for the file system and the menus.
std::int64_t ProjectSizeFor(std::int64_t target_size_mb);
// The average video rate passes the quality gate at 1,000,000 bit/s and above. A project
// without duration has no rate to judge and passes.
bool QualityAcceptable(std::int64_t size_left, std::int64_t total_duration_us);

// Label of the file system mounted where a path lies; nothing when unlabelled or unknown.
struct TMountInfo
{
  std::string mount_point;
  std::string label;
};
using MountLookup = std::function<std::optional<TMountInfo>(const std::string& path)>;
MountLookup SystemMountLookup();

// The DVD folder's and the disc's name from the project's first file (and the project's
// name when the user gave one): at most 32 characters, "converted_DVD" when nothing fits.
std::string VolumeNameFor(const std::string& first_file, const std::string& project_name,
                          bool project_name_changed, const MountLookup& mounts);

// The DVD folder of an output cluster path (its VIDEO_TS folder or a file in it).
std::string DvdFolderOf(const std::string& output_cluster_path);

// A folder the program may erase: every entry in it, at any depth, is one the build
// writes (VIDEO_TS and its DVD files, an empty AUDIO_TS, MENU_SNAPS and its snapshots, the
// run files earlier versions left beside VIDEO_TS, the image named after the folder); never
// a link, /, the home folder, the working folder itself or one of their parents.
// DvdFolderRefusal says why a folder may not be erased (the first foreign entry, say); empty
// when it may.
std::string DvdFolderRefusal(const std::string& folder, const std::string& working_folder);
bool IsDeletableDvdFolder(const std::string& folder, const std::string& working_folder);
// The first of the files that lies inside folder, links and ".." resolved; empty when none does.
// A DVD folder about to be replaced must not hold a source of the disc that replaces it (a disc
// made again from its own VIDEO_TS): erasing it would lose the source before it is read.
std::string FileInsideFolder(const std::vector<std::string>& files, const std::string& folder);
// What must hold, beyond the guard, for a DVD folder to be erased.
struct TFolderProof
{
  const struct stat* held = nullptr; // it is still this folder (one the run holds open)
  std::string token;                 // it carries the run mark with this token
  bool whole_disc_too = false;       // a complete DVD may go too (the user said so)
};
// The file a run writes inside the DVD folder it makes, holding its token; it goes once the
// disc is whole, so no disc or image carries it.
inline constexpr const char* kRunMarkName = ".quivanda-run";
// Erases it when the guard and the proof allow; false, a log line and the reason in why
// otherwise. The folder is judged at its name through its descriptor, and emptied only when
// this user may remove it from its parent and of the names the build writes alone, each
// judged as it goes; the run mark goes last.
bool DeleteDvdFolder(const std::string& folder, const std::string& working_folder, std::string* why = nullptr,
                     const TFolderProof& proof = {});
// Whether the folder holds a whole DVD: its VIDEO_TS.IFO and every title set it names.
bool HoldsCompleteDvd(const std::string& folder);

// Why nothing may be written at the DVD folder's or the image's place: a link (whatever it
// points to, nowhere included) or, for the folder, something that is no folder; for the
// image, something that is no file. Empty when the place is free or holds a folder / file.
std::string OutputPlaceRefusal(const std::string& folder, const std::string& image);

// One run's hold on a DVD folder and its image, from the check of what is there until the
// result is final: an flock on a hidden file beside the folder (never inside it, which may be
// erased). A process that dies lets go of it. The file is made new (mode 0600) and marked as a
// lock; a marked file nobody holds (its run died) is taken over by a new file renamed over it,
// so a copy of it under another name (a hard link) is never written; anything else at its
// place refuses the run and is left as it is. It is removed only while its name still leads
// to it.
// Below its mark the lock file lists what the run has made and not yet finished: the DVD
// folder (device, inode and the token of its run mark), the partial image and a file made in
// place of a drive (their names, devices, inodes, sizes and modification times, which every
// file system keeps). A run that takes over the lock of a dead one removes those only when
// they prove to be what the dead run made, and only when the lock itself is trusted: this
// user's regular file, mode 0600, one link. The new lock carries the dead run's records until
// they are settled, so a run stopped while it clears them leaves them to the next one.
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

  // This run made the DVD folder (made: its status as made) and wrote token in its run mark;
  // a finished folder is no leftover any more.
  void RecordFolderMade(const struct stat& made, const std::string& token);
  void FolderFinished();
  // This run made a file at path (the partial image, or a file in place of a drive), open as
  // fd; fd -1: it is finished or gone. Called from the writer's thread, again as the write
  // goes on: the record follows the file's size and time.
  void RecordPartialImage(const std::string& path, int fd);
  void RecordDriveFile(const std::string& path, int fd);
  // This run made the empty file at path (the image's name, open as fd) that the finished image
  // is renamed over where the file system has no rename refusing to replace; fd -1: it is gone.
  void RecordPlaceholder(const std::string& path, int fd);
  // Removes what the dead run whose lock this one took over recorded and left, when it proves
  // to be what that run made: the DVD folder while it carries its run mark and holds only the
  // build's own files (never a whole disc), the partial image, a file made in place of a drive.
  // Each removal, and each thing kept, is logged. Nothing when the lock was free.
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
    bool image = false; // recorded without a name by an older run
    std::optional<TFileRecord> partial_image, drive_file;
    std::optional<TFileRecord> placeholder; // at the image's name, the image verified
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
  int fd_;
  std::string file_;
  struct stat held_;
  std::mutex records_lock_; // the writers' threads record too
  TRecords own_;            // what this run made
  TRecords dead_run_;       // what the run before it left
  bool dead_run_trusted_ = false;
};

// A source file as it was when a build started.
struct TSourceState
{
  std::string path;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = -1; // -1: it could not be looked at
};
std::vector<TSourceState> SourceStates(const std::vector<std::string>& files);

// What a finished build left in its DVD folder, judged from the files themselves.
struct TBuildCheck
{
  // The disc cannot be used: a file of a title set is missing or disagrees with its IFO, or
  // a source was cut short, replaced or removed while it was read.
  std::vector<std::string> errors;
  // A title whose length differs from its sources' by more than three frames. The length a
  // source's times give is not always what it holds (a recording whose times jump is bridged
  // over the jump), so a difference alone does not make the disc unusable.
  std::vector<std::string> warnings;
};
// expected_us: each title set's length from its sources, in disc order; sources: the states
// taken when the build started.
TBuildCheck CheckBuiltDvd(const std::string& dvd_folder, const std::vector<std::int64_t>& expected_us,
                          const std::vector<TSourceState>& sources = {});

// Name of a target size for the size summary: CD, DVD5, DVD9 or Custom.
std::string TargetSizeName(std::int64_t target_size_mb);

} // namespace qv
