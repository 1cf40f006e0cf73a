// Ordering, GOP release, subtitle barrier and spill file of the packet interleaver.
#include "production/packet_interleaver.h"

#include "common/test_folder.h"
#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

// Times are in 90 kHz ticks, so 3600 is one PAL frame. Type 1 is an I-picture, 2 a P and 3 a B,
// and sinceI is the time since the previous I-picture, given on I-pictures only. The fill byte is
// the frame number cut to 8 bits, so neighbouring payloads differ but the values repeat after 256
// frames.
TEncodedPacket Video(std::int64_t dts, std::uint8_t type, std::int64_t sinceI, std::uint8_t cell = 1,
                     std::uint16_t vob = 1, std::size_t size = 100)
{
  TEncodedPacket p;
  p.dts = dts;
  p.pts = dts + 3600;
  p.duration = 3600;
  p.stream_index = 0;
  p.data.assign(size, static_cast<std::uint8_t>(dts / 3600));
  TDvdPacketInfo i;
  i.Pkt_Type = PKTT_VIDEO;
  i.image_Type = type;
  i.Duration_since_last_iframe = sinceI;
  i.Cell_ID = cell;
  i.Vob_ID = vob;
  p.info = i;
  return p;
}

// Audio payloads are all alike, so tests tell these packets apart by their pts. The slot sets both
// the DVD stream number and the stream index, which starts after the video's 0.
TEncodedPacket Audio(std::int64_t pts, std::int32_t duration, std::uint8_t cell = 1, int slot = 0)
{
  TEncodedPacket p;
  p.dts = p.pts = pts;
  p.duration = duration;
  p.stream_index = 1 + slot;
  p.data.assign(50, 0xA0);
  TDvdPacketInfo i;
  i.Pkt_Type = PKTT_AUDIO;
  i.dvd_stream_ID = static_cast<std::uint8_t>(slot);
  i.Cell_ID = cell;
  p.info = i;
  return p;
}

// Lasts one second, longer than a GOP of these tests. 0x20 is the first sub-picture stream number
// on a DVD.
TEncodedPacket Subpicture(std::int64_t pts)
{
  TEncodedPacket p;
  p.dts = p.pts = pts;
  p.duration = 90000;
  p.stream_index = 9;
  p.data.assign(300, 0x5B);
  TDvdPacketInfo i;
  i.Pkt_Type = PKTT_SUBTITLE;
  i.dvd_stream_ID = 0x20;
  p.info = i;
  return p;
}

TMuxStream Stream(PACKET_TYPE kind, AVCodecID codec)
{
  TMuxStream s;
  s.kind = kind;
  s.codec_id = codec;
  return s;
}

// The sub-picture stream must stay last: the release test drops the final entry to get a title set
// without one.
const std::vector<TMuxStream> kStreams = {Stream(PKTT_VIDEO, AV_CODEC_ID_MPEG2VIDEO),
                                          Stream(PKTT_AUDIO, AV_CODEC_ID_AC3),
                                          Stream(PKTT_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE)};

// Adds GOPs of 12 PAL frames from frame `first`, each with 15 audio frames covering it.
void AddGops(TAvPacketInterleaver& il, int& first, int count, bool audio = true, std::size_t size = 100)
{
  // Advances the caller's frame counter, so a later call carries on in time where this one
  // stopped. 12 pictures of 3600 ticks and 15 audio frames of 2880 both last 43200, so audio ends
  // level with the video after each GOP.
  for (int g = 0; g < count; ++g, first += 12) {
    for (int f = 0; f < 12; ++f) {
      std::int64_t dts = std::int64_t(first + f) * 3600;
      il.AddPacket(Video(dts, f == 0 ? 1 : (f % 3 == 0 ? 2 : 3), f == 0 ? 43200 : 0, 1, 1, size));
    }
    if (audio)
      for (int a = 0; a < 15; ++a)
        il.AddPacket(Audio(std::int64_t(first) * 3600 + a * 2880, 2880));
  }
}

