// The FLAC reader against FFmpeg's own flac demuxer and decoder on files ffmpeg writes, and on
// copies edited byte by byte into variable-block-size streams and damaged ones.
#include "input_support.h"

#include "input/ffmpeg_binding.h"
#include "input/flac_demuxer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::test {
namespace {

// What the two readers are compared on, packet by packet. Times count samples, so they match
// exactly without rounding.
struct TPacketInfo
{
  std::int64_t pts = 0, pos = 0;
  int size = 0;
  bool operator==(const TPacketInfo& o) const { return pts == o.pts && pos == o.pos && size == o.size; }
};

// Lets a failed comparison print packets as numbers; it has to live in the type's own namespace
// for the test library to find it.
std::ostream& operator<<(std::ostream& os, const TPacketInfo& p)
{
  return os << "{pts " << p.pts << ", pos " << p.pos << ", size " << p.size << "}";
}

// FFmpeg's flac demuxer (with its parser): packets in the 1/rate time base.
std::vector<TPacketInfo> FFmpegPackets(const std::string& path)
{
  std::vector<TPacketInfo> r;
  std::istringstream in(
      RunCommand("ffprobe -v error -f flac -show_entries packet=pts,pos,size -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    TPacketInfo p;
    // ffprobe prints the columns in its own order, pts, size, pos, whatever order the command asks
    // for. A line with one of them missing is left out.
    if (std::sscanf(line.c_str(), "%ld,%d,%ld", &p.pts, &p.size, &p.pos) == 3) r.push_back(p);
  }
  return r;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& b)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The packets of the program's reader, and the samples FFmpeg's decoder makes of them,
// interleaved as signed 16-bit.
struct TOwnRead
{
  std::vector<TPacketInfo> packets;
  std::vector<std::uint8_t> pcm;
  // Set when the source was opened by the reader named FLAC. Without it, a fallback to FFmpeg's
  // demuxer would match FFmpeg's packets and go unnoticed.
  bool own = false;
};

// Brings decoded frames into the layout of ffmpeg's s16le output, so the two buffers can be
// compared byte for byte. Samples must be 2 or 4 bytes wide, since anything but 2 is read as 4.
void AppendPcm(const AVFrame& f, std::vector<std::uint8_t>& out)
{
  const int ch = f.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(AVSampleFormat(f.format));
  const int bps = av_get_bytes_per_sample(AVSampleFormat(f.format));
  for (int i = 0; i < f.nb_samples; ++i)
    for (int c = 0; c < ch; ++c) {
      // Planar frames keep one plane per channel; interleaved ones keep all channels in the first
      // plane, one after another.
      const std::uint8_t* p = planar ? f.extended_data[c] + std::size_t(i) * bps
                                     : f.extended_data[0] + (std::size_t(i) * ch + c) * bps;
      // Wide samples are aligned to the top of 32 bits, so the upper half is the 16-bit value:
      // 0x12340000 gives 0x1234.
      const int v =
          bps == 2 ? int(std::int16_t(p[0] | (p[1] << 8)))
                   : int(std::int32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24)) >> 16);
      out.push_back(std::uint8_t(v & 0xFF));
      out.push_back(std::uint8_t((v >> 8) & 0xFF));
    }
}

