/*
 * Turns a resampling kernel into integer tap tables for one axis of a scaling pass.
 * BuildFilterBank works in two passes under the kernel's lock: it first collects the real-valued
 * taps, because alloc needs the widest tap count, then has Quantise round them and writes them
 * interleaved into the bank. Position, Weight and TapCount read that layout back and need a filled
 * bank and an i within it. The descriptors point into one shared block, so copies of a bank see
 * the same numbers.
 */
#include "picture/filter_bank.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>

#include "picture/resample_kernels.h"

namespace qv {

bool TFilterBank::alloc(int32_t nb_pixels, int32_t max_tap, int32_t Fpd, bool Clear)
{
  (void)Clear; // the block is always zero-filled: unused taps must weigh nothing
  *this = TFilterBank{};
  if (nb_pixels <= 0) return true;
  filter_per_desc = Fpd <= 0 ? 1 : Fpd;
  // Rounds up, so a last partial group gets a full descriptor: 10 pixels in groups of 4 give 3,
  // and with max_tap 3 each holds 12 taps, or 24 integers.
  desc_count = (nb_pixels + filter_per_desc - 1) / filter_per_desc;
  filter_tap_count = max_tap;
  desc_tap_count = max_tap * filter_per_desc;
  alloc_size = desc_count * (8 * desc_tap_count + 16);
  try {
    block_ = std::make_shared<Block>();
    block_->descs.resize(desc_count);
    block_->values.assign(static_cast<size_t>(desc_count) * 2 * desc_tap_count, 0);
  } catch (const std::bad_alloc&) {
    *this = TFilterBank{};
    return false;
  }
  for (int32_t d = 0; d < desc_count; ++d) {
    auto& desc = block_->descs[d];
    desc.alloc_count = 2 * desc_tap_count;
    desc.n_filter = filter_per_desc;
    desc.max_tap = 0;
    desc.pos_weight = block_->values.data() + static_cast<size_t>(d) * 2 * desc_tap_count;
  }
  filters = block_->descs.data();
  return true;
}

void TFilterBank::free()
{
  *this = TFilterBank{};
}

int32_t TFilterBank::Position(int32_t i, int32_t k) const
{
  const int32_t t = filter_per_desc;
  return filters[i / t].pos_weight[2 * t * k + i % t];
}

int32_t TFilterBank::Weight(int32_t i, int32_t k) const
{
  const int32_t t = filter_per_desc;
  return filters[i / t].pos_weight[2 * t * k + t + i % t];
}

int32_t TFilterBank::TapCount(int32_t i) const
{
  // max_tap belongs to the whole group, so a sample with 2 taps beside one with 4 starts at 4 and
  // drops its two zero-filled slots.
  int32_t n = filters[i / filter_per_desc].max_tap;
  while (n > 0 && Weight(i, n - 1) == 0)
    --n;
  return n;
}

namespace {

struct Tap
{
  int32_t pos;
  double w;
};

// Integer weights in proportion to the real ones, adding up to exactly `one`: each weight is
// the difference of the rounded running sums, so no single tap takes the whole rounding error.
void Quantise(const std::vector<Tap>& taps, int32_t one, std::vector<int32_t>& out)
{
  double total = 0;
  for (const auto& t : taps)
    total += t.w;
  out.resize(taps.size());
  double run = 0;
  int32_t prev = 0;
  for (size_t k = 0; k < taps.size(); ++k) {
    run += taps[k].w;
    // The last sum is set to one outright, so the total holds whatever the rounding: three equal
    // taps with one = 64 give sums 21, 43, 64 and weights 21, 22, 21.
    const auto cum = k + 1 == taps.size() ? one : static_cast<int32_t>(std::lround(run / total * one));
    out[k] = cum - prev;
    prev = cum;
  }
}

} // namespace

bool BuildFilterBank(int32_t SrcLo, int32_t SrcHi, int32_t DstCount, float Scale, TQelKernelBase& Kernel,
                     int32_t Stride, int32_t Fpd, TFilterBank& Bank, uint8_t Bits)
{
  std::lock_guard lock(Kernel.Cs());
  const auto start = std::chrono::steady_clock::now().time_since_epoch().count();
  auto finish = [&] {
    Kernel.AddBuildTime(start, std::chrono::steady_clock::now().time_since_epoch().count());
  };
  const int32_t one = 1 << Bits;

  if (DstCount <= 0) {
    Bank.alloc(0, 0, 4);
    return false;
  }
  if (SrcHi <= SrcLo) {
    if (!Bank.alloc(DstCount, 1, Fpd)) return false;
    for (int32_t i = 0; i < DstCount; ++i) {
      auto& d = Bank.filters[i / Bank.filter_per_desc];
      const int32_t t = Bank.filter_per_desc, f = i % t;
      d.pos_weight[f] = SrcLo * Stride;
      d.pos_weight[t + f] = one;
      d.max_tap = 1;
    }
    finish();
    return true;
  }
  if (Scale == 0) {
    Bank.alloc(0, 0, 4);
    return true;
  }

  const double inv = 1.0 / Scale;
  // A reduction stretches the kernel over 1 / Scale source pixels; an enlargement keeps its
  // unit shape and full support.
  const double stretch = std::max(1.0, inv);
  double r = Kernel.Width() * stretch;
  if (Kernel.Width_Clip() > 0) {
    // Clipped kernels (the fast ones) keep only the nearest taps around the centre.
    const int32_t wc = Scale < 1 ? Kernel.Width_Clip() : std::max(Kernel.Width_Clip(), 2);
    // The window from floor(ctr - r) to ceil(ctr + r) holds at most 2r + 2 positions, so this r
    // caps it at wc: 4 gives r = 1 and up to four taps.
    if (std::ceil(2 * r) + 1 > wc) r = wc / 2.0 - 1;
  }

  std::vector<std::vector<Tap>> filters(DstCount);
  size_t max_tap = 1;
  for (int32_t i = 0; i < DstCount; ++i) {
    // Pixel centres lie at half units, hence both 0.5 terms: at Scale 0.5 with SrcLo 0, output 0
    // is centred on 0.5, midway between source samples 0 and 1.
    const double ctr = (i + 0.5) * inv + (SrcLo - 0.5);
    const auto left = static_cast<int32_t>(std::floor(ctr - r));
    // In a reduction a Width_Clip of 1 makes r -0.5, which can put the right end below the left
    // one; the max keeps one tap.
    const auto right = std::max(left, static_cast<int32_t>(std::ceil(ctr + r)));
    auto& taps = filters[i];
    for (int32_t j = left; j <= right; ++j) {
      const double w = Kernel.Filter(static_cast<float>((ctr - j) / stretch));
      if (w == 0) continue;
      const int32_t p = std::clamp(j, SrcLo, SrcHi);
      // Positions past an edge repeat the edge sample. They arrive in ascending order, so equal
      // ones are neighbours and comparing with the last tap is enough to merge them.
      if (!taps.empty() && taps.back().pos == p)
        taps.back().w += w;
      else
        taps.push_back({p, w});
    }
    double total = 0;
    for (const auto& t : taps)
      total += t.w;
    // Quantise divides by the sum, so a near-zero one is replaced by the nearest source sample at
    // full weight.
    if (taps.empty() || std::fabs(total) < 1e-6)
      taps.assign(1, {std::clamp(static_cast<int32_t>(std::floor(ctr + 0.5)), SrcLo, SrcHi), 1.0});
    max_tap = std::max(max_tap, taps.size());
  }

  if (!Bank.alloc(DstCount, static_cast<int32_t>(max_tap), Fpd)) return false;
  std::vector<int32_t> weights;
  const int32_t t = Bank.filter_per_desc;
  for (int32_t i = 0; i < DstCount; ++i) {
    auto& taps = filters[i];
    Quantise(taps, one, weights);
    // Taps that rounded to nothing cost time and give nothing.
    int32_t n = 0;
    auto& d = Bank.filters[i / t];
    const int32_t f = i % t;
    for (size_t k = 0; k < taps.size(); ++k) {
      if (weights[k] == 0) continue;
      d.pos_weight[2 * t * n + f] = taps[k].pos * Stride;
      d.pos_weight[2 * t * n + t + f] = weights[k];
      ++n;
    }
    d.max_tap = std::max(d.max_tap, n);
  }
  finish();
  return true;
}

} // namespace qv
