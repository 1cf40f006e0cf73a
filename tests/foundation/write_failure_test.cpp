// A write that cannot complete says which file and why, for the plain file stream and for
// the cluster stream the VOB files are written through. /dev/full answers every write with
// "No space left on device", as a full disk does.
#include "foundation/cluster_stream.h"
#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qv {
namespace {

std::string WriteError(TStream& stream, std::int64_t count)
{
  std::vector<char> bytes(static_cast<std::size_t>(count), 'v');
  try {
    stream.WriteBuffer(bytes.data(), count);
  } catch (const EWriteError& e) {
    return e.what();
  }
  return "no error";
}

TEST(WriteFailure, AFullDiskIsNamedWithItsFile)
{
  TQelFileStream plain("/dev/full", false, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(plain.Opened());
  EXPECT_EQ(WriteError(plain, 4096), "File \"/dev/full\" cannot be written: No space left on device");

  // An existing file that is not emptied first: the cluster opens it as it is.
  TFileCluster cluster;
  cluster.AddFileAtom("/dev/full", 0);
  auto vob = cluster.GetRWStream();
  ASSERT_NE(vob, nullptr);
  EXPECT_EQ(WriteError(*vob, 2048), "File \"/dev/full\" cannot be written: No space left on device");
}

TEST(WriteFailure, OtherShortWritesSayWhyToo)
{
  const fs::path dir = fs::temp_directory_path() / ("qv_write_failure_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  TQelFileStream reader = TQelFileStream::Create_to_read("/dev/zero");
  ASSERT_TRUE(reader.Opened());
  EXPECT_EQ(WriteError(reader, 16), "File \"/dev/zero\" cannot be written: Bad file descriptor");

  TQelFileStream missing((dir / "no" / "such.vob").string(), false, GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_EQ(WriteError(missing, 16), "File \"" + (dir / "no" / "such.vob").string() +
                                         "\" cannot be written: No such file or directory");

  // Past the last file's size limit the cluster has no room left.
  TFileCluster cluster;
  cluster.AddFileAtom((dir / "VTS_01_1.VOB").string(), 4096);
  auto vob = cluster.GetRWStream();
  ASSERT_NE(vob, nullptr);
  EXPECT_EQ(WriteError(*vob, 6144),
            "File \"" + (dir / "VTS_01_1.VOB").string() + "\" is full: its size limit is reached");
  EXPECT_EQ(fs::file_size(dir / "VTS_01_1.VOB"), 4096u);
  vob.reset();
  fs::remove_all(dir);
}

} // namespace
} // namespace qv
