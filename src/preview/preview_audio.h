#pragma once
// The preview's audio engine: posted sample units are converted to interleaved 16-bit blocks of
// about 64 ms, a play thread hands the blocks to the sound device (four at most in it), and the
// position the device reports becomes the preview's clock.
#include "preview/post_box.h"
#include "preview/preview_engine.h"
#include "preview/wave_out.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

// One block's samples and their place in time.
struct TPcmFrame
{
  std::int16_t* Samples = nullptr; // interleaved, owned by the holder
  int sample_count = 0;
  int sample_capacity = 0;
  int sample_rate = 0;
  int channel_count = 0;
  bool seq_first = false; // first block after a format change: the device is reopened
  std::int64_t layout = 0;
  std::int64_t sample_start = 0;
  TGroupTimeStamp source_ts;
};

// Frames a block holds: 64 ms rounded up to a multiple of 32 frames.
int AudioBlockCapacity(int rate);

// One block of the engine's queue. Flags change atomically: the producer fills it, the play
// thread and the clock read it.
class TThreadSafeAudioHolder
{
public:
  TThreadSafeAudioHolder(int rate, int channels, std::int64_t layout);
  virtual ~TThreadSafeAudioHolder() = default;
  TThreadSafeAudioHolder(const TThreadSafeAudioHolder&) = delete;
  TThreadSafeAudioHolder& operator=(const TThreadSafeAudioHolder&) = delete;

  bool GetRendered() const { return FRendered.load() != 0; }
  void SetRendered(bool v) { FRendered.exchange(v ? 1 : 0); }
  TGroupTimeStamp Getsource_ts() const { return FFrame.source_ts; }
  void Setsource_ts(const TGroupTimeStamp& v) { FFrame.source_ts = v; }
  std::int64_t Getrelative_ts() const;
  void Setrelative_ts(std::int64_t v);
  std::int64_t GetRenderTick() const { return FRenderTick.load(); }
  int GetMemSize() const { return FFrame.sample_capacity * FFrame.channel_count * 2; }
  bool GetCancelled() const { return FCancelled.load() != 0; }
  void SetCancelled(bool v) { FCancelled.exchange(v ? 1 : 0); }
  // The frame for the device; the render tick is taken now.
  const TPcmFrame& GetFrame();
  int GetByteSize() const { return FPostedCount.load() * FFrame.channel_count * 2; }
  bool GetFull() const { return FFull.load() != 0; }
  bool GetSeqFirst() const { return FFrame.seq_first; }
  // 100-ns units.
  std::int64_t Getduration() const;
  const TPcmFrame& Frame() const { return FFrame; }

  // Takes frames of interleaved input with nch channels of smp_size bytes a frame into the
  // block; returns the bytes taken and advances the arguments past them.
  int post_samples(const std::uint8_t*& samples, int& byte_size, int nch, int smp_size, bool& changed,
                   TGroupTimeStamp& source_ts, std::int64_t& relative_sample);

protected:
  // Converts n input frames to the block's channel count at dst.
  virtual void convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const;

  TPcmFrame FFrame;

private:
  std::vector<std::int16_t> FMemory;
  std::atomic<int> FFull{0}, FCancelled{0}, FRendered{0};
  std::atomic<std::int64_t> FRenderTick{0};
  // The frames posted so far, for the threads that measure the buffer while the block fills.
  std::atomic<int> FPostedCount{0};
};

class TThreadSafeS32AudioHolder final : public TThreadSafeAudioHolder
{
public:
  using TThreadSafeAudioHolder::TThreadSafeAudioHolder;

protected:
  void convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const override;
};

class TThreadSafeFltAudioHolder final : public TThreadSafeAudioHolder
{
public:
  using TThreadSafeAudioHolder::TThreadSafeAudioHolder;

protected:
  void convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const override;
};

class TThreadSafeU8AudioHolder final : public TThreadSafeAudioHolder
{
public:
  using TThreadSafeAudioHolder::TThreadSafeAudioHolder;

protected:
  void convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const override;
};

using IAudioHolder = std::shared_ptr<TThreadSafeAudioHolder>;

