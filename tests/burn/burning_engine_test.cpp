/*
 * Tests TBurningEngine over FakeBurnBackend, whose shared FakeBurnState sets the answers and
 * records the calls received. Rig joins the two and collects what the engine reports through
 * OnNotify and, on request, OnLog. Events come either from a test calling Emit or from the fake's
 * own thread during a burn; with a hook they pass through an OwnerQueue and are handled when the
 * test pumps it. The tests cover an absent or refused back end, forwarded calls, media and speed
 * texts, the flags derived from events, failing handlers, and the burn's run, abort and teardown.
 */
#include "burn/burning_engine.h"
#include "burn/fake_backend_support.h"
#include "common/log_capture.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

using test::FakeBurnBackend;
using test::FakeBurnState;
using test::OwnerQueue;

struct Notified
{
  std::uint32_t Type;
  std::uint32_t Data;
  // Memberwise equality lets a test compare a whole event sequence in one expectation.
  bool operator==(const Notified&) const = default;
};

struct Logged
{
  TLog_Kind Kind;
  std::string Text;
};

// An engine over the fake back end that records what it reports.
struct Rig
{
  explicit Rig(TBurningEngine::THook hook = {},
               std::shared_ptr<FakeBurnState> state = std::make_shared<FakeBurnState>())
      : S(std::move(state))
  {
    // The state is shared, so a test can prepare it before construction, change it during the run,
    // and still read it after the engine has destroyed the back end.
    auto backend = std::make_unique<FakeBurnBackend>(S);
    // The plain pointer is taken before ownership moves to the engine, and is valid only while the
    // engine lives.
    Backend = backend.get();
    Engine = std::make_unique<TBurningEngine>(std::move(backend), "", std::move(hook));
    // The handler captures `this`, so a Rig must stay where it was constructed. It is set after
    // the engine's construction, so nothing notified during Init is recorded.
    Engine->SetOnNotify([this](TAbstractHeadlessEngine& sender, std::uint32_t type, std::uint32_t data) {
      EXPECT_EQ(&sender, Engine.get());
      Events.push_back({type, data});
      Threads.push_back(std::this_thread::get_id());
    });
  }
  // Capturing is optional because it changes the event stream: without an OnLog handler, log lines
  // arrive in Events as BE_LOG.
  void CaptureLog()
  {
    Engine->SetOnLog(
        [this](TAbstractHeadlessEngine&, TLog_Kind kind, std::string_view text, FormatArgs args) {
          // Back-end lines arrive as finished text, with no format arguments to fill in.
          EXPECT_EQ(args.size(), 0u);
          // The view need not outlive the callback, so the text is copied.
          Log.push_back({kind, std::string(text)});
        });
  }
  // Looks at the last event only, so it turns false again if anything follows BE_DONE.
  bool Ended() const { return !Events.empty() && Events.back().Type == BE_DONE; }

  std::shared_ptr<FakeBurnState> S;
  FakeBurnBackend* Backend = nullptr;
  std::unique_ptr<TBurningEngine> Engine;
  std::vector<Notified> Events;
  // Filled together with Events, so the entry at an index names the thread that delivered the
  // event at that index.
  std::vector<std::thread::id> Threads;
  std::vector<Logged> Log;
};

