/*
 * Runs a preview: the control forwards posted units to one video and one audio engine, and a pulse
 * thread ticks on a fixed time grid to show what is due. Each tick turns the clock into a source
 * time through an anchor, lets the engines of the current mode render, and opens or closes the
 * post box by how much they have buffered. Events leave through PostNotify or wait in a queue that
 * ProcessNotifications empties. Engines can be exchanged only while playback is stopped, so they
 * are chosen before Start. When the video engine paints nothing, the idle logo is drawn instead.
 */
#include "preview/preview_control.h"

#include "foundation/log.h"
#include "picture/scaler.h"
#include "preview/preview_audio.h"
#include "preview/raster_engine.h"

#include <cmath>
#include <stdexcept>

namespace qv {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Converts to whole 100-ns ticks, the unit of the time stamps, cutting off any remainder: 1 ms
// gives 10,000.
std::int64_t To100ns(IPulseClock::time_point t)
{
  return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
             t.time_since_epoch())
      .count();
}

} // namespace

// ---- fake clock ----

IPulseClock::time_point TFakePulseClock::Now()
{
  return FOrigin + std::chrono::nanoseconds(FNow.load());
}

// Each requested deadline is recorded before the wait, so a test can read the grid back through
// Deadlines. FLock is released before the wait begins, which keeps Deadlines usable meanwhile.
void TFakePulseClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                time_point deadline, const std::function<bool()>& woken)
{
  {
    std::lock_guard l(FLock);
    FDeadlines.push_back(deadline);
  }
  // Advance only moves the time and notifies nobody, so the wait polls in steps of 1 ms of real
  // time. The wait releases the caller's lock, and woken() is tested with it held.
  while (!woken() && Now() < deadline)
    cv.wait_for(lock, std::chrono::milliseconds(1));
}

void TFakePulseClock::Advance(std::chrono::nanoseconds d)
{
  FNow += d.count();
}

std::vector<IPulseClock::time_point> TFakePulseClock::Deadlines() const
{
  std::lock_guard l(FLock);
  return FDeadlines;
}

// ---- engine slots ----

bool TBaseQelPreviewWindow::TEngineSlot::Post(const TPreviewParam& p)
{
  // The forwards of a slot share its lock, so several threads can be inside the engine at once,
  // while replaceEngine waits until the last of them has left. None of them may therefore replace
  // the engine from within its own call.
  std::shared_lock l(lock);
  return engine->Post(p);
}

bool TBaseQelPreviewWindow::TEngineSlot::PostStream(const TPreviewParam& p, IReceivedStream& rs)
{
  std::shared_lock l(lock);
  return engine->PostStream(p, rs);
}

void TBaseQelPreviewWindow::TEngineSlot::Post_begin()
{
  std::shared_lock l(lock);
  engine->Post_begin();
}

void TBaseQelPreviewWindow::TEngineSlot::Post_end()
{
  std::shared_lock l(lock);
  engine->Post_end();
}

void TBaseQelPreviewWindow::TEngineSlot::ResetPost(bool f)
{
  std::shared_lock l(lock);
  engine->ResetPost(f);
}

void TBaseQelPreviewWindow::TEngineSlot::StreamChanged(IReceivedStream& rs)
{
  std::shared_lock l(lock);
  engine->StreamChanged(rs);
}

bool TBaseQelPreviewWindow::TEngineSlot::Started() const
{
  std::shared_lock l(lock);
  return engine->Started();
}

TGroupTimeStamp TBaseQelPreviewWindow::TEngineSlot::PlaybackTs() const
{
  std::shared_lock l(lock);
  return engine->PlaybackTs();
}

// ---- control ----

TBaseQelPreviewWindow::TBaseQelPreviewWindow(std::shared_ptr<IPulseClock> clock)
    : FClock(clock ? std::move(clock) : std::make_shared<TSteadyPulseClock>())
{
  // Both slots start with a plain base engine, and the setters put one in whenever they have
  // nothing better, so the forwards can use the pointer without a null test.
  FVideo.engine = std::make_unique<TBasePreviewEngine>(this);
  FAudio.engine = std::make_unique<TBasePreviewEngine>(this);
  // Sound goes to the system's default output unless the owner picks another device.
  audio_engine_factory = AudioEngineFactory([] { return CreateWaveOutDevice(); });
  // These callbacks hold a bare this, which is why the destructor clears them before the members
  // go.
  FBox.OnEvent = [this](TPlaybackEvent e, IReceivedStreamPtr s) { onBoxEvent(e, std::move(s)); };
  FBox.OnStartPlayback = [this] { Start(true); };
}

