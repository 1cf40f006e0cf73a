// Power wishes while converting, remote-control commands, the status report, instance
// indexes and settings overrides that last for one run.
#include "app/instances.h"
#include "app/remote_control.h"
#include "app/run_settings.h"
#include "app/session_services.h"
#include "app/status_report.h"
#include "app/system_report.h"
#include "common/log_capture.h"
#include "common/test_folder.h"
#include "foundation/command_line.h"
#include "foundation/cpu_info.h"
#include "foundation/thread_pool.h"
#include "platform/settings_store.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace qv {
namespace {

// Checks power wishes, remote commands, the status report, instance slots and run settings by
// recording what each service does and comparing the record. For TPowerManager the traffic runs
// both ways: wishes go down through FakePower::Apply, and reports come back through the events
// pointer that Watch stored. Settings go through a MemorySettingsStore, so a second object built
// on the same store sees just what the first one saved. Some tests touch the real process: they
// set environment variables before making the object that depends on them, read the CPU affinity
// mask, or change the shared CoreLimit and put it back.
struct FakePower : IPowerRequests
{
  // One entry per Apply, in the order system, display, screen saver; the last entry is the state
  // in force. (true, false, false) keeps the computer awake but lets the display and screen saver
  // go their way.
  std::vector<std::tuple<bool, bool, bool>> calls;
  bool saver_running = false;
  std::vector<std::string> saver;
  bool Apply(bool s, bool d, bool ss) override
  {
    calls.emplace_back(s, d, ss);
    return true;
  }
  bool ScreenSaverActive(bool& active) override
  {
    active = saver_running;
    return true;
  }
  bool SetScreenSaverActive(bool active) override
  {
    // The screen saver starts only when nothing holds it off.
    const bool held = !calls.empty() && (std::get<1>(calls.back()) || std::get<2>(calls.back()));
    // The system hold, the first member of the tuple, does not count here. A start made while the
    // display or saver is held is recorded under its own text, so a manager that forgets to
    // release first fails the comparison.
    saver.push_back(active ? (held ? "start while held" : "start") : "stop");
    // A stop takes effect in any state, a start only without a hold; a refused start leaves
    // saver_running as it was.
    if (!active || !held) saver_running = active;
    return true;
  }
  bool SimulateUserActivity() override
  {
    saver.push_back("activity");
    return true;
  }
  // Not owned. The tests call through it as the platform would, so it is valid only while the
  // manager that registered itself is alive.
  IPowerEvents* events = nullptr;
  bool Watch(IPowerEvents* e) override
  {
    events = e;
    return true;
  }
  bool WakeDisplay() override
  {
    saver.push_back("wake");
    return true;
  }
};

TEST(PowerManager, ANewManagerHoldsTheSystemDisplayAndScreenSaver)
{
  FakePower fake;
  {
    TPowerManager pm(fake);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls.back(), std::make_tuple(true, true, true));
    EXPECT_TRUE(pm.system_required() && pm.display_required() && pm.screensaver_disabled());
    EXPECT_FALSE(pm.awaymode_required());
    // Starting the screen saver sets the hold aside for the moment, then takes it again.
    pm.start_screen_saver();
    // The exact text shows that the hold was withdrawn before the start: with (true, true, true)
    // still in force the entry would read "start while held".
    EXPECT_EQ(fake.saver, std::vector<std::string>{"start"});
    EXPECT_TRUE(pm.Screen_Saver_Running());
    EXPECT_EQ(fake.calls.back(), std::make_tuple(true, true, true));
    // Giving up the wish leaves the running screen saver alone; turning the wish off ends it.
    pm.Setdisplay_required(false);
    EXPECT_TRUE(pm.Screen_Saver_Running());
    pm.Setscreensaver_disabled(false);
    EXPECT_FALSE(pm.Screen_Saver_Running());
    EXPECT_EQ(fake.saver.back(), "stop");
    EXPECT_TRUE(pm.reset_display_idle_timer());
    EXPECT_TRUE(pm.reset_system_idle_timer());
    EXPECT_EQ(fake.saver.back(), "activity");
  }
  // The fake outlives the manager's inner scope, so it can still show the last Apply made by the
  // destructor.
  EXPECT_EQ(fake.calls.back(), std::make_tuple(false, false, false)) << "withdrawn when destroyed";
  // A platform that cannot tell has no screen saver running.
  struct Mute : IPowerRequests
  {
    bool Apply(bool, bool, bool) override { return true; }
  } mute;
  // Mute overrides Apply alone, so the base class answers every other request. The manager must
  // turn those answers into "not running" and "not done".
  TPowerManager quiet(mute);
  EXPECT_FALSE(quiet.Screen_Saver_Running());
  EXPECT_FALSE(quiet.reset_display_idle_timer());
}

