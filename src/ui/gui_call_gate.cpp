#include "ui/gui_call_gate.h"

#include "app/posted_call.h"

#include <QtCore/QObject>
#include <QtCore/QThread>

namespace qv {

struct TGuiCallGate::Call
{
  const std::function<void()>* call = nullptr;
  bool done = false;
  bool ran = false;
};

std::shared_ptr<TGuiCallGate> TGuiCallGate::Make(QObject* context)
{
  std::shared_ptr<TGuiCallGate> gate(new TGuiCallGate(context));
  std::weak_ptr<TGuiCallGate> weak = gate;
  QObject::connect(context, &QObject::destroyed, [weak] {
    if (auto g = weak.lock()) g->Close();
  });
  return gate;
}

TGuiCallGate::TGuiCallGate(QObject* context) : context_(context) {}

bool TGuiCallGate::Closed() const
{
  std::lock_guard g(lock_);
  return closed_;
}

void TGuiCallGate::Close()
{
  {
    std::lock_guard g(lock_);
    closed_ = true;
  }
  done_.notify_all();
}

bool TGuiCallGate::Run(const std::function<void()>& call)
{
  QObject* context = context_.data();
  if (!context || Closed()) return false;
  if (QThread::currentThread() == context->thread()) {
    call();
    return true;
  }
  auto pending = std::make_shared<Call>();
  pending->call = &call;
  std::weak_ptr<TGuiCallGate> weak = weak_from_this();
  PostCall(context, [weak, pending] {
    auto self = weak.lock();
    if (!self) return;
    {
      // The worker waits until done or closed, and only this thread closes: an open gate
      // here means the call and what it refers to are still there.
      std::lock_guard g(self->lock_);
      if (self->closed_ || pending->done) return;
    }
    (*pending->call)();
    {
      std::lock_guard g(self->lock_);
      pending->ran = true;
      pending->done = true;
    }
    self->done_.notify_all();
  });
  std::unique_lock g(lock_);
  done_.wait(g, [&] { return pending->done || closed_; });
  // A close that came first leaves the call undone for good.
  pending->done = true;
  return pending->ran;
}

} // namespace qv