// The order matters: FDestroying first mutes the notifications that stopping would raise, then the
// pulse thread is ended so that no tick can touch the engines or the box, and only then are the
// streams dropped and the callbacks cut.
TBaseQelPreviewWindow::~TBaseQelPreviewWindow()
{
  FDestroying = true;
  Stop_Immediate();
  // Whatever the pulse was doing, it ends here: destruction never waits for a tick.
  stopPulse();
  FBox.Getstreams()->Clear();
  FBox.OnEvent = nullptr;
  FBox.OnStartPlayback = nullptr;
}

void TBaseQelPreviewWindow::onBoxEvent(TPlaybackEvent e, IReceivedStreamPtr s)
{
  TriggerNotifyEvent(e, 0, std::move(s));
}

// Waits for all forwards in progress. The old engine is destroyed inside the assignment, still
// under the exclusive lock, so no forward can start on it while it is being torn down.
void TBaseQelPreviewWindow::replaceEngine(TEngineSlot& slot, std::unique_ptr<TBasePreviewEngine> engine)
{
  std::unique_lock l(slot.lock);
  slot.engine = std::move(engine);
}

// Asking for the kind already set returns before the state check, so it is harmless during
// playback; a real change then throws std::logic_error. The pulse is tested besides Running()
// because its thread may still be using the engine.
void TBaseQelPreviewWindow::Setvideo_engine(TVideoEngine v)
{
  if (v == FVideoKind) return;
  if (Running() || PulseAlive()) throw std::logic_error("Set engine only possible in the STOPPED state");
  std::unique_ptr<TBasePreviewEngine> engine;
  switch (v) {
  case VIDEO_ENGINE_GDI:
    engine = std::make_unique<TGdiPreviewEngine>(this);
    break;
  case VIDEO_ENGINE_DIRECT3D:
    LogAdd(LK_INFO,
           "The Direct3D preview engine is not available here: the raster engine shows the pictures");
    engine = std::make_unique<TGdiPreviewEngine>(this);
    break;
  default:
    engine = std::make_unique<TBasePreviewEngine>(this);
    break;
  }
  replaceEngine(FVideo, std::move(engine));
  // The requested kind is stored, not the one built: after VIDEO_ENGINE_DIRECT3D a request for
  // VIDEO_ENGINE_GDI still counts as a change and builds a new raster engine.
  FVideoKind = v;
}

void TBaseQelPreviewWindow::Setaudio_engine(TAudioEngine v)
{
  if (v == FAudioKind) return;
  if (Running() || PulseAlive()) throw std::logic_error("Set engine only possible in the STOPPED state");
  std::unique_ptr<TBasePreviewEngine> engine;
  if (v == AUDIO_ENGINE_MCI && audio_engine_factory) engine = audio_engine_factory(this);
  // A missing factory, or one that returns null, leaves a base engine in the slot. FAudioKind
  // still takes the requested kind, so repeating the same call does not try the factory again.
  if (!engine) engine = std::make_unique<TBasePreviewEngine>(this);
  replaceEngine(FAudio, std::move(engine));
  FAudioKind = v;
}

// The upper limit keeps the rounded period at 1 ms or more: 2000 Hz gives 0.5 ms, which rounds to
// 1, while anything faster would round to 0. A refused rate leaves the old one in force.
bool TBaseQelPreviewWindow::Setvideo_refresh_rate(float hz)
{
  // A rate of 0 would make the period infinite (and divide by zero).
  if (!std::isfinite(hz) || hz <= 0 || 1000.0f / hz < 0.5f) return false;
  FRefreshRate = hz;
  return true;
}

// Rounded to whole milliseconds, so the real rate differs slightly from the one set: 12 Hz gives
// 83 ms and 15 Hz gives 67 ms.
int TBaseQelPreviewWindow::PulsePeriodMs() const
{
  return int(std::lround(1000.0f / FRefreshRate.load()));
}

