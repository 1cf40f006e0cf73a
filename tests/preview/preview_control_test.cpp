/*
 * Plays pictures through a preview control and checks its state, timing, coordinates and painted
 * pixels. The control and the test share a fake clock, so playback moves on when a test advances
 * that clock, and the test then waits for the control's tick count to rise. Pictures enter through
 * the control's post box, which has to be opened with post_begin first, and results are read back
 * from the video engine as counters, stamps or composed pixels. Start and stop callbacks are
 * queued, so a test has to call ProcessNotifications before it looks at what they recorded.
 */
#include "preview/preview_control.h"

#include "preview/raster_engine.h"
#include "preview_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Gives each test a 64 x 48 control on a fake clock and records its start and stop callbacks.
// Tests that need a fresh control replace the one built here and have to hook up the callbacks
// again.
struct ControlFixture : ::testing::Test
{
  ControlFixture()
  {
    control = std::make_unique<TBaseQelPreviewWindow>(clock);
    control->OnPlaybackStart = [this] { ++starts; };
    control->OnStop = [this](EStopReason r) { stops.push_back(r); };
    control->SetClientSize(64, 48);
  }
  // Members are destroyed in reverse order, so stops and starts would go before control. Resetting
  // the control first keeps its callbacks from reaching members that are already gone.
  ~ControlFixture() override { control.reset(); }

  // Waits for the first tick without advancing the clock. False means that Start refused or that
  // no tick came within WaitFor's limit.
  bool StartAndFirstTick(bool seek_reset = false)
  {
    if (!control->Start(seek_reset)) return false;
    // The first deadline is the start itself.
    return test::WaitFor([&] { return control->Ticks() >= 1; });
  }
  bool Tick() { return test::Tick(*control, *clock); }
  // Ticks until the pulse is gone; the number of ticks it took.
  int TickUntilEnd(int limit = 1000)
  {
    // Counts just the ticks that really ran: Tick returns false once the pulse is gone or when its
    // wait times out, and the loop then ends without counting. The limit keeps a pulse that never
    // stops from looping forever.
    int n = 0;
    while (control->PulseAlive() && n < limit) {
      if (!Tick()) break;
      ++n;
    }
    return n;
  }
  std::vector<EStopReason> Stops()
  {
    // Delivers the queued callbacks on the calling thread. Without this call the list would still
    // lack the stop that a tick has just queued.
    control->ProcessNotifications();
    return stops;
  }

  std::shared_ptr<TFakePulseClock> clock = std::make_shared<TFakePulseClock>();
  std::unique_ptr<TBaseQelPreviewWindow> control;
  int starts = 0;
  std::vector<EStopReason> stops;
};

TEST_F(ControlFixture, RefreshRateGivesTheWholeMillisecondPeriodAndRefusesZero)
{
  struct Case
  {
    float hz;
    bool taken;
    int period_ms;
  };
  // Periods are rounded to the nearest millisecond: 1000 / 12 = 83.3 gives 83, and 1000 / 15 =
  // 66.7 gives 67. The order of the rows matters, because the refused rates must leave the 67 set
  // by the 15 Hz row in place.
  const Case cases[] = {{12.0f, true, 83},  {30.0f, true, 33}, {15.0f, true, 67},    {0.0f, false, 67},
                        {-5.0f, false, 67}, {NAN, false, 67},  {INFINITY, false, 67}};
  for (const Case& c : cases) {
    EXPECT_EQ(control->Setvideo_refresh_rate(c.hz), c.taken) << c.hz;
    EXPECT_EQ(control->PulsePeriodMs(), c.period_ms) << c.hz;
  }
}

TEST_F(ControlFixture, StartPauseAndResumeChangeStateOnce)
{
  EXPECT_TRUE(control->Start(true));
  EXPECT_FALSE(control->Start(true));
  EXPECT_FALSE(control->Resume()) << "not paused";
  EXPECT_TRUE(control->Pause());
  EXPECT_FALSE(control->Pause());
  EXPECT_TRUE(control->Resume());
  // One start is expected from the whole sequence: neither the refused second Start nor the Resume
  // may raise the callback again.
  control->ProcessNotifications();
  EXPECT_EQ(starts, 1);
}

