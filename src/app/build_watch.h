#pragma once
// The build step's own state: what the conversion's worker reports while it builds, kept for
// the program's thread to read as one snapshot (TMainJob::Progress), and the build's clock.
#include "app/conversion_status.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qv {

struct TBuildWatch
{
  TConversionMonitor monitor;       // lets the worker's details and progress through 25 times a second
  std::atomic<bool> running{false}; // from the build's start to the end of its worker
  std::atomic<bool> ended{false};   // the worker has ended; its end is on the way to the job
  std::atomic<std::int64_t> progress{0};
  std::atomic<int> titleset{-1}; // the titleset converted, -1 for none
  std::atomic<bool> menuPhase{false};
  std::atomic<std::int64_t> menuProgress{0};
  std::atomic<int> menuScene{-1}; // style * 65536 + kind index of the scene rendering
  // Titlesets the build has begun to finish since its start, and whether one is being
  // finished now (until the next titleset, the menus or the end).
  std::atomic<int> finalizations{0};
  std::atomic<bool> finalizing{false};
  std::int64_t startMs = 0;
  std::int64_t elapsedMs = 0; // the last build's, at its end

  // A new build, started at now (milliseconds).
  void Reset(std::int64_t now)
  {
    ended.store(false);
    running.store(true);
    progress.store(0);
    finalizations.store(0);
    finalizing.store(false);
    monitor.Reset();
    startMs = now;
    elapsedMs = 0;
  }
  void SetDetail(std::string text)
  {
    std::lock_guard<std::mutex> g(detailLock_);
    detail_ = std::move(text);
  }
  std::string Detail() const
  {
    std::lock_guard<std::mutex> g(detailLock_);
    return detail_;
  }

private:
  mutable std::mutex detailLock_;
  std::string detail_;
};

} // namespace qv
