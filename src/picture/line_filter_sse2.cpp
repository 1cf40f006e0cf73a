// SSE2 line filters: 16-bit lanes with wrap-around products and sums, the same arithmetic as
// the scalar reference, so both write the same bytes.
#include "picture/line_filter_variants.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace qv::lines {
namespace {

// Resamples picture lines in two passes. The HLine functions blend whole rows of source bytes into
// one line of 16-bit samples, already rounded back to pixel scale; VLine, RunLine and VCopy
// functions take such a line, pick or blend samples along it, limit them to the clip range and
// write bytes. The vector loops handle whole blocks and hand the remaining samples or pixels to
// the scalar helpers, which get the index to resume from. Nothing is kept between calls. In builds
// without SSE2 the same entry points forward to the scalar versions.
inline __m128i Load(const void* p)
{
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store(void* p, __m128i v)
{
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Weights are in 64ths, so adding 32 before the shift by 6 rounds to nearest. Samples 100 and 120
// with weights 40 and 24 sum to 6880; with 32 added that is 6912, which shifts down to 108. The
// shift is arithmetic, so sums made negative by negative weights stay negative until the clamp.
inline __m128i Round6(__m128i sum)
{
  return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
}

// Bounds the two stack arrays in HLineSse2Samples; a filter with more taps takes the branch that
// accumulates in Dst instead.
constexpr int32_t kMaxRowTaps = 64;

// First pass over `count` samples: the taps are summed into the intermediate line one source
// row at a time, which keeps the line in the first-level cache and needs no per-tap pointers.
void HLineSse2Samples(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t count,
                      const TFilterDescriptor* ClusterH)
{
  const int32_t n = ClusterH->max_tap;
  // Taps are stored as (row, weight) pairs: tap k reads row pw[2 * k] with weight pw[2 * k + 1].
  // One set of taps serves the whole line, because each sample is blended only with those directly
  // above and below it.
  const int32_t* pw = ClusterH->pos_weight;
  const __m128i zero = _mm_setzero_si128();
  // Rounds down to a multiple of 16, so each 16-byte load and pair of stores stays within count.
  // With count 37 the vector loops cover 0 to 31 and the scalar call does 32 to 36.
  const int32_t body = count & ~15;
  if (n <= 1) {
    // A single tap is a plain widening copy: the weight is not applied and nothing is rounded, as
    // the bytes are already at pixel scale.
    const uint8_t* row = Src + pw[0] * SrcStride;
    for (int32_t x = 0; x < body; x += 16) {
      // Interleaving with zero widens bytes to 16 bits unsigned, samples 0 to 7 in the low half
      // and 8 to 15 in the high half.
      const __m128i v = Load(row + x);
      Store(Dst + x, _mm_unpacklo_epi8(v, zero));
      Store(Dst + x + 8, _mm_unpackhi_epi8(v, zero));
    }
    HLineScalarSamples(Src, SrcStride, Dst, body, count, ClusterH);
    return;
  }
  if (n == 2) {
    // The most common case (fast bilinear) in one pass.
    const uint8_t* r0 = Src + pw[0] * SrcStride;
    const uint8_t* r1 = Src + pw[2] * SrcStride;
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(pw[1])),
                  w1 = _mm_set1_epi16(static_cast<short>(pw[3]));
    for (int32_t x = 0; x < body; x += 16) {
      const __m128i a = Load(r0 + x), b = Load(r1 + x);
      // The low 16 bits of a product are the same for signed and unsigned factors, so negative
      // weights need no special handling. Partial sums may wrap, and the total is still right as
      // long as it fits 16 bits.
      const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                       _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1));
      const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                       _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1));
      Store(Dst + x, Round6(lo));
      Store(Dst + x + 8, Round6(hi));
    }
  } else if (n <= kMaxRowTaps) {
    // Long filters: every tap of a block of 16 samples is summed in registers, so the line is
    // written once instead of once per tap.
    const uint8_t* rows[kMaxRowTaps];
    __m128i weights[kMaxRowTaps];
    // Row pointers and spread weights are prepared once per line, since the inner loop uses them
    // again for each block of 16 samples.
    for (int32_t k = 0; k < n; ++k) {
      rows[k] = Src + pw[2 * k] * SrcStride;
      weights[k] = _mm_set1_epi16(static_cast<short>(pw[2 * k + 1]));
    }
    for (int32_t x = 0; x < body; x += 16) {
      __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
      for (int32_t k = 0; k < n; ++k) {
        const __m128i v = Load(rows[k] + x);
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weights[k]));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weights[k]));
      }
      Store(Dst + x, Round6(lo));
      Store(Dst + x + 8, Round6(hi));
    }
  } else {
    // Here Dst itself holds the running sums between taps. The first tap overwrites whatever the
    // line held, later taps add to it, so Dst needs no clearing beforehand.
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t* row = Src + pw[2 * k] * SrcStride;
      const __m128i w = _mm_set1_epi16(static_cast<short>(pw[2 * k + 1]));
      const bool last = k == n - 1;
      for (int32_t x = 0; x < body; x += 16) {
        const __m128i v = Load(row + x);
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w);
        if (k > 0) {
          lo = _mm_add_epi16(lo, Load(Dst + x));
          hi = _mm_add_epi16(hi, Load(Dst + x + 8));
        }
        // Rounding waits for the last tap, since the stored sums must stay at 64 times pixel scale
        // until then; rounding after each tap would lose the fractions and shift the sum
        // repeatedly.
        if (last) {
          lo = Round6(lo);
          hi = Round6(hi);
        }
        Store(Dst + x, lo);
        Store(Dst + x + 8, hi);
      }
    }
  }
  HLineScalarSamples(Src, SrcStride, Dst, body, count, ClusterH);
}

