// Every video packet of a source becomes a picture, also when the decoder holds several
// pictures at once (B-frames reordered by frame threads).
#include "convert_support.h"
#include "input/av_input_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

int CountedByFfprobe(const std::string& file)
{
  std::string out = test::Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                file + "'");
  return out.empty() ? -1 : std::stoi(out);
}

int DecodedPictures(const std::string& file)
{
  TAv_input_file f(nullptr);
  f.File_Cluster.AddFile(file, std::int64_t(std::filesystem::file_size(file)));
  if (!f.open() || !f.re_open() || !f.open_decoders()) return -1;
  AvPacketPtr pkt(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  TAV_Input_Stream* s = nullptr;
  bool got = false, changed = false;
  int pictures = 0;
  while (f.read_frame(pkt.get(), s)) {
    if (s && s->stream_index == f.video_stream_index()) {
      f.decode_video(pkt.get(), frame.get(), got, changed);
      pictures += got;
      av_frame_unref(frame.get());
    }
    av_packet_unref(pkt.get());
  }
  do {
    f.decode_video(nullptr, frame.get(), got, changed);
    pictures += got;
    av_frame_unref(frame.get());
  } while (got);
  return pictures;
}

TEST(DecodeVideo, EveryPacketBecomesAPicture)
{
  struct Source
  {
    const char* name;
    const char* args;
  } sources[] = {
      {"bframes_h264.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v libx264 -preset fast "
                           "-bf 3 -b_strategy 2 -g 250 -pix_fmt yuv420p"},
      {"bframes_mpeg4.avi", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v mpeg4 -bf 2 -g 50"},
  };
  for (const Source& src : sources) {
    std::string file = test::MakeMedia(src.name, src.args);
    ASSERT_FALSE(file.empty()) << src.name;
    int expected = CountedByFfprobe(file);
    ASSERT_GT(expected, 0) << src.name;
    EXPECT_EQ(DecodedPictures(file), expected) << src.name;
  }
}

} // namespace
} // namespace qv
