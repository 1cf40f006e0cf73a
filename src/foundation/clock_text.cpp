/*
 * Formats a millisecond count as clock text; hours do not wrap at a day, so 90000000 gives
 * 25:00:00.
 */
#include "foundation/clock_text.h"

#include "foundation/format.h"

namespace qv {

std::string ClockTextMs(std::int64_t ms)
{
  if (ms < 0) ms = 0;
  const std::int64_t s = ms / 1000;
  return NeutralFormat("%.2d:%.2d:%.2d", {s / 3600, s / 60 % 60, s % 60}) +
         DefaultFormatSettings().decimal_separator + NeutralFormat("%.3d", {ms % 1000});
}

} // namespace qv
