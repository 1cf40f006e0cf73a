/*
 * Builds the one QApplication that the widget tests share, and flattens a window's item views into
 * pairs of place and text. Both work without a window on screen.
 */
#include "offscreen_app_support.h"

#include <QtCore/QStandardPaths>
#include <QtWidgets/QAbstractItemView>

#include <cstdlib>
#include <functional>

namespace qv::test {

QApplication& OffscreenApp()
{
  // QApplication keeps a reference to argc and the argv pointers for its whole life, so they are
  // static rather than locals.
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Qt reads this variable while the application is constructed, so it must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    return new QApplication(argc, argv);
  }();
  return *app;
}

std::vector<std::pair<std::string, std::string>> ViewTexts(QWidget& window, bool hints, bool hidden_too)
{
  std::vector<std::pair<std::string, std::string>> out;
  for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
    QAbstractItemModel* model = view->model();
    // isVisibleTo asks whether the view would show once the window does, so an unshown window
    // still lists its views.
    if (!model || (!hidden_too && !view->isVisibleTo(&window))) continue;
    const std::string where = view->objectName().toStdString();
    for (int c = 0; c < model->columnCount(); ++c)
      out.emplace_back(where + ".header", model->headerData(c, Qt::Horizontal).toString().toStdString());
    std::function<void(const QModelIndex&)> rows = [&](const QModelIndex& parent) {
      for (int r = 0; r < model->rowCount(parent); ++r)
        for (int c = 0; c < model->columnCount(parent); ++c) {
          const QModelIndex i = model->index(r, c, parent);
          out.emplace_back(where + ".row", i.data().toString().toStdString());
          if (hints) out.emplace_back(where + ".hint", i.data(Qt::ToolTipRole).toString().toStdString());
          // Children hang under column 0 only, so recursing there once per row avoids listing a
          // subtree twice.
          if (c == 0) rows(i);
        }
    };
    rows({});
  }
  return out;
}

} // namespace qv::test
