#include "app/stop_signals.h"

#include <atomic>
#include <csignal>

namespace qv {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
struct sigaction g_previous[3];

extern "C" void OnStopSignal(int sig)
{
  int none = 0;
  if (g_received.compare_exchange_strong(none, sig)) return;
  // The second one: the default action, which ends the process once the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

} // namespace

TStopSignals::TStopSignals()
{
  g_received.store(0);
  struct sigaction sa
  {
  };
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i)
    ::sigaction(kStopSignals[i], &sa, &g_previous[i]);
}

TStopSignals::~TStopSignals()
{
  for (int i = 0; i < 3; ++i)
    ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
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
