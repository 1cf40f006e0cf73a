// The reading loop: time-stamp sections on a scripted demuxer, and a real transport stream
// whose time stamps start again in the middle.
#include "input_support.h"

#include "input/ffmpeg_binding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace qv::test {
namespace {

constexpr std::int64_t kNone = AV_NOPTS_VALUE;

struct ScriptPacket
{
  int stream;
  std::int64_t dts_ms; // kNone: no time
  int duration_ms;
};

// The script the demuxer plays; two PCM audio streams with a millisecond time base.
std::vector<ScriptPacket> g_script;

class ScriptDemuxer : public IOwnDemuxer
{
public:
  int read_header(AVFormatContext* s, void*) override
  {
    for (int i = 0; i < 2; ++i) {
      AVStream* st = avformat_new_stream(s, nullptr);
      if (!st) return AVERROR(ENOMEM);
      st->time_base = {1, 1000};
      st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
      st->codecpar->sample_rate = 48000;
      av_channel_layout_default(&st->codecpar->ch_layout, 2);
      st->codecpar->format = AV_SAMPLE_FMT_S16;
      st->codecpar->block_align = 4;
    }
    return 0;
  }
  int read_packet(AVFormatContext*, AVPacket* pkt) override
  {
    if (next_ >= g_script.size()) return AVERROR_EOF;
    const ScriptPacket& p = g_script[next_++];
    if (av_new_packet(pkt, 192) < 0) return AVERROR(ENOMEM);
    std::memset(pkt->data, 0, 192);
    pkt->stream_index = p.stream;
    pkt->dts = pkt->pts = p.dts_ms;
    pkt->duration = p.duration_ms;
    return 0;
  }

private:
  std::size_t next_ = 0;
};

const TOwnInputFormat kScriptFormat{"script", "scripted packets", "script", nullptr,
                                    [] { return std::make_unique<ScriptDemuxer>(); }};

struct Out
{
  int stream;
  std::int64_t dts_us;
  bool timed;
};

std::vector<Out> Play(const std::vector<ScriptPacket>& script, int* sections = nullptr)
{
  RegisterInputFormat(&kScriptFormat, true);
  g_script = script;
  // Each test process plays its own file: a file another process is rewriting reads empty.
  const std::string path = MediaPath("play_" + std::to_string(::getpid()) + ".script");
  std::filesystem::create_directories(MediaPath(""));
  std::ofstream(path) << "script";
  auto f = SourceOf({path});
  std::vector<Out> out;
  if (!f->open() || !f->re_open()) return out;
  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* s = nullptr;
  while (f->read_frame(pkt.get(), s))
    out.push_back({s->stream_index, s->current_dts, s->Timing_ok});
  if (sections) *sections = f->section_count();
  return out;
}

// Packets of both streams every 100 ms from start_ms for count steps.
void Steady(std::vector<ScriptPacket>& v, std::int64_t start_ms, int count)
{
  for (int i = 0; i < count; ++i)
    for (int s = 0; s < 2; ++s)
      v.push_back({s, start_ms + 100 * i, 100});
}

bool Monotonic(const std::vector<Out>& out, int stream)
{
  std::int64_t last = INT64_MIN;
  for (const auto& o : out)
    if (o.stream == stream) {
      if (o.dts_us < last) return false;
      last = o.dts_us;
    }
  return true;
}

TEST(Sections, ResetGapAndStrayStamps)
{
  struct Case
  {
    const char* name;
    std::vector<ScriptPacket> script;
    int sections;
    // Output time of the packet at this index of the output, in µs.
    std::size_t probe_index;
    std::int64_t probe_us;
  };
  std::vector<Case> cases;
  {
    Case c{"restart at zero", {}, 2, 100, 5000000}; // 50 steps of 2 packets, then the restart
    Steady(c.script, 0, 50);
    Steady(c.script, 0, 50);
    cases.push_back(c);
  }
  {
    Case c{"gap of 30 s", {}, 2, 100, 5000000};
    Steady(c.script, 0, 50);
    Steady(c.script, 35000, 50);
    cases.push_back(c);
  }
  {
    Case c{"gap of 10 s", {}, 1, 100, 15000000};
    Steady(c.script, 0, 50);
    Steady(c.script, 15000, 50);
    cases.push_back(c);
  }
  {
    // Recordings joined: the first one's last sound comes after the second one's first
    // pictures. It stays with the first (4.0 s), and the second one's sound starts right after
    // it (1.2 s in its own times: 4.1 + 0.2 s).
    Case c{"restart with the last sound after the first new pictures", {}, 2, 84, 4300000};
    Steady(c.script, 10000, 40);
    c.script.push_back({0, 1000, 100});
    c.script.push_back({0, 1100, 100});
    c.script.push_back({1, 14000, 100});
    Steady(c.script, 1200, 30);
    cases.push_back(c);
  }
  {
    // One packet 100 s ahead after discovery: no new section, the packet keeps its place.
    Case c{"stray stamp while reading", {}, 1, 161, 8000000};
    Steady(c.script, 0, 80);
    c.script[120].dts_ms += 100000;
    Steady(c.script, 8000, 20);
    cases.push_back(c);
  }
  {
    // A stray stamp right after a packet without time.
    Case c{"stray stamp after an untimed packet", {}, 1, 161, 8000000};
    Steady(c.script, 0, 80);
    c.script[119].dts_ms = kNone;
    c.script[121].dts_ms += 100000;
    Steady(c.script, 8000, 20);
    cases.push_back(c);
  }
  {
    // The same during discovery of the first section.
    Case c{"stray stamp while discovering", {}, 1, 10, 500000};
    Steady(c.script, 0, 60);
    c.script[3].dts_ms += 100000;
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    int sections = 0;
    const auto out = Play(c.script, &sections);
    ASSERT_EQ(out.size(), c.script.size()) << c.name << ": every packet comes out";
    EXPECT_EQ(sections, c.sections) << c.name;
    EXPECT_TRUE(Monotonic(out, 0)) << c.name;
    EXPECT_TRUE(Monotonic(out, 1)) << c.name;
    ASSERT_GT(out.size(), c.probe_index);
    EXPECT_EQ(out[c.probe_index].dts_us, c.probe_us) << c.name;
  }
}

TEST(Sections, UntimedPacketsAndNegativeStart)
{
  // Packets without time follow their predecessor by its duration.
  std::vector<ScriptPacket> script;
  Steady(script, 0, 20);
  script[10].dts_ms = kNone; // stream 0 at step 5
  auto out = Play(script);
  ASSERT_EQ(out.size(), script.size());
  EXPECT_FALSE(out[10].timed);
  EXPECT_EQ(out[10].dts_us, 500000);

  // Streams starting with negative decoding times (B-frames) still run forward from 0.
  script.clear();
  Steady(script, -200, 30);
  out = Play(script);
  ASSERT_EQ(out.size(), script.size());
  EXPECT_EQ(out[0].dts_us, 0);
  EXPECT_TRUE(Monotonic(out, 0));
  EXPECT_EQ(out.back().dts_us, 2900000);
  ClearFFmpegItems();
}

TEST(Sections, TransportStreamWithTimestampReset)
{
  const std::string a =
      MakeMedia("part6.ts", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i "
                            "sine=duration=6:sample_rate=48000 -c:v mpeg2video -c:a mp2 -f mpegts");
  ASSERT_FALSE(a.empty());
  const std::string joined = (TestFolder() / "joined.ts").string();
  {
    std::ifstream in(a, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(joined, std::ios::binary);
    out << bytes << bytes;
  }
  LogCapture log;
  auto f = SourceOf({joined});
  f->With_Log = true;
  ASSERT_TRUE(f->open());
  ASSERT_TRUE(f->re_open());
  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* s = nullptr;
  std::vector<Out> out;
  std::int64_t video_end = 0;
  while (f->read_frame(pkt.get(), s)) {
    out.push_back({s->stream_index, s->current_dts, s->Timing_ok});
    if (s->st_stream_type == AVMEDIA_TYPE_VIDEO) video_end = std::max(video_end, s->next_dts);
  }
  EXPECT_EQ(f->section_count(), 2);
  EXPECT_EQ(log.count_containing("New video section added"), 1);
  for (int i = 0; i < f->streams.Count(); ++i)
    EXPECT_TRUE(Monotonic(out, i)) << "stream " << i;
  // Two times six seconds, within a frame.
  EXPECT_NEAR(double(video_end), 12000000.0, 40000.0);
}

TEST(Titleset, QueuePositionsFollowOneAnother)
{
  const std::string a =
      MakeMedia("part6.ts", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i "
                            "sine=duration=6:sample_rate=48000 -c:v mpeg2video -c:a mp2 -f mpegts");
  const std::string b =
      MakeMedia("part3.mpg", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i "
                             "sine=duration=3:sample_rate=48000 -c:v mpeg2video -c:a mp2 -f vob");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  TAvConv_titlesets project;
  auto* ts = dynamic_cast<Tav_titleset*>(project.Add());
  ASSERT_NE(ts, nullptr);
  int pos = 0;
  for (const auto& path : {a, b}) {
    auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet.Add());
    ASSERT_NE(f, nullptr);
    f->File_Cluster.AddFile(path, std::int64_t(std::filesystem::file_size(path)));
    f->SetQueue_Pos(pos++);
    ASSERT_TRUE(f->open());
    ASSERT_TRUE(f->re_open());
  }
  ts->Init();
  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* s = nullptr;
  std::int64_t last_video = -1, video_end = 0;
  int packets = 0, second_file = 0;
  while (ts->next_frame(pkt.get(), s)) {
    ++packets;
    if (s->file() == ts->av_file(1)) ++second_file;
    if (s->st_stream_type == AVMEDIA_TYPE_VIDEO) {
      EXPECT_GE(s->current_dts, last_video);
      last_video = s->current_dts;
      video_end = std::max(video_end, s->next_dts);
    }
  }
  EXPECT_GT(second_file, 50);
  EXPECT_EQ(ts->current_queue_pos, 1);
  EXPECT_NEAR(double(video_end), 9000000.0, 80000.0);
  EXPECT_FALSE(ts->next_frame(pkt.get(), s));
}

// A mono FLAC beside the video in a queue of its own: both files are read together in time
// order, the shorter one ends first, and the position ends with the video.
TEST(Titleset, ParallelAudioFileIsReadAlongsideTheVideo)
{
  const std::string video =
      MakeMedia("part6.ts", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i "
                            "sine=duration=6:sample_rate=48000 -c:v mpeg2video -c:a mp2 -f mpegts");
  const std::string flac = MakeMedia(
      "beside4.flac", "-f lavfi -i sine=frequency=1500:sample_rate=44100:duration=4 -ac 1 -c:a flac");
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(flac.empty());
  TAvConv_titlesets project;
  auto* ts = dynamic_cast<Tav_titleset*>(project.Add());
  ASSERT_NE(ts, nullptr);
  int queue = 0;
  for (const auto& path : {video, flac}) {
    auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet.Add());
    ASSERT_NE(f, nullptr);
    f->File_Cluster.AddFile(path, std::int64_t(std::filesystem::file_size(path)));
    f->SetQueue_Pos(0);
    f->Queue_ID = queue++;
    ASSERT_TRUE(f->open());
    ASSERT_TRUE(f->re_open());
  }
  ts->Init();
  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* s = nullptr;
  std::int64_t video_at = 0, flac_at = -1, flac_end = 0, video_end = 0, widest = 0;
  int flac_packets = 0;
  while (ts->next_frame(pkt.get(), s)) {
    if (s->file() == ts->av_file(1)) {
      ++flac_packets;
      EXPECT_GE(s->current_dts, flac_at);
      flac_at = s->current_dts;
      flac_end = std::max(flac_end, s->next_dts);
      widest = std::max<std::int64_t>(widest, std::llabs(flac_at - video_at));
    } else if (s->st_stream_type == AVMEDIA_TYPE_VIDEO) {
      video_at = s->current_dts;
      video_end = std::max(video_end, s->next_dts);
    }
  }
  EXPECT_GT(flac_packets, 20);
  EXPECT_LT(widest, 1000000) << "the files are read side by side, not one after the other";
  EXPECT_NEAR(double(flac_end), 4000000.0, 100000.0);
  EXPECT_NEAR(double(video_end), 6000000.0, 80000.0);
  EXPECT_FALSE(ts->next_frame(pkt.get(), s));
}