TEST(PowerManager, AwakeExactlyWhileConverting)
{
  FakePower fake;
  {
    TPowerManager pm(fake, TPowerWishes::None());
    // Even a manager without wishes makes one Apply at its start, so the platform's state is known
    // from the beginning.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls.back(), std::make_tuple(false, false, false));
    pm.SetConverting(true, false);
    EXPECT_EQ(fake.calls.back(), std::make_tuple(true, false, false));
    pm.SetConverting(true, true);
    EXPECT_EQ(fake.calls.back(), std::make_tuple(true, true, true)) << "preview shown: display too";
    // Taken while converting with the preview shown. The system wish is already on by then, so
    // neither the repeated SetConverting nor Setsystem_required(true) may add a call.
    const auto n = fake.calls.size();
    pm.SetConverting(true, true);
    pm.Setsystem_required(true);
    EXPECT_EQ(fake.calls.size(), n) << "no platform call for an unchanged wish";
    // The preview flag means nothing once converting is false. The system wish set by hand during
    // the conversion ends with it too, hence three times false.
    pm.SetConverting(false, true);
    EXPECT_EQ(fake.calls.back(), std::make_tuple(false, false, false));
    // Gives the destructor something to withdraw; without it the check after the scope would
    // already pass on the entry left by SetConverting(false, true).
    pm.Setsystem_required(true);
  }
  EXPECT_EQ(fake.calls.back(), std::make_tuple(false, false, false)) << "withdrawn when destroyed";
}

// Without the buses the log says what may be interrupted: the conversion, or the burn that
// follows it, each once.
TEST(PowerManager, WithoutBusesTheLogNamesWhatMaySleep)
{
  // The socket path does not exist, so connecting fails. Both variables must be set before the
  // power requests are made, or a real bus of the machine could answer.
  const std::string nowhere = "unix:path=" + (test::TestFolder("no_buses") / "none").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  // QCoreApplication keeps referring to argc and argv, so they are locals that outlive it and hold
  // at least the program name.
  int argc = 1;
  char name[] = "session_services_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const std::unique_ptr<IPowerRequests> session = MakeSessionPowerRequests();
  test::LogCapture log;
  TPowerManager pm(*session, TPowerWishes::None());
  // With the preview shown both the system and the display are wanted, so both missing buses are
  // reported. The burn that follows adds a line for the system bus only.
  pm.SetConverting(true, true);
  pm.SetConverting(false, true);
  pm.SetBurning(true);
  pm.SetBurning(false);
  // A second conversion, there to show that its lines are not repeated: the list still ends with
  // the burn.
  pm.SetConverting(true, false);
  pm.SetConverting(false, false);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "No system bus: the computer may sleep during the conversion",
                             "No session bus: the computer may sleep during the conversion",
                             "No system bus: the computer may sleep during the burn",
                         }));
}

