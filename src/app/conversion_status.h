#pragma once
// Following a running build: the detail texts and progress the worker reports are let through
// at most every 40 ms, progress scaled to 0..65536, and stored where the program's own thread
// reads them on its timer; the state of the last operation; the remaining-time text; the exit
// status of a run without a window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qv {

enum TOperation_Status : int
{
  OPS_SUCCESS,
  OPS_CONVERSION_CANCELLED,
  OPS_CONVERSION_FAILED,
  OPS_COPY_CANCELLED,
  OPS_COPY_FAILED,
  OPS_BURN_CANCELLED,
  OPS_BURN_FAILED
};

// Exit status of a run without a window.
enum TRunExitStatus : int
{
  EXIT_CONVERTED = 0,
  EXIT_CONVERSION_FAILED = 1,
  EXIT_CANCELLED = 2,
  EXIT_BURN_FAILED = 3,
  EXIT_NOTHING_TO_DO = 4
};
TRunExitStatus ExitStatusFor(TOperation_Status s);

inline constexpr std::int64_t kProgressScale = 65536;
// progress * 65536 / total, clamped to 0..65536 (0 when total is not above 0).
std::int64_t ScaledProgress(std::int64_t progress, std::int64_t total);

// Worker-side throttle of the converter's detail and progress events. The callbacks run on
// the worker: they store what they are given (a lock, an atomic) for the program's thread to
// poll, and must not wait on that thread.
class TConversionMonitor
{
public:
  using Clock = std::function<std::int64_t()>; // milliseconds
  TConversionMonitor();
  explicit TConversionMonitor(Clock clock) : clock_(std::move(clock)) {}

  std::function<void(std::string)> PostDetails;
  std::function<void(std::int64_t scaled)> PostProgress;

  // Worker thread.
  void OnDetails(const std::string& text);
  void OnProgress(std::int64_t progress, std::int64_t total);
  void Reset();

private:
  Clock clock_;
  std::atomic<bool> need_update_{false};
  std::atomic<std::int64_t> last_tick_{INT64_MIN / 2};
};

// The status line's action with the coarse remaining time, shown only while the estimate is
// known and at most three hours.
std::string ActionWithRemaining(const std::string& action, bool show_action_only, double remaining_days,
                                const std::string& coarse_estimate);

// Estimate of the remaining time from the progress made since the start.
// Whether a conversion has run long enough for its remaining time to mean something: its
// first moments are mostly opening files and filling the encoder, and a figure taken from
// them says minutes for a run of seconds.
bool ConversionEstimateSettled(std::int64_t elapsed_ms, std::int64_t position, std::int64_t maximum);

class TTimeEstimate
{
public:
  void Start(std::int64_t now_ms);
  // Days left, negative when unknown.
  double RemainingDays(std::int64_t now_ms, std::int64_t position, std::int64_t maximum) const;
  std::int64_t ElapsedMs(std::int64_t now_ms) const { return Clock(now_ms) - start_; }
  // A paused conversion makes no progress: the time it stands still is left out of the
  // estimate, which stays as it was until Resume.
  void Pause(std::int64_t now_ms);
  void Resume(std::int64_t now_ms);
  bool Paused() const { return pausedAt_ >= 0; }
  static std::string CoarseText(double days);
  static std::string HoursMinutesSeconds(std::int64_t ms);

private:
  std::int64_t Clock(std::int64_t now_ms) const { return pausedAt_ >= 0 ? pausedAt_ : now_ms; }
  std::int64_t start_ = 0;
  std::int64_t pausedAt_ = -1;
};

} // namespace qv
