#pragma once
// The calls a worker posts to its owner's thread (a burning engine's events, say), kept until
// the test's thread runs them, as a window's event loop would. Declare it before what posts, so
// that it outlives a thread that may still post while it ends.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::test {

class TPostedCalls
{
public:
  // What the worker is given to post with.
  std::function<void(std::function<void()>)> Poster()
  {
    return [this](std::function<void()> f) {
      std::lock_guard<std::mutex> g(lock_);
      queued_.push_back(std::move(f));
    };
  }
  // Runs the calls posted so far, in order, outside the lock (a call may post again).
  void Pump()
  {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(lock_);
      now.swap(queued_);
    }
    for (auto& f : now)
      f();
  }

private:
  std::mutex lock_;
  std::vector<std::function<void()>> queued_;
};

} // namespace qv::test
