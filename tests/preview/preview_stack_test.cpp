// The preview stack over real files: the picture it decodes at a slider second is the one
// FFmpeg's own decoder gives at that time, files sit on the slider one after another, only the
// latest position is rendered, and the states follow the preview's life.
#include "common/media_fixture.h"
#include "preview/post_box.h"
#include "preview/preview_stack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

const std::string kFixtures = QV_TEST_BUILD_DIR "/fixtures/preview";

// Every picture of the file's video stream by whole second of its time stamp (the first one
// of each second), as FFmpeg decodes it: luma rows only.
std::map<int, std::vector<std::uint8_t>> FirstLumaOfEachSecond(const std::string& file)
{
  std::map<int, std::vector<std::uint8_t>> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* st = fmt->streams[vi];
  AVCodecContext* dec = avcodec_alloc_context3(avcodec_find_decoder(st->codecpar->codec_id));
  avcodec_parameters_to_context(dec, st->codecpar);
  avcodec_open2(dec, nullptr, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  auto take = [&] {
    while (avcodec_receive_frame(dec, f) >= 0) {
      const int sec =
          int(av_rescale_q(f->best_effort_timestamp - start, st->time_base, AVRational{1, 1000}) / 1000);
      if (!out.count(sec)) {
        std::vector<std::uint8_t> y;
        for (int r = 0; r < f->height; ++r)
          y.insert(y.end(), f->data[0] + r * f->linesize[0], f->data[0] + r * f->linesize[0] + f->width);
        out[sec] = std::move(y);
      }
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == vi) {
      avcodec_send_packet(dec, pkt);
      take();
    }
    av_packet_unref(pkt);
  }
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return out;
}

std::vector<std::uint8_t> Luma(const AVFrame& f)
{
  std::vector<std::uint8_t> y;
  for (int r = 0; r < f.height; ++r)
    y.insert(y.end(), f.data[0] + r * f.linesize[0], f.data[0] + r * f.linesize[0] + f.width);
  return y;
}

// A titleset of the given files, one queue position each, as the program adds them.
struct TTitlesetOf
{
  TAvConv_titlesets project;
  Tav_titleset* ts = nullptr;

  explicit TTitlesetOf(const std::vector<std::string>& files)
  {
    ts = dynamic_cast<Tav_titleset*>(project.Add());
    for (std::size_t i = 0; i < files.size(); ++i) {
      TAv_input_file source(nullptr);
      source.File_Cluster.AddFile(files[i], std::int64_t(std::filesystem::file_size(files[i])));
      source.file_name = files[i];
      if (!source.open()) throw std::runtime_error("cannot open " + files[i]);
      source.SetQueue_Pos(int(i));
      auto* file = dynamic_cast<Tinput_file*>(ts->FileSet.Add());
      file->Assign(source);
      for (int v = 0; v < file->video_stream_count(); ++v)
        ts->img_processings.add_processor(file->video_stream(v)->stream_uid, TImageProcessing(), false);
    }
    ts->FileSet.select_best_video();
    ts->FileSet.map_dvd_output();
  }
};

std::string Source(const std::string& name, const std::string& codec, int seconds = 5)
{
  return test::MakeMediaFile(kFixtures, name,
                             "-f lavfi -i testsrc2=size=160x120:rate=25 -t " + std::to_string(seconds) +
                                 " -pix_fmt yuv420p -g 25 " + codec);
}

template <typename Pred> bool WaitFor(Pred pred)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(PreviewStackTest, ShowsTheFrameFFmpegDecodesAtEachSecond)
{
  struct Case
  {
    const char* name;
    const char* codec;
    int seconds;
  };
  // With a key frame every second, and with one every ten seconds: a seek lands on the key
  // frame before the slider's time and the pictures up to it are decoded, not shown.
  for (const Case& c :
       {Case{"stack_mpeg4_5s.mkv", "-c:v mpeg4 -q:v 2", 5},
        Case{"stack_h264_5s.mkv", "-c:v libx264 -preset ultrafast -bf 0", 5},
        Case{"stack_mpeg4_gop10s.mkv", "-c:v mpeg4 -q:v 2 -g 250 -sc_threshold 1000000000", 12},
        Case{"stack_h264_gop10s.mp4", "-c:v libx264 -preset ultrafast -g 250 -sc_threshold 0", 12}}) {
    SCOPED_TRACE(c.name);
    const std::string file = Source(c.name, c.codec, c.seconds);
    ASSERT_FALSE(file.empty());
    const auto expected = FirstLumaOfEachSecond(file);
    ASSERT_GE(expected.size(), std::size_t(c.seconds));

    TTitlesetOf set({file});
    TRecordingPostBox box;
    TPreview_stack stack(&box);
    std::mutex lock;
    std::map<int, std::vector<std::uint8_t>> decoded;
    // The worker renders the slider's start (0) first.
    std::atomic<int> wanted{0};
    stack.OnDecodeImageEvent = [&](TPreview_stack&, TPreview_file&, const AVFrame& f) {
      std::lock_guard g(lock);
      decoded[wanted.load()] = Luma(f);
    };
    ASSERT_TRUE(stack.InitPreview(set.ts));
    EXPECT_EQ(stack.slider_max(), c.seconds);
    ASSERT_EQ(stack.Count(), 1);
    stack.Start();
    ASSERT_TRUE(WaitFor([&] { return stack.Preview_state() == PS_STARTED; }));
    ASSERT_TRUE(WaitFor([&] { return stack.RenderedPositions().size() == 1; }));
    // Each second once, then back to the start (a backward seek).
    for (int t : {2, 4, 1, 3, 0}) {
      wanted = t;
      const auto before = stack.RenderedPositions().size();
      stack.Setslider_pos(t);
      ASSERT_TRUE(WaitFor([&] { return stack.RenderedPositions().size() > before; })) << t;
    }
    {
      std::lock_guard g(lock);
      for (int t = 0; t < 5; ++t) {
        ASSERT_TRUE(decoded.count(t)) << t;
        EXPECT_TRUE(decoded[t] == expected.at(t)) << "second " << t;
      }
    }
    stack.ClosePreview();
    // The posted pictures: the preview size of a 4:3 titleset, one frame at 15 a second.
    const auto units = box.VideoEngine().Units();
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.back().param.vid_width, 720);
    EXPECT_EQ(units.back().param.vid_height, 540);
    EXPECT_EQ(units.back().param.vid_display_width, 4);
    EXPECT_EQ(units.back().param.vid_display_height, 3);
    EXPECT_EQ(units.back().param.duration, 10000000 / 15);
    EXPECT_TRUE(units.back().had_picture);
  }
}

