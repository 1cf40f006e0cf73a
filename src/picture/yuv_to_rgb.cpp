#include "picture/yuv_to_rgb.h"

#include <algorithm>
#include <cmath>

#include "picture/color_lines.h"

namespace qv {

TYUVToRGBTable::TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness,
                               float contrast, float saturation, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt)
{
  const bool full = FormatInfo(src_pix_fmt).color_space == CS_YUVJ;
  const TYUVToRGBCoefficient& c =
      YUVToRGBCoefficients[full ? 0 : 1][Standard < YUVSTD_COUNT ? Standard : YUVSTD_SMPTE_170M];
  double cy = full ? 1.0 : 255.0 / 219.0;
  double oy = full ? 0.0 : 16.0;
  const double cs = double(contrast) * double(saturation);
  cy *= contrast;
  oy -= brightness;
  for (int n = 0; n < 256; ++n) {
    const double d = n - 128;
    tY[n] = int32_t(std::lround((n - oy) * cy * 65536.0));
    tR[n] = int32_t(std::lround(d * c.crv * cs * 65536.0));
    tB[n] = int32_t(std::lround(d * c.cbu * cs * 65536.0));
    tGU[n] = int32_t(std::lround(-d * c.cgu * cs * 65536.0));
    tGV[n] = int32_t(std::lround(-d * c.cgv * cs * 65536.0));
  }
  if (color::CanReadYuv(src_pix_fmt) && color::CanWriteRgb(dst_pix_fmt))
    Convert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t a, int32_t n) {
      if (!color::HasPlanes(s) || !color::HasPlanes(d)) return;
      ConvertStripe(s, d, a, n);
    };
}

bool TYUVToRGBTable::CanConvert(EPixelFormat src, EPixelFormat dst)
{
  const auto& s = FormatInfo(src);
  const auto& d = FormatInfo(dst);
  return (s.color_space == CS_YUV || s.color_space == CS_YUVJ) && d.color_space == CS_RGB &&
         d.pixel_type != PT_PALETTE;
}

void TYUVToRGBTable::ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                                   int32_t StripeSize) const
{
  const int32_t w = std::min(src.width, dst.width);
  const int32_t end = std::min({StartLine + StripeSize, src.height, dst.height});
  if (w <= 0 || StartLine >= end) return;
  color::ScratchLines& s = color::ThreadScratch(0);
  s.Reserve(8, w);
  uint8_t *Y = s.line[0], *U = s.line[1], *V = s.line[2], *A = s.line[3];
  uint8_t *R = s.line[4], *G = s.line[5], *B = s.line[6];
  const auto& dfi = FormatInfo(dst.pixel_format);
  for (int32_t y = StartLine; y < end; ++y) {
    color::ReadYuvLine(src, y, w, Y, U, V, A);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t l = tY[Y[x]] + 32768;
      R[x] = color::Clamp255((l + tR[V[x]]) >> 16);
      G[x] = color::Clamp255((l + tGU[U[x]] + tGV[V[x]]) >> 16);
      B[x] = color::Clamp255((l + tB[U[x]]) >> 16);
    }
    color::WriteRgbLine(dst.pixel_format, dst.data[0] + intptr_t(y) * dst.linesize[0], w, R, G, B, A, y);
    if (dfi.alpha_plane == 3 && dst.data[3]) std::copy(A, A + w, dst.data[3] + intptr_t(y) * dst.linesize[3]);
  }
}

const TColorConverterClass YUVToRGBTableClass = {
    "TYUVToRGBTable", &TYUVToRGBTable::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float b, float c, float sat, TYUVStandard st) -> TColorConverterPtr {
      return std::make_unique<TYUVToRGBTable>(s, d, b, c, sat, st);
    }};

} // namespace qv
