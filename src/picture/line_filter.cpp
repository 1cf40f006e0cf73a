/*
 * Filters picture lines in two passes: source rows are weighted into one line of 16-bit samples,
 * and a second pass filters along that line, or only clips it, into bytes. The scalar workers take
 * a start index, and thin wrappers give them the procedure signatures for each sample layout.
 * Three builders repack a filter bank into forms that suit wide loads, and return false with an
 * empty result where a filter does not fit. At start-up one table of procedures is copied into the
 * global pointers, together with the cluster widths that line banks must be built with.
 */
#include "picture/line_filter.h"

#include "picture/line_filter_variants.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace qv {
namespace lines {

// Works on samples, not pixels: a vertical filter treats every channel alike, so the layouts
// differ only in count. from and count are absolute indices into the line, so a caller can begin
// partway along without moving Src or Dst.
void HLineScalarSamples(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t from,
                        int32_t count, const TFilterDescriptor* ClusterH)
{
  const int32_t n = ClusterH->max_tap;
  const int32_t* pw = ClusterH->pos_weight;
  // A descriptor with no taps also lands here, so pw[0] must name a readable row even then. The
  // weight is not looked at.
  if (n <= 1) {
    const uint8_t* row = Src + pw[0] * SrcStride;
    for (int32_t x = from; x < count; ++x)
      Dst[x] = row[x];
    return;
  }
  for (int32_t x = from; x < count; ++x) {
    int32_t sum = 0;
    // One output row's taps are stored as position, weight, position, weight.
    for (int32_t k = 0; k < n; ++k)
      sum += Src[pw[2 * k] * SrcStride + x] * pw[2 * k + 1];
    // The result is not clipped to a byte here. Rows 0, 240, 0 with weights -8, 80, -8 give 19200,
    // which rounds to 300; the 16-bit line keeps that overshoot for the second pass or the copy to
    // clip.
    Dst[x] = Narrow(sum);
  }
}

// Descriptors hold t outputs each, and each tap stores t positions followed by t weights. With t =
// 8, output 11 is entry 3 of descriptor 1, and its tap 2 has its position at pw[35] and its weight
// at pw[43]. Positions are sample indices of a pixel's first channel, since c is added to them
// unscaled.
void VLineScalarPixels(const int16_t* Src, uint8_t* Dst, int32_t from, int32_t Width, int samples,
                       const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH)
{
  // The fallback to 1 keeps the division and remainder below defined when the descriptor carries
  // no filter count.
  const int32_t t = ClusterW->n_filter > 0 ? ClusterW->n_filter : 1;
  for (int32_t j = from; j < Width; ++j) {
    const TFilterDescriptor& d = ClusterW[j / t];
    const int32_t f = j % t, n = d.max_tap;
    const int32_t* pw = d.pos_weight;
    for (int c = 0; c < samples; ++c) {
      int32_t v;
      if (n <= 1) {
        v = Src[pw[f] + c];
      } else {
        int32_t sum = 0;
        for (int32_t k = 0; k < n; ++k)
          sum += Src[pw[2 * t * k + f] + c] * pw[2 * t * k + t + f];
        v = Narrow(sum);
      }
      Dst[j * samples + c] = Clip(v, ClipL, ClipH);
    }
  }
}

// The samples were already rounded by the first pass, so only the range is left to enforce: with
// limits 0 and 255 a sample of 300 becomes 255.
void VCopyScalarSamples(const int16_t* Src, uint8_t* Dst, int32_t from, int32_t count, int32_t ClipL,
                        int32_t ClipH)
{
  for (int32_t i = from; i < count; ++i)
    Dst[i] = Clip(Src[i], ClipL, ClipH);
}

void HLine8Scalar(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                  const TFilterDescriptor* ClusterH)
{
  HLineScalarSamples(Src, SrcStride, Dst, 0, Width, ClusterH);
}
void HLine24Scalar(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                   const TFilterDescriptor* ClusterH)
{
  HLineScalarSamples(Src, SrcStride, Dst, 0, 3 * Width, ClusterH);
}
void HLine32Scalar(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                   const TFilterDescriptor* ClusterH)
{
  HLineScalarSamples(Src, SrcStride, Dst, 0, 4 * Width, ClusterH);
}
void VLine8Scalar(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* W, int32_t L,
                  int32_t H)
{
  VLineScalarPixels(Src, Dst, 0, Width, 1, W, L, H);
}
void VLine24Scalar(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* W, int32_t L,
                   int32_t H)
{
  VLineScalarPixels(Src, Dst, 0, Width, 3, W, L, H);
}
void VLine32Scalar(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* W, int32_t L,
                   int32_t H)
{
  VLineScalarPixels(Src, Dst, 0, Width, 4, W, L, H);
}
void VCopy8Scalar(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t L,
                  int32_t H)
{
  VCopyScalarSamples(Src, Dst, 0, Width, L, H);
}
void VCopy24Scalar(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t L,
                   int32_t H)
{
  VCopyScalarSamples(Src, Dst, 0, 3 * Width, L, H);
}
void VCopy32Scalar(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t L,
                   int32_t H)
{
  VCopyScalarSamples(Src, Dst, 0, 4 * Width, L, H);
}

// Every output reads exactly Runs.taps samples, padding included, so Src must hold start[j] + taps
// samples. An output without taps has zero weights and start 0, and so yields 0 before clipping.
void RunLineScalarPixels(const int16_t* Src, uint8_t* Dst, int32_t from, int32_t Width, const TRunBank& Runs,
                         int32_t ClipL, int32_t ClipH)
{
  const int32_t t = Runs.taps;
  for (int32_t j = from; j < Width; ++j) {
    const int16_t* s = Src + Runs.start[j];
    const int16_t* w = Runs.weights.data() + static_cast<size_t>(j) * t;
    int32_t sum = 0;
    for (int32_t k = 0; k < t; ++k)
      sum += s[k] * w[k];
    Dst[j] = Clip(Narrow(sum), ClipL, ClipH);
  }
}

void RunLine8Scalar(const int16_t* Src, uint8_t* Dst, int32_t Width, const TRunBank& Runs, int32_t ClipL,
                    int32_t ClipH)
{
  RunLineScalarPixels(Src, Dst, 0, Width, Runs, ClipL, ClipH);
}

void RunBlockScalarPixels(const int16_t* const* Src, uint8_t* const* Dst, int32_t Lines, int32_t from,
                          int32_t Width, const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH)
{
  const int32_t t = Runs.pairs;
  for (int32_t i = 0; i < Lines; ++i)
    for (int32_t j = from; j < Width; ++j) {
      const int16_t* s = Src[i] + 2 * Runs.start[j];
      const int32_t* w = Runs.weights.data() + static_cast<size_t>(j) * t;
      int32_t sum = 0;
      // Both halves must be read as signed. Weights -3 and 67 are packed as 0x0043FFFD: the cast
      // restores -3 from the low half, and the arithmetic shift gives 67.
      for (int32_t q = 0; q < t; ++q)
        sum += s[2 * q] * static_cast<int16_t>(w[q] & 0xFFFF) + s[2 * q + 1] * (w[q] >> 16);
      Dst[i][j] = Clip(Narrow(sum), ClipL, ClipH);
    }
}

void RunBlockScalar(const int16_t* const* Src, uint8_t* const* Dst, int32_t Lines, int32_t Width,
                    const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t*)
{
  RunBlockScalarPixels(Src, Dst, Lines, 0, Width, Runs, ClipL, ClipH);
}

} // namespace lines

