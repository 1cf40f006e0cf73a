#pragma once
// What a disk, or a file standing in for a drive, holds before a disc is written over it:
// a partition table, a file system, other data, or nothing (its first sectors are zero).
// And whether the system has a disk or one of its partitions mounted.
#include <string>
#include <vector>

#include <sys/types.h>

namespace qv {

struct TDiskContents
{
  enum class TKind
  {
    Blank,          // the first sectors are zero and no signature is found
    PartitionTable, // Type names it ("dos", "gpt", ...)
    FileSystem,     // Type names it ("ext4", "vfat", "iso9660", ...)
    Data,           // something else, or what could not be read
  };
  TKind Kind = TKind::Data;
  std::string Type;

  bool Blank() const { return Kind == TKind::Blank; }
  // As a message names it: "a file system (ext4)", "a partition table (dos)", "data".
  std::string Described() const;
};

// How many bytes from the start a disk must hold only zeros in to be blank.
inline constexpr std::size_t BlankCheckBytes = 1024 * 1024;

// Reads the start of fd (a block device or a regular file) and looks for the signatures of
// partition tables and file systems. Nothing is written.
TDiskContents DiskContentsOf(int fd);

// The places where the block device dev, or a partition of it, is mounted, as the system's
// mount table names them; empty when none is. mountinfo is the text of /proc/self/mountinfo.
std::vector<std::string> MountPointsOf(dev_t dev, const std::string& mountinfo);
std::vector<std::string> MountPointsOf(dev_t dev);

} // namespace qv
