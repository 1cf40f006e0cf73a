#pragma once
// The post box behind a preview: the streams it has received, which one of each kind is
// shown, the gate that holds real-time producers back, the seek hand-shake with the
// producer, and the hand-over of each unit to the video or audio engine. The preview
// control drives it (gate, start, pause); a null box and a recording box serve headless
// runs and tests.
#include "production/encoder_post_box.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

// What the box asks of an engine: take units while posting is open, drop what it holds,
// follow the selection, and tell where playback stands.
class IPreviewEngine
{
public:
  virtual ~IPreviewEngine() = default;
  virtual bool Post(const TPreviewParam& param) = 0;
  // The same unit with the received stream it belongs to (its stamp already follows the
  // stream's group changes).
  virtual bool PostStream(const TPreviewParam& param, IReceivedStream&) { return Post(param); }
  virtual void Post_begin() = 0;
  virtual void Post_end() = 0;
  virtual void ResetPost(bool flush_subtitle_buffer) = 0;
  virtual void StreamChanged(IReceivedStream& stream) = 0;
  virtual bool Started() const = 0;
  // Time stamp being played, in 100-ns units.
  virtual TGroupTimeStamp PlaybackTs() const = 0;
};

class TReceivedStreamList;

class TReceivedStream final : public IReceivedStream
{
public:
  TReceivedStream(TReceivedStreamList* list, IPreviewEngine* engine, const TPreviewParam& param);

  int Getstream_id() const override { return FStreamId; }
  int Getdata_type() const override { return FDataType; }
  std::string Getdesc() const override;
  bool Getselected() const override { return FSelected.load(); }
  IReceivedStreams* Getstreams() const override;
  TGroupTimeStamp Getsource_ts() const override { return Read(&TPreviewParam::source_ts); }
  std::int64_t Getoutput_ts() const override { return Read(&TPreviewParam::output_pts); }
  int Getaud_channel_count() const override { return Read(&TPreviewParam::aud_channel_count); }
  std::int64_t Getaud_channel_layout() const override
  {
    return std::int64_t(Read(&TPreviewParam::aud_channel_layout));
  }
  int Getaud_frame_size() const override { return Read(&TPreviewParam::aud_frame_size); }
  int Getaud_sample_format() const override { return Read(&TPreviewParam::aud_sample_format); }
  int Getaud_sample_rate() const override { return Read(&TPreviewParam::aud_sample_rate); }
  int Getstt_format() const override { return Read(&TPreviewParam::stt_format); }
  int Getstt_height() const override { return Read(&TPreviewParam::stt_height); }
  int Getstt_width() const override { return Read(&TPreviewParam::stt_width); }
  int Getvid_display_height() const override { return Read(&TPreviewParam::vid_display_height); }
  int Getvid_display_width() const override { return Read(&TPreviewParam::vid_display_width); }
  int Getvid_height() const override { return Read(&TPreviewParam::vid_height); }
  int Getvid_pixel_format() const override { return Read(&TPreviewParam::vid_pixel_format); }
  int Getvid_width() const override { return Read(&TPreviewParam::vid_width); }
  int Getcodec_id() const override { return Read(&TPreviewParam::codec_id); }
  std::string Getlanguage() const override;
  std::string Getlanguage_latin() const override;
  std::string Getlanguage_iso639_1() const override;
  std::string Getlanguage_iso639_2() const override;
  bool Getraw_data() const override { return Read(&TPreviewParam::raw_data); }
  int GetTag() const override { return Read(&TPreviewParam::tag); }
  bool Getparam_changed() const override;
  bool Gethave_data() const override;
  bool Getdiscontinuous() const override { return Read(&TPreviewParam::source_ts).discontinuous; }
  void Setselected(bool v) override;
  void Setsource_ts(const TGroupTimeStamp& v) override;
  void Setoutput_ts(std::int64_t v) override;
  void Setcodec_id(int v) override;
  void Setlanguage(const std::string& v) override;
  void Setlanguage_latin(const std::string& v) override;
  void Setlanguage_iso639_1(const std::string& v) override;
  void Setlanguage_iso639_2(const std::string& v) override;
  void Setraw_data(bool v) override;
  void SetTag(int v) override;
  void Setdiscontinuous(bool v) override;
  void Read_Params(const TPreviewParam& in) override;
  bool Write_Params(TPreviewParam& out) const override;

  IPreviewEngine* Engine() const { return FEngine; }

private:
  friend class TReceivedStreamList;
  void setCode(const char* three);
  template <typename T> T Read(T TPreviewParam::*field) const
  {
    std::lock_guard lock(FCs);
    return FParam.*field;
  }
  // The three-letter code, read under the lock.
  std::array<char, 4> code() const;

