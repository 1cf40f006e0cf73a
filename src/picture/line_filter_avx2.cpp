// AVX2 line filters: the planar second pass fetches eight outputs' samples with one gather
// instead of eight separate loads; long filters get a first pass 32 samples wide, a second pass
// over contiguous runs, and a second pass over blocks of 8 or 16 lines turned into columns
// (also in a form for processors with AVX-VNNI, whose multiply-add accumulates in one step, and
// for those that add AVX-512BW, whose block first pass runs 64 samples wide). Same arithmetic as
// the scalar reference.
#include "picture/line_filter_variants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <iterator>

namespace qv::lines {
namespace {

#define QV_AVX2 __attribute__((target("avx2")))

QV_AVX2 inline __m256i Load8(const int32_t* p)
{
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Low 16 bits of each sum, rounded and shifted as the scalar Narrow does, still in 32-bit lanes.
QV_AVX2 inline __m256i Narrow32(__m256i sum)
{
  return _mm256_srai_epi32(_mm256_slli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32)), 16), 22);
}

constexpr int32_t kMaxRowTaps = 64;

// The first pass over byte pairs with the pair count known: the weights stay in registers and
// the tap loop is unrolled, 32 samples at a time.
template <int NP>
QV_AVX2 void PairRows(const uint8_t* const* rows, const __m256i* pw8, int16_t* Dst, int32_t body)
{
  __m256i w[NP];
  for (int q = 0; q < NP; ++q)
    w[q] = pw8[q];
  const __m256i round = _mm256_set1_epi16(32);
  for (int32_t x = 0; x < body; x += 32) {
    __m256i a, b;
    {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + x));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + x));
      a = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), w[0]);
      b = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), w[0]);
    }
#pragma GCC unroll 16
    for (int q = 1; q < NP; ++q) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q] + x));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q + 1] + x));
      a = _mm256_add_epi16(a, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), w[q]));
      b = _mm256_add_epi16(b, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), w[q]));
      // Two running sums: the compiler's regrouping of the additions would cost registers.
      __asm__("" : "+x"(a), "+x"(b));
    }
    a = _mm256_srai_epi16(_mm256_add_epi16(a, round), 6);
    b = _mm256_srai_epi16(_mm256_add_epi16(b, round), 6);
    // The byte unpacks work per 128-bit lane: samples 0-7 and 16-23 are in a, 8-15 and 24-31 in b.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x + 16), _mm256_permute2x128_si256(a, b, 0x31));
  }
}

using TPairRowsProc = void (*)(const uint8_t* const*, const __m256i*, int16_t*, int32_t);
constexpr TPairRowsProc kPairRows[] = {nullptr,      nullptr,      PairRows<2>, PairRows<3>, PairRows<4>,
                                       PairRows<5>,  PairRows<6>,  PairRows<7>, PairRows<8>, PairRows<9>,
                                       PairRows<10>, PairRows<11>, PairRows<12>};

// First pass over `count` samples with every tap summed in registers, 32 samples at a time.
// Short filters keep the SSE2 pass, which has its own one- and two-tap forms.
QV_AVX2 void HLineAvx2Samples(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t count,
                              const TFilterDescriptor* ClusterH)
{
  const int32_t n = ClusterH->max_tap;
  const int32_t* pw = ClusterH->pos_weight;
  if (n <= 2 || n > kMaxRowTaps) {
    HLine8Sse2(Src, SrcStride, Dst, count, ClusterH);
    return;
  }
  const uint8_t* rows[kMaxRowTaps + 1];
  for (int32_t k = 0; k < n; ++k)
    rows[k] = Src + pw[2 * k] * SrcStride;
  rows[n] = rows[n - 1];
  const __m256i round = _mm256_set1_epi16(32);
  const int32_t body = count & ~31;
  // Byte-sized weights let two rows share one multiply-add of byte pairs; the pair's products
  // stay exact while the two weights add up to at most 128 in magnitude (and neither is 128).
  __m256i pw8[kMaxRowTaps / 2 + 1];
  const int32_t np = (n + 1) / 2;
  bool pairs = true;
  for (int32_t q = 0; q < np; ++q) {
    const int32_t w0 = pw[4 * q + 1], w1 = 2 * q + 1 < n ? pw[4 * q + 3] : 0;
    pairs &= PairWeightsFit(w0, w1);
    pw8[q] = _mm256_set1_epi16(PairWord(w0, w1));
  }
  if (pairs) {
    if (np < static_cast<int32_t>(std::size(kPairRows)) && kPairRows[np]) {
      kPairRows[np](rows, pw8, Dst, body);
      if (body < count) HLineScalarSamples(Src, SrcStride, Dst, body, count, ClusterH);
      return;
    }
    // Sixty-four samples at a time while the line lasts: fewer passes over the row pointers.
    const int32_t body64 = count & ~63;
    int32_t x = 0;
    for (; x < body64; x += 64) {
      __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
      __m256i c = _mm256_setzero_si256(), d = _mm256_setzero_si256();
      for (int32_t q = 0; q < np; ++q) {
        const uint8_t* p0 = rows[2 * q] + x;
        const uint8_t* p1 = rows[2 * q + 1] + x;
        const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0));
        const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1));
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + 32));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + 32));
        a = _mm256_add_epi16(a, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), pw8[q]));
        b = _mm256_add_epi16(b, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), pw8[q]));
        c = _mm256_add_epi16(c, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(s0, s1), pw8[q]));
        d = _mm256_add_epi16(d, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(s0, s1), pw8[q]));
      }
      a = _mm256_srai_epi16(_mm256_add_epi16(a, round), 6);
      b = _mm256_srai_epi16(_mm256_add_epi16(b, round), 6);
      c = _mm256_srai_epi16(_mm256_add_epi16(c, round), 6);
      d = _mm256_srai_epi16(_mm256_add_epi16(d, round), 6);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_permute2x128_si256(a, b, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x + 16), _mm256_permute2x128_si256(a, b, 0x31));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x + 32), _mm256_permute2x128_si256(c, d, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x + 48), _mm256_permute2x128_si256(c, d, 0x31));
    }
    for (; x < body; x += 32) {
      __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
      for (int32_t q = 0; q < np; ++q) {
        const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q] + x));
        const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q + 1] + x));
        a = _mm256_add_epi16(a, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), pw8[q]));
        b = _mm256_add_epi16(b, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), pw8[q]));
      }
      a = _mm256_srai_epi16(_mm256_add_epi16(a, round), 6);
      b = _mm256_srai_epi16(_mm256_add_epi16(b, round), 6);
      // The byte unpacks work per 128-bit lane: samples 0-7 and 16-23 are in a, 8-15 and 24-31 in b.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_permute2x128_si256(a, b, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x + 16), _mm256_permute2x128_si256(a, b, 0x31));
    }
    HLineScalarSamples(Src, SrcStride, Dst, body, count, ClusterH);
    return;
  }
  short weights[kMaxRowTaps + 1];
  for (int32_t k = 0; k < n; ++k)
    weights[k] = static_cast<short>(pw[2 * k + 1]);
  for (int32_t x = 0; x < body; x += 32) {
    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
    for (int32_t k = 0; k < n; ++k) {
      const __m256i w = _mm256_set1_epi16(weights[k]);
      const __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x)));
      const __m256i vb =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x + 16)));
      a = _mm256_add_epi16(a, _mm256_mullo_epi16(va, w));
      b = _mm256_add_epi16(b, _mm256_mullo_epi16(vb, w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x),
                        _mm256_srai_epi16(_mm256_add_epi16(a, round), 6));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x + 16),
                        _mm256_srai_epi16(_mm256_add_epi16(b, round), 6));
  }
  HLineScalarSamples(Src, SrcStride, Dst, body, count, ClusterH);
}

