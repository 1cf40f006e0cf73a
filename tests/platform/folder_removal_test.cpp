// Emptying a folder before it is removed: only what may go goes, judged as it goes, nothing
// at all when the folder cannot go in the end, and the mark that proves whose it is last.
#include "platform/file_replace.h"

#include "common/file_steps.h"
#include "common/loop_mount.h"
#include "common/paused_process.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::InChild;
using test::Put;
using test::SetImmutable;

// A user id that owns nothing here.
constexpr uid_t kOther = 65534;

// A folder as a run leaves it: its DVD files and the mark that goes last.
void MakeRunFolder(const fs::path& p)
{
  fs::create_directories(p / "VIDEO_TS");
  for (const char* name :
       {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_01_0.IFO", "VIDEO_TS/VTS_01_1.VOB", ".mark"})
    Put(p / name, "ours");
}

// The names a run writes: VIDEO_TS, its files and the mark.
bool OwnEntry(const std::string& rel, const struct stat& st)
{
  if (rel == "VIDEO_TS") return S_ISDIR(st.st_mode);
  return S_ISREG(st.st_mode) &&
         (rel == ".mark" || (rel.rfind("VIDEO_TS/V", 0) == 0 && rel.find('/', 9) == std::string::npos));
}

TProvenRemoval RemoveRunFolder(const fs::path& p)
{
  return RemoveProven(
      p.string(), [](int, const struct stat&) { return true; }, nullptr, ".mark", OwnEntry);
}

class FolderRemoval : public ::testing::Test
{
protected:
  void SetUp() override { root = test::TestFolder(); }
  fs::path root;
};

// What a user puts into the folder after it was judged, and what the removal meets there
// that cannot go, stays whole at its name; so does the mark, and once the obstacle is gone a
// second removal finishes the work.
TEST_F(FolderRemoval, WhatCannotGoStopsTheRemovalBeforeTheMark)
{
  struct Case
  {
    const char* what;
    std::function<bool(const fs::path& folder)> put; // false: the case cannot be made here
    fs::path stays;
    std::function<void(const fs::path& folder)> undo;
  };
  const std::vector<Case> cases = {
      {"a note in VIDEO_TS", [](const fs::path& f) { return Put(f / "VIDEO_TS" / "note.txt", "mine"), true; },
       "VIDEO_TS/note.txt", [](const fs::path& f) { fs::remove(f / "VIDEO_TS" / "note.txt"); }},
      {"a folder of notes in VIDEO_TS",
       [](const fs::path& f) {
         fs::create_directory(f / "VIDEO_TS" / "notes");
         return Put(f / "VIDEO_TS" / "notes" / "a.txt", "mine"), true;
       },
       "VIDEO_TS/notes/a.txt", [](const fs::path& f) { fs::remove_all(f / "VIDEO_TS" / "notes"); }},
      {"a DVD file that cannot be removed",
       [](const fs::path& f) { return SetImmutable(f / "VIDEO_TS" / "VTS_01_1.VOB", true); },
       "VIDEO_TS/VTS_01_1.VOB",
       [](const fs::path& f) { SetImmutable(f / "VIDEO_TS" / "VTS_01_1.VOB", false); }},
  };
  for (auto& place : test::TestPlaces(root, "")) {
    SCOPED_TRACE(place.what);
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const fs::path p = place.folder / ("run" + std::to_string(++n));
      MakeRunFolder(p);
      const pid_t child = ::fork();
      if (child == 0) {
        ::setenv("QV_PAUSE_AT", "empty-folder", 1);
        ::_exit(int(RemoveRunFolder(p)));
      }
      int status = 0;
      ASSERT_TRUE(test::WaitUntilStopped(child, &status)) << "the removal pauses once the folder was judged";
      const bool made = c.put(p);
      ::kill(child, SIGCONT);
      ::waitpid(child, &status, 0);
      if (!made) continue; // the file system keeps no such attribute
      EXPECT_EQ(WEXITSTATUS(status), int(TProvenRemoval::Failed));
      EXPECT_TRUE(fs::exists(p / c.stays));
      EXPECT_EQ(test::ReadFile(p / ".mark"), "ours") << "the mark outlives what it proves";
      c.undo(p);
      EXPECT_EQ(RemoveRunFolder(p), TProvenRemoval::Removed);
      EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// A folder is emptied only when this user may remove it from its parent in the end: in a
// sticky folder only the folder's owner, the parent's owner or root may. Otherwise, and when
// something in it is not the program's own, nothing of it goes.
TEST_F(FolderRemoval, NothingGoesUnlessTheFolderCanGo)
{
  if (::geteuid() != 0) GTEST_SKIP() << "a second user is needed, which only root can be";
  struct Case
  {
    const char* what;
    mode_t parent_mode;
    uid_t parent_owner, folder_owner;
    bool foreign_entry; // a file of the user's beside VIDEO_TS
    bool removed;
  };
  const uid_t me = ::geteuid();
  const std::vector<Case> cases = {
      {"another's folder in a sticky folder", 01777, me, me, false, false},
      {"another's folder in a sticky folder of the user's", 01777, kOther, me, false, true},
      {"the user's folder in a sticky folder", 01777, me, kOther, false, true},
      {"another's folder in a shared folder", 0777, me, me, false, true},
      {"the user's folder in a folder the user may not change", 0755, me, kOther, false, false},
      {"the user's folder holding a file not the program's", 01777, me, kOther, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path parent = root / ("parent" + std::to_string(++n));
    const fs::path p = parent / "Holiday";
    MakeRunFolder(p);
    if (c.foreign_entry) Put(p / "notes.txt", "mine");
    // Every folder below is open to all: only the parent's rules stand in the way.
    for (const fs::path& f : {p, p / "VIDEO_TS"})
      ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
    ASSERT_EQ(::chown(p.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
    ASSERT_EQ(::chown(parent.c_str(), c.parent_owner, c.parent_owner), 0);
    const int result = InChild([&] { return int(RemoveRunFolder(p)); }, kOther);
    ASSERT_NE(result, 100) << "the user could not be taken on";
    EXPECT_EQ(result, int(c.removed ? TProvenRemoval::Removed : TProvenRemoval::Failed));
    EXPECT_EQ(fs::exists(p), !c.removed);
    if (!c.removed) {
      for (const char* name :
           {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_01_0.IFO", "VIDEO_TS/VTS_01_1.VOB", ".mark"})
        EXPECT_EQ(test::ReadFile(p / name), "ours") << name << " stays whole";
    }
    ::chmod(parent.c_str(), 0755);
  }
}

// A removal that cannot finish says why as texts to translate, the reason inside the reason
// too: the side that shows it puts each in the user's language, never the paths.
TEST_F(FolderRemoval, ItsReasonIsMadeOfTextsToTranslate)
{
  const fs::path p = root / "with_note";
  MakeRunFolder(p);
  Put(p / "VIDEO_TS" / "note.txt", "mine");
  TReason why;
  ASSERT_EQ(RemoveProven(
                p.string(), [](int, const struct stat&) { return true; }, &why, ".mark", OwnEntry),
            TProvenRemoval::Failed);
  EXPECT_EQ(why.Text(),
            "\"" + p.string() +
                "\" cannot be removed: \"VIDEO_TS/note.txt\" was not made by this program; nothing of "
                "it is removed");
  const auto marking = [](std::string_view text) { return "<" + std::string(text) + ">"; };
  EXPECT_EQ(why.Text(marking),
            "<\"" + p.string() +
                "\" cannot be removed: <\"VIDEO_TS/note.txt\" was not made by this program>; "
                "nothing of it is removed>");
}

} // namespace
} // namespace qv
