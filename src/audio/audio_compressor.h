#pragma once
// Dynamic-range compressor: a window's loudness picks a gain on a level-to-gain curve; the
// applied gain follows it at limited rates and holds still during near-silence.
#include "audio/audio_filter.h"
#include "audio/audio_simd.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

class TKnot : public TParamObject
{
public:
  float GaindB = 0.0f;
  float LeveldB = 0.0f;

  std::string ParamClassName() const override { return "TKnot"; }
  std::vector<TParamProperty> ParamProperties() override
  {
    return {ParamFloat("GaindB", GaindB), ParamFloat("LeveldB", LeveldB)};
  }
  void AssignTo(TKnot& dst) const { dst = *this; }
};

class TKnotArray : public TParamCollection
{
public:
  std::string ParamClassName() const override { return "TKnotArray"; }
  std::vector<TParamProperty> ParamProperties() override { return {}; }
  int ParamCount() const override { return Count(); }
  void ParamClear() override { Clear(); }
  TParamObject& ParamAdd() override { return Add(); }
  TParamObject& ParamItem(int index) override { return Knots(index); }

  int Count() const { return static_cast<int>(knots_.size()); }
  TKnot& Knots(int index) { return knots_.at(static_cast<std::size_t>(index)); }
  const TKnot& Knots(int index) const { return knots_.at(static_cast<std::size_t>(index)); }
  TKnot& Add() { return knots_.emplace_back(); }
  void Clear() { knots_.clear(); }

  // One knot per level (gain i for level i), sorted; nothing when gains are too few.
  void build(std::span<const float> levels, std::span<const float> gains);
  void build_linear(float src_lowest_level, float src_highest_level, float gain_at_lowest,
                    float gain_at_highest);
  void Sort();
  // Gain in dB for a level in dB: linear between knots, flat beyond the ends.
  float target_gain(float level) const;

private:
  std::vector<TKnot> knots_;
};

class TAudioCompressor : public TAudioFilterBase
{
public:
  TAudioCompressor();
  std::string ClassName() const override { return "TAudioCompressor"; }
  std::vector<TParamProperty> ParamProperties() override;
  bool Init(TAudioProcessor& processor) override;
  void Filter(void* sender) override;
  void Flush(void* sender) override;

  TKnotArray Knots;
  std::int64_t window_duration = 20000; // microseconds; Init writes back the window used
  float max_gaindB = 40.0f;
  float gain_incr_ratedB = 4.0f;
  float gain_decr_ratedB = 3.0f;
  float original_gaindB = 0.0f;
  bool use_original_gain = true;
  float freeze_belowdB = -60.0f;

  float current_gain() const { return FCurrent_Gain; }
  int window_samples() const { return FWindow_nSample; }
  float gain_incr_per_window() const { return FGain_Incr_Per_Window; }
  float gain_decr_per_window() const { return FGain_Decr_Per_Window; }

  // Sum of squares / n of one channel's samples; the two levels agree within rounding.
  using TSumProc = double (*)(const float* samples, int n);
  using TMulProc = void (*)(const float* src, float* dst, int n, float factor);
  static TSumProc SumProcFor(TAudioSimd simd);
  static TMulProc MulProcFor(TAudioSimd simd);

private:
  TSumProc FSumProc = nullptr;
  TMulProc FMulProc = nullptr;
  float FCurrent_Gain = 0.0f;
  bool FFirst_window_Received = false;
  int FWindow_nSample = 0;
  float FGain_Incr_Per_Window = 0.0f;
  float FGain_Decr_Per_Window = 0.0f;
};

} // namespace qv
