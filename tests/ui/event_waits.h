#pragma once
// Waiting in a widget test: for a state the events bring, and acting while a dialog is open.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

#include <functional>
#include <utility>

namespace qv::test {

// Handles the events until pred holds; false when it still does not after ms (a hang guard,
// not a speed check).
template <typename Pred> bool WaitFor(Pred pred, int ms = 120000)
{
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs action every 10 ms while the dialog is open, until it answers true.
inline void WhileOpen(QDialog& dialog, std::function<bool()> action)
{
  auto* timer = new QTimer(&dialog);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, &dialog, [timer, action = std::move(action)] {
    if (action()) timer->stop();
  });
  timer->start();
}

} // namespace qv::test
