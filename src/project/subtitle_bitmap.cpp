#include "project/subtitle_bitmap.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// Larger than any picture a subtitle decoder produces; guards the allocation against
// positions and sizes from damaged streams.
constexpr std::int64_t kMaxSide = 16384;

bool IsBitmap(const AVSubtitleRect* r)
{
  return r && r->type == SUBTITLE_BITMAP;
}

// Planes present and rows wide enough for the size the rectangle claims.
bool PlanesHoldSize(const AVSubtitleRect& r)
{
  if (r.w < 0 || r.h < 0) return false;
  if (r.w == 0 || r.h == 0) return true;
  return r.data[0] && r.data[1] && r.linesize[0] >= r.w;
}

} // namespace

bool AVSubtitleToBitmap32(const AVSubtitle& subtitle, Bitmap32& bitmap, TRect& rect)
{
  rect = TRect{};
  bitmap.SetSize(0, 0);
  if (subtitle.num_rects == 0 || !subtitle.rects) return true;

  std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
  bool any = false;
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    const AVSubtitleRect* r = subtitle.rects[i];
    if (!IsBitmap(r)) continue;
    if (!PlanesHoldSize(*r)) return false;
    if (r->w == 0 || r->h == 0) continue; // adds nothing to the union
    any = true;
    left = std::min<std::int64_t>(left, r->x);
    top = std::min<std::int64_t>(top, r->y);
    right = std::max<std::int64_t>(right, std::int64_t(r->x) + r->w);
    bottom = std::max<std::int64_t>(bottom, std::int64_t(r->y) + r->h);
  }
  if (!any) return false;
  if (right - left > kMaxSide || bottom - top > kMaxSide || left < std::numeric_limits<int>::min() ||
      bottom > std::numeric_limits<int>::max() || right > std::numeric_limits<int>::max())
    return false;

  rect = TRect{std::int32_t(left), std::int32_t(top), std::int32_t(right), std::int32_t(bottom)};
  bitmap.SetSize(rect.Width(), rect.Height());
  bitmap.Clear(0);

  bool painted = false;
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    const AVSubtitleRect* r = subtitle.rects[i];
    if (!IsBitmap(r) || r->w == 0 || r->h == 0) continue;
    // The decoders' palette words are already alpha-red-green-blue; only the entries the
    // rectangle declares are read.
    TColor32 colors[4] = {0, 0, 0, 0};
    const int known = std::clamp(r->nb_colors, 0, 4);
    for (int c = 0; c < known; ++c)
      std::memcpy(&colors[c], r->data[1] + 4 * c, 4);
    const int dx = r->x - rect.Left, dy = r->y - rect.Top;
    for (int row = 0; row < r->h; ++row) {
      const std::uint8_t* src = r->data[0] + std::size_t(row) * std::size_t(r->linesize[0]);
      std::uint32_t* dst = bitmap.ScanLine(dy + row) + dx;
      for (int col = 0; col < r->w; ++col)
        if (src[col] < 4) dst[col] = colors[src[col]];
    }
    painted = true;
  }
  return painted;
}

} // namespace qv
