#pragma once
// Integer filter banks sampled from a kernel: for each output sample of one axis, the source
// positions that contribute and their weights (6 fractional bits, summing to exactly 64).
// A descriptor groups filter_per_desc output samples so that a vector line filter loads the
// positions and weights of the whole group for one tap at once: tap k of the group's pixel f
// keeps its position at pos_weight[2 * t * k + f] and its weight at pos_weight[2 * t * k + t + f].
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class TQelKernelBase;

struct TFilterDescriptor
{
  int32_t alloc_count = 0; // integers in pos_weight
  int32_t n_filter = 0;    // output samples in the group
  int32_t max_tap = 0;     // the largest tap count of the group's samples
  int32_t* pos_weight = nullptr;
};

struct TFilterBank
{
  int32_t desc_count = 0;
  int32_t filter_per_desc = 0;
  int32_t filter_tap_count = 0;
  int32_t desc_tap_count = 0;
  int32_t alloc_size = 0;
  int32_t min_tap_count = 0, max_tap_count = 0, min_weight = 0, max_weight = 0;
  TFilterDescriptor* filters = nullptr;

  // Room for nb_pixels output samples of up to max_tap taps each, Fpd samples per descriptor,
  // zero-filled. nb_pixels 0 gives an empty bank. A copy of the bank shares the block.
  bool alloc(int32_t nb_pixels, int32_t max_tap, int32_t Fpd, bool Clear = true);
  void free();
  bool Empty() const { return desc_count == 0; }

  // Position and weight of tap k of output sample i (tests and diagnostics).
  int32_t Position(int32_t i, int32_t k) const;
  int32_t Weight(int32_t i, int32_t k) const;
  int32_t TapCount(int32_t i) const; // taps up to the last one of non-zero weight

private:
  struct Block
  {
    std::vector<TFilterDescriptor> descs;
    std::vector<int32_t> values;
  };
  std::shared_ptr<Block> block_;
};

// Samples Kernel into Bank for DstCount outputs from the source samples SrcLo..SrcHi (inclusive)
// at Scale = output size / source size. Positions are multiplied by Stride (the distance
// between neighbouring samples, in the units the line filter adds them to); Fpd is the group
// size the line filter reads. Weights carry Bits fractional bits. False when DstCount <= 0 or
// the memory is missing; Scale 0 gives an empty bank and true.
bool BuildFilterBank(int32_t SrcLo, int32_t SrcHi, int32_t DstCount, float Scale, TQelKernelBase& Kernel,
                     int32_t Stride, int32_t Fpd, TFilterBank& Bank, uint8_t Bits = 6);

} // namespace qv
