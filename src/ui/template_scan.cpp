#include "ui/template_scan.h"

#include "app/menu_control.h"
#include "project/menu_template.h"

namespace qv {

void TGuiCalls::Run(const std::function<void()>& work)
{
  struct TCall
  {
    bool running = false, done = false, dropped = false;
  };
  auto call = std::make_shared<TCall>();
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) call->dropped = true;
  }
  if (call->dropped) {
    work();
    return;
  }
  auto self = shared_from_this();
  post_([self, call, work] {
    {
      std::lock_guard<std::mutex> g(self->lock_);
      if (call->dropped) return; // the worker ran it itself
      call->running = true;
    }
    work();
    {
      std::lock_guard<std::mutex> g(self->lock_);
      call->done = true;
    }
    self->changed_.notify_all();
  });
  std::unique_lock<std::mutex> g(lock_);
  // A call the GUI thread has begun is waited for even after Close: it is about to end.
  changed_.wait(g, [&] { return call->done || (closed_ && !call->running); });
  if (call->done) return;
  call->dropped = true;
  g.unlock();
  work();
}

void TGuiCalls::Close()
{
  {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

TTemplateScan::TTemplateScan(TMenu_Templates& list, TTemplatesLoaded& gate,
                             std::function<void(std::function<void()>)> post)
    : list_(list), gate_(gate), post_(std::move(post)), calls_(std::make_shared<TGuiCalls>(post_)),
      self_(std::make_shared<TTemplateScan*>(this))
{
}

TTemplateScan::~TTemplateScan()
{
  calls_->Close();
  list_.Canceled = true;
  list_.WaitBrowse();
  // The list outlives the scan; its handlers must not reach this object any more.
  list_.OnBrowseStart = nullptr;
  list_.OnBrowseProgress = nullptr;
  list_.OnBrowseFinished = nullptr;
  *self_ = nullptr;
}

void TTemplateScan::Start(const std::string& folder)
{
  // The GUI parts of the scan's steps are posted: they may run on the scan's thread (after
  // Release), and reach this object only while it exists.
  std::weak_ptr<TTemplateScan*> weak = self_;
  auto later = [this, weak](std::function<void(TTemplateScan&)> f) {
    post_([weak, f = std::move(f)] {
      if (auto s = weak.lock(); s && *s) f(**s);
    });
  };
  list_.Synchronize = [calls = calls_](const std::function<void()>& work) { calls->Run(work); };
  list_.OnBrowseStart = [this](TMenu_Templates&) { gate_.Started(); };
  list_.OnBrowseProgress = [later](TMenu_Template& t) {
    const int number = t.Index() + 1;
    const std::string name = t.friendly_name();
    later([number, name](TTemplateScan& s) {
      if (s.OnProgress) s.OnProgress(number, name);
    });
  };
  list_.OnBrowseFinished = [this, later](TMenu_Templates& l) {
    const int count = l.Count();
    gate_.Finished();
    later([count](TTemplateScan& s) {
      if (s.OnFinished) s.OnFinished(count);
    });
  };
  list_.AsyncBrowseForFolder(folder);
}

} // namespace qv
