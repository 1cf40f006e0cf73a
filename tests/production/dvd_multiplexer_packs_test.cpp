// How the multiplexer lays made-up streams out in packs: audio frames across packs with
// their counts and first-access pointers, LPCM in whole sample frames, DTS pairs, small
// I-frames keeping their time stamps, every picture start stamped, video and sub-picture
// tails.
#include "production/dvd_multiplexer.h"

#include "dvdvideo/support/mem_stream.h"

#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include <unistd.h>

extern "C" {
#include <dvdread/nav_read.h>
#include <dvdread/nav_types.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::MemStream;

// One PES packet of the output, its private header taken apart.
struct Packet
{
  std::size_t sector = 0;
  int id = 0; // stream id, or 0x100 + sub-stream for private stream 1
  bool nav = false;
  bool pts = false, dts = false;
  std::int64_t ptsValue = 0, dtsValue = 0;
  int count = -1, pointer = -1;
  Bytes lpcmHeader;
  Bytes payload;
};

std::vector<Packet> Parse(const Bytes& vob)
{
  std::vector<Packet> out;
  for (std::size_t sector = 0; sector * kSectorSize < vob.size(); ++sector) {
    const std::uint8_t* s = vob.data() + sector * kSectorSize;
    std::size_t pos = 14 + (s[13] & 7);
    bool nav = s[pos + 3] == 0xBB;
    while (pos < kSectorSize) {
      EXPECT_TRUE(s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1) << "sector " << sector << " at " << pos;
      int id = s[pos + 3];
      std::size_t length = std::size_t(s[pos + 4]) << 8 | s[pos + 5];
      std::size_t end = pos + 6 + length;
      EXPECT_LE(end, kSectorSize);
      if (id == 0xE0 || id == 0xBD || (id >= 0xC0 && id <= 0xC7)) {
        Packet p;
        p.sector = sector;
        p.nav = nav;
        p.pts = s[pos + 7] & 0x80;
        p.dts = s[pos + 7] & 0x40;
        if (p.pts) p.ptsValue = ReadTimeStamp(std::span<const std::uint8_t, 5>(s + pos + 9, 5));
        if (p.dts) p.dtsValue = ReadTimeStamp(std::span<const std::uint8_t, 5>(s + pos + 14, 5));
        std::size_t at = pos + 9 + s[pos + 8];
        p.id = id;
        if (id == 0xBD) {
          int sub = s[at];
          p.id = 0x100 | sub;
          if (sub >= 0x20 && sub < 0x40) {
            at += 1;
          } else {
            p.count = s[at + 1];
            p.pointer = s[at + 2] << 8 | s[at + 3];
            at += 4;
            if (sub >= 0xA0 && sub < 0xA8) {
              p.lpcmHeader.assign(s + at, s + at + 3);
              at += 3;
            }
          }
        }
        p.payload.assign(s + at, s + end);
        out.push_back(std::move(p));
      }
      pos = end;
    }
  }
  return out;
}

Bytes Concat(const std::vector<Packet>& packets, int id)
{
  Bytes all;
  for (const auto& p : packets)
    if (p.id == id) all.insert(all.end(), p.payload.begin(), p.payload.end());
  return all;
}

struct Synth
{
  bool ntsc = false;
  std::vector<TMuxStream> streams;
  std::vector<TEncodedPacket> packets;
  std::map<int, Bytes> sent; // by stream index
  std::map<int, std::vector<std::int64_t>> frameTimes;
};

Bytes Pattern(std::size_t size, unsigned seed)
{
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return b;
}

// Video of GOPs of 12 PAL frames; size(frame index) gives each picture's bytes.
void AddVideo(Synth& s, int frames, std::size_t (*size)(int), std::int64_t frameTicks = 3600, int gop = 12)
{
  TMuxStream v;
  v.kind = PKTT_VIDEO;
  v.codec_id = AV_CODEC_ID_MPEG2VIDEO;
  int index = static_cast<int>(s.streams.size());
  s.streams.push_back(v);
  for (int f = 0; f < frames; ++f) {
    TEncodedPacket p;
    p.stream_index = index;
    p.dts = std::int64_t(f) * frameTicks;
    p.pts = p.dts + frameTicks;
    p.duration = static_cast<std::int32_t>(frameTicks);
    p.data = Pattern(size(f), unsigned(f));
    TDvdPacketInfo i;
    i.Pkt_Type = PKTT_VIDEO;
    i.image_Type = f % gop == 0 ? 1 : (f % 3 == 0 ? 2 : 3);
    i.Duration_since_last_iframe = f % gop == 0 ? gop * frameTicks : 0;
    p.info = i;
    s.sent[index].insert(s.sent[index].end(), p.data.begin(), p.data.end());
    s.packets.push_back(std::move(p));
  }
}

void AddAudio(Synth& s, int slot, AVCodecID codec, std::size_t frameBytes, std::int32_t ticks,
              std::int64_t until, int channels = 2)
{
  TMuxStream a;
  a.kind = PKTT_AUDIO;
  a.codec_id = codec;
  a.id = slot;
  a.channels = channels;
  a.sample_rate = 48000;
  int index = static_cast<int>(s.streams.size());
  s.streams.push_back(a);
  unsigned n = 0;
  for (std::int64_t t = 0; t < until; t += ticks, ++n) {
    TEncodedPacket p;
    p.stream_index = index;
    p.pts = p.dts = t;
    p.duration = ticks;
    p.data = Pattern(frameBytes, 1000 + n);
    TDvdPacketInfo i;
    i.Pkt_Type = PKTT_AUDIO;
    i.dvd_stream_ID = static_cast<std::uint8_t>(slot);
    p.info = i;
    s.sent[index].insert(s.sent[index].end(), p.data.begin(), p.data.end());
    s.frameTimes[index].push_back(t);
    s.packets.push_back(std::move(p));
  }
}

struct Result
{
  MemStream out;
  tmux_titleset ts;
  std::vector<Packet> packets;
};

std::unique_ptr<Result> Mux(Synth s) // a copy: the caller keeps what it sent
{
  auto r = std::make_unique<Result>();
  fs::path folder = test::TestFolder("mux_packs");
  fs::create_directories(folder);
  r->ts.set_path(folder.string());
  r->ts.set_Pal(!s.ntsc);
  for (const auto& st : s.streams)
    if (st.kind == PKTT_AUDIO) r->ts.Register_Audio(st.id, st.codec_id, st.channels, "en");
  std::stable_sort(s.packets.begin(), s.packets.end(),
                   [](const TEncodedPacket& a, const TEncodedPacket& b) { return a.dts < b.dts; });
  TDvdMultiplexer mux(r->out, &r->ts);
  mux.SetParameters(s.ntsc ? "ntsc" : "pal");
  mux.Begin(s.streams);
  mux.Interleaver()->NotifySubtitlePending();
  mux.Interleaver()->NotifySubtitleFinished();
  for (auto& p : s.packets)
    mux.WritePacket(std::move(p));
  mux.End();
  r->packets = Parse(r->out.bytes);
  return r;
}

std::size_t Frame2000(int)
{
  return 2000;
}

TEST(MultiplexerPacks, AudioFramesAcrossPacksKeepCountPointerAndTime)
{
  struct Case
  {
    const char* name;
    AVCodecID codec;
    int id;
    std::size_t frameBytes;
    std::int32_t ticks;
  };
  const Case cases[] = {
      {"AC-3", AV_CODEC_ID_AC3, 0x180, 1792, 2880},
      {"DTS of 1884 bytes", AV_CODEC_ID_DTS, 0x188, 1884, 960},
      {"DTS larger than a pack", AV_CODEC_ID_DTS, 0x188, 4096, 960},
      {"MPEG audio", AV_CODEC_ID_MP2, 0xC0, 1152, 2160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Synth s;
    AddVideo(s, 96, Frame2000);
    AddAudio(s, 0, c.codec, c.frameBytes, c.ticks, 96 * 3600);
    auto r = Mux(s);
    // Nothing cut, nothing added.
    ASSERT_EQ(Concat(r->packets, c.id), s.sent[1]);
    std::size_t offset = 0;
    std::int64_t firstPts = -1;
    for (const auto& p : r->packets) {
      if (p.id != c.id) continue;
      std::size_t firstStart = (offset + c.frameBytes - 1) / c.frameBytes * c.frameBytes;
      std::size_t end = offset + p.payload.size();
      int starts = firstStart < end ? int((end - 1 - firstStart) / c.frameBytes + 1) : 0;
      if (c.id != 0xC0) {
        EXPECT_EQ(p.count, starts) << "at " << offset;
        EXPECT_EQ(p.pointer, starts ? int(firstStart - offset + 1) : 0) << "at " << offset;
      }
      // The time stamp is the one of the first frame that starts in the pack.
      EXPECT_EQ(p.pts, starts > 0) << "at " << offset;
      if (p.pts) {
        std::int64_t frame = std::int64_t(firstStart / c.frameBytes);
        if (firstPts < 0) firstPts = p.ptsValue - frame * c.ticks;
        EXPECT_EQ(p.ptsValue, firstPts + frame * c.ticks) << "at " << offset;
      }
      offset = end;
    }
  }
}

TEST(MultiplexerPacks, DtsFramesThatFitPacksExactly)
{
  struct Case
  {
    std::size_t frameBytes;
    int framesPerPack;
  };
  for (const Case& c : {Case{1006, 2}, Case{2012, 1}, Case{2013, 1}}) {
    SCOPED_TRACE(c.frameBytes);
    Synth s;
    AddVideo(s, 96, Frame2000);
    AddAudio(s, 1, AV_CODEC_ID_DTS, c.frameBytes, 960, 96 * 3600);
    auto r = Mux(s);
    ASSERT_EQ(Concat(r->packets, 0x189), s.sent[1]);
    int packs = 0;
    for (const auto& p : r->packets) {
      if (p.id != 0x189) continue;
      ++packs;
      EXPECT_TRUE(p.pts);
      EXPECT_EQ(p.pointer, 1);
      EXPECT_EQ(p.payload.size(), c.frameBytes * std::size_t(p.count));
      if (p.count != c.framesPerPack) {
        EXPECT_EQ(p.count, 1); // a single frame left at the end
      }
    }
    EXPECT_GE(packs, int(s.sent[1].size() / (c.frameBytes * std::size_t(c.framesPerPack))));
  }
}

TEST(MultiplexerPacks, LpcmInWholeSampleFrames)
{
  struct Case
  {
    int channels;
    int sizeByte;
  };
  for (const Case& c : {Case{2, 0x01}, Case{6, 0x05}}) {
    SCOPED_TRACE(c.channels);
    Synth s;
    AddVideo(s, 96, Frame2000);
    const std::size_t align = std::size_t(c.channels) * 2;
    // 1920 samples (40 ms) a packet.
    AddAudio(s, 2, AV_CODEC_ID_PCM_S16BE, 1920 * align, 3600, 96 * 3600, c.channels);
    auto r = Mux(s);
    ASSERT_EQ(Concat(r->packets, 0x1A2), s.sent[1]);
    const std::size_t frame = 80 * align; // 1/600 s at 48 kHz
    std::size_t offset = 0;
    for (const auto& p : r->packets) {
      if (p.id != 0x1A2) continue;
      EXPECT_EQ(p.lpcmHeader, (Bytes{12, static_cast<std::uint8_t>(c.sizeByte), 0x80}));
      EXPECT_EQ(p.payload.size() % align, 0u);
      std::size_t first = (offset + frame - 1) / frame * frame;
      std::size_t end = offset + p.payload.size();
      int starts = first < end ? int((end - 1 - first) / frame + 1) : 0;
      EXPECT_EQ(p.count, starts);
      EXPECT_EQ(p.pointer, starts ? int(3 + first - offset + 1) : 0);
      if (p.pts) {
        EXPECT_EQ(p.ptsValue - r->ts.vob_list[0]->DTS_Offset, std::int64_t(first / align) * 90000 / 48000);
      }
      offset = end;
    }
  }
}

std::size_t TinyIFrames(int f)
{
  return f % 12 == 0 ? 600 : 40;
}

TEST(MultiplexerPacks, SmallIFramesKeepTheirTimeStamps)
{
  // Menu stills: an I-frame much smaller than a pack, and almost empty pictures after it.
  Synth s;
  AddVideo(s, 120, TinyIFrames);
  auto r = Mux(s);
  ASSERT_EQ(Concat(r->packets, 0xE0), s.sent[0]);
  std::size_t vobus = 0;
  for (const auto& cell : r->ts.vob_list[0]->cell_list)
    for (const auto& u : cell->vobu_list) {
      ++vobus;
      auto first = std::find_if(r->packets.begin(), r->packets.end(),
                                [&](const Packet& p) { return p.id == 0xE0 && p.sector > u->LBA; });
      ASSERT_NE(first, r->packets.end());
      EXPECT_TRUE(first->pts && first->dts) << "VOBU at " << u->LBA;
      EXPECT_EQ(first->ptsValue, u->vobu_spt);
      // Every picture starts a packet of its own, so each carries its own time stamp.
      EXPECT_EQ(first->payload.size(), 600u);
    }
  EXPECT_EQ(vobus, 10u);
}

// Pictures that each fill a pack with their time stamps (PTS and DTS), and a VOBU's last
// picture of the given size.
std::size_t Tail2001(int f)
{
  return f % 12 == 11 ? 2001 : 2015;
}
std::size_t Tail2012(int f)
{
  return f % 12 == 11 ? 2012 : 2015;
}

TEST(MultiplexerPacks, VideoTailOfAVobu)
{
  struct Case
  {
    std::size_t (*size)(int);
    std::vector<std::size_t> lastPacks;
  };
  for (const Case& c : {Case{Tail2001, {2015, 2001}}, Case{Tail2012, {2015, 1006, 1006}}}) {
    Synth s;
    AddVideo(s, 48, c.size);
    auto r = Mux(s);
    ASSERT_EQ(Concat(r->packets, 0xE0), s.sent[0]);
    // The second VOBU: its last video packs before the third one's navigation pack.
    const auto& vobus = r->ts.vob_list[0]->cell_list[0]->vobu_list;
    ASSERT_GE(vobus.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& p : r->packets)
      if (p.id == 0xE0 && p.sector > vobus[1]->LBA && p.sector < vobus[2]->LBA)
        sizes.push_back(p.payload.size());
    ASSERT_GE(sizes.size(), c.lastPacks.size());
    EXPECT_EQ(std::vector<std::size_t>(sizes.end() - std::ptrdiff_t(c.lastPacks.size()), sizes.end()),
              c.lastPacks);
    // 2001 bytes behind a header with both time stamps leave 14 for a padding packet; the
    // sector walk in Parse checked the rest.
    if (c.lastPacks.back() == 2001) {
      std::size_t sector = vobus[2]->LBA - 1;
      const std::uint8_t* tail = r->out.bytes.data() + sector * kSectorSize + kSectorSize - 14;
      EXPECT_EQ((Bytes(tail, tail + 6)), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, 0x08}));
    }
  }
}

