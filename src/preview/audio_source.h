#pragma once
// Listening to one audio track of a source file: the file's audio streams are listed, the
// chosen one is decoded on a play thread of its own, run through an audio chain and played on
// the sound output.
#include "audio/audio_chain.h"
#include "audio/audio_io.h"
#include "audio/pcm_output.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVChannelLayout;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVInputFormat;
struct AVPacket;
struct AVStream;

namespace qv {

class TFileCluster;
class TStreamAvio;
class TAudioSource;

// Speaker mask of a decoded layout: its own mask when it names one bit per channel, else the
// usual layout for its channel count (7 channels: 6.1).
std::uint32_t SpeakerMaskOf(const AVChannelLayout& layout);
// The interleaved format a decoder's samples are delivered in (planar formats are packed).
AUDIO_DATA_FORMAT AudioDataFormatOf(int av_sample_format);
// Copies a decoded frame into dst as interleaved samples of its packed format; the bytes
// written, 0 when the frame does not fit in room.
int InterleaveFrame(const AVFrame& frame, std::uint8_t* dst, int room);

// One audio stream of the source.
class TAudioFile_IO
{
public:
  TAudioFile_IO();
  ~TAudioFile_IO();
  TAudioFile_IO(const TAudioFile_IO&) = delete;
  TAudioFile_IO& operator=(const TAudioFile_IO&) = delete;

  // Describes the stream (and its decoder, once open) in Channels.
  void Build(AVStream* src);
  // The stream still delivers what Channels describes.
  bool Match(AVStream* src) const;

  TAudioIO& Channels() { return *FChannels; }
  const TAudioIO& Channels() const { return *FChannels; }
  int StreamIndex = 0;
  std::int64_t bitrate = 0;
  std::string Description;
  bool SelectForPlay = false;
  AVStream* FileStream = nullptr;
  TAudioProcessorChain Apc;
  AVCodecContext* decoder = nullptr; // open decoder, owned
  bool Opened() const { return decoder != nullptr; }

private:
  std::unique_ptr<TAudioIO> FChannels;
};

enum TPlaySignal
{
  PS_PLAY,
  PS_STOP,
  PS_IMMEDIAT_STOP
};

class TAudioSource
{
public:
  using TNotifyEvent = std::function<void(TAudioSource&)>;
  using TAudioProcessorChainRequestEvent =
      std::function<void(TAudioSource&, TAudioProcessorChain& apc, AVStream* src_stream)>;

  TAudioSource();
  ~TAudioSource();
  TAudioSource(const TAudioSource&) = delete;
  TAudioSource& operator=(const TAudioSource&) = delete;

  // Parts separated by "|", trimmed and unquoted; setting it closes the source.
  void SetFileName(const std::string& value);
  std::string FileName() const;
  int PartCount() const;

  // With no format the file is probed.
  bool Open(const AVInputFormat* file_format = nullptr);
  bool Close();

  bool InitRead();
  bool InitRead(int audiostream_index);
  bool InitRead(const std::vector<int>& stream_indexes);
  bool InitReadByAudioStreamIndex(int n);
  bool InitReadByAudioStreamIndex(const std::vector<int>& list);
  bool Open_Decoders();
  bool Close_Decoders();

  // Decodes packets into buf as interleaved samples until at least one byte came; 0 at the end.
  int ReadFrame(TAudioFile_IO*& stream, std::uint8_t* data_buff, int data_size);
  // The same into the stream's own Channels buffer, after the samples it holds (the buffer
  // grows as needed); false at the end.
  bool ReadFrame(TAudioFile_IO*& stream);

  void Play();
  bool Stop(bool instant);
  bool Playing() const;
  // Whether the last play ended because its sound device did not open.
  bool DeviceFailed() const { return FDeviceFailed.load(); }
  // Waits for the play thread to end; false on time-out.
  bool WaitForEnd(int timeout_ms);

  std::int64_t Playback_position() const { return Fplayback_position.load(); }
  void SetPlayback_position(std::int64_t us);
  std::int64_t Mci_Playback_Position();
  TAudioFile_IO* GetPlayStream(int index);

  int StreamCount() const { return int(FStreams.size()); }
  TAudioFile_IO& Streams(int i) { return *FStreams.at(std::size_t(i)); }
  bool Opened() const { return FOpened; }
  bool HasAudio() const { return FHasAudio; }
  bool HasVideo() const { return FHasVideo; }
  bool HasSubTitle() const { return FHasSubtitle; }
  bool HasData() const { return FHasData; }
  bool HasUnKnown() const { return FHasUnknown; }
  std::int64_t Duration() const { return FDuration; }
  std::int64_t AccurateDuration() const { return FAccurate_Duration; }
  int LastError() const { return FLast_Error; }
  std::string FormatName() const;

  int thread_count = 1;
  // Runs a call on the GUI thread and waits for it; a direct call when unset. Close and the
  // destructor wait for the play thread, so the GUI thread must not be the one calling them
  // while such a call is pending (stop first and let OnPlaybackEnd arrive).
  std::function<void(const std::function<void()>&)> RunOnGuiThread;
  // Makes the sound device of each output; the ALSA "default" device when unset.
  std::function<std::unique_ptr<IPcmDevice>()> DeviceFactory;
  TNotifyEvent OnPlaybackEnd, OnPlaybackProgress;
  TAudioProcessorChainRequestEvent OnProcessorChainRequest;

private:
  const AVInputFormat* find_file_format();
  std::int64_t do_seek(std::int64_t at_pos);
  // Reads the next packet of an open stream and hands it to its decoder; false at the end.
  bool NextPacket(TAudioFile_IO*& stream, bool keep_time);
  void PlayThreadRun();
  void gui(const std::function<void()>& f);
  void JoinPlayThread();

  std::unique_ptr<TFileCluster> FFileCluster, FPhysicalFileCluster;
  std::vector<std::unique_ptr<TAudioFile_IO>> FStreams;
  std::vector<TAudioFile_IO*> FStreamsTable;
  const AVInputFormat* FFile_iformat = nullptr;
  AVFormatContext* Finput_context = nullptr;
  std::unique_ptr<TStreamAvio> FIo;
  int FLast_Error = 0;
  std::int64_t FDuration = 0, FAccurate_Duration = 0;
  bool FOpened = false, FRead_Initialized = false;
  bool FHasAudio = false, FHasVideo = false, FHasSubtitle = false, FHasData = false, FHasUnknown = false;
  std::atomic<std::int64_t> Fplayback_position{0};
  std::int64_t Fseek_position = 0;
  bool Fseek_pending = false;
  bool Fseekable = false;
  TAudioFile_IO* FSt = nullptr;
  AVPacket* FPkt = nullptr;
  AVFrame* FFrame = nullptr;
  std::int64_t FLastValidPts = 0;
  std::int64_t FSamplesSinceLastValidPts = 0;
  int FLastFrameSize = 0;

  std::recursive_mutex FPlayCritS;
  std::thread FPlayThread;
  std::atomic<bool> FPlayRunning{false};
  std::atomic<bool> FDeviceFailed{false};
  TPlaySignal FSignal = PS_PLAY; // under FPlayCritS
  TMCI_Out* FOutput = nullptr;   // the play thread's output, under FPlayCritS
};

} // namespace qv
