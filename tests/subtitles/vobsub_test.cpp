/*
 * Checks the VobSub reader against index and pack files that are generated, written to the build
 * directory and deleted again. Pack wraps pieces of random units into blocks, MakePair lays them
 * out as two tracks with a matching index, and the Fixture it returns keeps the expected bytes by
 * track and time. Some tests load that pair and compare the frames with this map or with FFmpeg's
 * demuxer; others pass index text or raw palette bytes through Memory_Stream. Index positions are
 * byte offsets into the .sub file, so a change in pack order must be matched in the index text.
 */
#include "subtitles/vobsub_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

// The process id keeps test processes that run side by side from overwriting or deleting each
// other's files.
std::string Scratch(const std::string& name)
{
  return std::string(QV_TEST_BUILD_DIR) + "/sc_vobsub_" + std::to_string(::getpid()) + "_" + name;
}

// One 2048-byte pack: pack header, a private-stream-1 PES packet of the sub-stream carrying
// payload, then a padding packet up to the block size.
std::vector<std::uint8_t> Pack(int substream, const std::uint8_t* payload, std::size_t n, bool with_pts,
                               std::int64_t pts90 = 0, int stuffing = 0)
{
  // The low three bits of the last header byte give the number of stuffing bytes that follow, so
  // stuffing must be 0 to 7. A reader that assumes a fixed 14-byte header misses the packet when
  // it is not zero.
  std::vector<std::uint8_t> b = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, std::uint8_t(0xF8 | stuffing)};
  b.insert(b.end(), std::size_t(stuffing), 0xFF);
  const std::size_t hdr = with_pts ? 5 : 0;
  // The PES length counts what follows the length field: two flag bytes, the header length byte,
  // the optional time stamp, the sub-stream byte and the payload.
  const std::size_t len = 3 + hdr + 1 + n;
  b.insert(b.end(), {0x00, 0x00, 0x01, 0xBD, std::uint8_t(len >> 8), std::uint8_t(len), 0x81,
                     std::uint8_t(with_pts ? 0x80 : 0x00), std::uint8_t(hdr)});
  // The 33-bit time stamp is split into 3, 15 and 15 bits, each group closed by a marker bit that
  // is always 1. For 90000, one second, the five bytes are 21 00 05 BF 21 in hex.
  if (with_pts) {
    b.push_back(std::uint8_t(0x21 | ((pts90 >> 29) & 0x0E)));
    b.push_back(std::uint8_t(pts90 >> 22));
    b.push_back(std::uint8_t(0x01 | ((pts90 >> 14) & 0xFE)));
    b.push_back(std::uint8_t(pts90 >> 7));
    b.push_back(std::uint8_t(0x01 | ((pts90 << 1) & 0xFE)));
  }
  b.push_back(std::uint8_t(substream));
  b.insert(b.end(), payload, payload + n);
  EXPECT_LE(b.size(), 2048u);
  const std::size_t room = 2048 - b.size();
  // A padding packet needs six bytes for its own header, so a smaller gap is filled with plain
  // 0xFF. With exactly six bytes left, the padding packet has length 0.
  if (room >= 6) {
    b.insert(b.end(), {0x00, 0x00, 0x01, 0xBE, std::uint8_t((room - 6) >> 8), std::uint8_t(room - 6)});
    b.resize(2048, 0xFF);
  } else {
    b.resize(2048, 0xFF);
  }
  return b;
}

// A unit opens with its own size, high byte first, so size must be 2 to 65535; 3000 gives 0B B8 in
// hex. The rest is noise from a fixed seed, the same on every run.
std::vector<std::uint8_t> Unit(std::size_t size, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> u(size);
  for (auto& c : u)
    c = std::uint8_t(rng());
  u[0] = std::uint8_t(size >> 8);
  u[1] = std::uint8_t(size);
  return u;
}

