// Alpha-blend rows: a source row over a destination row in place, with one weight formula
// for constant, per-pixel and master-scaled alpha (BlendByte in row_procs.h).
#include <cstring>

#include "picture/row_procs.h"
#include "picture/row_variants.h"

#include "picture/blend_sse2.h"

namespace qv::rows {
namespace {

// Blends a source row into a destination row in place, either as four-byte pixels weighted by
// their own alpha byte or as plain bytes weighted by a mask or a constant. The SSE2 rows work in
// blocks of four pixels or sixteen bytes and leave the tail to the scalar rows, so both must round
// alike or a seam would show. Builds without SSE2 keep the same names and forward them to the
// scalar rows. In pixel rows the alpha byte is blended by the same weight as the colours.
inline void BlendPixel(const uint8_t* s, uint8_t* d, uint32_t a)
{
  if (a == 0) return;
  if (a == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  for (int c = 0; c < 4; ++c)
    d[c] = BlendByte(s[c], d[c], a);
}

// AlphaByte is the position in memory of the alpha within a pixel: 3 when it is stored last, 0
// when it is stored first.
template <int AlphaByte> void BlendOver32ScalarT(const void* Src, void* Dst, int32_t Count)
{
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  for (int32_t i = 0; i < Count; ++i, s += 4, d += 4)
    BlendPixel(s, d, s[AlphaByte]);
}

template <int AlphaByte>
void BlendOverMaster32ScalarT(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  // The two alphas are multiplied and rounded to one weight before blending: 128 with master 128
  // is 16384 / 255, which rounds to 64. BlendPixel then sees only that weight, so its shortcuts
  // for 0 and 255 apply to the product.
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  for (int32_t i = 0; i < Count; ++i, s += 4, d += 4)
    BlendPixel(s, d, Div255Round(uint32_t{s[AlphaByte]} * Master));
}

} // namespace

void BlendOver32Scalar(const void* Src, void* Dst, int32_t Count)
{
  BlendOver32ScalarT<3>(Src, Dst, Count);
}
void BlendOver32LsbScalar(const void* Src, void* Dst, int32_t Count)
{
  BlendOver32ScalarT<0>(Src, Dst, Count);
}

void BlendMaster32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Alpha)
{
  // One weight serves every byte, so pixel layout doesn't matter and the row is treated as four
  // times as many bytes. Count * 4 must fit in int32_t, which limits Count to 536870911.
  BlendMaster8Scalar(Src, Dst, Count * 4, Alpha);
}

void BlendOverMaster32Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  BlendOverMaster32ScalarT<3>(Src, Dst, Count, Master);
}

void BlendOverMaster32LsbScalar(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  BlendOverMaster32ScalarT<0>(Src, Dst, Count, Master);
}

void BlendOver8Scalar(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask)
{
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  // The mask holds one weight per byte of the row, not per pixel. A zero weight leaves the
  // destination byte unwritten.
  for (int32_t i = 0; i < Count; ++i)
    if (Mask[i] != 0) d[i] = BlendByte(s[i], d[i], Mask[i]);
}

void BlendMaster8Scalar(const void* Src, void* Dst, int32_t Count, uint8_t Alpha)
{
  if (Alpha == 0) return;
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  for (int32_t i = 0; i < Count; ++i)
    d[i] = BlendByte(s[i], d[i], Alpha);
}

void BlendOverMaster8Scalar(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask, uint8_t Master)
{
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  for (int32_t i = 0; i < Count; ++i) {
    // Small products round to nothing: mask 1 with master 127 gives 0 and the byte is skipped,
    // while master 128 gives 1.
    const uint32_t a = Div255Round(uint32_t{Mask[i]} * Master);
    if (a != 0) d[i] = BlendByte(s[i], d[i], a);
  }
}

#if defined(__SSE2__)
namespace {

template <int AlphaByte, bool WithMaster>
void BlendOver32Sse2T(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  const __m128i zero = _mm_setzero_si128();
  // The weight product is at most 255 * 255 = 65025, so the low 16 bits kept by the multiplication
  // are the whole unsigned result.
  const __m128i master = _mm_set1_epi16(Master);
  int32_t i = 0;
  // Only full blocks of 16 bytes are loaded, so nothing beyond Count is touched. The loads and
  // stores are the unaligned kind, because a row may start at any pixel.
  for (; i + 4 <= Count; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    auto* dp = reinterpret_cast<__m128i*>(d + 4 * i);
    const __m128i dv = _mm_loadu_si128(dp);
    // Interleaving with zero widens bytes to 16-bit lanes: the low half holds pixels 0 and 1, the
    // high half pixels 2 and 3.
    const __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
    const __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
    __m128i alo = SpreadAlpha<AlphaByte>(slo), ahi = SpreadAlpha<AlphaByte>(shi);
    if constexpr (WithMaster) {
      alo = Div255Round16(_mm_mullo_epi16(alo, master));
      ahi = Div255Round16(_mm_mullo_epi16(ahi, master));
    }
    // Blend16 yields at most 255 per lane, so the saturating pack changes no value and puts the
    // four pixels back in order. There is no shortcut for alpha 0 or 255, as the formula itself
    // then gives the destination or the source exactly.
    _mm_storeu_si128(dp, _mm_packus_epi16(Blend16(slo, dlo, alo), Blend16(shi, dhi, ahi)));
  }
  // Zero to three pixels remain. The pointers move by 4 * i bytes, while the count drops by i
  // pixels.
  if constexpr (WithMaster)
    BlendOverMaster32ScalarT<AlphaByte>(s + 4 * i, d + 4 * i, Count - i, Master);
  else
    BlendOver32ScalarT<AlphaByte>(s + 4 * i, d + 4 * i, Count - i);
}

// Byte rows; Weights yields the 16 weights of a step as two vectors of eight lanes.
template <typename Weights>
inline int32_t Blend8Sse2Loop(const uint8_t* s, uint8_t* d, int32_t Count, Weights weights)
{
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  // Steps through full blocks of 16 bytes only; a row shorter than that is left wholly to the
  // caller.
  for (; i + 16 <= Count; i += 16) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    auto* dp = reinterpret_cast<__m128i*>(d + i);
    const __m128i dv = _mm_loadu_si128(dp);
    __m128i alo, ahi;
    // The callback gets the byte offset of the block, so a mask can be read in step with s and d.
    // It must fill both vectors with weights from 0 to 255, the first eight in alo.
    weights(i, alo, ahi);
    const __m128i lo = Blend16(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero), alo);
    const __m128i hi = Blend16(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero), ahi);
    _mm_storeu_si128(dp, _mm_packus_epi16(lo, hi));
  }
  // The number of bytes done, a multiple of 16, is where the caller's scalar tail begins: for
  // Count 37 it is 32, leaving 5.
  return i;
}

} // namespace

