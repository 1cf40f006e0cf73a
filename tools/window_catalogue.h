#pragma once
// Every window of the program, made offscreen one after the other, for the tools and tests
// that look at all of them (the string tables, the translation check). A window added to
// the program is added here.
#include <functional>

class QWidget;

namespace qv::tools {

// Calls visit with each window while it exists; the main window's in-place editing frames
// are visited as children of the main window, where the program shows them.
void ForEachProgramWindow(const std::function<void(QWidget& window)>& visit);

} // namespace qv::tools