void TBaseQelPreviewWindow::SetReal_time(bool v)
{
  if (FRealTime.exchange(v) == v) return;
  FBox.SetRealTime(v);
  VideoEngine().SetRealTime(v);
  AudioEngine().SetRealTime(v);
  // The next picture or block anchors the clock again.
  if (v) Fpulse_start_100ns = AV_NOPTS_VALUE;
}

void TBaseQelPreviewWindow::SetSeek_in_pause(bool v)
{
  FSeekInPause = v;
  FBox.SetSeekInPause(v);
}

void TBaseQelPreviewWindow::Setstart_mode(EStartPbMode v)
{
  FStartMode = v;
  FBox.start_immediately = v == START_PLAYBACK_IMMEDIATE;
}

// Keeps a BGRA copy of its own; null or an empty picture removes the logo. The lock ends before
// Invalidate, because OnInvalidate may paint at once and PaintIdleLogo takes the same lock.
void TBaseQelPreviewWindow::SetIdle_Logo(const TQelPicture* logo)
{
  {
    std::lock_guard l(FLogoLock);
    FIdle_Logo.reset();
    if (logo && logo->width() > 0 && logo->height() > 0) {
      FIdle_Logo = std::make_unique<TQelPicture>(logo, PFMT_BGRA32, true);
      FIdle_Logo->FPicture.blend_mode = BM_ALPHAOVER;
      FIdle_Logo->FPicture.main_alpha = 255;
    }
  }
  Invalidate();
}

bool TBaseQelPreviewWindow::HasIdleLogo() const
{
  std::lock_guard l(FLogoLock);
  return FIdle_Logo != nullptr;
}

void TBaseQelPreviewWindow::SetAlign_Mode(TAlignMode v)
{
  FAlignMode = v;
  Invalidate();
}

void TBaseQelPreviewWindow::SetScale_Mode(TScaleMode v)
{
  FScaleMode = v;
  Invalidate();
}

std::int64_t TBaseQelPreviewWindow::nowTicks()
{
  return To100ns(FClock->Now());
}

// ---- playback ----

bool TBaseQelPreviewWindow::Start(bool seek_reset)
{
  // BeginRunning is the gate: when it refuses, nothing has been touched yet and nothing needs
  // undoing.
  if (!FBox.BeginRunning()) return false;
  if (seek_reset) FBox.Start(true);
  // The engines run before the first tick can ask them for anything.
  VideoEngine().Start();
  AudioEngine().Start();
  if (!FPulseActive.load()) {
    // A pulse that ended earlier has left its loop; collect it before starting another.
    if (FPulseThread.joinable() && FPulseThread.get_id() != std::this_thread::get_id()) FPulseThread.join();
    // Still joinable here means that Start runs on the pulse thread itself. A thread cannot join
    // itself, and assigning to a joinable std::thread would terminate the program, so the handle
    // is let go.
    if (FPulseThread.joinable()) FPulseThread.detach();
    Fpulse_start_100ns = AV_NOPTS_VALUE;
    FPulseActive = true;
    try {
      FPulseThread = std::thread([this] { pulseLoop(); });
    } catch (const std::system_error&) {
      // Without a thread there would be no ticks, so the steps taken so far are undone and the
      // control is left stopped, with no PBE_START sent.
      FPulseActive = false;
      VideoEngine().Stop(false);
      AudioEngine().Stop(false);
      FBox.SetRunning(false);
      return false;
    }
  }
  FLastOnPlayingNotifyTime = nowTicks();
  TriggerNotifyEvent(PBE_START, 0);
  return true;
}

bool TBaseQelPreviewWindow::Pause()
{
  // The exchange from 0 to 1 lets just one of several callers through, so the engines and the
  // owner see one pause for each resume. Resume is the mirror image.
  int expected = 0;
  if (!FPaused.compare_exchange_strong(expected, 1)) return false;
  FBox.SetPaused(true);
  VideoEngine().Pause();
  AudioEngine().Pause();
  TriggerNotifyEvent(PBE_PAUSE, 0);
  return true;
}

bool TBaseQelPreviewWindow::Resume()
{
  int expected = 1;
  if (!FPaused.compare_exchange_strong(expected, 0)) return false;
  FBox.SetPaused(false);
  VideoEngine().Resume();
  AudioEngine().Resume();
  TriggerNotifyEvent(PBE_RESUME, 0);
  return true;
}