TEST(PreviewStackTest, FilesFollowEachOtherAndTheStatesFollowThePreview)
{
  const std::string a = Source("stack_mpeg4_5s.mkv", "-c:v mpeg4 -q:v 2");
  ASSERT_FALSE(a.empty());
  TTitlesetOf set({a, a});
  std::vector<EPreview_state> states;
  TRecordingPostBox box;
  TPreview_stack stack(&box);
  stack.OnPreviewStateChange = [&](TPreview_stack& s, EPreview_state n) {
    // Raised before the state is stored.
    EXPECT_NE(s.Preview_state(), n);
    states.push_back(n);
  };
  std::atomic<int> file_changes{0};
  stack.OnPreviewFileChange = [&](TPreview_stack&, TPreview_file*) { ++file_changes; };

  ASSERT_TRUE(stack.InitPreview(set.ts));
  EXPECT_FALSE(stack.InitPreview(set.ts));
  ASSERT_EQ(stack.Count(), 2);
  EXPECT_EQ(stack.slider_max(), 10);
  EXPECT_EQ(stack.Preview_files(0)->slider_start, 0);
  EXPECT_EQ(stack.Preview_files(0)->slider_end, 5);
  EXPECT_EQ(stack.Preview_files(1)->slider_start, 5);
  EXPECT_EQ(stack.Preview_files(1)->slider_end, 10);
  // The boundary belongs to the earlier file; past the end there is none.
  EXPECT_EQ(stack.FileAt(5), stack.Preview_files(0));
  EXPECT_EQ(stack.FileAt(6), stack.Preview_files(1));
  EXPECT_EQ(stack.FileAt(11), nullptr);

  stack.Start();
  ASSERT_TRUE(WaitFor([&] { return stack.Preview_state() == PS_STARTED; }));
  ASSERT_TRUE(WaitFor([&] { return stack.RenderedPositions().size() == 1; }));
  stack.Setslider_pos(7);
  ASSERT_TRUE(WaitFor([&] { return stack.RenderedPositions().size() == 2; }));
  EXPECT_EQ(file_changes.load(), 2);
  stack.ClosePreview();
  EXPECT_FALSE(stack.WorkerRunning());
  EXPECT_EQ(states, (std::vector<EPreview_state>{PS_INITIALIZED, PS_STARTED, PS_CLOSED}));
  // Closed, the same titleset opens again.
  EXPECT_TRUE(stack.InitPreview(set.ts));
}

