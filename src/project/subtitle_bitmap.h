#pragma once
// A decoded bitmap subtitle drawn into one 32-bit bitmap.
#include "picture/bitmap32.h"
#include "picture/plane_view.h"

struct AVSubtitle;

namespace qv {

// Paints every bitmap rectangle of the subtitle into `bitmap`, sized to their union, which
// `rect` receives. Palette indices 0..3 take their palette colour, higher ones stay
// transparent. Without rectangles: empty rect, 0 x 0 bitmap, true. False for an empty
// union, for a rectangle whose planes cannot hold the size it claims, or when nothing was
// painted.
bool AVSubtitleToBitmap32(const AVSubtitle& subtitle, Bitmap32& bitmap, TRect& rect);

} // namespace qv