// The session's reports of the screen saver starting and of the display powering down:
// refused while the wishes hold them off, as the handlers decide, and never the manager's own
// start of the screen saver.
TEST(PowerManager, ScreenSaverAndDisplayReportsFollowTheWishesAndHandlers)
{
  // kNone leaves both handlers unset, so the wishes alone decide. kAllow and kRefuse answer the
  // same way whatever the wishes say.
  enum Handler
  {
    kNone,
    kAllow,
    kRefuse
  };
  struct Case
  {
    const char* what;
    bool held; // screensaver_disabled and display_required
    Handler handler;
    TMonitorPowerState state;
    // Expected answers to the two reports, true for a refusal. Powering on is not refused by a
    // hold, as the third row shows, but a handler can still refuse it, as the last row shows.
    bool saver_refused, display_refused;
  } cases[] = {
      {"held, off", true, kNone, MPS_OFF, true, true},
      {"held, low power", true, kNone, MPS_LOWPOWER, true, true},
      {"held, powering on", true, kNone, MPS_ON, true, false},
      {"not held", false, kNone, MPS_OFF, false, false},
      {"not held, handlers refuse", false, kRefuse, MPS_OFF, true, true},
      {"held, handlers allow", true, kAllow, MPS_OFF, false, false},
      {"not held, handlers refuse power on", false, kRefuse, MPS_ON, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePower fake;
    TPowerManager pm(fake, c.held ? TPowerWishes{} : TPowerWishes::None());
    ASSERT_EQ(fake.events, &pm) << "the manager listens from its start";
    std::vector<std::string> seen;
    if (c.handler != kNone) {
      pm.OnScreenSave = [&](TPowerManager& sender, bool& disable) {
        EXPECT_EQ(&sender, &pm);
        // The argument arrives holding the answer the wishes give. It is recorded before it is
        // overwritten, otherwise the record would show the handler's own answer.
        seen.push_back(disable ? "saver held" : "saver free");
        disable = c.handler == kRefuse;
      };
      pm.OnMonitorPowerChange = [&](TPowerManager&, TMonitorPowerState state, bool& need_display) {
        EXPECT_EQ(state, c.state);
        seen.push_back(need_display ? "display needed" : "display free");
        need_display = c.handler == kRefuse;
      };
    }
    EXPECT_EQ(fake.events->ScreenSaveRequested(), c.saver_refused);
    EXPECT_EQ(fake.events->MonitorPowerRequested(c.state), c.display_refused);
    // A refusal must also undo what the session began: "stop" for the saver, "wake" for the
    // display, in the order of the two reports. The first row gives both, "held, powering on"
    // gives only "stop", and "not held, off" gives an empty list.
    std::vector<std::string> platform;
    if (c.saver_refused) platform.push_back("stop");
    if (c.display_refused) platform.push_back("wake");
    EXPECT_EQ(fake.saver, platform);
    if (c.handler != kNone) {
      // Each handler is asked exactly once, the saver's first.
      EXPECT_EQ(seen, (std::vector<std::string>{c.held ? "saver held" : "saver free",
                                                c.held ? "display needed" : "display free"}));
    }
  }

  // The manager's own start passes its hold once; the next start is refused again.
  FakePower fake;
  {
    TPowerManager pm(fake);
    pm.start_screen_saver();
    EXPECT_FALSE(fake.events->ScreenSaveRequested());
    EXPECT_TRUE(fake.events->ScreenSaveRequested());
    EXPECT_EQ(fake.saver, (std::vector<std::string>{"start", "stop"}));
  }
  // The manager's end passes a null pointer to Watch; otherwise the platform would keep calling a
  // destroyed object.
  EXPECT_EQ(fake.events, nullptr) << "no reports after the manager is gone";
}

// Writes down each action as a word, so one list shows both which actions a command led to and
// their order.
struct FakeTarget : IRemoteTarget
{
  std::vector<std::string> done;
  void SetPaused(bool v) override { done.push_back(v ? "pause" : "resume"); }
  void CloseMain() override { done.push_back("close"); }
  void Halt() override { done.push_back("halt"); }
  void SetShutdownWhenDone(bool v) override { done.push_back(v ? "shutdown on" : "shutdown off"); }
  void SetCloseWhenDone(bool v) override { done.push_back(v ? "close on" : "close off"); }
};

TEST(RemoteControl, CommandsAddressedToThisInstanceOnly)
{
  // The first number carries the instance index above its low byte: 2 * 256 + 1 = 513 is a command
  // for index 2, and 257 is one for index 1. The low byte must be 1 for a command.
  EXPECT_EQ(DecodeRemoteCommand(2 * 256 + 1, RCC_PAUSE, 2), RCC_PAUSE);
  EXPECT_FALSE(DecodeRemoteCommand(1 * 256 + 1, RCC_PAUSE, 2)) << "another instance";
  EXPECT_FALSE(DecodeRemoteCommand(2 * 256 + 3, RCC_PAUSE, 2)) << "a broadcast code";
  // Here 1 = 0 * 256 + 1 does address instance 0, so these four are refused for the command number
  // alone.
  EXPECT_FALSE(DecodeRemoteCommand(1, 2, 0));
  EXPECT_FALSE(DecodeRemoteCommand(1, 3, 0));
  EXPECT_FALSE(DecodeRemoteCommand(1, 17, 0));
  EXPECT_FALSE(DecodeRemoteCommand(1, -1, 0));

  FakeTarget t;
  // Ten commands go in and eight actions come out: RCC_SHOW_LOG and RCC_TRAY_ON leave the target
  // untouched.
  for (int c : {RCC_PAUSE, RCC_RESUME, RCC_SHUTDOWN_ON, RCC_SHUTDOWN_OFF, RCC_CLOSE_ON_END_ON,
                RCC_CLOSE_ON_END_OFF, RCC_CLOSE, RCC_HALT, RCC_SHOW_LOG, RCC_TRAY_ON})
    ExecuteRemoteCommand(TRemoteCommand(c), t);
  EXPECT_EQ(t.done, (std::vector<std::string>{"pause", "resume", "shutdown on", "shutdown off", "close on",
                                              "close off", "close", "halt"}));
}

TEST(StatusReport, ValuesUnderTheProgramKey)
{
  MemorySettingsStore store;
  TStatusReport r(store);
  r.SetCompletion("idle");
  r.SetCompletion("converting");
  r.SetDvdFolder("/w/QuivandaDVD/holiday");
  EXPECT_EQ(r.Read("Completion_Status"), "converting");
  // Reads past TStatusReport, straight from the store, which pins the root, the key path and the
  // value name.
  auto v = store.ReadValue(SettingsRoot::CurrentUser, "software\\QEL\\quivandadvd\\4.0", "dvd_folder");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->AsString(), "/w/QuivandaDVD/holiday");
}

