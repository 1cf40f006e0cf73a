#pragma once
// One worker thread that runs one job at a time beside its owner: Run hands it a job, Wait
// blocks until the job is done and gives back its result (or rethrows what it threw). The
// destructor waits for a job still running, so a job may use what its owner destroys after.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qv {

class TBackgroundTask
{
public:
  TBackgroundTask() = default;
  TBackgroundTask(const TBackgroundTask&) = delete;
  TBackgroundTask& operator=(const TBackgroundTask&) = delete;
  ~TBackgroundTask()
  {
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return !job_; });
      quit_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Starts job on the worker; a job handed before must have been waited for.
  void Run(std::function<int()> job)
  {
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
      result_ = 0;
      error_ = nullptr;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    ready_.notify_one();
  }

  // The result of the job handed last, once it is done.
  int Wait()
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return result_;
  }

private:
  void Loop()
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return quit_ || job_; });
      if (!job_) return;
      lock.unlock();
      int result = 0;
      std::exception_ptr error;
      try {
        result = job_();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      result_ = result;
      error_ = error;
      job_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_, done_;
  std::function<int()> job_;
  int result_ = 0;
  std::exception_ptr error_;
  bool quit_ = false;
  std::thread thread_;
};

} // namespace qv
