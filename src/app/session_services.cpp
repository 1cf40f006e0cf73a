#include "app/session_services.h"

#include "foundation/log.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusUnixFileDescriptor>

namespace qv {

TPowerManager::TPowerManager(IPowerRequests& platform, TPowerWishes initial)
    : platform_(platform), system_(initial.system_required), display_(initial.display_required),
      screensaver_(initial.screensaver_disabled), awaymode_(initial.awaymode_required)
{
  Update_Settings();
}

TPowerManager::~TPowerManager()
{
  platform_.Apply(false, false, false);
}

bool TPowerManager::Update_Settings()
{
  return platform_.Apply(system_, display_, screensaver_);
}

void TPowerManager::Setsystem_required(bool v)
{
  if (v == system_) return;
  system_ = v;
  Update_Settings();
}

void TPowerManager::Setdisplay_required(bool v)
{
  if (v == display_) return;
  display_ = v;
  Update_Settings();
}

void TPowerManager::Setscreensaver_disabled(bool v)
{
  if (v == screensaver_) return;
  screensaver_ = v;
  Update_Settings();
  if (!v && Screen_Saver_Running()) stop_screen_saver();
}

bool TPowerManager::Screen_Saver_Running()
{
  bool active = false;
  return platform_.ScreenSaverActive(active) && active;
}

void TPowerManager::start_screen_saver()
{
  // The hold on the screen saver would keep it from starting.
  const bool held = screensaver_ || display_;
  if (held) platform_.Apply(system_, false, false);
  platform_.SetScreenSaverActive(true);
  if (held) Update_Settings();
}

void TPowerManager::stop_screen_saver()
{
  platform_.SetScreenSaverActive(false);
}

bool TPowerManager::reset_display_idle_timer()
{
  return platform_.SimulateUserActivity();
}

bool TPowerManager::reset_system_idle_timer()
{
  return platform_.SimulateUserActivity();
}

void TPowerManager::SetConverting(bool converting, bool preview_visible)
{
  const bool display = converting && preview_visible;
  if (converting == system_ && display == display_ && display == screensaver_) return;
  system_ = converting;
  display_ = display;
  screensaver_ = display;
  Update_Settings();
}

namespace {

class SessionPowerRequests : public IPowerRequests
{
public:
  bool Apply(bool system_required, bool display_required, bool screensaver_disabled) override
  {
    bool ok = true;
    if (system_required && !sleepLock_.isValid()) {
      QDBusConnection bus = QDBusConnection::systemBus();
      if (!bus.isConnected()) {
        NoBus("system");
        ok = false;
      } else {
        QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", bus);
        QDBusReply<QDBusUnixFileDescriptor> r =
            logind.call("Inhibit", "sleep:idle", "QuivandaDVD", "Converting a DVD", "block");
        if (r.isValid())
          sleepLock_ = r.value();
        else
          ok = false;
      }
    } else if (!system_required) {
      sleepLock_ = QDBusUnixFileDescriptor(); // closing the descriptor ends the inhibitor
    }
    const bool keepDisplay = display_required || screensaver_disabled;
    if (keepDisplay && cookie_ == 0) {
      QDBusConnection bus = QDBusConnection::sessionBus();
      if (!bus.isConnected()) {
        NoBus("session");
        ok = false;
      } else {
        QDBusInterface ss("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          "org.freedesktop.ScreenSaver", bus);
        QDBusReply<uint> r = ss.call("Inhibit", "QuivandaDVD", "Converting a DVD");
        if (r.isValid())
          cookie_ = r.value();
        else
          ok = false;
      }
    } else if (!keepDisplay && cookie_ != 0) {
      QDBusInterface ss("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                        "org.freedesktop.ScreenSaver", QDBusConnection::sessionBus());
      ss.call("UnInhibit", cookie_);
      cookie_ = 0;
    }
    return ok;
  }

  bool ScreenSaverActive(bool& active) override
  {
    active = false;
    QDBusReply<bool> r = CallScreenSaver("GetActive");
    if (!r.isValid()) return false;
    active = r.value();
    return true;
  }

  bool SetScreenSaverActive(bool active) override
  {
    QDBusReply<bool> r = CallScreenSaver("SetActive", {QVariant(active)});
    return r.isValid() && r.value();
  }

  bool SimulateUserActivity() override
  {
    QDBusReply<void> r = CallScreenSaver("SimulateUserActivity");
    return r.isValid();
  }

private:
  static QDBusMessage CallScreenSaver(const char* method, const QVariantList& arguments = {})
  {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
      return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"), QString());
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 5000);
  }
  void NoBus(const char* which)
  {
    if (logged_) return;
    logged_ = true;
    LogAddFmt(LK_INFO, "No %s bus: the computer may sleep during the conversion", {std::string(which)});
  }
  QDBusUnixFileDescriptor sleepLock_;
  uint cookie_ = 0;
  bool logged_ = false;
};

class LogindPowerOff : public IPowerOff
{
public:
  bool PowerOff() override
  {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
      LogAdd(LK_ERROR, "No system bus: the computer cannot be shut down");
      return false;
    }
    QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", bus);
    QDBusReply<void> r = logind.call("PowerOff", false);
    if (!r.isValid()) {
      LogAddFmt(LK_ERROR, "Shut down refused: %s", {r.error().message().toStdString()});
      return false;
    }
    return true;
  }
};

} // namespace

std::unique_ptr<IPowerRequests> MakeSessionPowerRequests()
{
  return std::make_unique<SessionPowerRequests>();
}

std::unique_ptr<IPowerOff> MakeLogindPowerOff()
{
  return std::make_unique<LogindPowerOff>();
}

} // namespace qv
