// The lock a run takes beside its DVD folder: only a file this program made as a lock is taken
// or removed; whatever else lies at its name is the user's and stays as it is.
#include "app/convert_checks.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;

struct ForeignCase
{
  const char* what;
  std::function<void(const fs::path& name)> make;
};

// Something of the user's at the lock's name refuses the run (not as busy) and is neither
// taken, changed nor removed.
TEST(OutputLock, AFileAtTheLocksNameThatIsNoLockIsLeftAlone)
{
  const std::vector<ForeignCase> cases = {
      {"a file of the user's", [](const fs::path& p) { std::ofstream(p) << "notes"; }},
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link to a file of the user's",
       [](const fs::path& p) {
         std::ofstream(p.parent_path() / "target") << "notes";
         fs::create_symlink(p.parent_path() / "target", p);
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = test::TestFolder("case" + std::to_string(index++));
    const std::string folder = (work / "clip").string();
    const fs::path name = TOutputLock::FileFor(folder);
    c.make(name);
    const fs::file_type kind = fs::symlink_status(name).type();
    const std::string before = fs::is_regular_file(name) ? ReadFile(name) : std::string();
    std::string why;
    bool busy = true;
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_FALSE(busy);
    EXPECT_NE(why.find(name.string()), std::string::npos) << why;
    EXPECT_EQ(fs::symlink_status(name).type(), kind);
    if (fs::is_regular_file(name)) {
      EXPECT_EQ(ReadFile(name), before);
    }
  }
}

// The end of a run removes its lock only while the name still leads to the file it made: a
// file put in its place meanwhile stays. A lock file its run left behind (the run died) is
// taken over, and a held one keeps other runs out.
TEST(OutputLock, OnlyTheLockFileThisRunHoldsIsRemoved)
{
  const fs::path work = test::TestFolder();
  const std::string folder = (work / "clip").string();
  const fs::path name = TOutputLock::FileFor(folder);
  std::string why;
  bool busy = false;
  {
    auto lock = TOutputLock::TryAcquire(folder, why, busy);
    ASSERT_NE(lock, nullptr) << why;
    fs::remove(name);
    std::ofstream(name) << "the user's";
  }
  EXPECT_EQ(ReadFile(name), "the user's");
  fs::remove(name);

  // A lock left by a run that died: the same file, nobody holding it.
  {
    auto lock = TOutputLock::TryAcquire(folder, why, busy);
    ASSERT_NE(lock, nullptr) << why;
    fs::copy_file(name, work / "left");
  }
  EXPECT_FALSE(fs::exists(name));
  fs::rename(work / "left", name);
  {
    auto lock = TOutputLock::TryAcquire(folder, why, busy);
    ASSERT_NE(lock, nullptr) << why;
    EXPECT_EQ(TOutputLock::TryAcquire(folder, why, busy), nullptr);
    EXPECT_TRUE(busy);
  }
  EXPECT_FALSE(fs::exists(name));
}

} // namespace
} // namespace qv
