// A preview control that plays in real time, fed by a source decoded as it runs: a stop
// releases a producer held back by the box at once, the pictures come on screen at their
// time on the control's clock, and with sound they follow the sound card's clock.
#include "source_player_support.h"

#include "common/media_fixture.h"
#include "input/ffmpeg_binding.h"
#include "preview/preview_audio.h"
#include "preview/preview_control.h"
#include "preview/raster_engine.h"
#include "preview/wave_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::PlayingRefreshRate;
using test::TSourcePlayer;

std::string Clip()
{
  // Three seconds, 25 pictures a second, with stereo AAC.
  return test::MakeMediaFile(std::string(QV_TEST_BUILD_DIR) + "/tests/preview", "player_3s.mp4",
                             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

// A control in real time on the steady clock: a stop releases the player held at the gate,
// and each picture comes on screen within a picture of its time.
TEST(SourcePlayer, PlaysInRealTimeAndStopsAtOnce)
{
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string file = test::MakeMediaFile(
      std::string(QV_TEST_BUILD_DIR) + "/tests/preview", "player_20s.mp4",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=20 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p");
  ASSERT_FALSE(file.empty());
  TBaseQelPreviewWindow control;
  control.SetClientSize(320, 240);
  control.Setvideo_engine(VIDEO_ENGINE_GDI);
  control.Setstart_mode(START_PLAYBACK_IMMEDIATE);
  ASSERT_TRUE(control.Setvideo_refresh_rate(PlayingRefreshRate(25.0)));
  control.SetReal_time(true);
  control.Buffer_duration = 500; // the gate holds the player back within the clip
  auto& engine = dynamic_cast<TGdiPreviewEngine&>(control.VideoEngine());
  engine.RecordShownPictures(true);
  TSourcePlayer player(control.PostBoxIntf());
  ASSERT_TRUE(player.Play(file, 0, false));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(player.Playing());
  // The gate closes on the pulse's ticks, so a fast decoder gets some way past the buffer
  // between two ticks; still far from the 20 s of the file.
  EXPECT_LT(control.VideoEngine().Received_Frames(), 250) << "the player ran ahead of the clock";
  EXPECT_TRUE(player.Stop());
  EXPECT_FALSE(player.Playing());
  EXPECT_LT(control.VideoEngine().Received_Frames(), 250) << "the stop let the file play on";

  const auto shown = engine.ShownPictures();
  // A loaded machine may show fewer than the 1.5 s of pictures; their order and times on the
  // preview's clock hold whatever the load.
  ASSERT_GE(shown.size(), 2u);
  // On the preview's clock each picture came on the tick of its time, or soon after; the wall
  // clock adds the machine's scheduling, which a loaded test run cannot bound.
  std::int64_t last = -1;
  for (const auto& p : shown) {
    EXPECT_GT(p.pts, last) << "a picture came twice or out of order";
    last = p.pts;
    EXPECT_GE(p.clock, p.pts) << "picture " << p.pts << " came early";
    EXPECT_LE(p.clock - p.pts, 400000) << "picture " << p.pts << " came more than a picture late";
  }
}

// A sound output that plays at a given speed of the steady clock: blocks are heard one after
// the other, each reported done once heard.
class TPacedWaveOut final : public IWaveOutDevice
{
public:
  explicit TPacedWaveOut(double speed) : speed_(speed), thread_([this] { Run(); }) {}
  ~TPacedWaveOut() override
  {
    {
      std::lock_guard<std::mutex> g(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool Available() override { return true; }
  int MaxChannels() override { return 2; }
  bool Open(int rate, int channels, std::uint32_t, TDoneHandler on_done) override
  {
    std::lock_guard<std::mutex> g(lock_);
    rate_ = rate;
    (void)channels;
    done_ = std::move(on_done);
    open_ = true;
    paused_ = false;
    heard_ = 0;
    last_ = std::chrono::steady_clock::now();
    return true;
  }
  bool IsOpen() const override { return open_; }
  bool Write(const std::uint8_t*, int bytes, int tag) override
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back({tag, bytes / 4, 0}); // 16-bit stereo
    return true;
  }
  bool Pause() override
  {
    std::lock_guard<std::mutex> g(lock_);
    paused_ = true;
    return true;
  }
  bool Restart() override
  {
    std::lock_guard<std::mutex> g(lock_);
    paused_ = false;
    last_ = std::chrono::steady_clock::now();
    return true;
  }
  bool Reset() override
  {
    std::deque<TBlock> dropped;
    TDoneHandler done;
    {
      std::lock_guard<std::mutex> g(lock_);
      dropped.swap(queue_);
      heard_ = 0;
      done = done_;
    }
    for (const TBlock& b : dropped)
      if (done) done(b.tag);
    return true;
  }
  bool GetPosition(std::int64_t& samples) override
  {
    std::lock_guard<std::mutex> g(lock_);
    samples = heard_;
    return true;
  }
  void Close() override
  {
    Reset();
    open_ = false;
  }

private:
  struct TBlock
  {
    int tag, frames, played;
  };
  void Run()
  {
    std::unique_lock<std::mutex> g(lock_);
    while (!quit_) {
      wake_.wait_for(g, std::chrono::milliseconds(2));
      const auto now = std::chrono::steady_clock::now();
      if (!open_ || paused_ || queue_.empty()) {
        last_ = now;
        continue;
      }
      double due = std::chrono::duration<double>(now - last_).count() * rate_ * speed_ + carry_;
      last_ = now;
      std::vector<int> finished;
      while (due >= 1 && !queue_.empty()) {
        TBlock& b = queue_.front();
        const int n = std::min<int>(int(due), b.frames - b.played);
        b.played += n;
        heard_ += n;
        due -= n;
        if (b.played == b.frames) {
          finished.push_back(b.tag);
          queue_.pop_front();
        }
      }
      carry_ = queue_.empty() ? 0 : due;
      TDoneHandler done = done_;
      g.unlock();
      for (int t : finished)
        if (done) done(t);
      g.lock();
    }
  }

  const double speed_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TBlock> queue_;
  TDoneHandler done_;
  std::atomic<bool> open_{false};
  bool paused_ = false, quit_ = false;
  int rate_ = 48000;
  double carry_ = 0;
  std::int64_t heard_ = 0;
  std::chrono::steady_clock::time_point last_{};
  std::thread thread_;
};

// With sound, the sound card is the clock: a card that plays at 80% of the wall clock's speed
// takes the pictures along at that speed.
TEST(SourcePlayer, PicturesFollowTheSoundCard)
{
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string file = Clip();
  ASSERT_FALSE(file.empty());
  TBaseQelPreviewWindow control;
  control.audio_engine_factory = AudioEngineFactory([] { return std::make_unique<TPacedWaveOut>(0.8); });
  control.SetClientSize(320, 240);
  control.Setvideo_engine(VIDEO_ENGINE_GDI);
  control.Setaudio_engine(AUDIO_ENGINE_MCI);
  control.Setstart_mode(START_PLAYBACK_IMMEDIATE);
  ASSERT_TRUE(control.Setvideo_refresh_rate(PlayingRefreshRate(25.0)));
  control.SetReal_time(true);
  auto& engine = dynamic_cast<TGdiPreviewEngine&>(control.VideoEngine());
  engine.RecordShownPictures(true);
  TSourcePlayer player(control.PostBoxIntf());
  ASSERT_TRUE(player.Play(file, 0, true));
  std::this_thread::sleep_for(2000ms);
  const auto shown = engine.ShownPictures();
  const TGroupTimeStamp heard = control.AudioEngine().PlaybackTs();
  player.Stop();
  ASSERT_FALSE(shown.empty());
  const double wall = std::chrono::duration<double>(shown.back().at - shown.front().at).count();
  const double pictures = double(shown.back().pts - shown.front().pts) / 1e7;
  std::printf("over %.2f s of wall clock the pictures moved %.2f s; the card is at %.2f s\n", wall, pictures,
              double(heard.value) / 1e7);
  ASSERT_GT(wall, 1.0);
  EXPECT_NEAR(pictures / wall, 0.8, 0.1) << "the pictures do not follow the sound card";
  EXPECT_NEAR(double(heard.value) / 1e7, double(shown.back().pts) / 1e7, 0.25);
}

} // namespace
} // namespace qv
