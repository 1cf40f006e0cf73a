#pragma once
// A pool of persistent workers that runs one piece of work split into indexed jobs and
// returns when every job has ended. The job decides what its index covers (a band of lines).
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class IQelMP;

// Job of a batch: called with (Index, Count) for Index 0 .. Count - 1.
using TMpThreadProc = std::function<void(int Index, int Count)>;
// Job that also gets the pool that runs it.
using TMpThreadCallback = std::function<void(IQelMP& Sender, int Index, int Count)>;

class IQelMP
{
public:
  virtual ~IQelMP() = default;

  virtual void Setwait_timeout(std::uint32_t ms) = 0;
  virtual bool Getprocessing() const = 0;
  virtual int GetUsableProcessorCount() const = 0;
  virtual int GetAvailableProcessorCount() const = 0;
  virtual std::uint32_t Getwait_timeout() const = 0;
  virtual int Gettask_count() const = 0;
  virtual bool Initialized() const = 0;
  // Starts the workers; false (nothing started) when fewer than 2 processors are usable.
  virtual bool Init() = 0;
  // Run a batch of nb_task jobs (0: one per processor; more than the processors: capped).
  // False when the pool is not initialised: nothing ran and the caller does the work itself.
  // The first exception a job raised is rethrown here once every job of the batch has ended.
  // A job may call Process on its own pool: that nested batch runs on the job's thread.
  virtual bool Process(const TMpThreadCallback& callback, int nb_task) = 0;
  virtual bool Process(const TMpThreadProc& job, int nb_task) = 0;
};

class TQelMP final : public IQelMP
{
public:
  // Uses the process affinity mask.
  TQelMP();
  // Uses the given set of processors (tests, or a pool kept to some processors).
  explicit TQelMP(const cpu_set_t& processors);
  ~TQelMP() override;
  TQelMP(const TQelMP&) = delete;
  TQelMP& operator=(const TQelMP&) = delete;

  void Setwait_timeout(std::uint32_t ms) override;
  bool Getprocessing() const override;
  int GetUsableProcessorCount() const override { return FUsableProcessorCount; }
  int GetAvailableProcessorCount() const override { return FAvailableProcessorCount; }
  std::uint32_t Getwait_timeout() const override;
  int Gettask_count() const override;
  bool Initialized() const override;
  bool Init() override;
  bool Process(const TMpThreadCallback& callback, int nb_task) override;
  bool Process(const TMpThreadProc& job, int nb_task) override;
  // Stops the workers; true when the pool was initialised.
  bool Done();

  const cpu_set_t& ProcessMask() const { return FProcessMask; }
  const cpu_set_t& SystemMask() const { return FSystemMask; }

private:
  struct Worker;

  void Setup(const cpu_set_t& processors);
  void WorkerLoop(Worker& self);
  void ReportCompletion(std::uint32_t generation, int count, std::exception_ptr error);
  void WaitForCompletion(int count);
  void StopWorkers();
  void RunInline(const TMpThreadProc& job, int count);

  cpu_set_t FProcessMask{};
  cpu_set_t FSystemMask{};
  int FUsableProcessorCount = 0;
  int FAvailableProcessorCount = 0;

  // Serialises batches; recursive so that a job run on the calling thread may start a batch.
  std::recursive_mutex FProcessProtect;
  std::atomic<int> FProcessing{0};
  std::atomic<std::uint32_t> Fwait_timeout{120000};
  std::atomic<bool> Finitialized{false};

  // Batch state. The caller writes the plain fields before it hands out the batch's jobs and
  // reads them back only once every job has reported; the atomics carry that ordering.
  const TMpThreadProc* FMpThreadProc = nullptr;
  std::atomic<int> Ftask_count{0};
  std::uint32_t FGeneration = 0;
  std::vector<std::unique_ptr<Worker>> FThreads;
  int FCurrentSlot = 0;
  // Only a failing job takes this, to keep the first exception.
  std::mutex FErrorLock;
  std::exception_ptr FFirstError;
  // Jobs finished in the current batch, its generation and whether the caller sleeps on it:
  // on a line of its own, as every worker writes it once per batch.
  alignas(64) std::atomic<std::uint32_t> FCompleteCount{0};
};

// The start-up pool, created and initialised on first use; shared by the picture scalers.
const std::shared_ptr<IQelMP>& GlobalMP();

// Cap on the threads every subsystem uses (0: no cap); the main window lifts it on request.
inline std::atomic<std::uint8_t> CoreLimit{8};
// Processors found by the last pool created.
inline std::atomic<std::uint8_t> DetectedProcessorCount{1};

// DetectedProcessorCount, capped by CoreLimit unless that is 0.
int MaxThreadCount();

} // namespace qv
