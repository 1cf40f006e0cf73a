#include "preview/wave_out.h"

#include "audio/pcm_output.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qv {

namespace {
// Frames handed to the device at a time, so that a reset waits for no more than this.
constexpr int kPiece = 512;
} // namespace

TAlsaWaveOut::TAlsaWaveOut(std::unique_ptr<IPcmDevice> device) : FDevice(std::move(device)) {}

TAlsaWaveOut::~TAlsaWaveOut()
{
  Close();
}

int TAlsaWaveOut::MaxChannels()
{
  if (!FDevice) return 0;
  std::lock_guard lock(FLock);
  if (FMaxChannels == 0) {
    // Ask for the six-channel layout once; a device that refuses it plays stereo.
    if (FOpen) return 2;
    FMaxChannels = FDevice->Open(48000, 6, 3072, 4, 0x3F) ? 6 : 2;
    FDevice->Close();
  }
  return FMaxChannels;
}

bool TAlsaWaveOut::Open(int rate, int channels, std::uint32_t channel_mask, TDoneHandler on_done)
{
  if (!FDevice || rate <= 0 || channels <= 0) return false;
  Close();
  const int period = std::max(32, rate * 64 / 1000);
  if (!FDevice->Open(rate, channels, period, 4, channel_mask)) return false;
  std::lock_guard lock(FLock);
  FOnDone = std::move(on_done);
  FFrameBytes = channels * 2;
  FWritten = 0;
  FPaused = false;
  FQuit = false;
  FOpen = true;
  FThread = std::thread([this] { Run(); });
  return true;
}

bool TAlsaWaveOut::IsOpen() const
{
  std::lock_guard lock(FLock);
  return FOpen;
}

bool TAlsaWaveOut::Write(const std::uint8_t* data, int bytes, int tag)
{
  std::lock_guard lock(FLock);
  if (!FOpen || !data || bytes < FFrameBytes) return false;
  FQueue.push_back({data, bytes / FFrameBytes, tag, 0});
  FWake.notify_all();
  return true;
}

bool TAlsaWaveOut::Pause()
{
  std::unique_lock lock(FLock);
  if (!FOpen) return false;
  FPaused = true;
  // Paused once the piece the device is taking is done: nothing is written after this returns.
  FWake.wait(lock, [&] { return !FWriting; });
  return true;
}

bool TAlsaWaveOut::Restart()
{
  std::lock_guard lock(FLock);
  if (!FOpen) return false;
  FPaused = false;
  FWake.notify_all();
  return true;
}

void TAlsaWaveOut::DropQueue(std::unique_lock<std::mutex>& lock, std::deque<TBlock>& queue)
{
  std::vector<int> tags;
  for (const TBlock& b : queue)
    tags.push_back(b.tag);
  queue.clear();
  const TDoneHandler done = FOnDone;
  lock.unlock();
  if (done)
    for (int t : tags)
      done(t);
  lock.lock();
}

bool TAlsaWaveOut::Reset()
{
  std::unique_lock lock(FLock);
  if (!FOpen) return false;
  ++FGeneration;
  FWritten = 0;
  // Taken out at once so that the play thread cannot start on them again.
  std::deque<TBlock> dropped;
  dropped.swap(FQueue);
  lock.unlock();
  FDevice->Drop();
  lock.lock();
  // A block reported done may be freed at once: the device must be done reading it.
  FWake.wait(lock, [&] { return !FWriting; });
  DropQueue(lock, dropped);
  return true;
}

bool TAlsaWaveOut::GetPosition(std::int64_t& samples)
{
  std::lock_guard lock(FLock);
  if (!FOpen) return false;
  const long delay = FDevice->Delay();
  if (delay < 0) return false;
  samples = std::max<std::int64_t>(0, FWritten - delay);
  return true;
}

void TAlsaWaveOut::Close()
{
  {
    std::unique_lock lock(FLock);
    if (!FOpen) return;
    FQuit = true;
    ++FGeneration;
    FWake.notify_all();
  }
  FDevice->Drop();
  if (FThread.joinable()) FThread.join();
  {
    std::unique_lock lock(FLock);
    DropQueue(lock, FQueue);
  }
  FDevice->Close();
  std::lock_guard lock(FLock);
  FOpen = false;
  FOnDone = nullptr;
}

void TAlsaWaveOut::Run()
{
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [&] { return FQuit || (!FPaused && !FQueue.empty()); });
    if (FQuit) return;
    const TBlock block = FQueue.front();
    const std::uint64_t generation = FGeneration;
    // The device paces the writes; a reset or close between two pieces ends the block.
    bool ok = true;
    int done_frames = block.offset;
    FWriting = true;
    while (ok && done_frames < block.frames && generation == FGeneration && !FQuit && !FPaused) {
      const int n = std::min(block.frames - done_frames, kPiece);
      lock.unlock();
      ok = FDevice->Write(block.data + std::size_t(done_frames) * std::size_t(FFrameBytes), n);
      lock.lock();
      if (ok && generation == FGeneration) FWritten += n;
      done_frames += n;
    }
    FWriting = false;
    FWake.notify_all();
    if (generation != FGeneration || FQuit) continue; // the reset or close reports it
    if (ok && done_frames < block.frames) {
      FQueue.front().offset = done_frames; // paused inside the block
      continue;
    }
    FQueue.pop_front();
    const TDoneHandler done = FOnDone;
    lock.unlock();
    if (done) done(block.tag);
    lock.lock();
  }
}

std::unique_ptr<IWaveOutDevice> CreateWaveOutDevice(const std::string& name)
{
  return std::make_unique<TAlsaWaveOut>(CreateAlsaDevice(name));
}

} // namespace qv
