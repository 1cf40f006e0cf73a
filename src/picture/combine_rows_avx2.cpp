// AVX2 combine rows: eight pixels a step, the same arithmetic as the SSE2 kernels (see
// combine_rows.cpp for why the float quotient of the merge is exact). Shorter tails go to SSE2.
#include "picture/row_variants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace qv::rows {
namespace {

// Turns on AVX2 code generation for one function at a time, so the file itself needs no AVX2
// compiler switch. The functions built this way may run only on a processor that has AVX2.
#define QV_AVX2 __attribute__((target("avx2")))

// Mixes 16-bit lanes as (s a + d (255 - a)) / 255, rounded. The two products add up to at most
// 65025, so the unsigned lane does not wrap even with the rounding terms. For s = 200, d = 100, a
// = 128 the sum is 38300, x becomes 38428 and the result is (38428 + 150) >> 8 = 150.
QV_AVX2 inline __m256i Blend16(__m256i s, __m256i d, __m256i a)
{
  const __m256i c255 = _mm256_set1_epi16(255);
  __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, _mm256_sub_epi16(c255, a)));
  x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

QV_AVX2 inline __m256i Div255Round16(__m256i x)
{
  x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

// The merge keeps one pixel per 32-bit lane, hence this wider form. 128 * 128 = 16384 gives (16512
// + 64) >> 8 = 64.
QV_AVX2 inline __m256i Div255Round32(__m256i x)
{
  x = _mm256_add_epi32(x, _mm256_set1_epi32(128));
  return _mm256_srli_epi32(_mm256_add_epi32(x, _mm256_srli_epi32(x, 8)), 8);
}

QV_AVX2 inline __m256i SpreadAlpha(__m256i px)
{
  // An unpacked pixel is four words with alpha in the highest; selector 0xFF copies word 3 over
  // all four, so one multiply weights the whole pixel.
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px, 0xFF), 0xFF);
}

// Unpacks and packs stay inside each 128-bit half, so the pixel order survives the round trip.
template <bool OpaqueSrc> QV_AVX2 inline __m256i ClassicBlend8(__m256i sv, __m256i dv, __m256i master16)
{
  const __m256i zero = _mm256_setzero_si256();
  const __m256i slo = _mm256_unpacklo_epi8(sv, zero), shi = _mm256_unpackhi_epi8(sv, zero);
  const __m256i dlo = _mm256_unpacklo_epi8(dv, zero), dhi = _mm256_unpackhi_epi8(dv, zero);
  __m256i alo = master16, ahi = master16;
  if constexpr (!OpaqueSrc) {
    alo = Div255Round16(_mm256_mullo_epi16(SpreadAlpha(slo), master16));
    ahi = Div255Round16(_mm256_mullo_epi16(SpreadAlpha(shi), master16));
  }
  const __m256i mixed = _mm256_packus_epi16(Blend16(slo, dlo, alo), Blend16(shi, dhi, ahi));
  const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
  // The mix ran over the alpha byte too; the mask drops that result and puts the destination's
  // alpha back.
  return _mm256_or_si256(_mm256_andnot_si256(alpha, mixed), _mm256_and_si256(alpha, dv));
}

// One colour of eight merged pixels, the colour in the low byte of s and d.
QV_AVX2 inline __m256i MergeChannel(__m256i s, __m256i d, __m256 fa, __m256 fdb, __m256 fhalf, __m256 fden)
{
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256 fs = _mm256_cvtepi32_ps(_mm256_and_si256(s, byte));
  const __m256 fd = _mm256_cvtepi32_ps(_mm256_and_si256(d, byte));
  const __m256 num = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fs, fa), _mm256_mul_ps(fd, fdb)), fhalf);
  return _mm256_cvttps_epi32(_mm256_div_ps(num, fden));
}

