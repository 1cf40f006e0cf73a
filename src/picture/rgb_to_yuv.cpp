#include "picture/rgb_to_yuv.h"

#include <algorithm>
#include <cmath>

#include "picture/color_lines.h"

namespace qv {

void RgbToYuvTables::Build(const TRGBToYUVCoefficient& m)
{
  const float cy[3] = {m.Yr, m.Yg, m.Yb}, cu[3] = {m.Ur, m.Ug, m.Ub}, cv[3] = {m.Vr, m.Vg, m.Vb};
  for (int k = 0; k < 3; ++k)
    for (int n = 0; n < 256; ++n) {
      y[k][n] = int32_t(std::lround(double(cy[k]) * n * 65536.0));
      u[k][n] = int32_t(std::lround(double(cu[k]) * n * 65536.0));
      v[k][n] = int32_t(std::lround(double(cv[k]) * n * 65536.0));
    }
}

void ConvertRgbStripeToYuv(const TQelPictureBase& dst, int32_t StartLine, int32_t StripeSize, int32_t w,
                           const RgbToYuvTables& t, bool full_range, const RgbLineReader& read)
{
  const int32_t end = std::min(StartLine + StripeSize, dst.height);
  w = std::min(w, dst.width);
  if (w <= 0 || StartLine >= end) return;
  color::ScratchLines& s = color::ThreadScratch(1);
  s.Reserve(4, w);
  thread_local std::vector<int32_t> fixed;
  if (fixed.size() < size_t(w) * 3) fixed.resize(size_t(w) * 3);
  int32_t *Yf = fixed.data(), *Uf = Yf + w, *Vf = Uf + w;
  uint8_t *R = s.line[0], *G = s.line[1], *B = s.line[2], *A = s.line[3];
  color::YuvGroupWriter writer(dst, full_range);
  const int group = writer.GroupLines();
  for (int32_t y0 = StartLine; y0 < end; y0 += group) {
    writer.BeginGroup(y0);
    for (int32_t y = y0; y < std::min(y0 + group, end); ++y) {
      read(y, R, G, B, A);
      for (int32_t x = 0; x < w; ++x) {
        Yf[x] = t.y[0][R[x]] + t.y[1][G[x]] + t.y[2][B[x]];
        Uf[x] = t.u[0][R[x]] + t.u[1][G[x]] + t.u[2][B[x]];
        Vf[x] = t.v[0][R[x]] + t.v[1][G[x]] + t.v[2][B[x]];
      }
      writer.AddLine(y, Yf, Uf, Vf, A, w);
    }
    writer.EndGroup();
  }
}

TRGBToYUVTable::TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt), FullScale(FormatInfo(dst_pix_fmt).color_space == CS_YUVJ)
{
  tables_.Build(RGBToYUVMatrix(Standard, FullScale));
  if (!color::CanReadRgb(src_pix_fmt) || !color::CanWriteYuv(dst_pix_fmt)) return;
  Convert = [this](const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t size) {
    if (!color::HasPlanes(src) || !color::HasPlanes(dst)) return;
    const EPixelFormat f = src.pixel_format;
    const bool own_alpha = FormatInfo(f).alpha_plane == 3 && src.data[3];
    ConvertRgbStripeToYuv(dst, start, size, std::min(src.width, dst.width), tables_, FullScale,
                          [&](int32_t y, uint8_t* R, uint8_t* G, uint8_t* B, uint8_t* A) {
                            const int32_t w = std::min(src.width, dst.width);
                            color::ReadRgbLine(f, src.data[0] + intptr_t(y) * src.linesize[0], w, R, G, B, A);
                            if (own_alpha) std::copy_n(src.data[3] + intptr_t(y) * src.linesize[3], w, A);
                          });
  };
}

bool TRGBToYUVTable::CanConvert(EPixelFormat src, EPixelFormat dst)
{
  const auto& s = FormatInfo(src);
  const auto& d = FormatInfo(dst);
  return (s.color_space == CS_RGB || s.color_space == CS_GRAY) && s.pixel_type != PT_PALETTE &&
         (d.color_space == CS_YUV || d.color_space == CS_YUVJ);
}

const TColorConverterClass RGBToYUVTableClass = {
    "TRGBToYUVTable", &TRGBToYUVTable::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float, float, float, TYUVStandard st) -> TColorConverterPtr {
      return std::make_unique<TRGBToYUVTable>(s, d, st);
    }};

} // namespace qv
