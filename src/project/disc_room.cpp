/*
 * Byte budgets for a target size; a target under 30 gives a negative project budget, and only the
 * video budget stops at zero.
 */
#include "project/disc_room.h"

#include <algorithm>

namespace qv {

std::int64_t ProjectBytesFor(std::int64_t target_size_mb)
{
  return target_size_mb * kTargetMegabyte - 30 * (std::int64_t(1) << 20);
}

std::int64_t VideoBytesLeft(std::int64_t project_bytes, std::int64_t non_video_bytes)
{
  return std::max<std::int64_t>(project_bytes - non_video_bytes - 14 * (std::int64_t(1) << 20), 0);
}

} // namespace qv