// Every operation's answer when there is nothing to burn with: a start call still ends, with
// its end event, so that nobody waits for it.
void ExpectNothingAvailable(TBurningEngine& e)
{
  EXPECT_FALSE(e.Zav_Available());
  EXPECT_EQ(e.GetWriterCount(), -1);
  EXPECT_EQ(e.GetMediaStatus(), -1);
  EXPECT_EQ(e.GetWriteStatus(), -1);
  EXPECT_EQ(e.GetMediaType(), -1);
  EXPECT_EQ(e.EmptyMediaSize(), 0);
  EXPECT_FALSE(e.OpenTray());
  EXPECT_FALSE(e.SetWriterByDosDevice('D'));
  EXPECT_EQ(e.GetWriterName(0), "");
  EXPECT_EQ(e.DeviceName('D'), "");
  EXPECT_EQ(e.GetIsoPath(), "");
  EXPECT_EQ(e.SuitableMediaList(1000), "");
  // The stale entry shows that the call clears the list rather than leaving it untouched.
  TEngineList list{{"stale", 1}};
  e.GetWriterList(&list);
  EXPECT_TRUE(list.empty());
  list = {{"stale", 1}};
  e.GetMediaWriteSpeeds(&list);
  EXPECT_TRUE(list.empty());

  // The caller's handler is put back at the end, so the refusals provoked here do not land in its
  // own record.
  const THWENotifyEvent saved = e.GetOnNotify();
  std::vector<Notified> ends;
  std::vector<std::string> lines;
  e.SetOnNotify([&ends](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t data) {
    ends.push_back({type, data});
  });
  e.SetOnLog([&lines](TAbstractHeadlessEngine&, TLog_Kind kind, std::string_view text, FormatArgs) {
    EXPECT_EQ(kind, LK_ERROR);
    lines.emplace_back(text);
  });
  e.AsyncStart("/tmp/DVD", "DISC");
  // The mode is recorded even though the burn is refused. AsyncBlank differs: it changes the mode
  // only when the erase begins.
  EXPECT_EQ(e.GetBurnMode(), BM_DVDVIDEO);
  e.AsyncISOStart("/tmp/x.iso");
  EXPECT_EQ(e.GetBurnMode(), BM_ISOIMAGE);
  e.AsyncBlank(true, false);
  EXPECT_EQ(e.GetBurnMode(), BM_ISOIMAGE) << "an erase that never began is no erase";
  const Notified refused{BE_DONE, BR_INIT_FAILED};
  // The three refusals are checked without waiting, so each start call must deliver its end event
  // before it returns.
  EXPECT_EQ(ends, (std::vector<Notified>(3, refused)));
  EXPECT_EQ(lines.size(), 3u);
  e.SetOnNotify(saved);
  // The log handler is cleared rather than restored, so a caller that captures the log must set
  // its handler again.
  e.SetOnLog({});
}

TEST(BurningEngine, WithoutBackEndNothingIsAvailable)
{
  TBurningEngine engine(nullptr);
  ExpectNothingAvailable(engine);
  EXPECT_EQ(engine.Dll_Details(), "(burning back end) not available");
}

TEST(BurningEngine, RefusedInitLeavesTheBackEndUncalled)
{
  auto state = std::make_shared<FakeBurnState>();
  // Result 1 means refusal; the next test covers the two results that count as usable.
  state->InitResult = 1;
  Rig rig({}, state);
  ExpectNothingAvailable(*rig.Engine);
  // Init is the sole entry, so none of the many operations tried above reached the refused back
  // end.
  EXPECT_EQ(rig.S->Calls, std::vector<std::string>{"Init "});
  EXPECT_EQ(rig.Engine->Dll_Details(), "invalid DLL \"fake back end\" [1.2]");
  // Its events are not listened to either.
  rig.Backend->Emit(BE_NO_MEDIA);
  EXPECT_TRUE(rig.Events.empty());
}

TEST(BurningEngine, InitResultsZeroAndTwoAreUsable)
{
  for (int result : {BurnInitOk, BurnInitOkNoDrive}) {
    auto state = std::make_shared<FakeBurnState>();
    state->InitResult = result;
    Rig rig({}, state);
    EXPECT_TRUE(rig.Engine->Zav_Available()) << result;
    EXPECT_EQ(rig.Engine->Dll_Details(), "\"fake back end\" [1.2]");
  }
  auto state = std::make_shared<FakeBurnState>();
  state->Version.clear();
  // The temporary Rig lives until the end of the full expression, so its engine is still valid
  // during the call.
  EXPECT_EQ(Rig({}, state).Engine->Dll_Details(), "\"fake back end\" [no version]");
}

TEST(BurningEngine, DestructionFreesTheBackEnd)
{
  auto state = std::make_shared<FakeBurnState>();
  {
    // The inner scope destroys engine and back end, while `state` outside keeps the flag readable.
    Rig rig({}, state);
  }
  EXPECT_TRUE(state->Freed);
}