// Ends the loop from any thread. The flag falls under FPulseLock so that it cannot change between
// the loop's test and its wait, where the notification would be lost. On the pulse thread itself
// the handle is detached, since joining would deadlock.
void TBaseQelPreviewWindow::stopPulse()
{
  {
    std::lock_guard l(FPulseLock);
    FPulseActive = false;
  }
  FPulseCv.notify_all();
  if (FPulseThread.joinable()) {
    if (FPulseThread.get_id() == std::this_thread::get_id())
      FPulseThread.detach();
    else
      FPulseThread.join();
  }
}

// Body of the pulse thread. The period is read once, so a new refresh rate takes effect with the
// next pulse. With k at 0 the first tick is due immediately.
void TBaseQelPreviewWindow::pulseLoop()
{
  const auto period = std::chrono::milliseconds(std::max(PulsePeriodMs(), 1));
  const auto start = FClock->Now();
  std::int64_t k = 0;
  std::unique_lock lock(FPulseLock);
  while (FPulseActive.load()) {
    // Absolute deadlines on one grid: the work of a tick never shifts the next ones.
    const auto deadline = start + k * period;
    FClock->WaitUntil(lock, FPulseCv, deadline, [this] { return !FPulseActive.load(); });
    if (!FPulseActive.load()) break;
    // Pulse runs without the lock, because EndPlayback takes it from inside a tick and stopPulse
    // needs it from other threads.
    lock.unlock();
    bool go = true;
    try {
      // Pulse gets the planned time, not the actual one, so source times advance evenly even when
      // the thread wakes late. An exception costs only this tick: go stays true and the loop
      // carries on.
      go = Pulse(To100ns(deadline));
    } catch (const std::exception&) {
      LogAdd(LK_DBG_1, SafeFormat(LocalisedText("Exception in pulse APC at timer %.3f Sec."),
                                  {double(To100ns(deadline)) / double(kTicksPerSecond)}));
    }
    ++FTicks;
    lock.lock();
    if (!go) break;
    ++k;
    // A tick that came late does not bunch the following ones: deadlines already gone are
    // skipped, the grid stays.
    const std::int64_t behind = (FClock->Now() - start) / period;
    // With a period of 83 ms and a first tick that lasts until 300 ms, k is 1 and behind is 3.
    // Tick 3, planned for 249 ms, runs at once, ticks 1 and 2 are dropped, and tick 4 is on time
    // at 332 ms.
    if (behind > k) k = behind;
  }
}

// Called from Pulse to end playback from within. Testing and clearing the flag under one lock
// means that a pulse is ended once, with one final event; if stopPulse came first, this does
// nothing.
void TBaseQelPreviewWindow::EndPlayback(TPlaybackEvent pbe)
{
  {
    std::lock_guard l(FPulseLock);
    if (!FPulseActive.load()) return;
    FPulseActive = false;
  }
  FPulseCv.notify_all();
  FBox.SetPostAllowed(true);
  VideoEngine().Stop(true);
  AudioEngine().Stop(true);
  FBox.SetPostAllowed(true);
  FBox.SetRunning(false);
  if (FPaused.exchange(0)) FBox.SetPaused(false);
  TriggerNotifyEvent(pbe, 0);
}

TGroupTimeStamp TBaseQelPreviewWindow::PulseTime() const
{
  std::lock_guard l(FPulseTimeLock);
  return FPulse_time;
}

