#pragma once
// The program's run with its main window.
#include "app/startup_decision.h"

namespace qv {

// Opens the main window, adds the command line's files, converts when asked to and returns
// the exit status. A start with "auto=true" reports as the run without a window: the
// conversion's status, cancelled when a stop signal came first, else nothing to convert.
// Any other start ends with 0.
int RunMainWindow(int argc, char** argv, const TStartupDecision& decision);

} // namespace qv