TEST(BurningEngine, PassesOperationsToTheBackEnd)
{
  Rig rig;
  TBurningEngine& e = *rig.Engine;
  EXPECT_EQ(e.GetWriterCount(), 2);
  EXPECT_EQ(e.GetMediaType(), 0x1b);
  EXPECT_EQ(e.EmptyMediaSize(), 2295104);
  EXPECT_TRUE(e.SetWriterByDosDevice('E'));
  // An unknown drive is still passed on and the back end's refusal returned, which is why
  // "SetWriterByDevice Q" appears in the calls below.
  EXPECT_FALSE(e.SetWriterByDosDevice('Q'));

  TEngineList writers;
  e.GetWriterList(&writers);
  EXPECT_EQ(writers, (TEngineList{{"Writer A", 'D'}, {"Writer B", 'E'}}));
  EXPECT_EQ(e.DeviceName('E'), "/dev/sr1");
  // A null list must be tolerated.
  e.GetWriterList(nullptr);

  e.SetDontAutoEject(true);
  e.SetSendWebStats(false);
  e.SetEnablePolling(true);
  // A map compares the final option values regardless of the order in which they were set.
  EXPECT_EQ(rig.S->Options, (std::map<TBurnOption, bool>{{TBurnOption::EnablePolling, true},
                                                         {TBurnOption::SendWebStats, false},
                                                         {TBurnOption::DontAutoEject, true}}));
  e.SetIsoPath("/work/dvd.iso");
  EXPECT_EQ(e.GetIsoPath(), "/work/dvd.iso");
  e.SetDVDRWritingModeAffinity(1);
  EXPECT_TRUE(e.OpenTray());
  e.AsyncBlank(true, false);
  EXPECT_EQ(e.GetBurnMode(), BM_ERASE);
  // Only some operations are logged as calls; options and queries are not among them. "Blank 10"
  // shows the two flags as digits, true then false, so swapped arguments would be noticed.
  EXPECT_EQ(rig.S->Calls, (std::vector<std::string>{"Init ", "SetWriterByDevice E", "SetWriterByDevice Q",
                                                    "Affinity 1", "OpenTray", "Blank 10"}));
}

TEST(BurningEngine, SuitableMediaListPassesTheByteCount)
{
  Rig rig;
  // 4 GiB: low half 0, high half 1.
  EXPECT_EQ(rig.Engine->SuitableMediaList(2097152), "DVD-R, DVD+R");
  // The argument counts 2048-byte sectors: 2097152 * 2048 is 2^32, which a 32-bit multiplication
  // would reduce to 0.
  EXPECT_EQ(rig.S->SuitableBytes & 0xffffffffu, 0u);
  EXPECT_EQ(rig.S->SuitableBytes >> 32, 1u);
  EXPECT_EQ(rig.Engine->SuitableMediaList(4000000), "DVD+R DL, DVD-R DL");
  EXPECT_EQ(rig.S->SuitableBytes, 4000000ull * 2048);
  // A negative count becomes 0 bytes; converted to unsigned as it is, it would turn into an
  // enormous size.
  rig.Engine->SuitableMediaList(-5);
  EXPECT_EQ(rig.S->SuitableBytes, 0u);
}

TEST(BurningEngine, MediaTypeNames)
{
  // Only the low 16 bits count, so 0x1001b is read as 0x1b = 27. The value -1 has to be caught
  // before that masking, since its low bits are 0xffff and would give "stdio file".
  const std::pair<int, const char*> cases[] = {
      {1, "Hard Disc"},
      {8, "CD-ROM"},
      {10, "CD-RW"},
      {17, "DVD-R"},
      {19, "DVD-RW"},
      {20, "DVD-RW Sequential"},
      {21, "Dual Layer DVD-R Sequential"},
      {22, "Dual Layer DVD-R Jump recording"},
      {26, "DVD+RW"},
      {27, "DVD+R"},
      {43, "Dual Layer DVD+R"},
      {65, "BD-R Sequential"},
      {67, "BD-RE"},
      {82, "HD DVD-RAM"},
      {130, "HD-BURN CD-RW"},
      {0xffff, "stdio file"},
      {0x1001b, "DVD+R"}, // a 16-bit value
      {23, ""},
      {0, ""},
      {6, ""},
      {-1, ""}, // what an engine without back end answers
  };
  for (const auto& [profile, name] : cases)
    EXPECT_EQ(MediaTypeName(profile), name) << profile;
}

