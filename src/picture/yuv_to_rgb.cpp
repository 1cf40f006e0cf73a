// YUV to RGB conversion: matrices in integer form, the scalar row routine and the converter.
#include "picture/yuv_to_rgb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/color_lines.h"

namespace qv {

namespace {

// Converts YUV rows to packed RGB with fixed-point matrices of 14 fractional bits. The constructor
// folds range, brightness, contrast and saturation into one set of coefficients, decides whether
// they suit 16-bit vector arithmetic, and then selects a row routine. ConvertStripe hands 8-bit
// planar sources with 32-bit targets to that routine, and sends other layouts through scratch
// lines and PixelToRgb. The vector routine passes the pixels left over at the end of a row to the
// scalar one, so both have to give the same results from the same coefficients.
constexpr int kShift = 14;

// OY already holds the black offset and half a unit, so the plain shift rounds to nearest. For
// limited range with brightness 0 and contrast 1, CY is 19077 and OY is -297044: Y = 235 with
// neutral chroma gives 4186051 >> 14 = 255, and Y = 16 gives 0. Results outside 0..255 are clamped
// after the shift.
inline void PixelToRgb(const TYuvToRgbCoeffs& k, int y, int u, int v, uint8_t& R, uint8_t& G, uint8_t& B)
{
  const int32_t l = k.CY * y + k.OY;
  u -= 128;
  v -= 128;
  R = color::Clamp255((l + k.CRV * v) >> kShift);
  G = color::Clamp255((l - k.CGU * u - k.CGV * v) >> kShift);
  B = color::Clamp255((l + k.CBU * u) >> kShift);
}

bool Fits16(int32_t v)
{
  return v >= -32768 && v <= 32767;
}

// Byte positions of R, G, B, A in the 32-bit layouts; false for other formats.
bool Order32(EPixelFormat f, int8_t order[4])
{
  // The array is indexed by channel and holds byte positions: in BGRA, red (index 0) sits at byte
  // 2.
  switch (f) {
  case PFMT_BGRA32:
    order[0] = 2, order[1] = 1, order[2] = 0, order[3] = 3;
    return true;
  case PFMT_RGBA32:
    order[0] = 0, order[1] = 1, order[2] = 2, order[3] = 3;
    return true;
  case PFMT_ARGB32:
    order[0] = 1, order[1] = 2, order[2] = 3, order[3] = 0;
    return true;
  case PFMT_ABGR32:
    order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0;
    return true;
  default:
    return false;
  }
}

#if defined(__SSE2__)
// Works on eight pixels a pass with unaligned loads and stores. The coefficients must have passed
// the vector_fits_ test, since they are cut to 16 bits here without a check.
void YuvRowToRgb32Sse2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, const uint8_t* A, uint8_t* Dst,
                       int32_t Count, int32_t XShift, const TYuvToRgbCoeffs& k, const int8_t order[4])
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i oy = _mm_set1_epi32(k.OY);
  // Each channel is madd((Y, u), (CY, Cu_a)) + madd((u, v), (Cu_b, Cv)), Cu = Cu_a + Cu_b.
  auto pair = [](int32_t lo, int32_t hi) {
    // lo lands in the low half of each 32-bit lane and hi in the high half, matching the order in
    // which the unpack steps below interleave the samples for madd.
    return _mm_set1_epi32(int32_t((uint32_t(uint16_t(hi)) << 16) | uint16_t(lo)));
  };
  // Halves keep each factor within 16 bits: every chroma factor may reach twice that.
  const int32_t gu = -k.CGU, gv = -k.CGV;
  // The second part is the remainder, not another half, so odd factors stay exact: 40001 splits
  // into 20000 and 20001. Their sum after madd equals the product with the whole factor.
  const __m128i r1 = pair(k.CY, 0), r2 = pair(0, k.CRV / 2), r3 = pair(0, k.CRV - k.CRV / 2);
  const __m128i g1 = pair(k.CY, gu / 2), g2 = pair(gu - gu / 2, gv / 2), g3 = pair(0, gv - gv / 2);
  const __m128i b1 = pair(k.CY, k.CBU / 2), b2 = pair(k.CBU - k.CBU / 2, 0), b3 = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 8 <= Count; x += 8) {
    const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Y + x)), zero);
    __m128i u16, v16;
    // Eight pixels need only four chroma samples at half resolution, so just four bytes are read.
    // Doubling each one gives c0 c0 c1 c1, the same repetition as x >> 1 in the scalar row.
    if (XShift) {
      int32_t uu, vv;
      std::memcpy(&uu, U + (x >> 1), 4);
      std::memcpy(&vv, V + (x >> 1), 4);
      u16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(uu), zero);
      v16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(vv), zero);
      u16 = _mm_unpacklo_epi16(u16, u16);
      v16 = _mm_unpacklo_epi16(v16, v16);
    } else {
      u16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(U + x)), zero);
      v16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(V + x)), zero);
    }
    u16 = _mm_sub_epi16(u16, c128);
    v16 = _mm_sub_epi16(v16, c128);
    const __m128i yu_lo = _mm_unpacklo_epi16(y16, u16), yu_hi = _mm_unpackhi_epi16(y16, u16);
    const __m128i uv_lo = _mm_unpacklo_epi16(u16, v16), uv_hi = _mm_unpackhi_epi16(u16, v16);
    // Sums are kept in 32 bits until after the shift. The first pack then saturates to signed 16
    // bits and the second to 0..255, which matches Clamp255 in the scalar row.
    auto channel = [&](__m128i c1, __m128i c2, __m128i c3) {
      const __m128i lo =
          _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yu_lo, c1), oy),
                                       _mm_add_epi32(_mm_madd_epi16(uv_lo, c2), _mm_madd_epi16(uv_lo, c3))),
                         kShift);
      const __m128i hi =
          _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yu_hi, c1), oy),
                                       _mm_add_epi32(_mm_madd_epi16(uv_hi, c2), _mm_madd_epi16(uv_hi, c3))),
                         kShift);
      const __m128i w = _mm_packs_epi32(lo, hi);
      return _mm_packus_epi16(w, w); // 8 bytes, clamped to 0..255
    };
    __m128i ch[4];
    ch[0] = channel(r1, r2, r3);
    ch[1] = channel(g1, g2, g3);
    ch[2] = channel(b1, b2, b3);
    ch[3] = A ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(A + x)) : _mm_set1_epi8(char(255));
    __m128i byte[4];
    for (int c = 0; c < 4; ++c)
      byte[order[c]] = ch[c];
    // Two rounds of interleaving turn four channel rows into pixels: bytes 0 and 1 are paired,
    // bytes 2 and 3 are paired, and then the pairs are joined. Each store holds four pixels.
    const __m128i lo = _mm_unpacklo_epi8(byte[0], byte[1]);
    const __m128i hi = _mm_unpacklo_epi8(byte[2], byte[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + 4 * x), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + 4 * x + 16), _mm_unpackhi_epi16(lo, hi));
  }
  // A row of 21 pixels leaves 5 for the scalar routine. x is a multiple of 8 here, so x >> XShift
  // hits a chroma sample exactly.
  if (x < Count)
    YuvRowToRgb32Scalar(Y + x, U + (x >> XShift), V + (x >> XShift), A ? A + x : nullptr, Dst + 4 * x,
                        Count - x, XShift, k, order);
}
#endif

} // namespace

