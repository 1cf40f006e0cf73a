// Following a build: throttled details, progress scaled and clamped, remaining time and
// exit statuses.
#include "app/conversion_status.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(ConversionStatus, ProgressIsScaledAndClamped)
{
  EXPECT_EQ(ScaledProgress(0, 100), 0);
  EXPECT_EQ(ScaledProgress(50, 100), 32768);
  EXPECT_EQ(ScaledProgress(100, 100), kProgressScale);
  EXPECT_EQ(ScaledProgress(150, 100), kProgressScale) << "past the end";
  EXPECT_EQ(ScaledProgress(-5, 100), 0);
  EXPECT_EQ(ScaledProgress(5, 0), 0) << "no total";
  // Half of 2^60 times 32768 is 2^74, far beyond 64 bits, so multiplying before dividing in plain
  // 64-bit arithmetic would overflow here.
  const std::int64_t big = std::int64_t(1) << 60;
  EXPECT_EQ(ScaledProgress(big / 2, big), 32768) << "no overflow on huge totals";
}

TEST(ConversionStatus, DetailsThrottledAndProgressFollowsDetails)
{
  // The monitor reads its time through the lambda, which holds this variable by reference; adding
  // to it moves the clock without sleeping.
  std::int64_t now = 1000;
  TConversionMonitor m([&] { return now; });
  std::vector<std::string> details;
  std::vector<std::int64_t> progress;
  m.PostDetails = [&](std::string t) { details.push_back(t); };
  m.PostProgress = [&](std::int64_t p) { progress.push_back(p); };

  m.OnProgress(1, 2);
  EXPECT_TRUE(progress.empty()) << "no detail post yet";
  m.OnDetails("a");
  m.OnProgress(1, 2);
  // Dropped, because the progress post allowed by "a" was used up by the call before.
  m.OnProgress(2, 2);
  EXPECT_EQ(details, std::vector<std::string>{"a"});
  EXPECT_EQ(progress, std::vector<std::int64_t>{32768}) << "one progress post per detail post";
  // "a" went out at 1000, so 1040 is still too early and 1041 is enough: the gap must exceed 40
  // ms. The dropped text does not restart the wait, or "b" would be dropped as well.
  now += 40;
  m.OnDetails("dropped at exactly 40 ms");
  now += 1;
  m.OnDetails("b");
  m.OnProgress(2, 2);
  EXPECT_EQ(details, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(progress.back(), kProgressScale);
}

TEST(ConversionStatus, MonitorIsSafeAcrossThreads)
{
  TConversionMonitor m;
  std::atomic<int> posts{0};
  // Both handlers are set before the worker starts, since assigning them while it calls the
  // monitor would be a data race.
  m.PostDetails = [&](std::string) {};
  m.PostProgress = [&](std::int64_t) { posts.fetch_add(1); };
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      m.OnDetails("x");
      m.OnProgress(i, 2000);
    }
  });
  for (int i = 0; i < 2000; ++i)
    m.OnProgress(i, 2000);
  worker.join();
  // How many posts get through depends on timing, so only a lower bound can be checked.
  EXPECT_GE(posts.load(), 1);
}

TEST(ConversionStatus, RemainingTimeShownUpToThreeHours)
{
  EXPECT_EQ(ActionWithRemaining("Converting...", false, 0.1, "2 hours 24 minutes"),
            "Converting..., <b>2 hours 24 minutes remaining</b>");
  // Remaining time is in days: 0.125 is exactly three hours and still shown, while 0.1251 is about
  // nine seconds more and hidden.
  EXPECT_EQ(ActionWithRemaining("Converting...", false, 0.125, "3 hours 0 minutes"),
            "Converting..., <b>3 hours 0 minutes remaining</b>");
  EXPECT_EQ(ActionWithRemaining("Converting...", false, 0.1251, "3 hours"), "Converting...");
  EXPECT_EQ(ActionWithRemaining("Converting...", false, 0.01, ""), "Converting...");
  EXPECT_EQ(ActionWithRemaining("Rendering menu...", true, 0.01, "1 minute"), "Rendering menu...");

  TTimeEstimate e;
  e.Start(0);
  EXPECT_LT(e.RemainingDays(1000, 0, 100), 0) << "nothing done yet";
  // A quarter took 60000 ms, so the other three quarters need 180000 ms, divided by the
  // milliseconds in a day.
  EXPECT_NEAR(e.RemainingDays(60000, 25, 100), 180000.0 / 86400000.0, 1e-12);
  EXPECT_EQ(TTimeEstimate::HoursMinutesSeconds(3723000), "01:02:03");

  // The window rounds its remaining times as the estimator does.
  const struct
  {
    double seconds;
    // Hours are cut, not rounded: 5400 s is 1.5 hours and reads "1 hour".
    const char* text;
  } coarse[] = {{61, "60 seconds"}, {3, "5 seconds"}, {3600, "61 minutes"}, {5400, "1 hour"}, {9000, "2 hours"}};
  for (const auto& c : coarse)
    EXPECT_EQ(TTimeEstimate::CoarseText(c.seconds / 86400.0), c.text) << c.seconds;
}

TEST(ConversionStatus, APausedConversionKeepsItsRemainingTime)
{
  TTimeEstimate e;
  e.Start(0);
  const double before = e.RemainingDays(60000, 25, 100);
  e.Pause(60000);
  // Ten minutes standing still at the same progress: the estimate does not grow.
  EXPECT_DOUBLE_EQ(e.RemainingDays(660000, 25, 100), before);
  EXPECT_EQ(e.ElapsedMs(660000), 60000);
  // At 720000 the 600000 ms of pause are taken off, leaving 120000 ms worked for half the job and
  // as much still to go.
  e.Resume(660000);
  // After the pause, the paused time counts neither as work nor as elapsed time.
  EXPECT_NEAR(e.RemainingDays(720000, 50, 100), 120000.0 / 86400000.0, 1e-12);
  EXPECT_EQ(e.ElapsedMs(720000), 120000);
}

TEST(ConversionStatus, ExitStatuses)
{
  EXPECT_EQ(ExitStatusFor(OPS_SUCCESS), EXIT_CONVERTED);
  EXPECT_EQ(ExitStatusFor(OPS_CONVERSION_FAILED), EXIT_CONVERSION_FAILED);
  EXPECT_EQ(ExitStatusFor(OPS_CONVERSION_CANCELLED), EXIT_CANCELLED);
  EXPECT_EQ(ExitStatusFor(OPS_BURN_FAILED), EXIT_BURN_FAILED);
}

} // namespace
} // namespace qv
