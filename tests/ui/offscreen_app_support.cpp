#include "offscreen_app_support.h"

#include <QtCore/QStandardPaths>

namespace qv::test {

QApplication& OffscreenApp()
{
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    return new QApplication(argc, argv);
  }();
  return *app;
}

} // namespace qv::test
