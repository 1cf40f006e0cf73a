#pragma once
// Windowed-sinc polyphase sample-rate converter for one float channel at a time, and the
// chain filter that runs it over every channel of a planar float stream.
#include "audio/audio_filter.h"
#include "audio/audio_simd.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class TPolyphaseResampler
{
public:
  TPolyphaseResampler() = default;

  // window_type: 0 cubic, 1 Blackman-Nuttall, >= 2 Kaiser with beta = window_type.
  void init(int out_rate, int in_rate, int filter_size, int phase_shift, bool linear, double cutoff,
            int window_type);
  void init(int out_rate, int in_rate, int filter_size, int phase_shift, bool linear, double cutoff,
            int window_type, TAudioSimd simd);

  // Produces at most dst_size outputs from src_size inputs; consumed tells how many whole
  // inputs the caller may drop. Without update_ctx the state stays, so the same call can
  // be repeated for the other channels of the frame.
  int resample(const float* src, float* dst, int src_size, int& consumed, int dst_size, bool update_ctx);

  // For the next compensation_distance outputs, consume sample_delta more (or fewer) inputs.
  void compensate(std::int64_t sample_delta, std::int64_t compensation_distance);

  int filterbank_window_size() const { return Ffilter_length; }
  int phase_count() const { return 1 << Fphase_shift; }
  int index() const { return Findex; }
  int frac() const { return Ffrac; }
  int dst_incr() const { return Fdst_incr; }
  int src_incr() const { return Fsrc_incr; }
  const std::vector<float>& filter_bank() const { return Ffilter_bank; }

private:
  float Dot(const float* src, const float* row) const;

  std::vector<float> Ffilter_bank; // (phase count + 1) rows of Ffilter_length taps
  int Ffilter_length = 0;
  int Fideal_dst_incr = 0;
  int Fdst_incr = 0;
  int Findex = 0;
  int Ffrac = 0;
  int Fsrc_incr = 1;
  int Fcompensation_distance = 0;
  int Fphase_shift = 0;
  int Fphase_mask = 0;
  bool Flinear = false;
  bool Fsse2 = false;
};

class TAudioResampler : public TAudioFilterBase
{
public:
  std::string ClassName() const override { return "TAudioResampler"; }
  bool Init(TAudioProcessor& processor) override;
  void Filter(void* sender) override;
  void Flush(void* sender) override;
  void UnInit() override { FResample.reset(); }

  TPolyphaseResampler* resampler() { return FResample.get(); }

private:
  std::unique_ptr<TPolyphaseResampler> FResample;
};

} // namespace qv
