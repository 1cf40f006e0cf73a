#pragma once
// A small file system of a chosen kind made in a sparse file and mounted at a folder for the
// life of the object, for the tests of the calls a file system may refuse or not keep:
//   "ntfs"     ntfs-3g: no rename without replace (EINVAL), no birth time
//   "ext4-128" ext4 with 128-byte inodes: no birth time
//   "vfat"     no hard links, no owners, no modes to set (EPERM)
//   "fusefat"  FAT through FUSE: besides, no rename without replace, no call to set a mode (ENOSYS)
//   "exfat"    exFAT through FUSE on a loop device: no rename without replace, no modes
//   "ext4"     ext4 on a loop device of its own
// Every kind mounted from a device gets a loop device of its own, attached here and mounted by
// its name: "mount -o loop" opens every other loop device in use to look for one over the
// same file, which a test of another process holding its disk would see as a stranger.
// Replug() takes it away and back as a disk pulled out and plugged in again.
// Mounting needs root: without it Mounted() is false and Why() says why the row cannot run. The
// file and the mount point are the caller's (unique per test process); the mount goes in the
// destructor, whatever the test did.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

class LoopMount
{
public:
  LoopMount(const std::filesystem::path& image, const std::filesystem::path& at, const std::string& kind)
      : at_(at)
  {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      why_ = kind + ": mounting a file system needs root";
      return;
    }
    std::error_code ec;
    fs::remove(image, ec);
    fs::create_directories(at, ec);
    fs::create_directories(image.parent_path(), ec);
    const std::string img = Quote(image.string()), dir = Quote(at.string());
    std::string make, mount;
    if (kind == "ntfs") {
      make = "mkntfs -q -Q -F " + img;
      mount = "ntfs-3g " + img + " " + dir;
    } else if (kind == "ext4-128") {
      make = "mkfs.ext4 -q -F -I 128 " + img;
    } else if (kind == "vfat") {
      make = "mkfs.vfat " + img;
    } else if (kind == "fusefat") {
      make = "mkfs.vfat " + img;
      mount = "fusefat -o rw+ " + img + " " + dir;
    } else if (kind == "exfat" || kind == "ext4") {
      make = kind == "exfat" ? "mkfs.exfat " + img : "mkfs.ext4 -q -F " + img;
    }
    kind_ = kind;
    image_ = image;
    bool ok = !make.empty() && Run("truncate -s 1G " + img) && Run(make);
    if (ok && mount.empty()) {
      loop_ = Attach();
      ok = !loop_.empty() && Run(MountCommand(loop_));
    } else {
      ok = ok && Run(mount);
    }
    mounted_ = ok && IsMountPoint();
    if (!mounted_) why_ = kind + ": it cannot be made or mounted here";
  }
  ~LoopMount()
  {
    // Lazily, so that a test that failed with a file still open leaves no mount behind; the
    // loop device goes once the mount lets go of it.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    if (!loop_.empty()) Run("losetup -d " + loop_);
    std::error_code ec;
    if (!image_.empty()) std::filesystem::remove(image_, ec);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // Unmounts it and mounts it again, as a disk pulled out and plugged in again: FAT through
  // FUSE numbers its files afresh, and a disk on a loop device comes back on another one (the
  // new one is attached while the old one still is). False when it is not mounted again.
  bool Replug()
  {
    if (!mounted_) return false;
    const std::string next = loop_.empty() ? std::string() : Attach();
    mounted_ = ::umount2(at_.c_str(), 0) == 0 && (loop_.empty() || !next.empty());
    if (!loop_.empty()) Run("losetup -d " + loop_);
    loop_ = next;
    if (mounted_)
      mounted_ = Run(loop_.empty() ? "fusefat -o rw+ " + Quote(image_.string()) + " " + Quote(at_.string())
                                   : MountCommand(loop_)) &&
                 IsMountPoint();
    return mounted_;
  }

private:
  // A loop device of its own for the image; empty when none can be had.
  std::string Attach() const
  {
    std::string device;
    if (FILE* out = ::popen(("losetup -f --show " + Quote(image_.string()) + " 2>/dev/null").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, out)) device = line;
      ::pclose(out);
    }
    while (!device.empty() && (device.back() == '\n' || device.back() == ' '))
      device.pop_back();
    return device;
  }
  std::string MountCommand(const std::string& device) const
  {
    return (kind_ == "exfat" ? "mount.exfat-fuse " : "mount ") + device + " " + Quote(at_.string());
  }
  static std::string Quote(const std::string& s) { return "'" + s + "'"; }
  static bool Run(const std::string& command)
  {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool IsMountPoint() const
  {
    struct stat a
    {
    }, b{};
    return ::stat(at_.c_str(), &a) == 0 && ::stat(at_.parent_path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }
  std::filesystem::path at_, image_;
  std::string kind_, loop_;
  std::string why_;
  bool mounted_ = false;
};

// The kinds of file system the removal and publishing tests run on beside the build folder's own.
inline const std::vector<std::string> kRefusingFileSystems = {"ntfs", "ext4-128", "vfat"};

// A place a removal or a rename is tried at: a folder on the build folder's file system, the
// same with calls refused through the platform's seam (refuse, for QV_FS_REFUSE), or a folder
// on a real file system that lacks them (mount).
struct TestPlace
{
  std::string what;
  std::filesystem::path folder;
  std::string refuse;
  std::unique_ptr<LoopMount> mount;
};
// The rows of the running test that could not run, and why. A test that met any ends as
// skipped once its other rows ran: QV_SKIP_IF_ROWS_NOT_RUN() as its last statement.
inline std::vector<std::string>& RowsNotRun()
{
  static std::string test;
  static std::vector<std::string> rows;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string now = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (now != test) {
    test = now;
    rows.clear();
  }
  return rows;
}

#define QV_SKIP_IF_ROWS_NOT_RUN()                                                                          \
  do {                                                                                                     \
    std::string why_not_run;                                                                               \
    for (const std::string& row : ::qv::test::RowsNotRun())                                                \
      why_not_run += row + "\n";                                                                           \
    if (!why_not_run.empty()) GTEST_SKIP() << "rows not run:\n" << why_not_run;                            \
  } while (0)

// The places below root: here, here refusing refuse (unless empty), then each kind of file
// system that can be mounted (a row that cannot is noted in RowsNotRun()). sub: the folder
// made in each, relative to it.
inline std::vector<TestPlace> TestPlaces(const std::filesystem::path& root, const std::string& refuse,
                                         const std::filesystem::path& sub = "t")
{
  std::vector<TestPlace> places;
  places.push_back({"here", root / "here" / sub, "", nullptr});
  if (!refuse.empty())
    places.push_back({"here, refusing " + refuse, root / "refusing" / sub, refuse, nullptr});
  for (const std::string& kind : kRefusingFileSystems) {
    const std::filesystem::path at = root / ("mnt-" + kind);
    auto mount = std::make_unique<LoopMount>(root / (kind + ".img"), at, kind);
    if (!mount->Mounted()) {
      RowsNotRun().push_back(mount->Why());
      continue;
    }
    places.push_back({kind, at / sub, "", std::move(mount)});
  }
  for (auto& p : places)
    std::filesystem::create_directories(p.folder);
  return places;
}

// Sets an environment variable of the test process while it lives (none when value is empty).
struct ScopedEnv
{
  ScopedEnv(const char* name, const std::string& value) : name_(name)
  {
    if (!value.empty()) ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
};

} // namespace qv::test
