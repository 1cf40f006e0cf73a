#pragma once
// Qt hands what one thread posts to another (an event, a queued call) over under locks of its
// own, which the race detector cannot see: Qt is not built for it. What the program posts
// across threads is therefore also handed over here: the poster calls HandOverPosted() once
// what it posts is made and before Qt has it, the receiving thread HandOverReceived() before
// it reads it. One atomic operation each.
#include <atomic>

namespace qv {

inline std::atomic<unsigned>& HandOverCounter()
{
  static std::atomic<unsigned> counter{0};
  return counter;
}

inline void HandOverPosted()
{
  HandOverCounter().fetch_add(1, std::memory_order_release);
}

inline void HandOverReceived()
{
  (void)HandOverCounter().load(std::memory_order_acquire);
}

} // namespace qv
