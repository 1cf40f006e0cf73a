#pragma once
// Follows the progress of a long job and estimates the time remaining by linear
// extrapolation. It pulls the progress itself: its poll "timer" asks the owner for the
// position, its display "timer" asks the owner to redraw. The owner drives both by
// calling Pump() from its event loop (a GUI timer of a few hundred milliseconds does).
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

class TEtr
{
public:
  using TPollEvent = std::function<void(TEtr& sender, std::int32_t& position)>;
  using TNotifyEvent = std::function<void(TEtr& sender)>;
  // Milliseconds of a monotonic clock; replaceable for tests.
  using TClock = std::function<std::int64_t()>;

  explicit TEtr(TClock clock = {});
  ~TEtr();

  std::int32_t Min() const { return min_; }
  void SetMin(std::int32_t value); // ignored while started
  std::int32_t Max() const { return max_; }
  void SetMax(std::int32_t value); // ignored while started
  std::int32_t Position() const { return position_; }
  void SetPosition(std::int32_t value);
  float Percentage() const;
  bool Started() const { return started_; }

  int DisplayPeriod() const { return display_period_; }
  void SetDisplayPeriod(int ms) { display_period_ = ms; }
  int PollPeriod() const { return poll_period_; }
  void SetPollPeriod(int ms) { poll_period_ = ms; }
  int NoEtrDelay() const { return no_etr_delay_; }
  void SetNoEtrDelay(int ms) { no_etr_delay_ = ms; }
  float RatePerSecond() const { return rate_per_second_; }
  void SetRatePerSecond(float value) { rate_per_second_ = value; }
  void SetCDRatePerSecond() { rate_per_second_ = 75; }
  void SetDVDRatePerSecond() { rate_per_second_ = 676; }
  void SetBDRatePerSecond() { rate_per_second_ = 2248; }
  // In days; 0 means no cap.
  double MaximumTimeEstimation() const { return max_estimation_; }
  void SetMaximumTimeEstimation(double days) { max_estimation_ = days; }

  // Times in days; -1 stands for unknown.
  double ElapsedTime() const;
  double EstimatedTimeRemaining() const;
  double CompletionTime() const;
  double Rate() const;
  double InstantRate() const { return instant_rate_; }

  TPollEvent OnPoll;
  TNotifyEvent OnDisplay;

  void Start();
  void Stop();
  // Fires the poll and the display when their periods have run out.
  void Pump();

  // Rounded remaining time ("2 minutes"); empty when unknown.
  std::string CoarseETRAsString() const;
  // Remaining time under a format of h, hh, n, nn, s, ss (other characters as they
  // stand); empty when unknown.
  std::string FineETRAsString(const std::string& format) const;

  // The coarse text of a given remaining time in days.
  static std::string CoarseText(double remaining_days);

protected:
  virtual void DoPoll();
  virtual void DoDisplay();

private:
  std::int64_t Now() const;

  TClock clock_;
  int no_etr_delay_ = 20000;
  std::int32_t position_ = 0;
  std::int32_t min_ = 0;
  std::int32_t max_ = 100;
  bool started_ = false;
  std::int64_t stop_time_ = 0;
  std::int64_t start_time_ = 0;
  std::int64_t last_poll_time_ = 0;
  float rate_per_second_ = 75;
  double instant_rate_ = 0;
  double max_estimation_ = 0;
  int display_period_ = 1000;
  int poll_period_ = 15000;
  std::int64_t next_poll_ = 0;
  std::int64_t next_display_ = 0;
};

} // namespace qv
