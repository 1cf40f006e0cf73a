#pragma once
// SSE2 pieces of the blend formulas that the blend and combine rows share, on pixels
// unpacked to 16-bit lanes. They give exactly BlendByte and Div255Round of row_procs.h.
#if defined(__SSE2__)
#include <emmintrin.h>

namespace qv::rows {

// Eight 16-bit lanes: round((s * a + d * (255 - a)) / 255), exact in unsigned 16-bit lanes
// because the sum never exceeds 255 * 255 + 255.
inline __m128i Blend16(__m128i s, __m128i d, __m128i a)
{
  const __m128i c255 = _mm_set1_epi16(255);
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(c255, a)));
  x = _mm_add_epi16(x, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

inline __m128i Div255Round16(__m128i x)
{
  x = _mm_add_epi16(x, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

// The alpha lane of each of two unpacked pixels copied to the pixel's four lanes.
template <int AlphaByte = 3> inline __m128i SpreadAlpha(__m128i px)
{
  constexpr int sel = AlphaByte == 3 ? 0xFF : 0x00;
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, sel), sel);
}

} // namespace qv::rows
#endif