// One tick for the planned time now, in 100-ns units. Returns false once playback has ended, which
// also ends the loop. Three cases follow: posting open, posting ended with data still queued, and
// everything else, which ends at once.
bool TBaseQelPreviewWindow::Pulse(std::int64_t now)
{
  // Position notification, throttled.
  const std::int64_t clock_now = nowTicks();
  // The interval is in milliseconds, hence the factor 10,000: 500 ms becomes 5,000,000 ticks. The
  // real clock is used here, as now may lie behind it.
  if (clock_now - FLastOnPlayingNotifyTime.load() >= std::int64_t(Playback_Notify_Interval.load()) * 10000) {
    FLastOnPlayingNotifyTime = clock_now;
    TriggerNotifyEvent(PBE_PLAYING, 0);
  }
  TGroupTimeStamp t;
  {
    std::lock_guard l(FPulseTimeLock);
    const std::int64_t anchor = Fpulse_start_100ns.load();
    if (anchor == AV_NOPTS_VALUE || Paused()) {
      FPulse_time = TGroupTimeStamp{};
      FPulse_time.discontinuous = true;
    } else {
      // The anchor is the clock value at which source time 0 would fall. A picture stamped
      // 20,000,000 shown at 50,000,000 sets it to 30,000,000; a tick 83 ms later then reads
      // 20,830,000.
      FPulse_time.value = now - anchor;
      FPulse_time.discontinuous = false;
    }
    t = FPulse_time;
  }
  TBasePreviewEngine& video = VideoEngine();
  TBasePreviewEngine& audio = AudioEngine();
  const TPlaybackMode mode = FBox.Getstreams()->SelectionMode();
  const int status = FBox.PostStatus();
  const int limit = Buffer_duration.load();
  auto store = [&] {
    std::lock_guard l(FPulseTimeLock);
    FPulse_time = t;
  };
  auto seekToClock = [&] {
    // Sets the anchor so that this very tick reads as the seek target: for 10 s at now =
    // 50,000,000 it becomes -50,000,000, and now minus anchor is 100,000,000.
    Fpulse_start_100ns = now - std::llround(double(FBox.SeekTo()) * double(kTicksPerSecond));
  };

  // The engines of the mode show what is due; the clock anchors on their time stamps, also
  // while queued data plays out (a producer may have posted everything before the first tick).
  auto render = [&] {
    switch (mode) {
    case PBM_NONE:
      break;
    case PBM_VIDEO:
    case PBM_AUDIO: {
      TBasePreviewEngine& e = mode == PBM_VIDEO ? video : audio;
      // A single engine sets the anchor only when the time was discontinuous; after that the
      // pulse's own clock carries it.
      if (e.RenderFrame(t) && t.discontinuous) Fpulse_start_100ns = now - t.value;
      break;
    }
    case PBM_AV:
      // The sound card is the master clock: pictures follow what is heard.
      if (audio.RenderFrame(t)) Fpulse_start_100ns = now - t.value;
      // If the audio engine had nothing to report, t is still the time worked out from the last
      // anchor, so pictures keep moving.
      video.RenderFrame(t);
      break;
    }
    store();
  };

  if (status == 0 && Running()) {
    render();
    if (mode == PBM_NONE) {
      FBox.SetPostAllowed(true);
      return true;
    }
    switch (FBox.SeekState()) {
    case ssRequested:
    case ssNotified:
      FBox.SetPostAllowed(true);
      break;
    case ssSuccess:
      FBox.SetPostAllowed(true);
      FBox.SeekDone();
      // With audio alone the clock follows the audio engine.
      if (mode != PBM_AUDIO) seekToClock();
      break;
    default:
      if (mode == PBM_AV) {
        const int vd = video.Getbuffered_duration(), ad = audio.Getbuffered_duration();
        // Posting stays open while either engine is short, because closing it on the fuller one
        // could starve the other. With a limit of 1000 ms, 1200 ms of video and 300 ms of audio
        // keep it open.
        if (vd < limit || ad < limit) {
          if (std::abs(vd - ad) > 10000) LogAdd(LK_DBG_2, "A/V buffering is problematic");
          FBox.SetPostAllowed(true);
        } else {
          FBox.SetPostAllowed(false);
        }
      } else {
        FBox.SetPostAllowed((mode == PBM_VIDEO ? video : audio).Getbuffered_duration() < limit);
      }
      break;
    }
    return true;
  }
  if (status == kPostEnded) {
    // Play out what is queued, then end.
    render();
    // Less than 50 ms counts as played out, and an engine outside the mode counts as empty. With
    // PBM_NONE both are low, so playback ends on this tick.
    const bool video_low = !(mode == PBM_VIDEO || mode == PBM_AV) || video.Getbuffered_duration() < 50;
    const bool audio_low = !(mode == PBM_AUDIO || mode == PBM_AV) || audio.Getbuffered_duration() < 50;
    const bool low = video_low && audio_low;
    if (low) {
      EndPlayback(PBE_END);
      return false;
    }
    return true;
  }
  // Stopped (posting closed with status 2, or never opened) or failed: the pulse ends in
  // every mode, so nothing ever waits for a pulse that runs on.
  EndPlayback(status == 0 || status == kPostStopped ? PBE_STOP : PBE_ERROR);
  return false;
}

