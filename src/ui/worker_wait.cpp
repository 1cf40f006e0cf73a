#include "ui/worker_wait.h"

#include <QtCore/QEventLoop>
#include <QtCore/QMetaObject>

#include <exception>
#include <thread>

namespace qv {

void RunOnWorker(const std::function<void()>& work)
{
  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // Queued: delivered once the loop runs, even when the work ends before it starts. By name,
    // so that Qt alone makes and frees the queued call: a functor made here would be read and
    // freed on the loop's thread behind Qt's queue lock, which the race detector cannot see.
    // The error is read after the join.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  if (error) std::rethrow_exception(error);
}

} // namespace qv
