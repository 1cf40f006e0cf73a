// The built program given a disk as its drive while another user's process may hold it.
#include "common/disk_holder.h"
#include "common/loop_disk.h"
#include "common/test_folder.h"
#include "common/test_user.h"
#include "convert_support.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// The device node of a loop disk given to a user for the test, and given back after it.
class TDeviceGiven
{
public:
  TDeviceGiven(const std::string& device, uid_t user) : FDevice(device)
  {
    struct stat st
    {
    };
    FKept = ::stat(device.c_str(), &st) == 0 && ::chown(device.c_str(), user, st.st_gid) == 0;
    if (FKept) FBefore = st;
  }
  ~TDeviceGiven()
  {
    if (FKept) (void)!::chown(FDevice.c_str(), FBefore.st_uid, FBefore.st_gid);
  }
  TDeviceGiven(const TDeviceGiven&) = delete;
  TDeviceGiven& operator=(const TDeviceGiven&) = delete;
  bool Given() const { return FKept; }

private:
  std::string FDevice;
  bool FKept = false;
  struct stat FBefore
  {
  };
};

// A user who may write a disk cannot see which files root's processes hold open: whether root
// holds the disk (a process with it open, a FAT mount through FUSE) cannot be told, so the
// run with overwrite=true refuses the burn, saying why, and the disk keeps every byte. Needs
// root, to make the user and the disk.
TEST(DiskInUse, ADiskAnotherUsersProcessMayHoldIsNeverWritten)
{
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: a second user and loop devices need root";
  TestUser user;
  if (!user.Made()) GTEST_SKIP() << "skipped: no user can be made here (useradd)";
  const std::string source =
      MakeMedia("disk_in_use.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 "
                                   "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  ASSERT_FALSE(source.empty());
  for (const bool fuse : {false, true}) {
    const std::string name = fuse ? "fuse" : "process";
    SCOPED_TRACE(fuse ? "root's FAT mount through FUSE" : "root's process holding it open");
    TLoopDisk disk(TestFolder(name) / "disk.img", 32 << 20, "mkfs.vfat");
    ASSERT_FALSE(disk.Device().empty()) << "no loop device";
    TDeviceGiven given(disk.Device(), user.Uid());
    ASSERT_TRUE(given.Given());
    const fs::path mnt = TestFolder(name) / "mnt";
    std::optional<TDiskHolder> holder;
    if (fuse) {
      ASSERT_TRUE(disk.MountThroughFuse(mnt));
      std::ofstream(mnt / "letter.txt") << "keep me";
    } else {
      holder.emplace(disk.Device());
      ASSERT_GT(holder->Pid(), 0);
    }
    const std::string before = fuse ? std::string() : ReadFile(disk.Image());

    const ProgramRun r = RunProgramWithSettings(
        name, "file='" + source + "' auto=true close overwrite=true writer=stdio:" + disk.Device(),
        [&](TLumveroSettings& s) {
          s.Burn_On_Dvd = true;
          s.menu_template_name.clear();
          s.SetGen_Workingfolder((TestFolder("home_" + name) / "work").string());
        },
        {}, user.Uid());
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("so cannot tell whether \"" + disk.Device() + "\" is in use"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("The disc is written"), std::string::npos) << r.out;
    if (!fuse) {
      EXPECT_TRUE(ReadFile(disk.Image()) == before) << "the disk is unchanged";
      continue;
    }
    // The driver writes its own records when it likes: the user's file is read back anew.
    disk.Unmount();
    ASSERT_TRUE(disk.MountThroughFuse(mnt));
    EXPECT_EQ(ReadFile(mnt / "letter.txt"), "keep me");
  }
}

} // namespace
} // namespace qv::test