// Half-transparent red 200 over opaque red 100 at master 255: a = 128, a255 = 32640, db = 255 *
// 127 = 32385, oa255 = 65025. The colour is (200 * 32640 + 100 * 32385 + 32512) / 65025 = 150.7,
// cut to 150, and the alpha is 65025 / 255 = 255.
template <bool OpaqueSrc> QV_AVX2 inline __m256i Merge8(__m256i sv, __m256i dv, __m256i master32)
{
  const __m256i c255 = _mm256_set1_epi32(255);
  __m256i a = master32;
  // The upper half of each 32-bit lane is zero and the product is at most 65025, so a 16-bit
  // multiply yields the full value.
  if constexpr (!OpaqueSrc) a = Div255Round32(_mm256_mullo_epi16(_mm256_srli_epi32(sv, 24), master32));
  const __m256i db = _mm256_mullo_epi16(_mm256_srli_epi32(dv, 24), _mm256_sub_epi32(c255, a));
  const __m256i a255 = _mm256_mullo_epi16(a, c255);
  const __m256i oa255 = _mm256_add_epi32(a255, db);
  const __m256 fa = _mm256_cvtepi32_ps(a255), fdb = _mm256_cvtepi32_ps(db);
  const __m256 fden = _mm256_cvtepi32_ps(oa255);
  const __m256 fhalf = _mm256_cvtepi32_ps(_mm256_srli_epi32(oa255, 1));
  const __m256i b = MergeChannel(sv, dv, fa, fdb, fhalf, fden);
  const __m256i g = MergeChannel(_mm256_srli_epi32(sv, 8), _mm256_srli_epi32(dv, 8), fa, fdb, fhalf, fden);
  const __m256i r = MergeChannel(_mm256_srli_epi32(sv, 16), _mm256_srli_epi32(dv, 16), fa, fdb, fhalf, fden);
  __m256i out = _mm256_or_si256(b, _mm256_slli_epi32(g, 8));
  out = _mm256_or_si256(out, _mm256_slli_epi32(r, 16));
  out = _mm256_or_si256(out, _mm256_slli_epi32(Div255Round32(oa255), 24));
  // A zero weight over a transparent destination divides by zero above; those lanes are replaced
  // by the destination here, so their quotient never reaches memory.
  const __m256i keep = _mm256_cmpeq_epi32(a, _mm256_setzero_si256());
  return _mm256_blendv_epi8(out, dv, keep);
}

template <bool OpaqueSrc, bool Merge>
QV_AVX2 void Combine32Avx2T(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  if (Master == 0) return;
  // Every pixel would get weight 255, which makes the result the source with alpha 255; the SSE2
  // function has a plain copy loop for this case.
  if (OpaqueSrc && Merge && Master == 255) {
    CombineMergeOpaque32Sse2(Src, Dst, Count, Master);
    return;
  }
  auto* s = static_cast<const uint32_t*>(Src);
  auto* d = static_cast<uint32_t*>(Dst);
  // The merge multiplies in 32-bit lanes and the classic blend in 16-bit lanes, so the master is
  // spread to match.
  const __m256i master = Merge ? _mm256_set1_epi32(Master) : _mm256_set1_epi16(Master);
  const __m256i opaque = _mm256_set1_epi32(OpaqueSrc ? int32_t(0xFF000000u) : 0);
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    const __m256i sv = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), opaque);
    auto* dp = reinterpret_cast<__m256i*>(d + i);
    const __m256i dv = _mm256_loadu_si256(dp);
    if constexpr (Merge)
      _mm256_storeu_si256(dp, Merge8<OpaqueSrc>(sv, dv, master));
    else
      _mm256_storeu_si256(dp, ClassicBlend8<OpaqueSrc>(sv, dv, master));
  }
  // At most seven pixels remain. A row of 13 takes one step of eight here, then SSE2 does four and
  // its scalar tail the last one.
  if (i == Count) return;
  if constexpr (Merge)
    (OpaqueSrc ? CombineMergeOpaque32Sse2 : CombineMerge32Sse2)(s + i, d + i, Count - i, Master);
  else
    (OpaqueSrc ? CombineBlendOpaque32Sse2 : CombineBlend32Sse2)(s + i, d + i, Count - i, Master);
}

} // namespace

void CombineBlend32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Avx2T<false, false>(Src, Dst, Count, Master);
}
void CombineBlendOpaque32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Avx2T<true, false>(Src, Dst, Count, Master);
}
void CombineMerge32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Avx2T<false, true>(Src, Dst, Count, Master);
}
void CombineMergeOpaque32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  Combine32Avx2T<true, true>(Src, Dst, Count, Master);
}

} // namespace qv::rows

#else

namespace qv::rows {
// On other processors the same names forward to the SSE2 functions, so callers link unchanged.
void CombineBlend32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineBlend32Sse2(Src, Dst, Count, Master);
}
void CombineBlendOpaque32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineBlendOpaque32Sse2(Src, Dst, Count, Master);
}
void CombineMerge32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineMerge32Sse2(Src, Dst, Count, Master);
}
void CombineMergeOpaque32Avx2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  CombineMergeOpaque32Sse2(Src, Dst, Count, Master);
}
} // namespace qv::rows

#endif
