// The built program removing a DVD folder: another user's folder in a shared working folder
// is never emptied, and what a user puts into a partial folder while a cancelled run removes
// it stays, with the run's mark.
#include "app/convert_checks.h"
#include "common/file_steps.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "common/test_user.h"
#include "convert_support.h"
#include "program_under_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

std::string ShortSource()
{
  return MakeMedia("short_small.mp4", kShortSmallArgs);
}

std::string LongSource()
{
  return MakeMedia("long_small.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=300 -f lavfi -i "
                                     "sine=frequency=440:sample_rate=48000:duration=300 -c:v libx264 "
                                     "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

const std::vector<const char*> kDvdFiles = {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP",
                                            "VIDEO_TS/VTS_01_0.IFO", "VIDEO_TS/VTS_01_1.VOB"};

// A run with overwrite=true as one user meets a DVD folder of another user in a shared working
// folder that lets only a file's owner remove it: it cannot remove that folder, so it empties
// nothing of it, and says why it stops.
TEST(DvdFolderRemoval, AnotherUsersFolderInASharedWorkingFolderStaysWhole)
{
  if (::geteuid() != 0) GTEST_SKIP() << "a second user can only be made by root";
  TestUser user;
  if (!user.Made()) GTEST_SKIP() << "no user can be made here (useradd)";
  const std::string source = ShortSource();
  ASSERT_FALSE(source.empty());
  const fs::path root = TestFolder();
  const fs::path work = root / "shared";
  const fs::path dvd = work / "short_small";
  fs::create_directories(dvd / "VIDEO_TS");
  for (const char* name : kDvdFiles)
    Put(dvd / name, "the other user's disc");
  // Open to all, as a careless umask leaves it: only the sticky bit keeps it.
  for (const fs::path& f : {dvd, dvd / "VIDEO_TS"})
    ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(work.c_str(), 01777), 0);

  ProgramUnderTest r(root / "home", work, {"file=" + source, "auto=true", "overwrite=true", "close"}, {},
                     user.Uid(), user.Gid());
  EXPECT_EQ(r.Exit(), 1) << r.Output();
  for (const char* name : kDvdFiles)
    EXPECT_EQ(ReadFile(dvd / name), "the other user's disc") << name << "\n" << r.Output();
  EXPECT_NE(r.Output().find("it is another user's, in a folder that lets only its owner remove it"),
            std::string::npos)
      << r.Output();
}

// A cancelled run removes its partial DVD folder. What the user puts into its VIDEO_TS once
// the folder was judged stays whole, and a file the removal cannot take keeps the rest from
// being emptied; the run's mark stays with them, so the folder is still proven the run's own,
// and the log says why it stays.
TEST(DvdFolderRemoval, WhatTheCancelCannotTakeStaysWithTheRunMark)
{
  const std::string source = LongSource();
  ASSERT_FALSE(source.empty());
  struct Case
  {
    const char* what;
    const char* step;                             // where the removal is paused for it
    std::function<bool(const fs::path& dvd)> put; // false: it cannot be made here
    const char* stays;
    std::function<void(const fs::path& dvd)> undo;
  };
  const std::vector<Case> cases = {
      {"a note in VIDEO_TS, once the folder was judged", "empty-folder",
       [](const fs::path& d) { return Put(d / "VIDEO_TS" / "note.txt", "mine"), true; }, "VIDEO_TS/note.txt",
       [](const fs::path&) {}},
      {"a title file that cannot be removed, while the folder is judged", "judge-folder",
       [](const fs::path& d) { return SetImmutable(d / "VIDEO_TS" / "VTS_01_1.VOB", true); },
       "VIDEO_TS/VTS_01_1.VOB",
       [](const fs::path& d) { SetImmutable(d / "VIDEO_TS" / "VTS_01_1.VOB", false); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = TestFolder("case" + std::to_string(++n));
    const fs::path work = root / "work";
    const fs::path dvd = work / "long_small";
    fs::create_directories(work);
    ProgramUnderTest r(root / "home", work, {"file=" + source, "auto=true", "overwrite=true"},
                       {std::string("QV_PAUSE_AT=title-vobu,") + c.step});
    // Cancelled once the title is being written.
    ASSERT_TRUE(r.WaitPaused("title-vobu")) << r.Output();
    r.Signal(SIGINT);
    r.Signal(SIGCONT);
    if (!r.WaitPaused(c.step)) {
      ADD_FAILURE() << "the cancel's removal pauses at its step\n" << r.Output();
      continue;
    }
    const bool made = c.put(dvd);
    r.Signal(SIGCONT);
    EXPECT_EQ(r.Exit(), 2) << r.Output();
    if (!made) continue; // the file system keeps no such attribute
    EXPECT_TRUE(fs::exists(dvd / c.stays)) << r.Output();
    if (std::string(c.stays) == "VIDEO_TS/note.txt") {
      EXPECT_EQ(ReadFile(dvd / c.stays), "mine");
    }
    EXPECT_TRUE(fs::is_regular_file(dvd / kRunMarkName)) << "the mark outlives what it proves\n"
                                                         << r.Output();
    EXPECT_NE(r.Output().find("\"" + dvd.string() + "\" cannot be removed"), std::string::npos) << r.Output();
    c.undo(dvd);
  }
}

} // namespace
} // namespace qv::test
