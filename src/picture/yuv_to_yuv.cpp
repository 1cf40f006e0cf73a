// The YUV to 4:2:0 converter: chroma resampling, range and matrix changes.
#include "picture/yuv_to_yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "picture/color_lines.h"

namespace qv {

namespace {

// Converts YUV pictures to planar 4:2:0, stripe by stripe. ConvertStripe writes luma, then chroma
// averaged over blocks of 2 by 2 pixels, then alpha if the target has that plane, mapping luma
// through the range table for full-range sources. If the constructor has set up a matrix change,
// Rematrix finally runs over the finished rows of the target. StripeChromaRows divides the chroma
// rows so that adjoining stripes neither share nor skip one, with an odd last luma row getting its
// own. Rematrix changes a chroma row together with its two luma rows, so boundaries between
// stripes have to be even.
void StripeChromaRows(int32_t start, int32_t end, int32_t height, int32_t& c0, int32_t& c1)
{
  c0 = start >> 1;
  c1 = end >= height ? (end + 1) >> 1 : end >> 1;
}

} // namespace

TYUVtoYUVConverter::TYUVtoYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt,
                                       TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt), full_(FormatInfo(src_pix_fmt).color_space == CS_YUVJ)
{
  // Convert is assigned only for a readable source and a PFMT_YUV420P target.
  if (dst_pix_fmt != PFMT_YUV420P || !color::CanReadYuv(src_pix_fmt)) return;
  if (Standard != YUVSTD_SMPTE_170M && Standard != YUVSTD_ITU_624_4 && Standard < YUVSTD_COUNT) {
    // source matrix -> RGB -> the DVD's matrix, in normalised units
    const TYUVToRGBCoefficient& b = YUVToRGBCoefficients[0][Standard];
    const TRGBToYUVCoefficient& a = RGBToYUVCoefficients[0][YUVSTD_SMPTE_170M];
    const double B[3][3] = {{1, 0, b.crv}, {1, -b.cgu, -b.cgv}, {1, b.cbu, 0}}; // rows R, G, B over (y, u, v)
    const double A[3][3] = {{a.Yr, a.Yg, a.Yb}, {a.Ur, a.Ug, a.Ub}, {a.Vr, a.Vg, a.Vb}};
    double M[3][3] = {};
    // M = A * B takes source YUV to RGB and on to the target's YUV in one step, so no intermediate
    // RGB is rounded or clamped.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          M[i][j] += A[i][k] * B[k][j];
    auto fx = [](double v) { return int32_t(std::lround(v * 65536.0)); };
    ky_y_ = fx(M[0][0]);
    // Luma spans 219 codes and chroma 224, so a chroma term feeding luma is rescaled by 219 / 224.
    // Chroma to chroma needs no factor. The luma terms of the U and V rows are not stored: grey
    // yields no chroma when the weights of each of those rows sum to zero.
    ky_u_ = fx(M[0][1] * 219.0 / 224.0);
    ky_v_ = fx(M[0][2] * 219.0 / 224.0);
    ku_u_ = fx(M[1][1]);
    ku_v_ = fx(M[1][2]);
    kv_u_ = fx(M[2][1]);
    kv_v_ = fx(M[2][2]);
    rematrix_ = true;
  }
  // Captures this, so the converter has to outlive each use of Convert and must not move.
  Convert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t a, int32_t n) {
    if (!color::HasPlanes(s) || !color::HasPlanes(d)) return;
    ConvertStripe(s, d, a, n);
  };
}

bool TYUVtoYUVConverter::CanConvert(EPixelFormat src, EPixelFormat dst)
{
  const auto cs = FormatInfo(src).color_space;
  return (cs == CS_YUV || cs == CS_YUVJ) && dst == PFMT_YUV420P;
}

