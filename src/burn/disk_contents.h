#pragma once
// What a disk, or a file standing in for a drive, holds before a disc is written over it:
// a partition table, a file system, other data, or nothing (zeros wherever it is looked at).
// And whether the system has a disk or one of its partitions mounted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qv {

struct TDiskContents
{
  enum class TKind
  {
    Blank,          // zeros wherever looked at, and no signature is found
    PartitionTable, // Type names it ("dos", "gpt", ...)
    FileSystem,     // Type names it ("ext4", "vfat", "iso9660", ...)
    Data,           // something else, or what could not be read
  };
  TKind Kind = TKind::Data;
  std::string Type;
  // Data: where its first byte that is not zero lies; -1 when none was found (unreadable).
  std::int64_t At = -1;

  bool Blank() const { return Kind == TKind::Blank; }
  // As a message names it: "a file system (ext4)", "a partition table (dos)", "data at byte 4096".
  std::string Described() const;
};

// Where a disk must hold only zeros to be blank: its first 16 MiB, its last MiB (where backup
// partition tables and some volume records are), and BlankSamples samples of BlankSampleBytes
// spread evenly over its whole length.
inline constexpr std::size_t BlankCheckBytes = 16 * 1024 * 1024;
inline constexpr std::size_t BlankEndBytes = 1024 * 1024;
inline constexpr std::size_t BlankSamples = 64;
inline constexpr std::size_t BlankSampleBytes = 64 * 1024;

// Looks for the signatures of partition tables and file systems in fd (a block device or a
// regular file), at its start and where partitions usually begin, and for any byte that is
// not zero where a blank disk holds zeros. Nothing is written.
TDiskContents DiskContentsOf(int fd);

// Told how many of the bytes read in full are read so far, of total; false stops the read.
using TDiskReadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// As DiskContentsOf, and besides reads every byte of fd's first covered bytes (what a disc of
// that size writes over): blank only when all of them are zero. A read that progress stops
// answers data.
TDiskContents DiskContentsUnder(int fd, std::int64_t covered, const TDiskReadProgress& progress);

// The places where the block device dev, or a partition of it, is mounted, as the system's
// mount table names them: by the mount's device number or by its source, a path that leads to
// the disk (as a FUSE driver's mount may name it); empty when none is. mountinfo is the text of
// /proc/self/mountinfo.
std::vector<std::string> MountPointsOf(dev_t dev, const std::string& mountinfo);
std::vector<std::string> MountPointsOf(dev_t dev);

// The other processes that hold the block device dev, or a partition of it, open or mapped in
// their memory, each as "name (process 123)": a file system driver in user space (FUSE) mounts
// a disk that way, with no trace in the mount table's device numbers and no exclusive open,
// and a shared map writes to it with no descriptor left. Only processes
// whose descriptors this user may look at can be seen: those of other users (and those that
// forbid it) show theirs to root alone, and /proc may hide other users' processes outright.
struct TDiskHolders
{
  std::vector<std::string> Seen;   // processes seen holding it
  std::vector<std::string> Unseen; // processes whose open files could not be looked at
  bool Hidden = false;             // /proc hides processes of other users
  // Whether no process but this one may hold it, as far as can be told.
  bool Free() const { return Seen.empty() && Unseen.empty() && !Hidden; }
};
TDiskHolders ProcessesHolding(dev_t dev);

// The sectors written to the block device dev (fd open on it) or discarded since it came, as
// the system counts them, once the writes still in memory for it have gone to the disk; none
// when the disk keeps no count. A write through any node of the disk, or of one of its
// partitions when it is a whole disk, adds to them.
std::optional<std::uint64_t> SectorsWrittenFlushed(int fd, dev_t dev);

// The devices the system built on the block device dev or on one of its partitions, by
// name ("loop3", "dm-0"): its holders (device mapper, RAID) and the loop devices whose
// backing file it is. A disk with any is in use as surely as a mounted one.
std::vector<std::string> UsersOf(dev_t dev);

} // namespace qv
