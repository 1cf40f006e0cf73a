#pragma once
// Moves limited-range YUV 4:2:0 samples from a source colour matrix to the DVD's (BT.601), a
// chroma row and the luma rows it covers at a time, so a pass that has just written the rows
// can re-matrix them while they are still in the cache.
#include <cstdint>

#include "picture/color_converter.h"
#include "picture/simd_dispatch.h"

namespace qv {

struct TRematrix
{
  // Limited-range codes, 16.16 fixed point: Y' = Y + ky_u (U-128) + ky_v (V-128) + (ky_y - 1)(Y-16)
  int32_t ky_y = 0, ky_u = 0, ky_v = 0, ku_u = 0, ku_v = 0, kv_u = 0, kv_v = 0;
  bool active = false;
  // The coefficients fit the vector rows (a unit luma gain, near-unit chroma gains).
  bool vector_ready = false;

  // Nothing to do (inactive) for the DVD's own matrices.
  static TRematrix ToDvd(TYUVStandard source);
};

// One chroma row (u, v: ChromaWidth samples) and the luma rows it covers (y1 null when the
// picture's last chroma row covers a single luma row), LumaWidth samples each, in place.
using TRematrixRowsProc = void (*)(const TRematrix& M, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                                   int32_t LumaWidth);

TRematrixRowsProc RematrixRowsFor(ESimdLevel level);
// Chosen once at start-up.
extern TRematrixRowsProc RematrixRowsProc;

// Re-matrixes luma rows [StartLine, EndLine) of a YUV 4:2:0 picture and the chroma rows they
// cover; StartLine is even.
void RematrixPlanes(const TRematrix& M, uint8_t* const planes[3], const int32_t linesize[3], int32_t Width,
                    int32_t Height, int32_t StartLine, int32_t EndLine);

} // namespace qv
