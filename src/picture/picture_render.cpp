// Drawing a picture onto a 32-bit surface: a straight copy, or a blend over what the surface
// holds, stretched by nearest pixel.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "picture/color_converter.h"
#include "picture/picture.h"

namespace qv {

namespace {

enum class RenderBlend
{
  Copy,     // opaque copy
  Constant, // main_alpha only
  PerPixel, // main_alpha times the pixel's alpha
};

// The source column (or row) for each destination position of [first, last) inside a
// destination span starting at dest0 with length dn; -1 where it falls outside the picture.
std::vector<int32_t> SourceMap(int32_t first, int32_t last, int32_t dest0, int64_t dn, int32_t src0,
                               int64_t sn, int32_t limit)
{
  std::vector<int32_t> map(size_t(last - first));
  for (int32_t d = first; d < last; ++d) {
    // sample at the centre of the destination pixel; 128 bits hold any pair of rectangles
    const __int128 s = src0 + ((__int128(d) - dest0) * 2 + 1) * sn / (__int128(dn) * 2);
    map[size_t(d - first)] = s >= 0 && s < limit ? int32_t(s) : -1;
  }
  return map;
}

// Right minus left without overflow.
int64_t Span(int32_t from, int32_t to)
{
  return int64_t(to) - from;
}

} // namespace

bool TQelPicture::RenderTo(const TDrawSurface& DC, int32_t XOrg, int32_t YOrg) const
{
  // a picture whose far edge lies beyond the coordinate range is clipped there
  const auto edge = [](int32_t org, int32_t size) {
    return int32_t(std::min<int64_t>(int64_t(org) + size, std::numeric_limits<int32_t>::max()));
  };
  const TRect dest{XOrg, YOrg, edge(XOrg, width()), edge(YOrg, height())};
  if (Span(dest.Left, dest.Right) != width() || Span(dest.Top, dest.Bottom) != height()) {
    // drawing only the part that fits keeps the scale at one
    const TRect src{0, 0, int32_t(Span(dest.Left, dest.Right)), int32_t(Span(dest.Top, dest.Bottom))};
    return RenderTo(DC, src, dest);
  }
  return RenderTo(DC, BoundsRect(), dest);
}

bool TQelPicture::RenderTo(const TDrawSurface& DC, const TRect& Dest) const
{
  return RenderTo(DC, BoundsRect(), Dest);
}

bool TQelPicture::RenderTo(const TDrawSurface& DC, const TRect& Src, const TRect& Dest) const
{
  if (!DC.bits || DC.width <= 0 || DC.height <= 0 || DC.stride < int64_t(DC.width) * 4) return false;
  if (Src.IsEmpty() || Dest.IsEmpty() || width() <= 0 || height() <= 0 || !FPicture.data[0]) return false;

  const EPixelFormat fmt = pixel_format();
  if (fmt != PFMT_BGRA32 && fmt != PFMT_BGR24) {
    // Drawn through a BGRA32 copy, which keeps main_alpha but not the blend mode: opaque.
    // Without a converter there is nothing sensible to draw.
    const TColorConverterPtr conv = TColorConverters::Converter(fmt, PFMT_BGRA32);
    if (!conv || !conv->Ready()) return false;
    const TQelPicture copy(this, PFMT_BGRA32, true);
    if (!copy.FPicture.data[0]) return false;
    return copy.RenderTo(DC, Src, Dest);
  }

  RenderBlend blend;
  switch (FPicture.blend_mode) {
  case BM_ALPHAIGNORE:
    blend = RenderBlend::Copy;
    break;
  case BM_ALPHAMASTER:
    blend = RenderBlend::Constant;
    break;
  case BM_ALPHAOVER:
    blend = fmt == PFMT_BGRA32 ? RenderBlend::PerPixel : RenderBlend::Constant;
    break;
  default:
    return false;
  }
  const uint8_t master = main_alpha();

  const TRect visible = IntersectRect(Dest, TRect{0, 0, DC.width, DC.height});
  if (visible.IsEmpty()) return true;
  const std::vector<int32_t> xs =
      SourceMap(visible.Left, visible.Right, Dest.Left, Span(Dest.Left, Dest.Right), Src.Left,
                Span(Src.Left, Src.Right), width());
  const std::vector<int32_t> ys =
      SourceMap(visible.Top, visible.Bottom, Dest.Top, Span(Dest.Top, Dest.Bottom), Src.Top,
                Span(Src.Top, Src.Bottom), height());
  const int bytes = fmt == PFMT_BGRA32 ? 4 : 3;

  for (size_t row = 0; row < ys.size(); ++row) {
    if (ys[row] < 0) continue;
    const uint8_t* s = FPicture.data[0] + intptr_t(ys[row]) * FPicture.linesize[0];
    uint8_t* d = DC.bits + intptr_t(visible.Top + int32_t(row)) * DC.stride + intptr_t(visible.Left) * 4;
    for (size_t col = 0; col < xs.size(); ++col, d += 4) {
      if (xs[col] < 0) continue;
      const uint8_t* p = s + intptr_t(xs[col]) * bytes;
      TColor32 c = Color32(p[2], p[1], p[0], bytes == 4 ? p[3] : 255);
      if (blend == RenderBlend::Copy) {
        // the alpha is ignored: the surface gets an opaque pixel
        c |= 0xFF000000u;
      } else {
        if (blend == RenderBlend::Constant) c |= 0xFF000000u;
        TColor32 under;
        std::memcpy(&under, d, 4);
        c = BlendPixel(c, under, master);
      }
      std::memcpy(d, &c, 4);
    }
  }
  return true;
}

} // namespace qv
