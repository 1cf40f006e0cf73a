#pragma once
// Busy time of the transcode loop's operations, for the log line that ends each title.
#include "foundation/format.h"
#include "foundation/log.h"
#include "production/av_converter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace qv {

// Busy time of the loop's operations on one thread. An operation started inside another
// pauses it, so each is counted once; the threads' clocks add up at the end of the title.
class TStageClock
{
public:
  void reset()
  {
    total_.fill(0);
    stack_.clear();
  }
  void start(EAtomicOperation op, std::int64_t now = nowNs())
  {
    if (!stack_.empty()) total_[std::size_t(stack_.back())] += now - since_;
    stack_.push_back(op);
    since_ = now;
  }
  void stop(EAtomicOperation op, std::int64_t now = nowNs())
  {
    const auto it = std::find(stack_.rbegin(), stack_.rend(), op);
    if (it == stack_.rend()) return;
    total_[std::size_t(stack_.back())] += now - since_;
    stack_.erase(std::prev(it.base()), stack_.end());
    since_ = now;
  }
  // Waiting in the middle of an operation.
  void pause(std::int64_t now = nowNs())
  {
    if (!stack_.empty()) total_[std::size_t(stack_.back())] += now - since_;
  }
  void resume(std::int64_t now = nowNs()) { since_ = now; }
  std::int64_t total(EAtomicOperation op) const { return total_[std::size_t(op)]; }
  void add(const TStageClock& other)
  {
    for (std::size_t k = 0; k < total_.size(); ++k)
      total_[k] += other.total_[k];
  }
  // Each operation's busy time as a share of the wall time; empty when nothing was timed.
  std::string report(std::int64_t wallNs) const
  {
    if (wallNs <= 0 || std::all_of(total_.begin(), total_.end(), [](std::int64_t v) { return v == 0; }))
      return {};
    auto pc = [&](std::initializer_list<EAtomicOperation> ops) {
      long double sum = 0;
      for (auto o : ops)
        sum += total_[std::size_t(o)];
      return double(100.0L * sum / wallNs);
    };
    return SafeFormat(
        LocalisedText(
            "Busy share of %.2f s: Demux:%.1f%%, decode %.1f%% (V:%.1f%% A:%.1f%% S:%.1f%%), process "
            "%.1f%% (V:%.1f%% A:%.1f%% S:%.1f%%), encode %.1f%% (V:%.1f%% A:%.1f%% S:%.1f%%), mux:%.1f%%"),
        {double(wallNs) / 1e9, pc({AOP_DEMUX}), pc({AOP_DECODE_VIDEO, AOP_DECODE_AUDIO, AOP_DECODE_SUBTITLE}),
         pc({AOP_DECODE_VIDEO}), pc({AOP_DECODE_AUDIO}), pc({AOP_DECODE_SUBTITLE}),
         pc({AOP_PROCESS_VIDEO, AOP_PROCESS_AUDIO, AOP_PROCESS_SUBTITLE}), pc({AOP_PROCESS_VIDEO}),
         pc({AOP_PROCESS_AUDIO}), pc({AOP_PROCESS_SUBTITLE}),
         pc({AOP_ENCODE_VIDEO, AOP_ENCODE_AUDIO, AOP_ENCODE_SUBTITLE}), pc({AOP_ENCODE_VIDEO}),
         pc({AOP_ENCODE_AUDIO}), pc({AOP_ENCODE_SUBTITLE}), pc({AOP_MUX})});
  }

  static std::int64_t nowNs()
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

private:
  std::array<std::int64_t, AOP_COUNT> total_{};
  std::vector<EAtomicOperation> stack_;
  std::int64_t since_ = 0;
};

} // namespace qv