TEST(BurningEngine, SpeedLists)
{
  auto state = std::make_shared<FakeBurnState>();
  // Nothing after the factor 0 is listed, so two entries remain and the later 1.0 does not appear.
  state->Speeds = {5540, 3324, 1385, 0, 700};
  state->Factors = {4.0f, 2.4f, 0.0f, 1.0f};
  Rig rig({}, state);

  TEngineList speeds;
  rig.Engine->GetMediaWriteSpeeds(&speeds);
  EXPECT_EQ(speeds, (TEngineList{{"x4", 5540}, {"x2.4", 3324}}));

  // The argument is an index into the list, not a speed: entry 1 carries 3324, and that value goes
  // to the back end.
  rig.Engine->SetWriteSpeed(&speeds, 1);
  EXPECT_EQ(rig.S->SpeedSet, 3324);
  // An index outside the list leaves the last speed in force.
  for (int past : {2, -1}) {
    rig.Engine->SetWriteSpeed(&speeds, past);
    EXPECT_EQ(rig.S->SpeedSet, 3324) << past;
  }

  // A medium whose factors outnumber the writer's values.
  state->Factors = {8.0f, 6.0f};
  state->Speeds = {11080};
  rig.Engine->GetMediaWriteSpeeds(&speeds);
  // A factor without a matching value is kept, with 0 as its speed.
  EXPECT_EQ(speeds, (TEngineList{{"x8", 11080}, {"x6", 0}}));

  // A back end listing its speeds slowest first: the list still starts with the fastest, and
  // each factor keeps its value.
  state->Speeds = {5540, 11080, 22160};
  // Values and factors are paired by position before sorting; reordering one list alone would join
  // x16 to 5540.
  state->Factors = {4.0f, 8.0f, 16.0f};
  rig.Engine->GetMediaWriteSpeeds(&speeds);
  EXPECT_EQ(speeds, (TEngineList{{"x16", 22160}, {"x8", 11080}, {"x4", 5540}}));
}

TEST(BurningEngine, SpeedFactorsAndTexts)
{
  EXPECT_EQ(SpeedFactorText(16.0f), "x16");
  // One decimal is shown, and it is dropped when it is zero.
  EXPECT_EQ(SpeedFactorText(2.4f), "x2.4");
  EXPECT_EQ(SpeedFactorText(0.5f), "x0.5");
  EXPECT_EQ(SpeedFactorText(10.0f), "x10");
  // The divisor depends on the medium's profile: 11080 / 1385 = 8 for 0x11, but 7056 / 176.4 = 40
  // for 0x09 and 8992 / 4496 = 2 for 0x41.
  EXPECT_FLOAT_EQ(SpeedFactor(11080, 0x11), 8.0f);
  EXPECT_FLOAT_EQ(SpeedFactor(3324, 0x1b), 2.4f);
  // 8467 / 1385 is 6.113, so the factor has to be rounded to tenths to equal 6.1.
  EXPECT_FLOAT_EQ(SpeedFactor(8467, 0x1a), 6.1f);
  EXPECT_FLOAT_EQ(SpeedFactor(7056, 0x09), 40.0f);
  EXPECT_FLOAT_EQ(SpeedFactor(8992, 0x41), 2.0f);
  EXPECT_EQ(SpeedFactorText(SpeedFactor(5540, 0x11)), "x4");
}