// Coded pictures of many sizes, headers before the intra pictures' picture start code: the
// pack in which a picture start code begins carries the time stamps of the first picture that
// starts in it, and its decoding time whenever that differs from the presentation time.
TEST(MultiplexerPacks, EveryPackWhereAPictureStartsCarriesItsTimeStamps)
{
  Synth s;
  TMuxStream v;
  v.kind = PKTT_VIDEO;
  v.codec_id = AV_CODEC_ID_MPEG2VIDEO;
  s.streams.push_back(v);
  // Sizes around a pack's room, tiny and large ones, and a few from a fixed sequence.
  const std::size_t fixed[] = {9000, 300,  250, 2010, 2013, 2016, 2030, 40, 4100, 1990, 2020, 17,
                               2008, 2005, 1,   2034, 2012, 6000, 2019, 30, 2011, 2015, 2014, 800};
  unsigned seed = 7;
  struct Picture
  {
    std::size_t start; // of its picture start code in the stream
    std::int64_t pts, dts;
  };
  std::vector<Picture> pictures;
  std::size_t at = 0;
  const int frames = 240;
  for (int f = 0; f < frames; ++f) {
    seed = seed * 1103515245u + 12345u;
    std::size_t size = f < 48 ? fixed[f % std::size(fixed)] : 20 + (seed >> 8) % 5000;
    const bool intra = f % 12 == 0;
    Bytes head;
    if (intra) {
      // Sequence and group headers, then the picture.
      head = {0x00, 0x00, 0x01, 0xB3};
      head.resize(4 + 2 * (f % 7) + 84, 0x11);
      head.insert(head.end(), {0x00, 0x00, 0x01, 0xB8, 0x22, 0x22, 0x22, 0x22});
    }
    Bytes data = head;
    data.insert(data.end(), {0x00, 0x00, 0x01, 0x00});
    Bytes body = Pattern(std::max<std::size_t>(size, 1), unsigned(f));
    data.insert(data.end(), body.begin(), body.end());
    TEncodedPacket p;
    p.stream_index = 0;
    p.dts = std::int64_t(f) * 3600;
    // Intra and predicted pictures are shown after the two bidirectional ones behind them.
    const int type = intra ? 1 : f % 3 == 0 ? 2 : 3;
    p.pts = type == 3 ? p.dts : p.dts + 3 * 3600;
    p.duration = 3600;
    TDvdPacketInfo i;
    i.Pkt_Type = PKTT_VIDEO;
    i.image_Type = std::uint8_t(type);
    i.Duration_since_last_iframe = intra ? 12 * 3600 : 0;
    p.info = i;
    pictures.push_back({at + head.size(), p.pts, p.dts});
    at += data.size();
    s.sent[0].insert(s.sent[0].end(), data.begin(), data.end());
    p.data = std::move(data);
    s.packets.push_back(std::move(p));
  }
  auto r = Mux(s);
  ASSERT_EQ(Concat(r->packets, 0xE0), s.sent[0]);
  const std::int64_t offset = r->ts.vob_list[0]->DTS_Offset;
  std::vector<const Packet*> video;
  std::vector<std::size_t> begin; // stream position of each video packet's first byte
  std::size_t pos = 0;
  for (const auto& p : r->packets)
    if (p.id == 0xE0) {
      video.push_back(&p);
      begin.push_back(pos);
      pos += p.payload.size();
    }
  std::size_t lastPacket = SIZE_MAX;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    SCOPED_TRACE(k);
    const std::size_t i =
        std::size_t(std::upper_bound(begin.begin(), begin.end(), pictures[k].start) - begin.begin()) - 1;
    const Packet& p = *video[i];
    ASSERT_TRUE(p.pts) << "picture starting in sector " << p.sector;
    if (i == lastPacket) continue; // an earlier picture of the same pack gave its stamp
    lastPacket = i;
    EXPECT_EQ(p.ptsValue, pictures[k].pts + offset);
    if (pictures[k].pts != pictures[k].dts) {
      ASSERT_TRUE(p.dts);
      EXPECT_EQ(p.dtsValue, pictures[k].dts + offset);
    }
  }
  // No pack without a picture start carries a stamp.
  std::size_t next = 0;
  for (std::size_t i = 0; i < video.size(); ++i) {
    const std::size_t end = begin[i] + video[i]->payload.size();
    bool starts = false;
    while (next < pictures.size() && pictures[next].start < end) {
      starts = true;
      ++next;
    }
    EXPECT_EQ(video[i]->pts, starts) << "sector " << video[i]->sector;
  }
}

