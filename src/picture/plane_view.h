#pragma once
// Plane addresses with their strides, and the rectangles and points of picture code.

#include <cstdint>

namespace qv {

// Four plane addresses and their byte strides, the layout FFmpeg frames and
// subtitle rectangles use. Pictures map such planes without copying.
struct PlaneView
{
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t linesize[4] = {0, 0, 0, 0};

  PlaneView() = default;
  PlaneView(uint8_t* const d[4], const int l[4])
  {
    for (int i = 0; i < 4; ++i) {
      data[i] = d[i];
      linesize[i] = l[i];
    }
  }
};

// Left/top inclusive, right/bottom exclusive.
struct TRect
{
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

struct TPoint
{
  int32_t X = 0;
  int32_t Y = 0;
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

inline TRect IntersectRect(const TRect& a, const TRect& b)
{
  TRect r{a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top,
          a.Right < b.Right ? a.Right : b.Right, a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
  if (r.IsEmpty()) return TRect{};
  return r;
}

} // namespace qv
