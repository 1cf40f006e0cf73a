#pragma once
// The desktop session's services the program asks for: keeping the computer (and the
// display) awake while it works, and powering the computer off when a run asks for it.
// The real ones speak to logind and the screen saver over the session and system buses;
// tests put fakes in their place.
#include <memory>
#include <string>

namespace qv {

// What the platform is asked to hold; each call states the whole wish.
class IPowerRequests
{
public:
  virtual ~IPowerRequests() = default;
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

// The program's power wishes: the system stays awake exactly while converting, the display
// and the screen saver only while converting with the preview shown.
class TPowerManager
{
public:
  // Applies initial at once; by default the system and display stay on and the screen
  // saver is held off.
  explicit TPowerManager(IPowerRequests& platform, TPowerWishes initial = {});
  ~TPowerManager();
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

  // Whether the session's screen saver runs; false when that cannot be learnt.
  bool Screen_Saver_Running();
  // Starts the screen saver, the wish to hold it off set aside for the moment.
  void start_screen_saver();
  void stop_screen_saver();
  // Restart the idle timers as the user's activity would. The session has one idle timer for
  // the display and for going to sleep on idle: both reset it. True when done.
  bool reset_display_idle_timer();
  bool reset_system_idle_timer();

private:
  bool Update_Settings();
  IPowerRequests& platform_;
  bool system_ = false, display_ = false, screensaver_ = false, awaymode_ = false;
};

// logind and org.freedesktop.ScreenSaver inhibitors; without a bus every call fails softly.
std::unique_ptr<IPowerRequests> MakeSessionPowerRequests();
// logind's PowerOff over the system bus.
std::unique_ptr<IPowerOff> MakeLogindPowerOff();

} // namespace qv
