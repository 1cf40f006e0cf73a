/*
 * Converts and down-mixes interleaved PCM, with a plain and an SSE2 variant of each table routine.
 * Callers reach them through a table of function pointers, which PcmKernels picks once from the
 * SIMD level. Each SSE2 routine works on whole groups of samples or frames and hands the rest to
 * its plain twin, so the two must keep the same rounding and saturation. The float down-mix stands
 * outside the table and has one form.
 */
#include "audio/pcm_kernels.h"

#include "audio/sample_converters.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace qv {

namespace {

inline std::int16_t Sat16(std::int32_t v)
{
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// ---- plain ------------------------------------------------------------------------

void FloatToInt16Plain(const float* src, std::int16_t* dst, int count)
{
  for (int i = 0; i < count; ++i)
    dst[i] = FloatToInt16Rounded(src[i]);
}

void Int32ToInt16Plain(const std::int32_t* src, std::int16_t* dst, int count)
{
  // The arithmetic shift rounds toward minus infinity, so -1 stays -1, and the result fits 16 bits
  // without clamping.
  for (int i = 0; i < count; ++i)
    dst[i] = static_cast<std::int16_t>(src[i] >> 16);
}

void DownmixInt32Plain(const std::int32_t* src, std::int16_t* dst, int frames)
{
  for (int f = 0; f < frames; ++f, src += 6, dst += 2) {
    // Shifting by 17 instead of 16 brings a term to 16-bit scale and halves it in one step. The
    // largest sum is 32767 + 16383 + 32768 = 81918, far inside 32 bits but beyond 16, hence Sat16.
    const std::int32_t c = src[2] >> 17;
    const std::int32_t s = (src[4] >> 17) + (src[5] >> 17);
    dst[0] = Sat16((src[0] >> 16) + c - s);
    dst[1] = Sat16((src[1] >> 16) + c + s);
  }
}

// Division and not a shift: -3 / 2 is -1, while -3 >> 1 would be -2. HalfTowardZero4 has to match
// this.
inline std::int32_t HalfTowardZero(std::int32_t v)
{
  return v / 2;
}

void DownmixInt16Plain(const std::int16_t* src, std::int16_t* dst, int frames)
{
  for (int f = 0; f < frames; ++f, src += 6, dst += 2) {
    const std::int32_t c = src[2];
    const std::int32_t s = std::int32_t{src[4]} + src[5];
    // Left and right are doubled so that one halving at the end serves all terms and rounding
    // happens once. With L = -1000, C = 501 and silent surrounds, (-2000 + 501) / 2 gives -749.
    dst[0] = Sat16(HalfTowardZero(2 * std::int32_t{src[0]} + c - s));
    dst[1] = Sat16(HalfTowardZero(2 * std::int32_t{src[1]} + c + s));
  }
}

void Int16ToFloatPlain(const std::int16_t* src, float* dst, int count)
{
  // The factor is a power of two, so the product is exact and lies in -1 up to just below 1.
  for (int i = 0; i < count; ++i)
    dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

// ---- SSE2 ---------------------------------------------------------------------------

void FloatToInt16Sse2(const float* src, std::int16_t* dst, int count)
{
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lo = _mm_set1_ps(-32768.0f);
  const __m128 hi = _mm_set1_ps(32767.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // The clamp must come before the conversion: _mm_cvtps_epi32 turns anything too large into the
    // most negative integer, and a loud positive peak would then pack to -32768. A NaN takes the
    // lower bound, as _mm_max_ps returns its second operand.
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(src + i), scale), lo), hi);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(src + i + 4), scale), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
  FloatToInt16Plain(src + i, dst + i, count - i);
}

void Int32ToInt16Sse2(const std::int32_t* src, std::int16_t* dst, int count)
{
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), 16);
    const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4)), 16);
    // After the shift the values already fit 16 bits, so the saturating pack changes nothing and
    // equals the plain cast.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(a, b));
  }
  Int32ToInt16Plain(src + i, dst + i, count - i);
}

// Interleaves four left and four right sums into L R L R ... with 16-bit saturation.
inline void StoreStereo16(std::int16_t* dst, __m128i left, __m128i right)
{
  const __m128i lo = _mm_unpacklo_epi32(left, right);
  const __m128i hi = _mm_unpackhi_epi32(left, right);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(lo, hi));
}

void DownmixInt32Sse2(const std::int32_t* src, std::int16_t* dst, int frames)
{
  int f = 0;
  for (; f + 4 <= frames; f += 4, src += 24, dst += 8) {
    // One channel is gathered from four frames, hence the index step of 6. Index 3 of each frame,
    // the LFE, is never read.
    const __m128i l = _mm_srai_epi32(_mm_setr_epi32(src[0], src[6], src[12], src[18]), 16);
    const __m128i r = _mm_srai_epi32(_mm_setr_epi32(src[1], src[7], src[13], src[19]), 16);
    const __m128i c = _mm_srai_epi32(_mm_setr_epi32(src[2], src[8], src[14], src[20]), 17);
    const __m128i s = _mm_add_epi32(_mm_srai_epi32(_mm_setr_epi32(src[4], src[10], src[16], src[22]), 17),
                                    _mm_srai_epi32(_mm_setr_epi32(src[5], src[11], src[17], src[23]), 17));
    StoreStereo16(dst, _mm_sub_epi32(_mm_add_epi32(l, c), s), _mm_add_epi32(_mm_add_epi32(r, c), s));
  }
  DownmixInt32Plain(src, dst, frames - f);
}

