#include "production/transcode_clock.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(StageClock, NestedOperationsAreCountedOnceAndWaitsNotAtAll)
{
  TStageClock c;
  // Decoding, with a picture encoded from inside the decoder's callback and, inside that, the
  // picture chain; then a wait for room in the middle of decoding.
  c.start(AOP_DECODE_VIDEO, 0);
  c.start(AOP_ENCODE_VIDEO, 2 * kMs);
  c.start(AOP_PROCESS_VIDEO, 3 * kMs);
  c.stop(AOP_PROCESS_VIDEO, 7 * kMs);
  c.stop(AOP_ENCODE_VIDEO, 10 * kMs);
  c.pause(11 * kMs);
  c.resume(50 * kMs);
  c.stop(AOP_DECODE_VIDEO, 52 * kMs);
  EXPECT_EQ(c.total(AOP_DECODE_VIDEO), 5 * kMs);
  EXPECT_EQ(c.total(AOP_ENCODE_VIDEO), 4 * kMs);
  EXPECT_EQ(c.total(AOP_PROCESS_VIDEO), 4 * kMs);

  // An operation stopped under another it started ends that one too.
  c.start(AOP_DECODE_AUDIO, 60 * kMs);
  c.start(AOP_PROCESS_AUDIO, 61 * kMs);
  c.stop(AOP_DECODE_AUDIO, 64 * kMs);
  c.stop(AOP_PROCESS_AUDIO, 90 * kMs); // not running: nothing
  EXPECT_EQ(c.total(AOP_DECODE_AUDIO), 1 * kMs);
  EXPECT_EQ(c.total(AOP_PROCESS_AUDIO), 3 * kMs);
}

TEST(StageClock, ThreadsAddUpAsSharesOfTheWallTime)
{
  TStageClock source, loop;
  source.start(AOP_DECODE_VIDEO, 0);
  source.stop(AOP_DECODE_VIDEO, 600 * kMs);
  source.start(AOP_PROCESS_VIDEO, 600 * kMs);
  source.stop(AOP_PROCESS_VIDEO, 900 * kMs);
  loop.start(AOP_ENCODE_VIDEO, 0);
  loop.stop(AOP_ENCODE_VIDEO, 800 * kMs);
  loop.start(AOP_MUX, 800 * kMs);
  loop.stop(AOP_MUX, 810 * kMs);
  loop.add(source);
  EXPECT_EQ(loop.report(1000 * kMs),
            "Busy share of 1.00 s: Demux:0.0%, decode 60.0% (V:60.0% A:0.0% S:0.0%), process 30.0% "
            "(V:30.0% A:0.0% S:0.0%), encode 80.0% (V:80.0% A:0.0% S:0.0%), mux:1.0%");
  EXPECT_EQ(TStageClock().report(1000 * kMs), "");
}

} // namespace
} // namespace qv
