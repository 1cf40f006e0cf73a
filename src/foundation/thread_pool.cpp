#include "foundation/thread_pool.h"

#include "foundation/log.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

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

// Futex words are the atomics themselves.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* FutexAddress(std::atomic<std::uint32_t>& word)
{
  return reinterpret_cast<std::uint32_t*>(&word);
}

// Sleeps while word holds expected, at most for timeout when given. Spurious returns are fine:
// every caller checks its condition again.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout = nullptr)
{
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word)
{
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Spins (with a pause between looks) until done() holds or the bound has passed; true when done.
// Back-to-back batches then hand over without a sleep and a wake, while an idle pool gives its
// processors back soon. The caller and the workers are one thread more than there are processors,
// so the spinner yields now and then: a job waiting for this processor runs instead of waiting
// out the spin.
template <typename Done>
bool SpinFor(std::chrono::microseconds bound, Done done)
{
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
    sched_yield();
  }
}

// How long a worker keeps looking for the next batch before it sleeps, and how long the caller
// looks for the end of its batch. On a virtual machine waking a sleeping thread takes from tens to
// over a hundred microseconds, as long as a picture's stripes take; a look much shorter than that
// rarely catches the next batch, so the workers fall asleep between every two pictures.
constexpr std::chrono::microseconds kWorkerSpin{200};
constexpr std::chrono::microseconds kCallerSpin{200};

// FCompleteCount: jobs finished (low bits), the caller sleeps on the word (one bit), and the
// batch's generation (high bits) so that a late completion cannot count for a later batch.
constexpr std::uint32_t kDoneMask = 0xffff;
constexpr std::uint32_t kCallerSleeps = 0x10000;
constexpr int kGenerationShift = 17;

constexpr std::uint32_t GenerationBits(std::uint32_t generation)
{
  return generation << kGenerationShift;
}

// Worker wake word: the hand-over sequence in steps of 2, and bit 0 while the worker sleeps.
constexpr std::uint32_t kWorkerSleeps = 1;
constexpr std::uint32_t kHandOver = 2;

} // namespace

struct alignas(64) TQelMP::Worker
{
  // Bumped by kHandOver for each job handed over (and once to stop); the worker's futex.
  std::atomic<std::uint32_t> wake{0};
  std::atomic<bool> terminated{false};
  // Written by the caller before the hand-over, read by the worker after it.
  int index = -1;
  std::uint32_t generation = 0;
  std::thread thread;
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
    StopWorkers();
    return false;
  }
  FCurrentSlot = 0;
  Finitialized = true;
  return true;
}

void TQelMP::StopWorkers()
{
  for (auto& w : FThreads) {
    w->terminated.store(true, std::memory_order_relaxed);
    if (w->wake.fetch_add(kHandOver, std::memory_order_release) & kWorkerSleeps) FutexWake(w->wake);
  }
  for (auto& w : FThreads)
    if (w->thread.joinable()) w->thread.join();
  FThreads.clear();
}

bool TQelMP::Done()
{
  std::lock_guard guard(FProcessProtect);
  if (!Finitialized) return false;
  StopWorkers();
  Ftask_count = 0;
  Finitialized = false;
  return true;
}

