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
  r.subt_type = SUBTITLE_BITMAP;
  r.nb_colors = 4;
  r.data[1] = static_cast<std::uint8_t*>(av_mallocz(1024));
  if (!r.data[1]) return false;
  r.linesize[1] = 1024;
  const TTypeSettingEntry& style = TypeSettingEntry();
  PutRgba(r.data[1] + 0, style.BackGroundColor);
  PutRgba(r.data[1] + 4, style.TextColor);
  PutRgba(r.data[1] + 8, style.OutlineColor);
  PutRgba(r.data[1] + 12, style.ShadowColor);
  r.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(r.w) * std::size_t(r.h)));
  if (!r.data[0]) return false;
  r.linesize[0] = r.w;

  const Bitmap32& map = Bitmap();
  for (int row = 0; row < h; ++row) {
    const int sy = box.Top + row;
    if (sy < 0 || sy >= map.Height()) continue;
    const TColor32* src = map.ScanLine(sy);
    std::uint8_t* dst = r.data[0] + std::size_t(row) * std::size_t(r.linesize[0]);
    for (int col = 0; col < w; ++col) {
      const int sx = box.Left + col;
      if (sx < 0 || sx >= map.Width()) continue;
      const std::uint8_t v = std::uint8_t(src[sx]);
      dst[col] = v < 4 ? v : 0;
    }
  }

  if (style.RenderResX != Res_x || style.RenderResY != Res_Y)
    ScaleAvSubtitle(AVS, {style.RenderResX, style.RenderResY}, {Res_x, Res_Y});
  return true;
}

} // namespace qv
