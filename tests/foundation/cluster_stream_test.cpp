/*
 * Checks the streams that present several files as one run of bytes, using real files in a fresh
 * folder for each test. Expected bytes come from joining the parts with the shell or from cutting
 * up the data written, so the cluster code is not measured against itself. Reading comes first,
 * then the writers that split output at a size limit, the stream that only counts, and the plain
 * file stream. Some tests look at the files while the writer is still open, so written bytes must
 * have reached the file by then.
 */
#include "foundation/cluster_stream.h"
#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"
#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixed seed gives the same bytes in each run. Random content makes a read from the wrong offset
// show up, which a repeated letter would hide.
std::string RandomBytes(std::size_t n, unsigned seed)
{
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The listing's own descriptor is counted too. It is in every result, so comparing two counts
// still shows a leak.
int OpenDescriptors()
{
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

class ClusterStreamTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
    std::string pattern = std::string(QV_TEST_BUILD_DIR) + "/cluster_stream_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Put(const std::string& name, const std::string& bytes)
  {
    const std::string full = dir_ + name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its name is returned.
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  int Shell(const std::string& command) { return std::system(("cd '" + dir_ + "' && " + command).c_str()); }

  // Cuts the result to what was read, so a short read gives a shorter string and not one padded
  // with zeros. The position must lie within the stream, since seeks are clamped and the check
  // would fail.
  static std::string ReadAt(TStream& s, std::int64_t position, std::int64_t count)
  {
    EXPECT_EQ(s.Seek(position, soBeginning), position);
    std::string out(static_cast<std::size_t>(count), '\0');
    out.resize(static_cast<std::size_t>(s.Read(out.data(), count)));
    return out;
  }

  std::string dir_;
};

// The parts made by split(1) read through the cluster equal what cat(1) joins of them.
TEST_F(ClusterStreamTest, ReadsEqualTheConcatenatedParts)
{
  Put("whole", RandomBytes(4321, 1));
  // 4321 bytes make rec.000 to rec.003 with 1000 each and rec.004 with 321, hence the count of 5
  // below.
  ASSERT_EQ(Shell("split -b 1000 -d -a 3 whole rec. && cat rec.0* > joined"), 0);
  const std::string joined = Slurp(dir_ + "joined");
  ASSERT_EQ(joined.size(), 4321u);

  auto cluster = TFileCluster::CreateCluster(dir_ + "rec.000");
  ASSERT_EQ(cluster->Count(), 5);
  auto s = cluster->GetReadStream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Size(), 4321);
  EXPECT_EQ(ReadAt(*s, 0, 5000), joined) << "one read over every border";

  struct Span
  {
    std::int64_t at, count;
  };
  // The spans sit around the borders: 999+2 takes one byte from each side, 2999+1002 touches three
  // files, 4320+10 gets one byte and 4321+10 none.
  const Span spans[] = {{960, 100}, {999, 2},   {1000, 1}, {1000, 1000}, {2999, 1002}, {4000, 321},
                        {4320, 10}, {4321, 10}, {0, 1},    {3000, 0},    {1500, 2000}};
  for (const Span& sp : spans) {
    // substr throws for a start beyond the string, so the start is held at 4321, where it gives an
    // empty string.
    const std::string expected = joined.substr(static_cast<std::size_t>(std::min<std::int64_t>(sp.at, 4321)),
                                               static_cast<std::size_t>(sp.count));
    EXPECT_EQ(ReadAt(*s, sp.at, sp.count), expected) << sp.at << "+" << sp.count;
  }
  // Piecewise reads of odd lengths walk the same bytes.
  s->SetPosition(0);
  std::string walked;
  // The steps run 1, 4, 13, 40, 121, 364, 96 and so on: never 0 and at most 997, so borders are
  // met at changing offsets.
  for (std::int64_t step = 1; walked.size() < joined.size(); step = step * 3 % 997 + 1) {
    std::string chunk(static_cast<std::size_t>(step), '\0');
    chunk.resize(static_cast<std::size_t>(s->Read(chunk.data(), step)));
    // An empty chunk would leave walked as it is and the loop would never end.
    ASSERT_FALSE(chunk.empty());
    walked += chunk;
    EXPECT_EQ(s->Position(), static_cast<std::int64_t>(walked.size()));
  }
  EXPECT_EQ(walked, joined);
}

TEST_F(ClusterStreamTest, SeekToABorderSelectsTheEarlierFile)
{
  const std::string first = RandomBytes(500, 2), second = RandomBytes(300, 3);
  auto cluster = TFileCluster::CreateMultifileCluster(Put("a.ts", first) + ";" + Put("b.ts", second));
  TFileClusterReadOnlyStream s(*cluster);
  EXPECT_EQ(cluster->Stream(), &s);

  EXPECT_EQ(s.Seek(500, soBeginning), 500);
  // Position 500 is both the end of the first file and the start of the second. The seek stays
  // with the first, and the read below moves on to the second.
  EXPECT_EQ(s.CurrentFileIndex(), 0);
  EXPECT_EQ(ReadAt(s, 500, 10), second.substr(0, 10));
  EXPECT_EQ(s.CurrentFileIndex(), 1);

  // 100 bytes from 40 before the end of the first file: 40 from it, 60 from the second.
  EXPECT_EQ(ReadAt(s, 460, 100), first.substr(460) + second.substr(0, 60));

  // Seeks from the current position and from the end, clamped to the stream.
  EXPECT_EQ(s.Seek(-10, soEnd), 790);
  // 790 - 300 = 490. The next two seeks would leave the 800 bytes and stop at the end and at the
  // start.
  EXPECT_EQ(s.Seek(-300, soCurrent), 490);
  EXPECT_EQ(s.Seek(10000, soBeginning), 800);
  EXPECT_EQ(s.Seek(-10000, soCurrent), 0);
  EXPECT_EQ(s.Write("x", 1), 0) << "read-only";
  EXPECT_FALSE(s.SetSize(0));
}

TEST_F(ClusterStreamTest, GrownMiddleFileIsCaughtByCheckAndFix)
{
  Put("whole", RandomBytes(3000, 4));
  ASSERT_EQ(Shell("split -b 1000 -d -a 3 whole cap."), 0);
  auto cluster = TFileCluster::CreateTsCluster(dir_ + "cap.000");
  ASSERT_EQ(cluster->Count(), 3);
  // Grows the middle part after the cluster has taken down its size, so the recorded 1000 is out
  // of date.
  ASSERT_EQ(Shell("head -c 77 /dev/urandom >> cap.001 && cat cap.000 cap.001 cap.002 > joined"), 0);

  std::vector<std::string> report;
  // The result counts the changed files. The new size is taken over as well, or the stream below
  // would not come to 3077 bytes.
  EXPECT_EQ(cluster->Check_and_fix(&report), 1);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0], "File \"cap.001\" changed: expected size 1000 bytes, got 1077.\r\n");
  auto s = cluster->GetReadStream();
  ASSERT_NE(s, nullptr);
  const std::string joined = Slurp(dir_ + "joined");
  EXPECT_EQ(s->Size(), 3077);
  EXPECT_EQ(ReadAt(*s, 0, 4000), joined);
  // The middle file now ends at 2077, so this read takes 7 bytes from it and 13 from the last
  // file.
  EXPECT_EQ(ReadAt(*s, 2070, 20), joined.substr(2070, 20));
}

