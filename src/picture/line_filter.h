#pragma once
// The two separable passes of the own scaler, per sample layout (planar bytes, 3-byte and
// 4-byte pixels). The first pass combines source rows into one line of signed 16-bit samples;
// the second filters along that line and writes clipped bytes, or, when the width does not
// change, a copy only clips and narrows.
//
// Arithmetic, the same for every instruction-set level: a single tap copies its sample; two
// taps or more sum sample x weight modulo 2^16 (weights carry 6 fractional bits) and round to
// nearest: (S + 32) >> 6 with sign. The second pass and the copies clamp to ClipL..ClipH.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/filter_bank.h"
#include "picture/simd_dispatch.h"

namespace qv {

// First pass. Src addresses the line's first sample in source row 0; ClusterH is the
// descriptor of one output row, whose positions are source row indices, multiplied here by
// SrcStride (frames need not share a line size). Width counts source pixels; Samples is how
// many samples a pixel has in the layout the procedure serves.
using THLineProc = void (*)(const uint8_t* Src, std::ptrdiff_t SrcStride, int16_t* Dst, int32_t Width,
                            const TFilterDescriptor* ClusterH);
// Second pass and copies. ClusterW is the first descriptor of a line bank built with the
// cluster width that goes with the procedure (the copies do not read it); Width counts output
// pixels. Positions index the intermediate line; the 3-byte second pass may read one sample
// past a pixel, so intermediate lines carry LineFilterSlackBytes of room after their end.
using TVLineProc = void (*)(const int16_t* Src, uint8_t* Dst, int32_t Width,
                            const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH);

constexpr int LineFilterSlackBytes = 16;

// A planar line bank for long filters: every output reads RunTaps neighbouring samples of the
// intermediate line from its own start, so a vector second pass loads them in one go instead of
// one sample per tap. Taps between and after the bank's own ones weigh nothing; RunTaps is 4, 8
// or a multiple of 16, and every run stays inside the line it was built for.
struct TRunBank
{
  int32_t taps = 0;
  int32_t count = 0;
  std::vector<int32_t> start;
  std::vector<int16_t> weights; // count x taps

  bool Empty() const { return count == 0; }
};

// Builds Runs from the first Count outputs of a planar line bank whose positions index a line of
// LineLength samples. False (and an empty bank) when a filter spans too many samples or the line
// is shorter than one run.
bool BuildRunBank(const TFilterBank& Bank, int32_t Count, int32_t LineLength, TRunBank& Runs);

// Planar second pass over a run bank, with the arithmetic of the line filters above.
using TRunLineProc = void (*)(const int16_t* Src, uint8_t* Dst, int32_t Width, const TRunBank& Runs,
                              int32_t ClipL, int32_t ClipH);

// A planar line bank for a block of lines filtered together: the lines are turned into columns
// of sample pairs (one 32-bit word per line and pair), so each output's pairs are multiplied for
// eight lines at once. Runs start on an even sample and read Pairs whole pairs; taps
// outside the bank's own weigh nothing. Both weights of a pair share one word, the even
// sample's in the low half. A run may read one sample past an odd-length line.
struct TPairRunBank
{
  int32_t pairs = 0;
  int32_t count = 0;
  int32_t line_length = 0;      // samples of the line the bank was built for
  std::vector<int32_t> start;   // first pair of each run
  std::vector<int32_t> weights; // count x pairs

  bool Empty() const { return count == 0; }
};

// Builds Runs from the first Count outputs of a planar line bank over a line of LineLength
// samples. False (and an empty bank) when a filter spans more than kMaxBlockPairs pairs or
// the line is shorter than one run.
constexpr int32_t kMaxBlockPairs = 12;
bool BuildPairRunBank(const TFilterBank& Bank, int32_t Count, int32_t LineLength, TPairRunBank& Runs);

// Lines filtered together: 8 or 16. Intermediate lines of the block pass carry
// kBlockLineSlack samples of room after their end (read, weighed by nothing), and the pass
// needs a scratch block of BlockScratchWords(length, lines) 32-bit words, 32-byte aligned.
constexpr int32_t kMaxBlockLines = 16;
constexpr int32_t kBlockLineSlack = 16;
inline int32_t BlockScratchWords(int32_t LineLength, int32_t Lines)
{
  return ((LineLength + 1) / 2 + 7) / 8 * 8 * Lines;
}

// Planar second pass over Lines lines at once (Src[i] into Dst[i]), with the arithmetic of the
// line filters above. Null at levels that filter line by line.
using TRunBlockProc = void (*)(const int16_t* const* Src, uint8_t* const* Dst, int32_t Lines, int32_t Width,
                               const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch);

// The first pass of a planar plane's output rows in byte pairs, for the block pass taken
// straight from the source rows: each row's taps two by two (an odd last tap paired with itself
// at weight 0), each pair's two weights as bytes of one 16-bit word, repeated across 32 bytes so
// that vector code reads them as they stand. A pair's products then stay exact in 16 bits.
struct TPairRowBank
{
  struct Row
  {
    int32_t pairs;
    int32_t first; // index of the row's first pair
  };
  struct alignas(32) PairWeights
  {
    int16_t word[16];
  };
  std::vector<Row> rows;
  std::vector<int32_t> positions; // the two source rows of every pair
  std::vector<PairWeights> weights;

