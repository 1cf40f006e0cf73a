/*
 * Checks the file cluster, which presents several files on disk as one stream in which each file
 * starts where the earlier ones end. The tests put files of chosen sizes in a temporary folder of
 * their own, build a cluster through a factory or by hand, and compare its names and offsets with
 * the expected lists. Writer clusters are laid out from a size limit before their files exist,
 * while reader clusters take the sizes found on disk. Later tests change the list or the files and
 * check that offsets, sizes and reports follow.
 */
#include "foundation/file_cluster.h"
#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

using NameList = std::vector<std::string>;
using OffsetList = std::vector<std::int64_t>;

class FileClusterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = std::string(QV_TEST_BUILD_DIR) + "/file_cluster_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Missing parent folders are created and an existing file is truncated, so a second call with
  // the same name changes its size. The temporary stream closes at the end of its statement, which
  // puts the bytes on disk before a cluster looks at them.
  std::string Put(const std::string& name, std::size_t size, char fill = 'x')
  {
    const std::string full = dir_ + name;
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << std::string(size, fill);
    return full;
  }

  // Only base names are returned, in cluster order, so the expected lists do not depend on the
  // random folder name.
  static std::vector<std::string> Names(const TFileCluster& c)
  {
    std::vector<std::string> names;
    for (int i = 0; i < c.Count(); ++i)
      names.push_back(fs::path(c.Files(i)->GetFileName()).filename().string());
    return names;
  }
  static std::vector<std::int64_t> Offsets(const TFileCluster& c)
  {
    std::vector<std::int64_t> offsets;
    for (int i = 0; i < c.Count(); ++i)
      offsets.push_back(c.Files(i)->Cluster_offset());
    return offsets;
  }

  // Ends with a slash, so that dir_ + name is a full path and GetPath() can be compared with it
  // directly.
  std::string dir_;
};

TEST_F(FileClusterTest, VobWriterClusterLaysOutNineTitleFiles)
{
  Put("VTS_03_2.VOB", 100); // left from an earlier run: it must not shift anything
  auto c = TFileCluster::CreateVobWriterCluster(dir_, 3, false);
  ASSERT_EQ(c->Count(), 9);
  for (int i = 0; i < 9; ++i) {
    const TFileAtom& a = *c->Files(i);
    EXPECT_EQ(a.GetFileName(), dir_ + "VTS_03_" + std::to_string(i + 1) + ".VOB");
    EXPECT_EQ(a.MaxFileSize(), VOB_FILE_SIZE_LIMIT);
    // Offsets come from the limit and not from the disk: the 100 bytes already in part 2 move
    // nothing. From the fourth file on, 3 * 1073709056 = 3221127168 no longer fits a signed 32-bit
    // number.
    EXPECT_EQ(a.Cluster_offset(), i * VOB_FILE_SIZE_LIMIT);
    EXPECT_EQ(a.FileSize(), 0);
  }
  EXPECT_TRUE(c->StartsEmpty());
  // This is 1073709056 bytes, 16 blocks of 2048 below 1 GiB.
  EXPECT_EQ(VOB_FILE_SIZE_LIMIT, 524272LL * 2048);

  // The title number 3 plays no part here: a menu writer gets the single VIDEO_TS.VOB.
  auto menu = TFileCluster::CreateVobWriterCluster(dir_, 3, true);
  EXPECT_EQ(Names(*menu), (NameList{"VIDEO_TS.VOB"}));
}

TEST_F(FileClusterTest, VobReaderClusterTakesTheFollowingParts)
{
  // The sizes 100, 200, 300 and 400 all differ, so a wrong or missing part shows up in the
  // offsets.
  for (int part = 1; part <= 4; ++part)
    Put("VTS_02_" + std::to_string(part) + ".VOB", 100u * part);
  Put("VTS_02_0.VOB", 50);

  // Reading starts at the part named, not at part 1. Parts of 200, 300 and 400 bytes give the
  // offsets 0, 200 and 500 and the total 900.
  auto from2 = TFileCluster::CreateVobCluster(dir_ + "VTS_02_2.VOB");
  EXPECT_EQ(Names(*from2), (NameList{"VTS_02_2.VOB", "VTS_02_3.VOB", "VTS_02_4.VOB"}));
  EXPECT_EQ(Offsets(*from2), (OffsetList{0, 200, 500}));
  EXPECT_EQ(from2->GetSize(), 900);

  // Part 0 stands alone, although parts 1 to 4 follow it on disk.
  auto menu = TFileCluster::CreateVobCluster(dir_ + "VTS_02_0.VOB");
  EXPECT_EQ(Names(*menu), (NameList{"VTS_02_0.VOB"}));

  auto by_number = TFileCluster::CreateVobCluster(dir_, 2, false);
  EXPECT_EQ(by_number->Count(), 4);
}

