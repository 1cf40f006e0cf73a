/*
 * Turns posted audio units into 16-bit PCM blocks of about 64 ms and plays them on a wave-out
 * device from its own thread. The posting side converts samples into the newest queued holder; the
 * play thread takes full holders from the front, sends them through four header slots and reclaims
 * them when done. The device's position, matched against the blocks sent, gives the preview clock.
 * FAudioFramesLock guards the queue and sample counter, Fmci_lock the device and sent timings,
 * FSlotLock the headers and slots, FThreadLock the thread's start and stop.
 */
#include "preview/preview_audio.h"

#include "audio/pcm_kernels.h"
#include "foundation/log.h"
#include "preview/preview_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace qv {

namespace {

constexpr std::int64_t kSecond = 10'000'000; // 100-ns units

std::int16_t Saturate16(int v)
{
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// Raw steady-clock ticks in the clock's own unit, not in 100-ns units, so they only make sense
// against other values from here.
std::int64_t NowTicks()
{
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Input samples may sit at any byte offset; the kernels want aligned words.
template <typename T> const T* Aligned(const std::uint8_t* src, std::size_t count, std::vector<T>& copy)
{
  // The result points either into src or into copy, so both must outlive its use and copy must not
  // be resized meanwhile.
  if (reinterpret_cast<std::uintptr_t>(src) % alignof(T) == 0) return reinterpret_cast<const T*>(src);
  copy.resize(count);
  std::memcpy(copy.data(), src, count * sizeof(T));
  return copy.data();
}

bool RateAccepted(int rate)
{
  static constexpr int kRates[] = {4000,  8000,  11025, 16000, 22050, 24000,
                                   32000, 44100, 48000, 88200, 96000, 192000};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

} // namespace

// Frames in 64 ms, rounded up, then rounded up to a multiple of 32. At 44100 Hz that is 2823 and
// then 2848 frames; at 48000 Hz it is 3072 exactly.
int AudioBlockCapacity(int rate)
{
  const std::int64_t frames = (std::int64_t(std::max(rate, 1)) * 64 + 999) / 1000;
  return int((frames + 31) / 32 * 32);
}

// Writes six output samples for each stereo pair, so dst needs 6 * frames entries and must not
// overlap src. For l = 1000 and r = 500 the six are 1000, 500, 750, 375, 500 and -500.
void UpmixStereoTo51(const std::int16_t* src, std::int16_t* dst, int frames)
{
  for (int i = 0; i < frames; ++i) {
    const int l = src[2 * i], r = src[2 * i + 1];
    const int c = (l + r) / 2;
    dst[0] = static_cast<std::int16_t>(l);
    dst[1] = static_cast<std::int16_t>(r);
    dst[2] = static_cast<std::int16_t>(c);
    dst[3] = static_cast<std::int16_t>(c / 2);
    // The differences reach twice the range: saturate rather than wrap into the other sign.
    dst[4] = Saturate16(l - r);
    dst[5] = Saturate16(r - l);
    dst += 6;
  }
}

// Multiplying by 257 stretches 0..255 over the whole 16-bit range: 0 gives -32768 and 255 gives
// 65535 - 32768 = 32767, so no clamp is needed.
std::int16_t U8ToS16(std::uint8_t v)
{
  return static_cast<std::int16_t>(int(v) * 257 - 32768);
}

// ---- holders ----

TThreadSafeAudioHolder::TThreadSafeAudioHolder(int rate, int channels, std::int64_t layout)
{
  FFrame.sample_rate = rate;
  FFrame.channel_count = channels;
  FFrame.layout = layout;
  FFrame.sample_capacity = AudioBlockCapacity(rate);
  // Eight samples more than the capacity are allocated; post_samples is limited by sample_capacity
  // and does not count them as room.
  const std::size_t count = std::size_t(channels) * std::size_t(FFrame.sample_capacity) + 8;
  try {
    FMemory.assign(count, 0);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Can't allocate " + std::to_string(count * 2) + " bytes in Audio holder");
  }
  // The frame points into FMemory, which must therefore keep its size for the life of the holder.
  FFrame.Samples = FMemory.data();
}

// The block's start as time since the sample counter was last zero: sample 24000 at 48000 Hz is
// 5,000,000 units, half a second. The setter does the reverse and truncates to a whole sample.
std::int64_t TThreadSafeAudioHolder::Getrelative_ts() const
{
  return FFrame.sample_start * kSecond / std::max(FFrame.sample_rate, 1);
}

void TThreadSafeAudioHolder::Setrelative_ts(std::int64_t v)
{
  FFrame.sample_start = v * FFrame.sample_rate / kSecond;
}

const TPcmFrame& TThreadSafeAudioHolder::GetFrame()
{
  FRenderTick.exchange(NowTicks());
  return FFrame;
}

// Covers the frames posted so far, so a block still being filled reports a partial length.
std::int64_t TThreadSafeAudioHolder::Getduration() const
{
  return kSecond * FPostedCount.load() / std::max(FFrame.sample_rate, 1);
}

// Takes as many whole frames as fit and moves samples, byte_size, source_ts and relative_sample
// past them, so the caller can pass the same variables on to the next holder. Returns the bytes
// consumed.
int TThreadSafeAudioHolder::post_samples(const std::uint8_t*& samples, int& byte_size, int nch, int smp_size,
                                         bool& changed, TGroupTimeStamp& source_ts,
                                         std::int64_t& relative_sample)
{
  // Nothing is consumed and changed stays set: the loop in postSamples comes round, sees this
  // holder full and makes a new one for the new format.
  if (changed && FFrame.sample_count > 0) {
    // The new format starts the next block.
    FFull.exchange(1);
    return 0;
  }
  // The first samples of a block fix its stamp and start position. Clearing changed here lets just
  // one block carry seq_first, the mark on which the play thread reopens the device.
  if (FFrame.sample_count == 0) {
    FFrame.seq_first = changed;
    FFrame.source_ts = source_ts;
    FFrame.sample_start = relative_sample;
    changed = false;
  }
  // Counted in frames, not bytes or single samples: with 100 frames of room and 1000 stereo 16-bit
  // bytes, n is min(250, 100) = 100.
  const int n = std::min(byte_size / smp_size, FFrame.sample_capacity - FFrame.sample_count);
  if (n <= 0) return 0;
  convert(samples, nch, FFrame.Samples + std::size_t(FFrame.sample_count) * std::size_t(FFrame.channel_count),
          n);
  samples += std::size_t(n) * std::size_t(smp_size);
  byte_size -= n * smp_size;
  relative_sample += n;
  // A missing time stamp stays missing; adding a duration to it would make it look like a real
  // time.
  if (!source_ts.GetIsNoPts()) source_ts.value += std::int64_t(n) * kSecond / std::max(FFrame.sample_rate, 1);
  FFrame.sample_count += n;
  FPostedCount.store(FFrame.sample_count);
  if (FFrame.sample_count >= FFrame.sample_capacity) FFull.exchange(1);
  return n * smp_size;
}

// Writes n frames in the holder's channel count, whatever nch is, because the block is later sent
// to the device as that many channels.
void TThreadSafeAudioHolder::convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const
{
  const int out = FFrame.channel_count;
  std::vector<std::int16_t> copy;
  const std::int16_t* in = Aligned<std::int16_t>(src, std::size_t(n) * std::size_t(nch), copy);
  if (nch == out)
    std::memcpy(dst, in, std::size_t(n) * std::size_t(nch) * 2);
  else if (nch == 6 && out == 2)
    DownmixInt16_51ToStereo16(in, dst, n);
  else if (nch == 2 && out == 6)
    UpmixStereoTo51(in, dst, n);
  else
    // No mix for this pair of layouts: the frames play as silence.
    std::memset(dst, 0, std::size_t(n) * std::size_t(out) * 2);
}

// Stereo to six channels goes through a 16-bit copy first, since the upmix reads 16-bit samples.
void TThreadSafeS32AudioHolder::convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const
{
  const int out = FFrame.channel_count;
  std::vector<std::int32_t> copy;
  const std::int32_t* in = Aligned<std::int32_t>(src, std::size_t(n) * std::size_t(nch), copy);
  if (nch == out) {
    ConvertInt32ToInt16(in, dst, n * nch);
  } else if (nch == 6 && out == 2) {
    DownmixInt32_51ToStereo16(in, dst, n);
  } else if (nch == 2 && out == 6) {
    std::vector<std::int16_t> stereo(std::size_t(n) * 2);
    ConvertInt32ToInt16(in, stereo.data(), n * 2);
    UpmixStereoTo51(stereo.data(), dst, n);
  } else {
    std::memset(dst, 0, std::size_t(n) * std::size_t(out) * 2);
  }
}

// Float input has no stereo upmix: apart from equal channel counts and six to two, the frames are
// written as silence.
void TThreadSafeFltAudioHolder::convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const
{
  const int out = FFrame.channel_count;
  std::vector<float> copy;
  const float* in = Aligned<float>(src, std::size_t(n) * std::size_t(nch), copy);
  if (nch == out)
    ConvertFloatToInt16(in, dst, n * nch);
  else if (nch == 6 && out == 2)
    DownmixFloat51ToStereo16(in, dst, n);
  else
    std::memset(dst, 0, std::size_t(n) * std::size_t(out) * 2);
}

// Bytes need no alignment copy. Only equal channel counts are converted; other pairs give silence.
void TThreadSafeU8AudioHolder::convert(const std::uint8_t* src, int nch, std::int16_t* dst, int n) const
{
  const int out = FFrame.channel_count;
  if (nch == out)
    for (int i = 0; i < n * nch; ++i)
      dst[i] = U8ToS16(src[i]);
  else
    std::memset(dst, 0, std::size_t(n) * std::size_t(out) * 2);
}

// ---- engine ----

TMCIAudioPreviewEngine::TMCIAudioPreviewEngine(TBaseQelPreviewWindow* window,
                                               std::unique_ptr<IWaveOutDevice> device)
    : TBasePreviewEngine(window), FParent(window ? window->PostBoxIntf() : nullptr),
      FDevice(std::move(device))
{
  // Without a usable device the engine still exists, but posting, stream changes and the device
  // part of a reset return early on this flag.
  FMCI_Available = FDevice && FDevice->Available();
  if (FMCI_Available) FDevChannels = std::clamp(FDevice->MaxChannels(), 1, 8);
}

// The delegated constructor leaves FParent null because there is no window, so the box is set
// afterwards.
TMCIAudioPreviewEngine::TMCIAudioPreviewEngine(IPreviewPostBox* parent,
                                               std::unique_ptr<IWaveOutDevice> device)
    : TMCIAudioPreviewEngine(static_cast<TBaseQelPreviewWindow*>(nullptr), std::move(device))
{
  FParent = parent;
}

// The play thread uses the members and a joinable std::thread must not be destroyed, so it is
// stopped and joined first.
TMCIAudioPreviewEngine::~TMCIAudioPreviewEngine()
{
  DoStop(true);
}

// Narrower than postSamples, which also has holders for U8 and interleaved float.
bool TMCIAudioPreviewEngine::AcceptsUnit(const TPreviewParam& param)
{
  return param.data_type == kPreviewAudio && param.aud_channel_count >= 1 && param.aud_channel_count <= 8 &&
         (param.aud_sample_format == AV_SAMPLE_FMT_S16 || param.aud_sample_format == AV_SAMPLE_FMT_S32) &&
         RateAccepted(param.aud_sample_rate);
}

// With no device open there is nothing to pause and the call succeeds; OpenDevice applies the
// pause if a device is opened later.
bool TMCIAudioPreviewEngine::DoPause()
{
  std::lock_guard lock(Fmci_lock);
  return !FDeviceOpen || FDevice->Pause();
}

bool TMCIAudioPreviewEngine::DoResume()
{
  std::lock_guard lock(Fmci_lock);
  return !FDeviceOpen || FDevice->Restart();
}

void TMCIAudioPreviewEngine::SetRealTime(bool value)
{
  TBasePreviewEngine::SetRealTime(value);
  if (!value) {
    if (FParent) FParent->Flush(false);
    DoStop(true);
  }
}

// Deselecting stops the thread at once. Selecting only sets the flag; the next unit through
// postSamples starts the thread.
void TMCIAudioPreviewEngine::StreamChanged(IReceivedStream& stream)
{
  if (!FMCI_Available) return;
  FActive = stream.Getselected();
  if (!FActive) DoStop(true);
}

// Cancels before clearing, because the play thread may already hold a reference to the front block
// and clearing the queue would not reach it; it checks the flag again before writing. The locks
// are taken one after another, never nested.
void TMCIAudioPreviewEngine::ResetPost(bool flush_subtitles)
{
  TBasePreviewEngine::ResetPost(flush_subtitles);
  if (!FMCI_Available) return;
  {
    std::lock_guard lock(FAudioFramesLock);
    for (const IAudioHolder& h : FAudioFrames)
      h->SetCancelled(true);
    FAudioFrames.clear();
  }
  bool was_open;
  {
    std::lock_guard lock(Fmci_lock);
    was_open = FDeviceOpen;
    if (was_open) FDevice->Reset();
  }
  if (was_open) {
    std::lock_guard lock(FAudioFramesLock);
    Finput_sample = 0;
  }
}

bool TMCIAudioPreviewEngine::Getbuffer_empty() const
{
  std::lock_guard lock(FAudioFramesLock);
  return FAudioFrames.empty();
}

std::uint32_t TMCIAudioPreviewEngine::Getbuffered_size() const
{
  std::lock_guard lock(FAudioFramesLock);
  std::uint32_t total = 0;
  for (const IAudioHolder& h : FAudioFrames)
    total += std::uint32_t(h->GetByteSize());
  return total;
}

// In milliseconds, as 10,000 units of 100 ns make one. Blocks already handed to the device have
// left the queue and are not counted.
int TMCIAudioPreviewEngine::Getbuffered_duration() const
{
  std::lock_guard lock(FAudioFramesLock);
  std::int64_t total = 0;
  for (const IAudioHolder& h : FAudioFrames)
    total += h->Getduration();
  return int(total / 10'000);
}

// Tells whether a thread is still to be joined, which stays true after its loop has ended until
// EndPlayThread joins it.
bool TMCIAudioPreviewEngine::PlayThreadRunning() const
{
  std::lock_guard lock(FThreadLock);
  return FMciThread.joinable();
}

bool TMCIAudioPreviewEngine::Post(const TPreviewParam& param)
{
  // Stamped first, because postSamples takes the starting stamp for its blocks from
  // Getsource_ts(TS_POST).
  StampPost(param.source_ts);
  return postSamples(param);
}

// The box's channel mode overrides the source, then the device's limit applies: a six-channel
// source in ACM_SOURCE mode on a two-channel device gives 2.
int TMCIAudioPreviewEngine::OutputChannels(int source_channels) const
{
  int n = source_channels;
  switch (FParent ? FParent->GetAudioChannelMode() : ACM_SOURCE) {
  case ACM_MONO:
    n = 1;
    break;
  case ACM_STEREO:
    n = 2;
    break;
  case ACM_6CH:
  case ACM_AC3:
    n = 6;
    break;
  case ACM_8CH:
    n = 8;
    break;
  case ACM_SOURCE:
    break;
  }
  return std::clamp(n, 1, FDevChannels);
}

// Splits one unit over as many holders as it needs, topping up the last queued block first and
// starting the play thread if it is not there. False means the unit was refused and nothing was
// queued.
bool TMCIAudioPreviewEngine::postSamples(const TPreviewParam& param)
{
  if (!RealTime() || !FMCI_Available || !FActive || !param.have_data() || !param.samples) return false;
  const int nch = param.aud_channel_count, rate = param.aud_sample_rate;
  int smp_size = 0;
  switch (param.aud_sample_format) {
  case AV_SAMPLE_FMT_U8:
    smp_size = nch;
    break;
  case AV_SAMPLE_FMT_S16:
    smp_size = 2 * nch;
    break;
  case AV_SAMPLE_FMT_S32:
  case AV_SAMPLE_FMT_FLT:
    smp_size = 4 * nch;
    break;
  default:
    return false; // planar and other layouts have no holder
  }
  if (nch < 1 || nch > 8 || rate <= 0) return false;

  // The first unit counts as a change too, so the first block opens the device with its own
  // format.
  bool changed = !FHaveParam || param.stream_changed(FParam);
  FParam = param;
  // The samples belong to the caller, so no pointer to them is kept with the remembered
  // parameters.
  FParam.samples = nullptr;
  FHaveParam = true;
  const int out = OutputChannels(nch);

  {
    std::lock_guard lock(FThreadLock);
    // Checked again under the lock, as a stream change may have deselected the stream since the
    // test at the top.
    if (FActive) {
      if (!FMciThread.joinable()) {
        StartPlayThread();
        const TGroupTimeStamp ts = param.source_ts;
        LogAddFmt(LK_DBG_1, "Starting PTS: %.2f", {ts.GetIsNoPts() ? 0.0 : double(ts.value) / kSecond});
      }
    } else {
      EndPlayThread(false);
    }
  }

  // Bytes divided by bytes per second: 4096 bytes of 16-bit stereo at 48000 Hz last 213,333 units,
  // about 21.3 ms.
  SetPostFrameDuration(kSecond * param.samples_size / (std::int64_t(rate) * smp_size));
  TGroupTimeStamp running = Getsource_ts(TS_POST);
  std::int64_t relative;
  {
    std::lock_guard lock(FAudioFramesLock);
    // A new format reopens the device, whose position then counts from the start, so the sample
    // counter has to restart with it for RenderFrame to match the two.
    if (changed) Finput_sample = 0;
    relative = Finput_sample;
  }

  const std::uint8_t* samples = static_cast<const std::uint8_t*>(param.samples);
  int bytes = param.samples_size;
  // A remainder smaller than one frame is dropped.
  while (bytes >= smp_size) {
    IAudioHolder h;
    {
      std::lock_guard lock(FAudioFramesLock);
      if (!FAudioFrames.empty() && !FAudioFrames.back()->GetFull()) h = FAudioFrames.back();
    }
    if (!h) {
      switch (param.aud_sample_format) {
      case AV_SAMPLE_FMT_U8:
        h = std::make_shared<TThreadSafeU8AudioHolder>(rate, out, param.aud_channel_layout);
        break;
      case AV_SAMPLE_FMT_S32:
        h = std::make_shared<TThreadSafeS32AudioHolder>(rate, out, param.aud_channel_layout);
        break;
      case AV_SAMPLE_FMT_FLT:
        h = std::make_shared<TThreadSafeFltAudioHolder>(rate, out, param.aud_channel_layout);
        break;
      default:
        h = std::make_shared<TThreadSafeAudioHolder>(rate, out, param.aud_channel_layout);
        break;
      }
      std::lock_guard lock(FAudioFramesLock);
      // Queued while still empty; the play thread leaves it alone until it is marked full.
      FAudioFrames.push_back(h);
    }
    h->post_samples(samples, bytes, nch, smp_size, changed, running, relative);
  }
  std::lock_guard lock(FAudioFramesLock);
  Finput_sample = relative;
  return true;
}

// ---- play thread ----

void TMCIAudioPreviewEngine::StartPlayThread()
{
  // Called with FThreadLock held. Both flags are set before the thread exists because its loop
  // reads them; FWaveOutEnabled gives a device that failed to open in an earlier run another try.
  FTerminated = false;
  FWaveOutEnabled = true;
  FMciThread = std::thread([this] { PlayThreadLoop(); });
}

// Called with FThreadLock held across the join, so the play thread must never take that lock. With
// immediate set, queue and device are reset before the join; otherwise blocks in the device play
// out and the queued ones stay.
void TMCIAudioPreviewEngine::EndPlayThread(bool immediate)
{
  if (!FMciThread.joinable()) return;
  {
    // Under the lock the play thread waits with, so that the wake-up cannot slip by.
    std::lock_guard lock(FSlotLock);
    FTerminated = true;
  }
  FSlotCv.notify_all();
  FTerminateCv.notify_all();
  if (immediate) ResetPost(false);
  FMciThread.join();
}

bool TMCIAudioPreviewEngine::DoStop(bool immediate)
{
  // A started engine always stops, whether or not its play thread still runs (it ends when
  // the stream is deselected or real time is left).
  std::lock_guard lock(FThreadLock);
  if (FMciThread.joinable()) EndPlayThread(immediate);
  return true;
}

bool TMCIAudioPreviewEngine::AcquireSlot()
{
  std::unique_lock lock(FSlotLock);
  // A stop does not wait for a slot: the blocks in the device play out, the rest stay queued.
  FSlotCv.wait(lock, [&] { return FFreeSlots > 0 || FTerminated.load(); });
  // A free slot is granted even while stopping; false comes only when the wait ended by a stop
  // with no slot free.
  if (FFreeSlots == 0) return false;
  --FFreeSlots;
  return true;
}

void TMCIAudioPreviewEngine::ReleaseSlot()
{
  std::lock_guard lock(FSlotLock);
  // Capped at the number of headers, so an extra completion cannot let more blocks through than
  // there are headers.
  FFreeSlots = std::min(FFreeSlots + 1, 4);
  FSlotCv.notify_all();
}

// Marks the header done before freeing the slot, so a play thread woken by the slot finds the
// header ready to reclaim. It needs only FSlotLock and so can run during a device call made under
// Fmci_lock.
void TMCIAudioPreviewEngine::OnBlockDone(int tag)
{
  {
    std::lock_guard lock(FSlotLock);
    if (tag >= 0 && tag < 4) FHeaders[std::size_t(tag)].done = true;
  }
  ReleaseSlot();
}

void TMCIAudioPreviewEngine::Reclaim(int index)
{
  IAudioHolder released;
  {
    std::lock_guard lock(FSlotLock);
    THeader& h = FHeaders[std::size_t(index)];
    // Moved out so that the block's memory is freed when the function returns, after the locks are
    // released.
    released = std::move(h.holder);
    h.holder.reset();
    h.queued = false;
    h.done = false;
  }
  std::lock_guard lock(Fmci_lock);
  // The play loop reclaims headers in the order they were written, so the oldest timing is the one
  // that belongs to this block.
  if (!FSentBlocks.empty()) FSentBlocks.pop_front();
}

// Runs on the play thread and returns once no header is queued, polling every 15 ms, so the device
// can be closed without cutting off sound.
void TMCIAudioPreviewEngine::Drain()
{
  for (;;) {
    bool waiting = false;
    for (int i = 0; i < 4; ++i) {
      bool done, queued;
      {
        std::lock_guard lock(FSlotLock);
        done = FHeaders[std::size_t(i)].done;
        queued = FHeaders[std::size_t(i)].queued;
      }
      if (queued && done) {
        Reclaim(i);
      } else if (queued) {
        waiting = true;
      } else {
        std::lock_guard lock(FSlotLock);
        FHeaders[std::size_t(i)].holder.reset();
      }
    }
    if (!waiting) break;
    // A paused device never plays its blocks out: drop them instead of waiting for ever.
    if (Paused()) {
      std::lock_guard lock(Fmci_lock);
      if (FDeviceOpen) FDevice->Reset();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  // All headers are free now, so writing and reclaiming start together at 0 again.
  FReclaimIndex = FWriteIndex = 0;
}

void TMCIAudioPreviewEngine::CloseDevice()
{
  std::lock_guard lock(Fmci_lock);
  if (!FDeviceOpen) return;
  FDevice->Close();
  FDeviceOpen = false;
  // The timings refer to sample positions of the device just closed and would mislead the clock
  // after the next open.
  FSentBlocks.clear();
}

bool TMCIAudioPreviewEngine::OpenDevice(const TPcmFrame& frame)
{
  std::lock_guard lock(Fmci_lock);
  const bool ok =
      FDevice->Open(frame.sample_rate, frame.channel_count, 0, [this](int tag) { OnBlockDone(tag); });
  if (!ok) return false;
  FDeviceOpen = true;
  // Kept for RenderFrame, which turns device samples into time at the rate the device was opened
  // with, not that of the newest unit.
  FPlayRate = frame.sample_rate;
  // A device opened during a pause must not start playing by itself.
  if (Paused()) FDevice->Pause();
  return true;
}

void TMCIAudioPreviewEngine::PlayThreadLoop()
{
  {
    std::lock_guard lock(FSlotLock);
    for (THeader& h : FHeaders)
      h = THeader{};
    FFreeSlots = 4;
  }
  FWriteIndex = FReclaimIndex = 0;
  // A sleep that a stop cuts short, since EndPlayThread sets the flag under the same lock and then
  // notifies.
  const auto nap = [this](int ms) {
    std::unique_lock lock(FSlotLock);
    FTerminateCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FTerminated.load(); });
  };

  for (;;) {
    IAudioHolder block;
    {
      std::lock_guard lock(FAudioFramesLock);
      // Only looked at here: the block stays queued while it fills, so the posting side can still
      // find it at the back.
      if (!FAudioFrames.empty()) block = FAudioFrames.front();
      if (block && block->GetCancelled()) {
        FAudioFrames.pop_front();
        continue;
      }
    }
    if (FTerminated) break;
    if (!block) {
      nap(64);
      continue;
    }
    // Becomes full by reaching its capacity or when a format change closes it early.
    if (!block->GetFull()) {
      nap(32);
      continue;
    }
    bool open;
    {
      std::lock_guard lock(Fmci_lock);
      open = FDeviceOpen;
    }
    // The old format's blocks play out before the device is closed, and the next step opens it
    // with this block's rate and channel count.
    if (open && block->GetSeqFirst()) {
      Drain();
      CloseDevice();
      open = false;
    }
    if (!open && FWaveOutEnabled) {
      open = OpenDevice(block->Frame());
      // After a failed open, blocks are dropped without further tries until the thread is started
      // again, which keeps the queue from growing.
      if (!open) FWaveOutEnabled = false;
      FWriteIndex = FReclaimIndex = 0;
    }
    if (!open) {
      std::lock_guard lock(FAudioFramesLock);
      // A reset may have emptied the queue since the block was read, so only that same block is
      // removed, not a newer one.
      if (!FAudioFrames.empty() && FAudioFrames.front() == block) FAudioFrames.pop_front();
      continue;
    }
    if (!AcquireSlot()) break;
    // Finished headers are reclaimed from the oldest on, stopping at the first still playing. This
    // follows the slot wait, so the header at FWriteIndex is free again before it is reused.
    for (;;) {
      bool done;
      {
        std::lock_guard lock(FSlotLock);
        done = FHeaders[std::size_t(FReclaimIndex)].queued && FHeaders[std::size_t(FReclaimIndex)].done;
      }
      if (!done) break;
      Reclaim(FReclaimIndex);
      FReclaimIndex = (FReclaimIndex + 1) % 4;
    }
    {
      std::lock_guard lock(FAudioFramesLock);
      if (!FAudioFrames.empty() && FAudioFrames.front() == block) FAudioFrames.pop_front();
    }
    // A reset during the wait for a slot cancels the block; the unused slot must go back or one
    // would be lost for good.
    if (block->GetCancelled()) {
      ReleaseSlot();
      if (FTerminated) break;
      continue;
    }
    const TPcmFrame& frame = block->GetFrame();
    const int index = FWriteIndex;
    {
      // Filled before Write, as the device may report completion before Write returns; clearing
      // done afterwards would lose that report.
      std::lock_guard lock(FSlotLock);
      FHeaders[std::size_t(index)].holder = block;
      FHeaders[std::size_t(index)].queued = true;
      FHeaders[std::size_t(index)].done = false;
    }
    bool written;
    {
      std::lock_guard lock(Fmci_lock);
      written = FDevice->Write(reinterpret_cast<const std::uint8_t*>(frame.Samples),
                               frame.sample_count * frame.channel_count * 2, index);
      if (written)
        FSentBlocks.push_back({frame.sample_start, frame.sample_start + frame.sample_count, frame.source_ts});
    }
    if (written) {
      FWriteIndex = (FWriteIndex + 1) % 4;
    } else {
      // A refused block gives its slot back and the header stays free for the next one.
      {
        std::lock_guard lock(FSlotLock);
        FHeaders[std::size_t(index)] = THeader{};
      }
      ReleaseSlot();
    }
  }

  bool open;
  {
    std::lock_guard lock(Fmci_lock);
    open = FDeviceOpen;
  }
  // Blocks the device already has play out, or are dropped if paused, before it is closed.
  if (open) {
    Drain();
    CloseDevice();
  }
  std::lock_guard lock(FSlotLock);
  for (THeader& h : FHeaders)
    h = THeader{};
}

// ---- clock ----

bool TMCIAudioPreviewEngine::RenderFrame(TGroupTimeStamp& pulse_time)
{
  // Places the clock by finding the sent block that holds the device's position and adding the
  // time played inside it. A block starting at sample 3072 with stamp 10,000,000 and a position of
  // 4608 at 48000 Hz gives 10,320,000. False when no device is open.
  if (!RealTime() || !FActive || !Started()) return false;
  std::int64_t played = 0;
  bool open, have_position = false;
  TGroupTimeStamp heard;
  bool found = false;
  int rate;
  {
    std::lock_guard lock(Fmci_lock);
    open = FDeviceOpen;
    rate = std::max(FPlayRate, 1);
    if (open && FDevice->GetPosition(played)) {
      have_position = true;
      // Oldest first: at a shared boundary sample the older block counts.
      for (const TBlockTiming& t : FSentBlocks)
        if (t.Start_Sample <= played && played <= t.end_Sample) {
          // A block without a time stamp cannot place the clock; the last time stays.
          if (!t.original_ts.GetIsNoPts()) {
            heard = t.original_ts;
            heard.value += (played - t.Start_Sample) * kSecond / rate;
            found = true;
          }
          break;
        }
    }
  }
  if (!open) return false;
  // With no stamped block at this position the source time stays as it was, while the relative
  // time still follows the device.
  if (have_position)
    SetPlaybackTs(found ? heard : Getsource_ts(TS_PLAYBACK),
                  Getrelative_ts(TS_FIRST) + played * kSecond / rate);
  pulse_time = Getsource_ts(TS_PLAYBACK);
  return true;
}

// The device maker runs once for each engine made. An empty maker gives an engine without a
// device, which refuses units.
std::function<std::unique_ptr<TBasePreviewEngine>(TBaseQelPreviewWindow*)>
AudioEngineFactory(std::function<std::unique_ptr<IWaveOutDevice>()> make_device)
{
  return [make_device =
              std::move(make_device)](TBaseQelPreviewWindow* window) -> std::unique_ptr<TBasePreviewEngine> {
    return std::make_unique<TMCIAudioPreviewEngine>(window, make_device ? make_device() : nullptr);
  };
}

} // namespace qv