// Works on the area common to both pictures. The matrix change comes last because it needs luma
// and chroma already in place in the target.
void TYUVtoYUVConverter::ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst,
                                       int32_t StartLine, int32_t StripeSize) const
{
  const int32_t w = std::min(src.width, dst.width);
  const int32_t H = std::min(src.height, dst.height);
  const int32_t end = std::min(StartLine + StripeSize, H);
  if (w <= 0 || StartLine >= end) return;
  const auto& sfi = FormatInfo(src.pixel_format);
  const bool planar8 = sfi.pixel_type == PT_PLANAR && sfi.sample_bytes == 1;
  // Null tables mark a limited-range source, whose luma is taken over unchanged.
  const uint8_t* lt = full_ ? FullToLimitedLuma : nullptr;
  const uint8_t* ct = full_ ? FullToLimitedChroma : nullptr;
  int32_t c0, c1;
  StripeChromaRows(StartLine, end, H, c0, c1);
  // Rounded up, so an odd last column still gets a chroma sample: width 5 gives 3.
  const int32_t cw = (w + 1) >> 1;

  if (planar8) {
    for (int32_t y = StartLine; y < end; ++y) {
      const uint8_t* s = src.data[0] + intptr_t(y) * src.linesize[0];
      uint8_t* d = dst.data[0] + intptr_t(y) * dst.linesize[0];
      if (lt)
        for (int32_t x = 0; x < w; ++x)
          d[x] = lt[s[x]];
      else
        std::memcpy(d, s, size_t(w));
    }
    const int sxs = sfi.x_chroma_shift, sys = sfi.y_chroma_shift;
    const bool nv = sfi.nb_planes == 2;
    // Position of U within each interleaved pair; V takes the other byte.
    const int uo = src.pixel_format == PFMT_NV21 ? 1 : 0;
    for (int32_t c = c0; c < c1; ++c) {
      // the luma rows and columns of the block, clipped to the picture
      const int32_t ya = (2 * c) >> sys, yb = std::min(2 * c + 1, H - 1) >> sys;
      uint8_t* du = dst.data[1] + intptr_t(c) * dst.linesize[1];
      uint8_t* dv = dst.data[2] + intptr_t(c) * dst.linesize[2];
      if (nv) {
        const uint8_t* s = src.data[1] + intptr_t(ya) * src.linesize[1];
        for (int32_t i = 0; i < cw; ++i) {
          du[i] = s[2 * i + uo];
          dv[i] = s[2 * i + 1 - uo];
        }
        continue;
      }
      for (int p = 1; p <= 2; ++p) {
        const uint8_t* sa = src.data[p] + intptr_t(ya) * src.linesize[p];
        const uint8_t* sb = src.data[p] + intptr_t(yb) * src.linesize[p];
        uint8_t* d = p == 1 ? du : dv;
        // The source is already subsampled like the target, so all four samples would be the same
        // one and a copy gives the same result.
        if (sxs == 1 && sys == 1) {
          std::memcpy(d, sa, size_t(cw));
        } else {
          for (int32_t i = 0; i < cw; ++i) {
            // The shift also covers coarser chroma: with sxs = 2, i = 3 gives column 1 for both,
            // repeating a sample. The average below drops its fraction.
            const int32_t xa = (2 * i) >> sxs, xb = std::min(2 * i + 1, w - 1) >> sxs;
            d[i] = uint8_t((sa[xa] + sa[xb] + sb[xa] + sb[xb]) >> 2);
          }
        }
        if (ct)
          for (int32_t i = 0; i < cw; ++i)
            d[i] = ct[d[i]];
      }
    }
  } else {
    // Other layouts are unpacked line by line to one chroma sample per pixel. This first pass uses
    // only the luma; the chroma pass below reads the lines again in pairs.
    color::ScratchLines& s = color::ThreadScratch(0);
    s.Reserve(8, w);
    uint8_t *Y = s.line[0], *U0 = s.line[1], *V0 = s.line[2], *A = s.line[3];
    uint8_t *U1 = s.line[4], *V1 = s.line[5];
    for (int32_t y = StartLine; y < end; ++y) {
      color::ReadYuvLine(src, y, w, Y, U0, V0, A);
      uint8_t* d = dst.data[0] + intptr_t(y) * dst.linesize[0];
      for (int32_t x = 0; x < w; ++x)
        d[x] = lt ? lt[Y[x]] : Y[x];
    }
    for (int32_t c = c0; c < c1; ++c) {
      color::ReadYuvLine(src, 2 * c, w, Y, U0, V0, A);
      // Holding the row at H - 1 repeats the last line of a picture with odd height. Y is
      // overwritten by both reads and not used here.
      color::ReadYuvLine(src, std::min(2 * c + 1, H - 1), w, Y, U1, V1, A);
      uint8_t* du = dst.data[1] + intptr_t(c) * dst.linesize[1];
      uint8_t* dv = dst.data[2] + intptr_t(c) * dst.linesize[2];
      for (int32_t i = 0; i < cw; ++i) {
        const int32_t xa = 2 * i, xb = std::min(2 * i + 1, w - 1);
        const uint8_t u = uint8_t((U0[xa] + U0[xb] + U1[xa] + U1[xb]) >> 2);
        const uint8_t v = uint8_t((V0[xa] + V0[xb] + V1[xa] + V1[xb]) >> 2);
        du[i] = ct ? ct[u] : u;
        dv[i] = ct ? ct[v] : v;
      }
    }
  }

  // Alpha comes from the packed pixels for AYUV, from the source's plane where there is one, and
  // is otherwise filled with 255.
  if (dst.data[3]) {
    const bool src_alpha = src.data[3] && sfi.alpha_plane == 3;
    color::ScratchLines& s = color::ThreadScratch(0);
    s.Reserve(8, w);
    for (int32_t y = StartLine; y < end; ++y) {
      uint8_t* d = dst.data[3] + intptr_t(y) * dst.linesize[3];
      if (src.pixel_format == PFMT_AYUV) {
        color::ReadYuvLine(src, y, w, s.line[0], s.line[1], s.line[2], d);
      } else if (!src_alpha) {
        std::memset(d, 255, size_t(w));
      } else if (sfi.sample_bytes == 2) {
        const uint8_t* a = src.data[3] + intptr_t(y) * src.linesize[3];
        // Takes the second byte of each two-byte sample, the high one in little-endian order.
        for (int32_t x = 0; x < w; ++x)
          d[x] = a[2 * x + 1];
      } else {
        std::memcpy(d, src.data[3] + intptr_t(y) * src.linesize[3], size_t(w));
      }
    }
  }

  if (rematrix_) Rematrix(dst, StartLine, end);
}