namespace {

// The first and last sample position of one output's n taps.
std::pair<int32_t, int32_t> TapSpan(const TFilterBank& Bank, int32_t i, int32_t n)
{
  // Needs n of at least 1, which both callers ensure by skipping outputs without taps. The taps
  // may be in any order.
  int32_t lo = Bank.Position(i, 0), hi = lo;
  for (int32_t k = 1; k < n; ++k) {
    lo = std::min(lo, Bank.Position(i, k));
    hi = std::max(hi, Bank.Position(i, k));
  }
  return {lo, hi};
}

} // namespace

// Works in a local bank and moves it out only at the end, so every early return leaves Runs empty.
// The first loop finds one run length for all outputs, the second places the weights.
bool BuildPairRunBank(const TFilterBank& Bank, int32_t Count, int32_t LineLength, TPairRunBank& Runs)
{
  Runs = TPairRunBank{};
  if (Bank.Empty() || Count <= 0 || Count > Bank.desc_count * Bank.filter_per_desc) return false;
  // The widest span, counted from the even sample at or before each filter's first tap.
  int32_t pairs = 1;
  std::vector<int32_t> lows(static_cast<size_t>(Count), 0);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t n = Bank.TapCount(i);
    if (n == 0) continue;
    const auto [lo, hi] = TapSpan(Bank, i, n);
    lows[i] = lo;
    // Clearing the low bit of lo counts from an even sample: taps 5 to 10 start at 4 and need 4
    // pairs, samples 4 to 11.
    pairs = std::max(pairs, (hi - (lo & ~1)) / 2 + 1);
  }
  // Rounded up so that the last sample of an odd line still belongs to a pair. The check below
  // also keeps the upper bound of the later clamp from going negative.
  const int32_t line_pairs = (LineLength + 1) / 2;
  if (pairs > kMaxBlockPairs || line_pairs < pairs) return false;
  TPairRunBank r;
  r.pairs = pairs;
  r.count = Count;
  r.line_length = LineLength;
  r.start.assign(static_cast<size_t>(Count), 0);
  r.weights.assign(static_cast<size_t>(Count) * pairs, 0);
  std::vector<int32_t> taps(2 * static_cast<size_t>(pairs));
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t n = Bank.TapCount(i);
    if (n == 0) continue;
    // Runs that would pass the line's end start early instead.
    const int32_t start = std::clamp(lows[i] / 2, 0, line_pairs - pairs);
    r.start[i] = start;
    std::fill(taps.begin(), taps.end(), 0);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = Bank.Position(i, k) - 2 * start;
      if (p < 0 || p >= 2 * pairs) return false;
      // Taps that share a position are added together, so the range check must look at the sum and
      // not at the single weights.
      taps[p] += Bank.Weight(i, k);
      if (taps[p] < INT16_MIN || taps[p] > INT16_MAX) return false;
    }
    int32_t* w = r.weights.data() + static_cast<size_t>(i) * pairs;
    // Going through uint16_t first stops a negative even weight from spreading sign bits over the
    // odd weight in the upper half.
    for (int32_t q = 0; q < pairs; ++q)
      w[q] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(taps[2 * q])) |
                                  (static_cast<uint32_t>(static_cast<uint16_t>(taps[2 * q + 1])) << 16));
  }
  Runs = std::move(r);
  return true;
}