TEST(PreviewStackTest, OnlyTheLatestPositionIsRendered)
{
  const std::string a = Source("stack_mpeg4_5s.mkv", "-c:v mpeg4 -q:v 2");
  ASSERT_FALSE(a.empty());
  TTitlesetOf set({a});
  TRecordingPostBox box;
  TPreview_stack stack(&box);
  // The first decode holds the worker until the slider has moved three times.
  std::mutex lock;
  std::condition_variable cv;
  bool release = false, holding = false;
  stack.OnDecodeImageEvent = [&](TPreview_stack&, TPreview_file&, const AVFrame&) {
    std::unique_lock g(lock);
    if (release) return;
    holding = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  };
  ASSERT_TRUE(stack.InitPreview(set.ts));
  stack.Start();
  {
    std::unique_lock g(lock);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(120), [&] { return holding; }));
  }
  for (int t : {1, 2, 3})
    stack.Setslider_pos(t);
  {
    std::lock_guard g(lock);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitFor([&] { return stack.RenderedPositions().size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stack.RenderedPositions(), (std::vector<int>{0, 3}));
}

TEST(PreviewStackTest, AFileThatCannotBeReadShowsACard)
{
  const std::string a = Source("stack_mpeg4_5s.mkv", "-c:v mpeg4 -q:v 2");
  ASSERT_FALSE(a.empty());
  TTitlesetOf set({a});
  TRecordingPostBox box;
  TPreview_stack stack(&box);
  ASSERT_TRUE(stack.InitPreview(set.ts));
  TPreview_file& pf = *stack.Preview_files(0);
  ASSERT_TRUE(pf.Init());
  box.post_begin();
  // Reading on past the last picture without seeking: the file's end.
  pf.do_not_seek = true;
  EXPECT_TRUE(pf.Render(0, false));
  int renders = 0;
  while (pf.Render(0, false) && ++renders < 1000) {
  }
  EXPECT_EQ(pf.last_card(), kCardEndOfFile);
  const auto units = box.VideoEngine().Units();
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.back().param.picture_format, kPictureFormatQel);
  EXPECT_EQ(units.back().param.vid_width, kCardWidth);
  EXPECT_EQ(units.back().param.duration, 400000);
}