  bool Empty() const { return rows.empty(); }
};

// Two weights of the byte-pair form: both products of a pair of samples, and their sum, stay
// exact in 16 bits while the weights add up to at most 128 in magnitude and neither is 128.
inline bool PairWeightsFit(int32_t w0, int32_t w1)
{
  return (w0 < 0 ? -w0 : w0) + (w1 < 0 ? -w1 : w1) <= 128 && w0 != 128 && w1 != 128;
}
// The pair's weights as the bytes of one word, the first sample's below.
inline int16_t PairWord(int32_t w0, int32_t w1)
{
  return static_cast<int16_t>((w0 & 0xFF) | (w1 << 8));
}

// Builds Rows from the first Count output rows of a first-pass bank (positions are source
// rows). False (and an empty bank) where a row does not suit the pair form: more than
// 2 x kMaxBlockPairs taps, a pair whose weights add up to more than 128 in magnitude (or
// either is 128), or a single tap that does not weigh one (a single tap is copied).
bool BuildPairRowBank(const TFilterBank& Bank, int32_t Count, TPairRowBank& Rows);

// Both planar passes over a block of Lines (8 or 16) output rows: the first pass of output row
// Rows[i] of RowBank over Src (rows of Runs.line_length samples, SrcStride apart) goes straight
// into the block pass's columns, without intermediate lines, and the block pass writes Dst[i].
// Same bytes as the first pass followed by RunBlock. False, with nothing written, where the
// level cannot take the block (as RunBlock leaves it to the scalar form): the caller then runs
// the passes one after the other.
using TSourceBlockProc = bool (*)(const uint8_t* Src, std::ptrdiff_t SrcStride, const TPairRowBank& RowBank,
                                  const int32_t* Rows, int32_t Lines, uint8_t* const* Dst, int32_t Width,
                                  const TPairRunBank& Runs, int32_t ClipL, int32_t ClipH, int32_t* Scratch);

struct TLineProcs
{
  THLineProc HLine8;
  TVLineProc VLine8;
  TVLineProc VCopy8;
  THLineProc HLine24;
  TVLineProc VLine24;
  TVLineProc VCopy24;
  THLineProc HLine32;
  TVLineProc VLine32;
  TVLineProc VCopy32;
  TRunLineProc RunLine8;
  TRunBlockProc RunBlock;
  TSourceBlockProc SourceBlock;
  uint8_t ClusterWidth8;
  uint8_t ClusterWidth24;
  uint8_t ClusterWidth32;
};

const TLineProcs& LineProcsFor(ESimdLevel level);

// Chosen once at start-up (init_line_procs); scalar with cluster width 1 until then.
extern THLineProc HLine8Proc;
extern TVLineProc VLine8Proc;
extern TVLineProc VCopy8Proc;
extern THLineProc HLine24Proc;
extern TVLineProc VLine24Proc;
extern TVLineProc VCopy24Proc;
extern THLineProc HLine32Proc;
extern TVLineProc VLine32Proc;
extern TVLineProc VCopy32Proc;
extern TRunLineProc RunLine8Proc;
extern TRunBlockProc RunBlockProc;
extern TSourceBlockProc SourceBlockProc;
extern uint8_t ClusterWidth8;
extern uint8_t ClusterWidth24;
extern uint8_t ClusterWidth32;

void init_line_procs();
// Installs the procedures of one level (tests compare whole scalers level against level).
void use_line_procs(ESimdLevel level);
ESimdLevel LineProcsLevel();

} // namespace qv
