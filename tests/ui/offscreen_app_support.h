#pragma once
// The application object of a widget test program.
#include <QtWidgets/QApplication>

namespace qv::test {

// Made at the first call on Qt's offscreen platform, with the standard paths in test mode
// (stored window layouts go to a test folder); never destroyed, since the platform's
// devices must outlive every window of the tests.
QApplication& OffscreenApp();

} // namespace qv::test
