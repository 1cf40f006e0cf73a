// The executable's entry: the program logic lives in src/app, the window in src/ui.
#include "app/main_job.h"
#ifdef QV_WITH_WINDOW
#include "ui/window_run.h"
#endif

int main(int argc, char** argv)
{
#ifdef QV_WITH_WINDOW
  return qv::RunProgram(argc, argv, &qv::RunMainWindow);
#else
  return qv::RunProgram(argc, argv);
#endif
}
