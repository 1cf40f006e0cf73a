#pragma once
// The 3 x 3 smoothing that softens text shadows: (1 2 1 / 2 4 2 / 1 2 1) / 16 on each of the
// four channels; border pixels keep their values. A plain and an SSE2 form give the same
// bytes; the one used is chosen once from the processor's features.
#include "picture/bitmap32.h"

namespace qv {

void BlurBitmap3x3(Bitmap32& bitmap);

// The two forms, for tests and measurements: `dst` takes the filtered `src` (same size).
void Blur3x3Plain(const Bitmap32& src, Bitmap32& dst);
void Blur3x3Sse2(const Bitmap32& src, Bitmap32& dst);

} // namespace qv
