#pragma once
// Display rotation of video streams: phones store upright video sideways and say in the
// stream how far to turn it. Quarter turns only; any other angle is shown as stored.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace qv {

// Clockwise degrees (0, 90, 180 or 270) that stand the stream's pictures upright.
int DisplayRotation(const AVStream* st);

// out receives a new picture: in turned clockwise by degrees (90, 180 or 270), with its
// properties and, for a quarter turn, its width, height and pixel shape swapped. False (out
// untouched) for pictures of a packed, paletted or hardware format, or of unequal horizontal
// and vertical chroma subsampling, which a quarter turn would change.
bool RotatePicture(const AVFrame& in, int degrees, AVFrame& out);

} // namespace qv
