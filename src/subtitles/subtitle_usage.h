#pragma once
// The displays a sub-picture stream is made for (normal, wide, letterbox, pan-scan) and
// their sets.
#include <cstdint>

namespace qv {

// Displays a sub-picture stream is made for; a usage is a set of them as bits (1 << display).
enum SUBT_DISPLAY : std::uint8_t
{
  SUBT_DISPLAY_NARROW = 0,
  SUBT_DISPLAY_WIDE = 1,
  SUBT_DISPLAY_LETTERBOX = 2,
  SUBT_DISPLAY_PANSCAN = 3
};
using SUBT_USAGE = std::uint8_t;
constexpr SUBT_USAGE SubtUsage(SUBT_DISPLAY d)
{
  return static_cast<SUBT_USAGE>(1u << d);
}

} // namespace qv
