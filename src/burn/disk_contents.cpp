#include "burn/disk_contents.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv {

namespace {

// The type libblkid finds at the start of fd: a file system (TYPE) or a partition table
// (PTTYPE). Data when the signatures disagree or the disk cannot be read.
TDiskContents ProbedContents(int fd)
{
  using TProbe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, decltype(&blkid_free_probe)>;
  TProbe probe(blkid_new_probe(), &blkid_free_probe);
  if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) return {};
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_MAGIC);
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

// Whether the first BlankCheckBytes of fd (or all of it, when shorter) are zero.
bool StartIsZero(int fd)
{
  std::vector<char> buffer(64 * 1024);
  for (std::size_t done = 0; done < BlankCheckBytes;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (std::any_of(buffer.begin(), buffer.begin() + n, [](char c) { return c != 0; })) return false;
    done += std::size_t(n);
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
  const TDiskContents probed = ProbedContents(fd);
  if (!probed.Blank()) return probed;
  // No signature libblkid knows: any byte at the start is still someone's data.
  return StartIsZero(fd) ? probed : TDiskContents{};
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

} // namespace qv
