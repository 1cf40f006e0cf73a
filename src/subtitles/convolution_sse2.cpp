// The SSE2 form of the 3 x 3 smoothing of text shadows.
#include "subtitles/convolution.h"

#include <cstring>
#include <emmintrin.h>

namespace qv {

namespace {

// Sum of one row's three taps (1 2 1) for four pixels starting at p, as 16-bit lanes.
inline void RowTaps(const std::uint8_t* p, __m128i& lo, __m128i& hi)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero)),
                     _mm_slli_epi16(_mm_unpacklo_epi8(c, zero), 1));
  hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero)),
                     _mm_slli_epi16(_mm_unpackhi_epi8(c, zero), 1));
}

} // namespace

void Blur3x3Sse2(const Bitmap32& src, Bitmap32& dst)
{
  const int w = src.Width(), h = src.Height();
  if (dst.Width() != w || dst.Height() != h) dst.SetSize(w, h);
  if (w <= 0 || h <= 0) return;
  std::memcpy(dst.Bits(), src.Bits(), std::size_t(w) * std::size_t(h) * 4);
  if (w < 3 || h < 3) return;
  for (int y = 1; y < h - 1; ++y) {
    const auto* r0 = reinterpret_cast<const std::uint8_t*>(src.ScanLine(y - 1));
    const auto* r1 = reinterpret_cast<const std::uint8_t*>(src.ScanLine(y));
    const auto* r2 = reinterpret_cast<const std::uint8_t*>(src.ScanLine(y + 1));
    auto* d = reinterpret_cast<std::uint8_t*>(dst.ScanLine(y));
    int x = 1;
    // Four pixels at a time while the right neighbour of the fourth is still inside the row.
    for (; x + 4 < w; x += 4) {
      const int i = x * 4;
      __m128i a_lo, a_hi, b_lo, b_hi, c_lo, c_hi;
      RowTaps(r0 + i, a_lo, a_hi);
      RowTaps(r1 + i, b_lo, b_hi);
      RowTaps(r2 + i, c_lo, c_hi);
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a_lo, c_lo), _mm_slli_epi16(b_lo, 1)), 4);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a_hi, c_hi), _mm_slli_epi16(b_hi, 1)), 4);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
    }
    for (int i = x * 4; i < (w - 1) * 4; ++i) {
      const unsigned sum = r0[i - 4] + 2u * r0[i] + r0[i + 4] + 2u * (r1[i - 4] + 2u * r1[i] + r1[i + 4]) +
                           r2[i - 4] + 2u * r2[i] + r2[i + 4];
      d[i] = std::uint8_t(sum >> 4);
    }
  }
}

} // namespace qv