// Only limits the lanes; narrowing to bytes is left to the caller's packus. The lower limit is
// applied last, so it wins if the limits ever cross.
inline __m128i ClampPack(__m128i v, __m128i lo, __m128i hi)
{
  return _mm_max_epi16(_mm_min_epi16(v, hi), lo);
}

void VCopySse2Samples(const int16_t* Src, uint8_t* Dst, int32_t count, int32_t ClipL, int32_t ClipH)
{
  const __m128i lo = _mm_set1_epi16(static_cast<short>(ClipL)),
                hi = _mm_set1_epi16(static_cast<short>(ClipH));
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = ClampPack(Load(Src + i), lo, hi), b = ClampPack(Load(Src + i + 8), lo, hi);
    Store(Dst + i, _mm_packus_epi16(a, b));
  }
  // i is now the first sample not yet written, so the scalar loop continues from there; for a
  // count below 16 it does the whole line.
  VCopyScalarSamples(Src, Dst, i, count, ClipL, ClipH);
}

inline int16_t At(const int16_t* p)
{
  return *p;
}

// Fetches p[0] and p[1] as one 32-bit value. Going through memcpy keeps the read legal for any
// alignment and avoids aliasing an int16_t array as int32_t.
inline __m128i LoadPair(const int16_t* p)
{
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Two-tap group whose second taps sit right after the first ones (the fast bilinear case):
// each output's two samples come with one 32-bit load and one multiply-add. The sums are
// reduced to 16 bits exactly as the scalar arithmetic does. False when the taps are not
// neighbours; the caller then takes the general path.
inline bool TwoAdjacentTaps(const int16_t* Src, const int32_t* pw, __m128i& out)
{
  const __m128i one = _mm_set1_epi32(1);
  // A group of eight outputs stores, per tap, eight positions and then eight weights. So pw[0..7]
  // and pw[8..15] belong to the first tap, pw[16..23] and pw[24..31] to the second.
  const __m128i p0a = Load(pw), p0b = Load(pw + 4);
  const __m128i adj = _mm_and_si128(_mm_cmpeq_epi32(Load(pw + 16), _mm_add_epi32(p0a, one)),
                                    _mm_cmpeq_epi32(Load(pw + 20), _mm_add_epi32(p0b, one)));
  // All eight outputs must have neighbouring taps; one exception rejects the group. out is
  // untouched in that case, so the caller can fill it another way.
  if (_mm_movemask_epi8(adj) != 0xFFFF) return false;
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  // Packs both weights of an output into one 32-bit lane, first tap in the low half, matching the
  // sample order LoadPair gives. The mask is needed for a negative first weight, whose sign bits
  // would otherwise overwrite the second.
  const __m128i wa = _mm_or_si128(_mm_and_si128(Load(pw + 8), low16), _mm_slli_epi32(Load(pw + 24), 16));
  const __m128i wb = _mm_or_si128(_mm_and_si128(Load(pw + 12), low16), _mm_slli_epi32(Load(pw + 28), 16));
  const __m128i sa = _mm_unpacklo_epi64(_mm_unpacklo_epi32(LoadPair(Src + pw[0]), LoadPair(Src + pw[1])),
                                        _mm_unpacklo_epi32(LoadPair(Src + pw[2]), LoadPair(Src + pw[3])));
  const __m128i sb = _mm_unpacklo_epi64(_mm_unpacklo_epi32(LoadPair(Src + pw[4]), LoadPair(Src + pw[5])),
                                        _mm_unpacklo_epi32(LoadPair(Src + pw[6]), LoadPair(Src + pw[7])));
  const __m128i r = _mm_set1_epi32(32);
  // Shifting left by 16 drops the upper half of the 32-bit sum, and shifting right by 22 restores
  // the sign and divides by 64. A sum of 40000 becomes 40032 with the rounding term, reads as
  // -25504 in 16 bits and gives -399, just as wrapping 16-bit lanes would.
  const __m128i ra = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_madd_epi16(sa, wa), r), 16), 22);
  const __m128i rb = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_madd_epi16(sb, wb), r), 16), 22);
  out = _mm_packs_epi32(ra, rb);
  return true;
}

