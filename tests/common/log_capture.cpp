/*
 * Records log lines in one process-wide list, fed by a log that the first capture starts and later
 * ones reuse. Each capture empties the list at both ends of its life.
 */
#include "common/log_capture.h"

#include "foundation/log_component.h"

#include <memory>
#include <mutex>

namespace qv::test {

namespace {
std::mutex g_lines_lock;
std::vector<std::string> g_lines;
std::unique_ptr<TCustomLog> g_log;
} // namespace

LogCapture::LogCapture()
{
  if (!g_log) {
    g_log = std::make_unique<TCustomLog>();
    g_log->SetOnLogAdded([](TCustomLog&, const TLogRecord& r) {
      std::lock_guard<std::mutex> guard(g_lines_lock);
      g_lines.push_back(r.Unlocalised.empty() ? r.localised : r.Unlocalised);
    });
    g_log->Start();
  }
  std::lock_guard<std::mutex> guard(g_lines_lock);
  g_lines.clear();
}

LogCapture::~LogCapture()
{
  std::lock_guard<std::mutex> guard(g_lines_lock);
  g_lines.clear();
}

std::vector<std::string> LogCapture::lines() const
{
  // Delivers pending records first, and before locking: the callback takes the same non-recursive
  // mutex and would deadlock if run here under it.
  if (g_log) g_log->ProcessNotifications();
  std::lock_guard<std::mutex> guard(g_lines_lock);
  return g_lines;
}

int LogCapture::count_containing(const std::string& text) const
{
  int n = 0;
  for (const auto& l : lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

} // namespace qv::test
