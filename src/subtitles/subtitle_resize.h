#pragma once
// Fitting decoded subtitle pictures to another frame: rebuilding DVD sub-picture packets for
// a new canvas, rescaling rectangles in place, the letterbox and pan-scan variants of a wide
// picture, and copies to another canvas with the colours reduced.
#include "subtitles/av_subtitle.h"

struct AVPacket;

namespace qv {

struct TFrameSize
{
  int width = 0, height = 0;
};

// Nearest-neighbour copy of the pixels of src into the size of dst (truncated positions).
bool ResizeRectPixels(const TAVSubtitleRect& src, TAVSubtitleRect& dst);

// Rebuilds the sub-picture unit of pkt for the target canvas when the sizes differ by more
// than 10 % on an axis; the packet always ends owning its data. False when nothing was done.
bool ResizeSpuPacket(AVPacket& pkt, TFrameSize SourceSize, TFrameSize TargetSize, bool Pal);

// Whether pictures made for one canvas are rebuilt for the other (more than 10 % apart).
bool RescalesBetween(TFrameSize SourceSize, TFrameSize TargetSize);

// Same threshold; the rectangles are rescaled in place, palettes kept.
bool ScaleAvSubtitle(TAVSubtitle& avs, TFrameSize SourceSize, TFrameSize TargetSize);

// A 16:9 picture's variants for a 4:3 display: letterbox squeezes toward the vertical centre,
// pan-scan widens from the horizontal centre and clips to the frame.
bool AdaptAvSubtitleToLetterbox(TAVSubtitle& avs, TFrameSize FrameSize);
bool AdaptAvSubtitleToPanScan(TAVSubtitle& avs, TFrameSize FrameSize);

// Copies src scaled to the target canvas into dst; when a rectangle has more than nb_color
// colours, the colours of the whole subtitle are reduced to nb_color.
bool ResizeAvSubtitle(const TAVSubtitle& Src, TFrameSize SourceSize, TAVSubtitle& Dst, int nb_color,
                      TFrameSize TargetSize);
// Nearest-neighbour copy with rounded positions.
bool ResizeAvRect(const TAVSubtitleRect& Src, TAVSubtitleRect& Dst);

} // namespace qv
