// The RealMedia reader on files ffmpeg writes (RealVideo 1 and 2 with AC-3 or 14.4 audio),
// decoded by FFmpeg's own decoders and compared with what FFmpeg makes of the same files, and
// on byte-built audio streams that show how interleaving groups are gathered.
#include "input_support.h"

#include "input/ffmpeg_binding.h"
#include "input/realmedia_demuxer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace qv::test {
namespace {

// Tests a demuxer along two paths. Encoded files go through DecodeWithOwnReader, which feeds the
// demuxer's packets to decoders and collects picture hashes, samples and times to hold against the
// command line tools' output. For exact control of grouping, BuildAudioFile lays out a small file
// in a byte vector and TMemoryRead serves it to the demuxer through I/O callbacks, so a test can
// compare packets byte by byte. The last tests call the number, nibble and probe helpers directly.
// In both paths the header must have been read successfully before packets are asked for.
struct TRmCase
{
  const char* name;
  const char* args;
  AVCodecID video, audio;
};

// The tests depend on these arguments: 3 s at 25 pictures per second give the 75 expected
// pictures, -g 10 puts a key frame every 0.4 s, and the picture size is checked by codec. Change
// them together with the expectations.
const TRmCase kRmCases[] = {
    {"rv10_ac3",
     "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v rv10 -g 10 -c:a "
     "ac3 -ac 2 -f rm",
     AV_CODEC_ID_RV10, AV_CODEC_ID_AC3},
    {"rv20_144",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=8000 -t 3 -c:v rv20 -g 10 -c:a "
     "real_144 -ac 1 -f rm",
     AV_CODEC_ID_RV20, AV_CODEC_ID_RA_144},
};

std::string Md5(const std::vector<std::uint8_t>& b)
{
  std::uint8_t d[16];
  av_md5_sum(d, b.data(), b.size());
  // 32 hex digits and the terminator. Each snprintf writes two digits and a zero that the next one
  // overwrites. Lower case is needed to match the framemd5 text.
  char t[33];
  for (int i = 0; i < 16; ++i)
    std::snprintf(t + 2 * i, 3, "%02x", d[i]);
  return t;
}

// Picture hashes and the audio samples (as raw planes of the decoder's format) FFmpeg makes.
std::vector<std::string> FFmpegPictureHashes(const std::string& path)
{
  std::vector<std::string> r;
  std::istringstream in(RunCommand("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -"));
  std::string line;
  while (std::getline(in, line)) {
    // framemd5 starts with header lines marked '#'. In the others the hash is the last
    // comma-separated field, with blanks before it that are stripped below.
    if (line.empty() || line[0] == '#') continue;
    r.push_back(line.substr(line.rfind(',') + 1));
  }
  for (auto& h : r)
    h.erase(0, h.find_first_not_of(' '));
  return r;
}

struct TDecoded
{
  // Name of the own format that opened the file, empty when none did, so a test can tell which
  // reader was at work.
  std::string format;
  std::vector<std::string> pictures;
  std::vector<std::uint8_t> audio; // interleaved samples of the decoder's format
  int video_packets = 0, audio_packets = 0;
  int width = 0, height = 0;
  // One entry for each video packet that has a decoder, in reading order and in the stream's time
  // base.
  std::vector<std::int64_t> video_pts;
};

// Packed samples are copied in one piece; planar ones are woven together sample by sample, so two
// channels come out as L0 R0 L1 R1. That is the layout of the raw files ffmpeg writes, which makes
// a byte comparison possible.
void AppendInterleaved(const AVFrame& f, std::vector<std::uint8_t>& out)
{
  const int ch = f.ch_layout.nb_channels;
  const int bps = av_get_bytes_per_sample(AVSampleFormat(f.format));
  if (!av_sample_fmt_is_planar(AVSampleFormat(f.format))) {
    out.insert(out.end(), f.extended_data[0], f.extended_data[0] + std::size_t(f.nb_samples) * ch * bps);
    return;
  }
  for (int i = 0; i < f.nb_samples; ++i)
    for (int c = 0; c < ch; ++c)
      out.insert(out.end(), f.extended_data[c] + std::size_t(i) * bps,
                 f.extended_data[c] + std::size_t(i + 1) * bps);
}

TDecoded DecodeWithOwnReader(const std::string& path)
{
  TDecoded r;
  auto f = SourceOf({path});
  // A file that can't be opened gives an empty result, which then fails the caller's comparisons.
  if (!f->open() || !f->re_open()) return r;
  r.format = f->own_format() ? f->own_format()->name : "";
  std::map<int, AvCodecContextPtr> dec;
  for (int i = 0; i < f->av_stream_count(); ++i) {
    const AVCodecParameters* p = f->context()->streams[i]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (!codec) continue;
    AvCodecContextPtr c(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(c.get(), p);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      r.width = p->width;
      r.height = p->height;
    }
    // A stream enters the map only once its decoder is open. Packets of other streams are neither
    // counted nor decoded below.
    if (avcodec_open2(c.get(), codec, nullptr) == 0) dec[i] = std::move(c);
  }
  AvPacketPtr pkt(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  // Drains the decoder until it wants more input or has ended, since one packet can yield no frame
  // or several.
  auto take = [&](AVCodecContext* c) {
    while (avcodec_receive_frame(c, frame.get()) >= 0) {
      if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        std::vector<std::uint8_t> planes;
        for (int p = 0; p < 3; ++p) {
          // The chroma planes of 4:2:0 pictures have half the size, rounded up. Rows are copied by
          // width and not by linesize, because padding at the row ends would change the hash. For
          // 176 x 144 that is 25344 + 2 x 6336 = 38016 bytes.
          const int w = p ? (frame->width + 1) / 2 : frame->width,
                    h = p ? (frame->height + 1) / 2 : frame->height;
          for (int y = 0; y < h; ++y)
            planes.insert(planes.end(), frame->data[p] + std::ptrdiff_t(y) * frame->linesize[p],
                          frame->data[p] + std::ptrdiff_t(y) * frame->linesize[p] + w);
        }
        r.pictures.push_back(Md5(planes));
      } else {
        AppendInterleaved(*frame, r.audio);
      }
      av_frame_unref(frame.get());
    }
  };
  while (f->read_packet(pkt.get())) {
    auto it = dec.find(pkt->stream_index);
    if (it != dec.end()) {
      if (it->second->codec_type == AVMEDIA_TYPE_VIDEO) {
        ++r.video_packets;
        r.video_pts.push_back(pkt->pts);
      } else {
        ++r.audio_packets;
      }
      // A packet the decoder rejects has already been counted, but adds no picture or sound.
      if (avcodec_send_packet(it->second.get(), pkt.get()) >= 0) take(it->second.get());
    }
    av_packet_unref(pkt.get());
  }
  // An empty packet tells a decoder that the input has ended. Without it, pictures still held back
  // for reordering would be missing from the result.
  for (auto& [i, c] : dec) {
    avcodec_send_packet(c.get(), nullptr);
    take(c.get());
  }
  return r;
}

class RealMediaFiles : public ::testing::TestWithParam<TRmCase>
{
protected:
  void SetUp() override { InitFFmpegLibraries(true, false); }
  // The case name is part of the file name, so the two parameter sets don't share a file.
  std::string Fixture() { return MakeMedia(std::string("rm_") + GetParam().name + ".rm", GetParam().args); }
};

TEST_P(RealMediaFiles, DecodeToWhatFFmpegMakesOfThem)
{
  const std::string path = Fixture();
  ASSERT_FALSE(path.empty());
  const TDecoded got = DecodeWithOwnReader(path);
  // Shows that the own reader opened the file; otherwise the comparisons below could pass on
  // FFmpeg's demuxer.
  EXPECT_EQ(got.format, "Real");
  // The coded size reaches the decoder; FFmpeg's rv decoders need it.
  EXPECT_EQ(got.width, GetParam().video == AV_CODEC_ID_RV10 ? 176 : 320);
  EXPECT_EQ(got.height, GetParam().video == AV_CODEC_ID_RV10 ? 144 : 240);
  const auto pictures = FFmpegPictureHashes(path);
  // 3 s at 25 pictures per second. The fixed count also catches an ffmpeg run that printed
  // nothing.
  ASSERT_EQ(pictures.size(), 75u);
  EXPECT_EQ(got.pictures, pictures);
  // Video times are the data packets' milliseconds, as FFmpeg's reader gives them.
  std::istringstream in(
      RunCommand("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + path + "'"));
  std::vector<std::int64_t> pts;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) pts.push_back(std::atoll(line.c_str()));
  EXPECT_EQ(got.video_pts, pts);
  const auto out = TestFolder() / "audio.raw";
  // The raw format has to be the decoder's own sample type, 32-bit float for AC-3 and 16-bit for
  // 14.4, or the bytes could not be equal.
  RunCommand("ffmpeg -v error -y -i '" + path + "' -map 0:a -f " +
             std::string(GetParam().audio == AV_CODEC_ID_AC3 ? "f32le" : "s16le") + " '" + out.string() +
             "'");
  std::ifstream a(out, std::ios::binary);
  const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(a), {}};
  // Two empty results would compare equal, so a failed ffmpeg run must stop the test here.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got.audio.size(), expected.size());
  EXPECT_TRUE(got.audio == expected);
}

TEST_P(RealMediaFiles, SeekLandsOnAKeyFrameAtOrBeforeTheTime)
{
  const std::string path = Fixture();
  auto f = SourceOf({path});
  ASSERT_TRUE(f->open());
  ASSERT_TRUE(f->re_open());
  ASSERT_TRUE(f->seek(1500000)); // 1.5 s
  AvPacketPtr pkt(av_packet_alloc());
  bool video = false;
  // Audio packets may come first after the seek; the checks apply to the first video packet.
  while (!video && f->read_packet(pkt.get())) {
    if (f->context()->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      video = true;
      EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
      // The seek takes microseconds, the packet times are milliseconds. With key frames every 0.4
      // s the one at 1200 is expected: 1600 is too late, and 800 would fail the next check.
      EXPECT_LE(pkt->pts, 1500);
      EXPECT_GT(pkt->pts, 1000) << "the key frame nearest before, GOPs being 0.4 s";
    }
    av_packet_unref(pkt.get());
  }
  EXPECT_TRUE(video);
}

INSTANTIATE_TEST_SUITE_P(Files, RealMediaFiles, ::testing::ValuesIn(kRmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- byte-built files ------------------------------------------------------------------------

class TWriter
{
public:
  // Keeps just the low byte, which be16 relies on: 0x1234 is written as 0x12, then 0x34. Values up
  // to 65535, such as a sample rate of 44100, therefore fit in be16.
  void u8(int v) { b.push_back(std::uint8_t(v)); }
  void be16(int v)
  {
    u8(v >> 8);
    u8(v);
  }
  void be32(std::uint32_t v)
  {
    be16(int(v >> 16));
    be16(int(v & 0xFFFF));
  }
  void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  // The length takes one byte, so the text can have at most 255 characters.
  void str8(const std::string& s)
  {
    u8(int(s.size()));
    text(s);
  }
  // A chunk: tag, then its size filled in when it ends.
  std::size_t begin(const char* tag)
  {
    // An offset and not a pointer, because the vector may move its memory while the chunk grows.
    const std::size_t at = b.size();
    text(tag);
    be32(0);
    be16(0);
    return at;
  }
  // The size counts from the tag on, including the 10 bytes begin() wrote. It goes in high byte
  // first: 300 becomes 00 00 01 2C. Call it once the chunk's last byte is written and before the
  // next chunk begins.
  void end(std::size_t at)
  {
    const std::uint32_t size = std::uint32_t(b.size() - at);
    for (int i = 0; i < 4; ++i)
      b[at + 4 + std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
  }
  std::vector<std::uint8_t> b;
};

struct TAudioStreamDesc
{
  const char* fourcc;
  const char* interleaver;
  // Written to the file unchecked, so a test can describe impossible groups. A version 3 header
  // has no place for these, for the sample rate or for the codec data; there they have no effect.
  int h, w, sps, cfs;
  int sample_rate = 44100;
  std::vector<std::uint8_t> codec_data;
  int version = 4;
};

// A file with one version-4 RealAudio stream and the given data packets (time, key, payload).
struct TDataPacket
{
  std::uint32_t ts;
  // Sets the packet's key flag and gives it an entry in the index, if one is written.
  bool key;
  std::vector<std::uint8_t> payload;
};

// Chunks are appended in file order, so the vector's size is always the file offset of the next
// byte. The index position is known last and is patched into the PROP chunk at the end; without an
// index that field stays 0.
std::vector<std::uint8_t> BuildAudioFile(const TAudioStreamDesc& a, const std::vector<TDataPacket>& packets,
                                         bool with_index)
{
  TWriter w;
  w.text(".RMF");
  // The size of this first chunk: 4 for the tag, 4 for the size, 2 for the version and two fields
  // of 4 make 18.
  w.be32(18);
  w.be16(0);
  w.be32(0);
  w.be32(4);
  std::size_t prop = w.begin("PROP");
  for (int i = 0; i < 4; ++i)
    w.be32(0);
  w.be32(std::uint32_t(packets.size()));
  w.be32(10000); // duration
  w.be32(0);
  const std::size_t index_field = w.b.size();
  w.be32(0); // index offset, filled below
  w.be32(0);
  w.be16(1);
  w.be16(0);
  w.end(prop);
  std::size_t mdpr = w.begin("MDPR");
  w.be16(0); // stream 0
  for (int i = 0; i < 5; ++i)
    w.be32(0);
  w.be32(0);
  w.be32(10000);
  w.str8("audio");
  w.str8("audio/x-pn-realaudio");
  // Built in a writer of its own because its length has to stand in front of it.
  TWriter c;
  c.be32(0x2E7261FD);
  if (a.version == 3) { // ends at its FourCC
    c.be16(3);
    for (int i = 0; i < 16; ++i)
      c.u8(0);
    // The version 3 test looks for this text in the title metadata.
    c.str8("Title three");
    c.str8("");
    c.str8("");
    c.u8(0); // no comment
    c.u8(0);
    c.str8(a.fourcc);
  } else {
    c.be16(4);
    c.be16(0);
    c.be32(0);
    c.be32(0);
    c.be16(4);
    c.be32(0);
    c.be16(0); // flavor
    c.be32(std::uint32_t(a.cfs));
    for (int i = 0; i < 3; ++i)
      c.be32(0);
    c.be16(a.h);
    c.be16(a.w);
    c.be16(a.sps);
    c.be16(0);
    c.be16(a.sample_rate);
    c.be16(0);
    c.be16(16);
    c.be16(2);
    c.str8(a.interleaver);
    c.str8(a.fourcc);
    c.u8(0);
    c.u8(0);
    c.u8(0);
    c.be32(std::uint32_t(a.codec_data.size()));
    c.b.insert(c.b.end(), a.codec_data.begin(), a.codec_data.end());
  }
  w.be32(std::uint32_t(c.b.size()));
  w.b.insert(w.b.end(), c.b.begin(), c.b.end());
  w.end(mdpr);
  std::size_t data = w.begin("DATA");
  w.be32(std::uint32_t(packets.size()));
  w.be32(0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
  for (const auto& p : packets) {
    // Taken before the packet header is written, so the entry points at the packet's first byte.
    if (p.key) index.push_back({p.ts, std::uint32_t(w.b.size())});
    w.be16(0);
    // The length includes the packet's own header of 2 + 2 + 2 + 4 + 1 + 1 = 12 bytes, so a
    // payload of 4 gives 16.
    w.be16(int(12 + p.payload.size()));
    w.be16(0);
    w.be32(p.ts);
    w.u8(0);
    w.u8(p.key ? 2 : 0);
    w.b.insert(w.b.end(), p.payload.begin(), p.payload.end());
  }
  w.end(data);
  if (with_index) {
    // The index starts at the current end of the file; its offset overwrites the zero left in
    // PROP, high byte first.
    const std::uint32_t at = std::uint32_t(w.b.size());
    for (int i = 0; i < 4; ++i)
      w.b[index_field + std::size_t(i)] = std::uint8_t(at >> (24 - 8 * i));
    std::size_t indx = w.begin("INDX");
    w.be32(std::uint32_t(index.size()));
    w.be16(0);
    w.be32(0);
    for (const auto& [ts, pos] : index) {
      w.be16(0);
      w.be32(ts);
      w.be32(pos);
      w.be32(0);
    }
    w.end(indx);
  }
  return w.b;
}

// The own reader over bytes in memory.
class TMemoryRead
{
public:
  // The callbacks get this object's address, so it must stay where it is while the context is in
  // use. The header is read here and its result kept; check header() before asking for packets.
  explicit TMemoryRead(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes))
  {
    // The buffer must come from av_malloc, since the I/O context may free it and put another in
    // its place.
    auto* buf = static_cast<std::uint8_t*>(av_malloc(4096));
    pb_ = avio_alloc_context(buf, 4096, 0, this, &Read, nullptr, &Seek);
    ctx_ = avformat_alloc_context();
    ctx_->pb = pb_;
    // Marks the I/O context as the caller's, so libavformat leaves it to the destructor.
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
    demuxer_ = CreateRealMediaDemuxer();
    header_ = demuxer_->read_header(ctx_, nullptr);
  }
  ~TMemoryRead()
  {
    // The demuxer goes first, while the context it worked on still exists. The buffer is freed
    // through pb_, because it may no longer be the one allocated in the constructor, and
    // avio_context_free does not release it.
    demuxer_.reset();
    avformat_free_context(ctx_);
    av_freep(&pb_->buffer);
    avio_context_free(&pb_);
  }
  int header() const { return header_; }
  AVFormatContext* ctx() const { return ctx_; }
  IOwnDemuxer& demuxer() { return *demuxer_; }
  // Every packet to the end: payload and time.
  std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>> All()
  {
    std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>> r;
    AvPacketPtr pkt(av_packet_alloc());
    // Stops at an error as well as at the end, so callers check the number of packets.
    while (demuxer_->read_packet(ctx_, pkt.get()) == 0) {
      // The bytes are copied because the packet's data is released in the next step.
      r.push_back({std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts});
      av_packet_unref(pkt.get());
    }
    return r;
  }

private:
  static int Read(void* opaque, std::uint8_t* buf, int size)
  {
    auto* self = static_cast<TMemoryRead*>(opaque);
    // A position beyond the end counts as the end, which keeps the subtraction from wrapping
    // around.
    const std::size_t left = self->bytes_.size() - std::min(self->pos_, self->bytes_.size());
    const std::size_t n = std::min<std::size_t>(std::size_t(size), left);
    // The end is reported by this code; a callback must not return 0 for it.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, self->bytes_.data() + self->pos_, n);
    self->pos_ += n;
    return int(n);
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
  {
    auto* self = static_cast<TMemoryRead*>(opaque);
    // A question for the size, not a move: the position stays as it is.
    if (whence == AVSEEK_SIZE) return std::int64_t(self->bytes_.size());
    std::int64_t to = whence == SEEK_CUR   ? std::int64_t(self->pos_) + offset
                      : whence == SEEK_END ? std::int64_t(self->bytes_.size()) + offset
                                           : offset;
    // A target before the start is refused and the position kept. One past the end is accepted,
    // and the next read then reports the end.
    if (to < 0) return -1;
    self->pos_ = std::size_t(to);
    return to;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  AVIOContext* pb_ = nullptr;
  AVFormatContext* ctx_ = nullptr;
  std::unique_ptr<IOwnDemuxer> demuxer_;
  int header_ = 0;
};

TEST(RealMediaGroups, GenrBlocksLandAtTheirPlacesInTheGroup)
{
  // h = 2, w = 4, sps = 2: packet k = 0 fills offsets 0 and 4, k = 1 offsets 2 and 6.
  const TAudioStreamDesc cook{"cook", "genr", 2, 4, 2, 4, 44100, {1, 2, 3, 4, 5, 6, 7, 8}};
  TMemoryRead r(BuildAudioFile(cook,
                               {{0, true, {0xA0, 0xA1, 0xB0, 0xB1}},
                                {20, false, {0xC0, 0xC1, 0xD0, 0xD1}},
                                {40, true, {1, 1, 2, 2}},
                                {60, false, {3, 3, 4, 4}}},
                               false));
  ASSERT_EQ(r.header(), 0);
  const AVCodecParameters* p = r.ctx()->streams[0]->codecpar;
  EXPECT_EQ(p->codec_id, AV_CODEC_ID_COOK);
  EXPECT_EQ(p->extradata_size, 8);
  EXPECT_EQ(p->block_align, 2);
  const auto packets = r.All();
  // Four data packets make two groups of h x w = 8 bytes. Each comes out whole with the time of
  // its first data packet, so 0 and 40, while 20 and 60 don't appear.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].first, (std::vector<std::uint8_t>{0xA0, 0xA1, 0xC0, 0xC1, 0xB0, 0xB1, 0xD0, 0xD1}));
  EXPECT_EQ(packets[0].second, 0);
  EXPECT_EQ(packets[1].first, (std::vector<std::uint8_t>{1, 1, 3, 3, 2, 2, 4, 4}));
  EXPECT_EQ(packets[1].second, 40);
}

TEST(RealMediaGroups, ASeekStartsANewGroup)
{
  // Groups of 3 packets; the seek lands on the group of time 60 while the previous group
  // was cut after one packet. Without starting anew, that packet's place would be wrong.
  const TAudioStreamDesc cook{"cook", "genr", 3, 2, 2, 2, 44100, {}};
  std::vector<TDataPacket> packets;
  // Packet i holds the byte i twice, which makes its place in the group visible. Packets 0 and 3
  // are key packets, so the index has entries for 0 and 60 ms.
  for (int i = 0; i < 6; ++i)
    packets.push_back({std::uint32_t(20 * i), i % 3 == 0, {std::uint8_t(i), std::uint8_t(i)}});
  TMemoryRead r(BuildAudioFile(cook, packets, true));
  ASSERT_EQ(r.header(), 0);
  AvPacketPtr pkt(av_packet_alloc());
  // Read one data packet's worth: nothing is whole yet. Then seek to 60 ms.
  ASSERT_EQ(r.demuxer().read_packet(r.ctx(), pkt.get()), 0);
  av_packet_unref(pkt.get());
  ASSERT_EQ(r.demuxer().read_seek(r.ctx(), 0, 60, 0), 0);
  const auto after = r.All();
  // From 60 ms on, packets 3, 4 and 5 are left, exactly one group.
  ASSERT_EQ(after.size(), 1u);
  // genr, h = 3, w = 2, sps = 2: k = 0 at 0, k = 1 at sps x ((h+1)/2) = 4, k = 2 at 2.
  EXPECT_EQ(after[0].first, (std::vector<std::uint8_t>{3, 3, 5, 5, 4, 4}));
  EXPECT_EQ(after[0].second, 60);
}

TEST(RealMediaGroups, AacSubPacketsCarryTheirOwnTimes)
{
  const TAudioStreamDesc aac{"raac", "genr", 1, 1, 1, 1, 48000, {0x00, 0x11, 0x90}};
  // One data packet with three sub-packets of 2, 3 and 1 bytes.
  TMemoryRead r(BuildAudioFile(aac, {{1000, true, {0x00, 0x30, 0, 2, 0, 3, 0, 1, 1, 1, 2, 2, 2, 3}}}, false));
  ASSERT_EQ(r.header(), 0);
  const AVCodecParameters* p = r.ctx()->streams[0]->codecpar;
  EXPECT_EQ(p->codec_id, AV_CODEC_ID_AAC);
  // The first of the three codec data bytes is dropped, and 0x11 0x90 remain as the decoder's
  // configuration.
  ASSERT_EQ(p->extradata_size, 2);
  EXPECT_EQ(p->extradata[0], 0x11);
  const auto packets = r.All();
  // The 3 in the payload's 0x30 is the number of sub-packets. Three 16-bit sizes follow (2, 3, 1),
  // then the six bytes they divide up.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].first, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(packets[1].first, (std::vector<std::uint8_t>{2, 2, 2}));
  EXPECT_EQ(packets[2].first, (std::vector<std::uint8_t>{3}));
  // 1024 samples at 48000 Hz are 21.33 ms.
  EXPECT_EQ(packets[0].second, 1000);
  EXPECT_EQ(packets[1].second, 1021);
  // Rounded from the full distance: 2 x 21.33 = 42.67 gives 43. Adding a rounded 21 twice would
  // give 1042.
  EXPECT_EQ(packets[2].second, 1043);
}

TEST(RealMediaGroups, VersionThreeAudioIsSpeechAt8000Hz)
{
  // The 8000 here never reaches the file, since a version 3 header is written without a rate. The
  // rate, the single channel and the block size checked below must come from the reader itself.
  TAudioStreamDesc v3{"lpcJ", "", 0, 0, 0, 0, 8000, {}, 3};
  std::vector<std::uint8_t> blocks(40);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    blocks[i] = std::uint8_t(i);
  TMemoryRead r(BuildAudioFile(v3, {{0, true, blocks}, {40, true, blocks}}, false));
  ASSERT_EQ(r.header(), 0);
  const AVCodecParameters* p = r.ctx()->streams[0]->codecpar;
  EXPECT_EQ(p->codec_id, AV_CODEC_ID_RA_144);
  EXPECT_EQ(p->sample_rate, 8000);
  EXPECT_EQ(p->ch_layout.nb_channels, 1);
  EXPECT_EQ(p->block_align, 20);
  const AVDictionaryEntry* title = av_dict_get(r.ctx()->metadata, "title", nullptr, 0);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->value, "Title three");
  const auto packets = r.All();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].first, blocks);
  EXPECT_EQ(packets[1].second, 40);
  // FFmpeg's 14.4 decoder takes the blocks: 160 samples each.
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_RA_144);
  // The decoder is set up from nothing but the reader's parameters, so a wrong rate, channel count
  // or block size would show here.
  AvCodecContextPtr c(avcodec_alloc_context3(dec));
  ASSERT_GE(avcodec_parameters_to_context(c.get(), p), 0);
  ASSERT_EQ(avcodec_open2(c.get(), dec, nullptr), 0);
  AvPacketPtr pkt(av_packet_alloc());
  ASSERT_EQ(av_new_packet(pkt.get(), 40), 0);
  std::memcpy(pkt->data, blocks.data(), 40);
  ASSERT_GE(avcodec_send_packet(c.get(), pkt.get()), 0);
  AvFramePtr frame(av_frame_alloc());
  int samples = 0;
  while (avcodec_receive_frame(c.get(), frame.get()) >= 0)
    samples += frame->nb_samples;
  // 40 bytes are two blocks of 20, and 2 x 160 = 320.
  EXPECT_EQ(samples, 320);
}

TEST(RealMediaGroups, UnusableGroupsAreRefused)
{
  struct
  {
    TAudioStreamDesc desc;
    // The expected result of reading the header. With an error there is no stream to look at, so
    // refused is not checked for that case.
    int header;
    // The header is read without error, but the stream is left with no codec.
    bool refused;
  } cases[] = {
      {{"cook", "genr", 40000, 60000, 2, 2, 44100, {}}, AVERROR(EIO), false}, // overflowing group
      {{"cook", "genr", 0, 600, 2, 2, 44100, {}}, 0, true},                   // no height
      {{"cook", "genr", 16, 600, 0, 2, 44100, {}}, 0, true},                  // no sub-packet size
      {{"cook", "genr", 16, 600, 60, 2, 44100, {}}, 0, false},                // a sound one
  };
  for (const auto& c : cases) {
    TMemoryRead r(BuildAudioFile(c.desc, {{0, true, std::vector<std::uint8_t>(60, 1)}}, false));
    EXPECT_EQ(r.header(), c.header) << c.desc.h << " x " << c.desc.w;
    if (r.header() != 0) continue;
    EXPECT_EQ(r.ctx()->streams[0]->codecpar->codec_id == AV_CODEC_ID_NONE, c.refused) << c.desc.h;
    // Refused streams are read to the end too, with a payload of 60 bytes that is shorter than the
    // 600 declared.
    EXPECT_NO_FATAL_FAILURE(r.All());
  }
}

TEST(RealMediaParts, NumbersAndSiprNibbles)
{
  const std::uint8_t a[] = {0x40, 0x10};
  std::int64_t left = 2;
  std::size_t pos = 0;
  // The bit 0x4000 marks a number of two bytes and is removed from the value: 0x4010 gives 0x10.
  EXPECT_EQ(RmGetNum(a, left, pos), 0x0010u);
  EXPECT_EQ(pos, 2u);
  const std::uint8_t b[] = {0x00, 0x01, 0x00, 0x02};
  left = 4;
  pos = 0;
  // Without that bit the first two bytes are the high half of a four-byte number.
  EXPECT_EQ(RmGetNum(b, left, pos), 0x00010002u);
  EXPECT_EQ(pos, 4u);
  left = 3;
  pos = 0;
  // Three bytes can't hold the second half, so the first half is returned as it is and just two
  // bytes are used up.
  EXPECT_EQ(RmGetNum(b, left, pos), 1u);
  EXPECT_EQ(pos, 2u);

  // Blocks of one nibble (h x w x 2 = 96): nibble 0 trades with 63, 1 with 22.
  std::vector<std::uint8_t> g(48);
  // Nibble x gets the value x % 16, the low half of each byte coming first: byte 1 holds nibbles 2
  // and 3 and is 0x32.
  for (std::size_t i = 0; i < g.size(); ++i)
    g[i] = std::uint8_t(((2 * i + 1) % 16) << 4 | ((2 * i) % 16));
  auto nibble = [&g](int x) { return (g[std::size_t(x / 2)] >> (4 * (x & 1))) & 0xF; };
  RmSiprReorder(g.data(), g.size(), 1);
  // Values repeat every 16 nibbles, so nibble 63 is recognised by its 15 and nibble 22 by its 6.
  EXPECT_EQ(nibble(0), 63 % 16);
  EXPECT_EQ(nibble(63), 0);
  EXPECT_EQ(nibble(1), 22 % 16);
  EXPECT_EQ(nibble(22), 1);
  EXPECT_EQ(nibble(4), 4) << "nibbles in no pair stay";
}

TEST(RealMediaParts, Probe)
{
  // FFmpeg expects zeroed padding behind the probed bytes, so the array is longer than the size
  // given to the probe.
  std::uint8_t buf[7 + AVPROBE_PADDING_SIZE] = {'.', 'R', 'M', 'F', 0, 0, 0};
  AVProbeData pd{"x.rm", buf, 6, nullptr};
  // Six bytes are too few even though the tag is complete; the seventh makes the difference.
  EXPECT_EQ(RmProbe(&pd), 0);
  pd.buf_size = 7;
  EXPECT_EQ(RmProbe(&pd), 100);
  // The tag alone is not enough: a nonzero byte right after it makes the probe decline.
  buf[4] = 1;
  EXPECT_EQ(RmProbe(&pd), 0);
}

} // namespace
} // namespace qv::test
