/*
 * Flattens the rectangles of one subtitle into a single bitmap rectangle that encloses them, and
 * answers the bytes of its pixels and palette, or 0 if it could not be made. The enclosing box is
 * computed first, then a zeroed bitmap is allocated and the rows are copied in source order, so a
 * later rectangle overwrites an earlier one. The result has the palette of the first rectangle.
 */
#include "subtitles/subtitle_rects.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {

int MergeAvSubtitleRects(const TAVSubtitle& Src, TAVSubtitle& Dst)
{
  // Freeing Dst below would otherwise destroy the source.
  if (&Src == &Dst) return 0;
  Dst.free_rect();
  Dst.format = Src.format;
  Dst.start_display_time = Src.start_display_time;
  Dst.end_display_time = Src.end_display_time;
  Dst.ForceDisplay = Src.ForceDisplay;
  Dst.Pal = Src.Pal;
  if (Src.num_rects == 0 || !Src.rects) return 0;

  // Summed in 64 bits so that a position plus a size cannot overflow. Rectangles at x 10, width 20
  // and x 50, width 30 give left 10 and right 80, so w is 70.
  long long left = LLONG_MAX, top = LLONG_MAX, right = LLONG_MIN, bottom = LLONG_MIN;
  for (std::uint32_t i = 0; i < Src.num_rects; ++i) {
    if (!Src.rects[i]) continue;
    const TAVSubtitleRect& r = *Src.rects[i];
    left = std::min<long long>(left, r.x), top = std::min<long long>(top, r.y);
    right = std::max<long long>(right, (long long)r.x + std::max(r.w, 0));
    bottom = std::max<long long>(bottom, (long long)r.y + std::max(r.h, 0));
  }
  const long long w = right - left, h = bottom - top;
  // A box larger than any picture comes from damaged positions.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return 0;
  if (!Dst.Alloc_rect(1)) return 0;

  if (!Src.rects[0]) return 0;
  const TAVSubtitleRect& first = *Src.rects[0];
  TAVSubtitleRect& d = *Dst.rects[0];
  d.x = int(left), d.y = int(top), d.w = int(w), d.h = int(h);
  d.subt_type = SUBTITLE_BITMAP;
  // Rows are padded to an even length: w 71 gives 72, while d.w stays 71.
  const int linesize = int(w + (w & 1));
  d.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(linesize) * std::size_t(h)));
  if (!d.data[0]) return 0;
  d.linesize[0] = linesize;
  int bytes = linesize * int(h);
  if (first.data[1] && first.nb_colors > 0) {
    d.data[1] = static_cast<std::uint8_t*>(av_malloc(std::size_t(first.nb_colors) * 4));
    if (!d.data[1]) return 0;
    std::memcpy(d.data[1], first.data[1], std::size_t(first.nb_colors) * 4);
    d.linesize[1] = first.nb_colors * 4;
    d.nb_colors = first.nb_colors;
    bytes += 4 * first.nb_colors;
  }

  for (std::uint32_t i = 0; i < Src.num_rects; ++i) {
    if (!Src.rects[i]) continue;
    const TAVSubtitleRect& r = *Src.rects[i];
    if (!r.data[0] || r.w <= 0 || r.h <= 0 || r.linesize[0] <= 0) continue;
    const int row_bytes = std::min(r.w, r.linesize[0]);
    // Never negative, since left and top are the smallest positions.
    const int dx = int(r.x - left), dy = int(r.y - top);
    for (int y = 0; y < r.h; ++y)
      std::memcpy(d.data[0] + std::size_t(dy + y) * std::size_t(linesize) + std::size_t(dx),
                  r.data[0] + std::size_t(y) * std::size_t(r.linesize[0]), std::size_t(row_bytes));
  }
  return bytes;
}

} // namespace qv