// Second pass of a packed layout with two pixels per descriptor: each half of a register holds
// one pixel's samples (up to four) with that pixel's weight.
template <int Samples>
void VLinePackedSse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                     int32_t ClipL, int32_t ClipH)
{
  const __m128i lo = _mm_set1_epi16(static_cast<short>(ClipL)),
                hi = _mm_set1_epi16(static_cast<short>(ClipH));
  // Any other grouping than two pixels per descriptor leaves pairs at 0, so the scalar call at the
  // end does the whole line. Only the first descriptor is checked, so the grouping must be the
  // same along the line.
  const int32_t pairs = ClusterW->n_filter == 2 ? Width / 2 : 0;
  for (int32_t d = 0; d < pairs; ++d) {
    const TFilterDescriptor& desc = ClusterW[d];
    const int32_t* pw = desc.pos_weight;
    const int32_t n = desc.max_tap;
    __m128i acc;
    if (n <= 1) {
      // With one tap both pixels are copied from their positions, unweighted and unrounded.
      acc = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[0])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[1])));
    } else {
      acc = _mm_setzero_si128();
      // Each tap takes four entries: the two pixels' positions, then their two weights. Positions
      // count samples in Src, not pixels, as they are added to the pointer directly.
      for (int32_t k = 0; k < n; ++k, pw += 4) {
        const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[0])),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[1])));
        const __m128i w = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(pw[2])),
                                             _mm_set1_epi16(static_cast<short>(pw[3])));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(s, w));
      }
      acc = Round6(acc);
    }
    const __m128i bytes = _mm_packus_epi16(ClampPack(acc, lo, hi), _mm_setzero_si128());
    // Goes through a small buffer so that exactly 2 * Samples bytes reach Dst. The first pixel's
    // bytes start at out[0] and the second's at out[4]; with three samples per pixel, out[3] and
    // out[7] are dropped.
    alignas(16) uint8_t out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), bytes);
    uint8_t* o = Dst + 2 * d * Samples;
    for (int c = 0; c < Samples; ++c) {
      o[c] = out[c];
      o[Samples + c] = out[4 + c];
    }
  }
  // Resumes at a pixel index, not a sample index: with Width 7 there are three pairs, and pixel 6
  // is done here.
  VLineScalarPixels(Src, Dst, 2 * pairs, Width, Samples, ClusterW, ClipL, ClipH);
}

// Sums of four outputs' partial sums, one output per register: [a, b, c, d].
inline __m128i Sum4(__m128i a, __m128i b, __m128i c, __m128i d)
{
  // Adds lanes 0 and 2, and lanes 1 and 3, of each input while interleaving the inputs; the last
  // line then adds the two halves. It is a 4 by 4 transpose merged with the additions.
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// One output of a run: its taps in groups of eight, multiplied and added in pairs.
inline __m128i RunDot(const int16_t* s, const int16_t* w, int32_t taps)
{
  // The first eight taps are read unconditionally and the loop moves in whole groups, so taps must
  // be a multiple of eight. With 12, the second group would take in the next output's weights.
  // Lanes are 32 bits wide and are reduced to 16 only in NarrowPack32.
  __m128i acc = _mm_madd_epi16(Load(s), Load(w));
  for (int32_t k = 8; k < taps; k += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(Load(s + k), Load(w + k)));
  return acc;
}

// Two registers of 32-bit sums reduced as Narrow does, as eight 16-bit words (the results
// fit: a narrowed sum lies in -512..511).
inline __m128i NarrowPack32(__m128i a, __m128i b)
{
  // The upper half of each sum is discarded before the division by 64, so the wider sums of the
  // run path end up equal to wrapped 16-bit ones. The saturating pack then only changes the width,
  // with a's four results first.
  const __m128i r = _mm_set1_epi32(32);
  const __m128i na = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(a, r), 16), 22);
  const __m128i nb = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(b, r), 16), 22);
  return _mm_packs_epi32(na, nb);
}

} // namespace

