#pragma once
// Block-ring PCM output: the writer fills fixed-size blocks, a device thread plays them, and a
// counting semaphore makes the writer wait while every block is queued. Also frames AC-3 and DTS
// as IEC 61937 bursts for S/PDIF pass-through.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace qv {

// What the ring needs from a sound device. Calls come from the ring's device thread, except
// Drop (writer thread) and Delay (any thread); implementations must tolerate that.
class IPcmDevice
{
public:
  virtual ~IPcmDevice() = default;
  // channel_mask is a wave-format speaker mask (0 = default layout).
  virtual bool Open(int rate, int channels, int period_frames, int periods, std::uint32_t speaker_mask) = 0;
  // Plays frames of interleaved S16; blocks until the device took them. False on a device error.
  virtual bool Write(const std::uint8_t* data, int frames) = 0;
  // Drops everything the device still holds.
  virtual void Drop() = 0;
  // Frames written but not yet heard; negative on error.
  virtual long Delay() = 0;
  virtual void Close() = 0;
};

// ALSA device ("default" unless named; "null" plays nothing and needs no sound card).
std::unique_ptr<IPcmDevice> CreateAlsaDevice(const std::string& name = "default");

// Wave format tag with its FourCC and a readable name.
struct twave_format_tag_to_fourcc
{
  std::uint16_t i_tag;
  char i_fourcc[4];
  const char* name;
};
extern const twave_format_tag_to_fourcc wave_format_tag_to_fourcc[22];

constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::uint16_t WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;

// Translates the players' channel flags to a wave speaker mask (0x1377 gives 0x63F).
std::uint32_t ChannelFlagsToSpeakerMask(std::uint32_t channel_flags);

struct TWaveFormat
{
  std::uint16_t wFormatTag = 0;
  int nChannels = 0;
  int nSamplesPerSec = 0;
  int wBitsPerSample = 0;
  int nBlockAlign = 0;
  int nAvgBytesPerSec = 0;
  int cbSize = 0;
  std::uint32_t dwChannelMask = 0;
};

class TMCI_Out
{
public:
  // Without a device the ALSA "default" device is used.
  explicit TMCI_Out(std::unique_ptr<IPcmDevice> device = nullptr);
  ~TMCI_Out();
  TMCI_Out(const TMCI_Out&) = delete;
  TMCI_Out& operator=(const TMCI_Out&) = delete;

  bool open(int samplerate, int nchannels, int bitspersample, int blocklength, int blocknb,
            std::uint32_t channel_mask);
  bool openAC3ToSpdif();
  int rawwrite(const void* buf, int len);
  void SendLast();
  void flush();
  bool StillPlaying();
  void rawclose();
  int rawioctl(int, void*, int) { return 0; }
  int writeAC3(const void* buf, int len);
  int writeDTS(const void* buf, int len);
  int PushAC3Data(const std::uint8_t* Src, int Len);
  int PushDTSData(const std::uint8_t* Src, int Len);
  std::int64_t PlaybackOffsetInSamples();
  std::int64_t AvPlaybackPosition();

  bool IsOpen() const { return !playbuf.empty(); }
  int sample_rate() const { return Fsample_rate; }
  int channel_count() const { return fchannel_count; }
  int BlockLength() const { return blklen; }
  int BlockCount() const { return nblk; }
  int CurrentBlockFill() const { return curbuflen; }
  int OneSample() const { return OneSampleSize; }
  const TWaveFormat& WaveFormat() const { return wave_format; }
  int bitrate() const { return Fbitrate; }
  int frame_size() const { return frmsize; }

private:
  bool StartDevice(int rate, int channels);
  void QueueBlock(int index, int length);
  int AcquireBlock();
  void DeviceLoop();
  void SpdifBurst(int data_type, const std::uint8_t* frame, int frame_bytes, int burst_size, int samples,
                  int length_code);
  void SpdifSendDue();
  void SpdifSendBlock();

  std::unique_ptr<IPcmDevice> device;
  int blklen = 0;
  int nblk = 0;
  std::vector<std::uint8_t> playbuf; // empty when closed
  std::vector<int> block_len;        // queued length per block, 0 when free
  int curbuf = 0;
  int curbuflen = 0;
  std::unique_ptr<std::counting_semaphore<>> Sh;
  TWaveFormat wave_format;
  int OneSampleSize = 1;
  int Fsample_rate = 0;
  int fchannel_count = 0;
  int frmsize = 0;
  int Fbitrate = 0;
  std::atomic<std::int64_t> PlayedBytes{0};
  std::int64_t ReceivedBytes = 0;

  // Device thread: plays queued blocks in order.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<int> queue;
  int playing_block = -1;
  bool device_stop = false;
  std::uint64_t flush_generation = 0;
  std::atomic<bool> device_error{false};
  std::thread device_thread;

  // S/PDIF pass-through.
  bool spdif = false;
  std::vector<std::uint8_t> SPDIF_Buf;
  std::vector<std::uint8_t> AC3buf;
  int SPDIF_Pos = 0;
  int SPDIF_Samples = 0;
  // Enhanced AC-3 frames are gathered until they cover 1536 samples.
  std::vector<std::uint8_t> eac3_gather;
  int eac3_samples = 0;
};

} // namespace qv