bool BuildPairRowBank(const TFilterBank& Bank, int32_t Count, TPairRowBank& Rows)
{
  Rows = TPairRowBank{};
  // One filter per descriptor is required because the loop below reads plain position and weight
  // pairs, as the scalar first pass does.
  if (Bank.Empty() || Bank.filter_per_desc != 1 || Count <= 0 || Count > Bank.desc_count) return false;
  TPairRowBank r;
  r.rows.reserve(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const TFilterDescriptor& d = Bank.filters[i];
    const int32_t n = d.max_tap;
    const int32_t* pw = d.pos_weight;
    // A single tap must weigh 64, which is one with 6 fractional bits: sample 200 gives 12800, and
    // rounding returns 200, the same as a plain copy.
    if (n < 1 || n > 2 * kMaxBlockPairs || (n == 1 && pw[1] != 64)) return false;
    const int32_t pairs = (n + 1) / 2;
    // The second field counts pairs. The positions vector has two entries per pair, so the row's
    // positions begin at twice that index.
    r.rows.push_back({pairs, static_cast<int32_t>(r.weights.size())});
    for (int32_t q = 0; q < pairs; ++q) {
      const bool second = 2 * q + 1 < n;
      const int32_t w0 = pw[4 * q + 1], w1 = second ? pw[4 * q + 3] : 0;
      // The limit follows from the byte range: 255 x 128 is 32640 and fits a signed 16-bit value,
      // while 255 x 129 is 32895 and does not. A weight of +128 does not fit a signed byte either.
      if (!PairWeightsFit(w0, w1)) return false;
      r.positions.push_back(pw[4 * q]);
      r.positions.push_back(second ? pw[4 * q + 2] : pw[4 * q]);
      TPairRowBank::PairWeights w;
      std::fill(std::begin(w.word), std::end(w.word), PairWord(w0, w1));
      r.weights.push_back(w);
    }
  }
  Rows = std::move(r);
  return true;
}