// XShift 0 reads one chroma sample per pixel, and 1 repeats each sample for two pixels. A caller
// starting inside a row has to begin at an even pixel when XShift is 1.
void YuvRowToRgb32Scalar(const uint8_t* Y, const uint8_t* U, const uint8_t* V, const uint8_t* A, uint8_t* Dst,
                         int32_t Count, int32_t XShift, const TYuvToRgbCoeffs& k, const int8_t order[4])
{
  for (int32_t x = 0; x < Count; ++x, Dst += 4) {
    uint8_t c[4];
    PixelToRgb(k, Y[x], U[x >> XShift], V[x >> XShift], c[0], c[1], c[2]);
    c[3] = A ? A[x] : 255;
    for (int i = 0; i < 4; ++i)
      Dst[order[i]] = c[i];
  }
}

// Every level other than Scalar gets the SSE2 row when it is compiled in. SetSimdLevel turns a
// nullptr into the scalar row.
TYuvRowToRgb32Proc YuvRowToRgb32For(ESimdLevel level)
{
#if defined(__SSE2__)
  if (level != ESimdLevel::Scalar) return &YuvRowToRgb32Sse2;
#endif
  (void)level;
  return nullptr;
}

TYUVToRGBTable::TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness,
                               float contrast, float saturation, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt)
{
  // Table row 0 serves full-range sources and row 1 limited-range ones. An out-of-range Standard
  // falls back to YUVSTD_SMPTE_170M.
  const bool full = FormatInfo(src_pix_fmt).color_space == CS_YUVJ;
  const TYUVToRGBCoefficient& c =
      YUVToRGBCoefficients[full ? 0 : 1][Standard < YUVSTD_COUNT ? Standard : YUVSTD_SMPTE_170M];
  double cy = full ? 1.0 : 255.0 / 219.0;
  double oy = full ? 0.0 : 16.0;
  // Contrast scales luma and chroma alike, while saturation touches chroma only.
  const double cs = double(contrast) * double(saturation);
  cy *= contrast;
  // Brightness counts in luma codes and is added before the gain. For limited range with
  // brightness 10 and contrast 1, Y = 16 comes out as 10 * 255 / 219, about 12.
  oy -= brightness;
  constexpr double one = 1 << kShift;
  // The clamp keeps the rounded value inside int32_t, with room for the half unit added to OY.
  auto fx = [](double v) { return int32_t(std::lround(std::clamp(v, -1e9, 1e9))); };
  k_.CY = fx(cy * one);
  k_.OY = fx(-oy * cy * one) + (1 << (kShift - 1));
  k_.CRV = fx(c.crv * cs * one);
  k_.CGU = fx(c.cgu * cs * one);
  k_.CGV = fx(c.cgv * cs * one);
  k_.CBU = fx(c.cbu * cs * one);
  // Chroma factors may reach 65534 because the vector row splits them into two parts of at most
  // 32767. The limit on OY leaves room for the products, so the 32-bit sums cannot overflow.
  vector_fits_ = Fits16(k_.CY) && std::abs(k_.CRV) <= 65534 && std::abs(k_.CGV) <= 65534 &&
                 std::abs(k_.CGU) <= 65534 && std::abs(k_.CBU) <= 65534 && std::abs(k_.OY) < (1 << 28);
  // Has to follow vector_fits_, which SetSimdLevel reads.
  SetSimdLevel(DetectPictureSimdLevel());
  if (color::CanReadYuv(src_pix_fmt) && color::CanWriteRgb(dst_pix_fmt))
    Convert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t a, int32_t n) {
      if (!color::HasPlanes(s) || !color::HasPlanes(d)) return;
      ConvertStripe(s, d, a, n);
    };
}

