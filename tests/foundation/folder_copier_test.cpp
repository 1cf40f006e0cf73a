// The folder tree: scanning, file lists and the copy to another folder, with the copy's
// cancellation, its progress and what it must never destroy.
#include "foundation/folder_copier.h"

#include "common/test_folder.h"
#include "foundation/path_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Replaces the content of an existing file, and closes it before returning so that a scan sees the
// full size.
void Write(const fs::path& p, const std::string& text)
{
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// proves that the file exists.
std::string Read(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tree's queued events until the copy has ended.
void FinishCopy(TBrowseTree& tree)
{
  // The worker is waited for first, because IsCopying stays true until its end event is processed
  // on this thread. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(tree.WaitCopyFinished(30000));
  for (int i = 0; i < 100 && tree.IsCopying(); ++i) {
    tree.ProcessNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(tree.IsCopying());
}

// Paths are relative to the folder and sorted, since directory iteration has no fixed order. Every
// regular file is listed, so a partial file left behind under another name would show up.
std::vector<std::string> FilesBelow(const fs::path& folder)
{
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class FolderTree : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The sizes differ, so a total tells which files were counted: 10 + 20 + 5 = 35 without the 30
    // bytes in .cache.
    src = test::TestFolder("src");
    Write(src / "a.txt", std::string(10, 'a'));
    Write(src / "sub" / "b.txt", std::string(20, 'b'));
    Write(src / ".cache" / "c.txt", std::string(30, 'c'));
    Write(src / ".hidden", std::string(5, 'h'));
    Write(src / "empty.txt", "");
  }
  fs::path src;
};

TEST_F(FolderTree, ScanLeavesOutDotFoldersAndAddsUpSizes)
{
  TBrowseTree tree;
  int starts = 0, ends = 0;
  tree.OnBrowseStart = [&] { ++starts; };
  tree.OnBrowseComplete = [&] { ++ends; };
  // The trailing slash is dropped from the root's name, as the check of FileName shows.
  ASSERT_TRUE(tree.BrowseSync(src.string() + "/", true));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(tree.Root()->FileName, src.string());
  // Only folders are left out for a leading dot: the file .hidden adds its 5 bytes, while
  // .cache/c.txt does not count.
  EXPECT_EQ(tree.TotalFileSize(), 35);
  EXPECT_EQ(tree.Root()->TotalSize(), 35);
  std::vector<std::string> files;
  EXPECT_EQ(tree.BuildfileList(files), 4);
  // The scan order is not part of what is tested, so the list is sorted before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{(src / ".hidden").string(), (src / "a.txt").string(),
                                      (src / "empty.txt").string(), (src / "sub" / "b.txt").string()}));

  // Scans add up until the tree is cleared; a flat scan lists the folder without its content.
  ASSERT_TRUE(tree.BrowseSync(src.string(), false));
  // The flat scan sees a.txt and .hidden, 10 + 5 = 15. The tree's total adds this to the earlier
  // 35, while the root holds the latest scan only.
  EXPECT_EQ(tree.TotalFileSize(), 35 + 15);
  EXPECT_EQ(tree.Root()->TotalSize(), 15);
  tree.Clear();
  EXPECT_EQ(tree.TotalFileSize(), 0);
  EXPECT_EQ(tree.Root()->Count(), 0);

  // On a thread: the end is told where the notifications are processed.
  ASSERT_TRUE(tree.BrowseAsync(src.string()));
  for (int i = 0; i < 2000 && tree.IsBrowsing(); ++i) {
    tree.ProcessNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(tree.IsBrowsing());
  // Two synchronous scans and this one have each reported their end once.
  EXPECT_EQ(ends, 3);
  EXPECT_EQ(tree.Root()->TotalSize(), 35);
}