// With no stream selected nothing plays out; a stop must still end the pulse, and a control
// destroyed while its pulse runs must not wait for it.
TEST_F(ControlFixture, StopEndsThePulseWithoutAnyStream)
{
  ASSERT_TRUE(StartAndFirstTick());
  EXPECT_EQ(control->streams()->SelectionMode(), PBM_NONE);
  EXPECT_TRUE(control->Stop_Immediate());
  // Stop_Immediate leaves the pulse alive until its next tick, so exactly one more tick has to be
  // allowed before the pulse is gone.
  EXPECT_EQ(TickUntilEnd(), 1);
  EXPECT_FALSE(control->PulseAlive());
  EXPECT_EQ(Stops(), std::vector<EStopReason>{STOP_STOPPED});

  ASSERT_TRUE(StartAndFirstTick()) << "a stopped control starts again";
  // Destroyed while its pulse runs: a wait on the pulse would hang here.
  control.reset();
}

TEST_F(ControlFixture, PostEndStatusDecidesHowPlaybackStops)
{
  struct Case
  {
    int status;
    EStopReason reason;
  };
  // A status that is neither kPostEnded nor kPostStopped, such as 7, is reported as an error.
  const Case cases[] = {{kPostEnded, STOP_END}, {kPostStopped, STOP_STOPPED}, {7, STOP_ERROR}};
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  for (const Case& c : cases) {
    // Each case needs a post box that has not been ended yet, so the control is rebuilt. The old
    // one goes before the list is cleared, and the new one gets its own OnStop because the
    // fixture's hook went with the old control.
    control.reset();
    stops.clear();
    control = std::make_unique<TBaseQelPreviewWindow>(clock);
    control->OnStop = [this](EStopReason r) { stops.push_back(r); };
    control->SetClientSize(64, 48);
    control->Setvideo_engine(VIDEO_ENGINE_GDI);
    TPostBox& box = control->PostBox();
    ASSERT_TRUE(box.post_begin());
    ASSERT_TRUE(box.Post(test::PictureUnit(*pic, 0), false));
    ASSERT_TRUE(StartAndFirstTick());
    ASSERT_TRUE(box.post_end(c.status));
    // A single picture leaves less than 50 ms queued, so the first tick after post_end already
    // ends playback.
    EXPECT_EQ(TickUntilEnd(), 1) << c.status;
    EXPECT_EQ(Stops(), std::vector<EStopReason>{c.reason}) << c.status;
  }
}

// Three seconds of pictures posted in real time, then the end of posting: the pictures play
// out on the pulse's grid and playback ends once less than 50 ms is queued. A producer that
// ended before the first tick is played out the same way (the clock anchors on the queue).
TEST_F(ControlFixture, EndedPostingPlaysOutOnTheGrid)
{
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  for (const bool ended_before_start : {false, true}) {
    SCOPED_TRACE(ended_before_start ? "posting ended before the start" : "posting ended while playing");
    control.reset();
    stops.clear();
    control = std::make_unique<TBaseQelPreviewWindow>(clock);
    control->OnStop = [this](EStopReason r) { stops.push_back(r); };
    control->SetClientSize(64, 48);
    ASSERT_TRUE(control->Setvideo_refresh_rate(12.0f));
    control->Setvideo_engine(VIDEO_ENGINE_GDI);
    // Needed for the posts below: without real time the engine refuses a third picture until the
    // first was shown, and the loop would fail at its third Post.
    control->SetReal_time(true);
    TPostBox& box = control->PostBox();
    ASSERT_TRUE(box.post_begin());
    for (int i = 0; i < 75; ++i)
      ASSERT_TRUE(box.Post(test::PictureUnit(*pic, std::int64_t(i) * 400000), false));
    // Stamps count 100 ns units, so 400000 is 40 ms and the last of the 75 pictures lies at 74 x
    // 40 = 2960 ms. The engine adds 33 to that span, although the pulse period here is 83.
    EXPECT_EQ(control->VideoEngine().Getbuffered_duration(), 2960 + 33);
    if (ended_before_start) {
      ASSERT_TRUE(box.post_end(kPostEnded));
    }
    ASSERT_TRUE(StartAndFirstTick());
    if (!ended_before_start) {
      ASSERT_TRUE(box.post_end(kPostEnded));
      box.Stop_Immediate(); // posting already ended: the queue still plays out
    }
    // The first tick, at time 0, has already run and is not in this count. Tick 35 falls at 35 x
    // 83 = 2905 ms, before the last picture at 2960 ms, and tick 36 at 2988 ms is the first to
    // reach it.
    const int ticks = TickUntilEnd();
    // The last picture (2.96 s) is due on the tick at 36 x 83 ms.
    EXPECT_EQ(ticks, 36);
    EXPECT_EQ(Stops(), std::vector<EStopReason>{STOP_END});
    EXPECT_EQ(control->VideoEngine().PlaybackTs().value, 29'600'000);
    // 25 pictures a second shown 12 times a second: the 37 ticks show 37 of the 75 pictures.
    EXPECT_EQ(control->VideoEngine().Skipped_Frames(), 75 - 37);
    EXPECT_EQ(control->VideoEngine().Played_Frames(), 37);
    EXPECT_EQ(control->VideoEngine().Received_Frames(), 75);
  }
}

