// Box-average subsampling of a byte plane row (truncating means over 2^XShift x 2^YShift
// blocks) and the split of interleaved byte pairs into two rows.
#include <cstddef>
#include <cstring>

#include "picture/row_variants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::rows {
namespace {

// The shift pairs of the planar chroma geometries; anything else writes nothing.
bool SupportedShifts(int32_t xs, int32_t ys)
{
  // Both shifts arrive masked to 0..3, so the upper bounds suffice. Four-column blocks go with one
  // or four rows: (2, 1) is refused.
  return (xs == 0 && ys <= 1) || (xs == 1 && ys <= 1) || (xs == 2 && (ys == 0 || ys == 2));
}

// Computes the columns from "from" up to width one at a time, so the vector version can hand over
// whatever its loop left. Width counts output bytes; width << xs bytes of each source row belong
// to it.
void SubSampleScalarFrom(const uint8_t* Src, uint8_t* Dst, int32_t from, int32_t width, int32_t SrcStride,
                         int32_t xs, int32_t ys)
{
  const int bw = 1 << xs, bh = 1 << ys;
  for (int32_t j = from; j < width; ++j) {
    uint32_t sum = 0;
    for (int k = 0; k < bh; ++k) {
      // Widened before multiplying, so the offsets of a large plane do not overflow 32 bits; a
      // negative stride walks upwards.
      const uint8_t* r =
          Src + static_cast<std::ptrdiff_t>(k) * SrcStride + static_cast<std::ptrdiff_t>(j) * bw;
      for (int i = 0; i < bw; ++i)
        sum += r[i];
    }
    // Truncates: a 2 x 2 block of 1, 2, 2, 2 sums to 7 and gives 7 >> 2 = 1.
    Dst[j] = static_cast<uint8_t>(sum >> (xs + ys));
  }
}

} // namespace

void SubSampleScalar(const uint8_t* Src, uint8_t* Dst, int32_t width, int32_t SrcStride, int32_t XShift,
                     int32_t YShift)
{
  // Just the low two bits of each shift count, so 4 acts as 0 and 5 as 1.
  const int32_t xs = XShift & 3, ys = YShift & 3;
  if (width <= 0 || !SupportedShifts(xs, ys)) return;
  if (xs == 0 && ys == 0) {
    std::memcpy(Dst, Src, static_cast<size_t>(width));
    return;
  }
  SubSampleScalarFrom(Src, Dst, 0, width, SrcStride, xs, ys);
}

void DeinterleaveScalar(const uint8_t* Src, uint8_t* Dst1, uint8_t* Dst2, int32_t Count)
{
  for (int32_t i = 0; i < Count; ++i) {
    Dst1[i] = Src[2 * i];
    Dst2[i] = Src[2 * i + 1];
  }
}

#if defined(__SSE2__)
namespace {

inline __m128i Load(const uint8_t* p)
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sums of neighbouring byte pairs of 16 bytes, as eight 16-bit lanes.
inline __m128i PairSums(__m128i v)
{
  // The mask keeps the lower byte of each lane and the shift brings down the upper one; their sum
  // is at most 510.
  const __m128i lowbytes = _mm_set1_epi16(0x00FF);
  return _mm_add_epi16(_mm_and_si128(v, lowbytes), _mm_srli_epi16(v, 8));
}

} // namespace