TEST_F(FolderTree, FileListNumbersTheCopiesByPosition)
{
  // The counts lie on either side of the point where the numbers need a second digit.
  for (int n : {9, 10}) {
    TBrowseTree tree;
    std::vector<std::string> paths;
    for (int i = 1; i <= n; ++i) {
      const fs::path p = src / "list" / ("f" + std::to_string(i) + ".avi");
      Write(p, "x");
      paths.push_back(p.string());
    }
    ASSERT_TRUE(tree.LoadFileList(paths));
    ASSERT_EQ(tree.Root()->Count(), n);
    // The width of the number comes from the length of the list, so file 1 is "1" among 9 and "01"
    // among 10. The copies then sort by name in list order.
    EXPECT_EQ(tree.Root()->Folders(0)->DestFileName, n == 9 ? "1 - f1.avi" : "01 - f1.avi");
    EXPECT_EQ(tree.Root()->Folders(n - 1)->DestFileName, n == 9 ? "9 - f9.avi" : "10 - f10.avi");
    EXPECT_TRUE(tree.Root()->Folders(0)->DirectFile);
    EXPECT_EQ(tree.Root()->Folders(0)->FqfileName(), paths[0]);
    // Each file holds one byte, so the total equals the number of files.
    EXPECT_EQ(tree.TotalFileSize(), n);
  }
  // Folders and missing files are left out and their numbers stay unused.
  TBrowseTree tree;
  EXPECT_FALSE(tree.LoadFileList({}));
  // A list in which nothing can be used is refused just like an empty one.
  EXPECT_FALSE(tree.LoadFileList({(src / "sub").string(), (src / "absent").string()}));
  ASSERT_TRUE(tree.LoadFileList({(src / "sub").string(), (src / "a.txt").string()}));
  ASSERT_EQ(tree.Root()->Count(), 1);
  // The folder in first place uses up number 1, so the file in second place keeps 2.
  EXPECT_EQ(tree.Root()->Folders(0)->DestFileName, "2 - a.txt");
  EXPECT_EQ(tree.TotalFileSize(), 10);
  // The copies take those names.
  const fs::path dest = test::TestFolder("dest");
  ASSERT_TRUE(tree.CopyAsync(dest.string()));
  FinishCopy(tree);
  EXPECT_TRUE(tree.LastCopySucceeded());
  EXPECT_EQ(FilesBelow(dest), (std::vector<std::string>{"2 - a.txt"}));
  EXPECT_EQ(Read(dest / "2 - a.txt"), std::string(10, 'a'));
}