TEST_F(ControlFixture, DeadlinesStayOnTheGridWhenTicksComeLate)
{
  ASSERT_TRUE(StartAndFirstTick());
  const auto period = std::chrono::milliseconds(control->PulsePeriodMs());
  ASSERT_TRUE(Tick());
  // A stall of two and a half periods: the deadlines already gone fire at once, and the
  // following ones keep the grid instead of restarting from the late tick.
  clock->Advance(period * 5 / 2);
  const auto start = clock->Deadlines().front();
  // Ticks have run at 0 and 1 period, and the clock now stands at 3.5. The deadlines at 2 and 3
  // are past and fire at once, which leaves the pulse waiting for 4. Restarting from the late tick
  // would have given 4.5 instead.
  ASSERT_TRUE(test::WaitFor([&] { return clock->Deadlines().back() == start + period * 4; }));
  clock->Advance(period);
  ASSERT_TRUE(test::WaitFor([&] { return clock->Deadlines().back() == start + period * 5; }));
  // Checks the whole history, not just the last deadline: each one must lie a whole number of
  // periods after the first.
  for (const auto& d : clock->Deadlines())
    EXPECT_EQ((d - start) % period, std::chrono::nanoseconds(0));
}

TEST_F(ControlFixture, SuccessfulSeekMovesTheClock)
{
  control->Setvideo_engine(VIDEO_ENGINE_GDI);
  control->SetReal_time(true);
  TPostBox& box = control->PostBox();
  ASSERT_TRUE(box.post_begin());
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  ASSERT_TRUE(box.Post(test::PictureUnit(*pic, 0), false));
  ASSERT_TRUE(StartAndFirstTick(true));
  EXPECT_TRUE(control->Anchored());
  // The seek takes three steps: the position is requested here, the test then plays the producer
  // by fetching the target with Seek_pending, and Seek_complete(true) reports success. The clock
  // moves on the ticks that follow.
  box.SetPlayPosition(40.0f);
  float to = 0;
  ASSERT_TRUE(box.Seek_pending(to));
  EXPECT_FLOAT_EQ(to, 40.0f);
  ASSERT_TRUE(box.Seek_complete(true));
  ASSERT_TRUE(Tick());
  EXPECT_EQ(box.SeekState(), ssArmed);
  ASSERT_TRUE(Tick());
  // PulseTime counts 10,000,000 units a second. Two ticks have run since the seek completed, yet
  // the time is just one period past 40 s, because the first of them does not add a period to the
  // target.
  const double seconds = double(control->PulseTime().value) / 1e7;
  EXPECT_NEAR(seconds, 40.0 + control->PulsePeriodMs() / 1000.0, 1e-6);

  control->SetReal_time(true);
  EXPECT_TRUE(control->Anchored()) << "the same value changes nothing";
  control->SetReal_time(false);
  control->SetReal_time(true);
  EXPECT_FALSE(control->Anchored()) << "turning real time on drops the anchor";
}

TEST_F(ControlFixture, ImmediateStartModeStartsOnTheFirstPost)
{
  control->Setvideo_engine(VIDEO_ENGINE_GDI);
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  TPostBox& box = control->PostBox();
  ASSERT_TRUE(box.post_begin());
  ASSERT_TRUE(box.Post(test::PictureUnit(*pic, 0), false));
  EXPECT_FALSE(control->Running()) << "buffered mode leaves starting to the caller";
  control->Setstart_mode(START_PLAYBACK_IMMEDIATE);
  // Posting is what starts playback here: the test never calls Start itself. The control is
  // running as soon as Post returns, while the start callback still waits for
  // ProcessNotifications.
  ASSERT_TRUE(box.Post(test::PictureUnit(*pic, 400000), false));
  EXPECT_TRUE(control->Running());
  EXPECT_TRUE(control->PulseAlive());
  control->ProcessNotifications();
  EXPECT_EQ(starts, 1);
}

