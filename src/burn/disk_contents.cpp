#include "burn/disk_contents.h"

#include "foundation/format.h"
#include "foundation/log.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

constexpr std::int64_t NoData = -1;     // every byte read is zero
constexpr std::int64_t Unreadable = -2; // a read failed, or was stopped
constexpr std::size_t ReadChunk = 1024 * 1024;

// Where the first byte that is not zero lies among the count bytes of fd from offset (up to
// its end): NoData when there is none, Unreadable when a read fails or progress stops it.
// progress is told how many of the count bytes were read.
std::int64_t FirstDataIn(int fd, std::int64_t offset, std::int64_t count,
                         const std::function<bool(std::int64_t)>& progress = {})
{
  static const std::vector<char> zeros(ReadChunk);
  std::vector<char> buffer(std::size_t(std::min<std::int64_t>(count, ReadChunk)));
  for (std::int64_t done = 0; done < count;) {
    const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(buffer.size()), count - done));
    const ssize_t n = ::pread(fd, buffer.data(), want, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unreadable;
    if (n == 0) return NoData;
    if (std::memcmp(buffer.data(), zeros.data(), std::size_t(n)) != 0) {
      const auto at = std::find_if(buffer.begin(), buffer.begin() + n, [](char c) { return c != 0; });
      return offset + done + (at - buffer.begin());
    }
    done += n;
    if (progress && !progress(done)) return Unreadable;
  }
  return NoData;
}

// Where the first byte that is not zero lies of those looked at in fd (size bytes): its first
// whole bytes (at least its start) read in full, its end, and samples spread over its whole
// length.
std::int64_t FirstDataLookedAt(int fd, std::int64_t size, std::int64_t whole,
                               const std::function<bool(std::int64_t)>& progress)
{
  if (const std::int64_t at = FirstDataIn(fd, 0, whole, progress); at != NoData) return at;
  const auto end = std::int64_t(BlankEndBytes);
  if (size > end)
    if (const std::int64_t at = FirstDataIn(fd, size - end, end); at != NoData) return at;
  for (std::int64_t i = 0; i < std::int64_t(BlankSamples); ++i) {
    const std::int64_t at = size / std::int64_t(BlankSamples) * i;
    if (at + std::int64_t(BlankSampleBytes) <= whole) continue; // read in full already
    if (const std::int64_t found = FirstDataIn(fd, at, BlankSampleBytes); found != NoData) return found;
  }
  return NoData;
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

// Whether the block device numbered number is the disk dev or one of its partitions.
bool OnDisk(dev_t number, dev_t dev)
{
  return number == dev || PartitionOf(DeviceNumber(number), dev);
}

// Whether a mount's source names the disk dev or a partition of it: a path that leads to the
// device ("none", "server:/share" and the like lead nowhere).
bool SourceOnDisk(const std::string& source, dev_t dev)
{
  struct stat st
  {
  };
  return !source.empty() && source[0] == '/' && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
         OnDisk(st.st_rdev, dev);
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
    return LocalisedText("nothing");
  case TKind::PartitionTable:
    return SafeFormat(LocalisedText("a partition table (%s)"), {Type});
  case TKind::FileSystem:
    return SafeFormat(LocalisedText("a file system (%s)"), {Type});
  case TKind::Data:
    break;
  }
  return At >= 0 ? SafeFormat(LocalisedText("data at byte %s"), {std::to_string(At)}) : LocalisedText("data");
}

TDiskContents DiskContentsOf(int fd)
{
  return DiskContentsUnder(fd, 0, {});
}

TDiskContents DiskContentsUnder(int fd, std::int64_t covered, const TDiskReadProgress& progress)
{
  const TDiskContents probed = ProbedContents(fd, 0, true);
  if (!probed.Blank()) return probed;
  // Data may begin anywhere: a partition whose table was wiped, a backup table at the end,
  // the user's own bytes. A disk is blank only when nothing is found wherever it is looked at.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return {};
  if (const TDiskContents behind = FileSystemPastTheStart(fd, size); !behind.Blank()) return behind;
  const std::int64_t whole = std::min<std::int64_t>(std::max<std::int64_t>(covered, BlankCheckBytes), size);
  const std::int64_t at = FirstDataLookedAt(
      fd, size, whole, [&](std::int64_t done) { return !progress || progress(done, whole); });
  if (at == NoData) return probed;
  TDiskContents data;
  data.At = at >= 0 ? at : -1;
  return data;
}