TEST(RunSettings, OverridesAreNotPersisted)
{
  MemorySettingsStore store;
  PlatformKeyValueStore keys(store);
  {
    // Stores the baseline, 4300 and true, that the overrides must not replace. The scope ends
    // here, so only the store carries it on.
    TRunSettings first("/opt/q", keys);
    first.Load();
    first.Settings().Enc_target_size = 4300;
    first.Settings().Burn_On_Dvd = true;
    first.Save();
  }
  TRunSettings run("/opt/q", keys);
  run.Load();
  run.ApplyOverrides(TCmdLine({"targetsize=8100", "burn=false", "priority=2"}));
  EXPECT_EQ(run.Settings().Enc_target_size, 8100);
  EXPECT_FALSE(run.Settings().Burn_On_Dvd);
  // The user changes another setting during the run; saving keeps that change only.
  run.Settings().Gen_Default_Project_Name = "Trip";
  // Save has to write the new name yet keep the stored 4300 where the run uses 8100, so it cannot
  // simply write out the values in force.
  run.Save();
  EXPECT_EQ(run.Settings().Enc_target_size, 8100) << "still in force for this run";

  TRunSettings next("/opt/q", keys);
  next.Load();
  EXPECT_EQ(next.Settings().Enc_target_size, 4300);
  EXPECT_TRUE(next.Settings().Burn_On_Dvd);
  EXPECT_EQ(next.Settings().Enc_Conversion_priority, tpNormal);
  EXPECT_EQ(next.Settings().Gen_Default_Project_Name, "Trip");
}

TEST(RunSettings, WorkingFolderKeepsSlashesAndHasADefault)
{
  MemorySettingsStore store;
  PlatformKeyValueStore keys(store);
  TRunSettings run("/opt/q", keys);
  // The closing slash is dropped while the blank inside the name stays.
  run.Settings().SetGen_Workingfolder("/data/dvd work/");
  EXPECT_EQ(run.WorkingFolder(), "/data/dvd work");
  run.Settings().SetGen_Workingfolder("");
  EXPECT_EQ(std::filesystem::path(run.WorkingFolder()).filename(), "QuivandaDVD");
}

TEST(Instances, IndexesAreTakenInOrderAndFreedAtEnd)
{
  // A runtime folder of its own, set before the first slot is made, keeps slots taken elsewhere
  // from shifting the indexes.
  const auto dir = test::RuntimeFolder("app_instances_runtime");
  std::filesystem::create_directories(dir);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto a = std::make_unique<TInstanceSlot>();
  auto b = std::make_unique<TInstanceSlot>();
  EXPECT_EQ(a->Index(), 0);
  EXPECT_EQ(b->Index(), 1);
  a.reset();
  TInstanceSlot c;
  EXPECT_EQ(c.Index(), 0) << "a freed index is taken again";
  std::vector<std::unique_ptr<TInstanceSlot>> more;
  // b holds 1 and c holds 0, so the first four of these take 2, 3, 4 and 5, and the fifth finds
  // nothing left and gets -1 instead of an error.
  for (int i = 0; i < 5; ++i)
    more.push_back(std::make_unique<TInstanceSlot>());
  EXPECT_EQ(more[3]->Index(), 5);
  EXPECT_EQ(more[4]->Index(), -1) << "at most six";
}