// The matrix is applied afresh on each call, so a picture should pass through here once.
// ConvertStripe has already done this for pictures it wrote.
void TYUVtoYUVConverter::RematrixInPlace(const TQelPictureBase& picture) const
{
  if (!rematrix_ || picture.pixel_format != PFMT_YUV420P || !color::HasPlanes(picture) || picture.height <= 0)
    return;
  Rematrix(picture, 0, picture.height);
}

void TYUVtoYUVConverter::Rematrix(const TQelPictureBase& dst, int32_t StartLine, int32_t EndLine) const
{
  const int32_t w = dst.width;
  const int32_t H = dst.height;
  int32_t c0, c1;
  StripeChromaRows(StartLine, EndLine, H, c0, c1);
  const int32_t cw = (w + 1) >> 1;
  for (int32_t c = c0; c < c1; ++c) {
    uint8_t* pu = dst.data[1] + intptr_t(c) * dst.linesize[1];
    uint8_t* pv = dst.data[2] + intptr_t(c) * dst.linesize[2];
    for (int32_t i = 0; i < cw; ++i) {
      // Both values are taken before pu and pv are overwritten below, since the luma and the two
      // chroma results all depend on the old pair.
      const int32_t u = pu[i] - 128, v = pv[i] - 128;
      const int32_t dy = ky_u_ * u + ky_v_ * v;
      // Up to four luma pixels share this chroma pair; the block is clipped to the stripe and to
      // the picture's right edge.
      for (int32_t y = 2 * c; y < std::min(2 * c + 2, EndLine); ++y) {
        if (y < StartLine) continue;
        uint8_t* py = dst.data[0] + intptr_t(y) * dst.linesize[0];
        for (int32_t x = 2 * i; x < std::min(2 * i + 2, w); ++x) {
          const int32_t l = py[x] - 16;
          // Adding 32768 rounds the 16.16 sum. With ky_y_ = 65536, dy = -98304 (-1.5) and luma
          // 116, l is 100 and the result is 16 + 99 = 115.
          py[x] = color::Clamp255(16 + ((ky_y_ * l + dy + 32768) >> 16));
        }
      }
      // Chroma is held to the limited range 16..240, whereas luma above is clamped only to 0..255.
      pu[i] = uint8_t(std::clamp(128 + ((ku_u_ * u + ku_v_ * v + 32768) >> 16), 16, 240));
      pv[i] = uint8_t(std::clamp(128 + ((kv_u_ * u + kv_v_ * v + 32768) >> 16), 16, 240));
    }
  }
}

// The three picture settings are accepted to fit the common factory signature and ignored; only
// the formats and the standard reach the converter.
const TColorConverterClass YUVtoYUVConverterClass = {
    "TYUVtoYUVConverter", &TYUVtoYUVConverter::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float, float, float, TYUVStandard st) -> TColorConverterPtr {
      return std::make_unique<TYUVtoYUVConverter>(s, d, st);
    }};

} // namespace qv
