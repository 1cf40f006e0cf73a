// The executable's entry: the program logic lives in src/app, the window in src/ui.
#include "app/main_job.h"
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
#ifdef QV_WITH_WINDOW
  // "-co": the English texts for translators, whether a window opens or not.
  qv::WriteOriginalsOnSwitch(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  return qv::RunProgram(argc, argv, &qv::RunMainWindow, &StartHeadlessLanguage);
#else
  return qv::RunProgram(argc, argv);
#endif
}