TEST_F(ClusterStreamTest, MissingOrShrunkFileRefusesTheReadStream)
{
  const std::string a = Put("a.ts", std::string(100, 'a'));
  const std::string b = Put("b.ts", std::string(100, 'b'));
  auto cluster = TFileCluster::CreateMultifileCluster(a + ";" + b);
  const int before = OpenDescriptors();

  fs::remove(b);
  try {
    TFileClusterReadOnlyStream s(*cluster);
    FAIL() << "a missing file was accepted";
  } catch (const EStreamError& e) {
    EXPECT_EQ(std::string(e.what()), "File \"" + b + "\" missing or modified");
  }
  // The first file is present and may already be open when the second fails, so a constructor that
  // throws has to close it again.
  EXPECT_EQ(OpenDescriptors(), before) << "a file stayed open";
  EXPECT_EQ(cluster->Stream(), nullptr);
  // The same failure that the constructor throws comes back from GetReadStream as null.
  EXPECT_EQ(cluster->GetReadStream(), nullptr);

  Put("b.ts", std::string(60, 'b')); // shorter than the cluster knows it
  EXPECT_EQ(cluster->GetReadStream(), nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ClusterStreamTest, EmptyClusterReadsNothingAndCannotBeWritten)
{
  TFileCluster empty;
  auto r = empty.GetReadStream();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Size(), 0);
  char c;
  EXPECT_EQ(r->Read(&c, 1), 0);
  r.reset();
  // An empty cluster can be read as an empty stream, but there is no file to write to.
  EXPECT_EQ(empty.GetRWStream(), nullptr);
}