void RunLine8Sse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TRunBank& Runs, int32_t ClipL,
                  int32_t ClipH)
{
  const __m128i lo = _mm_set1_epi16(static_cast<short>(ClipL)),
                hi = _mm_set1_epi16(static_cast<short>(ClipH));
  const int32_t t = Runs.taps;
  // Each output has one start position in Src and t consecutive weights. The weights of successive
  // outputs follow one another, so w moves on by 8 * t per block of eight outputs, while start is
  // indexed by j.
  const int32_t* start = Runs.start.data();
  const int16_t* w = Runs.weights.data();
  const int32_t body = Width & ~7;
  if (t == 4) {
    // Two outputs per register; [a a b b] after the pair sums, lanes 0 and 2 kept.
    for (int32_t j = 0; j < body; j += 8, w += 32) {
      // Each h[o] carries outputs j + 2 * o and j + 2 * o + 1 in its low half; joining low halves
      // in order puts the eight outputs in sequence.
      __m128i h[4];
      for (int o = 0; o < 4; ++o) {
        const __m128i s =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + start[j + 2 * o])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + start[j + 2 * o + 1])));
        const __m128i m = _mm_madd_epi16(s, Load(w + 8 * o));
        h[o] = _mm_shuffle_epi32(_mm_add_epi32(m, _mm_shuffle_epi32(m, 0xB1)), 0x08);
      }
      const __m128i words = NarrowPack32(_mm_unpacklo_epi64(h[0], h[1]), _mm_unpacklo_epi64(h[2], h[3]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + j),
                       _mm_packus_epi16(ClampPack(words, lo, hi), _mm_setzero_si128()));
    }
    // Gets the bank unshifted along with the first output to compute, since w was advanced only
    // locally.
    RunLineScalarPixels(Src, Dst, body, Width, Runs, ClipL, ClipH);
    return;
  }
  for (int32_t j = 0; j < body; j += 8, w += 8 * t) {
    __m128i r[8];
    for (int o = 0; o < 8; ++o)
      r[o] = RunDot(Src + start[j + o], w + o * t, t);
    const __m128i words = NarrowPack32(Sum4(r[0], r[1], r[2], r[3]), Sum4(r[4], r[5], r[6], r[7]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + j),
                     _mm_packus_epi16(ClampPack(words, lo, hi), _mm_setzero_si128()));
  }
  RunLineScalarPixels(Src, Dst, body, Width, Runs, ClipL, ClipH);
}

void HLine8Sse2(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                const TFilterDescriptor* ClusterH)
{
  HLineSse2Samples(Src, SrcStride, Dst, Width, ClusterH);
}
void HLine24Sse2(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                 const TFilterDescriptor* ClusterH)
{
  // A row blend treats every channel sample alike, so a packed pixel is simply three samples in a
  // longer line; the four-sample version below relies on the same thing.
  HLineSse2Samples(Src, SrcStride, Dst, 3 * Width, ClusterH);
}
void HLine32Sse2(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                 const TFilterDescriptor* ClusterH)
{
  HLineSse2Samples(Src, SrcStride, Dst, 4 * Width, ClusterH);
}

void VLine8Sse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                int32_t ClipL, int32_t ClipH)
{
  // The vector path needs descriptors that cover eight outputs each; any other grouping is left
  // entirely to the scalar code.
  if (ClusterW->n_filter != 8) {
    VLineScalarPixels(Src, Dst, 0, Width, 1, ClusterW, ClipL, ClipH);
    return;
  }
  const __m128i lo = _mm_set1_epi16(static_cast<short>(ClipL)),
                hi = _mm_set1_epi16(static_cast<short>(ClipH));
  const int32_t groups = Width / 8;
  for (int32_t g = 0; g < groups; ++g) {
    const TFilterDescriptor& desc = ClusterW[g];
    const int32_t* pw = desc.pos_weight;
    const int32_t n = desc.max_tap;
    __m128i acc;
    // TwoAdjacentTaps fills acc with values already rounded, so this path skips Round6. If it
    // declines, acc and pw are unchanged and the general loop below starts from the first tap.
    if (n == 2 && TwoAdjacentTaps(Src, pw, acc)) {
      // done
    } else if (n <= 1) {
      acc = _mm_setr_epi16(At(Src + pw[0]), At(Src + pw[1]), At(Src + pw[2]), At(Src + pw[3]),
                           At(Src + pw[4]), At(Src + pw[5]), At(Src + pw[6]), At(Src + pw[7]));
    } else {
      acc = _mm_setzero_si128();
      for (int32_t k = 0; k < n; ++k, pw += 16) {
        const __m128i s = _mm_setr_epi16(At(Src + pw[0]), At(Src + pw[1]), At(Src + pw[2]), At(Src + pw[3]),
                                         At(Src + pw[4]), At(Src + pw[5]), At(Src + pw[6]), At(Src + pw[7]));
        // Narrows the eight 32-bit weights to 16 bits in order; weights within the int16_t range
        // pass through unchanged.
        const __m128i w = _mm_packs_epi32(Load(pw + 8), Load(pw + 12));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(s, w));
      }
      acc = Round6(acc);
    }
    // Stores just the low eight bytes, one per output, so the last group never writes past Width.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + 8 * g),
                     _mm_packus_epi16(ClampPack(acc, lo, hi), _mm_setzero_si128()));
  }
  VLineScalarPixels(Src, Dst, 8 * groups, Width, 1, ClusterW, ClipL, ClipH);
}

