#include "foundation/thread_pool.h"

#include "foundation/log.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace qv {

namespace {

// The pool whose worker runs on this thread, so that a job calling Process on its own pool
// runs the nested batch itself instead of waiting for workers that include itself.
thread_local const TQelMP* tls_worker_pool = nullptr;

std::uint8_t ClampToByte(int n)
{
  return static_cast<std::uint8_t>(std::clamp(n, 0, 255));
}

} // namespace

struct TQelMP::Worker
{
  std::thread thread;
  std::condition_variable start;
  int index = -1; // job index handed over, -1 while idle
  std::uint64_t generation = 0;
  bool terminated = false;
};

TQelMP::TQelMP()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) CPU_ZERO(&set);
  Setup(set);
}

TQelMP::TQelMP(const cpu_set_t& processors)
{
  Setup(processors);
}

TQelMP::~TQelMP()
{
  Done();
}

void TQelMP::Setup(const cpu_set_t& processors)
{
  FProcessMask = processors;
  CPU_ZERO(&FSystemMask);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < online && i < CPU_SETSIZE; ++i)
    CPU_SET(static_cast<int>(i), &FSystemMask);
  FUsableProcessorCount = CPU_COUNT(&FProcessMask);
  FAvailableProcessorCount = FUsableProcessorCount;
  // Unreadable masks leave the pool without workers; the rest of the system still uses one thread.
  DetectedProcessorCount = ClampToByte(std::max(1, FAvailableProcessorCount));
}

void TQelMP::Setwait_timeout(std::uint32_t ms)
{
  Fwait_timeout = std::max<std::uint32_t>(ms, 10);
}

std::uint32_t TQelMP::Getwait_timeout() const
{
  return Fwait_timeout;
}

bool TQelMP::Getprocessing() const
{
  return FProcessing.load() != 0;
}

int TQelMP::Gettask_count() const
{
  std::lock_guard lock(FState);
  return Ftask_count;
}

bool TQelMP::Initialized() const
{
  return Finitialized;
}

bool TQelMP::Init()
{
  std::lock_guard guard(FProcessProtect);
  if (Finitialized) return true;
  if (FUsableProcessorCount < 2) return false;

  try {
    for (int i = 0; i < FUsableProcessorCount; ++i) {
      auto worker = std::make_unique<Worker>();
      Worker& w = *worker;
      FThreads.push_back(std::move(worker));
      w.thread = std::thread([this, &w] { WorkerLoop(w); });
    }
  } catch (const std::system_error& e) {
    LogAddFmt(LK_ERROR, "Thread pool: cannot start worker threads (%s)", {std::string(e.what())});
    {
      std::lock_guard lock(FState);
      for (auto& w : FThreads) {
        w->terminated = true;
        w->start.notify_one();
      }
    }
    for (auto& w : FThreads)
      if (w->thread.joinable()) w->thread.join();
    FThreads.clear();
    return false;
  }
  FCurrentSlot = 0;
  Finitialized = true;
  return true;
}

bool TQelMP::Done()
{
  std::lock_guard guard(FProcessProtect);
  if (!Finitialized) return false;
  {
    std::lock_guard lock(FState);
    for (auto& w : FThreads) {
      w->terminated = true;
      w->start.notify_one();
    }
  }
  for (auto& w : FThreads)
    if (w->thread.joinable()) w->thread.join();
  std::lock_guard lock(FState);
  FThreads.clear();
  Ftask_count = 0;
  Finitialized = false;
  return true;
}

void TQelMP::WorkerLoop(Worker& self)
{
  tls_worker_pool = this;
  std::unique_lock lock(FState);
  for (;;) {
    self.start.wait(lock, [&] { return self.terminated || self.index >= 0; });
    if (self.terminated) break;
    const int index = self.index;
    const std::uint64_t generation = self.generation;
    const TMpThreadProc* job = FMpThreadProc;
    const int count = Ftask_count;
    self.index = -1;
    lock.unlock();

    std::exception_ptr error;
    try {
      (*job)(index, count);
    } catch (...) {
      error = std::current_exception();
    }

    lock.lock();
    // A completion only ever counts for the batch that handed out the index.
    if (generation == FGeneration) {
      if (error && !FFirstError) FFirstError = error;
      if (++FCompleteCount == Ftask_count) FCompleteEvent.notify_all();
    }
  }
}

void TQelMP::RunInline(const TMpThreadProc& job, int count)
{
  count = std::max(count, 1);
  std::exception_ptr first;
  for (int i = 0; i < count; ++i) {
    try {
      job(i, count);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

bool TQelMP::Process(const TMpThreadProc& job, int nb_task)
{
  if (!Finitialized || !job) return false;
  const int count = nb_task == 0 ? FAvailableProcessorCount : std::min(nb_task, FAvailableProcessorCount);

  if (tls_worker_pool == this) {
    RunInline(job, count);
    return true;
  }

  std::lock_guard guard(FProcessProtect);
  const int was_processing = FProcessing.exchange(1);
  struct ResetProcessing
  {
    std::atomic<int>& flag;
    bool owner;
    ~ResetProcessing()
    {
      if (owner) flag = 0;
    }
  } reset{FProcessing, was_processing == 0};

  if (count < 2 || was_processing != 0 || !Finitialized) {
    RunInline(job, count);
    return true;
  }

  std::exception_ptr error;
  {
    std::unique_lock lock(FState);
    FMpThreadProc = &job;
    Ftask_count = count;
    FCompleteCount = 0;
    FFirstError = nullptr;
    ++FGeneration;
    const int workers = static_cast<int>(FThreads.size());
    int slot = FCurrentSlot;
    for (int i = 0; i < count; ++i) {
      Worker& w = *FThreads[slot];
      w.index = i;
      w.generation = FGeneration;
      w.start.notify_one();
      slot = (slot + 1) % workers;
    }

    // The job lives in the caller's frame, so Process only returns once every job has ended;
    // the time-out only says that a batch is slow.
    bool warned = false;
    while (!FCompleteEvent.wait_for(lock, std::chrono::milliseconds(Fwait_timeout.load()),
                                    [&] { return FCompleteCount >= Ftask_count; })) {
      if (!warned) {
        LogAddFmt(LK_WARNING, "Thread pool: batch of %d jobs still running after %d ms",
                  {count, static_cast<int>(Fwait_timeout.load())});
        warned = true;
      }
    }
    FCurrentSlot = slot;
    FMpThreadProc = nullptr;
    error = std::exchange(FFirstError, nullptr);
  }
  if (error) std::rethrow_exception(error);
  return true;
}

bool TQelMP::Process(const TMpThreadCallback& callback, int nb_task)
{
  if (!Finitialized || !callback) return false;
  const TMpThreadProc job = [this, &callback](int index, int count) { callback(*this, index, count); };
  return Process(job, nb_task);
}

const std::shared_ptr<IQelMP>& GlobalMP()
{
  static const std::shared_ptr<IQelMP> pool = [] {
    auto mp = std::make_shared<TQelMP>();
    mp->Init();
    return std::shared_ptr<IQelMP>(std::move(mp));
  }();
  return pool;
}

int MaxThreadCount()
{
  GlobalMP(); // the start-up pool is what records the processors found
  const int detected = DetectedProcessorCount;
  const int limit = CoreLimit;
  return limit == 0 ? detected : std::min(limit, detected);
}

} // namespace qv