bool BuildRunBank(const TFilterBank& Bank, int32_t Count, int32_t LineLength, TRunBank& Runs)
{
  Runs = TRunBank{};
  if (Bank.Empty() || Count <= 0 || Count > Bank.desc_count * Bank.filter_per_desc) return false;
  // The widest span of one output's taps decides the run length.
  int32_t span = 1;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t n = Bank.TapCount(i);
    if (n == 0) continue;
    const auto [lo, hi] = TapSpan(Bank, i, n);
    span = std::max(span, hi - lo + 1);
  }
  constexpr int32_t kLongestRun = 64;
  // Rounds the span up to a supported run length: 3 gives 4, 5 gives 8, 9 gives 16 and 17 gives
  // 32. A span of 65 gives 80 and is refused below.
  const int32_t taps = span <= 4 ? 4 : span <= 8 ? 8 : (span + 15) / 16 * 16;
  if (taps > kLongestRun || LineLength < taps) return false;
  TRunBank r;
  r.taps = taps;
  r.count = Count;
  r.start.assign(static_cast<size_t>(Count), 0);
  r.weights.assign(static_cast<size_t>(Count) * taps, 0);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t n = Bank.TapCount(i);
    if (n == 0) {
      // An output without taps: the scalar pass reads one sample of weight zero.
      continue;
    }
    int32_t lo = Bank.Position(i, 0);
    for (int32_t k = 1; k < n; ++k)
      lo = std::min(lo, Bank.Position(i, k));
    // Runs that would pass the line's end start early instead.
    const int32_t start = std::clamp(lo, 0, LineLength - taps);
    r.start[i] = start;
    int16_t* w = r.weights.data() + static_cast<size_t>(i) * taps;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = Bank.Position(i, k) - start;
      if (p < 0 || p >= taps) return false; // a bank made for another line
      // Repeated positions accumulate in one slot; the sum is formed in 32 bits so that it can be
      // checked before it is narrowed.
      const int32_t v = w[p] + Bank.Weight(i, k);
      if (v < INT16_MIN || v > INT16_MAX) return false;
      w[p] = static_cast<int16_t>(v);
    }
  }
  Runs = std::move(r);
  return true;
}

namespace {

// The entries follow the member order of TLineProcs. Several members share a type, so swapping two
// of them would still compile. The null block passes tell callers to filter line by line.
constexpr TLineProcs kScalarLines{
    lines::HLine8Scalar,
    lines::VLine8Scalar,
    lines::VCopy8Scalar,
    lines::HLine24Scalar,
    lines::VLine24Scalar,
    lines::VCopy24Scalar,
    lines::HLine32Scalar,
    lines::VLine32Scalar,
    lines::VCopy32Scalar,
    lines::RunLine8Scalar,
    nullptr,
    nullptr,
    1,
    1,
    1,
};

// The closing widths belong to the second passes listed above them: planar line banks group 8
// outputs per descriptor, pixel banks 2.
constexpr TLineProcs kSse2Lines{
    lines::HLine8Sse2,
    lines::VLine8Sse2,
    lines::VCopy8Sse2,
    lines::HLine24Sse2,
    lines::VLine24Sse2,
    lines::VCopy24Sse2,
    lines::HLine32Sse2,
    lines::VLine32Sse2,
    lines::VCopy32Sse2,
    lines::RunLine8Sse2,
    nullptr,
    nullptr,
    8,
    2,
    2,
};

// The SSE2 set with wide first passes, the gathering planar second pass and wide runs.
constexpr TLineProcs kAvx2Lines{
    lines::HLine8Avx2,
    lines::VLine8Avx2,
    lines::VCopy8Sse2,
    lines::HLine24Avx2,
    lines::VLine24Sse2,
    lines::VCopy24Sse2,
    lines::HLine32Avx2,
    lines::VLine32Sse2,
    lines::VCopy32Sse2,
    lines::RunLine8Avx2,
    lines::RunBlockAvx2,
    lines::RunSourceBlockAvx2,
    8,
    2,
    2,
};

// The AVX2 set with the block pass's multiply-adds accumulated by AVX-VNNI.
constexpr TLineProcs WithBlockPasses(TLineProcs procs, TRunBlockProc block, TSourceBlockProc source_block)
{
  // procs is a copy, so the table passed in keeps its own block passes, and all other entries and
  // the cluster widths carry over.
  procs.RunBlock = block;
  procs.SourceBlock = source_block;
  return procs;
}
constexpr TLineProcs kAvx2VnniLines =
    WithBlockPasses(kAvx2Lines, lines::RunBlockAvxVnni, lines::RunSourceBlockAvxVnni);
// And with the block's first pass 64 samples wide.
constexpr TLineProcs kAvx512Lines =
    WithBlockPasses(kAvx2Lines, lines::RunBlockAvxVnni, lines::RunSourceBlockAvx512);

ESimdLevel g_line_level = ESimdLevel::Scalar;
// Its initialiser runs init_line_procs during start-up, so no explicit call is needed. Start-up
// code in other source files that runs before it still finds the scalar set.
const bool g_lines_initialised = (init_line_procs(), true);

} // namespace

