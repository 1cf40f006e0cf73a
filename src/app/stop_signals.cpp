/*
 * Turns termination signals into a value the run can poll, and makes the clean-up question default
 * to Yes once one has arrived. The outermost guard object swaps the signal dispositions in and its
 * destructor puts them back; the handler and the polling code share one atomic.
 */
#include "app/stop_signals.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace qv {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr std::size_t kStopCount = std::size(kStopSignals);
constexpr std::size_t kIgnoredCount = std::size(kIgnoredSignals);
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
// Stop signals fill slots 0 to 3 and ignored ones slots 4 and 5; constructor and destructor must
// index it alike.
struct sigaction g_previous[kStopCount + kIgnoredCount];
// How many TStopSignals live; only the outermost one changes the dispositions.
std::atomic<int> g_depth{0};

extern "C" void OnStopSignal(int sig)
{
  int none = 0;
  // The exchange succeeds only while the value is 0, so the first signal is kept and a later one,
  // even of another kind, takes the default action below.
  if (g_received.compare_exchange_strong(none, sig)) return;
  // The second one: the default action, which ends the process once the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

} // namespace

TStopSignals::TStopSignals()
{
  if (g_depth.fetch_add(1) != 0) return;
  // Cleared before the handlers go in, so that a signal arriving during installation is not wiped
  // out.
  g_received.store(0);
  struct sigaction sa
  {
  };
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kStopCount; ++i)
    ::sigaction(kStopSignals[i], &sa, &g_previous[i]);
  struct sigaction ignore
  {
  };
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < kIgnoredCount; ++i)
    ::sigaction(kIgnoredSignals[i], &ignore, &g_previous[kStopCount + i]);
}

TStopSignals::~TStopSignals()
{
  if (g_depth.fetch_sub(1) != 1) return;
  for (std::size_t i = 0; i < kStopCount; ++i)
    ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
  for (std::size_t i = 0; i < kIgnoredCount; ++i)
    ::sigaction(kIgnoredSignals[i], &g_previous[kStopCount + i], nullptr);
}

int StopSignalReceived()
{
  return g_received.load();
}

TPromptAnswer TStopSignalPrompt::Ask(const TPromptQuestion& q)
{
  if (q.id != "cleanup" || StopSignalReceived() == 0) return inner_.Ask(q);
  TPromptQuestion cleanup = q;
  cleanup.default_answer = PA_YES;
  return inner_.Ask(cleanup);
}

} // namespace qv
