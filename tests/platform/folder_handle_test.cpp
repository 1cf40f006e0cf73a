// A folder held by its descriptor: nothing made, opened or removed in it goes through a link,
// and a path that no longer names the folder is seen and stops the writes named by path.
#include "platform/file_replace.h"
#include "platform/folder_handle.h"

#include "common/file_steps.h"
#include "common/loop_mount.h"
#include "common/paused_process.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::Put;

bool Write(int fd, const std::string& text)
{
  const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

class FolderHandle : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root = test::TestFolder();
    fs::create_directories(root / "out");
    fs::create_directories(root / "elsewhere");
    Put(root / "elsewhere" / "precious", "user's");
  }
  fs::path root;
};

TEST_F(FolderHandle, NothingGoesThroughALinkAtAFileName)
{
  enum Planted
  {
    Nothing,
    File,
    LinkToFile,
    DanglingLink,
    Folder
  };
  struct Case
  {
    const char* what;
    Planted planted;
    bool create; // CreateFile, else OpenFile with O_CREAT|O_TRUNC
    int error;   // 0: written
  };
  const Case cases[] = {
      {"new file, nothing there", Nothing, true, 0},
      {"new file over an existing one", File, true, EEXIST},
      {"new file at a link to a file", LinkToFile, true, EEXIST},
      {"new file at a dangling link", DanglingLink, true, EEXIST},
      {"open, nothing there", Nothing, false, 0},
      {"open an existing file", File, false, 0},
      {"open a link to a file", LinkToFile, false, ELOOP},
      {"open a dangling link", DanglingLink, false, ELOOP},
      {"open a folder", Folder, false, EISDIR},
  };
  int err = 0;
  const TFolderHandle out = TFolderHandle::Open((root / "out").string(), err);
  ASSERT_TRUE(out.Valid()) << err;
  const fs::path name = root / "out" / "VIDEO_TS.IFO";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(name);
    fs::remove(root / "elsewhere" / "made");
    if (c.planted == File) Put(name, "old");
    if (c.planted == LinkToFile) fs::create_symlink(root / "elsewhere" / "precious", name);
    if (c.planted == DanglingLink) fs::create_symlink(root / "elsewhere" / "made", name);
    if (c.planted == Folder) fs::create_directory(name);
    errno = 0;
    const int fd = c.create ? out.CreateFile("VIDEO_TS.IFO", O_WRONLY)
                            : out.OpenFile("VIDEO_TS.IFO", O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(fd < 0 ? errno : 0, c.error);
    const bool written = Write(fd, "new");
    EXPECT_EQ(written, c.error == 0);
    if (written) {
      EXPECT_EQ(test::ReadFile(name), "new");
    } else if (c.planted == File) {
      EXPECT_EQ(test::ReadFile(name), "old");
    }
    EXPECT_EQ(test::ReadFile(root / "elsewhere" / "precious"), "user's");
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "made"));
  }

  // A link is removed itself, never what it points to; names are one step inside the folder.
  fs::remove_all(name);
  fs::create_symlink(root / "elsewhere" / "precious", name);
  EXPECT_TRUE(out.RemoveFile("VIDEO_TS.IFO"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
  EXPECT_EQ(test::ReadFile(root / "elsewhere" / "precious"), "user's");
  for (const char* bad : {"../elsewhere/precious", "..", ".", "", "a/b"}) {
    EXPECT_LT(out.OpenFile(bad, O_RDONLY), 0) << bad;
    EXPECT_FALSE(out.RemoveFile(bad)) << bad;
  }
  EXPECT_EQ(test::ReadFile(root / "elsewhere" / "precious"), "user's");
}

TEST_F(FolderHandle, FoldersAreMadeAndOpenedNeverThroughALink)
{
  fs::create_directory_symlink(root / "elsewhere", root / "linked");
  int err = 0;
  EXPECT_FALSE(TFolderHandle::Open((root / "linked").string(), err).Valid());
  EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << err;
  EXPECT_FALSE(TFolderHandle::Make((root / "linked").string(), err).Valid());

  const TFolderHandle out = TFolderHandle::Make((root / "out").string(), err);
  ASSERT_TRUE(out.Valid());
  const TFolderHandle video = out.MakeSub("VIDEO_TS", err);
  EXPECT_TRUE(video.Valid());
  EXPECT_TRUE(fs::is_directory(root / "out" / "VIDEO_TS"));
  EXPECT_EQ(video.Path(), (root / "out" / "VIDEO_TS").string());
  fs::create_directory_symlink(root / "elsewhere", root / "out" / "AUDIO_TS");
  EXPECT_FALSE(out.MakeSub("AUDIO_TS", err).Valid());
  EXPECT_FALSE(out.MakeSub("../escaped", err).Valid());
  EXPECT_FALSE(fs::exists(root / "escaped"));
  EXPECT_EQ(fs::directory_iterator(root / "elsewhere")->path().filename(), "precious");
}

// The path is checked against the folder that was opened; while a registered folder has
// moved, files named by a path inside it are neither made, renamed nor removed anywhere, and
// neither is a folder inside it opened. A file proven the run's own is removed from the
// folder held, wherever it went, and never one at its name elsewhere.
TEST_F(FolderHandle, AFolderNoLongerAtItsPathIsSeen)
{
  const fs::path out = root / "out";
  struct Case
  {
    const char* what;
    std::function<void()> swap;
  };
  const Case cases[] = {
      {"still there", [] {}},
      {"replaced by a link to another folder",
       [&] {
         fs::rename(out, root / "moved");
         fs::create_directory_symlink(root / "elsewhere", out);
       }},
      {"replaced by a link to itself, moved",
       [&] {
         fs::rename(out, root / "moved");
         fs::create_directory_symlink(root / "moved", out);
       }},
      {"replaced by another folder",
       [&] {
         fs::rename(out, root / "moved");
         fs::create_directory(out);
       }},
      {"removed", [&] { fs::remove_all(out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::remove_all(root / "moved");
    fs::create_directories(out);
    Put(out / "old.vob", "x");
    Put(out / "own.part", "the run's");
    Put(out / "take.vob", "x");
    fs::create_directories(out / "VIDEO_TS");
    struct stat own
    {
    };
    ASSERT_EQ(::stat((out / "own.part").c_str(), &own), 0);
    for (const char* name : {"old.vob", "own.part", "take.vob"})
      Put(root / "elsewhere" / name, "user's");
    fs::create_directories(root / "elsewhere" / "VIDEO_TS");
    int err = 0;
    const bool stays = std::string(c.what) == "still there";
    {
      TFolderGuard guard(TFolderHandle::Open(out.string(), err));
      ASSERT_TRUE(guard.Folder().StillAtPath());
      c.swap();
      const int made = CreateNewFile((out / "new.iso").string(), 0644);
      EXPECT_EQ(made >= 0, stays);
      Write(made, "iso");
      EXPECT_EQ(
          RenameNoReplaceAt(AT_FDCWD, (out / "take.vob").string(), AT_FDCWD, (out / "named.vob").string()),
          stays);
      EXPECT_EQ(TFolderHandle::Open((out / "VIDEO_TS").string(), err).Valid(), stays);
      EXPECT_TRUE(RemoveIfSame((out / "own.part").string(), own));
      EXPECT_FALSE(fs::exists(root / "moved" / "own.part"));
      EXPECT_EQ(guard.Folder().StillAtPath(), stays);
      EXPECT_EQ(MovedOutputFolder(), stays ? "" : out.string());
      const int fd = OpenOutputPath((out / "VIDEO_TS.IFO").string(), O_WRONLY | O_CREAT | O_TRUNC);
      EXPECT_EQ(fd >= 0, stays);
      if (fd < 0) {
        EXPECT_EQ(errno, ESTALE);
      }
      Write(fd, "ifo");
      EXPECT_EQ(RemoveOutputPath((out / "old.vob").string()), stays);
      EXPECT_EQ(MayMakeOutputFolders((out / "VIDEO_TS").string()), stays);
      EXPECT_TRUE(MayMakeOutputFolders((root / "out2" / "VIDEO_TS").string())) << "another folder";
      // Outside the held folders nothing says a file is the run's own.
      EXPECT_FALSE(RemoveOutputPath((root / "elsewhere" / "precious").string())) << "in no held folder";
    }
    EXPECT_FALSE(RemoveOutputPath((out / "VIDEO_TS.IFO").string())) << "no longer held";
    EXPECT_EQ(test::ReadFile(root / "elsewhere" / "precious"), "user's");
    EXPECT_EQ(MovedOutputFolder(), "") << "the guard let go";
    EXPECT_EQ(fs::exists(out / "VIDEO_TS.IFO"), stays);
    for (const char* name : {"old.vob", "own.part", "take.vob"})
      EXPECT_EQ(test::ReadFile(root / "elsewhere" / name), "user's") << name;
    for (const char* name : {"VIDEO_TS.IFO", "new.iso", "named.vob"})
      EXPECT_FALSE(fs::exists(root / "elsewhere" / name)) << name;
    for (const char* name : {"old.vob", "own.part", "take.vob"})
      fs::remove(root / "elsewhere" / name);
    if (fs::is_symlink(out)) fs::remove(out);
  }
}

// A removal judges what is at the name, through its descriptor, without taking it from its
// name: what fails the proof stays unchanged, a link is never removed nor followed, and a
// folder goes with everything in it while a link inside leads nowhere the removal goes.
TEST_F(FolderHandle, RemovalJudgesWhatIsAtTheName)
{
  struct Case
  {
    const char* what;
    std::function<void(const fs::path& p)> make;
    bool proven; // what the proof says
    TProvenRemoval result;
  };
  const fs::path precious = root / "elsewhere" / "precious";
  const std::vector<Case> cases = {
      {"a file, proven", [](const fs::path& p) { Put(p, "ours"); }, true, TProvenRemoval::Removed},
      {"a file, not proven", [](const fs::path& p) { Put(p, "theirs"); }, false, TProvenRemoval::NotProven},
      {"a folder with a link inside, proven",
       [&](const fs::path& p) {
         fs::create_directories(p / "VIDEO_TS");
         Put(p / "VIDEO_TS" / "VTS_01_1.VOB", "ours");
         fs::create_directory_symlink(root / "elsewhere", p / "VIDEO_TS" / "away");
       },
       true, TProvenRemoval::Removed},
      {"a folder, not proven", [](const fs::path& p) { fs::create_directories(p / "VIDEO_TS"); }, false,
       TProvenRemoval::NotProven},
      {"a link, even proven", [&](const fs::path& p) { fs::create_symlink(precious, p); }, true,
       TProvenRemoval::NotProven},
      {"nothing", [](const fs::path&) {}, true, TProvenRemoval::Missing},
  };
  for (auto& place : test::TestPlaces(root, "noreplace,btime")) {
    SCOPED_TRACE(place.what);
    test::ScopedEnv refusing("QV_FS_REFUSE", place.refuse);
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const fs::path p = place.folder / ("entry" + std::to_string(++n));
      c.make(p);
      const fs::file_type kind = fs::symlink_status(p).type();
      TReason why;
      bool atItsName = true;
      EXPECT_EQ(RemoveProven(
                    p.string(),
                    [&](int, const struct stat&) {
                      atItsName = fs::symlink_status(p).type() == kind;
                      return c.proven;
                    },
                    &why),
                c.result)
          << why.Text();
      EXPECT_TRUE(atItsName) << "judged where it is";
      EXPECT_EQ(fs::symlink_status(p).type(),
                c.result == TProvenRemoval::Removed ? fs::file_type::not_found : kind);
      EXPECT_EQ(test::ReadFile(precious), "user's");
      EXPECT_TRUE(fs::exists(root / "elsewhere"));
    }
    // Nothing stays under a name of its own.
    for (const auto& e : fs::directory_iterator(place.folder))
      EXPECT_EQ(e.path().filename().string().rfind("entry", 0), 0u) << e.path();
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// A process stopped at any step of a removal (and killed there) leaves what it removed, or
// what is left of it, at its own name: the folder keeps its mark, which goes last (then only
// the empty folder is left), and a second removal finishes the work.
TEST_F(FolderHandle, AKillAtAnyStepOfARemovalLeavesItAtItsName)
{
  struct Case
  {
    const char* step;
    bool folder;
  };
  const std::vector<Case> cases = {{"folder-entries", true}, {"remove-folder", true}, {"remove-file", false}};
  for (auto& place : test::TestPlaces(root, "noreplace,btime")) {
    SCOPED_TRACE(place.what);
    test::ScopedEnv refusing("QV_FS_REFUSE", place.refuse);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.step);
      const fs::path p = place.folder / c.step;
      if (c.folder) {
        fs::create_directories(p / "VIDEO_TS");
        for (const char* name : {"VIDEO_TS/VTS_01_1.VOB", "VIDEO_TS/VTS_01_0.IFO", "a", ".mark", "z"})
          Put(p / name, "ours");
      } else {
        Put(p, "ours");
      }
      const pid_t child = ::fork();
      if (child == 0) {
        ::setenv("QV_PAUSE_AT", c.step, 1);
        RemoveProven(
            p.string(), [](int, const struct stat&) { return true; }, nullptr, ".mark");
        ::_exit(0);
      }
      int status = 0;
      ASSERT_TRUE(test::WaitUntilStopped(child, &status)) << "the removal pauses at its step";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(fs::exists(fs::symlink_status(p)));
      if (std::string(c.step) == "folder-entries") {
        EXPECT_TRUE(fs::exists(p / ".mark")) << "the mark outlives what it proves";
      }
      for (const auto& e : fs::directory_iterator(place.folder))
        EXPECT_NE(e.path().filename().string().front(), '.') << "nothing hidden: " << e.path();
      EXPECT_EQ(RemoveProven(
                    p.string(), [](int, const struct stat&) { return true; }, nullptr, ".mark"),
                TProvenRemoval::Removed);
      EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

// A rename that must replace nothing works whatever the file system refuses: a free name is
// taken, a taken one (a link included) is refused with EEXIST and both stay as they were.
TEST_F(FolderHandle, RenameWithoutReplaceWorksWhateverIsRefused)
{
  {
    for (auto& place : test::TestPlaces(root, "noreplace")) {
      SCOPED_TRACE(place.what);
      test::ScopedEnv refusing("QV_FS_REFUSE", place.refuse);
      for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a file");
        const fs::path from = place.folder / "from", to = place.folder / "to", taken = place.folder / "taken";
        std::error_code ec;
        for (const fs::path& q : {from, to, taken})
          fs::remove_all(q, ec);
        if (folder) {
          fs::create_directories(from);
          Put(from / "inside", "moved");
        } else {
          Put(from, "moved");
        }
        Put(taken, "the user's");
        errno = 0;
        EXPECT_FALSE(RenameNoReplaceAt(AT_FDCWD, from.string(), AT_FDCWD, taken.string()));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(test::ReadFile(taken), "the user's");
        EXPECT_EQ(test::ReadFile(folder ? from / "inside" : from), "moved");
        EXPECT_TRUE(RenameNoReplaceAt(AT_FDCWD, from.string(), AT_FDCWD, to.string()));
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(test::ReadFile(folder ? to / "inside" : to), "moved");
        EXPECT_EQ(std::distance(fs::directory_iterator(place.folder), fs::directory_iterator()), 2)
            << "no placeholder or second name stays";
      }
    }
  }
  QV_SKIP_IF_ROWS_NOT_RUN();
}

} // namespace
} // namespace qv