// ---- notifications ----

bool TBaseQelPreviewWindow::TriggerNotifyEvent(TPlaybackEvent pbe, std::intptr_t data,
                                               IReceivedStreamPtr stream)
{
  if (FDestroying.load()) return false;
  // Events travel as negated codes and engine callbacks as the engine's address, so the sign of
  // wparam tells HandleNotify which it has. Without PostNotify they queue until
  // ProcessNotifications is called.
  if (PostNotify) return PostNotify(-std::intptr_t(pbe), data, std::move(stream));
  std::lock_guard l(FNotifyLock);
  FPending.push_back(TPending{-std::intptr_t(pbe), data, std::move(stream)});
  return true;
}

bool TBaseQelPreviewWindow::TriggerSafeCallback(TBasePreviewEngine* origin, std::intptr_t data)
{
  if (FDestroying.load() || !origin) return false;
  const auto wparam = reinterpret_cast<std::intptr_t>(origin);
  if (PostNotify) return PostNotify(wparam, data, nullptr);
  std::lock_guard l(FNotifyLock);
  FPending.push_back(TPending{wparam, data, nullptr});
  return true;
}

// Runs the handlers on the calling thread in the order of arrival and returns their number. The
// lock is dropped before each handler, so a handler may raise further events, which this same call
// then delivers.
int TBaseQelPreviewWindow::ProcessNotifications()
{
  int n = 0;
  for (;;) {
    TPending p;
    {
      std::lock_guard l(FNotifyLock);
      if (FPending.empty()) return n;
      p = std::move(FPending.front());
      FPending.pop_front();
    }
    HandleNotify(p.wparam, p.lparam, p.stream);
    ++n;
  }
}

void TBaseQelPreviewWindow::HandleNotify(std::intptr_t wparam, std::intptr_t lparam,
                                         const IReceivedStreamPtr& stream)
{
  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  auto stop = [&](EStopReason reason, bool repaint) {
    if (OnStop) OnStop(reason);
    if (repaint) Invalidate();
  };
  // The address is only compared, never followed, so a callback queued by an engine since replaced
  // is dropped.
  if (wparam > 0) {
    // Only an engine still in place gets its callback.
    if (wparam == reinterpret_cast<std::intptr_t>(&VideoEngine()))
      VideoEngine().DoSafeCallback(lparam);
    else if (wparam == reinterpret_cast<std::intptr_t>(&AudioEngine()))
      AudioEngine().DoSafeCallback(lparam);
    return;
  }
  switch (TPlaybackEvent(-wparam)) {
  case PBE_START:
    call(OnPlaybackStart);
    break;
  case PBE_PAUSE:
    call(OnPlaybackPause);
    break;
  case PBE_RESUME:
    call(OnPlaybackResume);
    break;
  case PBE_END:
    stop(STOP_END, show_logo_on_end);
    break;
  case PBE_STOP:
    stop(STOP_STOPPED, show_logo_on_stop);
    break;
  case PBE_ERROR:
    stop(STOP_ERROR, show_logo_on_error);
    break;
  case PBE_PLAYING: {
    // Held on until the handler returns, since a handler that moves a position slider may set off
    // a seek of its own.
    FBox.SetSeekIgnore(true);
    const float position = FBox.GetPlayPosition();
    if (OnPlaying) OnPlaying(position, FBox.GetPlayDuration());
    FBox.SetSeekIgnore(false);
    break;
  }
  case PBE_NEW_STREAM:
    if (OnNewStreamReceived) OnNewStreamReceived(stream);
    break;
  case PBE_REFRESH_DISPLAY:
    Invalidate();
    break;
  case PBE_POST_STARTED:
    call(OnPostingStart);
    break;
  case PBE_POST_ENDED:
    call(OnPostingEnd);
    break;
  default:
    break;
  }
}

// A negative selection means that no stream of this kind is chosen, and then each of them passes.
bool TBaseQelPreviewWindow::in_preview(int kind, int stream_id)
{
  if (kind == kPreviewSubtitle) return true;
  const int selected = FBox.Getstreams()->GetSelected_id(kind);
  return selected < 0 || selected == stream_id;
}

