#pragma once
// Channel-layout mixer: a gain matrix over speaker positions, reduced to the coefficients
// of the actual input and output channels.
#include "audio/audio_filter.h"
#include "audio/audio_simd.h"

#include <array>

namespace qv {

class TMatrixMixer : public TAudioFilterBase
{
public:
  static constexpr int kMaxChannels = 8;
  using TGainMatrix = std::array<std::array<float, SPEAKER_POSITION_COUNT>, SPEAKER_POSITION_COUNT>;
  using TCoefficients = std::array<std::array<float, kMaxChannels>, kMaxChannels>;
  using TKernel = void (*)(const TCoefficients& m, const float* const* ip, float* const* op, unsigned n);

  TMatrixMixer();
  std::string ClassName() const override { return "TMatrixMixer"; }
  std::vector<TParamProperty> ParamProperties() override;
  bool Init(TAudioProcessor& processor) override;
  void Filter(void* sender) override;

  bool normalize_matrix = true;
  bool voice_control = true;
  bool expand_stereo = true;
  float center_level = 1.0f;
  float side_level = 1.0f;
  float back_level = 1.0f;
  float lfe_level = 1.0f;
  float gain = 1.0f;

  float input_gains(int position) const { return finput_gains.at(static_cast<std::size_t>(position)); }
  void set_input_gains(int position, float v) { finput_gains.at(static_cast<std::size_t>(position)) = v; }
  float output_gains(int position) const { return foutput_gains.at(static_cast<std::size_t>(position)); }
  void set_output_gains(int position, float v) { foutput_gains.at(static_cast<std::size_t>(position)) = v; }

  // The coefficient of input channel i for output channel j after Init.
  float coefficient(int i, int j) const
  {
    return M.at(static_cast<std::size_t>(i)).at(static_cast<std::size_t>(j));
  }
  // The position matrix G[input position][output position] for two layouts.
  TGainMatrix BuildGainMatrix(const TAudioIO& in, const TAudioIO& out) const;

  // Kernels by channel counts 1..8; the SSE2 level has its own stereo-to-six form.
  static TKernel KernelFor(int inputs, int outputs, TAudioSimd simd);

private:
  std::array<float, SPEAKER_POSITION_COUNT> finput_gains{};
  std::array<float, SPEAKER_POSITION_COUNT> foutput_gains{};
  TCoefficients M{};
  TKernel Fconverter = nullptr;
};

} // namespace qv
