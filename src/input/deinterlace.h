#pragma once
// The classic five-tap vertical deinterlacer: even lines are kept, odd lines are rebuilt
// from their neighbours with the weights (-1, 4, 2, 4, -1) / 8.
#include "picture/plane_view.h"

#include <cstdint>

namespace qv {

// One plane; rows outside the picture repeat the first or last row.
void DeinterlacePlane(std::uint8_t* dst, int dst_stride, const std::uint8_t* src, int src_stride, int width,
                      int height);
// Planar YUV 4:2:0. False (nothing written) unless width and height are multiples of 4.
bool DeinterlaceYuv420(const PlaneView& dst, const PlaneView& src, int width, int height);

} // namespace qv
