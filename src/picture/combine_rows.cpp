// Bitmap32 combine rows: a source row drawn over a destination row in place with the pixel
// formulas of bitmap32.h (BlendPixelClassic for Blend, BlendPixel for Merge). The scalar kernels
// call those formulas; the vector kernels reproduce them exactly.
#include "picture/bitmap32.h"
#include "picture/row_procs.h"
#include "picture/row_variants.h"

#include "picture/blend_sse2.h"

namespace qv::rows {
namespace {

constexpr TColor32 Opaque(TColor32 c)
{
  return c | 0xFF000000u;
}

template <bool OpaqueSrc, TColor32 (*Pixel)(TColor32, TColor32, uint8_t)>
void CombineScalarT(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  if (Master == 0) return; // both formulas leave the destination alone
  auto* s = static_cast<const TColor32*>(Src);
  auto* d = static_cast<TColor32*>(Dst);
  for (int32_t i = 0; i < Count; ++i)
    d[i] = Pixel(OpaqueSrc ? Opaque(s[i]) : s[i], d[i], Master);
}

} // namespace

void CombineBlend32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineScalarT<false, BlendPixelClassic>(Src, Dst, Count, Master);
}
void CombineBlendOpaque32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineScalarT<true, BlendPixelClassic>(Src, Dst, Count, Master);
}
void CombineMerge32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineScalarT<false, BlendPixel>(Src, Dst, Count, Master);
}
void CombineMergeOpaque32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineScalarT<true, BlendPixel>(Src, Dst, Count, Master);
}

#if defined(__SSE2__)
namespace {

// Div255Round in 32-bit lanes, for values up to 255 * 255.
inline __m128i Div255Round32(__m128i x)
{
  x = _mm_add_epi32(x, _mm_set1_epi32(128));
  return _mm_srli_epi32(_mm_add_epi32(x, _mm_srli_epi32(x, 8)), 8);
}

// Classic blend of four pixels: every channel mixed by the rounded weight sa * m / 255, then
// the destination's alpha put back.
template <bool OpaqueSrc> inline __m128i ClassicBlend4(__m128i sv, __m128i dv, __m128i master16)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
  const __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
  __m128i alo = master16, ahi = master16; // round(255 m / 255) = m
  if constexpr (!OpaqueSrc) {
    alo = Div255Round16(_mm_mullo_epi16(SpreadAlpha(slo), master16));
    ahi = Div255Round16(_mm_mullo_epi16(SpreadAlpha(shi), master16));
  }
  const __m128i mixed = _mm_packus_epi16(Blend16(slo, dlo, alo), Blend16(shi, dhi, ahi));
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  return _mm_or_si128(_mm_andnot_si128(alpha, mixed), _mm_and_si128(alpha, dv));
}

// One colour of four merged pixels, the colour in the low byte of s and d.
inline __m128i MergeChannel(__m128i s, __m128i d, __m128 fa, __m128 fdb, __m128 fhalf, __m128 fden)
{
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128 fs = _mm_cvtepi32_ps(_mm_and_si128(s, byte));
  const __m128 fd = _mm_cvtepi32_ps(_mm_and_si128(d, byte));
  const __m128 num = _mm_add_ps(_mm_add_ps(_mm_mul_ps(fs, fa), _mm_mul_ps(fd, fdb)), fhalf);
  return _mm_cvttps_epi32(_mm_div_ps(num, fden));
}