// These initial values must stay compile-time constants. One computed at start-up would be
// assigned after g_lines_initialised above and overwrite the procedure just installed.
THLineProc HLine8Proc = lines::HLine8Scalar;
TVLineProc VLine8Proc = lines::VLine8Scalar;
TVLineProc VCopy8Proc = lines::VCopy8Scalar;
THLineProc HLine24Proc = lines::HLine24Scalar;
TVLineProc VLine24Proc = lines::VLine24Scalar;
TVLineProc VCopy24Proc = lines::VCopy24Scalar;
THLineProc HLine32Proc = lines::HLine32Scalar;
TVLineProc VLine32Proc = lines::VLine32Scalar;
TVLineProc VCopy32Proc = lines::VCopy32Scalar;
TRunLineProc RunLine8Proc = lines::RunLine8Scalar;
TRunBlockProc RunBlockProc = nullptr;
TSourceBlockProc SourceBlockProc = nullptr;
uint8_t ClusterWidth8 = 1;
uint8_t ClusterWidth24 = 1;
uint8_t ClusterWidth32 = 1;

const TLineProcs& LineProcsFor(ESimdLevel level)
{
  switch (level) {
  case ESimdLevel::AVX512:
    return kAvx512Lines;
  case ESimdLevel::AVX2VNNI:
    return kAvx2VnniLines;
  case ESimdLevel::AVX2:
    return kAvx2Lines;
  case ESimdLevel::SSE2:
    return kSse2Lines;
  // Scalar and any level without a table of its own end here.
  default:
    return kScalarLines;
  }
}

void init_line_procs()
{
  use_line_procs(DetectPictureSimdLevel());
}

// The globals are written one after another without synchronisation, so call this only while no
// thread is filtering. Line banks built for a different cluster width must be rebuilt afterwards,
// because the second passes expect the width installed with them.
void use_line_procs(ESimdLevel level)
{
  g_line_level = level;
  const TLineProcs& p = LineProcsFor(g_line_level);
  HLine8Proc = p.HLine8;
  VLine8Proc = p.VLine8;
  VCopy8Proc = p.VCopy8;
  HLine24Proc = p.HLine24;
  VLine24Proc = p.VLine24;
  VCopy24Proc = p.VCopy24;
  HLine32Proc = p.HLine32;
  VLine32Proc = p.VLine32;
  VCopy32Proc = p.VCopy32;
  RunLine8Proc = p.RunLine8;
  RunBlockProc = p.RunBlock;
  SourceBlockProc = p.SourceBlock;
  ClusterWidth8 = p.ClusterWidth8;
  ClusterWidth24 = p.ClusterWidth24;
  ClusterWidth32 = p.ClusterWidth32;
}

ESimdLevel LineProcsLevel()
{
  (void)g_lines_initialised;
  return g_line_level;
}

} // namespace qv
