// ALSA back end of the block-ring output.
#include "audio/pcm_output.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace qv {
namespace {

// Wave speaker-mask bits in wave order, with the ALSA position of each.
constexpr struct
{
  std::uint32_t bit;
  unsigned pos;
} kSpeakers[] = {{0x1, SND_CHMAP_FL},   {0x2, SND_CHMAP_FR},   {0x4, SND_CHMAP_FC},   {0x8, SND_CHMAP_LFE},
                 {0x10, SND_CHMAP_RL},  {0x20, SND_CHMAP_RR},  {0x40, SND_CHMAP_FLC}, {0x80, SND_CHMAP_FRC},
                 {0x100, SND_CHMAP_RC}, {0x200, SND_CHMAP_SL}, {0x400, SND_CHMAP_SR}};

// Write, Drop, Delay and Close each take mutex_ and treat a null pcm_ as a closed device.
class TAlsaDevice final : public IPcmDevice
{
public:
  explicit TAlsaDevice(std::string name) : name_(std::move(name)) {}
  ~TAlsaDevice() override { Close(); }

  bool Open(int rate, int channels, int period_frames, int periods, std::uint32_t speaker_mask) override
  {
    Close();
    if (snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    channels_ = channels;
    period_ = period_frames;
    // The buffer length in microseconds: 4 periods of 1024 frames at 48000 Hz give 85333. The
    // product on the way, 4096000000, does not fit a signed 32-bit int, hence long long.
    const unsigned latency_us =
        static_cast<unsigned>(static_cast<long long>(period_frames) * periods * 1000000 / std::max(rate, 1));
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                           latency_us) < 0) {
      Close();
      return false;
    }
    if (speaker_mask != 0) SetChannelMap(speaker_mask);
    return true;
  }

  bool Write(const std::uint8_t* data, int frames) override
  {
    // One period at a time so that Drop never waits longer than a period.
    while (frames > 0) {
      // Taken anew for each period, so a Close can come in between; the next turn then finds pcm_
      // null and ends the write with false.
      std::lock_guard lock(mutex_);
      if (!pcm_) return false;
      const int n = std::min(frames, period_);
      snd_pcm_sframes_t r = snd_pcm_writei(pcm_, data, n);
      // After a successful recovery r is 0, so data and frames stay put and the next turn writes
      // the same period again.
      if (r < 0) r = snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0 ? r : 0;
      if (r < 0) return false;
      data += r * channels_ * 2;
      frames -= static_cast<int>(r);
    }
    return true;
  }

  void Drop() override
  {
    std::lock_guard lock(mutex_);
    if (!pcm_) return;
    // Dropping discards the queued frames and leaves the stream stopped; it must be prepared
    // before it takes frames again.
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

  long Delay() override
  {
    std::lock_guard lock(mutex_);
    if (!pcm_) return -1;
    snd_pcm_sframes_t d = 0;
    // After an underrun nothing is left to play, so the delay is 0; -1 means it is unknown.
    if (snd_pcm_delay(pcm_, &d) < 0) return snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN ? 0 : -1;
    return d < 0 ? 0 : static_cast<long>(d);
  }

  void Close() override
  {
    std::lock_guard lock(mutex_);
    if (!pcm_) return;
    // Blocks with the mutex held until the queued frames have played; a Drop beforehand makes this
    // short.
    snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

private:
  void SetChannelMap(std::uint32_t mask)
  {
    snd_pcm_chmap_t* map = static_cast<snd_pcm_chmap_t*>(
        std::calloc(1, sizeof(snd_pcm_chmap_t) + sizeof(unsigned) * static_cast<std::size_t>(channels_)));
    if (!map) return;
    map->channels = static_cast<unsigned>(channels_);
    int c = 0;
    // Mask 0x3F with six channels gives FL, FR, FC, LFE, RL, RR. If the mask names fewer listed
    // speakers than there are channels, c stays short and no map is set.
    for (const auto& s : kSpeakers)
      if ((mask & s.bit) && c < channels_) map->pos[c++] = s.pos;
    // A device that cannot take the map keeps its own order; playback still works.
    if (c == channels_) snd_pcm_set_chmap(pcm_, map);
    std::free(map);
  }

  std::string name_;
  std::mutex mutex_;
  snd_pcm_t* pcm_ = nullptr;
  int channels_ = 2;
  int period_ = 1024;
};

} // namespace

std::unique_ptr<IPcmDevice> CreateAlsaDevice(const std::string& name)
{
  return std::make_unique<TAlsaDevice>(name);
}

} // namespace qv
