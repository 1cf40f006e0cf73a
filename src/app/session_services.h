#pragma once
// The desktop session's services the program asks for: keeping the computer (and the
// display) awake while it works, and powering the computer off when a run asks for it.
// The real ones speak to logind and the screen saver over the session and system buses;
// tests put fakes in their place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv {

// The display's power state as the session reports it.
enum TMonitorPowerState : std::uint8_t
{
  MPS_ON,
  MPS_LOWPOWER,
  MPS_OFF,
};

// Where the platform reports what the power wishes may refuse.
class IPowerEvents
{
public:
  virtual ~IPowerEvents() = default;
  // The screen saver started; true when it is to end again.
  virtual bool ScreenSaveRequested() = 0;
  // The display's power state changed; true when the display is to come on again.
  virtual bool MonitorPowerRequested(TMonitorPowerState state) = 0;
};

// What the computer is kept awake for.
enum class TPowerActivity : std::uint8_t
{
  Conversion,
  Burn,
};

// What the platform is asked to hold; each call states the whole wish.
class IPowerRequests
{
public:
  virtual ~IPowerRequests() = default;
  // What the wishes from now on are for: the reason the platform is given, and what the log
  // says may be interrupted when they are refused.
  virtual void SetActivity(TPowerActivity) {}
  // False when the platform refused.
  virtual bool Apply(bool system_required, bool display_required, bool screensaver_disabled) = 0;
  // The session's screen saver: whether it runs (false when the question fails), and
  // starting or ending it (false when refused).
  virtual bool ScreenSaverActive(bool& active)
  {
    active = false;
    return false;
  }
  virtual bool SetScreenSaverActive(bool) { return false; }
  // Counts as the user's activity: the session's idle timers start again.
  virtual bool SimulateUserActivity() { return false; }
  // Reports the screen saver's start and the display's power changes to events (nullptr:
  // no longer); false when the session tells neither.
  virtual bool Watch(IPowerEvents*) { return false; }
  // Powers the display on again; false when refused.
  virtual bool WakeDisplay() { return SimulateUserActivity(); }
};

// The wishes a power manager starts with and applies at once.
struct TPowerWishes
{
  bool system_required = true;
  bool display_required = true;
  bool screensaver_disabled = true;
  bool awaymode_required = false;
  // The main window's: nothing held until a conversion starts.
  static TPowerWishes None() { return {false, false, false, false}; }
};

class IPowerOff
{
public:
  virtual ~IPowerOff() = default;
  virtual bool PowerOff() = 0;
};

// The program's power wishes: the system stays awake exactly while converting or burning, the
// display and the screen saver only while converting with the preview shown.
class TPowerManager : public IPowerEvents
{
public:
  // disable starts as screensaver_disabled; true ends the screen saver again.
  using TScreenSaverEvent = std::function<void(TPowerManager& sender, bool& disable)>;
  // need_display starts as display_required; true (with a state other than MPS_ON) powers
  // the display on again.
  using TMonitorPowerChangeEvent =
      std::function<void(TPowerManager& sender, TMonitorPowerState new_state, bool& need_display)>;

  // Applies initial at once; by default the system and display stay on and the screen
  // saver is held off.
  explicit TPowerManager(IPowerRequests& platform, TPowerWishes initial = {});
  ~TPowerManager() override;
  TPowerManager(const TPowerManager&) = delete;
  TPowerManager& operator=(const TPowerManager&) = delete;

  bool system_required() const { return system_; }
  bool display_required() const { return display_; }
  bool screensaver_disabled() const { return screensaver_; }
  void Setsystem_required(bool v);
  void Setdisplay_required(bool v);
  // Turned off while the screen saver runs, it ends the screen saver.
  void Setscreensaver_disabled(bool v);
  // Kept for its owner; the desktop has no away mode to ask for, so it changes nothing.
  bool awaymode_required() const { return awaymode_; }
  void Setawaymode_required(bool v) { awaymode_ = v; }

  // Converting state and preview visibility, as the window writes them.
  void SetConverting(bool converting, bool preview_visible);
  // A burn keeps the system awake; nobody watches it, so the display may sleep.
  void SetBurning(bool burning);

  // Whether the session's screen saver runs; false when that cannot be learnt.
  bool Screen_Saver_Running();
  // Starts the screen saver, the wish to hold it off set aside for the moment.
  void start_screen_saver();
  void stop_screen_saver();
  // Restart the idle timers as the user's activity would. The session has one idle timer for
  // the display and for going to sleep on idle: both reset it. True when done.
  bool reset_display_idle_timer();
  bool reset_system_idle_timer();

  TScreenSaverEvent OnScreenSave;
  TMonitorPowerChangeEvent OnMonitorPowerChange;

  // The session's reports (IPowerEvents): the screen saver is ended again while it is to be
  // held off, unless this manager started it; the display is powered on again while it is
  // required.
  bool ScreenSaveRequested() override;
  bool MonitorPowerRequested(TMonitorPowerState state) override;

private:
  bool Update_Settings();
  IPowerRequests& platform_;
  bool system_ = false, display_ = false, screensaver_ = false, awaymode_ = false;
  // start_screen_saver's own start, not to be ended by the report that follows it.
  bool own_start_ = false;
};

// logind and org.freedesktop.ScreenSaver inhibitors; without a bus every call fails softly.
std::unique_ptr<IPowerRequests> MakeSessionPowerRequests();
// logind's PowerOff over the system bus.
std::unique_ptr<IPowerOff> MakeLogindPowerOff();

} // namespace qv
