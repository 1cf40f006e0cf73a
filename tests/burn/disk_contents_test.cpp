#include "burn/disk_contents.h"

#include "common/shell.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;

// A file of size bytes of zeros, then shaped by make.
fs::path DiskFile(const std::string& name, std::size_t size, const std::function<void(const fs::path&)>& make)
{
  const fs::path path = TestFolder() / name;
  fs::remove(path);
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
  if (make) make(path);
  return path;
}

void Poke(const fs::path& path, std::size_t offset, const std::string& bytes)
{
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// An MS-DOS partition table with one Linux partition from sector 2048.
void MbrWithOnePartition(const fs::path& path)
{
  std::string entry(16, '\0');
  entry[4] = '\x83';
  entry[8] = '\x00';
  entry[9] = '\x08'; // first sector 2048
  entry[12] = '\x00';
  entry[13] = '\x08'; // 2048 sectors
  Poke(path, 446, entry);
  Poke(path, 510, "\x55\xAA");
}

void MustRun(const std::string& command)
{
  int status = -1;
  const std::string out = test::RunCommand(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

// A disk holds what libblkid knows at its start or where partitions begin, or any byte where
// it is looked at: its start, its end and samples over its whole length. Only one that is
// zero there is blank. Files stand in for the disks here.
TEST(DiskContents, TellsBlankDisksFromThoseHoldingData)
{
  using K = TDiskContents::TKind;
  struct Case
  {
    const char* what;
    std::size_t size;
    std::function<void(const fs::path&)> make;
    K kind;
    const char* described;
  };
  const Case cases[] = {
      {"zeros", 4 << 20, nullptr, K::Blank, "nothing"},
      {"nothing at all", 0, nullptr, K::Blank, "nothing"},
      {"the user's bytes at 2 MiB", 4 << 20, [](const fs::path& p) { Poke(p, 2 << 20, "late"); }, K::Data,
       "data at byte 2097152"},
      {"the user's bytes halfway through a large disk", 512 << 20,
       [](const fs::path& p) { Poke(p, 256 << 20, "middle"); }, K::Data, "data at byte 268435456"},
      {"a partition table's backup alone at the end", 64 << 20,
       [](const fs::path& p) { Poke(p, (64 << 20) - 512, "EFI PART"); }, K::Data, "data at byte 67108352"},
      {"a file system behind a wiped partition table", 16 << 20,
       [](const fs::path& p) { MustRun("mkfs.ext4 -q -F -E offset=1048576 '" + p.string() + "' 12M"); },
       K::FileSystem, "a file system (ext4)"},
      {"a file system (ext4)", 8 << 20,
       [](const fs::path& p) { MustRun("mkfs.ext4 -q -F '" + p.string() + "'"); }, K::FileSystem,
       "a file system (ext4)"},
      {"a FAT file system", 8 << 20, [](const fs::path& p) { MustRun("mkfs.vfat '" + p.string() + "'"); },
       K::FileSystem, "a file system (vfat)"},
      {"a partition table", 4 << 20, MbrWithOnePartition, K::PartitionTable, "a partition table (dos)"},
      {"a few bytes of no known kind", 4 << 20, [](const fs::path& p) { Poke(p, 70000, "notes"); }, K::Data,
       "data at byte 70000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = DiskFile("disk" + std::to_string(n++), c.size, c.make);
    if (HasFatalFailure()) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const TDiskContents contents = DiskContentsOf(fd);
    ::close(fd);
    EXPECT_EQ(contents.Kind, c.kind);
    EXPECT_EQ(contents.Described(), c.described);
    EXPECT_EQ(fs::file_size(path), c.size) << "nothing is written";
  }
}

// Before a disc goes on a disk unasked, every byte it covers is read: the user's bytes between
// the samples a quick look takes are found, with where they lie, once the disc covers them.
// The read tells its progress and stops when told to.
TEST(DiskContents, ReadsEveryByteADiscCovers)
{
  const std::int64_t at = (20 << 20) + (128 << 10); // between the samples at 20 and 21 MiB
  const fs::path path =
      DiskFile("between", 64 << 20, [&](const fs::path& p) { Poke(p, std::size_t(at), "notes"); });
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(DiskContentsOf(fd).Blank()) << "the samples miss it";
  std::int64_t done = 0, total = 0;
  const TDiskContents under = DiskContentsUnder(fd, 24 << 20, [&](std::int64_t d, std::int64_t t) {
    EXPECT_GE(d, done);
    done = d, total = t;
    return true;
  });
  EXPECT_EQ(under.Described(), "data at byte " + std::to_string(at));
  EXPECT_EQ(total, 24 << 20);
  EXPECT_GE(done, 20 << 20);
  EXPECT_TRUE(DiskContentsUnder(fd, 20 << 20, {}).Blank()) << "a smaller disc does not cover it";
  int calls = 0;
  const TDiskContents stopped =
      DiskContentsUnder(fd, 24 << 20, [&](std::int64_t, std::int64_t) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(stopped.Described(), "data") << "a stopped read proves nothing blank";
  ::close(fd);
}

// The mount table names a disk by its device number; a mount point with a space in it is
// written escaped there and given back as it is.
TEST(DiskContents, FindsWhereADiskIsMounted)
{
  const std::string mountinfo = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                                "61 22 7:3 / /media/my\\040stick rw,relatime shared:30 - vfat /dev/loop3 rw\n"
                                "62 22 7:3 /sub /srv/bound rw,relatime shared:30 - vfat /dev/loop3 rw\n"
                                "63 22 0:45 / /proc rw - proc proc rw\n";
  EXPECT_EQ(MountPointsOf(makedev(7, 3), mountinfo),
            (std::vector<std::string>{"/media/my stick", "/srv/bound"}));
  EXPECT_EQ(MountPointsOf(makedev(8, 2), mountinfo), (std::vector<std::string>{"/"}));
  EXPECT_TRUE(MountPointsOf(makedev(7, 4), mountinfo).empty());
  // A FUSE driver's mount has a device number of its own; its source may name the disk.
  struct stat loop
  {
  };
  if (::stat("/dev/loop5", &loop) != 0 || !S_ISBLK(loop.st_mode)) GTEST_SKIP() << "no /dev/loop5 here";
  const std::string fuse = "64 22 0:52 / /media/fat rw - fuse.fusefat /dev/loop5 rw\n"
                           "65 22 0:53 / /media/share rw - fuse.sshfs me@host:/dev/loop5 rw\n";
  EXPECT_EQ(MountPointsOf(loop.st_rdev, fuse), std::vector<std::string>{"/media/fat"});
}

} // namespace
} // namespace qv
