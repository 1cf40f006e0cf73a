/*
 * Estimates the time left of a running job by assuming the rest goes on at the average speed so
 * far. Start() notes the time and puts the position at the minimum; Pump() then fetches new
 * positions through OnPoll and asks for redraws through OnDisplay when they are due. SetPosition()
 * stamps a position with its time, and the estimates build on that stamp. The clock counts
 * milliseconds, while times given out are fractions of a day.
 */
#include "foundation/progress_estimator.h"

#include "foundation/format.h"
#include "foundation/log.h"

#include <chrono>
#include <cmath>

namespace qv {
namespace {

constexpr double kMsPerDay = 86400000.0;

std::int64_t SteadyMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string CountText(std::int64_t count, const char* word)
{
  return SafeFormat("%d %s", {static_cast<long long>(count), LocalisedText(word)});
}

} // namespace

TEtr::TEtr(TClock clock) : clock_(clock ? std::move(clock) : TClock(SteadyMs)) {}

TEtr::~TEtr()
{
  // A job still running ends here, so OnDisplay can fire during destruction and whatever it
  // captures must still exist.
  Stop();
}

std::int64_t TEtr::Now() const
{
  return clock_();
}

void TEtr::SetMin(std::int32_t value)
{
  if (!started_) min_ = value;
}

void TEtr::SetMax(std::int32_t value)
{
  if (!started_) max_ = value;
}

void TEtr::SetPosition(std::int32_t value)
{
  const std::int64_t now = Now();
  // The instant rate is a multiple of rate_per_second_: moving from 0 to 150 in 1000 ms at 75 per
  // second gives 2. Two calls in the same millisecond give 0, not a division by zero.
  const double divisor = static_cast<double>(now - last_poll_time_) * rate_per_second_ / 1000.0;
  instant_rate_ = divisor != 0 ? (static_cast<double>(value) - position_) / divisor : 0;
  position_ = value;
  last_poll_time_ = now;
}

float TEtr::Percentage() const
{
  if (max_ == min_) return 0;
  return static_cast<float>((static_cast<double>(position_) - min_) * 100.0 /
                            (static_cast<double>(max_) - min_));
}

double TEtr::Rate() const
{
  const double divisor = static_cast<double>(last_poll_time_ - start_time_) * rate_per_second_ / 1000.0;
  return divisor != 0 ? (static_cast<double>(position_) - min_) / divisor : 0;
}

double TEtr::EstimatedTimeRemaining() const
{
  const std::int64_t now = Now();
  if (now < start_time_ + no_etr_delay_ || position_ == min_) return -1;
  // Progress as measured at the last poll, while the elapsed time runs on to now.
  const double total = static_cast<double>(last_poll_time_ - start_time_) *
                       (static_cast<double>(max_) - min_) / (static_cast<double>(position_) - min_);
  // With 25 of 100 reached at a poll 30 s after the start, the total is 120 s; asked at 40 s, 80 s
  // remain.
  double remaining = (total - static_cast<double>(now - start_time_)) / kMsPerDay;
  if (max_estimation_ > 0 && max_estimation_ < remaining) remaining = max_estimation_;
  // A job slower than predicted would go negative, which callers read as unknown, so the result
  // stops at 0.
  return remaining < 0 ? 0 : remaining;
}

double TEtr::CompletionTime() const
{
  if (started_) return -1;
  return static_cast<double>(stop_time_ - start_time_) / kMsPerDay;
}

double TEtr::ElapsedTime() const
{
  if (started_) return static_cast<double>(Now() - start_time_) / kMsPerDay;
  return CompletionTime();
}

void TEtr::Start()
{
  if (started_ || !OnPoll) return;
  const std::int64_t now = Now();
  position_ = min_;
  start_time_ = now;
  last_poll_time_ = now;
  started_ = true;
  next_poll_ = now + poll_period_;
  next_display_ = now + display_period_;
  if (OnDisplay) OnDisplay(*this);
}

void TEtr::Stop()
{
  if (!started_) return;
  started_ = false;
  stop_time_ = Now();
  if (OnDisplay) OnDisplay(*this);
}

void TEtr::Pump()
{
  if (!started_) return;
  const std::int64_t now = Now();
  if (now >= next_poll_) {
    // A late pump fires once, as a timer whose messages were coalesced would.
    next_poll_ = now + std::max(poll_period_, 1);
    DoPoll();
  }
  // The poll handler may have called Stop(), which does its own redraw, so the flag is tested
  // again.
  if (started_ && now >= next_display_) {
    next_display_ = now + std::max(display_period_, 1);
    DoDisplay();
  }
}

void TEtr::DoPoll()
{
  // With the default periods the poll at 15 s falls within the 20 s delay and is skipped, so the
  // first position arrives at about 30 s.
  if (Now() - start_time_ < no_etr_delay_ || !OnPoll) return;
  std::int32_t position = position_;
  OnPoll(*this, position);
  SetPosition(position);
}

void TEtr::DoDisplay()
{
  if (OnDisplay) OnDisplay(*this);
}

std::string TEtr::CoarseText(double remaining_days)
{
  if (remaining_days < 0) return {};
  const std::int64_t ms = std::llround(remaining_days * kMsPerDay);
  constexpr std::int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (ms > 2 * kHour) return CountText(ms / kHour, "hours");
  if (ms > kHour) return CountText(1, "hour");
  // Minutes are the whole minutes plus one, and seconds drop to a multiple of 5: 90 s gives 2
  // minutes, 13 s gives 10 seconds.
  if (ms > 66 * kSecond) return CountText(ms / kMinute + 1, "minutes");
  if (ms > 5 * kSecond) return CountText(ms / kSecond / 5 * 5, "seconds");
  return CountText(5, "seconds");
}

std::string TEtr::CoarseETRAsString() const
{
  return CoarseText(EstimatedTimeRemaining());
}

std::string TEtr::FineETRAsString(const std::string& format) const
{
  const double remaining = EstimatedTimeRemaining();
  if (remaining < 0) return {};
  const std::int64_t seconds = std::llround(remaining * 86400.0);
  // 3725 s splits into 1, 2 and 5, so "h:nn:ss" reads 1:02:05.
  const std::int64_t parts[] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = static_cast<char>(format[i] | 0x20);
    const int part = c == 'h' ? 0 : c == 'n' ? 1 : c == 's' ? 2 : -1;
    if (part < 0) {
      out += format[i];
      continue;
    }
    const bool two = i + 1 < format.size() && static_cast<char>(format[i + 1] | 0x20) == c;
    if (two) ++i;
    out += SafeFormat(two ? "%.2d" : "%d", {static_cast<long long>(parts[part])});
  }
  return out;
}

} // namespace qv
