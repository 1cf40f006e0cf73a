#pragma once
// The sound device the preview's audio engine plays through: blocks are queued and played in
// order, each one reported done exactly once (also when a reset drops it), and the device
// tells how many sample frames have been heard since it was opened or last reset.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv {

class IPcmDevice;

class IWaveOutDevice
{
public:
  // Called with the tag of each block once it has been played or dropped; may run on any
  // thread, also inside Reset.
  using TDoneHandler = std::function<void(int tag)>;

  virtual ~IWaveOutDevice() = default;
  // Whether a device answered at all.
  virtual bool Available() = 0;
  // Most output channels the device takes.
  virtual int MaxChannels() = 0;
  // Interleaved 16-bit samples.
  virtual bool Open(int rate, int channels, std::uint32_t channel_mask, TDoneHandler on_done) = 0;
  virtual bool IsOpen() const = 0;
  // Queues a block; its bytes stay valid until it is reported done. False: refused, and it
  // will never be reported.
  virtual bool Write(const std::uint8_t* data, int bytes, int tag) = 0;
  // Returns once the device writes nothing more until Restart.
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Drops every queued block (each reported done) and restarts the position at 0.
  virtual bool Reset() = 0;
  virtual bool GetPosition(std::int64_t& samples) = 0;
  virtual void Close() = 0;
};

// Over an ALSA device: a thread hands the queued blocks to the device one after the other.
class TAlsaWaveOut final : public IWaveOutDevice
{
public:
  explicit TAlsaWaveOut(std::unique_ptr<IPcmDevice> device);
  ~TAlsaWaveOut() override;

  bool Available() override { return FDevice != nullptr; }
  int MaxChannels() override;
  bool Open(int rate, int channels, std::uint32_t channel_mask, TDoneHandler on_done) override;
  bool IsOpen() const override;
  bool Write(const std::uint8_t* data, int bytes, int tag) override;
  bool Pause() override;
  bool Restart() override;
  bool Reset() override;
  bool GetPosition(std::int64_t& samples) override;
  void Close() override;

private:
  struct TBlock
  {
    const std::uint8_t* data;
    int frames;
    int tag;
    int offset; // frames already written
  };
  void Run();
  // Reports every block of queue done and empties it; the lock is dropped around the calls.
  void DropQueue(std::unique_lock<std::mutex>& lock, std::deque<TBlock>& queue);

  std::unique_ptr<IPcmDevice> FDevice;
  int FMaxChannels = 0;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TBlock> FQueue;
  TDoneHandler FOnDone;
  bool FOpen = false, FPaused = false, FQuit = false, FWriting = false;
  // Frames handed to the device since open or reset; the block being written counts once
  // written. A reset during a write makes that write's frames not count.
  std::int64_t FWritten = 0;
  std::uint64_t FGeneration = 0;
  int FFrameBytes = 2;
  std::thread FThread;
};

// An ALSA device by name ("null" plays nothing and needs no sound card).
std::unique_ptr<IWaveOutDevice> CreateWaveOutDevice(const std::string& name = "default");

} // namespace qv