TOwnRead OwnRead(const std::string& path)
{
  TOwnRead r;
  auto f = SourceOf({path});
  // On failure the result stays empty with own false, which makes the callers' comparisons fail.
  if (!f->open() || !f->re_open()) return r;
  r.own = f->own_format() && std::string(f->own_format()->name) == "FLAC";
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
  AvCodecContextPtr c(avcodec_alloc_context3(dec));
  // The stream header reaches the decoder through these parameters, so they must be copied before
  // the codec is opened.
  avcodec_parameters_to_context(c.get(), f->context()->streams[0]->codecpar);
  if (avcodec_open2(c.get(), dec, nullptr) < 0) return r;
  AvPacketPtr pkt(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  while (f->read_packet(pkt.get())) {
    // Recorded before decoding, so a packet the decoder refuses still shows up in the list.
    r.packets.push_back({pkt->pts, pkt->pos, pkt->size});
    if (avcodec_send_packet(c.get(), pkt.get()) >= 0)
      while (avcodec_receive_frame(c.get(), frame.get()) >= 0)
        AppendPcm(*frame, r.pcm);
    av_packet_unref(pkt.get());
  }
  return r;
}

std::vector<std::uint8_t> FFmpegPcm(const std::string& path)
{
  // The name is fixed, so a second call in the same folder overwrites the file; the samples are
  // returned from memory and don't depend on it.
  const auto out = TestFolder() / "ffmpeg.pcm";
  RunCommand("ffmpeg -v error -y -f flac -i '" + path + "' -f s16le '" + out.string() + "'");
  return ReadAll(out.string());
}

// The name goes into both the file name and the test name, so it must be unique and hold letters,
// digits and underscores only. The single tests further down pick cases by index, so reordering
// the table changes what they run on.
struct TFlacCase
{
  const char* name;
  const char* args;
};

// Mono and 5.1 headers carry channel codes 0 and 5; 11025 Hz and 1000-sample blocks are read
// from the header's end (rate code 13, block-size code 7).
const TFlacCase kCases[] = {
    {"mono_11025",
     "-f lavfi -i sine=frequency=300:sample_rate=11025 -t 3 -ac 1 -c:a flac -frame_size 1000 -f flac"},
    {"stereo_44100", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -ac 2 -c:a flac -f flac"},
    {"surround_48000", "-f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.3:seed=1 -t 2 -af "
                       "aformat=channel_layouts=5.1 -c:a flac -f flac"},
    {"mono_22050_192",
     "-f lavfi -i sine=frequency=1000:sample_rate=22050 -t 1 -ac 1 -c:a flac -frame_size 192 -f flac"},
};

std::string Fixture(const TFlacCase& c)
{
  return MakeMedia(std::string("flac_") + c.name + ".flac", c.args);
}

class FlacFiles : public ::testing::TestWithParam<TFlacCase>
{
protected:
  void SetUp() override { InitFFmpegLibraries(true, false); }
};

TEST_P(FlacFiles, SameFramesAndSamplesAsFFmpeg)
{
  const std::string path = Fixture(GetParam());
  ASSERT_FALSE(path.empty());
  const auto expected = FFmpegPackets(path);
  ASSERT_GT(expected.size(), 5u);
  const TOwnRead got = OwnRead(path);
  EXPECT_TRUE(got.own) << "the own reader comes ahead of FFmpeg's";
  EXPECT_EQ(got.packets, expected);
  const auto pcm = FFmpegPcm(path);
  ASSERT_FALSE(pcm.empty());
  // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not the whole buffers.
  EXPECT_TRUE(got.pcm == pcm) << got.pcm.size() << " bytes against " << pcm.size();
}

// Ten times inside one frame land on that frame, as FFmpeg's reader seeking backwards does.
TEST_P(FlacFiles, SeeksInsideAFrameLandOnIt)
{
  const std::string path = Fixture(GetParam());
  const auto frames = FFmpegPackets(path);
  ASSERT_GT(frames.size(), 6u);
  auto f = SourceOf({path});
  ASSERT_TRUE(f->open());
  ASSERT_TRUE(f->re_open());
  const int rate = f->context()->streams[0]->codecpar->sample_rate;
  const TPacketInfo& target = frames[frames.size() / 2];
  // The length of the target frame, taken from the start of the next one; the frame count checked
  // above makes sure there is a next one.
  const std::int64_t span = frames[frames.size() / 2 + 1].pts - target.pts;
  AVFormatContext* ff = nullptr;
  ASSERT_EQ(avformat_open_input(&ff, path.c_str(), av_find_input_format("flac"), nullptr), 0);
  AvPacketPtr pkt(av_packet_alloc());
  for (int i = 0; i < 10; ++i) {
    // Sample times strictly inside the frame, as microseconds that do not round out of it.
    const std::int64_t sample = target.pts + 1 + (span - 2) * i / 9;
    // Rounded up so that turning the time back into samples does not fall short. At 11025 Hz
    // sample 1 lies at 90.7 us: 91 us still means sample 1, while 90 us would mean sample 0.
    const std::int64_t us = (sample * 1000000 + rate - 1) / rate;
    ASSERT_TRUE(f->seek(us));
    ASSERT_TRUE(f->read_packet(pkt.get()));
    const std::int64_t own_pts = pkt->pts;
    av_packet_unref(pkt.get());
    // FFmpeg's seek takes the time in the stream's own base, here samples, while the program's
    // seek takes microseconds.
    ASSERT_GE(av_seek_frame(ff, 0, sample, AVSEEK_FLAG_BACKWARD), 0);
    ASSERT_EQ(av_read_frame(ff, pkt.get()), 0);
    EXPECT_EQ(own_pts, target.pts) << "sample " << sample;
    EXPECT_EQ(own_pts, pkt->pts) << "sample " << sample;
    av_packet_unref(pkt.get());
  }
  avformat_close_input(&ff);
  // Back to the start by bytes, as the reading loop rewinds.
  ASSERT_TRUE(f->reset_seek());
  ASSERT_TRUE(f->read_packet(pkt.get()));
  EXPECT_EQ(pkt->pts, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FlacFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::uint8_t Crc8(const std::uint8_t* d, std::size_t n)
{
  return std::uint8_t(av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, d, n));
}

// av_crc returns this CRC with its two bytes swapped; swapping them back gives the value that is
// stored high byte first at the end of a frame.
std::uint16_t Crc16(const std::uint8_t* d, std::size_t n)
{
  return std::uint16_t(av_bswap16(std::uint16_t(av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, d, n))));
}

// A frame header's coded number (the bytes after the first four).
std::size_t CodedNumberLength(std::uint8_t b0)
{
  // As in UTF-8, a byte below 0x80 stands alone; otherwise the leading one bits give the length,
  // so 0xC2 (binary 11000010) starts two bytes.
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  while (b0 & (0x80 >> n))
    ++n;
  return n;
}

// Writes a number in the extended UTF-8 form of FLAC headers. With n bytes there is room for 5n+1
// bits: 11 for two, 16 for three, 36 for seven. 44100 needs three bytes and becomes EA B1 84.
std::vector<std::uint8_t> CodeNumber(std::uint64_t v)
{
  if (v < 0x80) return {std::uint8_t(v)};
  int n = 2;
  while (n < 7 && v >= (std::uint64_t(1) << (5 * n + 1)))
    ++n;
  std::vector<std::uint8_t> b(static_cast<std::size_t>(n));
  for (int i = n - 1; i > 0; --i) {
    b[std::size_t(i)] = std::uint8_t(0x80 | (v & 0x3F));
    v >>= 6;
  }
  // The shift leaves n ones at the top of the low byte, 0xE0 for three bytes, and the bits still
  // left in v fill the rest.
  b[0] = std::uint8_t((0xFF00 >> n) | v);
  return b;
}

// Rewrites every frame of a fixed-block-size file as a variable-block-size one: sync 0xFFF9
// and the first sample number in place of the frame number, CRCs made anew.
std::string VariableBlockCopy(const std::string& path, const std::vector<TPacketInfo>& frames)
{
  const auto in = ReadAll(path);
  // Everything ahead of the first frame, the marker and the metadata blocks, is kept as it is.
  std::vector<std::uint8_t> out(in.begin(), in.begin() + frames[0].pos);
  for (const auto& fr : frames) {
    const std::uint8_t* f = in.data() + fr.pos;
    const std::size_t nlen = CodedNumberLength(f[4]);
    const int bs_code = f[2] >> 4, rate_code = f[2] & 0xF;
    // Some codes put the real value at the end of the header: block-size code 6 adds one byte and
    // 7 adds two, rate code 12 adds one, 13 and 14 add two. These bytes must be carried over
    // between the number and the CRC-8.
    const std::size_t extra = (bs_code == 6   ? 1
                               : bs_code == 7 ? 2
                                              : 0) +
                              (rate_code == 12                    ? 1
                               : rate_code > 12 && rate_code < 15 ? 2
                                                                  : 0);
    std::vector<std::uint8_t> frame = {0xFF, 0xF9, f[2], f[3]};
    const auto num = CodeNumber(std::uint64_t(fr.pts));
    frame.insert(frame.end(), num.begin(), num.end());
    frame.insert(frame.end(), f + 4 + nlen, f + 4 + nlen + extra);
    // The CRC-8 covers the header bytes before it, so it can only be made once the new number and
    // the extra bytes are in place.
    frame.push_back(Crc8(frame.data(), frame.size()));
    const std::size_t body = 4 + nlen + extra + 1;
    // Copying starts after the old CRC-8 and stops before the old CRC-16 in the last two bytes.
    // The new CRC-16 covers the whole frame, the new CRC-8 included, and so comes last.
    frame.insert(frame.end(), f + body, f + fr.size - 2);
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(std::uint8_t(crc >> 8));
    frame.push_back(std::uint8_t(crc & 0xFF));
    out.insert(out.end(), frame.begin(), frame.end());
  }
  const auto copy = TestFolder() / "variable.flac";
  WriteAll(copy.string(), out);
  return copy.string();
}

TEST(FlacReader, VariableBlockSizeStreamsReadLikeFFmpeg)
{
  InitFFmpegLibraries(true, false);
  const std::string fixed = Fixture(kCases[1]);
  const auto frames = FFmpegPackets(fixed);
  ASSERT_FALSE(frames.empty());
  const std::string variable = VariableBlockCopy(fixed, frames);
  // Positions and sizes are read afresh from the copy, because a sample number can take more bytes
  // than the frame number it replaces and shift the frames behind it.
  const auto expected = FFmpegPackets(variable);
  ASSERT_EQ(expected.size(), frames.size()) << "FFmpeg reads the edited copy whole";
  const TOwnRead got = OwnRead(variable);
  EXPECT_TRUE(got.own);
  EXPECT_EQ(got.packets, expected);
  // Only headers and checksums were changed, so the samples must equal those of the untouched
  // file.
  EXPECT_TRUE(got.pcm == FFmpegPcm(fixed));
}

// A frame whose header CRC-8 is wrong is no frame: it is left out, and the frames around it
// keep their times.
TEST(FlacReader, AFrameWithABadHeaderCrcIsLeftOut)
{
  InitFFmpegLibraries(true, false);
  const std::string path = Fixture(kCases[0]);
  const auto frames = FFmpegPackets(path);
  ASSERT_GT(frames.size(), 5u);
  auto bytes = ReadAll(path);
  const TPacketInfo& bad = frames[3];
  const std::size_t crc_at =
      std::size_t(bad.pos) + 4 + CodedNumberLength(bytes[std::size_t(bad.pos) + 4]) + 2;
  bytes[crc_at] ^= 0x55;
  const auto copy = TestFolder() / "bad_header_crc.flac";
  WriteAll(copy.string(), bytes);
  auto expected = frames;
  // The frames behind the missing one keep their positions as well as their times, because the
  // byte was changed in place and the file kept its length.
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(OwnRead(copy.string()).packets, expected);
}

TEST(FlacReader, ProbeWantsAMarkerAndAPlayableStreamInfo)
{
  const std::string path = Fixture(kCases[1]);
  auto bytes = ReadAll(path);
  bytes.resize(4096);
  // FFmpeg requires zeroed padding behind a probe buffer; the size given below leaves it out.
  bytes.resize(4096 + AVPROBE_PADDING_SIZE, 0);
  AVProbeData pd{"x.flac", bytes.data(), 4096, nullptr};
  EXPECT_EQ(FlacProbe(&pd), 100);
  auto no_rate = bytes;
  // The stream info follows the 4-byte marker and a 4-byte block header, hence the 8. Its 20-bit
  // sample rate fills bytes 10 and 11 and the upper half of byte 12; the mask keeps the lower
  // half, which belongs to other fields.
  no_rate[8 + 10] = no_rate[8 + 11] = 0;
  no_rate[8 + 12] &= 0x0F;
  pd.buf = no_rate.data();
  EXPECT_EQ(FlacProbe(&pd), 0) << "a sample rate of 0";
  auto other = bytes;
  // The marker is fLaC with a small f, so a change of case alone must make the probe give 0.
  other[0] = 'F';
  pd.buf = other.data();
  EXPECT_EQ(FlacProbe(&pd), 0);
}

} // namespace
} // namespace qv::test
