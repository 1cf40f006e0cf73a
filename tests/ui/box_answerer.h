#pragma once
// Answers the message boxes that come up while it runs and keeps each box's text, for window
// tests that check what the user is told and what a quick answer does.
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtTest/QTest>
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

// Presses Enter on each message box (of that object name, when one is given), as a user in a
// hurry would: the key goes to the button that has the focus.
class TEnterAnswerer
{
public:
  explicit TEnterAnswerer(QStringList& texts, const QString& name = {})
  {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [&texts, name] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || (!name.isEmpty() && box->objectName() != name)) return;
      texts << box->text();
      QWidget* focus = box->focusWidget();
      QTest::keyClick(focus ? focus : box, Qt::Key_Return);
    });
    timer_.start();
  }
  void stop() { timer_.stop(); }

private:
  QTimer timer_;
};

} // namespace qv::test