  // Locks are taken list first, then stream, never the other way: the list selects and
  // searches its streams while holding its own lock. Kind and id never change, so the
  // list reads them without the stream's lock.
  std::atomic<TReceivedStreamList*> Flist;
  IPreviewEngine* const FEngine;
  const int FDataType;
  const int FStreamId;
  mutable std::recursive_mutex FCs;
  TPreviewParam FParam;
  bool FParam_Changed = false;
  // Written under the list's lock (a stream and its siblings change together).
  std::atomic<bool> FSelected{false};
};

class TReceivedStreamList final : public IReceivedStreams
{
public:
  int Count() const override;
  IReceivedStreamPtr Getstream(int index) const override;
  int GetSelected_id(int kind) const override;
  void SetSelected_id(int kind, int id) override;
  IReceivedStreamPtr GetSelected(int kind) const override;
  void SetSelected(int kind, const IReceivedStreamPtr& stream) override;
  bool Getmultiselect() const override { return FMultiselect.load(); }
  void Setmultiselect(bool v) override { FMultiselect = v; }
  bool find(int data_type, int stream_id, IReceivedStreamPtr& stream) const override;
  bool find(int stream_tag, IReceivedStreamPtr& stream) const override;
  TPlaybackMode SelectionMode() const override { return FSelectionMode.load(); }
  void Clear() override;

  // The stream of that kind and id, created (unselected) when new; added tells which.
  std::shared_ptr<TReceivedStream> Add(IPreviewEngine* engine, const TPreviewParam& param, bool& added);

private:
  friend class TReceivedStream;
  // Selection of one stream, under the list's lock: siblings of its kind lose theirs unless
  // multiselect is on. False when the stream was already in that state.
  bool changeSelection(TReceivedStream& stream, bool selected);

  mutable std::recursive_mutex FLock;
  std::vector<std::shared_ptr<TReceivedStream>> FItems;
  std::atomic<TPlaybackMode> FSelectionMode{PBM_NONE};
  std::atomic<bool> FMultiselect{false};
};

// The selection-mode step for a video or audio stream that is selected or deselected.
TPlaybackMode NextSelectionMode(TPlaybackMode mode, int data_type, bool selected);

enum TSeekState
{
  ssDisabled,
  ssArmed,
  ssRequested,
  ssNotified,
  ssSuccess,
  ssFailed
};

// What a preview tells its window; the box itself raises the last three.
enum TPlaybackEvent
{
  PBE_NONE,
  PBE_START,
  PBE_PAUSE,
  PBE_RESUME,
  PBE_END,
  PBE_STOP,
  PBE_ERROR,
  PBE_STARVING,
  PBE_PLAYING,
  PBE_NEW_STREAM,
  PBE_REFRESH_DISPLAY,
  PBE_POST_STARTED,
  PBE_POST_ENDED
};
using TPostBoxEvent = TPlaybackEvent;

class TPostBox : public IPreviewPostBox
{
public:
  TPostBox(IPreviewEngine* video_engine, IPreviewEngine* audio_engine);
  ~TPostBox() override;

  IReceivedStreams* Getstreams() override { return &FStreams; }
  bool GetEnabled() const override { return FEnabled; }
  void SetEnabled(bool v) override { FEnabled = v; }
  bool GetSeekEnabled() const override;
  void SetSeekEnabled(bool v) override;
  void SetPlayPosition(float seconds) override;
  void SetPlayDuration(float seconds) override { FPlayDuration = seconds; }
  float GetPlayPosition() override;
  float GetPlayDuration() const override { return FPlayDuration; }
  bool GetSeekArmed() const override;
  void SetPlayOffset(float seconds) override { FPlayOffset = seconds; }
  float GetPlayOffset() const override { return FPlayOffset; }
  void SetAudioChannelMode(EAudioChannelMode v) override { FAudioChannelMode = v; }
  EAudioChannelMode GetAudioChannelMode() const override { return FAudioChannelMode; }
  bool Seek_pending(float& seek_to) override;
  bool Seek_complete(bool seek_success) override;
  bool post_begin() override;
  bool post_accept(const AVStream* st) override;
  bool Post(const TPreviewParam& param, bool force) override;
  bool post_end(int post_status) override;
  bool post_terminated() const override { return FPosting.load() == 0; }
  void Flush(bool flush_subtitle_buffer) override;
  bool Stop_Immediate() override;

  // Registration with the received stream returned; false for refused (data) streams.
  bool Accept(const TPreviewParam& param, std::shared_ptr<TReceivedStream>& rs);
  bool Accept(const TPreviewParam& param);

