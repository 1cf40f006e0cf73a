#include "production/video_frame_encoder.h"

#include "common/test_folder.h"

#include "foundation/file_cluster.h"
#include "production/dvd_multiplexer.h"
#include "production/encoder_feed.h"
#include "project/chapters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

// A moving picture, so that the encoder has motion to code.
class TestPicture
{
public:
  TestPicture(int w, int h) : frame_(av_frame_alloc())
  {
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = w;
    frame_->height = h;
    av_frame_get_buffer(frame_.get(), 32);
  }
  const AVFrame& At(int n)
  {
    AVFrame* f = frame_.get();
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x)
        f->data[0][y * f->linesize[0] + x] = std::uint8_t((x + 3 * n) ^ (y + n));
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < f->height / 2; ++y)
        for (int x = 0; x < f->width / 2; ++x)
          f->data[p][y * f->linesize[p] + x] = std::uint8_t(128 + ((x + n) & 15));
    return *f;
  }

private:
  TEncoderFramePtr frame_;
};

std::string RunTool(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> Lines(const std::string& s)
{
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == ',' || l.back() == '\r'))
      l.pop_back();
    if (!l.empty()) v.push_back(l);
  }
  return v;
}

struct Encoded
{
  std::vector<TEncodedPacket> packets;
  std::string stats;
  std::string path;
};

struct Source
{
  bool pal = true, wide = false;
  double fps = 25;
  int frames = 40;
  int pass = 0;
  bool psnr = false;
  bool interlaced = false;
  std::string stats_in;
};

TVideoOutputPlan PlanFor(const Source& s)
{
  TVideoOutputRequest r;
  r.pal = s.pal;
  r.wide = s.wide;
  r.width = 720;
  r.height = s.pal ? 576 : 480;
  r.source_frame_rate = r.adjusted_frame_rate = s.fps;
  r.source_interlaced = s.interlaced;
  return PlanVideoOutput(r);
}

