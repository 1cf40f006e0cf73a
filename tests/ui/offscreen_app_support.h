#pragma once
// The application object of a widget test program.
#include "common/image_difference.h"

#include <QtGui/QImage>
#include <QtWidgets/QApplication>

#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// Made at the first call on Qt's offscreen platform, with the standard paths in test mode
// (stored window layouts go to a test folder); never destroyed, since the platform's
// devices must outlive every window of the tests.
QApplication& OffscreenApp();

// What the window's item views show: each header ("<view>.header") and every row's text
// ("<view>.row"), and with hints each row's hint ("<view>.hint"). The visible views, or
// with hidden_too every view the window holds.
std::vector<std::pair<std::string, std::string>> ViewTexts(QWidget& window, bool hints = false,
                                                           bool hidden_too = false);

} // namespace qv::test