void TYUVToRGBTable::SetSimdLevel(ESimdLevel level)
{
  const TYuvRowToRgb32Proc v = YuvRowToRgb32For(level);
  row32_ = v && vector_fits_ ? v : &YuvRowToRgb32Scalar;
}

bool TYUVToRGBTable::CanConvert(EPixelFormat src, EPixelFormat dst)
{
  const auto& s = FormatInfo(src);
  const auto& d = FormatInfo(dst);
  return (s.color_space == CS_YUV || s.color_space == CS_YUVJ) && d.color_space == CS_RGB &&
         d.pixel_type != PT_PALETTE;
}

// Clips to the smaller of the two pictures and returns when nothing is left. Chroma rows are found
// from the absolute y, so a stripe may start on any line.
void TYUVToRGBTable::ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                                   int32_t StripeSize) const
{
  const int32_t w = std::min(src.width, dst.width);
  const int32_t end = std::min({StartLine + StripeSize, src.height, dst.height});
  if (w <= 0 || StartLine >= end) return;
  const auto& sfi = FormatInfo(src.pixel_format);
  const auto& dfi = FormatInfo(dst.pixel_format);

  // 8-bit planar with whole or halved chroma rows into 32 bits: the row routines
  int8_t order[4];
  if (sfi.pixel_type == PT_PLANAR && sfi.nb_planes == 3 && sfi.sample_bytes == 1 && sfi.x_chroma_shift <= 1 &&
      Order32(dst.pixel_format, order)) {
    // Needs both a format with alpha and a plane that is present; otherwise the row routine gets
    // null and writes 255.
    const bool alpha = sfi.alpha_plane == 3 && src.data[3];
    for (int32_t y = StartLine; y < end; ++y) {
      const intptr_t cy = y >> sfi.y_chroma_shift;
      row32_(src.data[0] + intptr_t(y) * src.linesize[0], src.data[1] + cy * src.linesize[1],
             src.data[2] + cy * src.linesize[2],
             alpha ? src.data[3] + intptr_t(y) * src.linesize[3] : nullptr,
             dst.data[0] + intptr_t(y) * dst.linesize[0], w, sfi.x_chroma_shift, k_, order);
    }
    return;
  }

  // ReadYuvLine delivers one chroma sample per pixel, so the loop below indexes U and V by x
  // without a shift.
  color::ScratchLines& s = color::ThreadScratch(0);
  s.Reserve(8, w);
  uint8_t *Y = s.line[0], *U = s.line[1], *V = s.line[2], *A = s.line[3];
  uint8_t *R = s.line[4], *G = s.line[5], *B = s.line[6];
  for (int32_t y = StartLine; y < end; ++y) {
    color::ReadYuvLine(src, y, w, Y, U, V, A);
    for (int32_t x = 0; x < w; ++x)
      PixelToRgb(k_, Y[x], U[x], V[x], R[x], G[x], B[x]);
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