  // The control's side.
  void SetRealTime(bool v) { FRealTime = v; }
  bool RealTime() const { return FRealTime; }
  void SetPaused(bool v) { FPaused = v; }
  void SetSeekInPause(bool v) { FSeek_in_pause = v; }
  void SetSeekIgnore(bool v) { Fseek_ignore = v; }
  // The gate real-time producers wait on.
  void SetPostAllowed(bool open);
  bool PostAllowed() const;
  // Playback start: the seek state is re-armed unless seeking is disabled.
  void Start(bool reset_seek);
  void SetRunning(bool v) { FRunning = v; }
  // Marks playback running; false when it already was.
  bool BeginRunning() { return !FRunning.exchange(true); }
  bool Running() const { return FRunning.load(); }
  // The pulse's step after a successful seek: armed again.
  void SeekDone();
  TSeekState SeekState() const;
  float SeekTo() const;
  int PostStatus() const { return Fpost_Status; }
  std::function<void(TPostBoxEvent, IReceivedStreamPtr)> OnEvent;
  // Posting starts playback at once when set (and playback is not running): through
  // OnStartPlayback when given, else by marking the box running.
  bool start_immediately = false;
  std::function<void()> OnStartPlayback;

private:
  void notify(TPostBoxEvent e, IReceivedStreamPtr s);

  IPreviewEngine* FVideo;
  IPreviewEngine* FAudio;
  TReceivedStreamList FStreams;
  std::atomic<bool> FEnabled{true};
  std::atomic<int> FPosting{0};
  std::atomic<bool> FRunning{false};
  std::atomic<int> Fpost_Status{0};
  std::atomic<bool> FRealTime{false}, FPaused{false};
  mutable std::mutex FGateLock;
  std::condition_variable FGate;
  bool FPost_Allowed = true;
  mutable std::mutex FSeek_Cs;
  TSeekState FSeek_State = ssArmed;
  std::atomic<bool> Fseek_ignore{false}, FSeek_in_pause{true};
  float FSeek_To = 0;
  std::atomic<float> FPlayOffset{0}, FPlayDuration{0};
  std::atomic<EAudioChannelMode> FAudioChannelMode{ACM_SOURCE};
};

// A box that is never enabled: producers see it and post nothing.
class TNullPostBox final : public IPreviewPostBox
{
public:
  IReceivedStreams* Getstreams() override { return &FStreams; }
  bool GetEnabled() const override { return false; }
  void SetEnabled(bool) override {}
  bool GetSeekEnabled() const override { return false; }
  void SetSeekEnabled(bool) override {}
  void SetPlayPosition(float) override {}
  void SetPlayDuration(float) override {}
  float GetPlayPosition() override { return 0; }
  float GetPlayDuration() const override { return 0; }
  bool GetSeekArmed() const override { return false; }
  void SetPlayOffset(float) override {}
  float GetPlayOffset() const override { return 0; }
  void SetAudioChannelMode(EAudioChannelMode) override {}
  EAudioChannelMode GetAudioChannelMode() const override { return ACM_SOURCE; }
  bool Seek_pending(float&) override { return false; }
  bool Seek_complete(bool) override { return false; }
  bool post_begin() override { return false; }
  bool post_accept(const AVStream*) override { return false; }
  bool Post(const TPreviewParam&, bool) override { return false; }
  bool post_end(int) override { return false; }
  bool post_terminated() const override { return true; }
  void Flush(bool) override {}
  bool Stop_Immediate() override { return false; }

private:
  TReceivedStreamList FStreams;
};

// One unit as a recording engine kept it: the parameters without their data pointers, and a
// copy of audio samples.
struct TRecordedUnit
{
  TPreviewParam param;
  bool had_picture = false;
  bool had_subtitle = false;
  std::vector<std::uint8_t> samples;
};

// An engine that keeps what it is given, for headless runs and tests.
class TRecordingEngine final : public IPreviewEngine
{
public:
  bool Post(const TPreviewParam& param) override;
  void Post_begin() override;
  void Post_end() override;
  void ResetPost(bool flush_subtitle_buffer) override;
  void StreamChanged(IReceivedStream&) override { ++FStreamChanges; }
  bool Started() const override { return FStarted; }
  TGroupTimeStamp PlaybackTs() const override;

  std::vector<TRecordedUnit> Units() const;
  int Resets() const { return FResets; }
  int StreamChanges() const { return FStreamChanges; }

private:
  mutable std::mutex FLock;
  std::vector<TRecordedUnit> FUnits;
  TGroupTimeStamp FLast;
  std::atomic<bool> FStarted{false};
  std::atomic<int> FResets{0}, FStreamChanges{0};
};

struct TRecordingEngines
{
  TRecordingEngine video_engine, audio_engine;
};

// A box over two recording engines, enabled and (outside real-time mode) never waiting.
// The engines come first among the bases, so they exist before the box uses them.
class TRecordingPostBox final : private TRecordingEngines, public TPostBox
{
public:
  TRecordingPostBox() : TRecordingEngines(), TPostBox(&video_engine, &audio_engine) {}
  TRecordingEngine& VideoEngine() { return video_engine; }
  TRecordingEngine& AudioEngine() { return audio_engine; }
};

} // namespace qv