// A second position whose file gave no streams (it never opened): the titleset ends with the
// first position and stays there.
TEST(Titleset, APositionWithoutStreamsEndsTheTitleset)
{
  const std::string a =
      MakeMedia("part3.mpg", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i "
                             "sine=duration=3:sample_rate=48000 -c:v mpeg2video -c:a mp2 -f vob");
  ASSERT_FALSE(a.empty());
  TAvConv_titlesets project;
  auto* ts = dynamic_cast<Tav_titleset*>(project.Add());
  ASSERT_NE(ts, nullptr);
  for (int pos = 0; pos < 2; ++pos) {
    auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet.Add());
    ASSERT_NE(f, nullptr);
    f->File_Cluster.AddFile(a, std::int64_t(std::filesystem::file_size(a)));
    f->SetQueue_Pos(pos);
    if (pos == 0) {
      ASSERT_TRUE(f->open());
      ASSERT_TRUE(f->re_open());
    }
  }
  ts->Init();
  AvPacketPtr pkt(av_packet_alloc());
  TAV_Input_Stream* s = nullptr;
  int packets = 0;
  while (ts->next_frame(pkt.get(), s)) {
    EXPECT_EQ(s->file(), ts->av_file(0));
    ++packets;
  }
  EXPECT_GT(packets, 50);
  EXPECT_EQ(ts->current_queue_pos, 0);
  EXPECT_FALSE(ts->next_frame(pkt.get(), s));
  EXPECT_EQ(ts->current_queue_pos, 0);
}