// have_gop is not a mere query: each true result moves one GOP out of the queue into In_gop_list,
// replacing the one before. Counting the releases therefore uses them up.
int Releases(TAvPacketInterleaver& il)
{
  int n = 0;
  while (il.have_gop())
    ++n;
  return n;
}

std::string TempFolder(const char* name)
{
  auto dir = test::TestFolder("interleaver") / name;
  std::filesystem::create_directories(dir);
  return dir.string();
}

TEST(PacketInterleaver, OrderOfQueuedPackets)
{
  // AddPacket returns the position at which the packet was inserted, which is what these checks
  // read.
  TAvPacketInterleaver il(TempFolder("order"), kStreams);
  // Equal keys: the later one goes first.
  EXPECT_EQ(il.AddPacket(Audio(1000, 2880)), 0u);
  EXPECT_EQ(il.AddPacket(Audio(1000, 2880)), 0u);
  // Video before audio at the same time.
  EXPECT_EQ(il.AddPacket(Video(1000, 2, 0)), 0u);
  // Later time, later place; an earlier VOB goes before any time of a later one.
  EXPECT_EQ(il.AddPacket(Video(5000, 3, 0)), 3u);
  // Time 0 would come first by time alone, but the packet belongs to VOB 2 and goes behind the
  // four of VOB 1. Video sorts by dts: the picture at 1000 has a pts of 4600 and still went ahead
  // of the audio at 1000.
  EXPECT_EQ(il.AddPacket(Video(0, 1, 0, 1, 2)), 4u);
  EXPECT_EQ(il.AddPacket(Audio(900, 2880)), 0u);
}

TEST(PacketInterleaver, AudioStaysWithTheCellItsTimeFallsIn)
{
  TAvPacketInterleaver il(TempFolder("cells"), kStreams);
  // Cell 1: frames 0..11; cell 2 opens at frame 12. The audio encoder already stamps
  // cell 2 on a packet that plays before cell 2's first picture, and cell 1 on one after it.
  for (int f = 0; f < 24; ++f)
    il.AddPacket(Video(f * 3600, f % 12 == 0 ? 1 : 3, f % 12 == 0 ? 43200 : 0, f < 12 ? 1 : 2));
  // Both cell stamps are wrong for the packet's time on purpose. Time has to win, or the audio
  // would be released with the wrong cell's GOP.
  il.AddPacket(Audio(11 * 3600, 2880, 2));
  il.AddPacket(Audio(12 * 3600 + 100, 2880, 1));
  // Flush releases one GOP per call without waiting for more input. With just two heads queued,
  // have_gop would release nothing.
  ASSERT_TRUE(il.Flush());
  auto& gop = il.In_gop_list();
  // Cell 1's twelve pictures plus the early audio packet. It shares the time of frame 11 and comes
  // after it, hence index 12, the last.
  ASSERT_EQ(gop.Count(), 13u);
  EXPECT_EQ(gop.GetPacket(12)->Pkt_Type, PKTT_AUDIO);
  EXPECT_EQ(gop.GetPacket(12)->pts, 11 * 3600);
  ASSERT_TRUE(il.Flush());
  EXPECT_EQ(il.In_gop_list().GetPacket(0)->Cell_ID, 2);
  // 43300 lies between frame 12 at 43200 and frame 13 at 46800, so this packet is second in its
  // GOP.
  EXPECT_EQ(il.In_gop_list().GetPacket(1)->pts, 12 * 3600 + 100);
  EXPECT_FALSE(il.Flush());
}

