#pragma once
// A disk of the test's own: a loop device over an image file, which a test may write, mount
// and read back. Only root can make one: Device() is empty otherwise, and when no loop device
// is free. The device is unmounted and let go however the test ends.
#include "common/shell.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace qv::test {

class TLoopDisk
{
public:
  // An image of bytes zeros at image, then shaped by the command mkfs (given the image's
  // path as its last word) when one is given; read_only attaches it read-only (losetup -r).
  TLoopDisk(const std::filesystem::path& image, std::uintmax_t bytes, const std::string& mkfs = {},
            bool read_only = false)
      : FImage(image)
  {
    if (::geteuid() != 0) return;
    std::filesystem::remove(image);
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, bytes);
    int status = -1;
    if (!mkfs.empty()) RunCommand(mkfs + " '" + image.string() + "' >/dev/null 2>&1", &status);
    if (!mkfs.empty() && status != 0) return;
    std::string device = RunCommand(std::string("losetup ") + (read_only ? "-r " : "") + "--find --show '" +
                                    image.string() + "' 2>/dev/null");
    while (!device.empty() && (device.back() == '\n' || device.back() == ' '))
      device.pop_back();
    FDevice = device;
    // A device's own read-only flag (blockdev --setro) outlives its detach: a writable disk
    // clears whatever an earlier holder of the device left.
    if (!read_only && !FDevice.empty()) RunCommand("blockdev --setrw '" + FDevice + "' 2>/dev/null");
  }
  ~TLoopDisk()
  {
    Unmount();
    if (FDevice.empty()) return;
    RunCommand("blockdev --setrw '" + FDevice + "' 2>/dev/null");
    RunCommand("losetup -d '" + FDevice + "' 2>/dev/null");
  }
  TLoopDisk(const TLoopDisk&) = delete;
  TLoopDisk& operator=(const TLoopDisk&) = delete;

  const std::string& Device() const { return FDevice; }
  const std::filesystem::path& Image() const { return FImage; }
  bool Mount(const std::filesystem::path& at)
  {
    return MountWith("mount '" + FDevice + "' '" + at.string() + "' 2>&1", at);
  }
  // Mounted by a file system driver in user space (FAT through FUSE), which holds the device
  // open and leaves no device number of it in the mount table.
  bool MountThroughFuse(const std::filesystem::path& at)
  {
    return MountWith("fusefat -o rw+ '" + FDevice + "' '" + at.string() + "' >/dev/null 2>&1", at);
  }
  void Unmount()
  {
    if (FMountedAt.empty()) return;
    RunCommand("umount '" + FMountedAt.string() + "' 2>&1");
    FMountedAt.clear();
  }

private:
  bool MountWith(const std::string& command, const std::filesystem::path& at)
  {
    std::filesystem::create_directories(at);
    int status = -1;
    RunCommand(command, &status);
    if (status == 0) FMountedAt = at;
    return status == 0;
  }
  std::filesystem::path FImage;
  std::string FDevice;
  std::filesystem::path FMountedAt;
};

} // namespace qv::test