TEST_F(FileClusterTest, ComposedVobNamesAreFoundWithoutRegardToCase)
{
  Put("vts_01_1.vob", 10);
  Put("vts_01_2.vob", 20);
  Put("video_ts.ifo", 5);
  Put("video_ts.vob", 7);
  auto c = TFileCluster::CreateVobCluster(dir_, 1, false);
  EXPECT_EQ(Names(*c), (NameList{"vts_01_1.vob", "vts_01_2.vob"}));
  // No such IFO file exists here in either case; its name alone leads to the VOB files.
  auto set = TFileCluster::CreateVobSetReaderCluster(dir_ + "VTS_01_0.IFO", false);
  EXPECT_EQ(Names(*set), (NameList{"vts_01_1.vob", "vts_01_2.vob"}));
  // VIDEO_TS has no title parts, so the menu file is chosen even with the flag false.
  auto menu = TFileCluster::CreateVobSetReaderCluster(dir_ + "video_ts.ifo", false);
  EXPECT_EQ(Names(*menu), (NameList{"video_ts.vob"}));
}

TEST_F(FileClusterTest, VobSetReaderClusterChoosesMenuOrTitleParts)
{
  for (int part = 0; part <= 3; ++part)
    Put("VTS_05_" + std::to_string(part) + ".VOB", 10);
  Put("VIDEO_TS.VOB", 10);
  auto titles = TFileCluster::CreateVobSetReaderCluster(dir_ + "VTS_05_0.IFO", false);
  EXPECT_EQ(Names(*titles), (NameList{"VTS_05_1.VOB", "VTS_05_2.VOB", "VTS_05_3.VOB"}));
  auto menu = TFileCluster::CreateVobSetReaderCluster(dir_ + "VTS_05_0.IFO", true);
  EXPECT_EQ(Names(*menu), (NameList{"VTS_05_0.VOB"}));
  auto vmg = TFileCluster::CreateVobSetReaderCluster(dir_ + "VIDEO_TS.IFO", true);
  EXPECT_EQ(Names(*vmg), (NameList{"VIDEO_TS.VOB"}));
  // A set without VOB files gives an empty cluster, not a null pointer.
  auto none = TFileCluster::CreateVobSetReaderCluster(dir_ + "VTS_07_0.IFO", false);
  EXPECT_EQ(none->Count(), 0);
}

TEST_F(FileClusterTest, NumberedPartsFollowTheirFirstFile)
{
  struct Case
  {
    const char* what;
    std::vector<std::string> files;
    std::string first;
    NameList expected;
  };
  // The sequence ends at the first gap: rec.05.ts is left out because rec.04.ts does not exist. A
  // first file that is missing still gets its entry.
  const Case cases[] = {
      {"parts after the full name",
       {"cap.ts", "cap.ts.001", "cap.ts.002"},
       "cap.ts",
       {"cap.ts", "cap.ts.001", "cap.ts.002"}},
      {"parts after the base name",
       {"cap.000", "cap.001", "cap.002"},
       "cap.000",
       {"cap.000", "cap.001", "cap.002"}},
      {"numbered names",
       {"rec.01.ts", "rec.02.ts", "rec.03.ts", "rec.05.ts"},
       "rec.01.ts",
       {"rec.01.ts", "rec.02.ts", "rec.03.ts"}},
      {"single file", {"film.mpg"}, "film.mpg", {"film.mpg"}},
      {"missing first file", {}, "gone.ts", {"gone.ts"}},
  };
  for (const Case& c : cases) {
    // Leftovers of one case could be taken for numbered parts by the next, since cases share the
    // stem "cap".
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& f : c.files)
      Put(f, 10);
    auto cluster = TFileCluster::CreateCluster(dir_ + c.first);
    EXPECT_EQ(Names(*cluster), c.expected) << c.what;
  }
}