// ---- display ----

void TBaseQelPreviewWindow::Invalidate()
{
  if (OnInvalidate) OnInvalidate();
}

void TBaseQelPreviewWindow::SetClientSize(int width, int height)
{
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  FLayers.RefreshPositions();
  VideoEngine().Idle2(TRect{0, 0, FWidth.load(), FHeight.load()});
  Invalidate();
}

void TBaseQelPreviewWindow::SetMonitors(std::vector<TRect> monitors)
{
  std::lock_guard l(FMonitorLock);
  FMonitors = std::move(monitors);
}

// The full-screen monitor's rectangle if its index is in the list, otherwise the client area. A
// negative index, or a list that has since become shorter, thus falls back to the window.
TRect TBaseQelPreviewWindow::display_rect() const
{
  const int monitor = FFullScreen.load();
  {
    std::lock_guard l(FMonitorLock);
    if (monitor >= 0 && std::size_t(monitor) < FMonitors.size()) return FMonitors[std::size_t(monitor)];
  }
  return TRect{0, 0, FWidth.load(), FHeight.load()};
}

int TBaseQelPreviewWindow::display_width() const
{
  return display_rect().Width();
}

int TBaseQelPreviewWindow::display_height() const
{
  return display_rect().Height();
}

// False means that nothing was drawn here because painting is layered. Otherwise the video engine
// goes first, and the logo with the stopped-state layers stands in when it is disabled or
// declines.
bool TBaseQelPreviewWindow::Paint(TQelPictureBase& canvas)
{
  if (paint_layered) return false;
  if (Enabled() && VideoEngine().PaintToCanvas(canvas)) return true;
  PaintIdleLogo(canvas, TRect{0, 0, canvas.width, canvas.height});
  FLayers.ForEach([&](TQelPreviewLayer& l) {
    if (l.Show_When_Stopped()) l.RenderToCanvas(canvas);
  });
  return true;
}

// Places a logo of lw by lh, both above zero, in R. For 200 x 100 in 400 x 300 the factors are 2
// and 3: smLetterBox takes the smaller and gives 400 x 200, smPanScan the larger and gives 600 x
// 300, which overhangs R.
TRect TBaseQelPreviewWindow::IdleLogoRect(const TRect& R, int lw, int lh, TScaleMode scale, TAlignMode align)
{
  TRect L{0, 0, lw, lh};
  const float sx = float(R.Width()) / float(lw), sy = float(R.Height()) / float(lh);
  switch (scale) {
  case smNone:
    break;
  case smStretch:
    L = TRect{0, 0, R.Width(), R.Height()};
    break;
  case smLetterBox:
    if (sx >= sy)
      L = TRect{0, 0, int(std::lround(float(lw) * sy)), R.Height()};
    else
      L = TRect{0, 0, R.Width(), int(std::lround(float(lh) * sx))};
    break;
  case smPanScan: {
    const float s = std::max(sx, sy);
    L = TRect{0, 0, int(std::lround(float(lw) * s)), int(std::lround(float(lh) * s))};
    break;
  }
  }
  int dx, dy;
  AlignOffset(align, R.Width(), R.Height(), L.Width(), L.Height(), dx, dy);
  dx += R.Left;
  dy += R.Top;
  return TRect{L.Left + dx, L.Top + dy, L.Right + dx, L.Bottom + dy};
}

bool TBaseQelPreviewWindow::PaintIdleLogo(TQelPictureBase& canvas, const TRect& R)
{
  const TColor fill = Fill_color();
  const TRect area = IntersectRect(R, canvas.GetBoundsRect());
  std::lock_guard l(FLogoLock);
  if (!FIdle_Logo) {
    if (!area.IsEmpty()) canvas.FillColor(area, fill, 255);
    return false;
  }
  const TRect L = IdleLogoRect(R, FIdle_Logo->width(), FIdle_Logo->height(), Scale_Mode(), Align_Mode());
  const TRect shown = IntersectRect(L, area);
  if (shown.IsEmpty()) {
    if (!area.IsEmpty()) canvas.FillColor(area, fill, 255);
  } else {
    // Bands around the logo, inside R only.
    const TRect bands[4] = {{area.Left, area.Top, area.Right, shown.Top},
                            {area.Left, shown.Bottom, area.Right, area.Bottom},
                            {area.Left, shown.Top, shown.Left, shown.Bottom},
                            {shown.Right, shown.Top, area.Right, shown.Bottom}};
    for (const TRect& b : bands)
      if (!b.IsEmpty()) canvas.FillColor(b, fill, 255);
    // The logo blends over the fill colour where it is transparent.
    canvas.FillColor(shown, fill, 255);
  }
  // The target is the whole of L, not the visible part, so a logo that overhangs keeps its
  // proportions.
  TQelScaler scaler(FIdle_Logo->FPicture, FIdle_Logo->BoundsRect(), canvas, L, SCALER_QEL_FASTLINEAR, 1);
  if (scaler.Initialized()) scaler.scale(nullptr, nullptr);
  return true;
}

