// Elementary-stream parsers fed in random chunk sizes give the frames FFmpeg's parsers give;
// CRC rows against av_crc; bit readers and writers.
#include "input_support.h"

#include "input/audio_parsers.h"
#include "input/bit_io.h"
#include "input/crc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/crc.h>
}

namespace qv::test {
namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

// A file that cannot be opened gives an empty vector and no error, so callers check the path or
// the frame count themselves.
std::vector<std::uint8_t> Bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Cuts the total into pieces of 1 to 3000 bytes, the last one shortened so that the sum is exact.
// The same seed gives the same pieces, which lets two parsers be fed alike and a failure be
// repeated.
std::vector<int> Chunks(std::size_t total, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<int> c;
  for (std::size_t done = 0; done < total;) {
    const int n = int(std::min<std::size_t>(total - done, 1 + rng() % 3000));
    c.push_back(n);
    done += std::size_t(n);
  }
  return c;
}

// Produces the reference frames. The chunk borders are passed on to the parser as they are, so
// frames that straddle two chunks are put together inside it.
Frames FfmpegFrames(AVCodecID id, const std::vector<std::uint8_t>& data, const std::vector<int>& chunks)
{
  Frames out;
  AVCodecParserContext* pc = av_parser_init(id);
  AVCodecContext* cc = avcodec_alloc_context3(nullptr);
  std::size_t pos = 0;
  std::vector<std::uint8_t> chunk;
  auto feed = [&](const std::uint8_t* d, int n) {
    while (true) {
      std::uint8_t* f = nullptr;
      int fs = 0;
      const int used = av_parser_parse2(pc, cc, &f, &fs, d, n, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      // The frame is copied at once because the pointer refers to memory of the parser or of the
      // chunk, which the next call may overwrite.
      if (fs > 0) out.emplace_back(f, f + fs);
      d += used;
      n -= used;
      // With data the loop ends once the chunk is used up. In the final call without data it goes
      // on as long as frames still come out, and ends at the first empty answer.
      if (n <= 0 && (fs == 0 || d == nullptr)) break;
      if (n <= 0 && d != nullptr) break;
    }
  };
  for (int n : chunks) {
    chunk.assign(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos) + n);
    // FFmpeg's parsers may read beyond the given size, so the chunk is copied and followed by
    // zeroed padding; n still counts only the real bytes.
    chunk.resize(std::size_t(n) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    feed(chunk.data(), n);
    pos += std::size_t(n);
  }
  // A call without data makes the parser hand out the frame it still holds, which otherwise would
  // be missing at the end.
  feed(nullptr, 0);
  av_parser_close(pc);
  avcodec_free_context(&cc);
  return out;
}

// Drives a parser of this program in the same way as FfmpegFrames does the reference, so that both
// lists can be compared frame by frame. The data is passed directly, without padding behind a
// chunk.
Frames OwnFrames(IFrameParser& p, const std::vector<std::uint8_t>& data, const std::vector<int>& chunks)
{
  Frames out;
  std::size_t pos = 0;
  for (int n : chunks) {
    const std::uint8_t* d = data.data() + pos;
    int left = n;
    while (left > 0) {
      const std::uint8_t* f = nullptr;
      int fs = 0;
      const int used = p.Parse(d, left, f, fs);
      if (fs > 0) out.emplace_back(f, f + fs);
      // A parser that takes no bytes would keep this loop running forever. The rest of the chunk
      // is then given up, and the missing frames show in the comparison.
      if (used <= 0) break;
      d += used;
      left -= used;
    }
    pos += std::size_t(n);
  }
  const std::uint8_t* f = nullptr;
  int fs = 0;
  // One closing call without data is enough here, as at most one frame is collected from it.
  p.Parse(nullptr, 0, f, fs);
  if (fs > 0) out.emplace_back(f, f + fs);
  return out;
}

// One row of the comparison: the arguments that make the sample, the FFmpeg parser used as
// reference, the factory of the parser under test and the stream values it must report afterwards.
struct Stream
{
  const char* name;
  const char* args;
  AVCodecID ffmpeg_id;
  std::unique_ptr<IFrameParser> (*create)();
  int codec_id, channels, sample_rate;
};

TEST(AudioParsers, SameFramesAsFfmpeg)
{
  const Stream streams[] = {
      {"p_ac3.ac3", "-f lavfi -i sine=duration=3:sample_rate=48000 -ac 6 -c:a ac3 -b:a 384k", AV_CODEC_ID_AC3,
       &CreateAc3Parser, AV_CODEC_ID_AC3, 6, 48000},
      {"p_ac3_441.ac3", "-f lavfi -i sine=duration=3:sample_rate=44100 -ac 2 -c:a ac3 -b:a 192k",
       AV_CODEC_ID_AC3, &CreateAc3Parser, AV_CODEC_ID_AC3, 2, 44100},
      {"p_eac3.eac3", "-f lavfi -i sine=duration=3:sample_rate=48000 -ac 6 -c:a eac3", AV_CODEC_ID_EAC3,
       &CreateAc3Parser, AV_CODEC_ID_EAC3, 6, 48000},
      {"p_mp2.mp2", "-f lavfi -i sine=duration=3:sample_rate=48000 -ac 2 -c:a mp2", AV_CODEC_ID_MP2,
       &CreateMpaParser, AV_CODEC_ID_MP2, 2, 48000},
      {"p_cbr.mp3",
       "-f lavfi -i sine=duration=3:sample_rate=44100 -c:a libmp3lame -b:a 128k -write_xing 0 "
       "-id3v2_version 0 -f mp3",
       AV_CODEC_ID_MP3, &CreateMpaParser, AV_CODEC_ID_MP3, 1, 44100},
      {"p_vbr.mp3",
       "-f lavfi -i anoisesrc=duration=3:sample_rate=22050:seed=1 -c:a libmp3lame -q:a 2 -write_xing 0 "
       "-id3v2_version 0 -f mp3",
       AV_CODEC_ID_MP3, &CreateMpaParser, AV_CODEC_ID_MP3, 1, 22050},
      {"p_dts.dts", "-f lavfi -i sine=duration=3:sample_rate=48000 -ac 2 -c:a dca -strict -2 -f dts",
       AV_CODEC_ID_DTS, &CreateDtsParser, AV_CODEC_ID_DTS, 2, 48000},
      {"p_truehd.thd", "-f lavfi -i sine=duration=2:sample_rate=48000 -ac 2 -c:a truehd -strict -2 -f truehd",
       AV_CODEC_ID_TRUEHD, &CreateMlpParser, AV_CODEC_ID_TRUEHD, 2, 48000},
      {"p_mlp.mlp", "-f lavfi -i sine=duration=2:sample_rate=48000 -ac 2 -c:a mlp -strict -2 -f mlp",
       AV_CODEC_ID_MLP, &CreateMlpParser, AV_CODEC_ID_MLP, 2, 48000},
  };
  for (const Stream& s : streams) {
    const std::string path = MakeMedia(s.name, s.args);
    if (path.empty()) {
      // A sample that cannot be made counts as a failure, but the remaining formats are still
      // tested.
      ADD_FAILURE() << "ffmpeg could not write " << s.name;
      continue;
    }
    const auto data = Bytes(path);
    for (unsigned seed : {1u, 2u}) {
      const auto chunks = Chunks(data.size(), seed);
      const Frames ref = FfmpegFrames(s.ffmpeg_id, data, chunks);
      // The parser keeps state between calls, so every seed starts with a new one.
      auto p = s.create();
      const Frames mine = OwnFrames(*p, data, chunks);
      // Two empty lists would be equal, so the reference must first prove that it found a fair
      // number of frames.
      ASSERT_GT(ref.size(), 10u) << s.name;
      EXPECT_EQ(mine.size(), ref.size()) << s.name;
      // Comparing to a plain bool keeps a mismatch from printing the bytes of all frames.
      EXPECT_TRUE(mine == ref) << s.name << " seed " << seed;
      EXPECT_EQ(p->params().codec_id, s.codec_id) << s.name;
      EXPECT_EQ(p->params().channels, s.channels) << s.name;
      EXPECT_EQ(p->params().sample_rate, s.sample_rate) << s.name;
    }
  }
}

TEST(AudioParsers, HeaderEdgeCases)
{
  // AC-3 at 48 kHz, frmsizecod 28: 1536 bytes; 44.1 kHz with frmsizecod 29: 1672 bytes.
  TAc3Header h;
  // Byte 4 holds the rate code in its top two bits and the size code below; byte 5 carries the
  // stream version 8 in its upper five bits. At 384 kbit/s, 1536 samples at 48 kHz last 32 ms,
  // which is 1536 bytes.
  const std::uint8_t a1[8] = {0x0B, 0x77, 0, 0, 28, 8 << 3, 0x40, 0};
  ASSERT_TRUE(ParseAc3HeaderBytes(h, a1));
  EXPECT_EQ(h.frame_size, 1536);
  EXPECT_EQ(h.bit_rate, 384000);
  // 0x40 selects 44.1 kHz. There 384 kbit/s does not come out in whole words, so the odd size code
  // 29 stands for one 16-bit word more than 28: 836 words, or 1672 bytes.
  const std::uint8_t a2[8] = {0x0B, 0x77, 0, 0, 0x40 | 29, 8 << 3, 0x40, 0};
  ASSERT_TRUE(ParseAc3HeaderBytes(h, a2));
  EXPECT_EQ(h.frame_size, 1672);
  EXPECT_EQ(h.sample_rate, 44100);
  // E-AC-3 with fscod 3, fscod2 0: 24 kHz, 6 blocks.
  const std::uint8_t e[8] = {0x0B, 0x77, 0x01, 0x00, 0xC0 | (0 << 4) | (2 << 1), 16 << 3, 0, 0};
  // Version 16 in byte 5 marks the stream as E-AC-3. Rate code 3 halves the rate, here 48000 to
  // 24000, and fixes the frame at 6 blocks of 256 samples, 1536 in all.
  ASSERT_TRUE(ParseAc3HeaderBytes(h, e));
  EXPECT_TRUE(h.eac3);
  EXPECT_EQ(h.sample_rate, 24000);
  EXPECT_EQ(h.samples, 1536);
  // DTS 14-bit little-endian with FSIZE 2047: 2340 bytes.
  std::uint8_t raw[14] = {0x7F, 0xFE, 0x80, 0x01};
  TBitWriter bw;
  // The four sync bytes are already in place, so the writer starts behind them; 80 bits fill the
  // remaining ten bytes.
  bw.Init(raw + 4, 80);
  bw.PutBits(63, 6); // frame type, deficit count
  bw.PutBits(0, 1);  // crc
  bw.PutBits(15, 7); // blocks
  bw.PutBits(2047, 14);
  bw.PutBits(2, 6);  // stereo
  bw.PutBits(13, 4); // 48 kHz
  bw.PutBits(15, 5); // 768 kbit/s
  // Pack the 112 bits into 8 words of 14 bits, little-endian words.
  TBitReader br;
  br.Init(raw, 112);
  std::uint8_t le14[16];
  for (int i = 0; i < 8; ++i) {
    std::uint32_t w = br.GetBits(14);
    // The first word is 0x1FFF and stays as it is; the second is 0x2800, has bit 13 set and
    // becomes 0xE800. Stored low byte first they give FF 1F 00 E8, the sync pattern of this
    // packing.
    if (w & 0x2000) w |= 0xC000; // 14-bit words are sign-extended in their 16-bit containers
    le14[2 * i] = std::uint8_t(w & 0xFF);
    le14[2 * i + 1] = std::uint8_t(w >> 8);
  }
  Tdts_hdr d;
  ASSERT_TRUE(ParseDtsHeader(le14, 16, d));
  EXPECT_EQ(d.encoding, DCA_14B_LE);
  // The size field holds the length minus one, so 2047 means 2048 bytes of 16-bit words. Spread
  // over words with 14 useful bits this is 2048 * 16 / 14, cut to 2340.
  EXPECT_EQ(d.frame_bytesize, 2340);
  EXPECT_EQ(d.sample_rate, 48000u);
  // The block field also holds its count minus one: 16 blocks of 32 samples are 512.
  EXPECT_EQ(d.frame_size, 512);
  // MPEG-1 layer III, 44.1 kHz, 128 kbit/s, padding: 418 bytes of 1152 samples.
  TMPA_hdr m;
  const std::uint8_t mp3[4] = {0xFF, 0xFB, 0x92, 0x00};
  ASSERT_TRUE(CheckMpaHeader(mp3, m));
  // 144 * 128000 / 44100 is cut to 417, and the padding bit adds one byte.
  EXPECT_EQ(m.frame_length, 418);
  EXPECT_EQ(m.frame_size, 1152);
}

TEST(AudioParsers, FreeFormatFrameEndsAtTheNextHeader)
{
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 5; ++i) {
    // A bit rate index of 0 means free format: the header does not tell the length, so it has to
    // be found from the distance to the next header.
    const std::uint8_t hdr[4] = {0xFF, 0xFB, 0x00, 0x00}; // MPEG-1 layer III, free format
    stream.insert(stream.end(), hdr, hdr + 4);
    // The filler contains no 0xFF byte and so cannot be mistaken for a sync word.
    stream.insert(stream.end(), 600, std::uint8_t(0x11));
  }
  auto p = CreateMpaParser();
  const Frames frames = OwnFrames(*p, stream, Chunks(stream.size(), 9));
  ASSERT_EQ(frames.size(), 5u);
  for (const auto& f : frames)
    EXPECT_EQ(f.size(), 604u);
  // With no rate in the header it is worked out from the measured length: 604 bytes per 1152
  // samples at 44.1 kHz are 184975 bit/s.
  EXPECT_EQ(p->params().bit_rate, 604LL * 8 * 44100 / 1152);
}

TEST(AudioParsers, DamagedMajorSyncIsSkipped)
{
  const std::string path =
      MakeMedia("p_truehd.thd", "-f lavfi -i sine=duration=2:sample_rate=48000 -ac 2 -c:a "
                                "truehd -strict -2 -f truehd");
  ASSERT_FALSE(path.empty());
  auto data = Bytes(path);
  const auto chunks = Chunks(data.size(), 3);
  auto p = CreateMlpParser();
  // The undamaged run must come before the byte is changed, since both runs use the same buffer
  // and the same chunks.
  const Frames intact = OwnFrames(*p, data, chunks);
  ASSERT_GT(intact.size(), 20u);
  data[12] ^= 0x40; // inside the first major sync, under its check word
  auto q = CreateMlpParser();
  const Frames damaged = OwnFrames(*q, data, chunks);
  ASSERT_FALSE(damaged.empty());
  // The damage has to cost at least one frame. This also means the comparison from the end
  // backwards cannot run past the front of the longer list.
  EXPECT_LT(damaged.size(), intact.size());
  // The search picks up again at a later major sync and from there on nothing differs.
  EXPECT_TRUE(std::equal(damaged.rbegin(), damaged.rend(), intact.rbegin()));
}

TEST(Crc, RowsMatchAvCrc)
{
  // In reflected rows the polynomial is written with its bits already reversed: 0x8005 becomes
  // 0xA001, and 0x04C11DB7 becomes 0xEDB88320.
  struct Row
  {
    AVCRCId id;
    int width;
    std::uint32_t poly;
    bool reflected;
  } rows[] = {
      {AV_CRC_8_ATM, 8, 0x07, false},
      {AV_CRC_8_EBU, 8, 0x1D, false},
      {AV_CRC_16_ANSI, 16, 0x8005, false},
      {AV_CRC_16_CCITT, 16, 0x1021, false},
      {AV_CRC_24_IEEE, 24, 0x864CFB, false},
      {AV_CRC_32_IEEE, 32, 0x04C11DB7, false},
      {AV_CRC_32_IEEE_LE, 32, 0xEDB88320, true},
      {AV_CRC_16_ANSI_LE, 16, 0xA001, true},
  };
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(1000);
  for (auto& b : data)
    b = std::uint8_t(rng());
  for (const Row& r : rows) {
    TCrcContext ctx;
    ASSERT_TRUE(InitCrcTable(ctx, r.width, r.poly, r.reflected));
    // Length 0 must hand back the start value, and the lengths around 4 catch mistakes in code
    // that takes several bytes at a time.
    for (std::size_t len : {0u, 1u, 3u, 4u, 7u, 1000u}) {
      // The start value must fit the width. Width 32 has its own case because shifting a 32-bit
      // value by 32 is undefined.
      const std::uint32_t init = rng() & (r.width == 32 ? 0xFFFFFFFFu : ((1u << r.width) - 1));
      EXPECT_EQ(ctx.update(ctx, init, data.data(), len),
                av_crc(av_crc_get_table(r.id), init, data.data(), len))
          << r.width << "/" << std::hex << r.poly << " len " << std::dec << len;
    }
  }
  TCrcContext c;
  // 0x10000 needs 17 bits and does not fit width 16; the next line asks for a width above the 32
  // bits a state can hold.
  EXPECT_FALSE(InitCrcTable(c, 16, 0x10000, false));
  EXPECT_FALSE(InitCrcTable(c, 33, 1, false));
  EXPECT_FALSE(InitPredefinedCrcTable(c, 27, false));
  ASSERT_TRUE(InitPredefinedCrcTable(c, 24, true)); // CRC-32C
  // The standard check value of CRC-32C over "123456789".
  const char* check = "123456789";
  // CRC-32C starts with all ones and inverts the result at the end; update does neither by itself,
  // so the caller does both.
  EXPECT_EQ(~c.update(c, 0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(check), 9), 0xE3069283u);
}

TEST(BitIo, ReadWriteRoundTrip)
{
  // Starting from all ones shows whether zero bits are really written and lets the reader's zeros
  // beyond the size stand out from the buffer content.
  std::uint8_t buf[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  TBitWriter w;
  w.Init(buf, 60);
  w.PutBits(0x5, 3);
  w.PutBits(0x1234, 16);
  w.PutBits(0, 1);
  w.PutBits(0xFFFFFFFF, 32);
  // 3 + 16 + 1 + 32 bits are used, so only 8 of these 16 still fit into the 60.
  w.PutBits(0xFFFF, 16); // stops at the size
  EXPECT_EQ(w.BitPos(), 60);
  EXPECT_EQ(buf[7] & 0x0F, 0x0F); // bits past the size untouched
  TBitReader r;
  r.Init(buf, 60);
  EXPECT_EQ(r.GetBits(3), 0x5u);
  EXPECT_EQ(r.GetBits(16), 0x1234u);
  EXPECT_EQ(r.GetBit(), 0u);
  // Skipping stops at the size as well, and reading from there gives zeros instead of the bits
  // that follow in the buffer.
  r.SkipBits(1000);
  EXPECT_EQ(r.BitPos(), 60);
  EXPECT_EQ(r.GetBits(8), 0u);
  std::uint8_t le[2] = {0, 0};
  // Little-endian order fills a byte from its lowest bit: six ones from bit 4 on take the upper
  // four bits of the first byte and the lower two of the second.
  PutBitsLE(le, 4, 0x3F, 6);
  EXPECT_EQ(le[0], 0xF0);
  EXPECT_EQ(le[1], 0x03);
}

} // namespace
} // namespace qv::test