TEST_F(FileClusterTest, AtomsKeepTheirOffsetsWhenTheListChanges)
{
  const std::string a = Put("a.ts", 100), b = Put("b.ts", 200), c = Put("c.ts", 300), d = Put("d.ts", 50);
  auto cluster = TFileCluster::CreateMultifileCluster(std::vector<std::string>{a, b, c});
  EXPECT_EQ(Offsets(*cluster), (OffsetList{0, 100, 300}));
  // With the 100 bytes of a.ts gone, b.ts moves to 0 and c.ts to 200.
  EXPECT_TRUE(cluster->RemoveFileAtom(0));
  EXPECT_EQ(Offsets(*cluster), (OffsetList{0, 200}));
  // Two atoms are left, so index 2 is out of range and is refused.
  EXPECT_FALSE(cluster->RemoveFileAtom(2));
  // The 50 bytes of d.ts go in at offset 200 and push c.ts to 250, for a total of 200 + 50 + 300 =
  // 550.
  cluster->InsertFileAtom(1, d, 0);
  EXPECT_EQ(Names(*cluster), (NameList{"b.ts", "d.ts", "c.ts"}));
  EXPECT_EQ(Offsets(*cluster), (OffsetList{0, 200, 250}));
  EXPECT_EQ(cluster->GetSize(), 550);
}

TEST_F(FileClusterTest, FileNamesTextRoundTrips)
{
  Put("a.vob", 1);
  Put("c d.vob", 2);
  TFileCluster c;
  c.SetPath(dir_);
  // Semicolons are accepted on input, but the text comes back separated by spaces with each name
  // quoted. A single name comes back without quotes.
  c.Setfile_names("a.vob;\"c d.vob\"");
  EXPECT_EQ(c.Getfile_names(), "\"a.vob\" \"c d.vob\"");
  EXPECT_EQ(c.Files(1)->GetFileName(), dir_ + "c d.vob");
  EXPECT_EQ(c.Files(1)->FileSize(), 2);
  c.RemoveFileAtom(1);
  EXPECT_EQ(c.Getfile_names(), "a.vob");
  c.Clear();
  EXPECT_EQ(c.Getfile_names(), "");
}

TEST_F(FileClusterTest, NamesOutsideThePathStayWhole)
{
  const std::string other = Put("sub/x.ts", 3);
  TFileCluster c;
  c.SetPath("/nowhere/else");
  EXPECT_EQ(c.GetPath(), "/nowhere/else/");
  c.AddFileAtom(other, 0);
  EXPECT_EQ(c.Files(0)->GetFileName(), other);
  EXPECT_EQ(c.Files(0)->FileSize(), 3);
  // A '\' is part of a name: "sub\x.ts" is a file of the cluster's folder, not of "sub".
  const std::string backslash = Put("sub\\x.ts", 4);
  TFileCluster named;
  named.SetPath(dir_);
  named.AddFileAtom(backslash, 0);
  EXPECT_EQ(named.Files(0)->GetFileName(), backslash);
  EXPECT_EQ(named.Files(0)->FileSize(), 4);
}

TEST_F(FileClusterTest, EqualsComparesFullNames)
{
  Put("a.ts", 1);
  TFileCluster empty1, empty2;
  // Two empty clusters are not equal, yet an empty cluster equals itself.
  EXPECT_FALSE(empty1.Equals(empty2));
  EXPECT_TRUE(empty1.Equals(empty1));
  auto x = TFileCluster::CreateCluster(dir_ + "a.ts");
  auto y = TFileCluster::CreateCluster(dir_ + "a.ts");
  // No A.ts exists, but the cluster still holds that name, and the comparison is case-sensitive.
  auto z = TFileCluster::CreateCluster(dir_ + "A.ts");
  EXPECT_TRUE(x->Equals(*y));
  EXPECT_FALSE(x->Equals(*z));
  TFileCluster copy;
  copy.Assign(*x);
  EXPECT_TRUE(copy.Equals(*x));
  EXPECT_EQ(copy.GetPath(), dir_);
}

TEST_F(FileClusterTest, CheckAndFixTakesTheSizesFoundOnDisk)
{
  const std::string a = Put("p1.ts", 1000), b = Put("p2.ts", 1000), c = Put("p3.ts", 1000);
  auto cluster = TFileCluster::CreateMultifileCluster(a + ";" + b + ";" + c);
  ASSERT_EQ(cluster->Count(), 3);
  std::string changed;
  EXPECT_TRUE(cluster->Check(changed));
  EXPECT_TRUE(cluster->Exists());

  std::ofstream(b, std::ios::binary | std::ios::app) << std::string(100, 'g');
  EXPECT_FALSE(cluster->Check(changed));
  EXPECT_EQ(changed, b);
  std::vector<std::string> lines;
  // The result is the number of files that differed. Growing p2.ts by 100 bytes moves p3.ts from
  // 2000 to 2100.
  EXPECT_EQ(cluster->Check_and_fix(&lines), 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"File \"p2.ts\" changed: expected size 1000 bytes, got 1100.\r\n"}));
  EXPECT_EQ(Offsets(*cluster), (OffsetList{0, 1000, 2100}));
  EXPECT_EQ(cluster->Files(1)->FileSize(), 1100);
  EXPECT_EQ(cluster->Files(1)->MaxFileSize(), 1000) << "the repair leaves the limit";
  EXPECT_EQ(cluster->Check_and_fix(nullptr), 0);

  fs::remove(c);
  lines.clear();
  EXPECT_FALSE(cluster->Exists());
  EXPECT_EQ(cluster->Check_and_fix(&lines), 1);
  // The report of a missing file carries the full path, while that of a changed size has the base
  // name only.
  EXPECT_EQ(lines, (std::vector<std::string>{"File \"" + c + "\" not found: expected size 1000 bytes.\r\n"}));
  // The missing file now counts as zero bytes: 1000 + 1100.
  EXPECT_EQ(cluster->GetSize(), 2100);
}

