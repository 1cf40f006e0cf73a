/*
 * Owns the rectangles of a subtitle record through FFmpeg's allocator. Alloc_rect and duplicate
 * first empty their target through free_rect, so a record can be refilled without leaking.
 * num_rects bounds each walk over rects, so the two have to stay in step.
 */
#include "subtitles/av_subtitle.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {

void TAVSubtitle::init()
{
  free_rect();
  format = 0;
  start_display_time = end_display_time = 0;
  pts = 0;
  ForceDisplay = Pal = false;
}

bool TAVSubtitle::Alloc_rect(int n)
{
  free_rect();
  if (n < 1) return true;
  rects = static_cast<TAVSubtitleRect**>(av_mallocz(sizeof(TAVSubtitleRect*) * std::size_t(n)));
  if (!rects) return false;
  for (int i = 0; i < n; ++i) {
    void* mem = av_mallocz(sizeof(TAVSubtitleRect));
    if (!mem) return false;
    rects[i] = new (mem) TAVSubtitleRect();
    // Raised only after construction, so free_rect can release a half-filled array when a later
    // allocation fails.
    num_rects = std::uint32_t(i + 1);
  }
  return true;
}

void TAVSubtitle::free_rect()
{
  if (rects) {
    for (std::uint32_t i = 0; i < num_rects; ++i) {
      TAVSubtitleRect* r = rects[i];
      if (!r) continue;
      for (auto& plane : r->data)
        av_freep(&plane);
      av_freep(&r->text);
      av_freep(&r->ass);
      // Placement new built the rectangle in av_mallocz memory, so its destructor runs by hand
      // before av_free.
      r->~TAVSubtitleRect();
      av_free(r);
    }
    av_freep(&rects);
  }
  num_rects = 0;
}

int TAVSubtitle::duplicate(TAVSubtitle& dst) const
{
  // Freeing dst first would destroy the source if both were one object.
  if (&dst == this) return 0;
  dst.free_rect();
  dst.format = format;
  dst.start_display_time = start_display_time;
  dst.end_display_time = end_display_time;
  dst.pts = pts;
  dst.ForceDisplay = ForceDisplay;
  dst.Pal = Pal;
  if (!dst.Alloc_rect(int(num_rects))) return 0;
  int bytes = 0;
  for (std::uint32_t i = 0; i < num_rects; ++i) {
    const TAVSubtitleRect& s = *rects[i];
    TAVSubtitleRect& d = *dst.rects[i];
    d.x = s.x, d.y = s.y, d.w = s.w, d.h = s.h, d.nb_colors = s.nb_colors;
    // A rectangle with a 16-byte stride, 4 lines and 4 colours adds 68 + 64 + 16 = 148.
    bytes += 68;
    if (s.data[0] && s.linesize[0] > 0 && s.h > 0) {
      const std::size_t n = std::size_t(s.linesize[0]) * std::size_t(s.h);
      d.data[0] = static_cast<std::uint8_t*>(av_malloc(n));
      if (!d.data[0]) return 0;
      std::memcpy(d.data[0], s.data[0], n);
      d.linesize[0] = s.linesize[0];
      bytes += int(n);
    }
    if (s.data[1] && s.nb_colors > 0) {
      const std::size_t n = std::size_t(s.nb_colors) * 4;
      d.data[1] = static_cast<std::uint8_t*>(av_malloc(n));
      if (!d.data[1]) return 0;
      std::memcpy(d.data[1], s.data[1], n);
      d.linesize[1] = s.linesize[1];
      bytes += int(n);
    }
  }
  return bytes;
}

bool TAVSubtitle::empty() const
{
  // Only a drawable bitmap counts; a rectangle holding just text is still empty.
  for (std::uint32_t i = 0; i < num_rects; ++i)
    if (rects[i] && !rects[i]->empty()) return false;
  return true;
}

} // namespace qv