TEST_F(ControlFixture, EnginesChangeOnlyWhileStopped)
{
  control->Setvideo_engine(VIDEO_ENGINE_DIRECT3D);
  EXPECT_NE(dynamic_cast<TGdiPreviewEngine*>(&control->VideoEngine()), nullptr)
      << "the raster engine stands in for Direct3D";
  ASSERT_TRUE(control->Start(false));
  EXPECT_THROW(control->Setvideo_engine(VIDEO_ENGINE_NONE), std::logic_error);
  // The setting keeps the engine that was asked for, even though the raster engine does the work,
  // and the refused change must leave it as it was.
  EXPECT_EQ(control->video_engine(), VIDEO_ENGINE_DIRECT3D);
  EXPECT_THROW(control->Setaudio_engine(AUDIO_ENGINE_MCI), std::logic_error);
}

TEST_F(ControlFixture, IdleLogoPlacement)
{
  struct Case
  {
    TScaleMode scale;
    TAlignMode align;
    TRect expect;
  };
  // For a 100 x 50 logo in 400 x 400, letterboxing takes the smaller scale, 4, giving 400 x 200
  // with 100 above and below. Pan and scan takes the larger, 8, giving 800 x 400 that sticks out
  // by 200 on both sides. Without scaling the logo keeps its size in the corner.
  const Case cases[] = {{smLetterBox, amCentered, {0, 100, 400, 300}},
                        {smPanScan, amCentered, {-200, 0, 600, 400}},
                        {smNone, amBottomRight, {300, 350, 400, 400}},
                        {smStretch, amCentered, {0, 0, 400, 400}}};
  for (const Case& c : cases)
    EXPECT_EQ(TBaseQelPreviewWindow::IdleLogoRect(TRect{0, 0, 400, 400}, 100, 50, c.scale, c.align),
              c.expect);
}