void SubSampleSse2(const uint8_t* Src, uint8_t* Dst, int32_t width, int32_t SrcStride, int32_t XShift,
                   int32_t YShift)
{
  const int32_t xs = XShift & 3, ys = YShift & 3;
  if (width <= 0 || !SupportedShifts(xs, ys)) return;
  if (xs == 0 && ys == 0) {
    std::memcpy(Dst, Src, static_cast<size_t>(width));
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const std::ptrdiff_t st = SrcStride;
  int32_t j = 0;
  if (xs == 0) { // (0, 1): two rows, 16 outputs per step
    for (; j + 16 <= width; j += 16) {
      const __m128i a = Load(Src + j), b = Load(Src + st + j);
      // Widened to 16 bits to add and shift, since the byte average instruction rounds up: 1 and 2
      // must give 3 >> 1 = 1, as in the scalar code, not 2.
      const __m128i lo =
          _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), 1);
      const __m128i hi =
          _mm_srli_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + j), _mm_packus_epi16(lo, hi));
    }
  } else if (xs == 1) { // (1, 0) and (1, 1): 16 outputs per step from 32 bytes of each row
    for (; j + 16 <= width; j += 16) {
      const uint8_t* r = Src + 2 * j;
      __m128i lo = PairSums(Load(r)), hi = PairSums(Load(r + 16));
      if (ys == 1) {
        lo = _mm_add_epi16(lo, PairSums(Load(r + st)));
        hi = _mm_add_epi16(hi, PairSums(Load(r + st + 16)));
      }
      // One bit for the two columns and one more when a second row was added; four bytes sum to at
      // most 1020, well inside a lane.
      const __m128i shift = _mm_cvtsi32_si128(1 + ys);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + j),
                       _mm_packus_epi16(_mm_srl_epi16(lo, shift), _mm_srl_epi16(hi, shift)));
    }
  } else { // (2, 0) and (2, 2): 8 outputs per step from 32 bytes of each row
    const __m128i ones = _mm_set1_epi16(1);
    const int rows = 1 << ys;
    for (; j + 8 <= width; j += 8) {
      __m128i lo = zero, hi = zero;
      for (int k = 0; k < rows; ++k) {
        const uint8_t* r = Src + k * st + 4 * j;
        lo = _mm_add_epi16(lo, PairSums(Load(r)));
        hi = _mm_add_epi16(hi, PairSums(Load(r + 16)));
      }
      // Neighbouring pair sums into 32-bit sums of four columns.
      const __m128i shift = _mm_cvtsi32_si128(2 + ys);
      // The multiply-add by one joins two pair sums. Sixteen bytes of 255 make 4080, and 4080 >> 4
      // = 255, so neither pack below saturates.
      const __m128i s0 = _mm_srl_epi32(_mm_madd_epi16(lo, ones), shift);
      const __m128i s1 = _mm_srl_epi32(_mm_madd_epi16(hi, ones), shift);
      const __m128i words = _mm_packs_epi32(s0, s1);
      // Stores eight bytes only, as many as this step produced, so nothing past them in Dst is
      // touched.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + j), _mm_packus_epi16(words, zero));
    }
  }
  // Here j is where the vector loop stopped, or 0 for a row narrower than one step; when it equals
  // width nothing is left to do.
  SubSampleScalarFrom(Src, Dst, j, width, SrcStride, xs, ys);
}

void DeinterleaveSse2(const uint8_t* Src, uint8_t* Dst1, uint8_t* Dst2, int32_t Count)
{
  const __m128i lowbytes = _mm_set1_epi16(0x00FF);
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16) {
    const __m128i a = Load(Src + 2 * i), b = Load(Src + 2 * i + 16);
    // Each lane is cut to one byte before packing, because the pack saturates and would not simply
    // drop the upper byte.
    const __m128i even = _mm_packus_epi16(_mm_and_si128(a, lowbytes), _mm_and_si128(b, lowbytes));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst1 + i), even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst2 + i), odd);
  }
  DeinterleaveScalar(Src + 2 * i, Dst1 + i, Dst2 + i, Count - i);
}

#else

void SubSampleSse2(const uint8_t* Src, uint8_t* Dst, int32_t width, int32_t SrcStride, int32_t XShift,
                   int32_t YShift)
{
  SubSampleScalar(Src, Dst, width, SrcStride, XShift, YShift);
}
void DeinterleaveSse2(const uint8_t* Src, uint8_t* Dst1, uint8_t* Dst2, int32_t Count)
{
  DeinterleaveScalar(Src, Dst1, Dst2, Count);
}

#endif

} // namespace qv::rows
