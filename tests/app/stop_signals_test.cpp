// Stop signals during a run: the first asks for the user's cancel, a second ends at once.
#include "app/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace qv {
namespace {

class RecordingPrompt : public IPrompt
{
public:
  TPromptAnswer Ask(const TPromptQuestion& q) override { return q.default_answer; }
};

TEST(StopSignals, FirstSignalIsRecordedAndTheRunGoesOn)
{
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    {
      TStopSignals signals;
      EXPECT_EQ(StopSignalReceived(), 0);
      ASSERT_EQ(::raise(sig), 0);
      EXPECT_EQ(StopSignalReceived(), sig);
    }
    // Out of the run, the disposition found before is back.
    struct sigaction now
    {
    };
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
  }
}

TEST(StopSignals, SecondSignalEndsTheProcessAtOnce)
{
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        TStopSignals signals;
        ::raise(SIGTERM);
        ::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        TStopSignals signals;
        ::raise(SIGHUP);
        ::raise(SIGHUP);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

TEST(StopSignals, PartialOutputIsCleanedUpOnlyAfterASignal)
{
  RecordingPrompt inner;
  TStopSignalPrompt prompt(inner);
  TPromptQuestion cleanup;
  cleanup.id = "cleanup";
  cleanup.buttons = {PA_YES, PA_NO};
  cleanup.default_answer = PA_NO;
  TPromptQuestion other = cleanup;
  other.id = "quality";
  TStopSignals signals;
  EXPECT_EQ(prompt.Ask(cleanup), PA_NO);
  ::raise(SIGTERM);
  EXPECT_EQ(prompt.Ask(cleanup), PA_YES);
  EXPECT_EQ(prompt.Ask(other), PA_NO);
}

} // namespace
} // namespace qv
