// The background read of the menu templates: the GUI thread serves the scan's steps until it
// stops serving them, and dropping a running scan never waits on a GUI thread that is busy
// dropping it.
#include "ui/template_scan.h"

#include "app/menu_control.h"
#include "common/test_folder.h"
#include "project/menu_template.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace qv {
namespace {

// Calls posted to a "GUI thread" that runs them only when told.
struct PostedCalls
{
  std::mutex lock;
  std::vector<std::function<void()>> queue;
  std::function<void(std::function<void()>)> Poster()
  {
    return [this](std::function<void()> f) {
      std::lock_guard<std::mutex> g(lock);
      queue.push_back(std::move(f));
    };
  }
  size_t Size()
  {
    std::lock_guard<std::mutex> g(lock);
    return queue.size();
  }
  void RunAll()
  {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(lock);
      now.swap(queue);
    }
    for (auto& f : now)
      f();
  }
  bool WaitForCalls(size_t n)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Size() < n)
      if (std::chrono::steady_clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
};

TEST(GuiCalls, WorkRunsOnTheGuiThreadUntilClosedThenOnceOnTheWorker)
{
  PostedCalls gui;
  auto calls = std::make_shared<TGuiCalls>(gui.Poster());
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  auto work = [&] {
    ++runs;
    ranOn = std::this_thread::get_id();
  };

  // Served: the call runs here, and the worker goes on once it has run.
  std::thread served([&] { calls->Run(work); });
  ASSERT_TRUE(gui.WaitForCalls(1));
  gui.RunAll();
  served.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // Not served: closing releases the waiting worker, which runs the call itself; the stale
  // posted call then does nothing.
  std::thread::id workerId;
  std::thread waiting([&] {
    workerId = std::this_thread::get_id();
    calls->Run(work);
  });
  ASSERT_TRUE(gui.WaitForCalls(1));
  calls->Close();
  waiting.join();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ranOn, workerId);
  gui.RunAll();
  EXPECT_EQ(runs, 2) << "a call ran twice";

  // Closed: calls run at once on the worker, nothing is posted.
  std::thread late([&] { calls->Run(work); });
  late.join();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(gui.Size(), 0u);
}

std::string FiftyTemplates()
{
  const fs::path shipped = fs::path(QV_SOURCE_DIR) / "resources" / "templates" / "plain_text";
  const fs::path folder = test::TestFolder("templates");
  for (int i = 0; i < 50; ++i)
    fs::copy(shipped, folder / ("plain_text_" + std::to_string(i)), fs::copy_options::recursive);
  return folder.string();
}

TEST(TemplateScan, ReadsTheFolderAndReportsOnTheGuiThread)
{
  const std::string folder = FiftyTemplates();
  PostedCalls gui;
  TMenu_Templates list;
  TTemplatesLoaded gate;
  TTemplateScan scan(list, gate, gui.Poster());
  std::vector<int> numbers;
  int finished = -1;
  scan.OnProgress = [&](int n, const std::string&) { numbers.push_back(n); };
  scan.OnFinished = [&](int count) { finished = count; };
  scan.Start(folder);
  EXPECT_FALSE(gate.Loaded());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!gate.Loaded() && std::chrono::steady_clock::now() < end) {
    gui.RunAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(gate.Loaded());
  list.WaitBrowse();
  gui.RunAll();
  EXPECT_EQ(list.Count(), 50);
  EXPECT_EQ(finished, 50);
  ASSERT_EQ(numbers.size(), 50u);
  EXPECT_EQ(list.Thumbnails.Count(), 50);
}

// The window goes while the scan waits for it: nothing hangs, and the calls left behind do
// not reach the scan that has gone.
TEST(TemplateScan, DroppedWhileWaitingOnTheGuiThread)
{
  const std::string folder = FiftyTemplates();
  PostedCalls gui;
  TMenu_Templates list;
  TTemplatesLoaded gate;
  int progress = 0;
  {
    TTemplateScan scan(list, gate, gui.Poster());
    scan.OnProgress = [&](int, const std::string&) { ++progress; };
    scan.Start(folder);
    ASSERT_TRUE(gui.WaitForCalls(1)); // the scan now waits for the first template's step
  }
  gui.RunAll();
  EXPECT_EQ(progress, 0);
  EXPECT_LT(list.Count(), 50) << "the scan was not cancelled";
}

} // namespace
} // namespace qv
