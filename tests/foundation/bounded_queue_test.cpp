/*
 * Runs the queue between the test thread and a second one: first order and capacity under load,
 * then what Close does to a waiting Push, to items still queued and to a waiting Pop. The 20 ms
 * sleeps give the other thread time to block.
 */
#include "foundation/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, KeepsOrderAndNeverHoldsMoreThanItsCapacity)
{
  TBoundedQueue<std::unique_ptr<int>> q(3);
  constexpr int kCount = 2000;
  std::atomic<std::size_t> most{0};
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      ASSERT_TRUE(q.Push(std::make_unique<int>(i)));
      std::size_t now = q.size(), seen = most.load();
      // Raises the maximum: a failed exchange reloads seen, so the loop ends once the stored value
      // is no smaller.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
    }
    // Without this the Pop loop below would wait forever after the last item.
    q.Close();
  });
  std::vector<int> got;
  while (auto item = q.Pop()) {
    got.push_back(**item);
    if (got.size() % 97 == 0) std::this_thread::sleep_for(1ms); // let the producer fill it
  }
  producer.join();
  ASSERT_EQ(got.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(got[std::size_t(i)], i);
  EXPECT_LE(most.load(), q.capacity());
  EXPECT_EQ(most.load(), q.capacity()); // the producer did run ahead
}

TEST(BoundedQueue, CloseWakesABlockedProducerAndHandsOutWhatIsLeft)
{
  TBoundedQueue<int> q(2);
  ASSERT_TRUE(q.Push(1));
  ASSERT_TRUE(q.Push(2));
  std::atomic<int> pushed{-1};
  std::thread producer([&] { pushed = q.Push(3) ? 1 : 0; }); // full: waits
  std::this_thread::sleep_for(20ms);
  // Still -1, so Push has not returned.
  EXPECT_EQ(pushed.load(), -1);
  q.Close();
  producer.join();
  // The refused 3 must not turn up among the items popped below.
  EXPECT_EQ(pushed.load(), 0);
  EXPECT_FALSE(q.Push(4));
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), std::nullopt);
}

TEST(BoundedQueue, CloseWakesABlockedConsumer)
{
  TBoundedQueue<int> q(1);
  std::atomic<bool> ended{false};
  std::thread consumer([&] {
    EXPECT_EQ(q.Pop(), std::nullopt);
    ended = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ended.load());
  q.Close();
  consumer.join();
  EXPECT_TRUE(ended.load());
}

} // namespace
} // namespace qv
