// The executable's entry: the program logic lives in src/app, the window in src/ui.
#include "app/main_job.h"
#ifdef QV_WITH_WINDOW
#include "ui/program_language.h"
#include "ui/window_run.h"
#endif

int main(int argc, char** argv)
{
#ifdef QV_WITH_WINDOW
  // "-co": the English texts for translators, whether a window opens or not.
  qv::WriteOriginalsOnSwitch(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  return qv::RunProgram(argc, argv, &qv::RunMainWindow);
#else
  return qv::RunProgram(argc, argv);
#endif
}