struct Fixture
{
  Fixture() = default;
  Fixture(const Fixture&) = delete;
  // The strings are exchanged for empty ones because the destructor deletes the files whenever idx
  // is set. A source that kept its names would delete them while the new owner still needs them.
  Fixture(Fixture&& o) noexcept
      : idx(std::exchange(o.idx, {})), sub(std::exchange(o.sub, {})), units(std::move(o.units))
  {
  }
  ~Fixture()
  {
    if (!idx.empty()) std::remove(idx.c_str()), std::remove(sub.c_str());
  }
  std::string idx, sub;
  std::map<std::pair<int, std::int64_t>, std::vector<std::uint8_t>> units; // (track, ms)
};

// Two tracks: a unit spread over two packs (with a pack of the other track between them
// when interleaved) and a last unit that fits in the file's last pack.
Fixture MakePair(const std::string& stem, bool interleaved = true)
{
  Fixture f;
  f.idx = Scratch(stem + ".idx");
  f.sub = Scratch(stem + ".sub");
  const auto a = Unit(100, 1), b = Unit(3000, 2), c = Unit(50, 3), d = Unit(60, 4);
  std::vector<std::uint8_t> sub;
  auto add = [&](const std::vector<std::uint8_t>& p) { sub.insert(sub.end(), p.begin(), p.end()); };
  add(Pack(0x20, a.data(), a.size(), true, 90000));
  // The largest payload that still leaves six bytes for a padding packet: 2013 bytes after the
  // pack header, PES header, time stamp and sub-stream byte. The remaining 987 bytes of the unit
  // go into a later pack without a time stamp.
  const std::size_t first = 2048 - 14 - 9 - 5 - 1 - 6;
  add(Pack(0x20, b.data(), first, true, 225000));
  // Placed between the two halves of the other unit, so the reader has to sort packs by
  // sub-stream. Its two stuffing bytes also shift the packet within the block.
  if (interleaved) add(Pack(0x21, c.data(), c.size(), true, 180000, 2));
  add(Pack(0x20, b.data() + first, b.size() - first, false));
  if (!interleaved) add(Pack(0x21, c.data(), c.size(), true, 180000, 2));
  add(Pack(0x20, d.data(), d.size(), true, 5625000));
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before a reader opens it.
  std::ofstream(f.sub, std::ios::binary)
      .write(reinterpret_cast<const char*>(sub.data()), std::streamsize(sub.size()));
  // Each filepos is hexadecimal and names the pack where a unit starts: 800 is pack 1, 2000 is
  // pack 4, the last. The French unit sits in pack 2 when interleaved and in pack 3 otherwise,
  // hence the two positions.
  std::ofstream(f.idx) << "# VobSub index file, v7 (do not modify this line!)\n"
                          "size: 720x576\norg: 10, 20\nscale: 100%, 90%\nalpha: 50%\nsmooth: OFF\n"
                          "fadein/out: 50, 60\nalign: OFF at LEFT TOP\ntime offset: 1500\nforced subs: OFF\n"
                          "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, "
                          "101010, 202020, 303030, 404040, 505050, 606060, 707070\n"
                          "custom colors: OFF, tridx: 1234, colors: 000000, 444444, 888888, cccccc\n"
                          "langidx: 0\n"
                          "# English\nid: en, index: 0\n"
                          "timestamp: 00:00:01:000, filepos: 000000000\n"
                          "timestamp: 00:00:02:500, filepos: 000000800\n"
                          "timestamp: 00:01:02:500, filepos: 000002000\n"
                          "# French\nid: fr, index: 1\n"
                          "timestamp: 00:00:02:000, filepos: "
                       << (interleaved ? "000001000" : "000001800") << "\n";
  f.units[{0, 1000}] = a;
  f.units[{0, 2500}] = b;
  f.units[{0, 62500}] = d;
  f.units[{1, 2000}] = c;
  return f;
}