TEST(MultiplexerPacks, SubpictureUnitsNeverLeaveAFewBytes)
{
  struct Case
  {
    std::size_t unit;
    std::vector<std::size_t> packs;
  };
  // The first pack holds 2016 bytes (time stamp and P-STD fields), later ones 2024.
  for (const Case& c : {Case{2016 + 2020, {2016, 1010, 1010}}, Case{2010, {1005, 1005}}, Case{2016, {2016}},
                        Case{2016 + 2024, {2016, 2024}}, Case{100, {100}}}) {
    SCOPED_TRACE(c.unit);
    Synth s;
    AddVideo(s, 96, Frame2000);
    TMuxStream sub;
    sub.kind = PKTT_SUBTITLE;
    sub.codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    sub.id = 0x20;
    s.streams.push_back(sub);
    TEncodedPacket p;
    p.stream_index = 1;
    p.pts = p.dts = 20 * 3600;
    p.duration = 90000;
    p.data = Pattern(c.unit, 7);
    TDvdPacketInfo i;
    i.Pkt_Type = PKTT_SUBTITLE;
    i.dvd_stream_ID = 0x20;
    p.info = i;
    Bytes unit = p.data;
    s.packets.push_back(std::move(p));
    auto r = Mux(s);
    EXPECT_EQ(Concat(r->packets, 0x120), unit);
    std::vector<std::size_t> sizes;
    bool first = true;
    for (const auto& q : r->packets)
      if (q.id == 0x120) {
        sizes.push_back(q.payload.size());
        EXPECT_EQ(q.pts, first);
        if (first) {
          EXPECT_EQ(q.ptsValue, 20 * 3600 + r->ts.vob_list[0]->DTS_Offset);
        }
        first = false;
      }
    EXPECT_EQ(sizes, c.packs);
  }
}

