#pragma once
// A burning back end in memory for the engine's tests: its answers are plain fields, it
// records what the engine asked, and its burns run on a worker thread of their own as the
// real back ends do.
#include "burn/burn_backend.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace qv::test {

struct FakeBurnState
{
  std::mutex Lock;
  // Answers.
  int InitResult = BurnInitOk;
  std::string Version = "1.2";
  std::vector<std::string> Writers{"Writer A", "Writer B"};
  std::vector<int> WriterLetters{'D', 'E'};
  std::map<int, std::string> Devices{{'D', "/dev/sr0"}, {'E', "/dev/sr1"}};
  int Profile = 0x1b;
  TMediaState State = TMediaState::Blank;
  std::int64_t EmptySectors = 2295104;
  std::vector<int> Speeds;
  std::vector<float> Factors;
  std::map<TBurnOption, bool> Options;
  std::string IsoPath;
  // Steps of a burn's writing phase.
  int ProgressSteps = 4;
  // The burn waits after its first writing event until it is aborted.
  bool HoldWhileWriting = false;

  // What the engine asked.
  std::vector<std::string> Calls;
  std::uint64_t SuitableBytes = 0;
  int SpeedSet = 0;
  bool Freed = false;
};

class FakeBurnBackend : public IBurnBackend
{
public:
  explicit FakeBurnBackend(std::shared_ptr<FakeBurnState> state) : S(std::move(state)) {}
  ~FakeBurnBackend() override { Free(); }

  // Waits for the running burn to end by itself.
  void Wait()
  {
    if (Worker.joinable()) Worker.join();
  }
  // Sends an event from the calling thread.
  void Emit(std::uint32_t type, std::uint32_t data = 0, std::string text = {});

  std::string Name() const override { return "fake back end"; }
  std::string Version() const override { return S->Version; }
  int Init(const std::string& path) override;
  void Free() override;
  void RegisterCallback(TBurnCallback callback) override;

  int WriterCount() override { return static_cast<int>(S->Writers.size()); }
  std::string WriterName(int index) override { return S->Writers.at(static_cast<std::size_t>(index)); }
  bool SetWriterByDevice(int letter) override;
  int WriterDevice(int index) override { return S->WriterLetters.at(static_cast<std::size_t>(index)); }
  std::string DeviceName(int letter) override;

  int MediaType() override { return S->Profile; }
  TMediaState MediaState() override { return S->State; }
  int WriteStatus() override { return 0; }
  std::int64_t EmptyMediaSize() override { return S->EmptySectors; }
  std::string SuitableMediaList(std::uint64_t bytes) override;

  std::vector<int> WriteSpeeds() override { return S->Speeds; }
  std::vector<float> MediaWriteSpeeds() override { return S->Factors; }
  void SetWriteSpeed(int speed) override { S->SpeedSet = speed; }

  bool Option(TBurnOption option) override { return S->Options[option]; }
  void SetOption(TBurnOption option, bool value) override { S->Options[option] = value; }
  void SetDVDRWritingModeAffinity(int value) override { Record("Affinity " + std::to_string(value)); }
  std::string IsoPath() override { return S->IsoPath; }
  void SetIsoPath(const std::string& path) override { S->IsoPath = path; }

  bool OpenTray() override { return Record("OpenTray"), true; }

  void StartWriting(const std::string& folder, const std::string& volume_name) override;
  void StartIsoWriting(const std::string& iso_path) override;
  void Blank(bool eject_on_success, bool eject_on_fail) override;
  void Cancel() override;
  void HoldWrite(bool) override {}

private:
  void Record(std::string call);
  void RunBurn();
  void Send(const TBurnEvent& event);

  std::shared_ptr<FakeBurnState> S;
  std::mutex CallbackLock;
  TBurnCallback Callback;
  std::thread Worker;
  std::mutex AbortLock;
  std::condition_variable AbortSignal;
  bool Aborted = false;
};

// A last guard against a hang, far above what any load makes of a wait for an event.
constexpr int kGuardMs = 180000;

// Looks at done() every millisecond until it holds or the guard is up; answers done().
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kGuardMs);

// The owner's thread of a test: the hook queues closures, the test runs them.
class OwnerQueue
{
public:
  void Post(std::function<void()> closure);
  // Runs queued closures until done() holds or the time is up; answers done().
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = kGuardMs);

private:
  std::mutex Lock;
  std::condition_variable Signal;
  std::deque<std::function<void()>> Queue;
};

} // namespace qv::test