TEST(VobSubReader, IndexAndUnits)
{
  const Fixture fx = MakePair("pair");
  TSubtitleFrameList fl;
  TSubIdxSubtitleFile vs(&fl);
  vs.file_name = fx.idx;
  ASSERT_TRUE(vs.Load(0));
  EXPECT_EQ(vs.PlayResX(), 720);
  EXPECT_EQ(vs.PlayResY(), 576);
  EXPECT_EQ(std::make_pair(vs.FOrigin.x, vs.FOrigin.y), std::make_pair(10, 20));
  EXPECT_EQ(std::make_pair(vs.FScale.x, vs.FScale.y), std::make_pair(100, 90));
  // 50 % of 255 is 127.5, and the fraction is dropped.
  EXPECT_EQ(vs.FAlpha, 127);
  EXPECT_FALSE(vs.FSmooth);
  EXPECT_EQ(std::make_pair(vs.FFadeInMs, vs.FFadeOutMs), std::make_pair(50, 60));
  EXPECT_EQ(vs.FTime_Offset_Ms, 1500);
  EXPECT_EQ(vs.FTransport_idx, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(vs.FColors[1], (std::array<std::uint8_t, 4>{0x44, 0x44, 0x44, 255}));
  ASSERT_TRUE(vs.Have_Palette());
  EXPECT_EQ(vs.Internal_Palette().Getcolor(3), Color32(0xFF, 0, 0, 255));
  ASSERT_EQ(vs.Streams().Count(), 2);
  EXPECT_EQ(vs.Streams().segment_stream(0)->language, "eng");
  EXPECT_EQ(vs.Streams().segment_stream(1)->language, "fre");
  EXPECT_EQ(vs.Streams().segment_stream(1)->st_codec_id, 0x17000);
  EXPECT_EQ(vs.Streams().segment_stream(0)->num_entries, 3);
  // In microseconds: one second past the last entry, which starts at 62.5 s.
  EXPECT_EQ(vs.duration_from_file, 63500000);

  ASSERT_EQ(fl.Count(), 4);
  fl.Init();
  TSub_Palette pal;
  AVPacket* pkt = av_packet_alloc();
  std::vector<std::pair<int, std::int64_t>> order;
  while (fl.have_remaining_frame()) {
    // Three units of time meet here: the list answers in microseconds, packets count 90 kHz ticks
    // and the fixture's keys are milliseconds. A pts of 225000 is 2500 ms and must have been
    // announced as 2500000.
    const std::int64_t due = fl.next_stt_pts();
    const int size = fl.build_avpacket(pkt, true, pal);
    const std::pair<int, std::int64_t> key{pkt->stream_index, pkt->pts / 90};
    order.push_back(key);
    EXPECT_EQ(due, key.second * 1000);
    ASSERT_TRUE(fx.units.count(key));
    EXPECT_EQ(std::vector<std::uint8_t>(pkt->data, pkt->data + size), fx.units.at(key));
    av_packet_unref(pkt);
  }
  // The index lists all of track 0 before track 1, but the frames must come out by time across
  // both tracks.
  EXPECT_EQ(order, (std::vector<std::pair<int, std::int64_t>>{{0, 1000}, {1, 2000}, {0, 2500}, {0, 62500}}));
  EXPECT_EQ(fl.next_stt_pts(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(vs.Built_Entries(), 4);
  // A frame hands its unit over once.
  EXPECT_EQ(fl.frame(0)->RenderDVD(pkt, true, pal, nullptr), 0);
  av_packet_free(&pkt);
}

// An index that names the same unit again and again (a small file, gigabytes of copies)
// gets it once.
TEST(VobSubReader, AUnitNamedOverAndOverIsTakenOnce)
{
  const Fixture fx = MakePair("repeat");
  {
    std::ofstream idx(fx.idx, std::ios::app);
    idx << "id: en, index: 0\n";
    // The time stamps differ from line to line while the position stays the same, so only the
    // position can reveal the repeats.
    for (int i = 0; i < 50000; ++i)
      idx << "timestamp: 01:00:" << (i / 1000) % 60 << ":" << i % 1000 << ", filepos: 000000800\n";
  }
  TSubtitleFrameList fl;
  TSubIdxSubtitleFile vs(&fl);
  vs.file_name = fx.idx;
  ASSERT_TRUE(vs.Load(0));
  EXPECT_EQ(fl.Count(), 4);
}

TEST(VobSubReader, SameUnitsAsFfmpegDemuxer)
{
  // The library's demuxer ends a unit where the next index entry starts, so the oracle
  // gets its packs in order.
  const Fixture fx = MakePair("oracle", false);
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input(&ctx, fx.idx.c_str(), av_find_input_format("vobsub"), nullptr), 0);
  std::map<std::pair<int, std::int64_t>, std::vector<std::uint8_t>> theirs;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) >= 0) {
    const AVRational tb = ctx->streams[pkt->stream_index]->time_base;
    // The demuxer's time base is converted to milliseconds so that both maps share the same keys.
    theirs[{pkt->stream_index, av_rescale_q(pkt->pts, tb, AVRational{1, 1000})}] =
        std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);

  TSubtitleFrameList fl;
  TSubIdxSubtitleFile vs(&fl);
  vs.file_name = fx.sub; // either member of the pair names it
  ASSERT_TRUE(vs.Load(0));
  std::map<std::pair<int, std::int64_t>, std::vector<std::uint8_t>> ours;
  for (int i = 0; i < fl.Count(); ++i) {
    auto* f = static_cast<TSubIdxSubtitleFrame*>(fl.frame(i));
    ours[{f->Source_Index, f->FromMs}] = std::vector<std::uint8_t>(f->Data(), f->Data() + f->DataSize());
  }
  // Equal counts, together with the lookup of each of their keys below, prove that neither side
  // has a unit the other lacks.
  ASSERT_EQ(ours.size(), theirs.size());
  for (const auto& [key, unit] : theirs) {
    SCOPED_TRACE(testing::Message() << "track " << key.first << " at " << key.second << " ms");
    ASSERT_TRUE(ours.count(key));
    EXPECT_EQ(ours[key].size(), unit.size());
    // A plain comparison keeps a failure from printing thousands of bytes; the size check above
    // gives the readable hint.
    EXPECT_TRUE(ours[key] == unit);
  }
}

