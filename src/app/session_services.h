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
  explicit TPowerManager(IPowerRequests& platform);
  ~TPowerManager();
  TPowerManager(const TPowerManager&) = delete;
  TPowerManager& operator=(const TPowerManager&) = delete;

  bool system_required() const { return system_; }
  bool display_required() const { return display_; }
  bool screensaver_disabled() const { return screensaver_; }
  void Setsystem_required(bool v);
  void Setdisplay_required(bool v);
  void Setscreensaver_disabled(bool v);

  // Converting state and preview visibility, as the window writes them.
  void SetConverting(bool converting, bool preview_visible);

private:
  bool Update_Settings();
  IPowerRequests& platform_;
  bool system_ = false, display_ = false, screensaver_ = false;
};

// logind and org.freedesktop.ScreenSaver inhibitors; without a bus every call fails softly.
std::unique_ptr<IPowerRequests> MakeSessionPowerRequests();
// logind's PowerOff over the system bus.
std::unique_ptr<IPowerOff> MakeLogindPowerOff();

} // namespace qv
