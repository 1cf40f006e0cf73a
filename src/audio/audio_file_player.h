#pragma once
// Reads an audio file (or several played as one) through FFmpeg and delivers 16-bit interleaved
// PCM at a requested rate and channel count, pulled by the caller (Read) or played on the sound
// output by a play thread.
#include "audio/audio_file_resampler.h"
#include "audio/pcm_output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVFrame;
struct AVInputFormat;
struct AVProbeData;
struct AVPacket;

namespace qv {

class TFileCluster;
class TStream;

struct TAvAudioTrack
{
  int StreamIndex = 0;
  std::string Description;
  int ChannelCount = 0;
  std::int64_t Bitrate = 0;
  int SampleRate = 0;
  int SampleType = -1; // AVSampleFormat of the stream
  bool SelectForPlay = false;
  int CodecId = 0;                   // AVCodecID
  AVCodecContext* decoder = nullptr; // open decoder, owned by the file
};

class TAvAudioTrackCollection
{
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TAvAudioTrack& Tracks(int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TAvAudioTrack& Tracks(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  TAvAudioTrack& Add() { return items_.emplace_back(); }
  void Clear() { items_.clear(); }

private:
  std::vector<TAvAudioTrack> items_;
};

// A reader of the program's own that the player reads through in place of one of FFmpeg's.
class IAudioInputReader
{
public:
  virtual ~IAudioInputReader() = default;
  // Builds the streams of s, whose I/O and url are set; negative on failure.
  virtual int Open(AVFormatContext* s) = 0;
  // 0 with a packet, AVERROR_EOF at the end, another negative code on error.
  virtual int ReadPacket(AVFormatContext* s, AVPacket* pkt) = 0;
  // Goes to position (AV_TIME_BASE units) of stream_index; negative when it cannot.
  virtual int Seek(AVFormatContext* s, int stream_index, std::int64_t position) = 0;
};

// The input format chosen for a file.
struct TAudioInputFormat
{
  std::string name;
  const AVInputFormat* ffmpeg = nullptr;                      // one of FFmpeg's readers, or
  std::function<std::unique_ptr<IAudioInputReader>()> create; // one of the program's own
  // When set, fills the cluster the reader reads from the first file's name (a DVD's IFO
  // names its VOB set); otherwise the files themselves are read.
  std::function<bool(const std::string& first, TFileCluster& physical)> physical;
};

// Chooses the input format of a file from its name and first bytes; false when none fits.
using TAudioInputChooser = std::function<bool(const AVProbeData& probe, TAudioInputFormat& format)>;
// The program's own readers live above this module: the module that knows them installs
// its chooser at start-up. Without one, FFmpeg's probe chooses.
void SetAudioInputChooser(TAudioInputChooser chooser);

class TAVAudioFile
{
public:
  using TNotifyEvent = std::function<void(TAVAudioFile*)>;

  TAVAudioFile();
  ~TAVAudioFile();
  TAVAudioFile(const TAVAudioFile&) = delete;
  TAVAudioFile& operator=(const TAVAudioFile&) = delete;

  // Names separated by '|', each trimmed and unquoted; only existing files become parts.
  void SetFileName(const std::string& value);
  std::string FileName() const;
  int PartCount() const;

  bool Open();
  bool Close();
  bool OpenDecoder();
  void CloseDecoder();
  bool PrepareRead(int StreamIndex);
  // Bytes delivered: Size until the input ends, then what is left, then 0.
  int Read(void* Buffer, int Size);
  void FinishRead();

  bool Play(int StreamIndex);
  bool Stop();
  // Cooperative: on time-out the play thread is told to stop at once and joined; false then.
  bool WaitUntilPlayFinishes(int TimeoutMs);
  bool CallWhenPlayThreadIsFreed(std::function<void()> proc);

  std::int64_t PlaybackPosition() const { return playback_position_; }
  void SetPlaybackPosition(std::int64_t value);
  double Dt_PlaybackPosition() const { return playback_position_ / 1000000.0 / 86400.0; }
  void SetDt_PlaybackPosition(double days);
  std::int64_t Duration() const { return duration_; }
  double Dt_Duration() const { return duration_ / 1000000.0 / 86400.0; }
  std::int64_t GetAccurateDuration(int StreamIndex);
  bool SetLinearGain(float dB);

  bool Opened() const { return opened_; }
  bool HasAudio() const { return has_audio_; }
  bool HasVideo() const { return has_video_; }
  bool HasSubtitle() const { return has_subtitle_; }
  bool HasData() const { return has_data_; }
  bool HasOther() const { return has_other_; }
  bool Playing() const { return playing_; }
  int LastResult() const { return last_result_; }
  TAvAudioTrackCollection& AudioStreams() { return tracks_; }

  bool enable_compression() const { return resampler_.Compressor_enabled; }
  void set_enable_compression(bool v) { resampler_.Compressor_enabled = v; }
  float in_power() const { return resampler_.in_power(); }
  float Gain() const { return resampler_.Gain(); }
  TAv_audio_resampler& Resampler() { return resampler_; }

  int DesiredSampleRate = 48000;
  int DesiredChannelCount = 2;
  int DesiredSampleSize = 16; // the output is always 16-bit
  // Sound device of the play thread ("null" plays into nothing).
  std::string OutputDevice = "default";
  // When set, makes the play thread's device in place of the ALSA one.
  std::function<std::unique_ptr<IPcmDevice>()> DeviceFactory;

  TNotifyEvent OnThreadedPlayStart;
  TNotifyEvent OnThreadedPlayStop;
  TNotifyEvent OnLinkToNext;

private:
  bool SeekTo(std::int64_t position);
  int ReadInputPacket(AVPacket* packet);
  bool DecodePacket(AVPacket* packet);
  void TakeFrame(AVFrame* frame);
  void PlayThreadRun();
  void JoinPlayThread();
  void JoinWakeThreads();

  std::unique_ptr<TFileCluster> logical_;
  std::unique_ptr<TFileCluster> physical_;
  std::unique_ptr<TStream> stream_;
  AVIOContext* avio_ = nullptr;
  AVFormatContext* format_ = nullptr;
  std::unique_ptr<IAudioInputReader> reader_; // the own reader, when one was chosen
  int last_result_ = 0;
  bool opened_ = false, has_audio_ = false, has_video_ = false, has_subtitle_ = false, has_data_ = false,
       has_other_ = false;
  TAvAudioTrackCollection tracks_;
  std::int64_t duration_ = 0;
  std::int64_t accurate_duration_ = 0;

  int track_ = -1; // decoded track
  std::vector<std::uint8_t> fifo_;
  std::size_t fifo_head_ = 0;
  std::vector<std::int16_t> frame_s16_, converted_;
  std::atomic<std::int64_t> playback_position_{0};
  std::int64_t pending_seek_ = 0;
  bool seek_pending_ = false;
  bool seek_fault_ = false;
  bool input_ended_ = false;
  int resampler_in_channels_ = 0, resampler_in_rate_ = 0;
  TAv_audio_resampler resampler_;

  // Play thread.
  std::recursive_mutex crit_; // serialises reading, seeking and stopping
  std::thread play_thread_;
  std::mutex join_mutex_;
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  std::atomic<bool> playing_{false};
  bool thread_done_ = true;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> StopSig{false};
  std::atomic<bool> ImmStopSig{false};
  TMCI_Out* out_ = nullptr; // the play thread's output, under crit_
  std::vector<std::thread> wake_threads_;
};

// Plays sound files one after another on a thread of its own, so that whoever asks for a
// sound never waits for the one before to end or to stop.
class TSoundQueue
{
public:
  TSoundQueue();
  // Stops the sound playing, drops those waiting and ends the thread.
  ~TSoundQueue();
  TSoundQueue(const TSoundQueue&) = delete;
  TSoundQueue& operator=(const TSoundQueue&) = delete;

  // The player the queue plays through; set its output before the first sound.
  TAVAudioFile& Player() { return player_; }

  // Queues a sound. Once the one before has ended (it is given up to 20 s, then stopped),
  // the player opens name and plays it from the start; when that fails, failed is called on
  // the queue's thread. With wait, returns once the sound has ended (up to 30 s), else at
  // once.
  void Post(const std::string& name, bool wait, std::function<void()> failed);
  // Blocks until every queued sound has been started or dropped (true), or timeout_ms.
  bool WaitQueued(int timeout_ms);

private:
  struct Request
  {
    std::string name;
    std::function<void()> failed;
    bool wait = false;
    std::shared_ptr<bool> done; // set, under mutex_, once a waited sound has ended
  };
  void Run();

  TAVAudioFile player_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request> requests_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

} // namespace qv
