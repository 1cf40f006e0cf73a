/*
 * Plays a scripted burn for tests and gives them ways to wait for its outcome. Both start calls
 * record themselves and hand over to one worker thread, which sends a fixed run of events to the
 * registered callback and writes no disc. Cancel reaches that worker through a flag and a
 * condition variable. The queue at the end carries closures from whichever thread posts them to
 * the thread that calls RunUntil.
 */
#include "burn/fake_backend_support.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qv::test {

void FakeBurnBackend::Record(std::string call)
{
  std::lock_guard lock(S->Lock);
  S->Calls.push_back(std::move(call));
}

void FakeBurnBackend::Send(const TBurnEvent& event)
{
  // The callback is copied under the lock but called outside it, so it may register another
  // callback or cause a further event without deadlocking.
  TBurnCallback callback;
  {
    std::lock_guard lock(CallbackLock);
    callback = Callback;
  }
  if (callback) callback(event);
}

void FakeBurnBackend::Emit(std::uint32_t type, std::uint32_t data, std::string text)
{
  Send({type, data, std::move(text)});
}

int FakeBurnBackend::Init(const std::string& path)
{
  Record("Init " + path);
  return S->InitResult;
}

void FakeBurnBackend::Free()
{
  // The abort must come before the join: a burn held after its first writing event would otherwise
  // never end.
  Cancel();
  if (Worker.joinable()) Worker.join();
  S->Freed = true;
}

void FakeBurnBackend::RegisterCallback(TBurnCallback callback)
{
  std::lock_guard lock(CallbackLock);
  Callback = std::move(callback);
}

bool FakeBurnBackend::SetWriterByDevice(int letter)
{
  Record("SetWriterByDevice " + std::string(1, static_cast<char>(letter)));
  return S->Devices.contains(letter);
}

std::string FakeBurnBackend::DeviceName(int letter)
{
  const auto found = S->Devices.find(letter);
  return found == S->Devices.end() ? std::string() : found->second;
}

std::string FakeBurnBackend::SuitableMediaList(std::uint64_t bytes)
{
  S->SuitableBytes = bytes;
  return bytes > 4700000000ull ? "DVD+R DL, DVD-R DL" : "DVD-R, DVD+R";
}

void FakeBurnBackend::StartWriting(const std::string& folder, const std::string& volume_name)
{
  Record("StartWriting " + folder + " " + volume_name);
  RunBurn();
}

void FakeBurnBackend::StartIsoWriting(const std::string& iso_path)
{
  Record("StartIsoWriting " + iso_path);
  RunBurn();
}

void FakeBurnBackend::Blank(bool eject_on_success, bool eject_on_fail)
{
  Record(std::string("Blank ") + (eject_on_success ? "1" : "0") + (eject_on_fail ? "1" : "0"));
}

void FakeBurnBackend::Cancel()
{
  {
    // Setting the flag under the lock keeps the worker from missing the signal between its check
    // and its sleep.
    std::lock_guard lock(AbortLock);
    Aborted = true;
  }
  AbortSignal.notify_all();
}

void FakeBurnBackend::RunBurn()
{
  // Assigning to a thread that is still joinable would terminate the program. The earlier burn is
  // waited for, not aborted, and the flag is cleared only once it has ended.
  if (Worker.joinable()) Worker.join();
  {
    std::lock_guard lock(AbortLock);
    Aborted = false;
  }
  Worker = std::thread([this] {
    auto aborted = [this] {
      std::lock_guard lock(AbortLock);
      return Aborted;
    };
    Send({BE_BROWSING, 0, {}});
    Send({BE_MEDIA_PRESENT, 0, {}});
    Send({BE_LOG, 0, "Info: writing starts"});
    const int steps = S->ProgressSteps;
    for (int i = 1; i <= steps; ++i) {
      if (aborted()) return Send({BE_DONE, BR_ABORTED, {}});
      // With 4 steps the events carry a quarter, half, three quarters and all of BurnProgressMax;
      // with 0 steps the loop is skipped and the burn still succeeds.
      Send({BE_WRITING, static_cast<std::uint32_t>(BurnProgressMax * i / steps), {}});
      if (i == 1 && S->HoldWhileWriting) {
        std::unique_lock lock(AbortLock);
        AbortSignal.wait(lock, [this] { return Aborted; });
      }
    }
    // Catches an abort that came during the last step, including a hold when there is only one
    // step.
    if (aborted()) return Send({BE_DONE, BR_ABORTED, {}});
    Send({BE_FINALIZING, 0, {}});
    Send({BE_DONE, BR_SUCCESS, {}});
  });
}

void OwnerQueue::Post(std::function<void()> closure)
{
  {
    std::lock_guard lock(Lock);
    Queue.push_back(std::move(closure));
  }
  Signal.notify_all();
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    // One last look, since the condition may have come true during the final sleep.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool OwnerQueue::RunUntil(const std::function<bool()>& done, int timeout_ms)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    std::function<void()> next;
    {
      std::unique_lock lock(Lock);
      // done() may also turn on the back end's own threads, which post nothing: it is asked
      // again every few milliseconds.
      const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
      if (!Signal.wait_until(lock, slice, [this] { return !Queue.empty(); })) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        continue;
      }
      next = std::move(Queue.front());
      Queue.pop_front();
    }
    // Runs with the lock released, so the closure can post more work.
    next();
  }
  return true;
}

} // namespace qv::test