TEST(Instances, HandOverReachesTheRunningInstance)
{
  const auto dir = test::RuntimeFolder("app_handover_runtime");
  std::filesystem::create_directories(dir);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(HandOverTo(3, {"/a.mp4"}).outcome, THandOverResult::NO_INSTANCE) << "nobody listens";
  // The callback writes got and the test reads it, possibly from different threads, so both take
  // this lock. Both objects are declared before the server because the callback refers to them.
  std::mutex lock;
  std::vector<std::vector<std::string>> got;
  THandOverServer server(3, [&](const std::vector<std::string>& files) {
    std::lock_guard g(lock);
    got.push_back(files);
    return THandOverReply{true, {}};
  });
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(HandOverTo(3, {"/v/a b.mp4", "/v/c.mkv"}).outcome, THandOverResult::TAKEN);
  // Declared after the server, so it is released before the server is destroyed.
  std::lock_guard g(lock);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"/v/a b.mp4", "/v/c.mkv"}));
}

TEST(SystemReport, InstructionSetAndTuningLines)
{
  auto cpu = [](std::initializer_list<TSSEFeature> sse, bool mmx, bool now3d) {
    TCpuInfo c;
    for (auto f : sse)
      c.SSESupport.insert(f);
    c.HasMMX = mmx;
    c.Has3DNow = now3d;
    return c;
  };
  // The cases run down the ranking: SSE4.2, SSE3, 3DNow, SSE2, MMX, none. 3DNow loses to SSE3 but
  // wins over SSE2, which the third and fourth cases show by changing only that flag.
  EXPECT_EQ(SupportedInstructionSetText(cpu({SF_SSE, SF_SSE2, SF_SSE3, SF_SSE42}, true, false)), "sse4");
  EXPECT_EQ(SupportedInstructionSetText(cpu({SF_SSE, SF_SSE2, SF_SSE3}, true, true)), "sse3");
  EXPECT_EQ(SupportedInstructionSetText(cpu({SF_SSE, SF_SSE2}, true, true)), "3DNow");
  EXPECT_EQ(SupportedInstructionSetText(cpu({SF_SSE, SF_SSE2}, true, false)), "sse2");
  EXPECT_EQ(SupportedInstructionSetText(cpu({}, true, false)), "MMX");
  EXPECT_EQ(SupportedInstructionSetText(cpu({}, false, false)), "Pentium (no MMX)");

  TCpuInfo c;
  const char name[] = "  Fast CPU 3000   ";
  // Copies 18 characters without the closing zero. The blanks on both sides must be gone from the
  // text.
  std::copy(name, name + sizeof name - 1, c.ProcessorName.begin());
  // The processor's logical-id field is a bound (254 in some virtual machines), not a count:
  // the line counts the processors the program may run on.
  c.LogicalCores = 254;
  c.ProcessProcessors = 8;
  c.SystemProcessors = 16;
  c.HyperThreading = true;
  EXPECT_EQ(ProcessorTuningText(c), "Tuning Performances for Fast CPU 3000 with 8 logical core(s)");
  c.HyperThreading = false;
  EXPECT_EQ(ProcessorTuningText(c), "Tuning Performances for Fast CPU 3000 with 8 core(s) CPU");

  cpu_set_t mine;
  // 0 means the calling thread, so the test also holds where the process is limited to some of the
  // processors.
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const std::string line = ProcessorTuningText(CpuInfo());
  // The blanks around the number keep 8 from being found in 80.
  EXPECT_NE(line.find(" with " + std::to_string(CPU_COUNT(&mine)) + " "), std::string::npos) << line;
}

TEST(SystemReport, CoreLimitLiftedOnRequest)
{
  MemorySettingsStore store;
  // CoreLimit is shared by the whole process. The checks below are EXPECTs, which do not leave the
  // test, so the restore at the end is reached.
  const auto before = CoreLimit.load();
  EXPECT_FALSE(ApplyCoreLimitUnlock(store));
  EXPECT_EQ(CoreLimit.load(), before);
  store.CreateKey(SettingsRoot::CurrentUser, kProgramSettingsKey);
  store.WriteValue(SettingsRoot::CurrentUser, kProgramSettingsKey, "unlock_core_limit",
                   SettingsValue::FromDword(0));
  EXPECT_FALSE(ApplyCoreLimitUnlock(store));
  store.WriteValue(SettingsRoot::CurrentUser, kProgramSettingsKey, "unlock_core_limit",
                   SettingsValue::FromDword(1));
  EXPECT_TRUE(ApplyCoreLimitUnlock(store));
  EXPECT_EQ(CoreLimit.load(), 0);
  CoreLimit.store(before);
}

} // namespace
} // namespace qv
