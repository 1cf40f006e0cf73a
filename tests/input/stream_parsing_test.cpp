// Own demuxers hand over byte runs of any length; the parsers make whole frames of them.
// FFmpeg's own demuxers and parsers cut the same files, and their packets are the oracle.
#include "input_support.h"

#include "input/ffmpeg_binding.h"
#include "input/stream_parsing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::test {
namespace {

struct TFrameInfo
{
  int size = 0;
  bool key = false;
};

// Packet sizes and key flags as ffprobe's demuxer (with FFmpeg's parser) cuts them.
std::vector<TFrameInfo> ProbeFrames(const std::string& path)
{
  std::vector<TFrameInfo> r;
  std::istringstream in(
      RunCommand("ffprobe -v error -show_entries packet=size,flags -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    // A line without a comma, such as an empty one, has no flags field and is dropped instead of
    // counting as a frame of size 0.
    if (comma == std::string::npos) continue;
    // atoi stops at the comma, so "768,K__" gives size 768 and key true. The search for K starts
    // at the comma and sees the flags alone.
    r.push_back({std::atoi(line.c_str()), line.find('K', comma) != std::string::npos});
  }
  return r;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  // The empty braces become the end-of-stream iterator. A stream buffer iterator skips no white
  // space, so the bytes arrive unchanged; a file that does not open gives an empty vector.
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string Mpeg2Stream()
{
  // Two seconds at 25 fps make 50 pictures. Groups of at most 12 with B pictures between give both
  // key and other frames, so the key flags are put to the test as well.
  return MakeMedia(
      "parse_mpeg2.m2v",
      "-f lavfi -i testsrc2=size=176x144:rate=25 -t 2 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video");
}

std::string Ac3Stream()
{
  // 48000 samples at 1536 a frame make a little over 31 frames. At 48 kHz and a constant bit rate
  // they all have the same size, which the time test below needs.
  return MakeMedia("parse_ac3.ac3",
                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a ac3 -f ac3");
}

// A format context with one stream of the codec, as an own demuxer would have made it.
struct TOneStream
{
  // The stream belongs to the context, so freeing the context in the destructor releases both.
  explicit TOneStream(AVCodecID id, AVMediaType type)
  {
    ctx = avformat_alloc_context();
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_id = id;
    st->codecpar->codec_type = type;
    st->time_base = {1, 90000};
  }
  ~TOneStream() { avformat_free_context(ctx); }
  AVFormatContext* ctx = nullptr;
};

struct TCutCase
{
  const char* what;
  // Length of a run in bytes. It must be above zero, because the push loop advances by it, and
  // differ between cases, because the test's name is made from it.
  int chunk;
};

class StreamParsingCuts : public ::testing::TestWithParam<TCutCase>
{
protected:
  void SetUp() override { InitFFmpegLibraries(true, false); }
};

TEST_P(StreamParsingCuts, FramesMatchFFmpegWhateverTheRunLength)
{
  for (const bool video : {true, false}) {
    const std::string path = video ? Mpeg2Stream() : Ac3Stream();
    ASSERT_FALSE(path.empty());
    const auto expected = ProbeFrames(path);
    // ffprobe giving nothing leaves an empty list; asking for more than ten frames keeps the
    // comparison from succeeding on next to no data.
    ASSERT_GT(expected.size(), 10u);
    const auto bytes = ReadAll(path);
    // Declared before the parsing object, so the context is still there when that one is
    // destroyed.
    TOneStream one(video ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_AC3,
                   video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    TStreamParsing parsing;
    parsing.Attach(one.ctx);
    ASSERT_TRUE(parsing.Parses(0));
    std::vector<TFrameInfo> got;
    AvPacketPtr pkt(av_packet_alloc());
    // Takes out every frame that is ready. A push of one byte inside a frame completes none, while
    // one of 65536 bytes can complete many, so a single Pop for each push would fall behind.
    auto drain = [&] {
      while (parsing.Pop(pkt.get())) {
        got.push_back({pkt->size, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt.get());
      }
    };
    const int chunk = GetParam().chunk;
    for (std::size_t off = 0; off < bytes.size(); off += std::size_t(chunk)) {
      // The last run takes what is left: 2500 bytes in runs of 997 go out as 997, 997 and 506.
      const int n = int(std::min<std::size_t>(std::size_t(chunk), bytes.size() - off));
      ASSERT_EQ(av_new_packet(pkt.get(), n), 0);
      std::memcpy(pkt->data, bytes.data() + off, std::size_t(n));
      // No unref follows the push, so the loop counts on Push to leave pkt free for Pop and for
      // the next av_new_packet.
      parsing.Push(pkt.get());
      drain();
    }
    // An MPEG-2 picture's end shows only when the next start code arrives, so the last one can
    // stay inside until Flush. The drain after it collects that frame; without the two the count
    // could be one short.
    parsing.Flush();
    drain();
    // A fatal check, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), expected.size()) << (video ? "mpeg-2" : "ac-3");
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].size, expected[i].size) << "frame " << i;
      EXPECT_EQ(got[i].key, expected[i].key) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, StreamParsingCuts,
                         ::testing::Values(TCutCase{"one byte", 1}, TCutCase{"start codes split", 3},
                                           TCutCase{"odd", 997}, TCutCase{"pes-like", 2025},
                                           TCutCase{"large", 65536}),
                         [](const auto& info) {
                           return std::string("chunk") + std::to_string(info.param.chunk);
                         });

// A run's time goes to the first frame that starts inside it; the other frames carry none.
TEST(StreamParsing, TimeOfARunGoesToTheFirstFrameStartingInIt)
{
  InitFFmpegLibraries(true, false);
  const std::string path = Ac3Stream();
  const auto expected = ProbeFrames(path);
  const auto bytes = ReadAll(path);
  ASSERT_FALSE(expected.empty());
  const int frame = expected[0].size;
  // Longer than one frame and shorter than two, so a full run holds the start of one or two
  // frames. Frames of 768 bytes give runs of 1152 + 7 = 1159 bytes.
  const int run = frame * 3 / 2 + 7; // frames start in runs at changing places
  TOneStream one(AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO);
  TStreamParsing parsing;
  parsing.Attach(one.ctx);
  AvPacketPtr pkt(av_packet_alloc());
  std::vector<std::int64_t> pts;
  for (std::size_t off = 0, k = 0; off < bytes.size(); off += std::size_t(run), ++k) {
    const int n = int(std::min<std::size_t>(std::size_t(run), bytes.size() - off));
    ASSERT_EQ(av_new_packet(pkt.get(), n), 0);
    std::memcpy(pkt->data, bytes.data() + off, std::size_t(n));
    // Run k carries the time k * 1000, so the time on a frame tells which run it was taken from.
    pkt->pts = pkt->dts = std::int64_t(k) * 1000;
    parsing.Push(pkt.get());
    while (parsing.Pop(pkt.get())) {
      pts.push_back(pkt->pts);
      // The runs are pushed without a duration, so a positive one was worked out while parsing.
      EXPECT_GT(pkt->duration, 0);
      av_packet_unref(pkt.get());
    }
  }
  // There is no Flush in this test: an AC-3 header gives the frame's length, so the last frame is
  // complete with its last byte and the count must hold without it.
  ASSERT_EQ(pts.size(), expected.size());
  std::int64_t start = 0;
  // No run has the number -1, so the first frame counts as the first start in run 0.
  std::int64_t last_run = -1;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // With frames of 768 and runs of 1159 bytes, frames 0 and 1 start at 0 and 768, both in run 0:
    // the first expects time 0, the second none. Frame 2 starts at 1536, in run 1, and expects
    // 1000.
    const std::int64_t run_of_start = start / run;
    if (run_of_start != last_run)
      EXPECT_EQ(pts[i], run_of_start * 1000) << "frame " << i;
    else
      EXPECT_EQ(pts[i], AV_NOPTS_VALUE) << "frame " << i;
    last_run = run_of_start;
    start += frame;
  }
}

// An own demuxer that hands a raw elementary stream over in runs of 999 bytes, stamped only
// on the first run; the codec comes from the name ("x.ac3.runs").
class TRunsDemuxer : public IOwnDemuxer
{
public:
  int read_header(AVFormatContext* s, void*) override
  {
    // Returns before a stream is added, so the context is left without one.
    if (decline) return AVERROR_INVALIDDATA;
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    const bool video = std::string(s->url ? s->url : "").find(".m2v") != std::string::npos || video_;
    st->codecpar->codec_type = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = video ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_AC3;
    st->time_base = {1, 90000};
    return 0;
  }
  int read_packet(AVFormatContext* s, AVPacket* pkt) override
  {
    // Taken before the read moves it. The run at byte 0 gets the time 0, and gets it again after a
    // seek to the start.
    const std::int64_t pos = avio_tell(s->pb);
    // A short run at the end of the file still goes out; zero bytes or an error end the reading.
    if (av_get_packet(s->pb, pkt, 999) <= 0) return AVERROR_EOF;
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = pos == 0 ? 0 : AV_NOPTS_VALUE;
    return 0;
  }
  int read_seek(AVFormatContext* s, int, std::int64_t, int) override
  {
    // Whatever the target, reading starts again at byte 0; stream, time and flags are ignored.
    return avio_seek(s->pb, 0, SEEK_SET) < 0 ? -1 : 0;
  }
  bool video_ = false;
  // Static because the demuxer is made by the format's factory, out of a test's reach. It holds
  // for every instance, so it has to be false again before another test expects the own reader.
  static inline bool decline = false;
};

int ProbeRuns(const AVProbeData* pd)
{
  const std::string name = pd->filename ? pd->filename : "";
  // The length check keeps size() - 5 from wrapping below zero. "audio.ac3.runs" scores 100,
  // FFmpeg's highest probe score; a bare ".runs" scores 0.
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".runs") == 0 ? 100 : 0;
}

TEST(StreamParsing, OwnDemuxerRunsReachTheDecoderAsWholeFrames)
{
  // Static because its address is registered and compared with own_format() later, so it must
  // outlive the registration call.
  static const TOwnInputFormat runs{"runs", "byte runs", "runs", &ProbeRuns,
                                    [] { return std::make_unique<TRunsDemuxer>(); }};
  InitFFmpegLibraries(true, false);
  RegisterInputFormat(&runs, true);
  const std::string src = Ac3Stream();
  const auto expected = ProbeFrames(src);
  const auto copy = TestFolder() / "audio.ac3.runs";
  std::filesystem::copy_file(src, copy);
  auto f = SourceOf({copy.string()});
  ASSERT_TRUE(f->open());
  ASSERT_EQ(f->own_format(), &runs);
  ASSERT_EQ(f->av_stream_count(), 1);
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass reads straight after re_open, the second after a seek to 0 as well; both must
    // give the same packets.
    ASSERT_TRUE(f->re_open());
    if (pass == 1) {
      ASSERT_TRUE(f->seek(0));
    }
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_AC3);
    AvCodecContextPtr c(avcodec_alloc_context3(dec));
    ASSERT_EQ(avcodec_open2(c.get(), dec, nullptr), 0);
    AvPacketPtr pkt(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    int packets = 0, frames = 0;
    while (f->read_packet(pkt.get())) {
      // Packets beyond the expected number are compared with the last entry instead of reading
      // past the vector; the count check after the loop reports them.
      EXPECT_EQ(pkt->size, expected[std::size_t(std::min<int>(packets, int(expected.size()) - 1))].size);
      ++packets;
      ASSERT_GE(avcodec_send_packet(c.get(), pkt.get()), 0);
      while (avcodec_receive_frame(c.get(), frame.get()) >= 0) {
        // An AC-3 frame holds six blocks of 256 samples, 1536 in all.
        EXPECT_EQ(frame->nb_samples, 1536);
        ++frames;
      }
      av_packet_unref(pkt.get());
    }
    // read_packet returns false for an error and for the end alike, so the error code has to tell
    // that the file was read through.
    EXPECT_EQ(f->last_error(), AVERROR_EOF);
    EXPECT_EQ(packets, int(expected.size())) << "pass " << pass;
    EXPECT_EQ(frames, int(expected.size())) << "pass " << pass;
    // The frame headers told the rate and channels the demuxer left open.
    EXPECT_EQ(f->context()->streams[0]->codecpar->sample_rate, 48000);
    EXPECT_EQ(f->context()->streams[0]->codecpar->ch_layout.nb_channels, 2);
  }
}

} // namespace
} // namespace qv::test

