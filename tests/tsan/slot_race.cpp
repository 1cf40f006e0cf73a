// A check of the race detector's suppressions: a race between the program's own code in a
// function Qt calls on another thread and the main thread is reported ("race"), while a functor
// handed over through Qt's event queue, whose lock the detector cannot see, is not
// ("handover").
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstring>
#include <string>

namespace {

int shared = 0;
// Relaxed: it orders nothing for the detector, so the race below stays one.
std::atomic<bool> ran{false};

} // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  const bool race = argc > 1 && std::strcmp(argv[1], "race") == 0;
  QThread thread;
  thread.start();
  QObject receiver;
  receiver.moveToThread(&thread);
  const std::string text(40, 'x');
  QMetaObject::invokeMethod(
      &receiver,
      [text] {
        shared += int(text.size());
        ran.store(true, std::memory_order_relaxed);
      },
      Qt::QueuedConnection);
  while (!ran.load(std::memory_order_relaxed))
    QThread::msleep(1);
  if (race) ++shared;
  thread.quit();
  thread.wait();
  return 0;
}