// Pairwise reduction steps that keep the shuffle port light: each merges two registers of
// partial sums into one with two blends, one shuffle and one add.
// Neighbouring 32-bit elements: [a0+a1, b0+b1, a2+a3, b2+b3, ...].
QV_AVX2 inline __m256i Merge32(__m256i a, __m256i b)
{
  const __m256i ab = _mm256_blend_epi32(a, b, 0xAA), ba = _mm256_blend_epi32(b, a, 0xAA);
  return _mm256_add_epi32(ab, _mm256_shuffle_epi32(ba, 0xB1));
}
// Neighbouring 64-bit halves of each 128-bit lane.
QV_AVX2 inline __m256i Merge64(__m256i a, __m256i b)
{
  const __m256i ab = _mm256_blend_epi32(a, b, 0xCC), ba = _mm256_blend_epi32(b, a, 0xCC);
  return _mm256_add_epi32(ab, _mm256_shuffle_epi32(ba, 0x4E));
}

QV_AVX2 inline __m256i Load16(const int16_t* p)
{
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
QV_AVX2 inline __m128i Load8x16(const int16_t* p)
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

QV_AVX2 void HLine8Avx2(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                        const TFilterDescriptor* ClusterH)
{
  HLineAvx2Samples(Src, SrcStride, Dst, Width, ClusterH);
}
QV_AVX2 void HLine24Avx2(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                         const TFilterDescriptor* ClusterH)
{
  HLineAvx2Samples(Src, SrcStride, Dst, 3 * Width, ClusterH);
}
QV_AVX2 void HLine32Avx2(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                         const TFilterDescriptor* ClusterH)
{
  HLineAvx2Samples(Src, SrcStride, Dst, 4 * Width, ClusterH);
}

namespace {

// Two outputs of eight taps: one in each 128-bit lane.
QV_AVX2 __attribute__((always_inline)) inline __m256i Pair8(const int16_t* Src, const int32_t* start,
                                                            const int16_t* w)
{
  const __m256i s =
      _mm256_inserti128_si256(_mm256_castsi128_si256(Load8x16(Src + start[0])), Load8x16(Src + start[1]), 1);
  return _mm256_madd_epi16(s, Load16(w));
}

// One output's taps in groups of sixteen (Taps 0: the run's own count).
template <int Taps>
QV_AVX2 __attribute__((always_inline)) inline __m256i Dot(const int16_t* s, const int16_t* w, int32_t t)
{
  __m256i acc = _mm256_madd_epi16(Load16(s), Load16(w));
  const int32_t n = Taps ? Taps : t;
  for (int32_t k = 16; k < n; k += 16)
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(Load16(s + k), Load16(w + k)));
  return acc;
}

QV_AVX2 __attribute__((always_inline)) inline void StoreEight(__m256i sums, uint8_t* Dst, __m128i lo,
                                                              __m128i hi)
{
  const __m256i res = Narrow32(sums);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(res), _mm256_extracti128_si256(res, 1));
  const __m128i clamped = _mm_max_epi16(_mm_min_epi16(words, hi), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst), _mm_packus_epi16(clamped, _mm_setzero_si128()));
}

