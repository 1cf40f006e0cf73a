/*
 * Checks a pool that splits a job into numbered parts, runs them on worker threads and returns to
 * the caller when all parts have ended. `Init` starts the workers, `Process` runs one batch, and
 * `Done` stops them, after which `Init` may be called again. The tests cover batch sizes,
 * exceptions, nested batches, competing callers and time-outs. Job lambdas refer to local
 * variables of the test, so they depend on `Process` not returning early. Limits and detected
 * processors are process-wide globals that a new pool also writes.
 */
#include "foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// The pool takes its size from this mask, which lets a test choose the processor count whatever
// the machine has.
cpu_set_t Processors(int count)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < count; ++i)
    CPU_SET(i, &set);
  return set;
}

// Restores the unit globals a test changes.
struct GlobalsGuard
{
  // The start-up pool exists first, so that it does not overwrite what a test sets.
  bool started = GlobalMP() != nullptr;
  // Members are initialised in order of declaration, so these values are read after `GlobalMP` has
  // done its part.
  std::uint8_t limit = CoreLimit;
  std::uint8_t detected = DetectedProcessorCount;
  ~GlobalsGuard()
  {
    CoreLimit = limit;
    DetectedProcessorCount = detected;
  }
};

struct Call
{
  int index;
  int count;
  std::thread::id thread;
};

TEST(ThreadPool, BatchSizeFollowsTaskCountAndProcessors)
{
  // Declared before the pool and so destroyed after it; constructing the pool overwrites the
  // detected count.
  GlobalsGuard guard;
  TQelMP pool(Processors(4));
  ASSERT_TRUE(pool.Init());
  EXPECT_EQ(pool.GetUsableProcessorCount(), 4);
  EXPECT_EQ(pool.GetAvailableProcessorCount(), 4);

  // 0 asks for one part per processor, here 4. Other values are capped at the processor count, so
  // 16 gives 4 while 3 stays 3. A single part runs on the calling thread, without a worker.
  struct Case
  {
    int nb_task;
    int expected_count;
    bool on_caller;
  };
  const Case cases[] = {{0, 4, false}, {3, 3, false}, {16, 4, false},
                        {4, 4, false}, {1, 1, true},  {2, 2, false}};
  for (const Case& c : cases) {
    std::mutex m;
    std::vector<Call> calls;
    const TMpThreadProc job = [&](int index, int count) {
      // Several workers append at once. The checks below need no lock, because the jobs have ended
      // when `Process` returns.
      std::lock_guard lock(m);
      calls.push_back({index, count, std::this_thread::get_id()});
    };
    ASSERT_TRUE(pool.Process(job, c.nb_task)) << c.nb_task;
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(c.expected_count)) << c.nb_task;
    std::set<int> indices;
    for (const Call& call : calls) {
      EXPECT_EQ(call.count, c.expected_count);
      indices.insert(call.index);
      if (c.on_caller)
        EXPECT_EQ(call.thread, std::this_thread::get_id());
      else
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
    // As many distinct indices as calls, with lowest 0 and highest count - 1, leaves no room for a
    // gap or a repeat.
    EXPECT_EQ(indices.size(), calls.size()) << "each index exactly once";
    EXPECT_EQ(*indices.begin(), 0);
    EXPECT_EQ(*indices.rbegin(), c.expected_count - 1);
  }
}

TEST(ThreadPool, SingleProcessorPoolRefusesWork)
{
  GlobalsGuard guard;
  TQelMP pool(Processors(1));
  // One processor is too few for a pool, so `Init` declines. `Process` then returns false without
  // calling the job, and the caller has to do the work itself.
  EXPECT_FALSE(pool.Init());
  EXPECT_FALSE(pool.Initialized());
  bool called = false;
  EXPECT_FALSE(pool.Process(TMpThreadProc([&](int, int) { called = true; }), 0));
  EXPECT_FALSE(pool.Process(TMpThreadCallback([&](IQelMP&, int, int) { called = true; }), 0));
  EXPECT_FALSE(called);
  // The constructor recorded one processor, which bounds the thread count even though the pool
  // never started.
  EXPECT_EQ(MaxThreadCount(), 1);
  // False here says that there was nothing to stop.
  EXPECT_FALSE(pool.Done());
}

