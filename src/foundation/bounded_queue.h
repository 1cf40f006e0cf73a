#pragma once
// A first-in first-out queue between two threads that holds at most a fixed number of items:
// a producer that runs ahead waits for room, so memory stays flat however fast it is. Closing
// the queue ends it for both sides: waiting pushes fail, pops hand out what is left and then
// report the end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qv {

template <typename T>
class TBoundedQueue
{
public:
  explicit TBoundedQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
  TBoundedQueue(const TBoundedQueue&) = delete;
  TBoundedQueue& operator=(const TBoundedQueue&) = delete;

  // Waits for room; false (the item is dropped) once the queue is closed.
  bool Push(T item)
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }

  // Waits for an item; nothing once the queue is closed and empty.
  std::optional<T> Pop()
  {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  // No more pushes; every waiting side wakes.
  void Close()
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    room_.notify_all();
    ready_.notify_all();
  }

  bool closed() const
  {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const
  {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_, ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

} // namespace qv