TEST_F(ClusterStreamTest, VobWriterFillsEachTitleFileToTheLimit)
{
  // The first file is lengthened sparsely, so the real limit costs no disk space.
  auto cluster = TFileCluster::CreateVobWriterCluster(dir_, 1, false);
  auto s = cluster->GetRWStream();
  ASSERT_NE(s, nullptr);
  const std::int64_t L = VOB_FILE_SIZE_LIMIT;
  // Leaves room for five bytes: of the 15 written next, 01234 ends the first file and the other
  // ten start the second.
  ASSERT_TRUE(s->SetSize(L - 5));
  EXPECT_EQ(s->Position(), L - 5);
  s->WriteBuffer("0123456789ABCDE", 15);
  EXPECT_EQ(s->Size(), L + 10);
  EXPECT_EQ(s->Position(), L + 10);
  EXPECT_EQ(fs::file_size(dir_ + "VTS_01_1.VOB"), static_cast<std::uintmax_t>(L));
  EXPECT_EQ(Slurp(dir_ + "VTS_01_2.VOB"), "56789ABCDE");
  EXPECT_FALSE(fs::exists(dir_ + "VTS_01_3.VOB"));

  // Patching across the border goes back into the earlier file.
  s->Seek(L - 3, soBeginning);
  // Three bytes end the first file and three replace 567 at the start of the second. The total
  // size must not grow.
  s->WriteBuffer("xyzXYZ", 6);
  EXPECT_EQ(s->Size(), L + 10);
  EXPECT_EQ(Slurp(dir_ + "VTS_01_2.VOB"), "XYZ89ABCDE");
  s.reset();
  std::ifstream one(dir_ + "VTS_01_1.VOB", std::ios::binary);
  // Reads just the last five bytes, as loading the whole sparse file would take as much memory as
  // its limit.
  one.seekg(L - 5);
  char tail[5];
  one.read(tail, 5);
  EXPECT_EQ(std::string(tail, 5), "01xyz");
  // The cluster's own records must follow the writes, not just the files on disk.
  EXPECT_EQ(cluster->Files(0)->FileSize(), L);
  EXPECT_EQ(cluster->Files(1)->FileSize(), 10);
  EXPECT_EQ(cluster->GetSize(), L + 10);
}

TEST_F(ClusterStreamTest, SeekBackRewriteLandsInTheRightEarlierFile)
{
  TFileCluster cluster;
  cluster.SetPath(dir_);
  // Makes out.mpg, out00.mpg and out01.mpg with up to 1000 bytes each, so 2500 bytes fill two
  // files and half of the third.
  cluster.BuildSpannedWriterFileCluster("out.mpg", 3, 1000);
  const std::string data = RandomBytes(2500, 5);
  {
    auto s = cluster.GetRWStream();
    ASSERT_NE(s, nullptr);
    s->WriteBuffer(data.data(), 2500);
    // A pack header rewritten in file 1, another straddling files 2 and 3.
    s->Seek(10, soBeginning);
    s->WriteBuffer("AAAA", 4);
    // Bytes 1998 and 1999 are in the second file, 2000 and 2001 in the third.
    s->Seek(1998, soBeginning);
    s->WriteBuffer("BBBB", 4);
    EXPECT_EQ(s->Size(), 2500);
    // Without this seek the last write would go on at 2002 and overwrite data instead of adding to
    // it.
    s->Seek(0, soEnd);
    s->WriteBuffer("END", 3);
  }
  std::string expected = data + "END";
  expected.replace(10, 4, "AAAA");
  expected.replace(1998, 4, "BBBB");
  EXPECT_EQ(Slurp(dir_ + "out.mpg"), expected.substr(0, 1000));
  EXPECT_EQ(Slurp(dir_ + "out00.mpg"), expected.substr(1000, 1000));
  EXPECT_EQ(Slurp(dir_ + "out01.mpg"), expected.substr(2000));

  // What the spanned writer wrote, the spanned reader reads.
  auto r = TFileCluster::CreateSpannedReaderStream(dir_ + "out.mpg");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Size(), 2503);
  EXPECT_EQ(ReadAt(*r, 0, 3000), expected);
}

