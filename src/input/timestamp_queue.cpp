/*
 * Keeps the pending stamps sorted as they are pushed, so that a pop just takes the front. A stamp
 * above the last entry is appended; a bare value first takes over that entry's group.
 */
#include "input/timestamp_queue.h"

#include <iterator>

namespace qv {

int TTimeStampQueue::Push(std::int64_t value)
{
  TGroupTimeStamp ts;
  ts.value = value;
  if (!entries_.empty()) ts.group = entries_.back().group;
  if (entries_.empty() || entries_.back() < ts) {
    entries_.push_back(ts);
    return Count();
  }
  auto it = entries_.begin();
  // The scan starts at the second entry, so the front stays: pushing 40 into 0, 80 gives 0, 40,
  // 80.
  for (auto next = std::next(it); next != entries_.end() && next->value < value; ++next)
    it = next;
  entries_.insert(std::next(it), ts);
  return Count();
}

int TTimeStampQueue::Push(const TGroupTimeStamp& stamp)
{
  if (entries_.empty() || entries_.back() < stamp) {
    entries_.push_back(stamp);
    return Count();
  }
  auto it = entries_.begin();
  for (auto next = std::next(it); next != entries_.end() && *next < stamp; ++next)
    it = next;
  entries_.insert(std::next(it), stamp);
  return Count();
}

int TTimeStampQueue::Pop(std::int64_t& value)
{
  TGroupTimeStamp ts;
  const int n = Pop(ts);
  value = ts.value;
  return n;
}

int TTimeStampQueue::Pop(TGroupTimeStamp& stamp)
{
  if (entries_.empty()) {
    stamp.init();
    return 0;
  }
  const int n = Count();
  stamp = entries_.front();
  entries_.pop_front();
  return n;
}

} // namespace qv
