#include "subtitles/av_subtitle_map.h"

#include "subtitles/subtitle_resize.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {

namespace {

void PutRgba(std::uint8_t* entry, TColor32 c)
{
  entry[0] = RedComponent(c), entry[1] = GreenComponent(c), entry[2] = BlueComponent(c);
  entry[3] = AlphaComponent(c);
}

int RaiseToEven(int v)
{
  return v + (v & 1);
}

// Raising an area to even numbers may push it past the frame's edge by a pixel or two: the
// larger of position and length gives way, two pixels at a time, until it fits.
void KeepInside(int& pos, int& len, int limit)
{
  while (pos + len > limit && (pos > 0 || len > 0)) {
    if (pos > len)
      pos -= 2;
    else
      len -= 2;
  }
  pos = std::max(pos, 0);
  len = std::max(len, 0);
}

} // namespace

bool TAvSubtitleMap::Build_AvSubtitle(TAVSubtitle& AVS, int Res_x, int Res_Y)
{
  const TRect box = FinalRect();
  const int w = box.Right - box.Left, h = box.Bottom - box.Top;
  if (w < 1 || h < 1) return false;
  if (AVS.num_rects != 1 && !AVS.Alloc_rect(1)) return false;
  if (AVS.num_rects != 1) return false;

  TAVSubtitleRect& r = *AVS.rects[0];
  for (auto& plane : r.data)
    av_freep(&plane);
  av_freep(&r.text);
  av_freep(&r.ass);
  r = TAVSubtitleRect{};
  r.x = RaiseToEven(box.Left), r.y = RaiseToEven(box.Top);
  r.w = RaiseToEven(w), r.h = RaiseToEven(h);
  // The area must lie inside the frame it is shown in: the map's own frame when it is rescaled
  // afterwards (the rescaling keeps it inside the new one), else the smaller of the two.
  const TTypeSettingEntry& style = TypeSettingEntry();
  const TFrameSize render{style.RenderResX, style.RenderResY}, target{Res_x, Res_Y};
  const bool rescaled = RescalesBetween(render, target);
  auto frame = [rescaled](int drawn, int shown) {
    if (rescaled || shown <= 0) return drawn;
    return drawn <= 0 ? shown : std::min(drawn, shown);
  };
  const int frame_w = frame(render.width, target.width), frame_h = frame(render.height, target.height);
  if (frame_w > 0) KeepInside(r.x, r.w, frame_w);
  if (frame_h > 0) KeepInside(r.y, r.h, frame_h);
  if (r.w < 1 || r.h < 1) return false;
  r.subt_type = SUBTITLE_BITMAP;
  r.nb_colors = 4;
  r.data[1] = static_cast<std::uint8_t*>(av_mallocz(1024));
  if (!r.data[1]) return false;
  r.linesize[1] = 1024;
  PutRgba(r.data[1] + 0, style.BackGroundColor);
  PutRgba(r.data[1] + 4, style.TextColor);
  PutRgba(r.data[1] + 8, style.OutlineColor);
  PutRgba(r.data[1] + 12, style.ShadowColor);
  r.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(r.w) * std::size_t(r.h)));
  if (!r.data[0]) return false;
  r.linesize[0] = r.w;

  const Bitmap32& map = Bitmap();
  for (int row = 0; row < std::min(h, r.h); ++row) {
    const int sy = box.Top + row;
    if (sy < 0 || sy >= map.Height()) continue;
    const TColor32* src = map.ScanLine(sy);
    std::uint8_t* dst = r.data[0] + std::size_t(row) * std::size_t(r.linesize[0]);
    for (int col = 0; col < std::min(w, r.w); ++col) {
      const int sx = box.Left + col;
      if (sx < 0 || sx >= map.Width()) continue;
      const std::uint8_t v = std::uint8_t(src[sx]);
      dst[col] = v < 4 ? v : 0;
    }
  }

  if (rescaled) ScaleAvSubtitle(AVS, render, target);
  return true;
}

} // namespace qv
