#pragma once
// A process run with QV_PAUSE_AT stops itself at the steps named there: it says "paused at
// <step>" and then stops. Between the line and the stop it may be held up for as long as a
// busy machine likes, and a continue sent in that gap is lost (the process then stays stopped
// for good); whatever a test does to the process at its step, it does once the process is
// seen stopped.
#include <cerrno>

#include <sys/types.h>
#include <sys/wait.h>

namespace qv::test {

// Waits until the child pid of this process is stopped: true then. False when it ended first
// (its wait status is then in *ended, when given) or is no child of this process.
inline bool WaitUntilStopped(pid_t pid, int* ended = nullptr)
{
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, WUNTRACED);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return false;
  if (WIFSTOPPED(status)) return true;
  if (ended) *ended = status;
  return false;
}

} // namespace qv::test