Encoded Encode(const Source& s, const std::string& name)
{
  Encoded e;
  TVideoEncoderOptions o;
  o.b_frames = 2;
  o.do_psnr = s.psnr;
  o.set_video_bit_rate(6'000'000, 192'000, 0);
  const TVideoOutputPlan plan = PlanFor(s);
  TVideoStreamSetup setup;
  setup.pass = s.pass;
  setup.stats_in = s.stats_in;
  TVideoFrameEncoder enc;
  std::string error;
  EXPECT_TRUE(enc.Open(o, plan, setup, error)) << error;
  enc.OnPacket = [&](TEncodedPacket&& p) { e.packets.push_back(std::move(p)); };
  enc.OnPassStats = [&](std::string_view t) { e.stats += t; };
  TestPicture pic(720, plan.height);
  for (int n = 0; n < s.frames; ++n) {
    const std::int64_t t = std::int64_t(n * 1'000'000.0 / s.fps);
    test::FeedPicture(enc, t, pic.At(n));
  }
  enc.Flush();
  e.path = (test::TestFolder() / (name + ".m2v")).string();
  std::ofstream out(e.path, std::ios::binary);
  for (const auto& p : e.packets)
    out.write(reinterpret_cast<const char*>(p.data.data()), std::streamsize(p.data.size()));
  return e;
}

std::map<std::string, std::string> StreamInfo(const std::string& path)
{
  std::map<std::string, std::string> m;
  for (const auto& l :
       Lines(RunTool("ffprobe -v error -select_streams v:0 -show_entries "
                     "stream=codec_name,width,height,sample_aspect_ratio,r_frame_rate,avg_frame_rate "
                     "-of default=nw=1 '" +
                     path + "'"))) {
    const auto eq = l.find('=');
    if (eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return m;
}

// Frame-rate code, VBV size of every sequence header and the frame-rate extension bits of
// every sequence extension.
struct Headers
{
  std::vector<int> rate_codes, vbv_sizes, rate_extensions;
};
Headers ScanHeaders(const std::vector<TEncodedPacket>& packets)
{
  Headers h;
  for (const auto& p : packets) {
    const auto& d = p.data;
    for (std::size_t i = 0; i + 11 < d.size(); ++i) {
      if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
      if (d[i + 3] == 0xB3) {
        h.rate_codes.push_back(d[i + 7] & 0x0F);
        h.vbv_sizes.push_back(((d[i + 10] & 0x1F) << 5) | (d[i + 11] >> 3));
      } else if (d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 1) {
        h.rate_extensions.push_back(d[i + 9] & 0x7F);
      }
    }
  }
  return h;
}

TEST(FrameRateKeeperTest, DropsAndRepeatsByTheDrift)
{
  // A picture ahead of the output by a gap shows from its own time on: the picture before it
  // fills the gap (or this one, when there is none before it).
  struct Case
  {
    double delta; // frames ahead of the output
    bool previous;
    int held, copies;
  };
  // Each picture goes to the output frame nearest its time: ahead by more than half a frame,
  // the gap is filled; behind by more than half a frame, it is left out. A frame exactly
  // halfway goes to the later picture.
  const Case cases[] = {{0.0, true, 0, 1},  {0.4, true, 0, 1},  {1.0, true, 1, 1},  {1.4, true, 1, 1},
                        {-0.4, true, 0, 1}, {-0.6, true, 0, 0}, {-1.2, true, 0, 0}, {2.6, true, 3, 1},
                        {1.5, true, 1, 1},  {2.5, true, 2, 1},  {2.6, false, 0, 4}, {-1.2, false, 0, 0},
                        {0.3, false, 0, 1}, {0.7, false, 0, 2}};
  for (const Case& c : cases) {
    TFrameRateKeeper k(40'000);
    const std::int64_t submitted = 100;
    const TFrameCopies copies =
        k.Copies(false, true, std::int64_t((submitted + c.delta) * 40'000), submitted, c.previous);
    EXPECT_EQ(copies.held, c.held) << c.delta;
    EXPECT_EQ(copies.copies, c.copies) << c.delta;
    EXPECT_EQ(k.nb_frames_dup, std::max(copies.total() - 1, 0)) << c.delta;
    EXPECT_EQ(k.nb_frames_drop, c.copies == 0 ? 1 : 0);
  }

  TFrameRateKeeper k(40'000);
  EXPECT_EQ(k.Copies(true, true, 0, 0).total(), 0) << "the frame divisor drops first";
  EXPECT_EQ(k.nb_frames_drop, 1);
  EXPECT_EQ(k.Copies(false, false, 99'000'000, 0).total(), 1) << "no reliable timing: one copy";

  // However often the output has dropped and repeated pictures, the limits stay at half a frame:
  // a picture never lands a frame or more from its own time.
  TFrameRateKeeper mixed(40'000);
  mixed.nb_frames_dup = mixed.nb_frames_drop = 10;
  EXPECT_EQ(mixed.Copies(false, true, 101 * 40'000, 100).held, 1);
  EXPECT_EQ(mixed.Copies(false, true, 99 * 40'000, 100).total(), 0);

  // A source at the output rate with exact times keeps every picture.
  TFrameRateKeeper exact(1'000'000.0 * 1001 / 30000);
  int total = 0;
  for (int n = 0; n < 300; ++n)
    total += exact.Copies(false, true, n * 1'001'000'000LL / 30000, total).total();
  EXPECT_EQ(total, 300);
  EXPECT_EQ(exact.nb_frames_dup + exact.nb_frames_drop, 0);

  // 50 fps into 25 fps halves the pictures by drift alone.
  TFrameRateKeeper half(40'000);
  total = 0;
  for (int n = 0; n < 200; ++n)
    total += half.Copies(false, true, n * 20'000LL, total).total();
  EXPECT_NEAR(total, 100, 1);

  // 15 fps into 25 fps: every picture starts within half its own length of its own time.
  TFrameRateKeeper slow(40'000);
  total = 0;
  for (int n = 0; n < 150; ++n) {
    const std::int64_t t = n * 1'000'000LL / 15;
    const TFrameCopies c = slow.Copies(false, true, t, total, n > 0);
    const double shown = (total + c.held) * 40'000.0; // where the picture starts on the output
    EXPECT_LE(std::abs(t - shown), 0.5 * 1e6 / 15 + 1) << n;
    total += c.total();
  }
  EXPECT_NEAR(total, 250, 2);
}

// Whatever the source's rate against the disc's, each output frame shows the source picture
// nearest its time: a source at twice the disc's rate keeps its even pictures, in step.
TEST(FrameRateKeeperTest, EveryOutputFrameShowsTheNearestPicture)
{
  const double ntsc = 1'000'000.0 * 1001 / 30000;
  const struct
  {
    const char* what;
    double source_fps, frame_us;
  } rates[] = {{"59.94 on NTSC", 60000.0 / 1001, ntsc},
               {"50 on PAL", 50, 40'000},
               {"50 on NTSC", 50, ntsc},
               {"120 on NTSC", 120, ntsc},
               {"120 on PAL", 120, 40'000},
               {"59.94 on PAL", 60000.0 / 1001, 40'000},
               {"23.976 on PAL", 24000.0 / 1001, 40'000},
               {"15 on PAL", 15, 40'000}};
  for (const auto& r : rates) {
    TFrameRateKeeper k(r.frame_us);
    std::vector<int> shown; // source picture of each output frame
    for (int n = 0; n < 600; ++n) {
      const auto t = std::int64_t(std::llround(n * 1e6 / r.source_fps));
      const TFrameCopies c = k.Copies(false, true, t, std::int64_t(shown.size()), n > 0);
      shown.insert(shown.end(), std::size_t(c.held), shown.empty() ? n : shown.back());
      shown.insert(shown.end(), std::size_t(c.copies), n);
    }
    ASSERT_GT(shown.size(), 100u) << r.what;
    // From the third picture on: the first two tell the source's pace.
    for (std::size_t f = std::size_t(std::ceil(2e6 / r.source_fps / r.frame_us)); f + 1 < shown.size(); ++f) {
      const double at = double(f) * r.frame_us / 1e6; // seconds
      const double nearest = std::round(at * r.source_fps);
      ASSERT_LE(std::fabs(shown[f] / r.source_fps - at), std::fabs(nearest / r.source_fps - at) + 1e-6)
          << r.what << ": frame " << f << " shows picture " << shown[f] << " instead of " << nearest;
    }
    if (r.source_fps > 59 && r.source_fps < 60 && r.frame_us == ntsc) {
      EXPECT_EQ(shown[1], 2) << "the even pictures, in step";
    }
  }
}

TEST(VideoFrameEncoderTest, PalStreamIsDvdCompliant)
{
  Source s;
  s.wide = true;
  s.frames = 40;
  const Encoded e = Encode(s, "vfe_pal_wide");
  ASSERT_FALSE(e.packets.empty());
  auto info = StreamInfo(e.path);
  EXPECT_EQ(info["codec_name"], "mpeg2video");
  EXPECT_EQ(info["width"], "720");
  EXPECT_EQ(info["height"], "576");
  EXPECT_EQ(info["sample_aspect_ratio"], "64:45");
  EXPECT_EQ(info["r_frame_rate"], "25/1");

  const Headers h = ScanHeaders(e.packets);
  ASSERT_FALSE(h.vbv_sizes.empty());
  for (int v : h.vbv_sizes)
    EXPECT_EQ(v, 112) << "224 KiB";
  for (int r : h.rate_codes)
    EXPECT_EQ(r, 3);
  for (int r : h.rate_extensions)
    EXPECT_EQ(r, 0);

  // Packets: coded order, 3600 ticks apart, I pictures every 13 with the group's distance,
  // B pictures between, and the end code last.
  const auto& last = e.packets.back();
  EXPECT_EQ(last.data, (std::vector<std::uint8_t>{0, 0, 1, 0xB7}));
  EXPECT_EQ(last.duration, 0);
  EXPECT_EQ(last.dts, 40 * 3600);
  std::string types;
  for (std::size_t i = 0; i + 1 < e.packets.size(); ++i) {
    const auto& p = e.packets[i];
    ASSERT_TRUE(p.info);
    EXPECT_EQ(p.dts, std::int64_t(i) * 3600);
    EXPECT_EQ(p.duration, 3600);
    EXPECT_EQ(p.info->Pkt_Type, PKTT_VIDEO);
    EXPECT_EQ(p.info->dvd_stream_ID, 0xC0);
    types += " IPB"[p.info->image_Type];
    if (p.info->image_Type == 1) {
      EXPECT_EQ(p.pts, p.dts + 3600) << i;
      EXPECT_EQ(p.info->temporal_sequence_number, 0);
      if (i > 0) {
        EXPECT_EQ(p.info->Duration_since_last_iframe, 13 * 3600);
      }
    }
    EXPECT_GE(p.pts, p.dts);
  }
  EXPECT_EQ(types.substr(0, 14), "IPBBPBBPBBPBBI") << types;

  // ffprobe agrees on the picture types in display order: closed groups of 13.
  const auto frames = Lines(RunTool(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" + e.path + "'"));
  ASSERT_EQ(frames.size(), 40u);
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i] == "I", i % 13 == 0) << i;
}

TEST(VideoFrameEncoderTest, FilmPulldownGivesNtscRateAndTheThreeTwoCadence)
{
  Source s;
  s.pal = false;
  s.fps = 24000.0 / 1001;
  s.frames = 48;
  const Encoded e = Encode(s, "vfe_ntsc_pulldown");
  auto info = StreamInfo(e.path);
  EXPECT_EQ(info["avg_frame_rate"], "30000/1001");
  EXPECT_EQ(info["sample_aspect_ratio"], "8:9");
  EXPECT_EQ(info["height"], "480");

  const Headers h = ScanHeaders(e.packets);
  ASSERT_FALSE(h.rate_codes.empty());
  for (int r : h.rate_codes)
    EXPECT_EQ(r, 4);
  for (int r : h.rate_extensions)
    EXPECT_EQ(r, 0);

  const auto frames = Lines(RunTool("ffprobe -v error -select_streams v:0 -show_entries "
                                    "frame=repeat_pict,interlaced_frame -of csv=p=0 '" +
                                    e.path + "'"));
  ASSERT_EQ(frames.size(), 48u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // interlaced_frame is 0: every picture is coded and flagged progressive.
    EXPECT_EQ(frames[i], i % 2 == 0 ? "0,1" : "0,0") << i;
  }
  // Durations follow the fields: 3 fields 4504 ticks, 2 fields 3003. A picture is shown one
  // frame after the fields of the pictures shown before it, and decoded no later than it is
  // shown nor later than the fields decoded before it.
  std::int64_t fields = 0, lastDts = -1;
  std::vector<std::pair<std::int64_t, std::int64_t>> shown; // pts, duration
  for (std::size_t i = 0; i + 1 < e.packets.size(); ++i) {
    const auto& p = e.packets[i];
    EXPECT_TRUE(p.duration == 3003 || p.duration == 4504) << p.duration;
    EXPECT_LE(p.dts, fields * 3003 / 2);
    EXPECT_LE(p.dts, p.pts);
    EXPECT_GT(p.dts, lastDts);
    lastDts = p.dts;
    fields += p.duration == 3003 ? 2 : 3;
    if (p.info->image_Type == 1) {
      EXPECT_EQ(p.pts, p.dts + 3003);
    }
    shown.emplace_back(p.pts, p.duration);
  }
  std::sort(shown.begin(), shown.end());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().first, 3003);
  for (std::size_t i = 1; i < shown.size(); ++i)
    EXPECT_NEAR(double(shown[i].first - shown[i - 1].first), double(shown[i - 1].second), 1.0) << i;
  EXPECT_EQ(fields, 120) << "48 film pictures last 60 NTSC frames";
  EXPECT_EQ(e.packets.back().dts, 60 * 3003);
}

TEST(VideoFrameEncoderTest, InterlacedSourceIsCodedInterlacedTopFieldFirst)
{
  Source s;
  s.interlaced = true;
  s.frames = 13;
  const Encoded e = Encode(s, "vfe_pal_interlaced");
  const auto frames = Lines(RunTool("ffprobe -v error -select_streams v:0 -show_entries "
                                    "frame=interlaced_frame,top_field_first,repeat_pict -of csv=p=0 '" +
                                    e.path + "'"));
  ASSERT_EQ(frames.size(), 13u);
  for (const auto& f : frames)
    EXPECT_EQ(f, "1,1,0");
}

TEST(VideoFrameEncoderTest, PulldownStreamMultiplexesIntoAPlayableVob)
{
  Source s;
  s.pal = false;
  s.fps = 24000.0 / 1001;
  s.frames = 96;
  const Encoded e = Encode(s, "vfe_ntsc_pulldown_vob");
  const std::string dir = test::TestFolder("vfe_vob").string() + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  tmux_titleset ts;
  ts.set_Pal(false);
  ts.set_path(dir);
  ts.pulldown_rate = 1.25;
  ts.film = true;
  ts.nb_frames = 120;
  {
    TFileCluster cluster;
    cluster.AddFileAtom(dir + "VTS_01_1.VOB", 1'073'709'056);
    auto out = cluster.GetRWStream();
    ASSERT_TRUE(out);
    TDvdMultiplexer mux(*out, &ts);
    mux.SetParameters("ntsc");
    mux.Begin({TMuxStream{PKTT_VIDEO, AV_CODEC_ID_MPEG2VIDEO, 0, 0, 0, false, {}}}, 4'004'000);
    for (auto p : e.packets)
      mux.WritePacket(std::move(p));
    mux.End();
  }
  const auto info = Lines(RunTool("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                  "stream=avg_frame_rate,nb_read_frames -of default=nw=1 '" +
                                  dir + "VTS_01_1.VOB'"));
  std::map<std::string, std::string> m;
  for (const auto& l : info)
    if (auto eq = l.find('='); eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
  EXPECT_EQ(m["nb_read_frames"], "96");
  EXPECT_EQ(m["avg_frame_rate"], "30000/1001");

  // Shown pictures last three and two fields in turn.
  std::vector<double> times;
  for (const auto& l : Lines(RunTool("ffprobe -v error -select_streams v:0 -show_entries "
                                     "frame=best_effort_timestamp_time -of csv=p=0 '" +
                                     dir + "VTS_01_1.VOB'")))
    if (l != "N/A") times.push_back(std::atof(l.c_str()));
  ASSERT_GE(times.size(), 90u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double d = times[i] - times[i - 1];
    EXPECT_NEAR(d, (i % 2) ? 0.0500 : 0.0334, 0.002) << i;
  }

  // The cells' playing time counts output frames: 96 film pictures are 120 NTSC frames.
  std::int64_t frames = 0;
  for (const auto& v : ts.vob_list)
    for (const auto& c : v->cell_list)
      frames += c->playback_time();
  EXPECT_NEAR(double(frames), 120.0, 1.0);
}

TEST(VideoFrameEncoderTest, SecondPassMustSubmitThePicturesOfTheFirst)
{
  Source s;
  s.frames = 30;
  s.pass = 1;
  const Encoded first = Encode(s, "vfe_pass1");
  EXPECT_TRUE(first.packets.empty()) << "a first pass writes nothing";
  ASSERT_FALSE(first.stats.empty());

  s.pass = 2;
  s.stats_in = first.stats;
  const Encoded second = Encode(s, "vfe_pass2");
  EXPECT_EQ(second.packets.size(), 31u);

  // A second pass that strays is stopped with a message that says why.
  s.frames = 31;
  try {
    Encode(s, "vfe_pass2_more");
    FAIL() << "an extra picture was accepted";
  } catch (const EVideoEncodeError& err) {
    EXPECT_NE(std::string(err.what()).find("more pictures than the first pass (30)"), std::string::npos)
        << err.what();
  }
  s.frames = 29;
  try {
    Encode(s, "vfe_pass2_fewer");
    FAIL() << "a missing picture was accepted";
  } catch (const EVideoEncodeError& err) {
    EXPECT_NE(std::string(err.what()).find("encoded 29 pictures where the first pass encoded 30"),
              std::string::npos)
        << err.what();
  }

  // A cancelled second pass stops short without an error.
  {
    TVideoEncoderOptions o;
    o.b_frames = 2; // as in the first pass
    o.set_video_bit_rate(6'000'000, 192'000, 0);
    TVideoStreamSetup cancelled;
    cancelled.pass = 2;
    cancelled.stats_in = first.stats;
    TVideoFrameEncoder enc;
    std::string error;
    ASSERT_TRUE(enc.Open(o, PlanFor(Source{}), cancelled, error)) << error;
    TestPicture pic(720, 576);
    for (int n = 0; n < 5; ++n)
      enc.EncodeCopies(pic.At(n), 1, false, true);
    EXPECT_NO_THROW(enc.Flush(false));
  }

  TVideoFrameEncoder enc;
  TVideoStreamSetup setup;
  setup.pass = 2;
  std::string error;
  EXPECT_FALSE(enc.Open(TVideoEncoderOptions{}, PlanFor(Source{}), setup, error));
  EXPECT_FALSE(error.empty());
}

TEST(VideoFrameEncoderTest, PsnrIsReportedOnlyWhenAsked)
{
  TVideoEncoderOptions o;
  o.do_psnr = true;
  Source s;
  const TVideoOutputPlan plan = PlanFor(s);
  TestPicture pic(720, 576);
  for (bool psnr : {true, false}) {
    o.do_psnr = psnr;
    TVideoFrameEncoder enc;
    std::string error;
    ASSERT_TRUE(enc.Open(o, plan, TVideoStreamSetup{}, error)) << error;
    for (int n = 0; n < 10; ++n)
      enc.EncodeCopies(pic.At(n), 1, false, true);
    enc.Flush();
    if (!psnr) {
      EXPECT_TRUE(enc.psnr_text().empty());
      continue;
    }
    double y = 0, u = 0, v = 0, all = 0;
    ASSERT_EQ(std::sscanf(enc.psnr_text().c_str(),
                          "Encoded video signal / noise ratio (dB): Y=%lf, U=%lf, V=%lf, Picture=%lf", &y, &u,
                          &v, &all),
              4)
        << enc.psnr_text();
    EXPECT_GT(y, 20);
    EXPECT_LT(y, 100);
    EXPECT_GT(u, 20);
    EXPECT_GT(all, 20);
  }
}

// A source whose times jump 1000 s ahead repeats the picture before the jump for the whole
// gap; a stop asked for meanwhile ends the repeats within a few pictures.
TEST(VideoFrameEncoderTest, AStopEndsTheRepeatsOfALongGap)
{
  TVideoFrameEncoder enc;
  std::string error;
  ASSERT_TRUE(enc.Open(TVideoEncoderOptions{}, PlanFor(Source{}), TVideoStreamSetup{}, error)) << error;
  int asked = 0;
  enc.Cancelled = [&] { return ++asked > 10; };
  TestPicture pic(720, 576);
  test::FeedPicture(enc, 0, pic.At(0));
  test::FeedPicture(enc, 1'000'000'000, pic.At(1));
  EXPECT_LT(enc.submitted_frames(), 50);
  enc.Flush(false);
}

TEST(VideoFrameEncoderTest, ChapterStartsMoveTheCellAtTheNextIntraPicture)
{
  TChapter_collection chapters;
  chapters.Add_New_Chapter(0);
  chapters.Add_New_Chapter(1'000'000);
  chapters.prepare();
  TVideoFrameEncoder enc;
  std::string error;
  Source s;
  ASSERT_TRUE(enc.Open(TVideoEncoderOptions{}, PlanFor(s), TVideoStreamSetup{}, error)) << error;
  enc.chapters = &chapters;
  std::vector<TEncodedPacket> packets;
  enc.OnPacket = [&](TEncodedPacket&& p) { packets.push_back(std::move(p)); };
  int reports = 0, keyReports = 0;
  enc.OnFrameDone = [&](const TVideoFrameReport& r) {
    ++reports;
    keyReports += r.key_frame;
    EXPECT_NE(r.details.find("Pass 1/1 - Encoding frame"), std::string::npos) << r.details;
  };
  TestPicture pic(720, 576);
  for (int n = 0; n < 50; ++n)
    enc.EncodeCopies(pic.At(n), 1, false, true);
  enc.Flush();
  EXPECT_GT(reports, 40);
  EXPECT_GE(keyReports, 3);
  for (const auto& p : packets) {
    if (p.data.size() == 4) continue;
    // The first intra picture at or after 1 s, less the 36 ms margin, opens cell 2.
    const int expected = p.dts >= 26 * 3600 ? 2 : 1;
    EXPECT_EQ(p.info->Cell_ID, expected) << p.dts;
  }
}

} // namespace
} // namespace qv