TEST(PreviewStackTest, AnH264KeyFrameTooFarAwayShowsNoPicture)
{
  // One key frame at the start of 30 s: a seek to 10 s lands between key frames, and the
  // next one never comes within 400 packets.
  const std::string far =
      test::MakeMediaFile(kFixtures, "stack_h264_far_keyframe.ts",
                          "-f lavfi -i testsrc2=size=160x120:rate=25 -t 30 -pix_fmt yuv420p "
                          "-c:v libx264 -preset ultrafast -g 1000 -bf 0 -f mpegts");
  ASSERT_FALSE(far.empty());
  TTitlesetOf set({far});
  TRecordingPostBox box;
  TPreview_stack stack(&box);
  ASSERT_TRUE(stack.InitPreview(set.ts));
  TPreview_file& pf = *stack.Preview_files(0);
  ASSERT_TRUE(pf.Init());
  box.post_begin();
  EXPECT_FALSE(pf.Render(10, false));
  EXPECT_EQ(pf.last_card(), kCardNoPicture);
  // The start has its key frame.
  EXPECT_TRUE(pf.Render(0, false));
  EXPECT_EQ(pf.last_card(), "");
}

TEST(PreviewStackTest, NewPictureSettingsReachTheRunningPreviewWithoutTouchingTheProject)
{
  const std::string a = Source("stack_mpeg4_5s.mkv", "-c:v mpeg4 -q:v 2");
  ASSERT_FALSE(a.empty());
  TTitlesetOf set({a});
  TImageProcessing before;
  set.ts->img_processings.processors(0)->CopyTo(before);
  TRecordingPostBox box;
  TPreview_stack stack(&box);
  std::atomic<int> inits{0};
  stack.OnInitImageProcessor = [&](TPreview_stack&, TPreview_file&, TImageProcessing& proc,
                                   std::uint8_t& fps) {
    ++inits;
    // The handler may change the rate the pictures are given for.
    fps = 25;
    EXPECT_EQ(proc.final_width, 720);
  };
  ASSERT_TRUE(stack.InitPreview(set.ts));
  stack.Start();
  ASSERT_TRUE(WaitFor([&] { return inits.load() == 1 && !box.VideoEngine().Units().empty(); }));
  EXPECT_EQ(box.VideoEngine().Units().back().param.vid_height, 540);
  EXPECT_EQ(box.VideoEngine().Units().back().param.duration, 10000000 / 25);

  // The titleset becomes wide: the picture already decoded is shown again in the new shape.
  set.ts->SetWide(true);
  stack.ReInitPreview();
  ASSERT_TRUE(WaitFor([&] { return inits.load() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return box.VideoEngine().Units().back().param.vid_height == 408; }));
  const auto unit = box.VideoEngine().Units().back().param;
  EXPECT_EQ(unit.vid_width, 720);
  EXPECT_EQ(unit.vid_display_width, 16);
  EXPECT_EQ(unit.vid_display_height, 9);
  EXPECT_EQ(stack.RenderedPositions().size(), 2u);
  stack.ClosePreview();
  // The preview sized its own copy of the settings, never the project's.
  EXPECT_TRUE(set.ts->img_processings.processors(0)->Equal(before));
  EXPECT_EQ(set.ts->img_processings.processors(0)->final_width, before.final_width);
}

TEST(PreviewStackTest, SliderRangeMarksAndDetails)
{
  EXPECT_EQ(PreviewSliderMax(0), 1);
  EXPECT_EQ(PreviewSliderMax(95), 95);
  EXPECT_FALSE(PreviewSliderEnabled(1));
  EXPECT_TRUE(PreviewSliderEnabled(2));

  TChapter_collection chapters;
  for (std::int64_t t : {0LL, 2'999'999LL, 61'000'000LL})
    chapters.Add_New_Chapter(t);
  EXPECT_EQ(ChapterMarkSeconds(chapters), (std::vector<int>{0, 2, 61}));

  int w = 0, h = 0;
  PreviewPictureSize(false, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(720, 540));
  PreviewPictureSize(true, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(720, 408));

  EXPECT_EQ(PreviewDetailsText(3723, false), "Time at cursor: 01:02:03");
  EXPECT_EQ(PreviewDetailsText(59, true), "Time at cursor: 00:00:59 (Cannot seek - image out of sync.)");
}

} // namespace
} // namespace qv
