// Remote-control commands over a private session bus, and a run without any bus.
#include "app/remote_control.h"
#include "app_support.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace qv::test {
namespace {

// Writes down each call as a word, in order of arrival, so one comparison checks the commands,
// their order and their number. The bool setters give a different word for each value, so a
// swapped argument shows up as well.
struct Target : IRemoteTarget
{
  std::vector<std::string> done;
  void SetPaused(bool v) override { done.push_back(v ? "pause" : "resume"); }
  void CloseMain() override { done.push_back("close"); }
  void Halt() override { done.push_back("halt"); }
  void SetShutdownWhenDone(bool v) override { done.push_back(v ? "shutdown on" : "shutdown off"); }
  void SetCloseWhenDone(bool v) override { done.push_back(v ? "close on" : "close off"); }
};

// QCoreApplication keeps referring to argc and argv, so these are static like the application
// itself. The first call builds it and later calls return the same one, as a process may hold only
// one.
QCoreApplication& App()
{
  static int argc = 1;
  static char name[] = "remote_bus_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TEST(RemoteBus, CommandsReachTheAddressedInstance)
{
  // A private bus of this test; its daemon is ended at the end.
  std::string out = RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1");
  // With --fork the command returns while the daemon runs on. It prints the address first and the
  // pid second, the order in which they are read back.
  std::istringstream in(out);
  std::string address;
  long pid = 0;
  in >> address >> pid;
  ASSERT_FALSE(address.empty());
  ASSERT_GT(pid, 0);
  // Has to come before the remote control is built; the dbus-send processes inherit it too and so
  // reach the same daemon.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  App();
  {
    // The inner block ends the remote control before its bus is killed. Number 2 matches the ".i2"
    // and "/2" in the name and path that send uses.
    TRemoteControl rc(2);
    ASSERT_TRUE(rc.Connected());
    Target target;
    rc.SetTarget(&target);
    rc.Broadcast(RC_CONVERSION_STARTED, 0);
    auto send = [](long long wparam, long long lparam) {
      RunCommand("dbus-send --session --type=method_call --dest=org.quivanda.QuivandaDVD.i2 "
                 "/org/quivanda/QuivandaDVD/2 org.quivanda.QuivandaDVD.Remote.Command int64:" +
                 std::to_string(wparam) + " int64:" + std::to_string(lparam));
    };
    // RunCommand holds up its caller, so the sending has a thread of its own and this one stays
    // free to process events. For instance 2 the first argument is 2 * 256 + 1 = 513; 257 belongs
    // to instance 1 and must be ignored.
    std::thread sender([&] {
      send(2 * 256 + 1, RCC_PAUSE);
      send(1 * 256 + 1, RCC_RESUME); // another instance's
      send(2 * 256 + 1, 3);          // no such command
      send(2 * 256 + 1, RCC_SHUTDOWN_ON);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (target.done.size() < 2 && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sender.join();
    // The loop above stops at two entries, so about 200 ms more are given for a wrongly accepted
    // command to show itself.
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(target.done, (std::vector<std::string>{"pause", "shutdown on"}));
  }
  kill(pid_t(pid), SIGTERM);
}

TEST(RemoteBus, WithoutABusTheProgramGoesOn)
{
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  App();
  TRemoteControl rc(0);
  EXPECT_FALSE(rc.Connected());
  // Nothing is expected of these calls but that they return without a connection.
  rc.Broadcast(RC_CONVERSION_PROGRESS, 100);
  Target t;
  rc.SetTarget(&t);
}

} // namespace
} // namespace qv::test