void VLine24Sse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                 int32_t ClipL, int32_t ClipH)
{
  VLinePackedSse2<3>(Src, Dst, Width, ClusterW, ClipL, ClipH);
}
void VLine32Sse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                 int32_t ClipL, int32_t ClipH)
{
  VLinePackedSse2<4>(Src, Dst, Width, ClusterW, ClipL, ClipH);
}

// The descriptor goes unused, because output i comes straight from sample i; the parameter keeps
// the signature in line with the VLine functions.
void VCopy8Sse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t L,
                int32_t H)
{
  VCopySse2Samples(Src, Dst, Width, L, H);
}
void VCopy24Sse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t L,
                 int32_t H)
{
  // The clip range applies to each channel alike, so the copy works on samples and ignores pixel
  // borders.
  VCopySse2Samples(Src, Dst, 3 * Width, L, H);
}
void VCopy32Sse2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t L,
                 int32_t H)
{
  VCopySse2Samples(Src, Dst, 4 * Width, L, H);
}

} // namespace qv::lines

#else

namespace qv::lines {
// Without SSE2 these definitions keep the names callable and pass the arguments on unchanged, so
// callers need no condition of their own.
void HLine8Sse2(const uint8_t* s, std::ptrdiff_t st, int16_t* d, int32_t w, const TFilterDescriptor* c)
{
  HLine8Scalar(s, st, d, w, c);
}
void HLine24Sse2(const uint8_t* s, std::ptrdiff_t st, int16_t* d, int32_t w, const TFilterDescriptor* c)
{
  HLine24Scalar(s, st, d, w, c);
}
void HLine32Sse2(const uint8_t* s, std::ptrdiff_t st, int16_t* d, int32_t w, const TFilterDescriptor* c)
{
  HLine32Scalar(s, st, d, w, c);
}
void VLine8Sse2(const int16_t* s, uint8_t* d, int32_t w, const TFilterDescriptor* c, int32_t l, int32_t h)
{
  VLine8Scalar(s, d, w, c, l, h);
}
void VLine24Sse2(const int16_t* s, uint8_t* d, int32_t w, const TFilterDescriptor* c, int32_t l, int32_t h)
{
  VLine24Scalar(s, d, w, c, l, h);
}
void VLine32Sse2(const int16_t* s, uint8_t* d, int32_t w, const TFilterDescriptor* c, int32_t l, int32_t h)
{
  VLine32Scalar(s, d, w, c, l, h);
}
void VCopy8Sse2(const int16_t* s, uint8_t* d, int32_t w, const TFilterDescriptor* c, int32_t l, int32_t h)
{
  VCopy8Scalar(s, d, w, c, l, h);
}
void VCopy24Sse2(const int16_t* s, uint8_t* d, int32_t w, const TFilterDescriptor* c, int32_t l, int32_t h)
{
  VCopy24Scalar(s, d, w, c, l, h);
}
void VCopy32Sse2(const int16_t* s, uint8_t* d, int32_t w, const TFilterDescriptor* c, int32_t l, int32_t h)
{
  VCopy32Scalar(s, d, w, c, l, h);
}
// Forwards like the others, but takes the run bank in place of filter descriptors.
void RunLine8Sse2(const int16_t* s, uint8_t* d, int32_t w, const TRunBank& r, int32_t l, int32_t h)
{
  RunLine8Scalar(s, d, w, r, l, h);
}
} // namespace qv::lines

#endif
