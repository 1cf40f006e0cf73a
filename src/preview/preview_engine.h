#pragma once
// The common ground of the engines a preview drives: started, paused and active flags, the
// time-stamp bookkeeping of posted units, and the operations every engine offers. Used as it
// is, it is the null engine: it shows nothing and refuses every unit.
#include "picture/picture_base.h"
#include "preview/post_box.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qv {

enum TTimeStampType
{
  TS_FIRST,
  TS_PLAYBACK,
  TS_POST
};

class TBaseQelPreviewWindow;

class TBasePreviewEngine : public IPreviewEngine
{
public:
  explicit TBasePreviewEngine(TBaseQelPreviewWindow* parent);
  ~TBasePreviewEngine() override;
  TBasePreviewEngine(const TBasePreviewEngine&) = delete;
  TBasePreviewEngine& operator=(const TBasePreviewEngine&) = delete;

  // Each flips its flag and runs the hook; a refusing hook puts the flag back.
  bool Start();
  bool Pause();
  bool Resume();
  bool Stop(bool immediate);
  bool Paused() const { return FPaused.load() != 0; }

  // IPreviewEngine. A unit without its stream cannot be placed on the time line: refused.
  bool Post(const TPreviewParam&) override { return false; }
  bool PostStream(const TPreviewParam& param, IReceivedStream& rs) override;
  void Post_begin() override;
  void Post_end() override { DoPost_end(); }
  void ResetPost(bool flush_subtitles) override;
  void StreamChanged(IReceivedStream&) override {}
  bool Started() const override { return FStarted.load() != 0; }
  TGroupTimeStamp PlaybackTs() const override { return Getsource_ts(TS_PLAYBACK); }

  // Draws what the engine shows onto a BGRA picture of the control's size; true when the
  // engine is active and started (the control then paints nothing itself).
  virtual bool PaintToCanvas(TQelPictureBase& canvas);
  // The control's bounds after a resize.
  virtual void Idle2(const TRect&) {}
  virtual void SetRealTime(bool v) { FRealTime = v; }
  // Runs on the GUI thread for a callback the engine asked for.
  virtual void DoSafeCallback(std::intptr_t) {}
  // Called on every tick with the playback time; see the picture engine.
  virtual bool RenderFrame(TGroupTimeStamp&) { return false; }
  virtual void GetDisplaySize(int& width, int& height) const { width = height = 0; }
  virtual TRect GetViewPort() const { return TRect{}; }
  virtual void GetBackBufferSize(int& width, int& height) const { width = height = 0; }
  virtual bool Getbuffer_empty() const { return true; }
  virtual std::uint32_t Getbuffered_size() const { return 0; }
  // Milliseconds of queued data still to be shown or heard.
  virtual int Getbuffered_duration() const { return 0; }
  virtual std::int64_t Getrelative_ts(TTimeStampType i) const;
  virtual TGroupTimeStamp Getsource_ts(TTimeStampType i) const;
  virtual void SetActive(bool v) { FActive = v; }
  bool Active() const { return FActive.load(); }
  // Whether the engine can show such a stream.
  virtual bool Accept(const TPreviewParam&) { return false; }

  void Add_Skipped(int n);
  void Add_Played(int n) { FPlayed_Frames += n; }
  int Skipped_Frames() const { return FSkipped_Frames.load(); }
  int Played_Frames() const { return FPlayed_Frames.load(); }
  int Received_Frames() const { return FReceived_Frames.load(); }
  bool RealTime() const { return FRealTime.load(); }
  TBaseQelPreviewWindow* PreviewWindow() const { return FPreviewWindow; }

protected:
  virtual void DoPost_begin() {}
  virtual bool DoPost(const TPreviewParam&, IReceivedStream&) { return false; }
  virtual void DoPost_end() {}
  virtual bool DoStart() { return false; }
  virtual bool DoPause() { return false; }
  virtual bool DoResume() { return false; }
  virtual bool DoStop(bool) { return false; }

  // The engine's view of the time line, under FTsLock.
  void SetPlaybackTs(const TGroupTimeStamp& source, std::int64_t relative);
  // Places a posted unit on the time line: a new group continues one unit after the last.
  void StampPost(const TGroupTimeStamp& s);
  // An engine that knows the length of what it was given (audio samples) sets it here.
  void SetPostFrameDuration(std::int64_t duration);
  void PostStamps(TGroupTimeStamp& source, std::int64_t& relative) const;

  TBaseQelPreviewWindow* const FPreviewWindow;
  std::atomic<bool> FActive{false};
  std::atomic<int> FReceived_Frames{0};

private:
  mutable std::mutex FTsLock;
  TGroupTimeStamp Fsource_ts[3];
  std::int64_t Frelative_ts[3] = {0, 0, 0};
  std::int64_t FPostFrame_duration = 0;
  std::atomic<int> FPostReceived{0};
  std::atomic<int> FStarted{0}, FPaused{0};
  std::atomic<bool> FRealTime{false};
  std::atomic<int> FSkipped_Frames{0}, FPlayed_Frames{0};
};

} // namespace qv