TEST(BurningEngine, LogLinesLoseTheirWholePrefix)
{
  // Matching is case-sensitive, and a prefix with no text after it stays as the text of an info
  // line. "Critical error: " must go as a whole, not just the part up to the first word.
  const struct
  {
    const char* Line;
    TLog_Kind Kind;
    const char* Text;
  } cases[] = {
      {"Error: no disc", LK_ERROR, "no disc"},
      {"Warning: slow drive", LK_WARNING, "slow drive"},
      {"Info: 4 files", LK_INFO, "4 files"},
      {"Critical error: drive lost", LK_CRITICAL, "drive lost"},
      {"Writing lead-in", LK_INFO, "Writing lead-in"},
      {"error: lower case", LK_INFO, "error: lower case"},
      {"Error:", LK_INFO, "Error:"},
      {"", LK_INFO, ""},
  };
  Rig rig;
  rig.CaptureLog();
  for (const auto& c : cases) {
    const TBurnLogLine line = ClassifyBurnLogLine(c.Line);
    EXPECT_EQ(line.Kind, c.Kind) << c.Line;
    EXPECT_EQ(line.Text, c.Text) << c.Line;
    // The same line also goes through the engine, so the delivered log is checked and not only the
    // classifier.
    rig.Backend->Emit(BE_LOG, 0, c.Line);
  }
  ASSERT_EQ(rig.Log.size(), std::size(cases));
  EXPECT_EQ(rig.Log[3].Kind, LK_CRITICAL);
  EXPECT_EQ(rig.Log[3].Text, "drive lost");
  // Once OnLog is set, log lines no longer appear as notifications.
  EXPECT_TRUE(rig.Events.empty());
}

TEST(BurningEngine, EventsReachOnNotifyWithTheirData)
{
  Rig rig;
  const std::vector<Notified> sent{{BE_BROWSING, 0},
                                   {BE_CACHING, 0},
                                   {BE_MEDIA_PRESENT, 0},
                                   {BE_NO_MEDIA, 0},
                                   {BE_ERASING, 500},
                                   {BE_FORMATTING, 600},
                                   {BE_WRITING, 65535},
                                   {BE_FINALIZING, 700},
                                   {BE_DONE, BR_WRITE_ERROR},
                                   {BE_DONE, BR_UNSUITABLE_MEDIA},
                                   {BE_DONE, 99}, // unknown codes pass unchanged
                                   {BE_DEVICES_CHANGED, 3},
                                   {BE_READING_MEDIA, 0},
                                   {6, 1}};
  // Order counts as well as content, since the whole sequence is compared afterwards.
  for (const auto& event : sent)
    rig.Backend->Emit(event.Type, event.Data);
  EXPECT_EQ(rig.Events, sent);

  // Without OnLog a log line is an event too; its text has no place in the data.
  rig.Events.clear();
  // The 99 sent along must not reach the handler, which sees 0 as the data of BE_LOG.
  rig.Backend->Emit(BE_LOG, 99, "Info: x");
  EXPECT_EQ(rig.Events, (std::vector<Notified>{{BE_LOG, 0}}));
}

TEST(BurningEngine, MediaStatusAndWriteAllowed)
{
  // Writing is allowed for statuses 0 and 1 only; an appendable disc is refused just like a closed
  // one.
  const struct
  {
    TMediaState State;
    int Status;
    bool Writable;
  } cases[] = {
      {TMediaState::Blank, 0, true},     {TMediaState::ErasableData, 1, true},
      {TMediaState::Closed, 2, false},   {TMediaState::Appendable, 3, false},
      {TMediaState::NoMedium, 4, false}, {TMediaState::Unsuitable, 5, false},
      {TMediaState::Unknown, -1, false},
  };
  Rig rig;
  for (const auto& c : cases) {
    // GetMediaStatus asks the back end at once, whereas the answer of WriteAllowed is brought up
    // to date by the BE_MEDIA_PRESENT event, so the state must be set before Emit.
    rig.S->State = c.State;
    EXPECT_EQ(rig.Engine->GetMediaStatus(), c.Status);
    rig.Backend->Emit(BE_MEDIA_PRESENT);
    EXPECT_EQ(rig.Engine->WriteAllowed(), c.Writable) << c.Status;
  }
  // A blank disc is never taken for one to erase.
  rig.S->State = TMediaState::Blank;
  EXPECT_NE(rig.Engine->GetMediaStatus(), 1);
  rig.Backend->Emit(BE_MEDIA_PRESENT);
  EXPECT_TRUE(rig.Engine->WriteAllowed());
  // The fake's state still says Blank here, so it is the event itself that withdraws the
  // permission.
  rig.Backend->Emit(BE_NO_MEDIA);
  EXPECT_FALSE(rig.Engine->WriteAllowed());
  // Other events leave it alone.
  rig.Backend->Emit(BE_MEDIA_PRESENT);
  rig.Backend->Emit(BE_WRITING, 10);
  rig.Backend->Emit(BE_DONE, BR_SUCCESS);
  EXPECT_TRUE(rig.Engine->WriteAllowed());
}

