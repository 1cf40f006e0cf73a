#pragma once
// The process-wide log behind the global calls. A call in flight keeps the log alive:
// the log's destructor unregisters it and then waits for the calls that saw it.
#include <atomic>

namespace qv {

class TCustomLog;

extern std::atomic<TCustomLog*> g_process_log;
extern std::atomic<int> g_log_calls_in_flight;

struct LogCall
{
  LogCall()
  {
    g_log_calls_in_flight.fetch_add(1);
    log = g_process_log.load();
  }
  ~LogCall() { g_log_calls_in_flight.fetch_sub(1); }
  LogCall(const LogCall&) = delete;
  LogCall& operator=(const LogCall&) = delete;

  TCustomLog* log;
};

} // namespace qv
