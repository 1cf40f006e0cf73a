/*
 * Turns logind's D-Bus signals into session changes for one sink at a time. Register finds this
 * process's session object and subscribes to its Lock and Unlock signals and to the manager's
 * PrepareForSleep; a small QObject then passes them to the sink from the Qt event loop.
 * TSessionWatch is such a sink: it logs the notices, keeps the locked state and fires an event
 * when that changes. The service holds the sink by plain pointer, so the sink must be
 * unregistered, or the service destroyed, before the sink goes.
 */
#include "app/session_notification.h"

#include "foundation/log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include <cstdlib>
#include <unistd.h>

namespace qv {

bool SessionNotificationRegister(ISessionNotifications* service, ISessionNotificationSink& window)
{
  return service && service->Register(window);
}

bool SessionNotificationUnregister(ISessionNotifications* service, ISessionNotificationSink& window)
{
  return service && service->Unregister(window);
}

// The state is stored before the event fires, so a handler that reads SessionLocked sees the new
// value. A repeated notice is logged again by SessionChanged but fires nothing here.
void TSessionWatch::SetSessionLocked(bool v)
{
  if (v == locked_) return;
  locked_ = v;
  if (OnSessionLockedChange) OnSessionLockedChange(v);
}

void TSessionWatch::SessionChanged(TSessionChange change)
{
  switch (change) {
  case TSessionChange::Locked:
    LogAdd(LK_INFO, "Session locked");
    SetSessionLocked(true);
    break;
  case TSessionChange::Unlocked:
    LogAdd(LK_INFO, "Session unlocked");
    SetSessionLocked(false);
    break;
  case TSessionChange::Suspending:
    LogAdd(LK_WARNING, "The computer is going to sleep");
    break;
  case TSessionChange::Resumed:
    LogAdd(LK_INFO, "The computer woke up");
    break;
  }
}

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");

// Receives logind's signals and hands them to the sink.
class LogindSignals : public QObject
{
  Q_OBJECT
public:
  // Null while nobody is registered; a signal delivered then is dropped.
  ISessionNotificationSink* sink = nullptr;

public Q_SLOTS:
  void OnLock()
  {
    if (sink) sink->SessionChanged(TSessionChange::Locked);
  }
  void OnUnlock()
  {
    if (sink) sink->SessionChanged(TSessionChange::Unlocked);
  }
  // logind sends this signal twice: with true before the sleep and with false after it.
  void OnPrepareForSleep(bool going)
  {
    if (sink) sink->SessionChanged(going ? TSessionChange::Suspending : TSessionChange::Resumed);
  }
};

class LogindSessionNotifications : public ISessionNotifications
{
public:
  explicit LogindSessionNotifications(std::string address) : address_(std::move(address)) {}

  // Disconnect comes first because it still needs the connection. The system bus connection is
  // shared by the whole process, so only the privately named one is closed.
  ~LogindSessionNotifications() override
  {
    Disconnect();
    if (!address_.empty()) QDBusConnection::disconnectFromBus(kConnectionName);
  }

  bool Register(ISessionNotificationSink& sink) override
  {
    // A new registration replaces the earlier one. The earlier sink is let go even when the steps
    // below fail.
    Disconnect();
    if (!QCoreApplication::instance()) {
      LogAdd(LK_INFO, "No event loop: session notifications are off");
      return false;
    }
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) {
      LogAdd(LK_INFO, "No system bus: session notifications are off");
      return false;
    }
    QString error;
    const QString session = OwnSession(bus, error);
    if (session.isEmpty()) {
      LogAddFmt(LK_INFO, "No login session: session notifications are off (%s)", {error.toStdString()});
      return false;
    }
    signals_.sink = &sink;
    bool ok = bus.connect(kLogind, session, kSession, QStringLiteral("Lock"), &signals_, SLOT(OnLock()));
    ok = bus.connect(kLogind, session, kSession, QStringLiteral("Unlock"), &signals_, SLOT(OnUnlock())) && ok;
    ok = bus.connect(kLogind, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), &signals_,
                     SLOT(OnPrepareForSleep(bool))) &&
         ok;
    if (!ok) {
      LogAdd(LK_WARNING, "Session notifications cannot be received");
      Disconnect();
      return false;
    }
    session_ = session;
    return true;
  }

  bool Unregister(ISessionNotificationSink& sink) override
  {
    // A window that is not the current sink must not end another's registration.
    if (signals_.sink != &sink) return false;
    Disconnect();
    return true;
  }

private:
  static constexpr const char* kConnectionName = "qv_session_notifications";

  // connectToBus returns the existing connection when the name is already in use, so Register and
  // Disconnect work on the same one.
  QDBusConnection Bus() const
  {
    if (address_.empty()) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(QString::fromStdString(address_),
                                         QString::fromLatin1(kConnectionName));
  }

  // The session object of this process: by its process id, else by $XDG_SESSION_ID.
  static QString OwnSession(QDBusConnection& bus, QString& error)
  {
    // Each question blocks for up to 5 seconds, so a silent logind can hold Register for about
    // ten. After a successful second question error still holds the first one's failure; it counts
    // only when the returned path is empty.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
    call << uint(getpid());
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      return reply.arguments().first().value<QDBusObjectPath>().path();
    error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    // Without logind on the bus the second question would fail in the same way, so it is not
    // asked.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) return {};
    // logind may tie this process to no session although the environment it inherited names one.
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id) return {};
    call = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("GetSession"));
    call << QString::fromUtf8(id);
    reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      return reply.arguments().first().value<QDBusObjectPath>().path();
    error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return {};
  }

  void Disconnect()
  {
    if (signals_.sink && !session_.isEmpty()) {
      QDBusConnection bus = Bus();
      // QtDBus finds a subscription by its arguments, so these must stay the same as in Register.
      bus.disconnect(kLogind, session_, kSession, QStringLiteral("Lock"), &signals_, SLOT(OnLock()));
      bus.disconnect(kLogind, session_, kSession, QStringLiteral("Unlock"), &signals_, SLOT(OnUnlock()));
      bus.disconnect(kLogind, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), &signals_,
                     SLOT(OnPrepareForSleep(bool)));
    }
    signals_.sink = nullptr;
    session_.clear();
  }

  std::string address_;
  LogindSignals signals_;
  QString session_;
};

} // namespace

// Opens no bus yet; that waits for Register.
std::unique_ptr<ISessionNotifications> MakeLogindSessionNotifications(const std::string& bus_address)
{
  return std::make_unique<LogindSessionNotifications>(bus_address);
}

} // namespace qv

#include "session_notification.moc"
