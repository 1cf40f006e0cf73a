/*
 * Keeps the computer and its display awake during work, and powers the computer off on request.
 * TPowerManager holds the wishes and sends them as a set to IPowerRequests; SessionPowerRequests
 * compares the set with the inhibitors it holds and takes or releases what differs. Reports run
 * the other way: D-Bus signals reach PowerSignals, which asks the manager, and the manager may end
 * the screen saver or wake the display. SetActivity must come before Apply, because the reason is
 * handed over when an inhibitor is taken. The manager refers to the platform object without owning
 * it, so that object must outlive it.
 */
#include "app/session_services.h"

#include "foundation/log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtDBus/QDBusVariant>

namespace qv {

TPowerManager::TPowerManager(IPowerRequests& platform, TPowerWishes initial)
    : platform_(platform), system_(initial.system_required), display_(initial.display_required),
      screensaver_(initial.screensaver_disabled), awaymode_(initial.awaymode_required)
{
  Update_Settings();
  // Reports can call into this object from here on, so watching starts last, when the wishes are
  // in place.
  platform_.Watch(this);
}

TPowerManager::~TPowerManager()
{
  // Watching ends first, so that no report reaches a manager that is being destroyed; then all
  // holds are released.
  platform_.Watch(nullptr);
  platform_.Apply(false, false, false);
}

// The setters return early when nothing changes, so a wish the platform refused is tried again
// only when the wishes are next sent, not when the same value is set once more.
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
  // The display wish is set aside too, because one inhibitor serves both. The system wish stays,
  // so the computer is kept awake meanwhile.
  if (held) platform_.Apply(system_, false, false);
  // A refused start leaves the flag false; otherwise the next start of the screen saver would be
  // taken for this one.
  own_start_ = platform_.SetScreenSaverActive(true);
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

bool TPowerManager::ScreenSaveRequested()
{
  // This manager's own start comes as if nothing held the screen saver off.
  bool disable = screensaver_ && !own_start_;
  // The flag covers a single report; later starts are judged by the wish again.
  own_start_ = false;
  // The handler gets the proposed answer by reference and has the last word, in either direction.
  if (OnScreenSave) OnScreenSave(*this, disable);
  // The report that the screen saver ended does not come back here, since PowerSignals passes on
  // starts only.
  if (disable) stop_screen_saver();
  return disable;
}

bool TPowerManager::MonitorPowerRequested(TMonitorPowerState state)
{
  bool need_display = display_;
  if (OnMonitorPowerChange) OnMonitorPowerChange(*this, state, need_display);
  // Example: with the display required and no handler, MPS_OFF is refused and the display woken.
  // An MPS_ON report after that is not refused, so the exchange ends there.
  const bool refused = need_display && state != MPS_ON;
  if (refused) platform_.WakeDisplay();
  return refused;
}

// Example: going from (true, true) to (true, false), when the preview is hidden, keeps the system
// wish and drops the other two. The sleep inhibitor then stays as it is and the screen-saver one
// is released.
void TPowerManager::SetConverting(bool converting, bool preview_visible)
{
  // Set ahead of Update_Settings, which may hand the reason to the platform. The end of a
  // conversion takes no inhibitor and so needs no reason.
  if (converting) platform_.SetActivity(TPowerActivity::Conversion);
  const bool display = converting && preview_visible;
  if (converting == system_ && display == display_ && display == screensaver_) return;
  system_ = converting;
  display_ = display;
  screensaver_ = display;
  Update_Settings();
}

// Writes the same three wishes as SetConverting, so the later call wins: SetBurning(false) during
// a conversion would release the system as well. The two activities must not overlap.
void TPowerManager::SetBurning(bool burning)
{
  if (burning) platform_.SetActivity(TPowerActivity::Burn);
  if (burning == system_ && !display_ && !screensaver_) return;
  system_ = burning;
  display_ = screensaver_ = false;
  Update_Settings();
}

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
// The service and its interface share this name, so OnPropertiesChanged also compares the
// interface with it.
const QString kDisplayConfigService = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kDisplayConfigPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The display's power-save mode as the compositor gives it: 0 on, 1 standby, 2 suspend,
// 3 off; anything else counts as on.
TMonitorPowerState MonitorStateOfMode(int mode)
{
  switch (mode) {
  case 1:
  case 2:
    return MPS_LOWPOWER;
  case 3:
    return MPS_OFF;
  default:
    return MPS_ON;
  }
}

// Receives the session's screen-saver and display signals and hands them on.
class PowerSignals : public QObject
{
  Q_OBJECT
public:
  IPowerEvents* events = nullptr;

public Q_SLOTS:
  void OnActiveChanged(bool active)
  {
    if (active && events) events->ScreenSaveRequested();
  }
  void OnPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
  {
    // The signal tells of any property of the object; a change that does not include the
    // power-save mode is passed over.
    const auto mode = changed.find(QStringLiteral("PowerSaveMode"));
    if (interface != kDisplayConfigService || mode == changed.end() || !events) return;
    events->MonitorPowerRequested(MonitorStateOfMode(mode->toInt()));
  }
};

// What is held is told by two members: a valid sleepLock_ is the logind inhibitor, a cookie_ other
// than 0 the screen-saver one. The wishes themselves are not kept here.
class SessionPowerRequests : public IPowerRequests
{
public:
  ~SessionPowerRequests() override { Watch(nullptr); }