// A write that begins inside what a file holds and runs past its end lands whole, and the
// position follows it: the next write appends.
TEST_F(ClusterStreamTest, AWriteAcrossTheEndOfAFileLandsWhole)
{
  TQelFileStream f = TQelFileStream::Create_to_write(dir_ + "across.vob");
  ASSERT_TRUE(f.Opened());
  f.WriteBuffer("abcdefgh", 8);
  f.Seek(2, soBeginning);
  f.WriteBuffer("XY", 2);
  EXPECT_EQ(f.Seek(0, soCurrent), 4);
  // The file holds 8 bytes here, so 1234 replaces gh and adds two more, which leaves the position
  // at 10.
  f.Seek(6, soBeginning);
  f.WriteBuffer("1234", 4);
  EXPECT_EQ(f.Seek(0, soCurrent), 10);
  f.WriteBuffer("!", 1);
  EXPECT_EQ(Slurp(dir_ + "across.vob"), "abXYef1234!");
}

TEST_F(ClusterStreamTest, WritePastTheLastFileIsAnError)
{
  TFileCluster cluster;
  cluster.SetPath(dir_);
  cluster.BuildSpannedWriterFileCluster("t.vob", 2, 1000);
  auto s = cluster.GetRWStream();
  ASSERT_NE(s, nullptr);
  const std::string data = RandomBytes(2500, 6);
  // Two files of 1000 bytes are all there is. Write reports the part that fitted, while
  // WriteBuffer throws when it cannot place everything.
  EXPECT_EQ(s->Write(data.data(), 2500), 2000);
  EXPECT_THROW(s->WriteBuffer("x", 1), EWriteError);
  EXPECT_EQ(s->Size(), 2000);
  s.reset();
  EXPECT_EQ(fs::file_size(dir_ + "t.vob"), 1000u);
  EXPECT_EQ(fs::file_size(dir_ + "t00.vob"), 1000u);
}

TEST_F(ClusterStreamTest, WriterClusterStartsEmpty)
{
  // Stands for the output of an earlier, longer run. Any of it left over would be played as part
  // of the new title.
  Put("VTS_01_1.VOB", std::string(5000, 'S'));
  Put("VTS_01_3.VOB", std::string(10, 'S')); // a part this run will not write
  int err = 0;
  TFolderGuard held(TFolderHandle::Open(dir_, err)); // the output folder, as a run holds it
  auto cluster = TFileCluster::CreateVobWriterCluster(dir_, 1, false);
  {
    auto s = cluster->GetRWStream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Position(), 0);
    s->WriteBuffer("new", 3);
  }
  EXPECT_EQ(Slurp(dir_ + "VTS_01_1.VOB"), "new");
  EXPECT_FALSE(fs::exists(dir_ + "VTS_01_3.VOB"));

  // A second stream over the same cluster continues and patches the same output.
  {
    auto s = cluster->GetRWStream();
    ASSERT_NE(s, nullptr);
    // Only the first stream of a cluster clears old output; this one starts behind the three bytes
    // already written.
    EXPECT_EQ(s->Position(), 3);
    s->WriteBuffer("er", 2);
    s->Seek(0, soBeginning);
    s->WriteBuffer("N", 1);
  }
  EXPECT_EQ(Slurp(dir_ + "VTS_01_1.VOB"), "Newer");

  // A stale file that cannot be removed stops the writer before anything is written.
  fs::create_directories(dir_ + "VTS_02_2.VOB/inside");
  // A folder with something in it has the name of the second part and cannot be removed like a
  // file.
  auto blocked = TFileCluster::CreateVobWriterCluster(dir_, 2, false);
  EXPECT_EQ(blocked->GetRWStream(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ + "VTS_02_1.VOB"));
}

TEST_F(ClusterStreamTest, SetSizeCutsTheOutputBackAcrossFiles)
{
  TFileCluster cluster;
  cluster.SetPath(dir_);
  cluster.BuildSpannedWriterFileCluster("cut.mpg", 3, 1000);
  const std::string data = RandomBytes(2500, 7);
  {
    auto s = cluster.GetRWStream();
    s->WriteBuffer(data.data(), 2500);
    // Cuts the second file to 500 bytes and the third to none, and moves the position from 2500
    // back to the new end. The four bytes that follow make the second file 504 long, and the
    // emptied third file stays on disk.
    EXPECT_TRUE(s->SetSize(1500));
    EXPECT_EQ(s->Size(), 1500);
    EXPECT_EQ(s->Position(), 1500);
    s->WriteBuffer("tail", 4);
  }
  EXPECT_EQ(fs::file_size(dir_ + "cut.mpg"), 1000u);
  EXPECT_EQ(fs::file_size(dir_ + "cut00.mpg"), 504u);
  EXPECT_EQ(fs::file_size(dir_ + "cut01.mpg"), 0u);
  EXPECT_EQ(cluster.GetSize(), 1504);
  auto r = cluster.GetReadStream();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ReadAt(*r, 0, 2000), data.substr(0, 1500) + "tail");
}