template <int Taps>
QV_AVX2 void RunLineWide(const int16_t* Src, uint8_t* Dst, int32_t body, const TRunBank& Runs, __m128i lo,
                         __m128i hi)
{
  const int32_t t = Runs.taps;
  const int32_t* start = Runs.start.data();
  const int16_t* w = Runs.weights.data();
  for (int32_t j = 0; j < body; j += 8, w += 8 * t) {
    const int32_t* st = start + j;
    const __m256i l =
        Merge64(Merge32(Dot<Taps>(Src + st[0], w, t), Dot<Taps>(Src + st[1], w + t, t)),
                Merge32(Dot<Taps>(Src + st[2], w + 2 * t, t), Dot<Taps>(Src + st[3], w + 3 * t, t)));
    const __m256i h =
        Merge64(Merge32(Dot<Taps>(Src + st[4], w + 4 * t, t), Dot<Taps>(Src + st[5], w + 5 * t, t)),
                Merge32(Dot<Taps>(Src + st[6], w + 6 * t, t), Dot<Taps>(Src + st[7], w + 7 * t, t)));
    StoreEight(_mm256_add_epi32(_mm256_blend_epi32(l, h, 0xF0), _mm256_permute2x128_si256(l, h, 0x21)),
               Dst + j, lo, hi);
  }
}

QV_AVX2 void RunLineNarrow(const int16_t* Src, uint8_t* Dst, int32_t body, const TRunBank& Runs, __m128i lo,
                           __m128i hi)
{
  const int32_t* start = Runs.start.data();
  const int16_t* w = Runs.weights.data();
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int32_t j = 0; j < body; j += 8, w += 64) {
    const int32_t* st = start + j;
    // [o0 o2 o4 o6 | o1 o3 o5 o7] put back in order.
    const __m256i h = Merge64(Merge32(Pair8(Src, st, w), Pair8(Src, st + 2, w + 16)),
                              Merge32(Pair8(Src, st + 4, w + 32), Pair8(Src, st + 6, w + 48)));
    StoreEight(_mm256_permutevar8x32_epi32(h, order), Dst + j, lo, hi);
  }
}

// Runs of four taps: each output's taps are one 64-bit gather lane.
QV_AVX2 void RunLineShort(const int16_t* Src, uint8_t* Dst, int32_t body, const TRunBank& Runs, __m128i lo,
                          __m128i hi)
{
  const int32_t* start = Runs.start.data();
  const int16_t* w = Runs.weights.data();
  const auto* base = reinterpret_cast<const long long*>(Src);
  // [o0 o4 o1 o5 | o2 o6 o3 o7] put back in order.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int32_t j = 0; j < body; j += 8, w += 32) {
    const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + j));
    const __m128i i1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + j + 4));
    const __m256i m0 = _mm256_madd_epi16(_mm256_i32gather_epi64(base, i0, 2), Load16(w));
    const __m256i m1 = _mm256_madd_epi16(_mm256_i32gather_epi64(base, i1, 2), Load16(w + 16));
    StoreEight(_mm256_permutevar8x32_epi32(Merge32(m0, m1), order), Dst + j, lo, hi);
  }
}

} // namespace

QV_AVX2 void RunLine8Avx2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TRunBank& Runs,
                          int32_t ClipL, int32_t ClipH)
{
  const __m128i lo = _mm_set1_epi16(static_cast<short>(ClipL)),
                hi = _mm_set1_epi16(static_cast<short>(ClipH));
  const int32_t body = Width & ~7;
  if (Runs.taps == 4)
    RunLineShort(Src, Dst, body, Runs, lo, hi);
  else if (Runs.taps == 8)
    RunLineNarrow(Src, Dst, body, Runs, lo, hi);
  else if (Runs.taps == 16)
    RunLineWide<16>(Src, Dst, body, Runs, lo, hi);
  else
    RunLineWide<0>(Src, Dst, body, Runs, lo, hi);
  RunLineScalarPixels(Src, Dst, body, Width, Runs, ClipL, ClipH);
}