// Stereo to six channels (L, R, C, LFE, L-R, R-L), saturated to 16 bits.
void UpmixStereoTo51(const std::int16_t* src, std::int16_t* dst, int frames);
// Unsigned 8-bit to 16-bit over the full range (0 -> -32768, 128 -> 128, 255 -> 32767).
std::int16_t U8ToS16(std::uint8_t v);

// One block handed to the device.
struct TBlockTiming
{
  std::int64_t Start_Sample = 0;
  std::int64_t end_Sample = 0;
  TGroupTimeStamp original_ts;
};

class TMCIAudioPreviewEngine final : public TBasePreviewEngine
{
public:
  // Built by a preview control: its box gives the channel mode and the flush. The device may
  // be null (no sound).
  TMCIAudioPreviewEngine(TBaseQelPreviewWindow* window, std::unique_ptr<IWaveOutDevice> device);
  // Beside a box of its own (tests, headless runs).
  TMCIAudioPreviewEngine(IPreviewPostBox* parent, std::unique_ptr<IWaveOutDevice> device);
  ~TMCIAudioPreviewEngine() override;

  // A unit given without its stream: placed by its own time stamp.
  bool Post(const TPreviewParam& param) override;
  void ResetPost(bool flush_subtitles) override;
  void StreamChanged(IReceivedStream& stream) override;

  void SetParent(IPreviewPostBox* parent) { FParent = parent; }
  void SetRealTime(bool value) override;
  // The pulse: true with pulse_time set to the source time being heard.
  bool RenderFrame(TGroupTimeStamp& pulse_time) override;
  bool Getbuffer_empty() const override;
  std::uint32_t Getbuffered_size() const override;
  int Getbuffered_duration() const override; // ms
  bool Accept(const TPreviewParam& param) override { return AcceptsUnit(param); }
  static bool AcceptsUnit(const TPreviewParam& param);

  bool MciAvailable() const { return FMCI_Available; }
  int DeviceChannels() const { return FDevChannels; }
  bool PlayThreadRunning() const;

protected:
  bool DoPost(const TPreviewParam& param, IReceivedStream&) override { return postSamples(param); }
  bool DoStart() override { return true; } // starting needs nothing of the device
  bool DoPause() override;
  bool DoResume() override;
  bool DoStop(bool immediate) override;

private:
  bool postSamples(const TPreviewParam& param);
  void StartPlayThread();
  void EndPlayThread(bool immediate);
  void PlayThreadLoop();
  // Returns once a device slot is free or the thread should give up waiting.
  bool AcquireSlot();
  void ReleaseSlot();
  void OnBlockDone(int tag);
  void Reclaim(int index);
  void Drain();
  void CloseDevice();
  bool OpenDevice(const TPcmFrame& frame);
  int OutputChannels(int source_channels) const;

  IPreviewPostBox* FParent;
  std::unique_ptr<IWaveOutDevice> FDevice;
  bool FMCI_Available = false;
  int FDevChannels = 2;

  // Queue of blocks in post order; its lock is never held during a device call.
  mutable std::mutex FAudioFramesLock;
  std::deque<IAudioHolder> FAudioFrames;
  std::int64_t Finput_sample = 0;
  TPreviewParam FParam;
  bool FHaveParam = false;

  // Guards every device call and the timing list; never nested with the queue lock.
  mutable std::mutex Fmci_lock;
  std::deque<TBlockTiming> FSentBlocks;
  bool FDeviceOpen = false;

  int FPlayRate = 0; // under Fmci_lock

  // Play thread and its four device slots.
  struct THeader
  {
    IAudioHolder holder; // the reference the frame keeps while the device has it
    bool queued = false;
    bool done = false;
  };
  std::array<THeader, 4> FHeaders;
  int FWriteIndex = 0, FReclaimIndex = 0;
  std::mutex FSlotLock;
  std::condition_variable FSlotCv;
  int FFreeSlots = 4;
  std::thread FMciThread;
  mutable std::mutex FThreadLock; // start and end of the play thread
  std::atomic<bool> FTerminated{false};
  bool FWaveOutEnabled = true;
  std::condition_variable FTerminateCv;
};

// What a preview control calls to build its sound engine: the engine on a device from make_device.
std::function<std::unique_ptr<TBasePreviewEngine>(TBaseQelPreviewWindow*)>
AudioEngineFactory(std::function<std::unique_ptr<IWaveOutDevice>()> make_device);

} // namespace qv