TEST_F(FolderTree, CopyReproducesFilesTimesAndReadOnly)
{
  fs::permissions(src / "sub" / "b.txt", fs::perms::owner_write, fs::perm_options::remove);
  // Two days back, so that a copy stamped with the current time cannot pass for one that kept the
  // source's time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(src / "a.txt", old_time);

  TBrowseTree tree;
  ASSERT_TRUE(tree.BrowseSync(src.string(), true));
  const fs::path dest = test::TestFolder("dest") / "deep" / "copy";
  int starts = 0, completes = 0;
  std::vector<int> progress;
  tree.OnCopyStart = [&] { ++starts; };
  tree.OnCopyComplete = [&] { ++completes; };
  tree.OnCopyProgress = [&](int p, TFileEntry* current) {
    EXPECT_NE(current, nullptr);
    progress.push_back(p);
  };
  // With no interval between reports even this small copy gives progress, which the check for a
  // non-empty list relies on.
  tree.CopyProgressRefreshInterval = 0;
  EXPECT_FALSE(tree.CancelCopy(false)); // nothing runs
  ASSERT_TRUE(tree.CopyAsync(dest.string()));
  // The start is reported before CopyAsync returns, without any processing of notifications; the
  // completion arrives only in FinishCopy.
  EXPECT_EQ(starts, 1);
  FinishCopy(tree);
  EXPECT_EQ(completes, 1);
  EXPECT_TRUE(tree.LastCopySucceeded());
  EXPECT_EQ(tree.CopiedBytes(), 35);
  ASSERT_FALSE(progress.empty());
  // Progress may repeat a value but never goes back, and it stays within a scale that ends at
  // 65535.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 65535);

  EXPECT_EQ(FilesBelow(dest), (std::vector<std::string>{".hidden", "a.txt", "empty.txt", "sub/b.txt"}));
  EXPECT_EQ(Read(dest / "a.txt"), std::string(10, 'a'));
  EXPECT_EQ(Read(dest / "sub" / "b.txt"), std::string(20, 'b'));
  // Read would also give an empty string for a missing file, whereas file_size throws.
  EXPECT_EQ(fs::file_size(dest / "empty.txt"), 0u);
  EXPECT_EQ(fs::last_write_time(dest / "a.txt"), fs::last_write_time(src / "a.txt"));
  EXPECT_EQ(fs::status(dest / "sub" / "b.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // The read-only state belongs to each file: taking it from b.txt must not affect a.txt.
  EXPECT_NE(fs::status(dest / "a.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(FolderTree, CopyIsRefusedWithNothingToCopyOrWhileOneRuns)
{
  TBrowseTree tree;
  // Nothing has been scanned yet, so there is nothing to copy.
  EXPECT_FALSE(tree.CopyAsync(test::TestFolder("dest").string()));
  Write(src / "big.bin", std::string(8 << 20, 'z'));
  ASSERT_TRUE(tree.BrowseSync(src.string(), true));
  // The first chunk holds the copy until the test lets it go.
  std::atomic<bool> go{false};
  tree.CopyProgressRefreshInterval = 0;
  // The notifier has to run on the copy's thread. On the test's thread it would wait forever,
  // because go is set only after CopyAsync has returned.
  tree.SetNotifier([&] {
    while (!go)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(tree.CopyAsync(test::TestFolder("dest").string()));
  EXPECT_FALSE(tree.CopyAsync(test::TestFolder("dest2").string()));
  // The copy must be released before FinishCopy, which would otherwise wait in vain for the
  // worker.
  go = true;
  FinishCopy(tree);
  EXPECT_TRUE(tree.LastCopySucceeded());
}

TEST_F(FolderTree, ScanOrListIsRefusedWhileACopyRunsAndCopyWhileAScanRuns)
{
  const fs::path other = test::TestFolder("other");
  Write(other / "x.txt", "x");
  Write(src / "big.bin", std::string(8 << 20, 'z'));
  TBrowseTree tree;
  ASSERT_TRUE(tree.BrowseSync(src.string(), true));
  const std::int64_t total = tree.TotalFileSize();
  std::atomic<bool> go{false};
  tree.CopyProgressRefreshInterval = 0;
  tree.SetNotifier([&] {
    while (!go)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const fs::path dest = test::TestFolder("dest");
  ASSERT_TRUE(tree.CopyAsync(dest.string()));
  // The copy walks the tree: none of these may replace or empty it under the copy.
  EXPECT_FALSE(tree.BrowseSync(other.string(), true));
  EXPECT_FALSE(tree.BrowseAsync(other.string()));
  EXPECT_FALSE(tree.LoadFileList({(other / "x.txt").string()}));
  // Clear returns nothing, so the unchanged total is the evidence that it was ignored.
  tree.Clear();
  EXPECT_EQ(tree.TotalFileSize(), total);
  go = true;
  FinishCopy(tree);
  EXPECT_TRUE(tree.LastCopySucceeded());
  // The copy delivers the whole first tree, and x.txt from the refused calls is not among the
  // files.
  EXPECT_EQ(FilesBelow(dest),
            (std::vector<std::string>{".hidden", "a.txt", "big.bin", "empty.txt", "sub/b.txt"}));

  // A scan on its thread owns the tree until its end is processed.
  tree.SetNotifier(nullptr);
  ASSERT_TRUE(tree.BrowseAsync(other.string()));
  // Refused even if the thread has already read the folder, because its end has not been processed
  // yet.
  EXPECT_FALSE(tree.CopyAsync(test::TestFolder("dest2").string()));
  EXPECT_FALSE(tree.BrowseSync(src.string(), true));
  for (int i = 0; i < 3000 && tree.IsBrowsing(); ++i) {
    tree.ProcessNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(tree.IsBrowsing());
  // An accepted scan replaces the earlier tree: only the one file of the other folder remains.
  ASSERT_EQ(tree.Root()->Count(), 1);
  EXPECT_EQ(tree.Root()->Folders(0)->FileName, "x.txt");
}

TEST_F(FolderTree, CopyNeverDestroysWhatItDidNotCopy)
{
  // A destination that is the source, or inside it, is refused before anything is touched.
  {
    TBrowseTree tree;
    ASSERT_TRUE(tree.BrowseSync(src.string(), true));
    EXPECT_FALSE(tree.CopyAsync(src.string()));
    EXPECT_FALSE(tree.CopyAsync((src / "sub").string() + "/"));
    // The path resolves to src/new, inside the source, although it does not start with an existing
    // target folder. Comparing the text without resolving ".." would not show which folder is
    // meant.
    EXPECT_FALSE(tree.CopyAsync((src / "sub" / ".." / "new").string()));
    EXPECT_EQ(Read(src / "a.txt"), std::string(10, 'a'));
    EXPECT_EQ(Read(src / "sub" / "b.txt"), std::string(20, 'b'));
  }
  // A source that went away since the scan leaves the file already at the destination.
  {
    const fs::path dest = test::TestFolder("dest_gone");
    Write(dest / "a.txt", "earlier copy");
    TBrowseTree tree;
    ASSERT_TRUE(tree.BrowseSync(src.string(), true));
    // The tree still lists a.txt from the scan, so the copy meets a source that it cannot open.
    fs::rename(src / "a.txt", src / "moved.txt");
    ASSERT_TRUE(tree.CopyAsync(dest.string()));
    FinishCopy(tree);
    // Puts the fixture back as it was for the steps that follow.
    fs::rename(src / "moved.txt", src / "a.txt");
    EXPECT_FALSE(tree.LastCopySucceeded());
    EXPECT_EQ(Read(dest / "a.txt"), "earlier copy");
    // One failed file marks the whole copy as failed, but the remaining files are still copied.
    EXPECT_EQ(Read(dest / "sub" / "b.txt"), std::string(20, 'b'));
  }
  // Cancelling in the middle of a file keeps the files that were there and leaves no part.
  {
    Write(src / "big.bin", std::string(1 << 20, 'z'));
    const fs::path dest = test::TestFolder("dest_cancel");
    // A list of two files gives one-digit numbers, so these are exactly the names the copies would
    // take.
    Write(dest / "1 - big.bin", "earlier big");
    Write(dest / "2 - b.txt", "earlier b");
    TBrowseTree tree;
    ASSERT_TRUE(tree.LoadFileList({(src / "big.bin").string(), (src / "sub" / "b.txt").string()}));
    tree.CopyProgressRefreshInterval = 0;
    std::atomic<bool> cancelled{false};
    // The first chunk of the big file asks the copy to stop.
    tree.SetNotifier([&] {
      // The notifier may be called again for later events, and a second cancel would be refused,
      // so exchange lets only the first call through.
      if (!cancelled.exchange(true)) {
        EXPECT_EQ(tree.CurrentFile()->DestFileName, "1 - big.bin");
        // This runs on the copy's own thread, so the call has to return without waiting for that
        // thread to end.
        EXPECT_TRUE(tree.CancelCopy(true));
      }
    });
    ASSERT_TRUE(tree.CopyAsync(dest.string()));
    FinishCopy(tree);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(tree.CancelCopy(false)); // already over
    EXPECT_FALSE(tree.LastCopySucceeded());
    // Compared as a plain condition, so a failure does not print up to a megabyte of content.
    EXPECT_TRUE(Read(dest / "1 - big.bin") == "earlier big");
    EXPECT_EQ(Read(dest / "2 - b.txt"), "earlier b");
    // Exactly the two earlier files remain, so the part already written is gone under whatever
    // name it had.
    EXPECT_EQ(FilesBelow(dest), (std::vector<std::string>{"1 - big.bin", "2 - b.txt"}));
  }
}

TEST_F(FolderTree, SecondCancelIsRefused)
{
  Write(src / "big.bin", std::string(8 << 20, 'z'));
  TBrowseTree tree;
  ASSERT_TRUE(tree.BrowseSync(src.string(), true));
  std::atomic<bool> go{false};
  tree.CopyProgressRefreshInterval = 0;
  tree.SetNotifier([&] {
    while (!go)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(tree.CopyAsync(test::TestFolder("dest").string()));
  // Accepted while the copy is held in the notifier, so the call returns before the copy has
  // ended.
  EXPECT_TRUE(tree.CancelCopy(true));
  EXPECT_FALSE(tree.CancelCopy(true));
  go = true;
  // A request that came after an accepted cancel is refused, whether or not the copy has ended by
  // then.
  EXPECT_FALSE(tree.CancelCopy(false));
  FinishCopy(tree);
  EXPECT_FALSE(tree.LastCopySucceeded());
}

} // namespace
} // namespace qv