TEST(BurningEngine, CancelAllowedWhileWriting)
{
  Rig rig;
  rig.CaptureLog();
  TBurningEngine& e = *rig.Engine;
  EXPECT_FALSE(e.CancelAllowed());
  rig.Backend->Emit(BE_WRITING, 100);
  EXPECT_TRUE(e.CancelAllowed());
  // A log line in the middle of writing must not end the period in which cancelling is allowed.
  rig.Backend->Emit(BE_LOG, 0, "Info: buffer 90%");
  EXPECT_TRUE(e.CancelAllowed());
  rig.Backend->Emit(BE_WRITING, 200);
  EXPECT_TRUE(e.CancelAllowed());
  for (std::uint32_t type : {BE_FINALIZING, BE_DEVICES_CHANGED, BE_DONE, BE_CACHING}) {
    // Each round first returns to writing, so every event type is shown to withdraw the permission
    // by itself.
    rig.Backend->Emit(BE_WRITING, 300);
    rig.Backend->Emit(type);
    EXPECT_FALSE(e.CancelAllowed()) << type;
  }
}

// A handler that throws never reaches the back end's thread: the engine logs the failure,
// keeps the state the event brought, and goes on handling the events after it.
TEST(BurningEngine, AFailingHandlerStaysInTheEngine)
{
  Rig rig;
  test::LogCapture log;
  std::vector<std::uint32_t> seen;
  rig.Engine->SetOnNotify([&seen](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t) {
    // The type is noted before the throw, so `seen` proves the handler ran each time despite
    // failing before.
    seen.push_back(type);
    throw std::runtime_error("handler broke");
  });
  // Throws an int, not a std::exception, so the engine must also catch exceptions that carry no
  // message.
  rig.Engine->SetOnLog([](TAbstractHeadlessEngine&, TLog_Kind, std::string_view, FormatArgs) { throw 1; });
  EXPECT_NO_THROW(rig.Backend->Emit(BE_WRITING, 100));
  EXPECT_TRUE(rig.Engine->CancelAllowed());
  EXPECT_NO_THROW(rig.Backend->Emit(BE_LOG, 0, "Info: x"));
  EXPECT_NO_THROW(rig.Backend->Emit(BE_FINALIZING));
  EXPECT_FALSE(rig.Engine->CancelAllowed());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{BE_WRITING, BE_FINALIZING}));
  EXPECT_EQ(log.count_containing("Burn event handler failed: handler broke"), 2);
  // Two failures come from OnNotify and carry its message; the third is the int thrown by OnLog,
  // logged without that text.
  EXPECT_EQ(log.count_containing("Burn event handler failed"), 3);
}

TEST(BurningEngine, BurnReportsOnTheOwnersThread)
{
  // Declared before the Rig so that it is destroyed after it, because the hook holds a reference
  // to the queue.
  OwnerQueue owner;
  Rig rig([&owner](std::function<void()> closure) { owner.Post(std::move(closure)); });
  rig.CaptureLog();
  rig.Engine->AsyncStart("/work/DVD", "HOLIDAY");
  EXPECT_EQ(rig.Engine->GetBurnMode(), BM_DVDVIDEO);
  // RunUntil executes the posted closures on this thread; without it the handlers would not run
  // and Events would stay empty.
  ASSERT_TRUE(owner.RunUntil([&] { return rig.Ended(); }));

  // Progress is scaled to 65535. With four steps it is 65535 * k / 4 rounded down: 16383, 32767,
  // 49151 and 65535.
  const std::vector<Notified> expected{{BE_BROWSING, 0},    {BE_MEDIA_PRESENT, 0}, {BE_WRITING, 16383},
                                       {BE_WRITING, 32767}, {BE_WRITING, 49151},   {BE_WRITING, 65535},
                                       {BE_FINALIZING, 0},  {BE_DONE, BR_SUCCESS}};
  EXPECT_EQ(rig.Events, expected);
  for (const auto& id : rig.Threads)
    EXPECT_EQ(id, std::this_thread::get_id());
  ASSERT_EQ(rig.Log.size(), 1u);
  // The log line is missing from the events above because CaptureLog routes it here.
  EXPECT_EQ(rig.Log[0].Text, "writing starts");
  EXPECT_TRUE(rig.Engine->WriteAllowed());
  EXPECT_FALSE(rig.Engine->CancelAllowed());
  EXPECT_EQ(rig.S->Calls.back(), "StartWriting /work/DVD HOLIDAY");
}