std::vector<std::string> MountPointsOf(dev_t dev, const std::string& mountinfo)
{
  // Each line: id, parent id, major:minor, root, mount point, options..., "-", type, source, ...
  std::vector<std::string> points;
  const std::string number = DeviceNumber(dev);
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    std::string word, type, source;
    while (fields >> word && word != "-") {
    }
    fields >> type >> source;
    if (device == number || PartitionOf(device, dev) || SourceOnDisk(Unescaped(source), dev))
      points.push_back(Unescaped(point));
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

// Whether the open file a process's descriptor entry leads to is the disk dev or a partition
// of it. Pipes, sockets and the like are not looked at.
bool DescriptorOnDisk(const std::filesystem::path& entry, dev_t dev)
{
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink(entry, ec).string();
  if (ec || target.empty() || target[0] != '/') return false;
  struct stat st
  {
  };
  return ::stat(entry.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && OnDisk(st.st_rdev, dev);
}

// The mapped files of one listing of processes, each decided once: whether it is the disk dev
// or a partition of it. Keyed by the device and inode /proc/<pid>/maps shows.
using TMappedFiles = std::map<std::pair<dev_t, ino_t>, bool>;

// Whether the mapped file of a line of /proc/<pid>/maps is the disk dev or a partition of it.
// The process's own link to the mapping tells for every node (root may follow it); else the
// path the line names, while it still leads to the file mapped.
bool MappingOnDisk(const std::string& pid, const std::string& line, dev_t dev, TMappedFiles& seen)
{
  std::istringstream fields(line);
  std::string range, perms, offset, device;
  unsigned long inode = 0;
  if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) return false;
  unsigned major = 0, minor = 0;
  if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2) return false;
  const auto key = std::make_pair(makedev(major, minor), ino_t(inode));
  if (const auto it = seen.find(key); it != seen.end()) return it->second;
  struct stat st
  {
  };
  bool known = ::stat(("/proc/" + pid + "/map_files/" + range).c_str(), &st) == 0;
  if (!known) {
    std::string path;
    std::getline(fields >> std::ws, path);
    known = !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && st.st_dev == key.first &&
            st.st_ino == key.second;
  }
  const bool on = known && S_ISBLK(st.st_mode) && OnDisk(st.st_rdev, dev);
  seen[key] = on;
  return on;
}

// Whether the process pid has the disk dev, or a partition of it, in its memory: a shared map
// writes to the disk with no descriptor left open.
bool MapsDisk(const std::string& pid, dev_t dev, TMappedFiles& seen)
{
  std::ifstream maps("/proc/" + pid + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (MappingOnDisk(pid, line, dev, seen)) return true;
  return false;
}

// A process as a message names it: "sleep (process 123)".
std::string ProcessName(const std::string& pid)
{
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return (name.empty() ? std::string("a process") : name) + " (process " + pid + ")";
}

// Whether the process pid can hold no file a user opened: a kernel thread, or a process that
// has ended and waits to be reaped. Its status tells, to any user.
bool HoldsNoFiles(const std::string& pid)
{
  constexpr unsigned long KernelThread = 0x00200000; // PF_KTHREAD
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text;
  std::getline(in, text);
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return false;
  // After the name: state, parent, group, session, terminal, its group, flags.
  std::istringstream fields(text.substr(end + 1));
  std::string state, skip;
  unsigned long flags = 0;
  if (!(fields >> state >> skip >> skip >> skip >> skip >> skip >> flags)) return false;
  return state == "Z" || state == "X" || (flags & KernelThread) != 0;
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

TDiskHolders ProcessesHolding(dev_t dev)
{
  TDiskHolders holders;
  // The first process is there in every process namespace: when it cannot be seen, /proc
  // hides the processes of other users (or is not there at all).
  holders.Hidden = ::access("/proc/1", F_OK) != 0;
  const std::string self = std::to_string(::getpid());
  TMappedFiles mapped;
  for (const std::string& pid : NamesIn("/proc")) {
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::filesystem::path fds = "/proc/" + pid + "/fd";
    std::error_code ec;
    std::filesystem::directory_iterator it(fds, ec);
    // A process that ended meanwhile holds nothing; one whose files this user may not look
    // at may hold anything.
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory && !HoldsNoFiles(pid))
        holders.Unseen.push_back(ProcessName(pid));
      continue;
    }
    bool holds = false;
    for (std::filesystem::directory_iterator end; !holds && !ec && it != end; it.increment(ec))
      holds = DescriptorOnDisk(it->path(), dev);
    if (holds || MapsDisk(pid, dev, mapped)) holders.Seen.push_back(ProcessName(pid));
  }
  return holders;
}

std::optional<std::uint64_t> SectorsWrittenFlushed(int fd, dev_t dev)
{
  namespace fs = std::filesystem;
  const fs::path disk = "/sys/dev/block/" + DeviceNumber(dev);
  // A disk whose queue keeps no count of its requests (iostats 0) counts nothing.
  std::ifstream counting(disk / "queue" / "iostats");
  int on = 1;
  if (counting >> on && on == 0) return std::nullopt;
  // Every node of the disk shares one cache, whose writes wait in memory while the disk is
  // held open (by the burn itself): they are sent out first, so that each is counted. A
  // partition's cache of its own goes out as its last opener closes it, and a process that
  // still has it open holds the disk.
  ::fsync(fd);
  // Fields: reads (4), writes (4), in flight, busy time, queue time, discards (4), flushes (2).
  // A flush counts as a write request of no sectors.
  std::ifstream stat(disk / "stat");
  std::vector<std::uint64_t> fields;
  for (std::uint64_t v = 0; stat >> v;)
    fields.push_back(v);
  if (fields.size() < 7) return std::nullopt;
  return fields[6] + (fields.size() > 13 ? fields[13] : 0);
}

} // namespace qv
