#include "app/posted_call.h"

#include "foundation/posted_hand_over.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>

namespace qv {

namespace {

QEvent::Type PostedCallType()
{
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

struct TPostedCallEvent : QEvent
{
  TPostedCallEvent(QObject* c, std::function<void()> f)
      : QEvent(PostedCallType()), context(c), call(std::move(f))
  {
  }
  QPointer<QObject> context;
  std::function<void()> call;
};

// Receives the posted calls and runs them in its thread, the application's.
class TPostedCallReceiver : public QObject
{
public:
  bool event(QEvent* e) override
  {
    // Before anything of the event is read, its type included.
    HandOverReceived();
    if (e->type() != PostedCallType()) return QObject::event(e);
    auto* posted = static_cast<TPostedCallEvent*>(e);
    if (posted->context) posted->call();
    return true;
  }
};

// The receiver in the application's thread, made once and kept to the end.
QObject* ApplicationReceiver()
{
  static TPostedCallReceiver* const receiver = [] {
    auto* r = new TPostedCallReceiver;
    r->moveToThread(QCoreApplication::instance()->thread());
    return r;
  }();
  return receiver;
}

} // namespace

void PostCall(QObject* context, std::function<void()> call)
{
  if (!context) return;
  // Only calls into the window's thread are handed over; another thread's object takes them
  // as Qt queues them.
  if (!QCoreApplication::instance() || context->thread() != QCoreApplication::instance()->thread()) {
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    return;
  }
  auto* posted = new TPostedCallEvent(context, std::move(call));
  HandOverPosted();
  QCoreApplication::postEvent(ApplicationReceiver(), posted);
}

} // namespace qv
