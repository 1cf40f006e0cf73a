#include "burn/disk_contents.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv {

namespace {

// The type libblkid finds in fd from offset on: a file system (TYPE) or, with tables, a
// partition table (PTTYPE). Data when the signatures disagree or the disk cannot be read.
TDiskContents ProbedContents(int fd, off_t offset, bool tables)
{
  using TProbe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, decltype(&blkid_free_probe)>;
  TProbe probe(blkid_new_probe(), &blkid_free_probe);
  if (!probe || blkid_probe_set_device(probe.get(), fd, offset, 0) != 0) return {};
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE);
  blkid_probe_enable_partitions(probe.get(), tables ? 1 : 0);
  if (tables) blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_MAGIC);
  const int found = blkid_do_safeprobe(probe.get());
  if (found == 1) return {TDiskContents::TKind::Blank, {}};
  if (found != 0) return {};
  const char* value = nullptr;
  if (blkid_probe_lookup_value(probe.get(), "TYPE", &value, nullptr) == 0 && value)
    return {TDiskContents::TKind::FileSystem, value};
  if (blkid_probe_lookup_value(probe.get(), "PTTYPE", &value, nullptr) == 0 && value)
    return {TDiskContents::TKind::PartitionTable, value};
  return {};
}

// Where partitions usually begin: after the old 63-sector gap, and on the MiB boundaries
// partitioning tools align to. A file system found there is one left behind a table.
constexpr off_t PartitionStarts[] = {63 * 512, 1 << 20, 2 << 20, 4 << 20, 8 << 20, 16 << 20};

// What libblkid finds at one of the usual partition starts of fd (size bytes), else blank.
TDiskContents FileSystemPastTheStart(int fd, off_t size)
{
  for (const off_t start : PartitionStarts)
    if (start < size)
      if (const TDiskContents found = ProbedContents(fd, start, false); !found.Blank()) return found;
  return {TDiskContents::TKind::Blank, {}};
}

// Whether the count bytes of fd from offset (up to its end) are zero.
bool ZeroAt(int fd, off_t offset, std::size_t count)
{
  std::vector<char> buffer(std::min<std::size_t>(count, 256 * 1024));
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::pread(fd, buffer.data(), std::min(buffer.size(), count - done), offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (std::any_of(buffer.begin(), buffer.begin() + n, [](char c) { return c != 0; })) return false;
    done += std::size_t(n);
  }
  return true;
}

// Whether every place of fd (size bytes) looked at is zero: its start and its end in full,
// and samples spread over its whole length.
bool LooksZero(int fd, off_t size)
{
  if (!ZeroAt(fd, 0, BlankCheckBytes)) return false;
  if (size > off_t(BlankEndBytes) && !ZeroAt(fd, size - off_t(BlankEndBytes), BlankEndBytes)) return false;
  for (off_t i = 0; i < off_t(BlankSamples); ++i) {
    const off_t at = size / off_t(BlankSamples) * i;
    if (!ZeroAt(fd, at, BlankSampleBytes)) return false;
  }
  return true;
}

std::string DeviceNumber(dev_t dev)
{
  return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// Whether the device numbered number ("8:1") is a partition of the disk dev.
bool PartitionOf(const std::string& number, dev_t dev)
{
  const std::string entry = "/sys/dev/block/" + number;
  if (::access((entry + "/partition").c_str(), F_OK) != 0) return false;
  std::ifstream parent(entry + "/../dev");
  std::string disk;
  return std::getline(parent, disk) && disk == DeviceNumber(dev);
}

// The mount table writes a space, a tab, a new line and a backslash as octal escapes ("\040").
std::string Unescaped(const std::string& field)
{
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + std::ptrdiff_t(i) + 1, field.begin() + std::ptrdiff_t(i) + 4, octal)) {
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

} // namespace

std::string TDiskContents::Described() const
{
  switch (Kind) {
  case TKind::Blank:
    return "nothing";
  case TKind::PartitionTable:
    return "a partition table (" + Type + ")";
  case TKind::FileSystem:
    return "a file system (" + Type + ")";
  case TKind::Data:
    break;
  }
  return "data";
}

TDiskContents DiskContentsOf(int fd)
{
  const TDiskContents probed = ProbedContents(fd, 0, true);
  if (!probed.Blank()) return probed;
  // Data may begin anywhere: a partition whose table was wiped, a backup table at the end,
  // the user's own bytes. A disk is blank only when nothing is found wherever it is looked at.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return {};
  if (const TDiskContents behind = FileSystemPastTheStart(fd, size); !behind.Blank()) return behind;
  return LooksZero(fd, size) ? probed : TDiskContents{};
}

std::vector<std::string> MountPointsOf(dev_t dev, const std::string& mountinfo)
{
  // Each line: id, parent id, major:minor, root, mount point, ...
  std::vector<std::string> points;
  const std::string number = DeviceNumber(dev);
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    if (device == number || PartitionOf(device, dev)) points.push_back(Unescaped(point));
  }
  return points;
}

std::vector<std::string> MountPointsOf(dev_t dev)
{
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return MountPointsOf(dev, text.str());
}

namespace {

// The names in the folder at path; none when it cannot be read.
std::vector<std::string> NamesIn(const std::filesystem::path& path)
{
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

// Whether the block device numbered number is the disk dev or one of its partitions.
bool OnDisk(dev_t number, dev_t dev)
{
  return number == dev || PartitionOf(DeviceNumber(number), dev);
}

} // namespace

std::vector<std::string> UsersOf(dev_t dev)
{
  namespace fs = std::filesystem;
  std::vector<std::string> users;
  // What the system builds on the disk or a partition lists itself as a holder there.
  const fs::path disk = "/sys/dev/block/" + DeviceNumber(dev);
  std::vector<fs::path> places{disk};
  for (const std::string& name : NamesIn(disk))
    if (::access((disk / name / "partition").c_str(), F_OK) == 0) places.push_back(disk / name);
  for (const fs::path& place : places)
    for (const std::string& holder : NamesIn(place / "holders"))
      users.push_back(holder);
  // A loop device over it does not: its backing file names it.
  for (const std::string& name : NamesIn("/sys/block")) {
    std::ifstream in("/sys/block/" + name + "/loop/backing_file");
    std::string backing;
    struct stat st
    {
    };
    if (std::getline(in, backing) && ::stat(backing.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        OnDisk(st.st_rdev, dev))
      users.push_back(name);
  }
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  return users;
}

} // namespace qv
