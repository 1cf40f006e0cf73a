#pragma once
// The preview control without its window: the post box producers talk to, a video and an
// audio engine, the pulse that drives them, the notifications the window hears, and what the
// control paints itself when no picture plays (idle logo and layers). A widget hosts it: it
// hands over its size, paints the canvas this control fills and runs the notifications on
// its own thread.
#include "preview/post_box.h"
#include "preview/preview_engine.h"
#include "preview/preview_layers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace qv {

enum TVideoEngine
{
  VIDEO_ENGINE_NONE,
  VIDEO_ENGINE_GDI,
  VIDEO_ENGINE_DIRECTX,
  VIDEO_ENGINE_DIRECT3D,
  VIDEO_ENGINE_ACTIVEMOVIE
};

enum TAudioEngine
{
  AUDIO_ENGINE_NONE,
  AUDIO_ENGINE_MCI,
  AUDIO_ENGINE_DIRECTSOUND,
  AUDIO_ENGINE_AC3
};

enum EStopReason
{
  STOP_UNKNOWN,
  STOP_END,
  STOP_STOPPED,
  STOP_ERROR
};

enum EStartPbMode
{
  START_PLAYBACK_MANUALLY,
  START_PLAYBACK_BUFFERED,
  START_PLAYBACK_IMMEDIATE
};

struct TPointF
{
  float x = 0, y = 0;
};

// The time source of the pulse: the steady clock, or a fake one in tests.
class IPulseClock
{
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~IPulseClock() = default;
  virtual time_point Now() = 0;
  // Waits, with lock held on entry and exit, until deadline or until woken() is true.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                         const std::function<bool()>& woken) = 0;
};

class TSteadyPulseClock final : public IPulseClock
{
public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                 const std::function<bool()>& woken) override
  {
    cv.wait_until(lock, deadline, woken);
  }
};

// A clock that moves only when told; waits poll it. It keeps every deadline asked for.
class TFakePulseClock final : public IPulseClock
{
public:
  time_point Now() override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                 const std::function<bool()>& woken) override;
  void Advance(std::chrono::nanoseconds d);
  std::vector<time_point> Deadlines() const;
  time_point Origin() const { return FOrigin; }

private:
  const time_point FOrigin{std::chrono::hours(1)};
  std::atomic<std::int64_t> FNow{0};
  mutable std::mutex FLock;
  std::vector<time_point> FDeadlines;
};

class TBaseQelPreviewWindow
{
public:
  explicit TBaseQelPreviewWindow(std::shared_ptr<IPulseClock> clock = nullptr);
  ~TBaseQelPreviewWindow();
  TBaseQelPreviewWindow(const TBaseQelPreviewWindow&) = delete;
  TBaseQelPreviewWindow& operator=(const TBaseQelPreviewWindow&) = delete;

  // ---- producers' side ----
  TPostBox& PostBox() { return FBox; }
  IPreviewPostBox* PostBoxIntf() { return &FBox; }
  // The box for producers that keep a counted reference; it does not own the control, which
  // must outlive every producer it was handed to.
  IPreviewPostBoxPtr PostBoxPtr() { return IPreviewPostBoxPtr(std::shared_ptr<void>(), &FBox); }
  IReceivedStreams* streams() { return FBox.Getstreams(); }

