#pragma once
// Accepts every message box that comes up while it runs and keeps each box's text, for window
// tests that check what the user is told.
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

namespace qv::test {

class TBoxAnswerer
{
public:
  explicit TBoxAnswerer(QStringList& texts)
  {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [&texts] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        box->accept();
      }
    });
    timer_.start();
  }
  void stop() { timer_.stop(); }

private:
  QTimer timer_;
};

} // namespace qv::test