TEST_F(ClusterStreamTest, ReadWriteStreamContinuesAfterExistingData)
{
  const std::string a = Put("log.bin", "abc");
  TFileCluster cluster;
  cluster.AddFileAtom(a, 1000);
  {
    TFileClusterRWStream s(cluster);
    EXPECT_EQ(s.Size(), 3);
    // Starts at the end of what the file holds, so the first write appends.
    EXPECT_EQ(s.Position(), 3);
    s.WriteBuffer("def", 3);
    // The read covers old and new bytes through the same stream, without reopening the file.
    EXPECT_EQ(ReadAt(s, 1, 4), "bcde");
  }
  EXPECT_EQ(Slurp(a), "abcdef");
}

TEST_F(ClusterStreamTest, CountingStreamMeasuresWithoutFiles)
{
  auto cluster = TFileCluster::CreateVobWriterCluster(dir_, 1, false);
  auto s = cluster->GetVoidStream();
  EXPECT_EQ(cluster->Stream(), s.get());
  // Left unfilled, because only lengths and positions are checked.
  char buffer[20];
  EXPECT_EQ(s->Write(buffer, 10), 10);
  EXPECT_EQ(s->Seek(4, soBeginning), 4);
  // 10 bytes were counted and the position is 4, so 6 are left of the 20 asked for.
  EXPECT_EQ(s->Read(buffer, 20), 6);
  EXPECT_EQ(s->Position(), 10);
  EXPECT_EQ(s->Size(), 10);
  EXPECT_EQ(s->Seek(50, soBeginning), 10);
  EXPECT_EQ(s->Seek(-3, soEnd), 7);
  EXPECT_EQ(s->Write(buffer, 0), 0);
  // A negative size counts as 0 and is no error.
  EXPECT_TRUE(s->SetSize(-5));
  EXPECT_EQ(s->Size(), 0);
  s.reset();
  EXPECT_EQ(cluster->Stream(), nullptr);
  // The cluster names VOB files, yet counting must not create any of them.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ClusterStreamTest, FileStreamOpensWithoutRaising)
{
  auto missing = TQelFileStream::Create_to_read(dir_ + "none/missing.bin");
  // A failed opening shows only here. Reads and writes on such a stream then give 0 instead of
  // throwing.
  EXPECT_FALSE(missing.Opened());
  EXPECT_EQ(missing.Name(), "missing.bin");
  EXPECT_EQ(missing.Path(), dir_ + "none");
  char c;
  EXPECT_EQ(missing.Read(&c, 1), 0);
  EXPECT_EQ(missing.Write("x", 1), 0);
  EXPECT_FALSE(missing.SetSize(0));

  {
    // The folders deep and er do not exist yet and are made along with the file.
    auto w = TQelFileStream::Create_to_write(dir_ + "deep/er/file.bin");
    ASSERT_TRUE(w.Opened());
    w.WriteBuffer("hello world", 11);
  }
  {
    // Opened as it is, not emptied.
    auto w = TQelFileStream::Create_to_write(dir_ + "deep/er/file.bin");
    ASSERT_TRUE(w.Opened());
    EXPECT_EQ(w.Size(), 11);
    w.WriteBuffer("J", 1);
  }
  EXPECT_EQ(Slurp(dir_ + "deep/er/file.bin"), "Jello world");
  {
    // CREATE_ALWAYS empties a file that is there, unlike Create_to_write above. CREATE_NEW below
    // refuses it.
    TQelFileStream fresh(dir_ + "deep/er/file.bin", false, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(fresh.Opened());
  }
  EXPECT_EQ(fs::file_size(dir_ + "deep/er/file.bin"), 0u);
  TQelFileStream exclusive(dir_ + "deep/er/file.bin", false, GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_FALSE(exclusive.Opened());
  auto folder = TQelFileStream::Create_to_read(dir_ + "deep");
  EXPECT_FALSE(folder.Opened()) << "a folder is no file";

  auto r = TQelFileStream::Create_to_read(dir_ + "deep/er/file.bin");
  ASSERT_TRUE(r.Opened());
  // The file was emptied above. Read would report 0 bytes, but ReadBuffer throws when it cannot
  // get all it was asked for.
  EXPECT_THROW(r.ReadBuffer(&c, 1), EReadError);
}

} // namespace
} // namespace qv
