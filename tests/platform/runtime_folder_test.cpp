// The folder of the locks and the hand-over socket: never one another user could have
// prepared.
#include "platform/process_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

class RuntimeFolder : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ =
        fs::path(QV_TEST_BUILD_DIR) / "runtime_folder" /
        (std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    own_ = (root_ / "tmp" / ("quivandadvd-" + std::to_string(::geteuid()))).string();
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static mode_t Mode(const std::string& path)
  {
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  }
  fs::path root_;
  std::string own_;
};

TEST_F(RuntimeFolder, WithoutRuntimeDirAPrivateFolderOfTheUserIsMade)
{
  EXPECT_EQ(ProcessLock::Folder(), own_);
  EXPECT_TRUE(S_ISDIR(Mode(own_)));
  EXPECT_EQ(Mode(own_) & 0777, 0700u);
  auto lock = ProcessLock::TryAcquire("name");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(ProcessLock::FileFor("name").rfind(own_ + "/", 0), 0u);
  EXPECT_EQ(ProcessLock::TryAcquire("name"), nullptr); // held
}

TEST_F(RuntimeFolder, RuntimeDirIsUsedOnlyWhenNobodyElseCanWriteThere)
{
  struct Case
  {
    mode_t mode;
    bool used;
  } cases[] = {{0700, true}, {0755, true}, {0775, false}, {0777, false}, {01777, false}};
  for (const Case& c : cases) {
    const fs::path run = root_ / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), c.mode);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    EXPECT_EQ(ProcessLock::Folder(), c.used ? run.string() : own_) << std::oct << c.mode;
  }
  // A link is not the folder itself, whatever it points at.
  fs::create_directory_symlink(root_ / "run", root_ / "link");
  ::chmod((root_ / "run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "link").c_str(), 1);
  EXPECT_EQ(ProcessLock::Folder(), own_);
  // One that does not exist yet is made, private.
  ::setenv("XDG_RUNTIME_DIR", (root_ / "new" / "run").c_str(), 1);
  EXPECT_EQ(ProcessLock::Folder(), (root_ / "new" / "run").string());
  EXPECT_EQ(Mode((root_ / "new" / "run").string()) & 0777, 0700u);
}

TEST_F(RuntimeFolder, APreparedFolderInTheTemporaryFolderIsRefused)
{
  // Someone put the folder there first: as a link to a place of theirs, open to others,
  // or owned by them. Then there is no folder and no lock, rather than theirs.
  const fs::path theirs = root_ / "theirs";
  fs::create_directories(theirs);
  ::chmod(theirs.c_str(), 0700);
  fs::create_directory_symlink(theirs, own_);
  EXPECT_EQ(ProcessLock::Folder(), "");
  EXPECT_EQ(ProcessLock::TryAcquire("name"), nullptr);
  EXPECT_TRUE(fs::is_empty(theirs));

  fs::remove(own_);
  fs::create_directory(own_);
  ::chmod(own_.c_str(), 0755);
  EXPECT_EQ(ProcessLock::Folder(), "");
  ::chmod(own_.c_str(), 0700);
  EXPECT_EQ(ProcessLock::Folder(), own_);

  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  ASSERT_EQ(::chown(own_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(ProcessLock::Folder(), "");
  EXPECT_EQ(ProcessLock::TryAcquire("name"), nullptr);
}

} // namespace
} // namespace qv
