#pragma once
// Time stamps of packets handed to a decoder that returns its frames without them: each
// decoded frame takes the oldest pending stamp.
#include "input/ffmpeg_records.h"

#include <cstdint>
#include <list>

namespace qv {

class TTimeStampQueue
{
public:
  void Clear() { entries_.clear(); }
  int Count() const { return int(entries_.size()); }
  // Kept in (group, value) order, except that the first entry is never displaced. Both
  // return the count after the push.
  int Push(std::int64_t value);
  int Push(const TGroupTimeStamp& stamp);
  // The count before the pop; 0 with AV_NOPTS_VALUE (or an init stamp) when empty.
  int Pop(std::int64_t& value);
  int Pop(TGroupTimeStamp& stamp);

private:
  std::list<TGroupTimeStamp> entries_;
};

} // namespace qv
