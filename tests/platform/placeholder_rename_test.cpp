// The placeholder a rename without replace makes where the file system has none: told before
// the rename and held locked while it waits, never made where the folder forbids renames.
#include "common/loop_mount.h"
#include "common/test_folder.h"
#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Where renames cannot refuse to replace, the empty file that takes the name first is told to
// the caller while it is there, held by an flock another opener cannot take (a run that finds
// it so knows its maker still works), and replaced by the file moved.
TEST(PlaceholderRename, ThePlaceholderIsToldAndHeldUntilTheRename)
{
  const fs::path work = test::TestFolder();
  test::ScopedEnv refusing("QV_FS_REFUSE", "noreplace");
  const fs::path from = work / "from", to = work / "to";
  std::ofstream(from) << "moved";
  int told = 0;
  ASSERT_TRUE(RenameNoReplaceAt(AT_FDCWD, from.string(), AT_FDCWD, to.string(), [&](int fd) {
    ++told;
    struct stat st
    {
    };
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(fs::exists(to));
    const int other = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
  }));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(test::ReadFile(to), "moved");
  EXPECT_FALSE(fs::exists(from));
}

// A folder that forbids renames (append-only) answers EPERM: that is no file system without
// the no-replace rename, and no placeholder is made there that could not be taken back.
TEST(PlaceholderRename, AFolderThatForbidsRenamesGetsNoPlaceholder)
{
  const fs::path work = test::TestFolder("append-only");
  const fs::path from = work / "from", to = work / "to";
  std::ofstream(from) << "kept";
  const std::string quoted = "'" + work.string() + "'";
  if (::geteuid() != 0 || std::system(("chattr +a " + quoted + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +a needs root and a file system that keeps the flag";
  errno = 0;
  const bool renamed = RenameNoReplaceAt(AT_FDCWD, from.string(), AT_FDCWD, to.string());
  const int error = errno;
  const bool placeholder = fs::exists(fs::symlink_status(to));
  ASSERT_EQ(std::system(("chattr -a " + quoted).c_str()), 0);
  EXPECT_FALSE(renamed);
  EXPECT_EQ(error, EPERM);
  EXPECT_FALSE(placeholder);
  EXPECT_EQ(test::ReadFile(from), "kept");
}

} // namespace
} // namespace qv
