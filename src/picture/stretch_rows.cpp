// Bilinear stretch rows: every output pixel mixes four source pixels, two on each of two source
// rows, with weights in 1/256 and one rounding at the end.
#include "picture/row_procs.h"
#include "picture/row_variants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::rows {
namespace {

// Mixes horizontally first and keeps both results 256 times too large, so that the only rounding
// is the last one. With wx 64, channel values 10 and 20 on both rows give 10 * 192 + 20 * 64 =
// 3200, and the vertical step yields (3200 * 256 + 32768) >> 16 = 13, which is 12.5 rounded up.
uint32_t Bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t wx, uint32_t wy)
{
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto ch = [shift](uint32_t c) { return (c >> shift) & 0xFF; };
    const uint32_t top = ch(c00) * (256 - wx) + ch(c10) * wx;
    const uint32_t bottom = ch(c01) * (256 - wx) + ch(c11) * wx;
    // With weights from 0 to 256 the largest sum is 255 * 65536 + 32768, which shifts down to 255,
    // so no channel spills into its neighbour and no clamp is needed.
    out |= ((top * (256 - wy) + bottom * wy + 32768) >> 16) << shift;
  }
  return out;
}

} // namespace

// Also finishes the pixels the vector version leaves over, so the two must round alike or a seam
// would show near the row's end.
void Bilinear32Scalar(const uint32_t* Top, const uint32_t* Bottom, const TBilinearTap* Cols, uint32_t Wy,
                      uint32_t* Dst, int32_t Count)
{
  for (int32_t i = 0; i < Count; ++i) {
    const TBilinearTap& c = Cols[i];
    Dst[i] = Bilinear(Top[c.First], Top[c.Second], Bottom[c.First], Bottom[c.Second], c.Weight, Wy);
  }
}

#if defined(__SSE2__)
namespace {

inline __m128i Pair(uint32_t a, uint32_t b)
{
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b)));
}

// Two output pixels as eight 16-bit channels. The horizontal mixes stay below 2^16, so 16-bit
// lanes hold them; the vertical products are formed in 32 bits from their low and high halves.
inline __m128i Bilinear2(const uint32_t* t, const uint32_t* b, const TBilinearTap& c0, const TBilinearTap& c1,
                         __m128i iwy, __m128i wy)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i t0 = _mm_unpacklo_epi8(Pair(t[c0.First], t[c1.First]), zero);
  const __m128i t1 = _mm_unpacklo_epi8(Pair(t[c0.Second], t[c1.Second]), zero);
  const __m128i b0 = _mm_unpacklo_epi8(Pair(b[c0.First], b[c1.First]), zero);
  const __m128i b1 = _mm_unpacklo_epi8(Pair(b[c0.Second], b[c1.Second]), zero);
  // Lanes 0 to 3 carry the first pixel's weight and lanes 4 to 7 the second's, matching the order
  // in which Pair placed the pixels.
  const __m128i wx =
      _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(c0.Weight)), _mm_set1_epi16(int16_t(c1.Weight)));
  const __m128i iwx = _mm_sub_epi16(_mm_set1_epi16(256), wx);
  const __m128i top = _mm_add_epi16(_mm_mullo_epi16(t0, iwx), _mm_mullo_epi16(t1, wx));
  const __m128i bottom = _mm_add_epi16(_mm_mullo_epi16(b0, iwx), _mm_mullo_epi16(b1, wx));
  // A mix can reach 65280, beyond a signed 16-bit lane, so the high halves need the unsigned
  // multiply.
  const __m128i tl = _mm_mullo_epi16(top, iwy), th = _mm_mulhi_epu16(top, iwy);
  const __m128i bl = _mm_mullo_epi16(bottom, wy), bh = _mm_mulhi_epu16(bottom, wy);
  const __m128i round = _mm_set1_epi32(32768);
  const __m128i lo =
      _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(tl, th), _mm_unpacklo_epi16(bl, bh)), round);
  const __m128i hi =
      _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(tl, th), _mm_unpackhi_epi16(bl, bh)), round);
  // Each sum is at most 255 after the shift, so the signed pack does not saturate, and the first
  // pixel stays in the low half.
  return _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
}

} // namespace

void Bilinear32Sse2(const uint32_t* Top, const uint32_t* Bottom, const TBilinearTap* Cols, uint32_t Wy,
                    uint32_t* Dst, int32_t Count)
{
  const __m128i wy = _mm_set1_epi16(int16_t(Wy)), iwy = _mm_set1_epi16(int16_t(256 - Wy));
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128i p01 = Bilinear2(Top, Bottom, Cols[i], Cols[i + 1], iwy, wy);
    const __m128i p23 = Bilinear2(Top, Bottom, Cols[i + 2], Cols[i + 3], iwy, wy);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), _mm_packus_epi16(p01, p23));
  }
  // Takes the last zero to three pixels. Only Cols and Dst move on: the taps hold indices counted
  // from the start of Top and Bottom.
  Bilinear32Scalar(Top, Bottom, Cols + i, Wy, Dst + i, Count - i);
}

#else

void Bilinear32Sse2(const uint32_t* Top, const uint32_t* Bottom, const TBilinearTap* Cols, uint32_t Wy,
                    uint32_t* Dst, int32_t Count)
{
  Bilinear32Scalar(Top, Bottom, Cols, Wy, Dst, Count);
}

#endif

} // namespace qv::rows