TEST(ThreadPool, MaxThreadCountHonoursCoreLimit)
{
  GlobalsGuard guard;
  // A limit of 0 means no limit; otherwise the smaller number wins. 8 with 12 processors gives 8,
  // and 8 with 4 gives 4.
  struct Case
  {
    int limit, detected, expected;
  };
  for (const Case& c : {Case{8, 12, 8}, Case{0, 12, 12}, Case{8, 4, 4}, Case{0, 1, 1}, Case{2, 2, 2}}) {
    CoreLimit = static_cast<std::uint8_t>(c.limit);
    DetectedProcessorCount = static_cast<std::uint8_t>(c.detected);
    EXPECT_EQ(MaxThreadCount(), c.expected) << c.limit << "/" << c.detected;
  }
  // A new pool records what it found.
  TQelMP pool(Processors(6));
  // The constructor alone records this, without `Init`.
  EXPECT_EQ(DetectedProcessorCount.load(), 6);
}

TEST(ThreadPool, WaitTimeoutHasAFloor)
{
  TQelMP pool(Processors(2));
  EXPECT_EQ(pool.Getwait_timeout(), 120000u);
  // Values below 10 are raised to 10, 0 included, so 0 cannot be used to switch waiting off.
  for (auto [in, out] : {std::pair{5u, 10u}, {0u, 10u}, {10u, 10u}, {60000u, 60000u}}) {
    pool.Setwait_timeout(in);
    EXPECT_EQ(pool.Getwait_timeout(), out) << in;
  }
}

