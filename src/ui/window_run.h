#pragma once
// The program's run with its main window.
#include "app/startup_decision.h"

namespace qv {

// Opens the main window, adds the command line's files, converts when asked to and returns
// the exit status: that of the conversion a start with "auto=true" asked for, else 0.
int RunMainWindow(int argc, char** argv, const TStartupDecision& decision);

} // namespace qv