  // ---- settings ----
  TVideoEngine video_engine() const { return FVideoKind; }
  // Throws std::logic_error while playback runs.
  void Setvideo_engine(TVideoEngine v);
  TAudioEngine audio_engine() const { return FAudioKind; }
  void Setaudio_engine(TAudioEngine v);
  // Builds the engine for AUDIO_ENGINE_MCI; without it that value gives the base engine.
  std::function<std::unique_ptr<TBasePreviewEngine>(TBaseQelPreviewWindow*)> audio_engine_factory;
  std::atomic<int> Buffer_duration{2000};
  std::atomic<int> Playback_Notify_Interval{200};
  float video_refresh_rate() const { return FRefreshRate.load(); }
  // Rates that are not positive and finite are refused (false), the old rate stays.
  bool Setvideo_refresh_rate(float hz);
  // The pulse period in whole milliseconds.
  int PulsePeriodMs() const;
  bool Real_time() const { return FRealTime.load(); }
  void SetReal_time(bool v);
  bool Seek_in_pause() const { return FSeekInPause.load(); }
  void SetSeek_in_pause(bool v);
  EStartPbMode start_mode() const { return FStartMode.load(); }
  void Setstart_mode(EStartPbMode v);
  void SetIdle_Logo(const TQelPicture* logo);
  bool HasIdleLogo() const;
  std::atomic<bool> show_logo_on_stop{false}, show_logo_on_end{false}, show_logo_on_error{false};
  TColor Fill_color() const { return FFillColor.load(); }
  void SetFill_color(TColor c) { FFillColor = c; }
  TAlignMode Align_Mode() const { return FAlignMode.load(); }
  void SetAlign_Mode(TAlignMode v);
  TScaleMode Scale_Mode() const { return FScaleMode.load(); }
  void SetScale_Mode(TScaleMode v);
  EAudioChannelMode AudioChannelMode() const { return FBox.GetAudioChannelMode(); }
  void SetAudioChannelMode(EAudioChannelMode v) { FBox.SetAudioChannelMode(v); }
  TQelPreviewLayers& layers() { return FLayers; }
  bool Enabled() const { return FBox.GetEnabled(); }
  void SetEnabled(bool v) { FBox.SetEnabled(v); }
  float PlayPosition() { return FBox.GetPlayPosition(); }
  float PlayDuration() const { return FBox.GetPlayDuration(); }

  // ---- events, run on the window's thread ----
  std::function<void()> OnPostingStart, OnPostingEnd, OnPlaybackStart, OnPlaybackPause, OnPlaybackResume;
  std::function<void(EStopReason)> OnStop;
  std::function<void(float position, float duration)> OnPlaying;
  std::function<void(IReceivedStreamPtr)> OnNewStreamReceived;

  // ---- the window's hooks ----
  // Carries a notification to the window's thread, where it must reach HandleNotify; false
  // when it could not be sent. Without it notifications wait for ProcessNotifications.
  std::function<bool(std::intptr_t wparam, std::intptr_t lparam, IReceivedStreamPtr)> PostNotify;
  // Asks for a repaint; called from any thread.
  std::function<void()> OnInvalidate;
  // The monitors' bounds for full-screen output, kept by the window (the pulse reads them).
  void SetMonitors(std::vector<TRect> monitors);

  // ---- playback ----
  bool Start(bool seek_reset);
  bool Pause();
  bool Resume();
  bool Stop_Immediate() { return FBox.Stop_Immediate(); }
  bool Running() const { return FBox.Running(); }
  bool Paused() const { return FPaused.load() != 0; }
  // True while a pulse thread is recorded (it may outlive Running while stopping).
  bool PulseAlive() const { return FPulseActive.load(); }
  // One tick at now (100-ns units on the pulse clock); false when it ended playback.
  bool Pulse(std::int64_t now_100ns);
  TGroupTimeStamp PulseTime() const;
  bool Anchored() const { return Fpulse_start_100ns.load() != AV_NOPTS_VALUE; }
  void Schedule_next_pulse(std::int64_t time_100ns) { FNextPulseHint = time_100ns; }
  std::int64_t Ticks() const { return FTicks.load(); }

  bool TriggerNotifyEvent(TPlaybackEvent pbe, std::intptr_t data, IReceivedStreamPtr stream = nullptr);
  bool TriggerSafeCallback(TBasePreviewEngine* origin, std::intptr_t data);
  // The window's handler of a notification.
  void HandleNotify(std::intptr_t wparam, std::intptr_t lparam, const IReceivedStreamPtr& stream);
  // Runs the notifications that wait here (no PostNotify hook); returns how many.
  int ProcessNotifications();
  bool in_preview(int kind, int stream_id);

  TBasePreviewEngine& VideoEngine() { return *FVideo.engine; }
  TBasePreviewEngine& AudioEngine() { return *FAudio.engine; }