void TQelMP::WorkerLoop(Worker& self)
{
  tls_worker_pool = this;
  // The word starts at 0; a hand-over may come before this thread first looks.
  std::uint32_t seen = 0;
  for (;;) {
    // Wait for the next hand-over: look for a while, then sleep on the wake word with the
    // sleep bit set, so that the caller only makes a system call for a worker that sleeps.
    const auto handed_over = [&](std::uint32_t v) { return (v | kWorkerSleeps) != (seen | kWorkerSleeps); };
    std::uint32_t v = self.wake.load(std::memory_order_acquire);
    if (!handed_over(v) && !SpinFor(kWorkerSpin, [&] {
          v = self.wake.load(std::memory_order_acquire);
          return handed_over(v);
        })) {
      for (;;) {
        v = self.wake.load(std::memory_order_acquire);
        if (handed_over(v)) break;
        if (!(v & kWorkerSleeps)) {
          if (!self.wake.compare_exchange_weak(v, v | kWorkerSleeps, std::memory_order_acquire)) continue;
          v |= kWorkerSleeps;
        }
        FutexWait(self.wake, v);
      }
    }
    if (v & kWorkerSleeps) v = self.wake.fetch_and(~kWorkerSleeps, std::memory_order_acquire) & ~kWorkerSleeps;
    seen = v;
    if (self.terminated.load(std::memory_order_relaxed)) break;

    const int index = self.index;
    const std::uint32_t generation = self.generation;
    const int count = Ftask_count.load(std::memory_order_relaxed);
    std::exception_ptr error;
    try {
      (*FMpThreadProc)(index, count);
    } catch (...) {
      error = std::current_exception();
    }
    ReportCompletion(generation, count, std::move(error));
  }
}

void TQelMP::ReportCompletion(std::uint32_t generation, int count, std::exception_ptr error)
{
  std::uint32_t v = FCompleteCount.load(std::memory_order_relaxed);
  // A completion only ever counts for the batch that handed out the index.
  if ((v >> kGenerationShift) != (GenerationBits(generation) >> kGenerationShift)) return;
  if (error) {
    std::lock_guard lock(FErrorLock);
    if (!FFirstError) FFirstError = std::move(error);
  }
  while (!FCompleteCount.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
    if ((v >> kGenerationShift) != (GenerationBits(generation) >> kGenerationShift)) return;
  // The last job of the batch wakes the caller if it went to sleep.
  if (static_cast<int>((v + 1) & kDoneMask) == count && (v & kCallerSleeps)) FutexWake(FCompleteCount);
}

void TQelMP::WaitForCompletion(int count)
{
  const auto complete = [count](std::uint32_t v) { return static_cast<int>(v & kDoneMask) >= count; };
  if (SpinFor(kCallerSpin, [&] { return complete(FCompleteCount.load(std::memory_order_acquire)); })) return;

  // The job lives in the caller's frame, so Process only returns once every job has ended;
  // the time-out only says that a batch is slow.
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(Fwait_timeout.load());
  bool warned = false;
  for (;;) {
    std::uint32_t v = FCompleteCount.load(std::memory_order_acquire);
    if (complete(v)) return;
    if (!(v & kCallerSleeps)) {
      if (!FCompleteCount.compare_exchange_weak(v, v | kCallerSleeps, std::memory_order_acquire)) continue;
      v |= kCallerSleeps;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      if (!warned) {
        LogAddFmt(LK_WARNING, "Thread pool: batch of %d jobs still running after %d ms",
                  {count, static_cast<int>(Fwait_timeout.load())});
        warned = true;
      }
      deadline = Clock::now() + std::chrono::milliseconds(Fwait_timeout.load());
      continue;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    FutexWait(FCompleteCount, v, &timeout);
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

  // Every job of the previous batch has reported, so no worker reads these while they change.
  FMpThreadProc = &job;
  Ftask_count.store(count, std::memory_order_relaxed);
  FFirstError = nullptr;
  ++FGeneration;
  FCompleteCount.store(GenerationBits(FGeneration), std::memory_order_relaxed);
  const int workers = static_cast<int>(FThreads.size());
  int slot = FCurrentSlot;
  for (int i = 0; i < count; ++i) {
    Worker& w = *FThreads[slot];
    w.index = i;
    w.generation = FGeneration;
    // Each worker has its own wake word: no lock is shared, and a worker still looking for work
    // takes its job without a system call.
    if (w.wake.fetch_add(kHandOver, std::memory_order_release) & kWorkerSleeps) FutexWake(w.wake);
    slot = (slot + 1) % workers;
  }
  WaitForCompletion(count);

  FCurrentSlot = slot;
  FMpThreadProc = nullptr;
  std::exception_ptr error = std::exchange(FFirstError, nullptr);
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
