#pragma once
// An event handler that one thread may replace while another raises it. Raising calls the
// handler that was set when the call began; replacing never frees a handler still running.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace qv {

template <typename... Args> class TGuardedEvent
{
public:
  using Handler = std::function<void(Args...)>;

  TGuardedEvent() = default;
  // A copy holds the handler the original held at the time.
  TGuardedEvent(const TGuardedEvent& other) : handler_(other.Current()) {}
  TGuardedEvent& operator=(const TGuardedEvent& other)
  {
    if (this == &other) return *this;
    auto next = other.Current();
    std::lock_guard lock(mutex_);
    handler_.swap(next);
    return *this;
  }

  TGuardedEvent& operator=(Handler handler)
  {
    auto next = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    handler_.swap(next);
    return *this;
  }
  TGuardedEvent& operator=(std::nullptr_t) { return *this = Handler(); }

  // A copy of the handler as it stands.
  operator Handler() const
  {
    const auto h = Current();
    return h ? *h : Handler();
  }
  explicit operator bool() const { return Current() != nullptr; }

  void operator()(Args... args) const
  {
    // The shared copy keeps the handler alive while it runs, even when replaced meanwhile.
    if (const auto h = Current()) (*h)(std::forward<Args>(args)...);
  }

private:
  std::shared_ptr<const Handler> Current() const
  {
    std::lock_guard lock(mutex_);
    return handler_;
  }
  mutable std::mutex mutex_;
  std::shared_ptr<const Handler> handler_;
};

} // namespace qv