TEST_F(ControlFixture, PaintsTheLogoInItsBandsWhenNothingPlays)
{
  control->SetClientSize(40, 40);
  control->SetFill_color(0x000000FF); // red
  control->SetScale_Mode(smLetterBox);
  // The 10 x 5 logo is scaled by 4 to 40 x 20 and covers rows 10 to 29, so the rows sampled below,
  // 5, 20 and 35, fall above, on and under it.
  auto logo = std::make_unique<TQelPicture>(10, 5, PFMT_BGRA32, true);
  logo->FPicture.FillRGB(0, 0, 255, 255);
  control->SetIdle_Logo(logo.get());
  TQelPicture canvas(40, 40, PFMT_BGRA32, true);
  ASSERT_TRUE(control->Paint(canvas.FPicture));
  auto px = [&](int x, int y) {
    const std::uint8_t* p = canvas.FPicture.data[0] + y * canvas.FPicture.linesize[0] + 4 * x;
    // Pixels are stored as B, G, R, A, so the bytes are turned round to compare them as R, G, B.
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  EXPECT_EQ(px(20, 5), (std::array<int, 3>{255, 0, 0})) << "band above";
  EXPECT_EQ(px(20, 20), (std::array<int, 3>{0, 0, 255})) << "logo";
  EXPECT_EQ(px(20, 35), (std::array<int, 3>{255, 0, 0})) << "band below";
}

TEST_F(ControlFixture, ClientAndVideoCoordinates)
{
  control->SetClientSize(400, 300);
  control->Setvideo_engine(VIDEO_ENGINE_GDI);
  // Before a picture is shown the answer is the middle, 0.5, and not the share of the control's
  // width, 50 / 400 = 0.125.
  EXPECT_FLOAT_EQ(control->ClientToVideo(TPoint{50, 0}).x, 0.5f) << "nothing shown yet";
  auto pic = test::SolidYuv(32, 32, 128, 128, 128);
  ASSERT_TRUE(control->PostBox().post_begin());
  // Display aspect 1:1 makes the picture 300 x 300 in the 400 x 300 control, with its left edge at
  // 50 and its right edge at 350. The middle of the video is therefore at 50 + 150 = 200.
  ASSERT_TRUE(control->PostBox().Post(test::PictureUnit(*pic, 0, 0, 0, 1, 1), false));
  ASSERT_TRUE(StartAndFirstTick());
  int dw, dh;
  control->VideoEngine().GetDisplaySize(dw, dh);
  ASSERT_EQ(dw, 300);
  EXPECT_FLOAT_EQ(control->ClientToVideo(TPoint{50, 0}).x, 0.0f);
  EXPECT_FLOAT_EQ(control->ClientToVideo(TPoint{350, 0}).x, 1.0f);
  EXPECT_EQ(control->VideoToClient(TPointF{0.5f, 0.5f}), (TPoint{200, 150}));
  EXPECT_EQ(control->ClientToBackBuffer(TPoint{10, 20}), (TPoint{10, 20}));
  control->SetMonitors({TRect{0, 0, 1920, 1080}, TRect{1920, 0, 3200, 1024}});
  // Monitors are numbered from 0, so 1 is the second rectangle, which is 3200 - 1920 = 1280 wide.
  control->SetFullScreen(1);
  EXPECT_EQ(control->display_width(), 1280);
  control->SetFullScreen(5);
  EXPECT_EQ(control->display_width(), 400) << "no such monitor: the control's own size";
}

TEST_F(ControlFixture, ResizeDialogOverlayCoversThePlayingVideo)
{
  control->SetClientSize(400, 400);
  auto overlay = std::make_unique<TQelPicture>(8, 8, PFMT_BGRA32, true);
  overlay->FPicture.FillRGB(255, 255, 255, 255);
  SetUpResizeDialogPreview(*control, overlay.get());
  EXPECT_EQ(control->PulsePeriodMs(), 67);
  TQelPreviewLayer& layer = control->layers().layer(0);
  EXPECT_EQ(layer.Align_Rect(), (TRect{0, 0, 400, 400})) << "stopped: the whole control";
  auto pic = test::SolidYuv(32, 18, 16, 128, 128);
  ASSERT_TRUE(control->PostBox().post_begin());
  ASSERT_TRUE(control->PostBox().Post(test::PictureUnit(*pic, 0, 0, 0, 16, 9), false));
  ASSERT_TRUE(test::WaitFor([&] { return control->Ticks() >= 1; })) << "the first post started playback";
  // Playing: the layer moves onto the 16:9 picture (400 x 228 at 86).
  EXPECT_EQ(layer.Align_Rect(), (TRect{0, 86, 400, 314}));
  ASSERT_TRUE(static_cast<TGdiPreviewEngine&>(control->VideoEngine()).WithDrawData([](const TDrawData& d) {
    const TQelPictureBase& img = d.Img->FPicture;
    EXPECT_EQ(img.data[0][200 * img.linesize[0] + 4 * 200], 255) << "overlay over the picture";
    // Row 50 lies above the picture, which starts at row 86. The overlay has to end with the
    // picture, or this pixel would be white.
    EXPECT_EQ(img.data[0][50 * img.linesize[0] + 4 * 200], 0xFA) << "fill colour above it";
  }));
}

TEST_F(ControlFixture, MainWindowPreviewGoesBackToTheLogo)
{
  auto logo = std::make_unique<TQelPicture>(4, 4, PFMT_BGRA32, true);
  logo->FPicture.FillRGB(0, 0, 0, 255);
  SetUpMainWindowPreview(*control, logo.get());
  EXPECT_EQ(control->PulsePeriodMs(), 83);
  EXPECT_EQ(control->Fill_color(), 0xFAFAFAu);
  EXPECT_TRUE(control->HasIdleLogo());
  int repaints = 0;
  control->OnInvalidate = [&] { ++repaints; };
  ASSERT_TRUE(StartAndFirstTick());
  control->Stop_Immediate();
  EXPECT_EQ(TickUntilEnd(), 1);
  // Ticks may have asked for repaints of their own. Clearing the counter here leaves just the one
  // raised while Stops delivers the stop notification.
  repaints = 0;
  EXPECT_EQ(Stops(), std::vector<EStopReason>{STOP_STOPPED});
  EXPECT_EQ(repaints, 1) << "stopping repaints, back to the logo";
}

} // namespace
} // namespace qv