TEST(VobSubReader, IndexLines)
{
  struct Case
  {
    const char* text;
    std::function<void(TSubIdxSubtitleFile&)> check;
  };
  const std::vector<Case> cases = {
      {"id: en, index: 3\ntimestamp: 00:01:02:500, filepos: 1A2B\n",
       [](TSubIdxSubtitleFile& v) {
         ASSERT_EQ(v.Streams().Count(), 1);
         EXPECT_EQ(v.Streams().segment_stream(0)->stream_index, 3);
         EXPECT_EQ(v.Streams().segment_stream(0)->language, "eng");
         EXPECT_EQ(v.Streams().segment_stream(0)->Stream_Duration, 62500000);
       }},
      {"palette: 00ff00\n",
       [](TSubIdxSubtitleFile& v) {
         // A palette line with a single colour fills all 16 entries.
         for (int i = 0; i < 16; ++i)
           EXPECT_EQ(v.Internal_Palette().Getcolor(i), Color32(0, 0xFF, 0, 255));
       }},
      {"alpha: 100%\ntime offset: 00:00:01:234\n",
       [](TSubIdxSubtitleFile& v) {
         EXPECT_EQ(v.FAlpha, 255);
         EXPECT_EQ(v.FTime_Offset_Ms, 1234);
       }},
      {"timestamp: 00:00:01:000, filepos: 0\nid: de, index: 40\ntimestamp: 00:00:01:000\n"
       "timestamp: 00:00:02:000, filepos: zz\n",
       [](TSubIdxSubtitleFile& v) {
         ASSERT_EQ(v.Streams().Count(), 1); // before any id, and without a position: ignored
         // Index 40 is expected as 8, which is 40 modulo 32.
         EXPECT_EQ(v.Streams().segment_stream(0)->stream_index, 8);
         EXPECT_EQ(v.Tot_Entries(), 0);
       }},
      {"size: x576\norg: 5\nscale: 50%\n",
       [](TSubIdxSubtitleFile& v) {
         // A size without a width and an origin with one number leave the defaults in place, while
         // a single scale value applies to both axes.
         EXPECT_EQ(v.PlayResX(), 720);
         EXPECT_EQ(v.FOrigin.x, 0);
         EXPECT_EQ(std::make_pair(v.FScale.x, v.FScale.y), std::make_pair(50, 50));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TSubIdxSubtitleFile v(nullptr);
    const std::string t = c.text;
    v.Memory_Stream.assign(t.begin(), t.end());
    // The result is not checked, because these fragments come without any .sub data; only the
    // parsed fields matter.
    v.Load(0);
    c.check(v);
  }
  EXPECT_EQ(VobSubTimeToMs("1500"), 1500);
  // Parsing stops at the comma, so the rest of an index line may follow the time.
  EXPECT_EQ(VobSubTimeToMs("01:00:00:001, filepos: 0"), 3600001);
  // Seconds past any clock stop at 32 bits rather than overflow the milliseconds.
  EXPECT_EQ(VobSubTimeToMs("00:00:292233575820485496:000"), std::int64_t(INT32_MAX) * 1000);
}

TEST(VobSubReader, RawPaletteOfEmbeddedTracks)
{
  // Sixteen entries of four bytes, with the first byte of each left at 0. Memory_Stream takes
  // either this table or index text.
  std::vector<std::uint8_t> clut(64, 0);
  for (int i = 0; i < 16; ++i) {
    clut[std::size_t(4 * i + 1)] = 235; // white: Y 235, Cr Cb 128
    clut[std::size_t(4 * i + 2)] = 128;
    clut[std::size_t(4 * i + 3)] = 128;
  }
  TSubIdxSubtitleFile v(nullptr);
  v.Memory_Stream = clut;
  ASSERT_TRUE(v.Load(0));
  ASSERT_TRUE(v.Have_Palette());
  // Video-range white, Y 235, expands to full 255. Alpha is 0 here, unlike the 255 that colours
  // from a text index get.
  EXPECT_EQ(v.Internal_Palette().Getcolor(0), Color32(255, 255, 255, 0));
  // One byte too few or too many, and the data no longer counts as a palette.
  for (std::size_t n : {63u, 65u}) {
    TSubIdxSubtitleFile t(nullptr);
    t.Memory_Stream.assign(n, 0);
    t.Load(0);
    EXPECT_FALSE(t.Have_Palette()) << n;
  }
}

TEST(VobSubReader, DamagedSubFileFailsCleanly)
{
  const Fixture fx = MakePair("damaged");
  std::mt19937 rng(5);
  // Five packs of 2048 bytes, the whole .sub file that MakePair writes.
  std::vector<char> bytes(10240);
  std::ifstream(fx.sub, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
  for (int round = 0; round < 60; ++round) {
    std::vector<char> damaged = bytes;
    // Odd rounds cut the file to between 1 and 10240 bytes. At least one byte stays, so the modulo
    // in the loop below never divides by zero.
    if (round % 2) damaged.resize(rng() % damaged.size() + 1); // truncated
    for (int k = 0; k < 20; ++k)
      damaged[rng() % damaged.size()] = char(rng());
    std::ofstream(fx.sub, std::ios::binary | std::ios::trunc)
        .write(damaged.data(), std::streamsize(damaged.size()));
    TSubtitleFrameList fl;
    TSubIdxSubtitleFile vs(&fl);
    vs.file_name = fx.idx;
    vs.Load(0);
    EXPECT_EQ(vs.Tot_Entries(), 4); // entries still count, whatever could be gathered
    for (int i = 0; i < fl.Count(); ++i) {
      auto* f = static_cast<TSubIdxSubtitleFrame*>(fl.frame(i));
      // Whatever was damaged, a frame that reaches the list must be as long as its own first two
      // bytes say, so half-gathered units must not appear.
      EXPECT_EQ(f->DataSize(), (f->Data()[0] << 8) | f->Data()[1]);
    }
  }
}

TEST(VobSubReader, FileSet)
{
  TSubIdxSubtitleFile v(nullptr);
  v.file_name = "/x/Movie.IDX";
  std::vector<std::string> list;
  EXPECT_EQ(v.GetFileList(&list), 2);
  // The names are derived from file_name with lower-case extensions, the .sub first. The lookup
  // below ignores case in the name, but the directory has to match.
  EXPECT_EQ(list, (std::vector<std::string>{"/x/Movie.sub", "/x/Movie.idx"}));
  EXPECT_TRUE(v.ContainsFile("/x/movie.sub"));
  EXPECT_FALSE(v.ContainsFile("/y/Movie.sub"));
}

} // namespace
} // namespace qv
