// Session lock and sleep notices: what the job does with them, its registration for the
// length of a run, and logind's signals on a private bus.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/session_notification.h"
#include "app/session_services.h"
#include "app_support.h"
#include "platform/settings_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Qt keeps referring to argc and argv, so they live as long as the application. Each test that
// needs an event loop calls this, and only the first call creates anything.
QCoreApplication& App()
{
  static int argc = 1;
  static char name[] = "session_notification_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Keeps the notices in order of arrival, so that a test can compare the whole sequence.
struct Recorder : ISessionNotificationSink
{
  std::vector<TSessionChange> seen;
  void SessionChanged(TSessionChange c) override { seen.push_back(c); }
};

TEST(SessionWatch, LockStateFollowsTheNoticesAndChangesOnlyOnChange)
{
  using C = TSessionChange;
  struct Case
  {
    const char* what;
    std::vector<C> notices;
    bool locked;
    std::vector<bool> changes;
  };
  // The last row, for example, sends three notices: the state stays locked, the change callback
  // fires once and three lines are logged.
  const Case cases[] = {
      {"lock", {C::Locked}, true, {true}},
      {"lock then unlock", {C::Locked, C::Unlocked}, false, {true, false}},
      {"repeated lock writes once", {C::Locked, C::Locked}, true, {true}},
      {"unlock while unlocked", {C::Unlocked}, false, {}},
      {"sleep leaves the lock alone", {C::Locked, C::Suspending, C::Resumed}, true, {true}},
  };
  // Each row has its own log, watch and list of changes, so neither counts nor lock state carry
  // over.
  for (const auto& c : cases) {
    LogLines log;
    TSessionWatch w;
    std::vector<bool> changes;
    w.OnSessionLockedChange = [&](bool v) { changes.push_back(v); };
    for (C n : c.notices)
      w.SessionChanged(n);
    EXPECT_EQ(w.SessionLocked(), c.locked) << c.what;
    EXPECT_EQ(changes, c.changes) << c.what;
    // Every notice is logged, repeated ones too.
    int logged = log.count_containing("Session locked") + log.count_containing("Session unlocked") +
                 log.count_containing("going to sleep") + log.count_containing("woke up");
    // Adds up the four possible texts: two Locked notices must give two lines although they cause
    // a single change.
    EXPECT_EQ(logged, int(c.notices.size())) << c.what;
  }
}

// A null service is a permitted argument and gives false, for registering and unregistering alike.
TEST(SessionWatch, RegistrationWithoutAServiceFails)
{
  TSessionWatch w;
  EXPECT_FALSE(SessionNotificationRegister(nullptr, w));
  EXPECT_FALSE(SessionNotificationUnregister(nullptr, w));
}

// A notification service that sends one lock notice as soon as it is registered.
struct FakeNotices : ISessionNotifications
{
  // Remembered so that Unregister can check it is handed the same sink that was registered.
  ISessionNotificationSink* sink = nullptr;
  int registered = 0, unregistered = 0;
  bool Register(ISessionNotificationSink& s) override
  {
    sink = &s;
    ++registered;
    // Sent from inside Register, before it returns, so the job has to be ready for notices by the
    // time it registers.
    s.SessionChanged(TSessionChange::Locked);
    return true;
  }
  bool Unregister(ISessionNotificationSink& s) override
  {
    EXPECT_EQ(&s, sink);
    sink = nullptr;
    ++unregistered;
    return true;
  }
};

TEST(SessionWatch, TheJobListensForTheLengthOfItsRun)
{
  // The config and runtime folders are redirected before the settings and the job are made, which
  // keeps the run apart from the user's own folders.
  const fs::path home = TestFolder("s1_session_home");
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", RuntimeFolder("s1_session_run").c_str(), 1);
  App();
  MemorySettingsStore store;
  PlatformKeyValueStore keys(store);
  TRunSettings settings("/opt/q", keys);
  settings.Settings().SetDefaults();
  TBatchPrompt prompt;
  FakeNotices notices;
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  services.session = &notices;
  LogLines log;
  TMainJob job(settings, services);
  // A default decision leaves the job no work, yet even this short run must register once and
  // unregister once.
  EXPECT_EQ(job.Run(TStartupDecision{}), EXIT_NOTHING_TO_DO);
  EXPECT_EQ(notices.registered, 1);
  EXPECT_EQ(notices.unregistered, 1);
  // The lock notice came during the run, and its state can still be read after the sink was
  // unregistered.
  EXPECT_TRUE(job.SessionLocked());
  EXPECT_EQ(log.count_containing("Session locked"), 1);

  // Without any service the run goes on the same.
  services.session = nullptr;
  // A second job is built from the changed services. No notice can reach it, so it stays unlocked,
  // and its exit code is the same as before.
  TMainJob alone(settings, services);
  EXPECT_EQ(alone.Run(TStartupDecision{}), EXIT_NOTHING_TO_DO);
  EXPECT_FALSE(alone.SessionLocked());
}

// logind's manager as far as the notices need it: the session of a process.
class FakeLogind : public QDBusVirtualObject
{
public:
  QString introspect(const QString&) const override { return {}; }
  // Whatever process is asked about, the answer is session "_7", which makes "_7" the own session
  // in the signals below. Returning false leaves other calls to Qt as not handled.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
  {
    if (m.member() != QLatin1String("GetSessionByPID")) return false;
    c.send(m.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/login1/session/_7"))));
    return true;
  }
};

// Ends its daemon in the destructor, so a failed ASSERT that leaves the test early doesn't leave
// the daemon running. Declared ahead of the objects that use the bus, it outlives them.
struct PrivateBus
{
  std::string address;
  long pid = 0;
  PrivateBus()
  {
    std::istringstream in(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    in >> address >> pid;
  }
  ~PrivateBus()
  {
    // The pid is 0 when the daemon's output couldn't be read, and kill with 0 would signal the
    // test's whole process group.
    if (pid > 0) kill(pid_t(pid), SIGTERM);
  }
};

// Processes events until done() holds or the time is up. It doesn't tell which of the two
// happened, so callers check the outcome themselves. A condition that is never true makes it a
// plain wait that still delivers events.
void Pump(const std::function<bool()>& done, int max_ms = 120000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!done() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(LogindNotices, SignalsOfTheOwnSessionAndOfSleepArrive)
{
  App();
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  // A named connection of the fake's own, apart from the one the notices open by address. The same
  // name closes it at the end.
  QDBusConnection logind = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "fake_logind");
  ASSERT_TRUE(logind.isConnected());
  // The fake answers on a thread of its own while the caller waits for it.
  QThread service;
  service.start();
  FakeLogind manager;
  manager.moveToThread(&service);
  // The object is in place before the service name is taken, so whoever finds the name also finds
  // something that answers.
  ASSERT_TRUE(logind.registerVirtualObject("/org/freedesktop/login1", &manager));
  ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
  // Sent over the connection that owns the service name, so the signals count as coming from that
  // service.
  auto send_signal = [&](const char* path, const char* iface, const char* name, QVariantList args = {}) {
    QDBusMessage s = QDBusMessage::createSignal(path, iface, name);
    s.setArguments(args);
    logind.send(s);
  };

  {
    auto notices = MakeLogindSessionNotifications(bus.address);
    Recorder sink;
    ASSERT_TRUE(notices->Register(sink));
    send_signal("/org/freedesktop/login1/session/_7", "org.freedesktop.login1.Session", "Lock");
    send_signal("/org/freedesktop/login1/session/_9", "org.freedesktop.login1.Session", "Lock"); // not ours
    // The argument is true before the sleep and false after it, which must arrive as Suspending
    // and Resumed.
    send_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    send_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false});
    send_signal("/org/freedesktop/login1/session/_7", "org.freedesktop.login1.Session", "Unlock");
    // Four of the five signals are meant for the sink. The 200 ms that follow leave time for a
    // fifth notice, which would mean that the lock of session "_9" got through.
    Pump([&] { return sink.seen.size() >= 4; });
    Pump([] { return false; }, 200);
    using C = TSessionChange;
    EXPECT_EQ(sink.seen, (std::vector<C>{C::Locked, C::Suspending, C::Resumed, C::Unlocked}));

    EXPECT_TRUE(notices->Unregister(sink));
    // Sent for the own session once more. After 300 ms of events the count must still be four, as
    // the sink is no longer registered.
    send_signal("/org/freedesktop/login1/session/_7", "org.freedesktop.login1.Session", "Lock");
    Pump([] { return false; }, 300);
    EXPECT_EQ(sink.seen.size(), 4u);
  }
  // The fake and its thread are locals, so the object is taken off the bus and the thread is
  // waited for before either is destroyed. Destroying a QThread that is still running ends the
  // program.
  logind.unregisterObject("/org/freedesktop/login1");
  service.quit();
  service.wait();
  QDBusConnection::disconnectFromBus("fake_logind");
}

TEST(LogindNotices, NoLogindOrNoBusGivesFalseAndALogLine)
{
  App();
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  struct Case
  {
    const char* what;
    std::string address;
    const char* line;
  };
  // In the first row the bus can be reached but nobody owns logind's name; in the second the
  // connection itself fails. The log line tells the two apart.
  const Case cases[] = {
      {"bus without logind", bus.address, "No login session"},
      {"no bus at all", "unix:path=/nonexistent/system_bus", "No system bus"},
  };
  for (const auto& c : cases) {
    LogLines log;
    auto notices = MakeLogindSessionNotifications(c.address);
    Recorder sink;
    EXPECT_FALSE(notices->Register(sink)) << c.what;
    EXPECT_EQ(log.count_containing(c.line), 1) << c.what;
    // After a failed Register there is nothing to undo, and Unregister says so with false.
    EXPECT_FALSE(notices->Unregister(sink)) << c.what;
  }
}

// The session's screen saver and the compositor's display settings as far as the power
// wishes need them; every call is recorded.
class FakeSessionDisplay : public QDBusVirtualObject
{
public:
  // Qt hands the object to its bus thread, and ends that thread, through locks of its own,
  // which the race detector does not see: the atomic shows it that the object was whole before
  // the calls, the lock that the calls were over before it goes.
  FakeSessionDisplay() { made_.store(true, std::memory_order_release); }
  ~FakeSessionDisplay() override { std::lock_guard lock(mutex_); }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
  {
    made_.load(std::memory_order_acquire);
    {
      std::lock_guard lock(mutex_);
      std::string call = m.member().toStdString();
      // Joins the method's name and its arguments with spaces, as in "SetActive false". A
      // property's new value arrives wrapped in a QDBusVariant, so it is unwrapped first; "Set
      // org.gnome.Mutter.DisplayConfig PowerSaveMode 0" ends with such a value.
      for (const QVariant& a : m.arguments())
        call +=
            " " +
            (a.canConvert<QDBusVariant>() ? a.value<QDBusVariant>().variant() : a).toString().toStdString();
      calls_.push_back(call);
    }
    // The reply goes out after the call is recorded, so a caller that waited for it can rely on
    // Called finding the call. The replies differ in type: a number for Inhibit, a bool for the
    // two Active calls, nothing for the rest.
    if (m.member() == QLatin1String("Inhibit"))
      c.send(m.createReply(QVariant::fromValue(uint(7))));
    else if (m.member() == QLatin1String("SetActive") || m.member() == QLatin1String("GetActive"))
      c.send(m.createReply(QVariant(false)));
    else
      c.send(m.createReply());
    return true;
  }
  // Compares the whole text, arguments included. The lock is needed because calls are recorded on
  // another thread than the one that asks.
  bool Called(const std::string& call) const
  {
    std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }

private:
  std::atomic<bool> made_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(SessionPower, TheScreenSaverStartingAndTheDisplayPoweringDownAreRefusedWhileHeld)
{
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  // Set before the power requests are made, so that they find this private bus as the session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  App();
  QDBusConnection session =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address), "fake_session");
  ASSERT_TRUE(session.isConnected());
  QThread service;
  service.start();
  FakeSessionDisplay fake;
  fake.moveToThread(&service);
  // One object serves both paths. It goes by the method's name alone, so the calls to both
  // services end up in one list.
  ASSERT_TRUE(session.registerVirtualObject("/org/freedesktop/ScreenSaver", &fake));
  ASSERT_TRUE(session.registerVirtualObject("/org/gnome/Mutter/DisplayConfig", &fake));
  ASSERT_TRUE(session.registerService("org.freedesktop.ScreenSaver"));
  ASSERT_TRUE(session.registerService("org.gnome.Mutter.DisplayConfig"));
  auto saver_started = [&] {
    QDBusMessage s = QDBusMessage::createSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                                "ActiveChanged");
    s << true;
    session.send(s);
  };
  auto display_mode = [&](int mode) {
    QDBusMessage s = QDBusMessage::createSignal("/org/gnome/Mutter/DisplayConfig",
                                                "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // PropertiesChanged carries the interface, the changed values and the names of invalidated
    // properties. The empty list is needed to complete the signal's signature.
    s << QStringLiteral("org.gnome.Mutter.DisplayConfig") << QVariantMap{{"PowerSaveMode", mode}}
      << QStringList();
    session.send(s);
  };

  {
    // Declared before the manager that holds a reference to it, so it is destroyed after it. The
    // block ends both while the fake still answers.
    auto platform = MakeSessionPowerRequests();
    // The display and the screen saver held (the system bus is none of this test's business).
    TPowerManager pm(*platform, TPowerWishes{false, true, true, false});
    // Checked without pumping events: the request must have reached the fake by the time the
    // manager's constructor returns.
    ASSERT_TRUE(fake.Called("Inhibit QuivandaDVD Converting a DVD"));
    saver_started();
    display_mode(3);
    // Waits for both answers together, since their order isn't laid down. The checks after it name
    // the one that is missing if time runs out.
    Pump([&] {
      return fake.Called("SetActive false") &&
             fake.Called("Set org.gnome.Mutter.DisplayConfig PowerSaveMode 0");
    });
    EXPECT_TRUE(fake.Called("SetActive false")) << "the screen saver ended again";
    EXPECT_TRUE(fake.Called("Set org.gnome.Mutter.DisplayConfig PowerSaveMode 0")) << "the display on again";
  }
  {
    // Nothing held: both pass.
    auto platform = MakeSessionPowerRequests();
    TPowerManager pm(*platform, TPowerWishes::None());
    std::vector<TMonitorPowerState> states;
    // Collects the reported states and leaves the bool as it was passed in. Modes 1 and 0 must
    // arrive in that order as MPS_LOWPOWER and MPS_ON.
    pm.OnMonitorPowerChange = [&](TPowerManager&, TMonitorPowerState s, bool&) { states.push_back(s); };
    display_mode(1);
    display_mode(0);
    Pump([&] { return states.size() >= 2; });
    EXPECT_EQ(states, (std::vector<TMonitorPowerState>{MPS_LOWPOWER, MPS_ON}));
  }
  // Both paths are released and the thread has ended before the fake, a local of this test, is
  // destroyed.
  session.unregisterObject("/org/freedesktop/ScreenSaver");
  session.unregisterObject("/org/gnome/Mutter/DisplayConfig");
  service.quit();
  service.wait();
  QDBusConnection::disconnectFromBus("fake_session");
}

} // namespace
} // namespace qv::test
