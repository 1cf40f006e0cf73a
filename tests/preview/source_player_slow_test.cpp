// A 720p H.264 source played in the preview keeps its frame rate: of the pictures due over ten
// seconds at least 95% come on screen, none later than one picture after its time. The
// figures are printed.
#include "source_player_support.h"

#include "common/media_fixture.h"
#include "input/ffmpeg_binding.h"
#include "preview/preview_control.h"
#include "preview/raster_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::PlayingRefreshRate;
using test::TSourcePlayer;

TEST(SourcePlayerSpeed, A720pSourceKeepsItsFrameRate)
{
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  const std::string file =
      test::MakeMediaFile(std::string(QV_TEST_BUILD_DIR) + "/tests/preview", "player_720p30_12s.mp4",
                          "-f lavfi -i testsrc2=size=1280x720:rate=30:duration=12 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000:duration=12 -c:v libx264 -preset veryfast "
                          "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  ASSERT_FALSE(file.empty());
  TSourcePlayer::TSourceInfo info;
  ASSERT_TRUE(TSourcePlayer::Probe(file, info));
  ASSERT_DOUBLE_EQ(info.frame_rate, 30.0);

  // A preview control in real time, fed as the source is decoded.
  TBaseQelPreviewWindow control;
  control.SetClientSize(640, 360);
  control.Setvideo_engine(VIDEO_ENGINE_GDI);
  control.Setstart_mode(START_PLAYBACK_IMMEDIATE);
  ASSERT_TRUE(control.Setvideo_refresh_rate(PlayingRefreshRate(info.frame_rate)));
  control.SetReal_time(true);
  auto& engine = dynamic_cast<TGdiPreviewEngine&>(control.VideoEngine());
  engine.RecordShownPictures(true);
  TSourcePlayer player(control.PostBoxIntf());
  ASSERT_TRUE(player.Play(file, 0, false));
  std::this_thread::sleep_for(10500ms);
  player.Stop();

  const auto shown = engine.ShownPictures();
  ASSERT_FALSE(shown.empty());
  // On the preview's clock a picture is late when the tick that showed it came more than one
  // picture after its time. On the wall clock the first picture anchors the clock (picture p
  // is due at anchor + its time stamp); there the machine's own scheduling delays add in.
  const auto anchor = shown.front().at - std::chrono::nanoseconds(shown.front().pts * 100);
  const std::int64_t frame = 10'000'000 / 30;
  const std::int64_t window = 10 * 10'000'000LL;
  std::set<std::int64_t> seen;
  std::int64_t worstClock = 0;
  std::chrono::nanoseconds worstWall{0};
  int lateClock = 0, lateWall = 0;
  for (const auto& p : shown) {
    if (p.pts >= window) continue;
    seen.insert(p.pts / frame);
    worstClock = std::max(worstClock, p.clock - p.pts);
    if (p.clock - p.pts > frame) ++lateClock;
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
        p.at - (anchor + std::chrono::nanoseconds(p.pts * 100)));
    worstWall = std::max(worstWall, wall);
    if (wall > std::chrono::nanoseconds(frame * 100)) ++lateWall;
  }
  const int due = 300;
  const double ratio = double(seen.size()) / due;
  std::printf("720p30 H.264 over 10 s: %zu of %d pictures shown (%.1f%%); later than one picture: %d on the "
              "preview's clock (worst %.1f ms), %d on the wall clock (worst %.1f ms)\n",
              seen.size(), due, ratio * 100.0, lateClock, double(worstClock) / 1e4, lateWall,
              double(worstWall.count()) / 1e6);
  RecordProperty("shown", int(seen.size()));
  RecordProperty("late_on_clock", lateClock);
  RecordProperty("late_on_wall_clock", lateWall);
  RecordProperty("worst_wall_late_us", int(worstWall.count() / 1000));
  EXPECT_GE(ratio, 0.95);
  EXPECT_EQ(lateClock, 0);
  // The wall clock adds whatever the machine's other processes take: its figures are printed
  // and recorded, never judged.
}

} // namespace
} // namespace qv