TEST(ThreadPool, JobExceptionReachesCallerAfterAllJobsEnded)
{
  TQelMP pool(Processors(4));
  ASSERT_TRUE(pool.Init());
  std::atomic<int> finished{0};
  // Part 2 fails at once while the others sleep for 20 ms. If the exception were passed on
  // straight away, `finished` would still be below 4 in the handler. The failing part counts
  // itself before it throws.
  const TMpThreadProc job = [&](int index, int) {
    if (index == 2) {
      finished++;
      throw std::runtime_error("stripe 2 failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished++;
  };
  try {
    pool.Process(job, 4);
    FAIL() << "the job's exception was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stripe 2 failed");
    EXPECT_EQ(finished.load(), 4) << "Process returned before every job ended";
  }

  // The pool stays usable and the old failure does not come back.
  std::atomic<int> runs{0};
  // A failure kept from the previous batch would be thrown here if the pool did not clear it.
  EXPECT_TRUE(pool.Process(TMpThreadProc([&](int, int) { runs++; }), 4));
  EXPECT_EQ(runs.load(), 4);

  // The same holds for a batch run on the calling thread.
  EXPECT_THROW(pool.Process(TMpThreadProc([](int, int) { throw std::logic_error("inline"); }), 1),
               std::logic_error);
}

TEST(ThreadPool, JobMayStartABatchOnItsOwnPool)
{
  TQelMP pool(Processors(4));
  ASSERT_TRUE(pool.Init());
  std::atomic<int> inner_calls{0};
  std::atomic<int> outer_calls{0};
  const TMpThreadProc inner = [&](int, int count) {
    EXPECT_EQ(count, 3);
    inner_calls++;
  };
  // The outer parts can occupy all four workers, so a nested batch that waited for a free worker
  // might never end.
  const TMpThreadProc outer = [&](int, int) {
    outer_calls++;
    EXPECT_TRUE(pool.Process(inner, 3));
  };
  ASSERT_TRUE(pool.Process(outer, 4));
  EXPECT_EQ(outer_calls.load(), 4);
  // Four outer parts each start a batch of three, 4 * 3 = 12.
  EXPECT_EQ(inner_calls.load(), 12);

  // A job that runs on the calling thread (batch of one) nests as well.
  inner_calls = 0;
  const TMpThreadProc single = [&](int, int) { EXPECT_TRUE(pool.Process(inner, 3)); };
  ASSERT_TRUE(pool.Process(single, 1));
  EXPECT_EQ(inner_calls.load(), 3);
}

TEST(ThreadPool, CallbackFormGetsThePool)
{
  TQelMP pool(Processors(3));
  ASSERT_TRUE(pool.Init());
  std::atomic<int> seen{0};
  const TMpThreadCallback callback = [&](IQelMP& sender, int, int count) {
    EXPECT_EQ(&sender, &pool);
    EXPECT_EQ(count, 3);
    seen++;
  };
  EXPECT_TRUE(pool.Process(callback, 0));
  EXPECT_EQ(seen.load(), 3);
  // An empty callback is refused with false and not called.
  EXPECT_FALSE(pool.Process(TMpThreadCallback(), 0));
}

TEST(ThreadPool, ConcurrentCallersAreSerialised)
{
  TQelMP pool(Processors(4));
  ASSERT_TRUE(pool.Init());
  std::atomic<int> running[2] = {0, 0};
  std::atomic<bool> overlap{false};
  std::atomic<int> total{0};
  auto caller = [&](int me) {
    const TMpThreadProc job = [&, me](int, int) {
      // Each job raises its own counter before it reads the other caller's. If two jobs overlap,
      // at least one of them therefore sees the other; reading first could miss it on both sides.
      running[me]++;
      if (running[1 - me].load() > 0) overlap = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      running[me]--;
      total++;
    };
    for (int i = 0; i < 20; ++i)
      pool.Process(job, 4);
  };
  std::thread a(caller, 0), b(caller, 1);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
  // Two callers, 20 batches each, four parts per batch: 160 jobs, none lost while a caller waits
  // its turn.
  EXPECT_EQ(total.load(), 2 * 20 * 4);
}

TEST(ThreadPool, SlowBatchOutlivesTimeoutWithoutRepeatsOrLeftovers)
{
  TQelMP pool(Processors(4));
  ASSERT_TRUE(pool.Init());
  // The shortest time-out allowed is well below the 60 ms that most parts take, so the wait
  // expires while they run. An expired wait must neither end the batch nor hand out a part again.
  pool.Setwait_timeout(10);
  std::atomic<int> runs[4] = {0, 0, 0, 0};
  std::atomic<int> done{0};
  const TMpThreadProc slow = [&](int index, int) {
    runs[index]++;
    // Part 0 ends before the time-out and the others long after it, so the wait expires with the
    // batch partly done.
    std::this_thread::sleep_for(std::chrono::milliseconds(index == 0 ? 5 : 60));
    done++;
  };
  ASSERT_TRUE(pool.Process(slow, 4));
  EXPECT_EQ(done.load(), 4) << "returned before the slow jobs ended";
  for (auto& r : runs)
    EXPECT_EQ(r.load(), 1) << "an index ran twice after a time-out";

  // The next batch waits for its own jobs, not for anything left from the slow one.
  for (int round = 0; round < 50; ++round) {
    // The counter lives for one round only. A part still running after `Process` returned would
    // write to a variable that is gone.
    std::atomic<int> finished{0};
    const TMpThreadProc job = [&](int index, int) {
      // The last part ends late, so a completion signal left from the slow batch would show up as
      // a count below 4.
      if (index == 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
      finished++;
    };
    ASSERT_TRUE(pool.Process(job, 4));
    ASSERT_EQ(finished.load(), 4) << "round " << round;
  }
}

TEST(ThreadPool, ManyBatchesCoverEveryIndexOnce)
{
  TQelMP pool(Processors(4));
  ASSERT_TRUE(pool.Init());
  // 240 rows divide evenly by 1, 2, 3 and 4, so the bands cover the vector without a remainder.
  std::vector<int> band(4 * 60);
  for (int round = 0; round < 300; ++round) {
    const int nb = round % 6; // 0 .. 5: all processors, inline single, partial, capped
    std::fill(band.begin(), band.end(), 0);
    std::atomic<int> seen_count{0};
    // The bands do not overlap, so the rows need no lock. `seen_count` is written by all parts and
    // is atomic for that reason.
    const TMpThreadProc job = [&](int index, int count) {
      seen_count = count;
      // Each index owns its band of rows, as the scalers' stripes do.
      const int rows = static_cast<int>(band.size()) / count;
      for (int r = index * rows; r < (index + 1) * rows; ++r)
        band[static_cast<std::size_t>(r)]++;
    };
    ASSERT_TRUE(pool.Process(job, nb));
    // 0 means all four processors, and 5 is capped at 4.
    const int expected_count = nb == 0 ? 4 : std::min(nb, 4);
    ASSERT_EQ(seen_count.load(), expected_count);
    for (int v : band)
      ASSERT_EQ(v, 1) << "round " << round;
  }
  EXPECT_FALSE(pool.Getprocessing());
  EXPECT_TRUE(pool.Done());
  EXPECT_FALSE(pool.Initialized());
  EXPECT_TRUE(pool.Init()) << "a stopped pool can start again";
}

TEST(ThreadPool, FreshPoolRunsItsFirstBatchAtOnce)
{
  // The first batch may be handed over before a new worker thread has looked for work, and a
  // pool may be stopped while its workers still look for the next batch or already sleep.
  for (int round = 0; round < 40; ++round) {
    TQelMP pool(Processors(4));
    ASSERT_TRUE(pool.Init());
    std::atomic<int> runs{0};
    ASSERT_TRUE(pool.Process(TMpThreadProc([&](int, int) { runs++; }), 4));
    ASSERT_EQ(runs.load(), 4) << "round " << round;
    // Odd rounds give the workers time to fall asleep before the stop; even rounds stop the pool
    // while they may still be looking for work.
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(pool.Done());
  }
}

TEST(ThreadPool, BackToBackBatchesFromTwoCallersWithFailingJobs)
{
  TQelMP pool(Processors(4));
  ASSERT_TRUE(pool.Init());
  // Both caller threads and the workers report through this one flag, which is checked once after
  // the threads are joined.
  std::atomic<bool> wrong{false};
  auto caller = [&](int me) {
    for (int round = 0; round < 400; ++round) {
      // The callers are one step apart in the cycle, so batches of different sizes tend to
      // compete.
      const int nb = (round + me) % 6; // all processors, inline single, partial, capped
      const int count = nb == 0 ? 4 : std::min(nb, 4);
      // Every seventh round fails, starting with round 3.
      const bool fails = round % 7 == 3;
      // There are four slots even for smaller batches, so a part that should not have run is
      // noticed as well.
      std::atomic<int> seen[4] = {0, 0, 0, 0};
      const TMpThreadProc job = [&](int index, int job_count) {
        if (job_count != count) wrong = true;
        seen[index]++;
        // The failing job ends first while the others still run (or the pool still hands out).
        if (fails && index == count - 1) throw std::runtime_error("caller " + std::to_string(me));
        if (index == 0) std::this_thread::sleep_for(std::chrono::microseconds(round % 3 * 50));
      };
      bool thrown = false;
      try {
        pool.Process(job, nb);
      } catch (const std::runtime_error& e) {
        thrown = true;
        // The message names the caller, so a failure delivered to the wrong thread is recognised.
        if (e.what() != "caller " + std::to_string(me)) wrong = true; // another caller's failure
      }
      // Catches both a lost exception and one left over from an earlier round.
      if (thrown != fails) wrong = true;
      for (int i = 0; i < 4; ++i)
        if (seen[i].load() != (i < count ? 1 : 0)) wrong = true;
      // Between some batches the caller does work of its own, so the workers go back to sleep.
      if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::thread a(caller, 0), b(caller, 1);
  a.join();
  b.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_FALSE(pool.Getprocessing());
}

TEST(ThreadPool, GlobalPoolServesTheProcess)
{
  const auto& mp = GlobalMP();
  ASSERT_NE(mp, nullptr);
  // The same object has to come back, not an equal copy.
  EXPECT_EQ(&mp, &GlobalMP());
  EXPECT_GE(MaxThreadCount(), 1);
  // On a machine with one usable processor the pool does not start and refuses work, so the batch
  // is tried with two or more.
  if (mp->GetUsableProcessorCount() >= 2) {
    EXPECT_TRUE(mp->Initialized());
    std::atomic<int> n{0};
    EXPECT_TRUE(mp->Process(TMpThreadProc([&](int, int) { n++; }), 0));
    EXPECT_EQ(n.load(), mp->GetAvailableProcessorCount());
  }
}

} // namespace
} // namespace qv