namespace qv::test {
namespace {

// A file the own reader declines after choosing it opens with FFmpeg's reader.
TEST(StreamParsing, AFileTheOwnReaderDeclinesGoesToFFmpeg)
{
  static const TOwnInputFormat runs{"runs", "byte runs", "runs", &ProbeRuns,
                                    [] { return std::make_unique<TRunsDemuxer>(); }};
  InitFFmpegLibraries(true, false);
  RegisterInputFormat(&runs, true);
  // Set before open, so that the header read turns the file down after the probe has chosen the
  // own format.
  TRunsDemuxer::decline = true;
  const auto copy = TestFolder() / "declined.ac3.runs";
  std::filesystem::copy_file(Ac3Stream(), copy);
  auto f = SourceOf({copy.string()});
  ASSERT_TRUE(f->open());
  EXPECT_EQ(f->own_format(), nullptr);
  ASSERT_NE(f->file_iformat(), nullptr);
  EXPECT_STREQ(f->file_iformat()->name, "ac3");
  ASSERT_TRUE(f->re_open());
  AvPacketPtr pkt(av_packet_alloc());
  int packets = 0;
  while (f->read_packet(pkt.get())) {
    ++packets;
    av_packet_unref(pkt.get());
  }
  EXPECT_EQ(packets, int(ProbeFrames(Ac3Stream()).size()));
  TRunsDemuxer::decline = false;
}

} // namespace
} // namespace qv::test
