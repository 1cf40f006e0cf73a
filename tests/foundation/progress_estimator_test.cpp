/*
 * Checks the remaining-time estimator against a clock that the tests move by hand, so expected
 * durations are exact and nothing waits. The fixture counts poll and display callbacks and feeds
 * polls from `progress`. Time passes either through `Advance`, which also pumps the timers, or by
 * changing `now` alone before a `SetPosition` call.
 */
#include "foundation/progress_estimator.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Durations are fractions of a day, so dividing a result by this gives seconds.
constexpr double kSecond = 1.0 / 86400;

// An estimator on a hand-driven clock, whose poll reports `progress`.
struct Fixture
{
  std::int64_t now = 1000000;
  std::int32_t progress = 0;
  int polls = 0;
  int displays = 0;
  // The clock lambda reads `now` through `this`, so `now` has to be declared, and thereby
  // initialised, before the estimator.
  TEtr etr{[this] { return now; }};

  Fixture()
  {
    etr.OnPoll = [this](TEtr&, std::int32_t& position) {
      ++polls;
      position = progress;
    };
    etr.OnDisplay = [this](TEtr&) { ++displays; };
  }
  void Advance(std::int64_t ms)
  {
    // The clock moves before the pump, so timers that fell due in the interval can fire in this
    // call.
    now += ms;
    etr.Pump();
  }
};

TEST(ProgressEstimator, LinearEstimateFromTheLastPoll)
{
  Fixture f;
  f.etr.Start();
  EXPECT_TRUE(f.etr.Started());
  EXPECT_EQ(f.displays, 1);

  // No poll and no estimate during the first 20 seconds.
  f.progress = 10;
  f.Advance(15000);
  EXPECT_EQ(f.polls, 0);
  EXPECT_EQ(f.etr.EstimatedTimeRemaining(), -1);
  EXPECT_EQ(f.etr.CoarseETRAsString(), "");

  // A poll that still reports Min gives no estimate either.
  f.progress = 0;
  f.Advance(15000); // 30 s
  EXPECT_EQ(f.polls, 1);
  EXPECT_EQ(f.etr.EstimatedTimeRemaining(), -1);

  // 25 % after 40 s, asked at 50 s: 160 s in all, 110 s left.
  f.progress = 25;
  // Moving `now` without a pump leaves it to `SetPosition` to record the 25 at 40 s.
  f.now += 10000;
  f.etr.SetPosition(25);
  f.now += 10000;
  EXPECT_NEAR(f.etr.EstimatedTimeRemaining() / kSecond, 110, 1e-6);
  EXPECT_EQ(f.etr.CoarseETRAsString(), "2 minutes");
  EXPECT_EQ(f.etr.FineETRAsString("hh:nn:ss"), "00:01:50");
  EXPECT_FLOAT_EQ(f.etr.Percentage(), 25);

  // The plain estimate is 110 s at this moment, so the maximum of 60 s cuts it down.
  f.etr.SetMaximumTimeEstimation(60 * kSecond);
  EXPECT_NEAR(f.etr.EstimatedTimeRemaining() / kSecond, 60, 1e-6);

  f.etr.SetMax(1000); // ignored while started
  EXPECT_EQ(f.etr.Max(), 100);
  // -1 marks a run that has not ended; `Stop` then fixes the time at 50 s.
  EXPECT_EQ(f.etr.CompletionTime(), -1);
  EXPECT_NEAR(f.etr.ElapsedTime() / kSecond, 50, 1e-6);

  f.etr.Stop();
  EXPECT_FALSE(f.etr.Started());
  EXPECT_NEAR(f.etr.CompletionTime() / kSecond, 50, 1e-6);
  EXPECT_NEAR(f.etr.ElapsedTime() / kSecond, 50, 1e-6);
  const int polls = f.polls;
  f.Advance(60000);
  EXPECT_EQ(f.polls, polls); // timers are off once stopped
}

TEST(ProgressEstimator, OverdueEstimateIsZeroNotNegative)
{
  Fixture f;
  f.etr.Start();
  f.now += 30000;
  f.etr.SetPosition(90);
  // 90 % after 30 s projects about 33 s in all, and the clock now stands at 630 s. The overdue
  // result stops at 0, and the coarse text at its smallest step.
  f.now += 600000;
  EXPECT_EQ(f.etr.EstimatedTimeRemaining(), 0);
  EXPECT_EQ(f.etr.CoarseETRAsString(), "5 seconds");
}

TEST(ProgressEstimator, CoarseTexts)
{
  // The limits between units matter here: 66 s is still told in seconds but 67 s in minutes, and
  // 3600 s reads as 61 minutes while 90 minutes reads as 1 hour.
  struct Case
  {
    double seconds;
    const char* text;
  } cases[] = {
      {-1, ""},          {0, "5 seconds"},      {3, "5 seconds"},
      {5, "5 seconds"},  {61, "60 seconds"},    {66, "65 seconds"},
      {67, "2 minutes"}, {3600, "61 minutes"},  {90 * 60, "1 hour"},
      {7200, "1 hour"},  {150 * 60, "2 hours"}, {30 * 3600, "30 hours"},
  };
  // A negative case passes the bare -1 that means no estimate, not minus one second.
  for (const auto& c : cases)
    EXPECT_EQ(TEtr::CoarseText(c.seconds < 0 ? -1 : c.seconds * kSecond), c.text) << c.seconds;
}

TEST(ProgressEstimator, StartNeedsAPollHandlerAndRatesCountSpeed)
{
  std::int64_t now = 0;
  TEtr etr([&] { return now; });
  etr.Start();
  EXPECT_FALSE(etr.Started());
  etr.SetMin(100);
  etr.SetMax(100);
  EXPECT_EQ(etr.Percentage(), 0); // Max equal to Min
  EXPECT_EQ(etr.CompletionTime(), 0);

  etr.SetMin(0);
  etr.SetMax(1000000);
  etr.SetDVDRatePerSecond();
  etr.OnPoll = [](TEtr&, std::int32_t&) {};
  etr.Start();
  ASSERT_TRUE(etr.Started());
  now = 10000;
  // 13520 units in 10 s are 1352 per second, twice the 676 of single speed.
  etr.SetPosition(676 * 10 * 2); // twice the speed of a single-speed drive
  EXPECT_DOUBLE_EQ(etr.Rate(), 2);
  EXPECT_DOUBLE_EQ(etr.InstantRate(), 2);
  now = 15000;
  // The last 5 s add 13520 units, 2704 per second, hence 4. Over the whole run it is 27040 units
  // in 15 s, about 1802.7 per second, hence 2.6667.
  etr.SetPosition(676 * 20 + 676 * 5 * 4);
  EXPECT_DOUBLE_EQ(etr.InstantRate(), 4);
  EXPECT_NEAR(etr.Rate(), 2.6667, 1e-3);
}

} // namespace
} // namespace qv