namespace {

// Rows of eight 32-bit elements in, columns out: o[k] holds element k of every input row.
QV_AVX2 __attribute__((always_inline)) inline void Transpose8x32(__m256i (&o)[8])
{
  const __m256i t0 = _mm256_unpacklo_epi32(o[0], o[1]), t1 = _mm256_unpackhi_epi32(o[0], o[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(o[2], o[3]), t3 = _mm256_unpackhi_epi32(o[2], o[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(o[4], o[5]), t5 = _mm256_unpackhi_epi32(o[4], o[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(o[6], o[7]), t7 = _mm256_unpackhi_epi32(o[6], o[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  o[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  o[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  o[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  o[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  o[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  o[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  o[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  o[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Clips and stores eight outputs of eight lines, o[i] holding line i's outputs.
QV_AVX2 __attribute__((always_inline)) inline void StoreBlock(__m256i (&o)[8], uint8_t* const* Dst, int32_t j,
                                                              __m256i lo, __m256i hi)
{
  Transpose8x32(o);
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) {
    // [line i 0-3, line i+1 0-3 | line i 4-7, line i+1 4-7] put in line order, clipped.
    __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(o[i], o[i + 1]), 0xD8);
    words = _mm256_max_epi16(_mm256_min_epi16(words, hi), lo);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst[i] + j), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst[i + 1] + j), _mm256_extracti128_si256(bytes, 1));
  }
}

// Clips and stores eight outputs of sixteen lines. Element k of m[i] holds output i of line k
// in its low half and of line k + 8 in its high half, rounded and shifted; the bounds are bytes.
QV_AVX2 __attribute__((always_inline)) inline void StoreBlock16(__m256i (&m)[8], uint8_t* const* Dst,
                                                                int32_t j, __m256i lo, __m256i hi)
{
  Transpose8x32(m); // m[k]: outputs 0-7 of lines k and k + 8
  // Per lane, after the pack: outputs of lines k, k + 8, k + 1, k + 9 alternating; gathered to
  // four bytes per line and lane, then the two lanes' halves of each line put side by side.
  const __m256i gather = _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15, 0, 2, 4, 6, 1,
                                          3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
#pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2) {
    __m256i bytes = _mm256_packus_epi16(m[k], m[k + 1]);
    bytes = _mm256_max_epu8(_mm256_min_epu8(bytes, hi), lo);
    bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, gather), order);
    const __m128i a = _mm256_castsi256_si128(bytes), b = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst[k] + j), a);
    _mm_storeh_pi(reinterpret_cast<__m64*>(Dst[k + 8] + j), _mm_castsi128_ps(a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst[k + 1] + j), b);
    _mm_storeh_pi(reinterpret_cast<__m64*>(Dst[k + 9] + j), _mm_castsi128_ps(b));
  }
}

// acc + the pairwise products of a and w: one instruction where the processor has AVX-VNNI
// (written out, as the level's code is otherwise plain AVX2). Both wrap modulo 2^32.
template <bool Vnni>
QV_AVX2 __attribute__((always_inline)) inline __m256i MulAdd(__m256i acc, __m256i a, __m256i w)
{
  if constexpr (Vnni) {
    __asm__("%{vex%} vpdpwssd %2, %1, %0" : "+x"(acc) : "x"(w), "xm"(a));
    return acc;
  } else {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(a, w));
  }
}

// Every output of the block's lines for `body` outputs, the pairs of a run known at compile
// time. Sixteen lines are two sets of columns, `half` vectors apart, that share each weight;
// only the low 16 bits of their sums matter, so both sets share one register from the rounding
// on.
template <int P, int L, bool Vnni>
QV_AVX2 void BlockOutputs(const __m256i* cols, std::ptrdiff_t half, uint8_t* const* Dst, int32_t body,
                          const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH)
{
  const int32_t* start = Runs.start.data();
  const int32_t* w = Runs.weights.data();
  const __m256i lo =
      L == 16 ? _mm256_set1_epi8(static_cast<char>(ClipL)) : _mm256_set1_epi16(static_cast<short>(ClipL));
  const __m256i hi =
      L == 16 ? _mm256_set1_epi8(static_cast<char>(ClipH)) : _mm256_set1_epi16(static_cast<short>(ClipH));
  const __m256i round = _mm256_set1_epi16(32);
  for (int32_t j = 0; j < body; j += 8) {
    __m256i o[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i, w += P) {
      const __m256i* c = cols + start[j + i];
      __m256i wq = _mm256_set1_epi32(w[0]);
      __m256i a = _mm256_madd_epi16(_mm256_load_si256(c), wq), b{};
      if constexpr (L == 16) b = _mm256_madd_epi16(_mm256_load_si256(c + half), wq);
#pragma GCC unroll 16
      for (int q = 1; q < P - 1; ++q) {
        wq = _mm256_set1_epi32(w[q]);
        a = MulAdd<Vnni>(a, _mm256_load_si256(c + q), wq);
        if constexpr (L == 16) b = MulAdd<Vnni>(b, _mm256_load_si256(c + half + q), wq);
      }
      // Outputs whose taps start on an even sample often leave the run's last pair empty.
      if (P > 1 && w[P - 1] != 0) {
        wq = _mm256_set1_epi32(w[P - 1]);
        a = MulAdd<Vnni>(a, _mm256_load_si256(c + P - 1), wq);
        if constexpr (L == 16) b = MulAdd<Vnni>(b, _mm256_load_si256(c + half + P - 1), wq);
      }
      if constexpr (L == 16)
        o[i] = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA), round), 6);
      else
        o[i] = Narrow32(a);
    }
    if constexpr (L == 16)
      StoreBlock16(o, Dst, j, lo, hi);
    else
      StoreBlock(o, Dst, j, lo, hi);
  }
}

using TBlockOutputs = void (*)(const __m256i*, std::ptrdiff_t, uint8_t* const*, int32_t, const TPairRunBank&,
                               int32_t, int32_t);
template <int L, bool Vnni>
constexpr TBlockOutputs kBlockOutputs[kMaxBlockPairs + 1] = {nullptr,
                                                             BlockOutputs<1, L, Vnni>,
                                                             BlockOutputs<2, L, Vnni>,
                                                             BlockOutputs<3, L, Vnni>,
                                                             BlockOutputs<4, L, Vnni>,
                                                             BlockOutputs<5, L, Vnni>,
                                                             BlockOutputs<6, L, Vnni>,
                                                             BlockOutputs<7, L, Vnni>,
                                                             BlockOutputs<8, L, Vnni>,
                                                             BlockOutputs<9, L, Vnni>,
                                                             BlockOutputs<10, L, Vnni>,
                                                             BlockOutputs<11, L, Vnni>,
                                                             BlockOutputs<12, L, Vnni>};

// Four pairs from pair p of two lines, one in each 128-bit lane.
QV_AVX2 __attribute__((always_inline)) inline __m256i Halves(const int16_t* a, const int16_t* b, int32_t p)
{
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load8x16(a + 2 * p)), Load8x16(b + 2 * p), 1);
}

// Eight lines as columns of pairs: column p holds pair p of every line. Each register starts
// with four pairs of line k and of line k + 4 (the upper half inserted straight from memory), so
// a transpose within the 128-bit lanes finishes the columns.
QV_AVX2 void ToColumns(const int16_t* const* Src, int32_t line_pairs, __m256i* cols)
{
  const int16_t* const rows[8] = {Src[0], Src[1], Src[2], Src[3], Src[4], Src[5], Src[6], Src[7]};
  for (int32_t p = 0; p < line_pairs; p += 8) {
#pragma GCC unroll 2
    for (int32_t h = 0; h < 8; h += 4) {
      const __m256i r0 = Halves(rows[0], rows[4], p + h), r1 = Halves(rows[1], rows[5], p + h);
      const __m256i r2 = Halves(rows[2], rows[6], p + h), r3 = Halves(rows[3], rows[7], p + h);
      const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
      const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
      _mm256_store_si256(cols + p + h, _mm256_unpacklo_epi64(t0, t2));
      _mm256_store_si256(cols + p + h + 1, _mm256_unpackhi_epi64(t0, t2));
      _mm256_store_si256(cols + p + h + 2, _mm256_unpacklo_epi64(t1, t3));
      _mm256_store_si256(cols + p + h + 3, _mm256_unpackhi_epi64(t1, t3));
    }
  }
}

} // namespace

namespace {

template <bool Vnni>
QV_AVX2 void RunBlock(const int16_t* const* Src, uint8_t* const* Dst, int32_t Lines, int32_t Width,
                      const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch)
{
  // Clipping works on saturated bytes: bounds past a byte's range are left to the scalar form.
  if (Runs.pairs < 1 || Runs.pairs > kMaxBlockPairs || (Lines != 8 && Lines != 16) || ClipL < 0 ||
      ClipH > 255 || ClipL > ClipH) {
    RunBlockScalarPixels(Src, Dst, Lines, 0, Width, Runs, ClipL, ClipH);
    return;
  }
  auto* cols = reinterpret_cast<__m256i*>(Scratch);
  const int32_t line_pairs = (Runs.line_length + 1) / 2;
  const std::ptrdiff_t half = (line_pairs + 7) / 8 * 8;
  ToColumns(Src, line_pairs, cols);
  if (Lines == 16) ToColumns(Src + 8, line_pairs, cols + half);
  const int32_t body = Width & ~7;
  if (Lines == 16)
    kBlockOutputs<16, Vnni>[Runs.pairs](cols, half, Dst, body, Runs, ClipL, ClipH);
  else
    kBlockOutputs<8, Vnni>[Runs.pairs](cols, half, Dst, body, Runs, ClipL, ClipH);
  RunBlockScalarPixels(Src, Dst, Lines, body, Width, Runs, ClipL, ClipH);
}

// One output row's first pass in the byte-pair form, for one frame: its rows in pairs and the
// pairs' weights.
struct PairRowFilter
{
  const uint8_t* rows[2 * kMaxBlockPairs];
  __m256i w[kMaxBlockPairs]; // copied: the chunks read them at fixed offsets, much faster
  int32_t np;
};

// Kept out of line: inlined, it costs the chunk loop below its register allocation (9% slower).
QV_AVX2 __attribute__((noinline)) void PreparePairRow(const uint8_t* Src, std::ptrdiff_t SrcStride,
                                                      const TPairRowBank& Bank, int32_t Row, PairRowFilter& r)
{
  const TPairRowBank::Row& row = Bank.rows[Row];
  r.np = row.pairs;
  const auto* w = reinterpret_cast<const __m256i*>(Bank.weights.data() + row.first);
  const int32_t* pos = Bank.positions.data() + 2 * static_cast<std::ptrdiff_t>(row.first);
  for (int32_t q = 0; q < row.pairs; ++q) {
    r.w[q] = _mm256_load_si256(w + q);
    r.rows[2 * q] = Src + pos[2 * q] * SrcStride;
    r.rows[2 * q + 1] = Src + pos[2 * q + 1] * SrcStride;
  }
}

// Samples x .. x + 31 of one row's first pass, rounded: a holds samples 0-7 and 16-23, b holds
// 8-15 and 24-31 (the byte unpacks work per 128-bit lane).
template <int NP>
QV_AVX2 __attribute__((always_inline)) inline void PairChunk(const PairRowFilter& r, int32_t x, __m256i& a,
                                                             __m256i& b)
{
  const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.rows[0] + x));
  const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.rows[1] + x));
  a = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), r.w[0]);
  b = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), r.w[0]);