TPoint TBaseQelPreviewWindow::ClientToBackBuffer(TPoint pt)
{
  int bw, bh;
  VideoEngine().GetBackBufferSize(bw, bh);
  if (bw <= 0 || bh <= 0) return pt;
  return TPoint{int(std::int64_t(pt.X) * ClientWidth() / bw), int(std::int64_t(pt.Y) * ClientHeight() / bh)};
}

TPointF TBaseQelPreviewWindow::ClientToVideo(TPoint pt)
{
  int bw, bh, dw, dh;
  VideoEngine().GetBackBufferSize(bw, bh);
  VideoEngine().GetDisplaySize(dw, dh);
  const int cw = ClientWidth(), ch = ClientHeight();
  // Without a picture or a client area there is nothing to divide by, so the centre of the video
  // is returned.
  if (bw <= 0 || bh <= 0 || dw <= 0 || dh <= 0 || cw <= 0 || ch <= 0) return TPointF{0.5f, 0.5f};
  return TPointF{(float(pt.X) * float(cw) / float(bw) - float((bw - dw) / 2)) / float(dw),
                 (float(pt.Y) * float(ch) / float(bh) - float((bh - dh) / 2)) / float(dh)};
}

TPoint TBaseQelPreviewWindow::VideoToClient(TPointF pt)
{
  int bw, bh, dw, dh;
  VideoEngine().GetBackBufferSize(bw, bh);
  VideoEngine().GetDisplaySize(dw, dh);
  const int cw = ClientWidth(), ch = ClientHeight();
  if (bw <= 0 || bh <= 0 || dw <= 0 || dh <= 0 || cw <= 0 || ch <= 0) return TPoint{};
  return TPoint{int(std::int64_t((bw - dw) / 2 + std::lround(float(dw) * pt.x)) * bw / cw),
                int(std::int64_t((bh - dh) / 2 + std::lround(float(dh) * pt.y)) * bh / ch)};
}

// Call it while stopped: the engine setters throw if a change of kind meets a running preview.
void SetUpMainWindowPreview(TBaseQelPreviewWindow& control, const TQelPicture* idle_logo)
{
  control.Setvideo_engine(VIDEO_ENGINE_GDI);
  control.Setaudio_engine(AUDIO_ENGINE_NONE);
  control.Setvideo_refresh_rate(12.0f);
  control.Setstart_mode(START_PLAYBACK_IMMEDIATE);
  control.SetIdle_Logo(idle_logo);
  control.show_logo_on_stop = true;
  control.show_logo_on_end = true;
  control.show_logo_on_error = true;
  control.SetFill_color(0xFAFAFA);
  control.SetScale_Mode(smLetterBox);
}

void SetUpResizeDialogPreview(TBaseQelPreviewWindow& control, const TQelPicture* overlay)
{
  control.Setvideo_engine(VIDEO_ENGINE_GDI);
  control.Setaudio_engine(AUDIO_ENGINE_NONE);
  control.Setvideo_refresh_rate(15.0f);
  control.Setstart_mode(START_PLAYBACK_IMMEDIATE);
  control.SetFill_color(0xFAFAFA);
  // Clearing first keeps a repeated call from stacking a second overlay on the old one.
  control.layers().Clear();
  TQelPreviewLayer& layer = control.layers().Add();
  layer.Align_On_Video = true;
  layer.SetScale_Mode(smStretch);
  layer.SetImage(overlay);
}

} // namespace qv