  // ---- display ----
  void SetClientSize(int width, int height);
  int ClientWidth() const { return FWidth.load(); }
  int ClientHeight() const { return FHeight.load(); }
  int FullScreen() const { return FFullScreen.load(); }
  void SetFullScreen(int monitor) { FFullScreen = monitor; }
  int display_width() const;
  int display_height() const;
  TRect display_rect() const;
  bool paint_layered = false;
  void Invalidate();
  // Fills a BGRA canvas of the control's size: the engine's picture, or the idle logo and
  // the layers meant for the stopped state. False when the default paint is left to run.
  bool Paint(TQelPictureBase& canvas);
  bool PaintIdleLogo(TQelPictureBase& canvas, const TRect& R);
  // Where a logo of lw x lh goes in R.
  static TRect IdleLogoRect(const TRect& R, int lw, int lh, TScaleMode scale, TAlignMode align);
  TPoint ClientToBackBuffer(TPoint pt);
  TPointF ClientToVideo(TPoint pt);
  TPoint VideoToClient(TPointF pt);

  // Marks the control as going away: notifications are no longer sent.
  void BeginDestroy() { FDestroying = true; }

private:
  // Keeps the box's and the streams' engine pointers valid when an engine is replaced.
  struct TEngineSlot final : IPreviewEngine
  {
    std::unique_ptr<TBasePreviewEngine> engine;
    mutable std::shared_mutex lock;
    bool Post(const TPreviewParam& p) override;
    bool PostStream(const TPreviewParam& p, IReceivedStream& rs) override;
    void Post_begin() override;
    void Post_end() override;
    void ResetPost(bool f) override;
    void StreamChanged(IReceivedStream& rs) override;
    bool Started() const override;
    TGroupTimeStamp PlaybackTs() const override;
  };

  void pulseLoop();
  void EndPlayback(TPlaybackEvent pbe);
  void stopPulse();
  void onBoxEvent(TPlaybackEvent e, IReceivedStreamPtr s);
  std::int64_t nowTicks();
  void replaceEngine(TEngineSlot& slot, std::unique_ptr<TBasePreviewEngine> engine);

  std::shared_ptr<IPulseClock> FClock;
  TQelPreviewLayers FLayers{this};
  TEngineSlot FVideo, FAudio;
  TPostBox FBox{&FVideo, &FAudio};
  TVideoEngine FVideoKind = VIDEO_ENGINE_NONE;
  TAudioEngine FAudioKind = AUDIO_ENGINE_NONE;
  std::atomic<float> FRefreshRate{30.0f};
  std::atomic<bool> FRealTime{false}, FSeekInPause{true}, FDestroying{false};
  std::atomic<EStartPbMode> FStartMode{START_PLAYBACK_BUFFERED};
  std::atomic<TColor> FFillColor{0xF0F0F0};
  std::atomic<TAlignMode> FAlignMode{amCentered};
  std::atomic<TScaleMode> FScaleMode{smStretch};
  std::atomic<int> FPaused{0};
  std::atomic<int> FWidth{0}, FHeight{0}, FFullScreen{-1};

  mutable std::mutex FMonitorLock;
  std::vector<TRect> FMonitors;
  mutable std::mutex FLogoLock;
  std::unique_ptr<TQelPicture> FIdle_Logo;

  // Pulse.
  std::mutex FPulseLock;
  std::condition_variable FPulseCv;
  std::thread FPulseThread;
  std::atomic<bool> FPulseActive{false};
  std::atomic<std::int64_t> Fpulse_start_100ns{AV_NOPTS_VALUE};
  mutable std::mutex FPulseTimeLock;
  TGroupTimeStamp FPulse_time;
  std::atomic<std::int64_t> FLastOnPlayingNotifyTime{0};
  std::atomic<std::int64_t> FNextPulseHint{0}, FTicks{0};

  std::mutex FNotifyLock;
  struct TPending
  {
    std::intptr_t wparam, lparam;
    IReceivedStreamPtr stream;
  };
  std::deque<TPending> FPending;
};

// The settings of the program's two previews: the main window's (idle logo, back to it when
// playback stops) and the resize dialog's (an overlay stretched over the video).
void SetUpMainWindowPreview(TBaseQelPreviewWindow& control, const TQelPicture* idle_logo);
void SetUpResizeDialogPreview(TBaseQelPreviewWindow& control, const TQelPicture* overlay);

} // namespace qv