#pragma GCC unroll 12
  for (int q = 1; q < NP; ++q) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.rows[2 * q] + x));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.rows[2 * q + 1] + x));
    a = _mm256_add_epi16(a, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(s0, s1), r.w[q]));
    b = _mm256_add_epi16(b, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(s0, s1), r.w[q]));
  }
  const __m256i round = _mm256_set1_epi16(32);
  a = _mm256_srai_epi16(_mm256_add_epi16(a, round), 6);
  b = _mm256_srai_epi16(_mm256_add_epi16(b, round), 6);
}

QV_AVX2 __attribute__((always_inline)) inline void RowChunk(const PairRowFilter& r, int32_t x, __m256i& a,
                                                            __m256i& b)
{
  switch (r.np) {
  case 1:
    PairChunk<1>(r, x, a, b);
    break;
  case 2:
    PairChunk<2>(r, x, a, b);
    break;
  case 3:
    PairChunk<3>(r, x, a, b);
    break;
  case 4:
    PairChunk<4>(r, x, a, b);
    break;
  case 5:
    PairChunk<5>(r, x, a, b);
    break;
  case 6:
    PairChunk<6>(r, x, a, b);
    break;
  case 7:
    PairChunk<7>(r, x, a, b);
    break;
  case 8:
    PairChunk<8>(r, x, a, b);
    break;
  case 9:
    PairChunk<9>(r, x, a, b);
    break;
  case 10:
    PairChunk<10>(r, x, a, b);
    break;
  case 11:
    PairChunk<11>(r, x, a, b);
    break;
  default:
    PairChunk<12>(r, x, a, b);
    break;
  }
}

