#pragma once
// Runs calls of a worker thread on the GUI thread and makes the worker wait for them, as long
// as the gate is open. Closing it (on the GUI thread) releases a worker that waits and skips
// every later call, so that the GUI thread may then wait for the worker to end without
// either waiting for the other.
#include <QtCore/QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace qv {

class TGuiCallGate : public std::enable_shared_from_this<TGuiCallGate>
{
public:
  // context: an object of the GUI thread; its end closes the gate too.
  static std::shared_ptr<TGuiCallGate> Make(QObject* context);

  // Worker thread (or the GUI thread itself: a direct call). False when the call was skipped.
  bool Run(const std::function<void()>& call);
  // GUI thread.
  void Close();
  bool Closed() const;

private:
  explicit TGuiCallGate(QObject* context);
  struct Call;

  QPointer<QObject> context_;
  mutable std::mutex lock_;
  std::condition_variable done_;
  bool closed_ = false;
};

} // namespace qv