TEST(PacketInterleaver, GopHeadsAndVobuDurations)
{
  struct Case
  {
    const char* name;
    int gopFrames;
    int gops;
    std::size_t heads;
    std::int64_t firstDuration;
  };
  // A head opens once more than 32000 ticks have passed since the last one. Six frames are 21600,
  // so a second GOP is needed to reach 43200; three frames are 10800, and the third GOP brings
  // 32400.
  const Case cases[] = {
      {"12-frame GOPs make one VOBU each", 12, 6, 6, 43200},
      {"6-frame GOPs are merged two to a VOBU", 6, 8, 4, 43200},
      {"3-frame GOPs: over 32000 ticks after three", 3, 9, 3, 32400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAvPacketInterleaver il(TempFolder("heads"), {});
    for (int f = 0; f < c.gopFrames * c.gops; ++f) {
      bool i = f % c.gopFrames == 0;
      il.AddPacket(Video(f * 3600, i ? 1 : 3, i ? c.gopFrames * 3600 : 0));
    }
    EXPECT_EQ(il.GopCount(), c.heads);
    ASSERT_TRUE(il.Flush());
    auto& gop = il.In_gop_list();
    EXPECT_EQ(gop.GetPacket(0)->vobu_duration, c.firstDuration);
  }
  // Durations summed picture by picture (the fields of a pulldown, each rounded to the tick)
  // may stray a tick from the stamps: a unit ends exactly where the next one starts.
  {
    TAvPacketInterleaver il(TempFolder("heads"), {});
    // The stamps are 45045, 45046 and 45045 apart while each picture claims 45045. The second unit
    // must come out as 45046, from the stamps, or it would end a tick before the next begins.
    for (std::int64_t dts : {0, 45045, 90091, 135136})
      il.AddPacket(Video(dts, 1, 45045));
    ASSERT_TRUE(il.Flush());
    EXPECT_EQ(il.In_gop_list().GetPacket(0)->vobu_duration, 45045);
    ASSERT_TRUE(il.Flush());
    EXPECT_EQ(il.In_gop_list().GetPacket(0)->vobu_duration, 45046);
  }
  // A new VOB or cell at an I-frame opens a head whatever the time since the last.
  TAvPacketInterleaver il(TempFolder("heads"), {});
  il.AddPacket(Video(0, 1, 0));
  il.AddPacket(Video(3600, 1, 3600, 1, 2));
  il.AddPacket(Video(7200, 1, 3600, 2, 2));
  // Same VOB and cell as the picture before and only 3600 ticks later, so this one opens no head
  // and the count stays at 3.
  il.AddPacket(Video(10800, 1, 3600, 2, 2));
  EXPECT_EQ(il.GopCount(), 3u);
  // The last head's duration runs to the end of the last packet.
  ASSERT_TRUE(il.Flush());
  ASSERT_TRUE(il.Flush());
  ASSERT_TRUE(il.Flush());
  // The last unit starts at 7200 and its second picture ends at 10800 + 3600 = 14400, which leaves
  // 7200.
  EXPECT_EQ(il.In_gop_list().GetPacket(0)->vobu_duration, 7200);
  EXPECT_EQ(il.In_gop_list().Count(), 2u);
  EXPECT_FALSE(il.Flush());
}

TEST(PacketInterleaver, ReleaseRulesAndSubtitleBarrier)
{
  struct Step
  {
    char op; // g: add GOPs with audio, v: add GOPs without audio, p/f: subtitle pending/finished,
             // r: releases expected now
    int arg;
  };
  struct Case
  {
    const char* name;
    std::vector<Step> steps;
    bool subpictures = true; // the title set has a sub-picture stream
  };
  // Releasing stops when fewer than 6 heads remain, so 101 heads give 96 releases and leave 5.
  // Once the 101st head has been seen the long wait does not return: a single further GOP makes 6
  // and lets one go. Without a sub-picture stream that wait is absent from the start.
  const Case cases[] = {
      {"nothing goes before the 101st head without a subtitle", {{'g', 100}, {'r', 0}, {'g', 1}, {'r', 96}}},
      {"without a sub-picture stream a GOP goes with 6 heads queued",
       {{'g', 5}, {'r', 0}, {'g', 1}, {'r', 1}, {'g', 3}, {'r', 3}},
       false},
      {"without a sub-picture stream audio still holds the GOPs", {{'v', 8}, {'r', 0}}, false},
      {"after the 101st head a GOP goes with 6 heads queued", {{'g', 101}, {'r', 96}, {'g', 1}, {'r', 1}}},
      {"a pending subtitle lets only the GOPs before it go",
       {{'g', 8}, {'r', 0}, {'p', 0}, {'g', 4}, {'r', 7}, {'g', 3}, {'r', 1}, {'f', 0}, {'r', 2}}},
      {"nested subtitles hold until the last ends",
       {{'g', 7},
        {'p', 0},
        {'p', 0},
        {'r', 2},
        {'f', 0},
        {'g', 2},
        {'r', 2},
        {'g', 5},
        {'r', 3},
        {'f', 0},
        {'r', 2}}},
      {"audio that never catches up holds every GOP", {{'v', 120}, {'r', 0}, {'p', 0}, {'r', 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAvPacketInterleaver il(TempFolder("release"),
                            c.subpictures ? kStreams
                                          : std::vector<TMuxStream>(kStreams.begin(), kStreams.end() - 1));
    // Kept across the steps so that GOPs added later continue the timeline.
    int frame = 0;
    int stepNo = 0;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(stepNo++);
      switch (s.op) {
      case 'g':
        AddGops(il, frame, s.arg);
        break;
      case 'v':
        AddGops(il, frame, s.arg, false);
        break;
      case 'p':
        // Sets a barrier at the GOPs queued so far. In the single-subtitle case that is 8: of 12
        // queued, 7 go and 5 stay, then 3 more arrive but only the eighth may go. After the finish
        // 7 are left, and 2 go.
        il.NotifySubtitlePending();
        break;
      case 'f':
        // Must be called once per pending call, as they are counted. In the nested case the
        // barrier of 7 survives the first finish, giving 2 + 2 + 3 releases, and the second finish
        // frees 2 of the remaining 7.
        il.NotifySubtitleFinished();
        break;
      case 'r':
        EXPECT_EQ(Releases(il), s.arg);
        break;
      }
    }
  }
}

TEST(PacketInterleaver, ReleasedGopHoldsItsTimeSpan)
{
  TAvPacketInterleaver il(TempFolder("span"), kStreams);
  int frame = 0;
  AddGops(il, frame, 7);
  il.AddPacket(Subpicture(43200));
  // A subtitle that starts and finishes ends the wait for the 101st head, so the 7 GOPs queued
  // here are enough for two releases.
  il.NotifySubtitlePending();
  il.NotifySubtitleFinished();
  ASSERT_TRUE(il.have_gop());
  auto& gop = il.In_gop_list();
  ASSERT_EQ(gop.Count(), 12u + 15u);
  EXPECT_EQ(gop.GetPacket(0)->IFrame, true);
  // Checks that no packet sorts before its predecessor, with equal neighbours allowed.
  for (std::size_t i = 1; i < gop.Count(); ++i)
    EXPECT_FALSE(TAvPacketList::Less(*gop.GetPacket(i), *gop.GetPacket(i - 1)));
  ASSERT_TRUE(il.have_gop());
  EXPECT_EQ(il.In_gop_list().GetPacket(1)->Pkt_Type, PKTT_SUBTITLE); // between picture and audio of 43200
  EXPECT_TRUE(il.In_gop_list().GetPacket(1)->IFrame);
}

// Every released packet in order, as bytes.
std::vector<std::vector<std::uint8_t>> Drain(TAvPacketInterleaver& il)
{
  // The lists are copied at once because the next release refills In_gop_list. have_gop runs until
  // it refuses, then Flush empties the rest. The packet type is added as a final byte, so packets
  // of different kinds cannot compare equal.
  std::vector<std::vector<std::uint8_t>> out;
  auto take = [&] {
    for (auto& c : il.In_gop_list().Items()) {
      // A released packet must have its payload back in memory, even if it was spilled.
      EXPECT_FALSE(c->OnHdd);
      out.push_back(c->data);
      out.back().push_back(static_cast<std::uint8_t>(c->Pkt_Type));
    }
  };
  while (il.have_gop())
    take();
  while (il.Flush())
    take();
  return out;
}

TEST(PacketInterleaver, SpilledPayloadsComeBackIdentical)
{
  int frame = 0;
  TAvPacketInterleaver memory(TempFolder("mem"), kStreams);
  AddGops(memory, frame, 110, true, 700);
  frame = 0;
  std::string folder = TempFolder("spill");
  std::vector<std::vector<std::uint8_t>> spilled;
  int err = 0;
  // Stays open for the whole life of the interleaver, so the spill file must be created and
  // removed while the folder is held.
  TFolderGuard held(TFolderHandle::Open(folder, err)); // the output folder, as a run holds it
  {
    TAvPacketInterleaver disk(folder, kStreams);
    disk.SetMemoryLimit(1024);
    AddGops(disk, frame, 110, true, 700);
    // The limit may be passed by one payload of 700 bytes, but no more.
    EXPECT_LE(disk.InMemoryBytes(), 1024 + 700);
    // The pictures alone are 110 * 12 * 700 = 924,000 bytes, so more than 840,000 on disk shows
    // that nearly all of them were spilled. The block then ends to run the destructor, which
    // removes the file.
    EXPECT_GT(std::filesystem::file_size(disk.SpillFileName()), 100u * 12 * 700);
    spilled = Drain(disk);
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/Muxer.Tmp"));
  auto kept = Drain(memory);
  ASSERT_EQ(spilled.size(), kept.size());
  EXPECT_TRUE(spilled == kept);
}

// A spill file that fails after a number of bytes, for writes or for reads.
class FailingStream : public TStream
{
public:
  FailingStream(std::int64_t writeLimit, std::int64_t readLimit)
      : writeLimit(writeLimit), readLimit(readLimit)
  {
  }
  std::int64_t writeLimit, readLimit;
  std::vector<std::uint8_t> bytes;
  std::int64_t pos = 0, readTotal = 0;
  std::int64_t Read(void* b, std::int64_t n) override
  {
    // Past the limit a read comes back short, and finally with 0, as a stream would at its end.
    // The caller has to compare the count with what it asked for.
    n = std::min(n, std::max<std::int64_t>(0, readLimit - readTotal));
    n = std::min(n, std::int64_t(bytes.size()) - pos);
    std::memcpy(b, bytes.data() + pos, static_cast<std::size_t>(n));
    pos += n;
    readTotal += n;
    return n;
  }
  std::int64_t Write(const void* b, std::int64_t n) override
  {
    // The write limit applies to the length of the stored data, so it behaves like a disk that
    // fills up: the last write is cut to the room that is left.
    n = std::min(n, std::max<std::int64_t>(0, writeLimit - std::int64_t(bytes.size())));
    if (pos + n > std::int64_t(bytes.size())) bytes.resize(static_cast<std::size_t>(pos + n));
    std::memcpy(bytes.data() + pos, b, static_cast<std::size_t>(n));
    pos += n;
    return n;
  }
  std::int64_t Seek(std::int64_t o, TSeekOrigin origin) override
  {
    pos = (origin == soBeginning ? 0 : origin == soCurrent ? pos : std::int64_t(bytes.size())) + o;
    return pos;
  }
  bool SetSize(std::int64_t) override { return false; }
};

TEST(PacketInterleaver, SpillFailuresStopTheBuild)
{
  {
    // Seven payloads of 700 bytes fit into 5000 and the eighth is cut short. The error must
    // surface from AddPacket while the GOPs are still being added.
    TAvPacketInterleaver il(std::make_unique<FailingStream>(5000, 1 << 30), kStreams);
    il.SetMemoryLimit(1024);
    int frame = 0;
    EXPECT_THROW(AddGops(il, frame, 10, true, 700), EInterleaverError);
  }
  {
    // Writes succeed here, so adding the GOPs must not throw. One GOP holds 8400 bytes of pictures
    // against a read limit of 3000, so the failure shows up on release.
    TAvPacketInterleaver il(std::make_unique<FailingStream>(1 << 30, 3000), kStreams);
    il.SetMemoryLimit(1024);
    int frame = 0;
    AddGops(il, frame, 8, true, 700);
    il.NotifySubtitlePending();
    il.NotifySubtitleFinished();
    EXPECT_THROW(Releases(il), EInterleaverError);
  }
}

} // namespace
} // namespace qv
