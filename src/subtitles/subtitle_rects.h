#pragma once
// Several rectangles of one decoded subtitle as one.
#include "subtitles/av_subtitle.h"

namespace qv {

// Dst receives one rectangle covering every rectangle of Src, with the first rectangle's
// palette; pixels no rectangle covers are 0. The bytes allocated, 0 when Src has no
// rectangle or memory runs out.
int MergeAvSubtitleRects(const TAVSubtitle& Src, TAVSubtitle& Dst);

} // namespace qv