// Four rows' pairs as quarter columns: after an in-lane transpose, register k holds pair k of
// the four rows in its low lane and pair k + 8 in its high lane; each lane goes to its column,
// at Offset bytes in (0 for rows 0-3 of the eight a column holds, 16 for rows 4-7).
QV_AVX2 __attribute__((always_inline)) inline void StoreQuarters(__m256i r0, __m256i r1, __m256i r2,
                                                                 __m256i r3, uint8_t* col, int32_t offset)
{
  const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
  const __m256i c[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                        _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    _mm_store_si128(reinterpret_cast<__m128i*>(col + 32 * k + offset), _mm256_castsi256_si128(c[k]));
    _mm_store_si128(reinterpret_cast<__m128i*>(col + 32 * (k + 8) + offset),
                    _mm256_extracti128_si256(c[k], 1));
  }
}

// The pair of samples that column Column holds of line Line (columns of lines 8-15 start
// Half words after those of lines 0-7).
inline int16_t* ColumnPair(__m256i* cols, std::ptrdiff_t half, int32_t line, int32_t column)
{
  return reinterpret_cast<int16_t*>(cols + (line / 8) * half + column) + 2 * (line % 8);
}

#define QV_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// One output row's first pass, 64 samples at a time: the byte-pair weights widened once.
struct WidePairRow
{
  const uint8_t* rows[2 * kMaxBlockPairs];
  __m512i w[kMaxBlockPairs];
  int32_t np;
};

// PairChunk over 64 samples: each 256-bit half of a and b is PairChunk's a and b for its 32.
template <int NP>
QV_AVX512 __attribute__((always_inline)) inline void WidePairChunk(const WidePairRow& r, int32_t x,
                                                                   __m512i& a, __m512i& b)
{
  const __m512i r0 = _mm512_loadu_si512(r.rows[0] + x);
  const __m512i r1 = _mm512_loadu_si512(r.rows[1] + x);
  a = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(r0, r1), r.w[0]);
  b = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(r0, r1), r.w[0]);
#pragma GCC unroll 12
  for (int q = 1; q < NP; ++q) {
    const __m512i s0 = _mm512_loadu_si512(r.rows[2 * q] + x);
    const __m512i s1 = _mm512_loadu_si512(r.rows[2 * q + 1] + x);
    a = _mm512_add_epi16(a, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(s0, s1), r.w[q]));
    b = _mm512_add_epi16(b, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(s0, s1), r.w[q]));
  }
  const __m512i round = _mm512_set1_epi16(32);
  a = _mm512_srai_epi16(_mm512_add_epi16(a, round), 6);
  b = _mm512_srai_epi16(_mm512_add_epi16(b, round), 6);
}

// The halves of v, and v twice, with the compiler's own vector shuffle: the intrinsics for
// them trip a false uninitialised-value warning in this compiler version.
using Wide64 = long long __attribute__((vector_size(64)));
QV_AVX512 __attribute__((always_inline)) inline __m256i Lower256(__m512i v)
{
  return reinterpret_cast<__m256i>(__builtin_shufflevector(Wide64(v), Wide64(v), 0, 1, 2, 3));
}
QV_AVX512 __attribute__((always_inline)) inline __m256i Upper256(__m512i v)
{
  return reinterpret_cast<__m256i>(__builtin_shufflevector(Wide64(v), Wide64(v), 4, 5, 6, 7));
}
using Half64 = long long __attribute__((vector_size(32)));
QV_AVX512 __attribute__((always_inline)) inline __m512i Twice(__m256i v)
{
  return reinterpret_cast<__m512i>(__builtin_shufflevector(Half64(v), Half64(v), 0, 1, 2, 3, 0, 1, 2, 3));
}