void BlendOver32Sse2(const void* Src, void* Dst, int32_t Count)
{
  // Without WithMaster the 255 has no effect on the result.
  BlendOver32Sse2T<3, false>(Src, Dst, Count, 255);
}
void BlendOver32LsbSse2(const void* Src, void* Dst, int32_t Count)
{
  BlendOver32Sse2T<0, false>(Src, Dst, Count, 255);
}
void BlendOverMaster32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  BlendOver32Sse2T<3, true>(Src, Dst, Count, Master);
}
void BlendOverMaster32LsbSse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  BlendOver32Sse2T<0, true>(Src, Dst, Count, Master);
}

void BlendMaster32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Alpha)
{
  BlendMaster8Sse2(Src, Dst, Count * 4, Alpha);
}

void BlendOver8Sse2(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask)
{
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  const __m128i zero = _mm_setzero_si128();
  const int32_t i = Blend8Sse2Loop(s, d, Count, [&](int32_t at, __m128i& lo, __m128i& hi) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Mask + at));
    lo = _mm_unpacklo_epi8(m, zero);
    hi = _mm_unpackhi_epi8(m, zero);
  });
  // Mask must advance with the pixels, or the tail would take its weights from the start of the
  // row.
  BlendOver8Scalar(s + i, d + i, Count - i, Mask + i);
}

void BlendMaster8Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Alpha)
{
  if (Alpha == 0) return;
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  const __m128i a = _mm_set1_epi16(Alpha);
  const int32_t i = Blend8Sse2Loop(s, d, Count, [&](int32_t, __m128i& lo, __m128i& hi) { lo = hi = a; });
  BlendMaster8Scalar(s + i, d + i, Count - i, Alpha);
}

void BlendOverMaster8Sse2(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask, uint8_t Master)
{
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  const __m128i zero = _mm_setzero_si128();
  const __m128i master = _mm_set1_epi16(Master);
  const int32_t i = Blend8Sse2Loop(s, d, Count, [&](int32_t at, __m128i& lo, __m128i& hi) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Mask + at));
    // Scaled and rounded before blending, in the same order as BlendOverMaster8Scalar, which
    // finishes the row.
    lo = Div255Round16(_mm_mullo_epi16(_mm_unpacklo_epi8(m, zero), master));
    hi = Div255Round16(_mm_mullo_epi16(_mm_unpackhi_epi8(m, zero), master));
  });
  BlendOverMaster8Scalar(s + i, d + i, Count - i, Mask + i, Master);
}

#else

// From here on each Sse2 name simply runs its scalar twin, so code that refers to these names
// links on targets without SSE2.
void BlendOver32Sse2(const void* Src, void* Dst, int32_t Count)
{
  BlendOver32Scalar(Src, Dst, Count);
}
void BlendOver32LsbSse2(const void* Src, void* Dst, int32_t Count)
{
  BlendOver32LsbScalar(Src, Dst, Count);
}
void BlendMaster32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Alpha)
{
  BlendMaster32Scalar(Src, Dst, Count, Alpha);
}
void BlendOverMaster32Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  BlendOverMaster32Scalar(Src, Dst, Count, Master);
}
void BlendOverMaster32LsbSse2(const void* Src, void* Dst, int32_t Count, uint8_t Master)
{
  BlendOverMaster32LsbScalar(Src, Dst, Count, Master);
}
void BlendOver8Sse2(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask)
{
  BlendOver8Scalar(Src, Dst, Count, Mask);
}
void BlendMaster8Sse2(const void* Src, void* Dst, int32_t Count, uint8_t Alpha)
{
  BlendMaster8Scalar(Src, Dst, Count, Alpha);
}
void BlendOverMaster8Sse2(const void* Src, void* Dst, int32_t Count, const uint8_t* Mask, uint8_t Master)
{
  BlendOverMaster8Scalar(Src, Dst, Count, Mask, Master);
}

#endif

} // namespace qv::rows
