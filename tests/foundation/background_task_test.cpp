// The worker that draws a menu's next picture while the encoder works: results and errors come
// back to the owner in order, and the owner's end waits for a job still running.
#include "foundation/background_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qv {
namespace {

TEST(BackgroundTask, HandsBackEachJobsResultOrError)
{
  TBackgroundTask task;
  std::thread::id worker;
  for (int i = 1; i <= 50; ++i) {
    task.Run([i, &worker] {
      worker = std::this_thread::get_id();
      return i * 3;
    });
    EXPECT_EQ(task.Wait(), i * 3);
    EXPECT_NE(worker, std::this_thread::get_id());
  }
  task.Run([]() -> int { throw std::runtime_error("drawing failed"); });
  EXPECT_THROW(task.Wait(), std::runtime_error);
  // The worker goes on after a job that threw.
  task.Run([] { return 7; });
  EXPECT_EQ(task.Wait(), 7);
}

TEST(BackgroundTask, EndingWaitsForTheRunningJob)
{
  std::atomic<bool> finished{false};
  {
    TBackgroundTask task;
    task.Run([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
      return 0;
    });
  }
  EXPECT_TRUE(finished);
}

} // namespace
} // namespace qv