TEST(BurningEngine, WithoutHookTheBackEndsThreadReportsDirectly)
{
  Rig rig;
  rig.S->ProgressSteps = 2;
  rig.Engine->AsyncStart("/work/DVD", "HOLIDAY");
  // The fake's thread writes straight into the Rig's vectors, so it must have finished before they
  // are read.
  rig.Backend->Wait();
  // Two progress steps give 32767 and 65535. BE_LOG shows up among the events because no log
  // handler is set.
  const std::vector<Notified> expected{{BE_BROWSING, 0},     {BE_MEDIA_PRESENT, 0}, {BE_LOG, 0},
                                       {BE_WRITING, 32767},  {BE_WRITING, 65535},   {BE_FINALIZING, 0},
                                       {BE_DONE, BR_SUCCESS}};
  EXPECT_EQ(rig.Events, expected);
  ASSERT_FALSE(rig.Threads.empty());
  EXPECT_NE(rig.Threads.front(), std::this_thread::get_id());
}

TEST(BurningEngine, AbortEndsTheBurnAsUserAborted)
{
  auto state = std::make_shared<FakeBurnState>();
  // Keeps the fake in its writing stage, so the burn cannot complete before the test cancels it.
  state->HoldWhileWriting = true;
  OwnerQueue owner;
  Rig rig([&owner](std::function<void()> closure) { owner.Post(std::move(closure)); }, state);
  rig.Engine->AsyncISOStart("/work/dvd.iso");
  EXPECT_EQ(rig.Engine->GetBurnMode(), BM_ISOIMAGE);
  // Cancelling waits for the first BE_WRITING to be handled, since CancelAllowed becomes true only
  // then.
  ASSERT_TRUE(owner.RunUntil([&] { return !rig.Events.empty() && rig.Events.back().Type == BE_WRITING; }));
  EXPECT_TRUE(rig.Engine->CancelAllowed());
  rig.Engine->Cancel();
  ASSERT_TRUE(owner.RunUntil([&] { return rig.Ended(); }));
  EXPECT_EQ(rig.Events.back(), (Notified{BE_DONE, BR_ABORTED}));
  EXPECT_FALSE(rig.Engine->CancelAllowed());
  // An aborted burn goes straight to its end event without a finalizing stage.
  for (const auto& event : rig.Events)
    EXPECT_NE(event.Type, BE_FINALIZING);
}

TEST(BurningEngine, EventsQueuedPastTheEnginesEndAreDropped)
{
  // The queue and the counter live outside the inner scope because the posted closures outlast the
  // engine.
  OwnerQueue owner;
  int handled = 0;
  {
    Rig rig([&owner](std::function<void()> closure) { owner.Post(std::move(closure)); });
    rig.Engine->SetOnNotify(
        [&handled](TAbstractHeadlessEngine&, std::uint32_t, std::uint32_t) { ++handled; });
    // With a hook, Emit only queues the event, so both are still pending when the Rig is
    // destroyed.
    rig.Backend->Emit(BE_NO_MEDIA);
    rig.Backend->Emit(BE_DEVICES_CHANGED, 2);
  }
  // The condition never holds, so the queue is pumped until the limit of 50 and leftover closures
  // get their chance to run. They must then notice that the engine is gone and do nothing.
  owner.RunUntil([] { return false; }, 50);
  EXPECT_EQ(handled, 0);
}

} // namespace
} // namespace qv