// Sums three madd results per frame: four six-sample frames fill three registers, and
// madd leaves each frame's weighted sum spread over three 32-bit lanes.
inline __m128i SumFrameLanes(__m128i a, __m128i b, __m128i c)
{
  // With lanes numbered from 0, the frames own a0 a1 a2, then a3 b0 b1, then b2 b3 c0, then c1 c2
  // c3. So x collects the first lane of each frame (a0 a3 b2 c1), y the second (a1 b0 b3 c2) and z
  // the third (a2 b1 c0 c3). The float casts only relabel the bits for the shuffle; no value is
  // converted.
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b), fc = _mm_castsi128_ps(c);
  const __m128 x = _mm_shuffle_ps(_mm_shuffle_ps(fa, fa, _MM_SHUFFLE(3, 3, 0, 0)),
                                  _mm_shuffle_ps(fb, fc, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 y = _mm_shuffle_ps(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(0, 0, 1, 1)),
                                  _mm_shuffle_ps(fb, fc, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 z = _mm_shuffle_ps(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(1, 1, 2, 2)),
                                  _mm_shuffle_ps(fc, fc, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm_add_epi32(_mm_add_epi32(_mm_castps_si128(x), _mm_castps_si128(y)), _mm_castps_si128(z));
}

// Division by two toward zero, as the plain routine's integer division.
inline __m128i HalfTowardZero4(__m128i v)
{
  // Adding the sign bit before the shift lifts negative values by one: -3 becomes -2 and then -1,
  // while 3 stays 3 and gives 1.
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1);
}

void DownmixInt16Sse2(const std::int16_t* src, std::int16_t* dst, int frames)
{
  // Weights of L R C LFE Ls Rs, repeated across the three registers of four frames.
  const __m128i wl0 = _mm_setr_epi16(2, 0, 1, 0, -1, -1, 2, 0);
  // Frames straddle the registers: the first ends with the opening pair of frame two, and this one
  // continues it with C, LFE, Ls, Rs. A changed weight must therefore be moved in all three
  // registers alike. The madd sums are 32 bits wide and reach at most 163840 in size per frame, so
  // nothing overflows before the final pack.
  const __m128i wl1 = _mm_setr_epi16(1, 0, -1, -1, 2, 0, 1, 0);
  const __m128i wl2 = _mm_setr_epi16(-1, -1, 2, 0, 1, 0, -1, -1);
  const __m128i wr0 = _mm_setr_epi16(0, 2, 1, 0, 1, 1, 0, 2);
  const __m128i wr1 = _mm_setr_epi16(1, 0, 1, 1, 0, 2, 1, 0);
  const __m128i wr2 = _mm_setr_epi16(1, 1, 0, 2, 1, 0, 1, 1);
  int f = 0;
  for (; f + 4 <= frames; f += 4, src += 24, dst += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i left =
        SumFrameLanes(_mm_madd_epi16(a, wl0), _mm_madd_epi16(b, wl1), _mm_madd_epi16(c, wl2));
    const __m128i right =
        SumFrameLanes(_mm_madd_epi16(a, wr0), _mm_madd_epi16(b, wr1), _mm_madd_epi16(c, wr2));
    StoreStereo16(dst, HalfTowardZero4(left), HalfTowardZero4(right));
  }
  DownmixInt16Plain(src, dst, frames - f);
}

void Int16ToFloatSse2(const std::int16_t* src, float* dst, int count)
{
  const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Unpacking x with itself puts each sample in the upper half of a 32-bit lane, and the
    // arithmetic shift brings it down with its sign: -2 becomes 0xFFFEFFFE and then -2 again.
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
    _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
  }
  Int16ToFloatPlain(src + i, dst + i, count - i);
}

// The order must follow the members of TPcmKernels. The second and third entries have the same
// type, so swapping them would still compile.
constexpr TPcmKernels kPlain{FloatToInt16Plain, Int32ToInt16Plain, DownmixInt32Plain, DownmixInt16Plain,
                             Int16ToFloatPlain};
constexpr TPcmKernels kSse2{FloatToInt16Sse2, Int32ToInt16Sse2, DownmixInt32Sse2, DownmixInt16Sse2,
                            Int16ToFloatSse2};

} // namespace

const TPcmKernels& PcmKernelsFor(TAudioSimd simd)
{
  return simd == TAudioSimd::Sse2 ? kSse2 : kPlain;
}

// The choice is made on the first call and kept for the life of the process; the static
// initialisation is thread-safe.
const TPcmKernels& PcmKernels()
{
  static const TPcmKernels& chosen = PcmKernelsFor(AudioSimdLevel());
  return chosen;
}

void DownmixFloat51ToStereo16(const float* src, std::int16_t* dst, int frames)
{
  for (int f = 0; f < frames; ++f, src += 6, dst += 2) {
    const float s = src[4] + src[5];
    // 16384 is the 32768 scale with the halving of the matrix folded in: L = C = 0.5 with silent
    // surrounds gives 1.5 * 16384 = 24576.
    const float l = (2.0f * src[0] + src[2] - s) * 16384.0f;
    const float r = (2.0f * src[1] + src[2] + s) * 16384.0f;
    // The range is tested before rounding, so the cast sees only values that fit. A NaN fails both
    // comparisons and becomes -32768.
    dst[0] = l >= 32767.0f ? 32767 : l > -32768.0f ? static_cast<std::int16_t>(std::nearbyint(l)) : -32768;
    dst[1] = r >= 32767.0f ? 32767 : r > -32768.0f ? static_cast<std::int16_t>(std::nearbyint(r)) : -32768;
  }
}

} // namespace qv
