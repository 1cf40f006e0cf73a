#pragma once
// Session-change notices: the user's session locked or unlocked, the computer about to sleep
// or back from sleep. They come from logind (the session object of this process and the
// manager's sleep signal); tests put a fake service in its place.
#include <functional>
#include <memory>
#include <string>

namespace qv {

enum class TSessionChange
{
  Locked,
  Unlocked,
  Suspending,
  Resumed
};

// What receives the notices: the main window, or the job that runs without one.
class ISessionNotificationSink
{
public:
  virtual ~ISessionNotificationSink() = default;
  virtual void SessionChanged(TSessionChange change) = 0;
};

// The platform's notification service. Notices reach the sink on the thread that runs the
// Qt event loop.
class ISessionNotifications
{
public:
  virtual ~ISessionNotifications() = default;
  // False when no notice can come (no bus, no logind, no session for this process).
  virtual bool Register(ISessionNotificationSink& sink) = 0;
  virtual bool Unregister(ISessionNotificationSink& sink) = 0;
};

// Registers a window for the notices of its own session; false without a service.
bool SessionNotificationRegister(ISessionNotifications* service, ISessionNotificationSink& window);
bool SessionNotificationUnregister(ISessionNotifications* service, ISessionNotificationSink& window);

// logind on the system bus; a bus address instead (a private bus) when one is given.
std::unique_ptr<ISessionNotifications> MakeLogindSessionNotifications(const std::string& bus_address = {});

// The program's answer to the notices: it keeps whether the session is locked and logs each
// notice.
class TSessionWatch : public ISessionNotificationSink
{
public:
  bool SessionLocked() const { return locked_; }
  // Written only when it changes; the change event follows.
  void SetSessionLocked(bool v);
  std::function<void(bool locked)> OnSessionLockedChange;

  void SessionChanged(TSessionChange change) override;

private:
  bool locked_ = false;
};

} // namespace qv
