#pragma once
// Channel mixer, rate converter and level compressor of the audio file player. Works on 16-bit
// interleaved samples; independent of the audio filter chain.
#include "audio/polyphase_resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

// The player's own gain curve; the chain's compressor has a separate one.
namespace avfile {

// One point of the compressor's curve: output gain (dB) at an input level (dB).
struct TKnot
{
  float in_dBLevel = 0;
  float GaindB = 0;
};

// Gain curve, kept in descending order of level.
class TKnotArray
{
public:
  void BuildKnotArray(float from_dB, float to_dB, int Steps);
  void LinearGain(float threshold, float max_gain);
  float OutGain(float level) const;
  void AddKnot(float in_dB, float out_dB);
  void Sort();
  const TKnot& GetKnot(int Index) const { return knots_.at(static_cast<std::size_t>(Index)); }
  int Count() const { return static_cast<int>(knots_.size()); }
  void Clear() { knots_.clear(); }

private:
  std::vector<TKnot> knots_;
};

} // namespace avfile

// Mixing slots of one input sample frame.
enum TMixSlot : int
{
  SLOT_NONE = 0,
  SLOT_C = 1,
  SLOT_L = 2,
  SLOT_R = 3,
  SLOT_LS = 6,
  SLOT_RS = 7,
  SLOT_LFE = 8,
};

class TAv_audio_resampler
{
public:
  static constexpr int kMaxInputChannels = 64;

  TAv_audio_resampler();

  bool init(int aoutput_channels, int ainput_channels, int output_rate, int input_rate);
  // One block of interleaved input; returns output samples per channel written to output,
  // which must hold (nb_samples * ratio + 16) * output channels samples.
  int resample(std::int16_t* output, const std::int16_t* input, int nb_samples);
  void close();
  // Output samples per channel that nb_samples of input can give at most.
  int MaxOutput(int nb_samples) const;

  void set_input_order(const int* slots, int count);
  void clear_input_order();
  void set_WAV_Input_Order(int channels);
  void set_AC3_Input_Order(int channels);
  void set_RMA_Input_Order(int channels);
  void set_AAC_Input_Order(int channels);
  void set_WMA_Input_Order(int channels) { set_AAC_Input_Order(channels); }
  void set_DTS_Input_Order(int channels);
  void set_OGG_Input_Order(int channels);
  void set_Direct_Input_Order(int channels);
  const int* input_order() const { return input_order_; }

  bool Compressor_enabled = false;
  avfile::TKnotArray Knots;
  float Gain_Attack = 4;   // dB per second
  float Gain_Release = 16; // dB per second
  float in_power() const { return FIn_power; }
  float Gain() const { return FGain; }
  int input_channels() const { return input_channels_; }
  int output_channels() const { return output_channels_; }
  int filter_channels() const { return filter_channels_; }

private:
  void SetOrder(int channels, const int* const table[7]);
  void Compress(int n);

  std::unique_ptr<TPolyphaseResampler> context_; // null when the rates are equal
  double ratio = 1;
  int input_channels_ = 0;
  int output_channels_ = 0;
  int filter_channels_ = 0;
  int out_smp_rate = 48000;
  bool no_resample = true;
  std::vector<std::int16_t> in_planes_[6];
  std::vector<std::int16_t> out_planes_[6];
  std::vector<float> fin_, fout_;
  int waiting_ = 0;
  // Slot per input channel; sources with more than six channels fold their extra speakers in.
  int input_order_[kMaxInputChannels] = {};
  float FIn_power = -60;
  float FGain = 0;
};

} // namespace qv
