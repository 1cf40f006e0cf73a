// Stop signals during a run: the first asks for the user's cancel, a second ends at once.
#include "app/stop_signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace qv {
namespace {

class RecordingPrompt : public IPrompt
{
public:
  TPromptAnswer Ask(const TPromptQuestion& q) override { return q.default_answer; }
};

TEST(StopSignals, FirstSignalIsRecordedAndTheRunGoesOn)
{
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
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

// While the handlers are installed a write to a pipe nobody reads fails with EPIPE instead
// of ending the process, and a signal taken by an outer scope is not forgotten by an inner one.
TEST(StopSignals, ClosedPipesAndInnerScopes)
{
  {
    TStopSignals outer;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    errno = 0;
    EXPECT_EQ(::write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
    ASSERT_EQ(::raise(SIGTERM), 0);
    {
      TStopSignals inner;
      EXPECT_EQ(StopSignalReceived(), SIGTERM);
    }
    struct sigaction still
    {
    };
    ::sigaction(SIGTERM, nullptr, &still);
    EXPECT_NE(still.sa_handler, SIG_DFL) << "the inner scope gave the handler back too early";
  }
  for (int sig : {SIGPIPE, SIGXFSZ}) {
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