  void SetActivity(TPowerActivity activity) override { activity_ = activity; }

  // Example: Apply(true, true, true) takes both inhibitors, Apply(true, false, true) then calls
  // nothing, and Apply(true, false, false) ends only the screen-saver one. A part that failed left
  // nothing held, so the next call that wishes it tries again.
  bool Apply(bool system_required, bool display_required, bool screensaver_disabled) override
  {
    bool ok = true;
    if (system_required && !sleepLock_.isValid()) {
      QDBusConnection bus = QDBusConnection::systemBus();
      if (!bus.isConnected()) {
        NoBus(true);
        // The screen-saver part below is still tried, since it goes over the other bus.
        ok = false;
      } else {
        QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", bus);
        // logind keeps the inhibitor for as long as the descriptor it returns is open, so the
        // descriptor has to be stored. The mode "block" forbids the sleep instead of only delaying
        // it.
        QDBusReply<QDBusUnixFileDescriptor> r =
            logind.call("Inhibit", "sleep:idle", "QuivandaDVD", Reason(), "block");
        if (r.isValid())
          sleepLock_ = r.value();
        else
          ok = false;
      }
    } else if (!system_required) {
      sleepLock_ = QDBusUnixFileDescriptor(); // closing the descriptor ends the inhibitor
    }
    // The screen-saver service has one inhibitor for both wishes, so it is released only when
    // neither remains.
    const bool keepDisplay = display_required || screensaver_disabled;
    if (keepDisplay && cookie_ == 0) {
      QDBusConnection bus = QDBusConnection::sessionBus();
      if (!bus.isConnected()) {
        NoBus(false);
        ok = false;
      } else {
        QDBusInterface ss("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          "org.freedesktop.ScreenSaver", bus);
        // The number returned is the only handle on this inhibitor; UnInhibit needs it.
        QDBusReply<uint> r = ss.call("Inhibit", "QuivandaDVD", Reason());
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
    // Both parts count: the call can fail, and the service can answer false.
    return r.isValid() && r.value();
  }

  bool SimulateUserActivity() override
  {
    QDBusReply<void> r = CallScreenSaver("SimulateUserActivity");
    return r.isValid();
  }

  // The screen saver's ActiveChanged signal (from whichever service sends it) and the
  // compositor's display power-save mode, where the session has them.
  bool Watch(IPowerEvents* events) override
  {
    // An earlier watch is ended first, so that a change of listener does not deliver a signal
    // twice. The arguments must match those of the connect calls below, or QtDBus does not find
    // the subscriptions.
    if (watching_) {
      QDBusConnection bus = QDBusConnection::sessionBus();
      bus.disconnect(QString(), QString(), kScreenSaverService, QStringLiteral("ActiveChanged"), &signals_,
                     SLOT(OnActiveChanged(bool)));
      bus.disconnect(kDisplayConfigService, kDisplayConfigPath, kPropertiesInterface,
                     QStringLiteral("PropertiesChanged"), &signals_,
                     SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
      watching_ = false;
    }
    signals_.events = events;
    if (!events || !QCoreApplication::instance()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const bool saver = bus.connect(QString(), QString(), kScreenSaverService, QStringLiteral("ActiveChanged"),
                                   &signals_, SLOT(OnActiveChanged(bool)));
    const bool display = bus.connect(kDisplayConfigService, kDisplayConfigPath, kPropertiesInterface,
                                     QStringLiteral("PropertiesChanged"), &signals_,
                                     SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    // One subscription is enough to count as watching, and to need the disconnecting above next
    // time.
    watching_ = saver || display;
    return watching_;
  }

  // Through the compositor's power-save mode; the user's activity wakes the display elsewhere.
  bool WakeDisplay() override
  {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kDisplayConfigService, kDisplayConfigPath,
                                                       kPropertiesInterface, QStringLiteral("Set"));
    // Set takes the interface, the property and the value, which has to travel as a D-Bus variant.
    // 0 is the mode that MonitorStateOfMode reads as on.
    call.setArguments(
        {kDisplayConfigService, QStringLiteral("PowerSaveMode"), QVariant::fromValue(QDBusVariant(0))});
    if (bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage) return true;
    return SimulateUserActivity();
  }

private:
  // Without a bus this returns an error message, which makes the callers' QDBusReply invalid, so
  // they need no bus check of their own. A call blocks its thread for up to 5 seconds.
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
  // What the session's lists of inhibitors show.
  QString Reason() const
  {
    return activity_ == TPowerActivity::Burn ? QStringLiteral("Burning a disc")
                                             : QStringLiteral("Converting a DVD");
  }
  // Said once for each bus and each activity.
  void NoBus(bool system)
  {
    // Conversion uses bits 1 (system bus) and 2 (session bus), a burn 4 and 8. Example: a
    // conversion without a system bus sets logged_ to 1; a burn after it tests 4, logs its own
    // sentence and leaves 5.
    const unsigned bit = (system ? 1u : 2u) << (activity_ == TPowerActivity::Burn ? 2 : 0);
    if (logged_ & bit) return;
    logged_ |= bit;
    // Whole sentences: a bus's name is a word of the user's language too. A burn keeps no
    // display awake, so it never needs the session bus.
    if (activity_ == TPowerActivity::Burn && system)
      LogAdd(LK_INFO, "No system bus: the computer may sleep during the burn");
    else if (activity_ == TPowerActivity::Burn)
      LogAdd(LK_INFO, "No session bus: the computer may sleep during the burn");
    else if (system)
      LogAdd(LK_INFO, "No system bus: the computer may sleep during the conversion");
    else
      LogAdd(LK_INFO, "No session bus: the computer may sleep during the conversion");
  }
  QDBusUnixFileDescriptor sleepLock_;
  uint cookie_ = 0;
  TPowerActivity activity_ = TPowerActivity::Conversion;
  unsigned logged_ = 0;
  PowerSignals signals_;
  bool watching_ = false;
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
    // The argument is logind's interactive flag: with false, a request that would need the user to
    // authenticate fails instead of asking. A valid reply means that the request was accepted, not
    // that the computer is already off.
    QDBusReply<void> r = logind.call("PowerOff", false);
    if (!r.isValid()) {
      LogAddFmt(LK_ERROR, "Shut down refused: %s", {r.error().message().toStdString()});
      return false;
    }
    return true;
  }
};

} // namespace

// The signal receiver belongs to the thread that calls this, so that thread has to run the Qt
// event loop for reports to arrive.
std::unique_ptr<IPowerRequests> MakeSessionPowerRequests()
{
  return std::make_unique<SessionPowerRequests>();
}

std::unique_ptr<IPowerOff> MakeLogindPowerOff()
{
  return std::make_unique<LogindPowerOff>();
}

} // namespace qv

#include "session_services.moc"
