#pragma once
// The program's run with its main window.
#include "app/startup_decision.h"

class QApplication;
class QWidget;

namespace qv {

// The program ends when its main window closes through its own close path (with its save
// question), and only then: a box closed while the window sits hidden in the tray, or the
// last task of the toolkit's own that ends, never ends it.
void EndWithMainWindow(QApplication& app, QWidget& main);

// Opens the main window, adds the command line's files, converts when asked to and returns
// the exit status. A start with "auto=true" reports as the run without a window: the
// conversion's status, cancelled when a stop signal came first, else nothing to convert.
// Any other start ends with 0.
int RunMainWindow(int argc, char** argv, const TStartupDecision& decision);

} // namespace qv
