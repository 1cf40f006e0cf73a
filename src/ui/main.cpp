// The executable's entry: the program logic lives in src/app, the window in src/ui.
#include "app/main_job.h"
#include "app/stop_signals.h"
#include "platform/settings_store.h"

#include <cstdio>
#ifdef QV_WITH_WINDOW
#include "ui/program_language.h"
#include "ui/window_run.h"

namespace {

// A run without a window speaks the language a window would: the remembered or the system's.
std::shared_ptr<void> StartHeadlessLanguage()
{
  auto language = std::make_shared<qv::TProgramLanguage>();
  language->Start();
  return language;
}

} // namespace
#endif

int main(int argc, char** argv)
{
  // Before anything else: from the first instant a stop signal cancels the run, and a write
  // to a closed pipe or past the file-size limit fails with an error the run reports.
  qv::TStopSignals stopSignals;
  qv::SetSettingsLockWaitStop([] { return qv::StopSignalReceived() != 0; });
#ifdef QV_WITH_WINDOW
  // "-co": the English texts for translators, whether a window opens or not.
  qv::WriteOriginalsOnSwitch(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  const int status = qv::RunProgram(argc, argv, &qv::RunMainWindow, &StartHeadlessLanguage);
#else
  const int status = qv::RunProgram(argc, argv);
#endif
  // What is still buffered goes out while a reader that is gone is only an error: the exit
  // status stays the run's.
  std::fflush(stdout);
  return status;
}
