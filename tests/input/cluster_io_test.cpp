// Reading through the stream-backed I/O context: a file split in three parts reads packet for
// packet like the whole file, as ffprobe sees it.
#include "input_support.h"

#include "foundation/file_cluster.h"
#include "input/cluster_avio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

namespace qv::test {
namespace {

// "pts dts size md5" per packet, from our reader.
std::vector<std::string> OurPackets(const std::vector<std::string>& files)
{
  auto f = SourceOf(files);
  std::vector<std::string> out;
  // A failed open gives an empty list, which the caller's comparison with a non-empty expected
  // list reports as a mismatch.
  if (!f->open() || !f->re_open()) return out;
  AvPacketPtr pkt(av_packet_alloc());
  while (f->read_packet(pkt.get())) {
    // The 16 digest bytes become 32 hex digits. The size limit of 3 leaves room for two digits and
    // a null that the next pair overwrites, and the last null fills hex[32].
    std::uint8_t md5[16];
    av_md5_sum(md5, pkt->data, pkt->size);
    char hex[33];
    for (int i = 0; i < 16; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", md5[i]);
    // The three fields are the stream index, the size in bytes and the MD5, joined by spaces
    // exactly as ProbePackets joins them, so the two lists can be compared as plain strings.
    out.push_back(std::to_string(pkt->stream_index) + " " + std::to_string(pkt->size) + " " + hex);
    av_packet_unref(pkt.get());
  }
  return out;
}

std::vector<std::string> ProbePackets(const std::string& path)
{
  std::istringstream in(RunCommand("ffprobe -v error -show_entries packet=stream_index,size,data_hash "
                                   "-show_data_hash md5 -of csv=p=0 '" +
                                   path + "'"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // stream_index,size,MD5:hash
    const auto c1 = line.find(','), c2 = line.find(',', c1 + 1);
    // Lines without two commas, such as blank ones, are not packets. With no first comma c1 + 1
    // wraps to 0, so the second search is still well defined and fails too.
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    std::string hash = line.substr(c2 + 1);
    // Dropping the algorithm name leaves the bare hex digits that OurPackets writes:
    // "0,2048,MD5:ab12" ends as "0 2048 ab12".
    if (hash.rfind("MD5:", 0) == 0) hash = hash.substr(4);
    out.push_back(line.substr(0, c1) + " " + line.substr(c1 + 1, c2 - c1 - 1) + " " + hash);
  }
  return out;
}

TEST(ClusterIo, SplitFileReadsLikeTheWhole)
{
  const std::string whole =
      MakeMedia("split_src.mpg", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f "
                                 "lavfi -i sine=duration=3 -c:v mpeg2video -c:a mp2 -f vob");
  ASSERT_FALSE(whole.empty());
  const auto size = std::filesystem::file_size(whole);
  const std::string prefix = (TestFolder() / "split_part_").string();
  // Rounding the part size up keeps the count at three: 3,000,000 bytes split into 1,000,001,
  // 1,000,001 and 999,998. Parts of an earlier run are deleted first, including those already
  // renamed, as the pattern matches them as well.
  RunCommand("cd '" + TestFolder().string() + "' && rm -f split_part_* && split -b " +
             std::to_string(size / 3 + 1) + " '" + whole + "' split_part_");
  std::vector<std::string> parts;
  for (const char* suffix : {"aa", "ab", "ac"}) {
    std::filesystem::rename(prefix + suffix, prefix + suffix + ".mpg");
    parts.push_back(prefix + suffix + ".mpg");
  }
  const auto expected = ProbePackets(whole);
  // Two empty lists would compare equal, so a minimum number of packets proves that ffprobe
  // delivered something.
  ASSERT_GT(expected.size(), 50u);
  // The whole file is compared first: if it matches and the parts do not, the difference comes
  // from reading across the joins.
  EXPECT_EQ(OurPackets({whole}), expected);
  EXPECT_EQ(OurPackets(parts), expected);
}

TEST(ClusterIo, EndOfFileAndSize)
{
  const std::string path = (TestFolder() / "ten_bytes.bin").string();
  {
    // The inner block closes the stream, so all ten bytes are on disk before the cluster looks at
    // the file.
    std::ofstream out(path, std::ios::binary);
    out << "0123456789";
  }
  TFileCluster cluster;
  cluster.BuildSingleFileCluster(path);
  auto io = TStreamAvio::Create(cluster.GetReadStream(), false, 4);
  ASSERT_TRUE(io);
  AVIOContext* pb = io->context();
  EXPECT_EQ(avio_size(pb), 10);
  // This calls the seek callback directly, to show that it still answers a size request when the
  // force flag is combined with it.
  EXPECT_EQ(pb->seek(pb->opaque, 0, AVSEEK_SIZE | AVSEEK_FORCE), 10);
  std::uint8_t buf[16];
  // A request that crosses the end returns the bytes there are. The next read, starting at the
  // end, is the one that returns the error code.
  EXPECT_EQ(avio_read(pb, buf, 16), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "0123456789");
  EXPECT_EQ(avio_read(pb, buf, 16), AVERROR_EOF);
  EXPECT_TRUE(avio_feof(pb));
  // A seek must also work after the end was reached. Each digit in the file equals its own offset,
  // so the byte at 3 is '3'.
  EXPECT_EQ(avio_seek(pb, 3, SEEK_SET), 3);
  EXPECT_EQ(avio_r8(pb), '3');
  // 77 is not a valid origin for a seek, and the callback has to refuse it instead of moving.
  EXPECT_EQ(pb->seek(pb->opaque, 0, 77), -1);
}

TEST(ClusterIo, BFrameSourcesNeverRunBackwards)
{
  const std::string mp4 =
      MakeMedia("h264_25_bframes.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=4 "
                                       "-c:v libx264 -preset ultrafast -bf 2 -x264-params "
                                       "b-adapt=0 -pix_fmt yuv420p");
  const std::string mkv =
      MakeMedia("h264_bframes.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f "
                                    "lavfi -i sine=duration=4 -c:v libx264 -preset ultrafast "
                                    "-bf 3 -x264-params b-adapt=0 -c:a aac");
  for (const auto& path : {mp4, mkv}) {
    ASSERT_FALSE(path.empty());
    auto f = SourceOf({path});
    ASSERT_TRUE(f->open());
    ASSERT_TRUE(f->re_open());
    AvPacketPtr pkt(av_packet_alloc());
    TAV_Input_Stream* s = nullptr;
    // Packets of sound and picture are interleaved, so a time stamp is compared with the previous
    // one of the same stream, not with the previous packet.
    std::map<int, std::int64_t> last;
    int n = 0;
    std::int64_t video_end = 0;
    while (f->read_frame(pkt.get(), s)) {
      ++n;
      auto it = last.find(s->stream_index);
      // The first packet of a stream has no predecessor and only sets the starting value.
      if (it != last.end()) {
        EXPECT_GE(s->current_dts, it->second) << path << " packet " << n;
      }
      last[s->stream_index] = s->current_dts;
      EXPECT_GE(s->current_dts, 0);
      if (s->st_stream_type == AVMEDIA_TYPE_VIDEO) video_end = std::max(video_end, s->next_dts);
    }
    EXPECT_EQ(f->section_count(), 1) << path;
    // Times are in microseconds: four seconds of video, give or take two frames of 40 ms at 25
    // frames a second.
    EXPECT_NEAR(double(video_end), 4000000.0, 80000.0) << path;
  }
}

} // namespace
} // namespace qv::test
