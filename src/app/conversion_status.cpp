/*
 * Turns a conversion's raw reports into what the user sees: an exit status, throttled progress and
 * a remaining time. In TConversionMonitor a detail text that passes the time gate also arms
 * `need_update_`, which the next progress report uses up. TTimeEstimate extrapolates from the time
 * run so far, and its result in days feeds ActionWithRemaining.
 */
#include "app/conversion_status.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/progress_estimator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qv {

TRunExitStatus ExitStatusFor(TOperation_Status s)
{
  // A failed conversion, a failed copy and any unlisted value share the default status.
  switch (s) {
  case OPS_SUCCESS:
    return EXIT_CONVERTED;
  case OPS_CONVERSION_CANCELLED:
  case OPS_COPY_CANCELLED:
  case OPS_BURN_CANCELLED:
    return EXIT_CANCELLED;
  case OPS_BURN_FAILED:
    return EXIT_BURN_FAILED;
  default:
    return EXIT_CONVERSION_FAILED;
  }
}

std::int64_t ScaledProgress(std::int64_t progress, std::int64_t total)
{
  if (total <= 0 || progress <= 0) return 0;
  if (progress >= total) return kProgressScale;
  // progress < total here, so the product fits whenever total < 2^47; beyond, scale down first.
  if (total < (std::int64_t(1) << 46)) return progress * kProgressScale / total;
  // Floating point avoids overflow of the 64-bit product for huge totals.
  return std::int64_t(static_cast<long double>(progress) * kProgressScale / static_cast<long double>(total));
}

TConversionMonitor::TConversionMonitor()
    : clock_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      })
{
}

void TConversionMonitor::OnDetails(const std::string& text)
{
  const std::int64_t now = clock_();
  // A text arriving 40 ms or less after the last one let through is dropped, not queued.
  if (now - last_tick_.load() <= 40) return;
  last_tick_.store(now);
  need_update_.store(true);
  if (PostDetails) PostDetails(text);
}

void TConversionMonitor::OnProgress(std::int64_t progress, std::int64_t total)
{
  // One progress post per detail post at most.
  if (!need_update_.exchange(false)) return;
  if (PostProgress) PostProgress(ScaledProgress(progress, total));
}

void TConversionMonitor::Reset()
{
  need_update_.store(false);
  // Far enough in the past that the next text passes at once, yet halved so that the subtraction
  // in OnDetails does not overflow.
  last_tick_.store(INT64_MIN / 2);
}

std::string ActionWithRemaining(const std::string& action, bool show_action_only, double remaining_days,
                                const std::string& coarse_estimate)
{
  // 0.125 days is three hours; a negative value means the estimate is unknown.
  if (show_action_only || coarse_estimate.empty() || remaining_days < 0 || remaining_days > 0.125)
    return action;
  return SafeFormat(LocalisedText("%s, <b>%s remaining</b>"), {action, coarse_estimate});
}

bool ConversionEstimateSettled(std::int64_t elapsed_ms, std::int64_t position, std::int64_t maximum)
{
  // Both limits must be met: with a maximum of 2000, at least 5 seconds and position 100.
  constexpr std::int64_t kFirstMs = 5000, kFirstPercent = 5;
  return maximum > 0 && elapsed_ms >= kFirstMs &&
         std::min(position, maximum) * 100 >= maximum * kFirstPercent;
}

void TTimeEstimate::Start(std::int64_t now_ms)
{
  start_ = now_ms;
  pausedAt_ = -1;
}

void TTimeEstimate::Pause(std::int64_t now_ms)
{
  // A repeated Pause keeps the first moment, so no standstill is lost.
  if (pausedAt_ < 0) pausedAt_ = now_ms;
}

void TTimeEstimate::Resume(std::int64_t now_ms)
{
  if (pausedAt_ < 0) return;
  // Moves the start forward by the pause: started at 0, paused at 10000 and resumed at 25000, it
  // becomes 15000, so at 30000 the elapsed time is 15000. A clock that went back adds nothing.
  start_ += std::max<std::int64_t>(now_ms - pausedAt_, 0);
  pausedAt_ = -1;
}

double TTimeEstimate::RemainingDays(std::int64_t now_ms, std::int64_t position, std::int64_t maximum) const
{
  now_ms = Clock(now_ms);
  if (position <= 0 || maximum <= 0 || now_ms <= start_) return -1;
  double elapsed = double(now_ms - start_);
  // Assumes a steady pace: 60 s for 25 of 100 gives a total of 240 s, so 180 s remain.
  double total = elapsed * double(maximum) / double(std::min(position, maximum));
  return (total - elapsed) / 86400000.0;
}

std::string TTimeEstimate::CoarseText(double days)
{
  // The rounding every remaining time of the program follows.
  return TEtr::CoarseText(days);
}

std::string TTimeEstimate::HoursMinutesSeconds(std::int64_t ms)
{
  // Part seconds are cut off and hours do not wrap at 24: 3725999 ms gives 01:02:05.
  std::int64_t s = ms / 1000;
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

} // namespace qv
