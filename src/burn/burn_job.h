#pragma once
// One write of a back end at a time, on a thread of its own: its result, or the given failure
// when it throws, is handed to the end routine on that thread.
#include "burn/burn_backend.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace qv {

class TBurnJob
{
public:
  TBurnJob() = default;
  ~TBurnJob() { Join(); }
  TBurnJob(const TBurnJob&) = delete;
  TBurnJob& operator=(const TBurnJob&) = delete;

  bool Busy() const { return busy_; }
  void Join()
  {
    if (thread_.joinable()) thread_.join();
  }

  // False, and nothing started, while a write runs. Otherwise prepare runs on the caller's
  // thread, then job on the job's own. failure is the result of a job that throws; its text
  // goes to log first.
  bool Start(const std::function<void()>& prepare, std::function<TBurnResult()> job, TBurnResult failure,
             std::function<void(const std::string&)> log, std::function<void(TBurnResult)> end)
  {
    if (busy_) return false;
    Join();
    prepare();
    busy_ = true;
    thread_ = std::thread([this, job = std::move(job), failure, log = std::move(log), end = std::move(end)] {
      TBurnResult result = failure;
      try {
        result = job();
      } catch (const std::exception& e) {
        log(std::string("Error: ") + e.what());
      }
      busy_ = false;
      end(result);
    });
    return true;
  }

private:
  std::thread thread_;
  std::atomic<bool> busy_{false};
};

} // namespace qv