template <int NP>
QV_AVX512 __attribute__((noinline)) void WideRowsToColumns(const WidePairRow* r, int32_t body, uint8_t* base,
                                                           int32_t offset)
{
  for (int32_t x = 0; x < body; x += 64) {
    __m512i a[4], b[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      WidePairChunk<NP>(r[k], x, a[k], b[k]);
    uint8_t* col = base + 32 * static_cast<std::ptrdiff_t>(x / 2);
    StoreQuarters(Lower256(a[0]), Lower256(a[1]), Lower256(a[2]), Lower256(a[3]), col, offset);
    StoreQuarters(Lower256(b[0]), Lower256(b[1]), Lower256(b[2]), Lower256(b[3]), col + 4 * 32, offset);
    StoreQuarters(Upper256(a[0]), Upper256(a[1]), Upper256(a[2]), Upper256(a[3]), col + 16 * 32, offset);
    StoreQuarters(Upper256(b[0]), Upper256(b[1]), Upper256(b[2]), Upper256(b[3]), col + 20 * 32, offset);
  }
}

using TWideRowsProc = void (*)(const WidePairRow*, int32_t, uint8_t*, int32_t);
constexpr TWideRowsProc kWideRows[kMaxBlockPairs + 1] = {nullptr,
                                                         WideRowsToColumns<1>,
                                                         WideRowsToColumns<2>,
                                                         WideRowsToColumns<3>,
                                                         WideRowsToColumns<4>,
                                                         WideRowsToColumns<5>,
                                                         WideRowsToColumns<6>,
                                                         WideRowsToColumns<7>,
                                                         WideRowsToColumns<8>,
                                                         WideRowsToColumns<9>,
                                                         WideRowsToColumns<10>,
                                                         WideRowsToColumns<11>,
                                                         WideRowsToColumns<12>};

// The first pass of four lines into the block pass's columns for the samples below Body (a
// multiple of 64). The four run with the largest pair count among them: the others' extra
// pairs weigh nothing.
QV_AVX512 void WideColumns(const PairRowFilter* rows, int32_t body, uint8_t* base, int32_t offset)
{
  const int32_t np = std::max(std::max(rows[0].np, rows[1].np), std::max(rows[2].np, rows[3].np));
  alignas(64) WidePairRow wide[4];
  for (int k = 0; k < 4; ++k) {
    const PairRowFilter& r = rows[k];
    wide[k].np = np;
    for (int32_t q = 0; q < np; ++q) {
      const bool own = q < r.np;
      wide[k].rows[2 * q] = r.rows[own ? 2 * q : 0];
      wide[k].rows[2 * q + 1] = r.rows[own ? 2 * q + 1 : 0];
      wide[k].w[q] = own ? Twice(r.w[q]) : _mm512_setzero_si512();
    }
  }
  kWideRows[np](wide, body, base, offset);
}

template <bool Vnni, bool Wide = false>
QV_AVX2 bool RunSourceBlock(const uint8_t* Src, std::ptrdiff_t SrcStride, const TPairRowBank& RowBank,
                            const int32_t* Rows, int32_t Lines, uint8_t* const* Dst, int32_t Width,
                            const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch)
{
  if (Runs.pairs < 1 || Runs.pairs > kMaxBlockPairs || (Lines != 8 && Lines != 16) || ClipL < 0 ||
      ClipH > 255 || ClipL > ClipH)
    return false;
  PairRowFilter rows[kMaxBlockLines];
  for (int32_t i = 0; i < Lines; ++i)
    PreparePairRow(Src, SrcStride, RowBank, Rows[i], rows[i]);

  const int32_t count = Runs.line_length;
  const int32_t line_pairs = (count + 1) / 2;
  const std::ptrdiff_t half = (line_pairs + 7) / 8 * 8;
  auto* cols = reinterpret_cast<__m256i*>(Scratch);
  const int32_t body = count & ~31;
  // Column c of line i: 32-byte word (i / 8) * half + c, 32-bit element i % 8.
  for (int32_t g = 0; g < Lines / 4; ++g) {
    const PairRowFilter* r = rows + 4 * g;
    uint8_t* base = reinterpret_cast<uint8_t*>(cols + (g / 2) * half);
    const int32_t offset = 16 * (g % 2);
    int32_t x = 0;
    if constexpr (Wide) {
      x = body & ~63;
      WideColumns(r, x, base, offset);
    }
    for (; x < body; x += 32) {
      __m256i a0, b0, a1, b1, a2, b2, a3, b3;
      RowChunk(r[0], x, a0, b0);
      RowChunk(r[1], x, a1, b1);
      RowChunk(r[2], x, a2, b2);
      RowChunk(r[3], x, a3, b3);
      uint8_t* col = base + 32 * static_cast<std::ptrdiff_t>(x / 2);
      StoreQuarters(a0, a1, a2, a3, col, offset);
      StoreQuarters(b0, b1, b2, b3, col + 4 * 32, offset);
    }
  }
  if (body < count) {
    // The line's last samples one by one; an odd line's last pair gets a zero it never weighs.
    int16_t tail[34];
    for (int32_t i = 0; i < Lines; ++i) {
      const PairRowFilter& r = rows[i];
      for (int32_t x = body; x < count; ++x) {
        int32_t sum = 0;
        for (int32_t q = 0; q < r.np; ++q) {
          const auto w = static_cast<uint16_t>(*reinterpret_cast<const int16_t*>(r.w + q));
          sum += r.rows[2 * q][x] * static_cast<int8_t>(w & 0xFF) +
                 r.rows[2 * q + 1][x] * static_cast<int8_t>(w >> 8);
        }
        tail[x - body] = Narrow(sum);
      }
      tail[count - body] = 0;
      for (int32_t s = body; s < 2 * line_pairs; ++s)
        ColumnPair(cols, half, i, s / 2)[s % 2] = tail[s - body];
    }
  }
  const int32_t out_body = Width & ~7;
  if (Lines == 16)
    kBlockOutputs<16, Vnni>[Runs.pairs](cols, half, Dst, out_body, Runs, ClipL, ClipH);
  else
    kBlockOutputs<8, Vnni>[Runs.pairs](cols, half, Dst, out_body, Runs, ClipL, ClipH);
  if (out_body < Width) {
    const int32_t t = Runs.pairs;
    for (int32_t i = 0; i < Lines; ++i)
      for (int32_t j = out_body; j < Width; ++j) {
        const int32_t* w = Runs.weights.data() + static_cast<size_t>(j) * t;
        int32_t sum = 0;
        for (int32_t q = 0; q < t; ++q) {
          const int16_t* pair = ColumnPair(cols, half, i, Runs.start[j] + q);
          sum += pair[0] * static_cast<int16_t>(w[q] & 0xFFFF) + pair[1] * (w[q] >> 16);
        }
        Dst[i][j] = Clip(Narrow(sum), ClipL, ClipH);
      }
  }
  return true;
}

} // namespace

QV_AVX2 void RunBlockAvx2(const int16_t* const* Src, uint8_t* const* Dst, int32_t Lines, int32_t Width,
                          const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch)
{
  RunBlock<false>(Src, Dst, Lines, Width, Runs, ClipL, ClipH, Scratch);
}

QV_AVX2 void RunBlockAvxVnni(const int16_t* const* Src, uint8_t* const* Dst, int32_t Lines, int32_t Width,
                             const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch)
{
  RunBlock<true>(Src, Dst, Lines, Width, Runs, ClipL, ClipH, Scratch);
}

QV_AVX2 bool RunSourceBlockAvx2(const uint8_t* Src, std::ptrdiff_t SrcStride, const TPairRowBank& RowBank,
                                const int32_t* Rows, int32_t Lines, uint8_t* const* Dst, int32_t Width,
                                const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch)
{
  return RunSourceBlock<false>(Src, SrcStride, RowBank, Rows, Lines, Dst, Width, Runs, ClipL, ClipH, Scratch);
}