TEST_F(FileClusterTest, AtomFileChecksAndDeletion)
{
  const std::string a = Put("a.ts", 10);
  int err = 0;
  TFolderGuard held(TFolderHandle::Open(dir_, err)); // the output folder, as a run holds it
  TFileCluster c;
  TFileAtom* atom = c.AddFileAtom(a, 64);
  EXPECT_EQ(atom->MaxFileSize(), 64);
  EXPECT_TRUE(atom->Check_file());
  // The atom remembers the 10 bytes it was added with, so Check_file fails, while check_size gives
  // the 12 now on disk.
  Put("a.ts", 12);
  EXPECT_FALSE(atom->Check_file());
  EXPECT_EQ(atom->check_size(), 12);
  // A size above the limit of 64 raises the limit with it; deleting the file brings back 64.
  atom->SetFileSize(100);
  EXPECT_EQ(atom->MaxFileSize(), 100);
  EXPECT_TRUE(atom->Delete_File());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(atom->FileSize(), 0);
  EXPECT_EQ(atom->MaxFileSize(), 64);
  EXPECT_FALSE(atom->Delete_File());

  const std::string b = Put("b.ts", 5);
  {
    TFileCluster doomed;
    doomed.AddFileAtom(b, 0);
    // The flag makes the destructor delete the file, hence the inner scope.
    doomed.SetDeleteOnDestroy(true);
  }
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(FileClusterTest, SpannedNamesAndVobNames)
{
  EXPECT_EQ(TFileCluster::SpannedPartName("film.mpg", 0), "film00.mpg");
  EXPECT_EQ(TFileCluster::SpannedPartName("film.mpg", 11), "film11.mpg");
  EXPECT_EQ(TFileCluster::SpannedPartName("film", 1), "film01.");
  TFileCluster c;
  c.SetPath(dir_);
  // The first file keeps its plain name, so part number 0 belongs to the second file. Offsets are
  // multiples of the limit, 1000.
  c.BuildSpannedWriterFileCluster("film.mpg", 3, 1000);
  EXPECT_EQ(Names(c), (NameList{"film.mpg", "film00.mpg", "film01.mpg"}));
  EXPECT_EQ(Offsets(c), (OffsetList{0, 1000, 2000}));

  // Older spanned outputs named 'film.m00' are still read when no 'film00.mpg' exists.
  Put("old.mpg", 5);
  Put("old.m00", 5);
  Put("old.m01", 5);
  TFileCluster r;
  r.SetPath(dir_);
  r.BuildSpannedReaderFileCluster("old.mpg");
  EXPECT_EQ(Names(r), (NameList{"old.mpg", "old.m00", "old.m01"}));

  EXPECT_EQ(VobFileName(0, true), "VIDEO_TS.VOB");
  EXPECT_EQ(VobFileName(4, true), "VTS_04_0.VOB");
  EXPECT_EQ(VobFileName(12, false), "VTS_12_1.VOB");
}

TEST_F(FileClusterTest, MultifileTextSkipsMissingAndEmptyPieces)
{
  const std::string a = Put("a b.ts", 4), c = Put("c.ts", 6);
  // Spaces around a piece and its quotes are dropped, but the space inside "a b.ts" stays. Unlike
  // CreateCluster, this factory leaves out a missing file.
  auto cluster = TFileCluster::CreateMultifileCluster(" \"" + a + "\" ; " + c + " ;; " + dir_ + "missing.ts");
  EXPECT_EQ(Names(*cluster), (NameList{"a b.ts", "c.ts"}));
  EXPECT_EQ(Offsets(*cluster), (OffsetList{0, 4}));
}

} // namespace
} // namespace qv