TEST(MultiplexerPacks, MenuButtonsReachTheHighlightOfEveryVobuTheyShowIn)
{
  Synth s;
  AddVideo(s, 96, Frame2000);
  TMuxStream sub;
  sub.kind = PKTT_SUBTITLE;
  sub.codec_id = AV_CODEC_ID_DVD_SUBTITLE;
  sub.id = 0x20;
  s.streams.push_back(sub);
  auto buttons = std::make_shared<TMuxMenuButtons>();
  for (int i = 0; i < 3; ++i) {
    TMuxButton b;
    b.scaled_left = 100;
    b.Clipped_Right = 300;
    b.scaled_top = 100 + 100 * i;
    b.Clipped_Bottom = 180 + 100 * i;
    b.link_up = static_cast<std::uint8_t>(i == 0 ? 3 : i);
    b.link_down = static_cast<std::uint8_t>(i == 2 ? 1 : i + 2);
    b.Command = {0x30, 0x02, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i + 1), 0x00, 0x00};
    buttons->items.push_back(b);
  }
  TEncodedPacket p;
  p.stream_index = 1;
  p.pts = p.dts = 0;
  p.duration = 5 * 90000;
  p.data = Pattern(1500, 3);
  TDvdPacketInfo i;
  i.Pkt_Type = PKTT_SUBTITLE;
  i.dvd_stream_ID = 0x20;
  i.buttons = buttons;
  p.info = i;
  s.packets.push_back(std::move(p));

  auto r = std::make_unique<Result>();
  fs::path folder = test::TestFolder("mux_packs");
  fs::create_directories(folder);
  r->ts.set_path(folder.string());
  r->ts.map_subt(0, 0, "en",
                 SubtUsage(SUBT_DISPLAY_NARROW) | SubtUsage(SUBT_DISPLAY_WIDE) |
                     SubtUsage(SUBT_DISPLAY_LETTERBOX) | SubtUsage(SUBT_DISPLAY_PANSCAN));
  {
    TDvdMultiplexer mux(r->out, &r->ts);
    mux.SetParameters("pal");
    mux.Begin(s.streams);
    for (auto& q : s.packets)
      mux.WritePacket(std::move(q));
    mux.End();
  }
  const tmux_vob& vob = *r->ts.vob_list[0];
  const auto& vobus = vob.cell_list[0]->vobu_list;
  ASSERT_EQ(vobus.size(), 8u);
  const std::uint32_t shownFrom = std::uint32_t(vob.DTS_Offset), shownTo = shownFrom + 5 * 90000;
  testing::internal::CaptureStderr();
  for (std::size_t v = 0; v < vobus.size(); ++v) {
    SCOPED_TRACE(v);
    Bytes sector(r->out.bytes.begin() + std::ptrdiff_t(vobus[v]->LBA * kSectorSize),
                 r->out.bytes.begin() + std::ptrdiff_t((vobus[v]->LBA + 1) * kSectorSize));
    pci_t pci{};
    dsi_t dsi{};
    navRead_PCI(&pci, sector.data() + kPciSectorOffset);
    navRead_DSI(&dsi, sector.data() + kDsiSectorOffset);
    // The VOBU with the unit starts the highlight; later ones carry it on unchanged.
    EXPECT_EQ(pci.hli.hl_gi.hli_ss, v == 0 ? 1 : 2);
    EXPECT_EQ(pci.hli.hl_gi.hli_s_ptm, shownFrom);
    EXPECT_EQ(pci.hli.hl_gi.hli_e_ptm, shownTo);
    EXPECT_EQ(pci.hli.hl_gi.btn_ns, 3);
    EXPECT_EQ(pci.hli.hl_gi.btngr_ns, 1u);
    EXPECT_EQ(pci.hli.btnit[2].y_start, 300u);
    EXPECT_EQ(pci.hli.btnit[2].y_end, 379u);
    EXPECT_EQ(pci.hli.btnit[2].down, 1u);
    EXPECT_EQ(pci.hli.btnit[2].cmd.bytes[5], 3);
    // The sub-picture unit is found by going back to the VOBU that holds it.
    EXPECT_EQ(dsi.synci.sp_synca[0], v == 0 ? 0x7FFFFFFFu : 0x80000000u | (vobus[v]->LBA - vobus[0]->LBA));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A stream that takes only so many bytes.
class ShortStream : public MemStream
{
public:
  explicit ShortStream(std::int64_t limit) : limit(limit) {}
  std::int64_t limit;
  std::int64_t Write(const void* b, std::int64_t n) override
  {
    return MemStream::Write(b, std::min(n, std::max<std::int64_t>(0, limit - pos)));
  }
};

TEST(MultiplexerPacks, WriteFailuresStopTheBuild)
{
  Synth s;
  AddVideo(s, 96, Frame2000);
  AddAudio(s, 0, AV_CODEC_ID_AC3, 1792, 2880, 96 * 3600);
  std::stable_sort(s.packets.begin(), s.packets.end(),
                   [](const TEncodedPacket& a, const TEncodedPacket& b) { return a.dts < b.dts; });
  fs::path folder = test::TestFolder("mux_packs");
  fs::create_directories(folder);
  auto run = [&](TStream& out, std::unique_ptr<TStream> spill) {
    tmux_titleset ts;
    ts.set_path(folder.string());
    TDvdMultiplexer mux(out, &ts);
    mux.SetParameters("pal");
    mux.Begin(s.streams, 0, std::move(spill));
    mux.Interleaver()->SetMemoryLimit(1024);
    mux.Interleaver()->NotifySubtitlePending();
    mux.Interleaver()->NotifySubtitleFinished();
    for (auto p : s.packets)
      mux.WritePacket(std::move(p));
    mux.End();
  };
  {
    // The spill file fills up: the packets it refused would be missing from the VOB.
    MemStream out;
    EXPECT_THROW(run(out, std::make_unique<ShortStream>(50000)), EStreamError);
  }
  {
    // The VOB itself cannot be written.
    ShortStream out(100 * kSectorSize);
    EXPECT_THROW(run(out, std::make_unique<MemStream>()), EStreamError);
  }
  {
    MemStream out;
    EXPECT_NO_THROW(run(out, std::make_unique<MemStream>()));
    EXPECT_GT(out.bytes.size(), 100 * kSectorSize);
  }
}

TEST(MultiplexerPacks, NtscTimes)
{
  // 15-frame GOPs at 29.97 fps: one VOBU each, times in steps of 3003 ticks, elapsed times
  // with the 30 fps flag.
  Synth s;
  s.ntsc = true;
  AddVideo(s, 150, Frame2000, 3003, 15);
  AddAudio(s, 0, AV_CODEC_ID_AC3, 1792, 2880, 150 * 3003);
  auto r = Mux(s);
  ASSERT_EQ(Concat(r->packets, 0xE0), s.sent[0]);
  ASSERT_EQ(Concat(r->packets, 0x180), s.sent[1]);
  const tmux_vob& vob = *r->ts.vob_list[0];
  EXPECT_EQ(vob.LVF_PTM - vob.FVF_PTM, 150 * 3003);
  const auto& vobus = vob.cell_list[0]->vobu_list;
  ASSERT_EQ(vobus.size(), 10u);
  for (std::size_t i = 0; i < vobus.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vobus[i]->vobu_spt, vob.FVF_PTM + std::int64_t(i) * 15 * 3003);
    // The last VOBU runs to the end of the last packet queued, here the audio.
    if (i + 1 < vobus.size()) {
      EXPECT_EQ(vobus[i]->vobu_ept - vobus[i]->vobu_spt, 15 * 3003);
    } else {
      EXPECT_GE(vobus[i]->vobu_ept - vobus[i]->vobu_spt, 15 * 3003);
    }
    TMPEG2_Nav_Pack nav;
    const std::uint8_t* sector = r->out.bytes.data() + std::size_t(vobus[i]->LBA) * kSectorSize;
    std::copy_n(sector + kPciSectorOffset, kPciSize, nav.Pci().begin());
    EXPECT_EQ(nav.Cell_elapsed_time(), std::int64_t(i) * 15);
    EXPECT_EQ(nav.Fps(), 30);
    EXPECT_EQ(nav.Pci()[27] & 0xC0, 0xC0);
  }
}

} // namespace
} // namespace qv