QV_AVX2 bool RunSourceBlockAvxVnni(const uint8_t* Src, std::ptrdiff_t SrcStride, const TPairRowBank& RowBank,
                                   const int32_t* Rows, int32_t Lines, uint8_t* const* Dst, int32_t Width,
                                   const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch)
{
  return RunSourceBlock<true>(Src, SrcStride, RowBank, Rows, Lines, Dst, Width, Runs, ClipL, ClipH, Scratch);
}

QV_AVX2 bool RunSourceBlockAvx512(const uint8_t* Src, std::ptrdiff_t SrcStride, const TPairRowBank& RowBank,
                                  const int32_t* Rows, int32_t Lines, uint8_t* const* Dst, int32_t Width,
                                  const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch)
{
  return RunSourceBlock<true, true>(Src, SrcStride, RowBank, Rows, Lines, Dst, Width, Runs, ClipL, ClipH,
                                    Scratch);
}

QV_AVX2 void VLine8Avx2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                        int32_t ClipL, int32_t ClipH)
{
  if (ClusterW->n_filter != 8) {
    VLineScalarPixels(Src, Dst, 0, Width, 1, ClusterW, ClipL, ClipH);
    return;
  }
  const auto* base = reinterpret_cast<const int*>(Src);
  const __m128i lo = _mm_set1_epi16(static_cast<short>(ClipL)),
                hi = _mm_set1_epi16(static_cast<short>(ClipH));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const int32_t groups = Width / 8;
  for (int32_t g = 0; g < groups; ++g) {
    const TFilterDescriptor& desc = ClusterW[g];
    const int32_t* pw = desc.pos_weight;
    const int32_t n = desc.max_tap;
    __m256i res;
    const __m256i p0 = Load8(pw);
    // Gathers read 32 bits: the sample and the one after it (intermediate lines have slack).
    if (n == 2 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(Load8(pw + 16), _mm256_add_epi32(p0, one))) == -1) {
      const __m256i w =
          _mm256_or_si256(_mm256_and_si256(Load8(pw + 8), low16), _mm256_slli_epi32(Load8(pw + 24), 16));
      res = Narrow32(_mm256_madd_epi16(_mm256_i32gather_epi32(base, p0, 2), w));
    } else if (n <= 1) {
      res = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_i32gather_epi32(base, p0, 2), 16), 16);
    } else {
      __m256i acc = _mm256_setzero_si256();
      for (int32_t k = 0; k < n; ++k, pw += 16) {
        const __m256i s =
            _mm256_srai_epi32(_mm256_slli_epi32(_mm256_i32gather_epi32(base, Load8(pw), 2), 16), 16);
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(s, Load8(pw + 8)));
      }
      res = Narrow32(acc);
    }
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(res), _mm256_extracti128_si256(res, 1));
    const __m128i clamped = _mm_max_epi16(_mm_min_epi16(words, hi), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + 8 * g), _mm_packus_epi16(clamped, _mm_setzero_si128()));
  }
  VLineScalarPixels(Src, Dst, 8 * groups, Width, 1, ClusterW, ClipL, ClipH);
}

} // namespace qv::lines

#else

namespace qv::lines {
void VLine8Avx2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                int32_t ClipL, int32_t ClipH)
{
  VLine8Sse2(Src, Dst, Width, ClusterW, ClipL, ClipH);
}
void HLine8Avx2(const uint8_t* s, std::ptrdiff_t st, int16_t* d, int32_t w, const TFilterDescriptor* c)
{
  HLine8Sse2(s, st, d, w, c);
}
void HLine24Avx2(const uint8_t* s, std::ptrdiff_t st, int16_t* d, int32_t w, const TFilterDescriptor* c)
{
  HLine24Sse2(s, st, d, w, c);
}
void HLine32Avx2(const uint8_t* s, std::ptrdiff_t st, int16_t* d, int32_t w, const TFilterDescriptor* c)
{
  HLine32Sse2(s, st, d, w, c);
}
void RunLine8Avx2(const int16_t* s, uint8_t* d, int32_t w, const TRunBank& r, int32_t l, int32_t h)
{
  RunLine8Sse2(s, d, w, r, l, h);
}
void RunBlockAvx2(const int16_t* const* s, uint8_t* const* d, int32_t n, int32_t w, const TPairRunBank& r,
                  int32_t l, int32_t h, int32_t* scratch)
{
  RunBlockScalar(s, d, n, w, r, l, h, scratch);
}
void RunBlockAvxVnni(const int16_t* const* s, uint8_t* const* d, int32_t n, int32_t w, const TPairRunBank& r,
                     int32_t l, int32_t h, int32_t* scratch)
{
  RunBlockScalar(s, d, n, w, r, l, h, scratch);
}
bool RunSourceBlockAvx2(const uint8_t*, std::ptrdiff_t, const TPairRowBank&, const int32_t*, int32_t,
                        uint8_t* const*, int32_t, const TPairRunBank&, int32_t, int32_t, int32_t*)
{
  return false;
}
bool RunSourceBlockAvxVnni(const uint8_t*, std::ptrdiff_t, const TPairRowBank&, const int32_t*, int32_t,
                           uint8_t* const*, int32_t, const TPairRunBank&, int32_t, int32_t, int32_t*)
{
  return false;
}
bool RunSourceBlockAvx512(const uint8_t*, std::ptrdiff_t, const TPairRowBank&, const int32_t*, int32_t,
                          uint8_t* const*, int32_t, const TPairRunBank&, int32_t, int32_t, int32_t*)
{
  return false;
}
} // namespace qv::lines

#endif