// Merge of four pixels, one pixel per 32-bit lane. With a = round(sa m / 255) and
// db = da (255 - a), a colour is floor((s a 255 + d db + oa255 / 2) / oa255), oa255 = a 255 + db.
// Every product and sum stays below 2^24, so float holds them exactly; the true quotient is
// either an integer or at least 1 / 65025 below the next one, farther than float's spacing
// there, so truncating the float quotient is the exact floor in every rounding mode.
template <bool OpaqueSrc> inline __m128i Merge4(__m128i sv, __m128i dv, __m128i master32)
{
  const __m128i c255 = _mm_set1_epi32(255);
  __m128i a = master32; // round(255 m / 255) = m
  if constexpr (!OpaqueSrc) a = Div255Round32(_mm_mullo_epi16(_mm_srli_epi32(sv, 24), master32));
  // Both factors of each product are below 256, the products below 2^16: 16-bit multiplies do.
  const __m128i db = _mm_mullo_epi16(_mm_srli_epi32(dv, 24), _mm_sub_epi32(c255, a));
  const __m128i a255 = _mm_mullo_epi16(a, c255);
  const __m128i oa255 = _mm_add_epi32(a255, db);
  const __m128 fa = _mm_cvtepi32_ps(a255), fdb = _mm_cvtepi32_ps(db);
  const __m128 fden = _mm_cvtepi32_ps(oa255);
  const __m128 fhalf = _mm_cvtepi32_ps(_mm_srli_epi32(oa255, 1));
  const __m128i b = MergeChannel(sv, dv, fa, fdb, fhalf, fden);
  const __m128i g = MergeChannel(_mm_srli_epi32(sv, 8), _mm_srli_epi32(dv, 8), fa, fdb, fhalf, fden);
  const __m128i r = MergeChannel(_mm_srli_epi32(sv, 16), _mm_srli_epi32(dv, 16), fa, fdb, fhalf, fden);
  __m128i out = _mm_or_si128(b, _mm_slli_epi32(g, 8));
  out = _mm_or_si128(out, _mm_slli_epi32(r, 16));
  out = _mm_or_si128(out, _mm_slli_epi32(Div255Round32(oa255), 24));
  // Weight 0 keeps the destination (whose oa255 may be 0, the quotient then meaningless).
  const __m128i keep = _mm_cmpeq_epi32(a, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, out));
}

template <bool OpaqueSrc, bool Merge>
void Combine32Sse2T(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  if (Master == 0) return;
  auto* s = static_cast<const uint32_t*>(Src);
  auto* d = static_cast<uint32_t*>(Dst);
  if (OpaqueSrc && Merge && Master == 255) { // weight 255 throughout: the opaque source itself
    for (int32_t i = 0; i < Count; ++i)
      d[i] = Opaque(s[i]);
    return;
  }
  const __m128i master = Merge ? _mm_set1_epi32(Master) : _mm_set1_epi16(Master);
  const __m128i opaque = _mm_set1_epi32(OpaqueSrc ? int32_t(0xFF000000u) : 0);
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128i sv = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), opaque);
    auto* dp = reinterpret_cast<__m128i*>(d + i);
    const __m128i dv = _mm_loadu_si128(dp);
    if constexpr (Merge)
      _mm_storeu_si128(dp, Merge4<OpaqueSrc>(sv, dv, master));
    else
      _mm_storeu_si128(dp, ClassicBlend4<OpaqueSrc>(sv, dv, master));
  }
  if constexpr (Merge)
    CombineScalarT<OpaqueSrc, BlendPixel>(s + i, d + i, Count - i, Master);
  else
    CombineScalarT<OpaqueSrc, BlendPixelClassic>(s + i, d + i, Count - i, Master);
}

} // namespace

void CombineBlend32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Sse2T<false, false>(Src, Dst, Count, Master);
}
void CombineBlendOpaque32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Sse2T<true, false>(Src, Dst, Count, Master);
}
void CombineMerge32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Sse2T<false, true>(Src, Dst, Count, Master);
}
void CombineMergeOpaque32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Sse2T<true, true>(Src, Dst, Count, Master);
}

#else

void CombineBlend32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineBlend32Scalar(Src, Dst, Count, Master);
}
void CombineBlendOpaque32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineBlendOpaque32Scalar(Src, Dst, Count, Master);
}
void CombineMerge32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineMerge32Scalar(Src, Dst, Count, Master);
}
void CombineMergeOpaque32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineMergeOpaque32Scalar(Src, Dst, Count, Master);
}

#endif

} // namespace qv::rows