TEST(Titleset, AccurateDurationAndFollowingFiles)
{
  const std::string b =
      MakeMedia("part3.mpg", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i "
                             "sine=duration=3:sample_rate=48000 -c:v mpeg2video -c:a mp2 -f vob");
  ASSERT_FALSE(b.empty());
  auto f = SourceOf({b});
  ASSERT_TRUE(f->open());
  int events = 0;
  std::int64_t last_pos = 0;
  f->OnAccurateDurationComputationProgress = [&](void*, std::int64_t pos, std::int64_t size, std::int64_t) {
    ++events;
    EXPECT_LE(pos, size);
    last_pos = pos;
  };
  const std::int64_t d = f->compute_accurate_duration();
  EXPECT_TRUE(f->Accurate_ok());
  EXPECT_NEAR(double(d), 3000000.0, 80000.0);
  EXPECT_GT(events, 100);
  EXPECT_GT(last_pos, 0);

  // A file follows another when each of its audio and subtitle streams pairs off with one of
  // the other's of the same kind (audio also of the same channel count).
  auto make = [](std::vector<std::pair<int, int>> kinds) {
    auto file = std::make_unique<TAv_input_file>(nullptr);
    for (auto [type, channels] : kinds) {
      auto* st = file->streams.Add();
      auto* in = dynamic_cast<Tinput_stream*>(st);
      in->st_stream_type = type;
      in->Channels = channels;
    }
    return file;
  };
  const auto one = make({{AVMEDIA_TYPE_VIDEO, 0}, {AVMEDIA_TYPE_AUDIO, 2}});
  const auto two = make({{AVMEDIA_TYPE_VIDEO, 0}, {AVMEDIA_TYPE_AUDIO, 2}, {AVMEDIA_TYPE_AUDIO, 2}});
  const auto six = make({{AVMEDIA_TYPE_VIDEO, 0}, {AVMEDIA_TYPE_AUDIO, 6}});
  EXPECT_TRUE(one->Can_Follow(two.get()));
  EXPECT_FALSE(two->Can_Follow(one.get()));
  EXPECT_FALSE(six->Can_Follow(one.get()));
  EXPECT_TRUE(one->Can_Follow(one.get()));
}

} // namespace
} // namespace qv::test
