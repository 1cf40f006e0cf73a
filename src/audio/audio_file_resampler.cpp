#include "audio/audio_file_resampler.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qv {

// ---- gain curve ----

namespace avfile {

void TKnotArray::BuildKnotArray(float from_dB, float to_dB, int Steps)
{
  knots_.clear();
  if (Steps <= 0) return;
  for (int k = 0; k <= Steps; ++k)
    knots_.push_back({to_dB - static_cast<float>(k) * (to_dB - from_dB) / static_cast<float>(Steps), 0.0f});
}

void TKnotArray::LinearGain(float threshold, float max_gain)
{
  const int count = Count();
  if (count < 2) return;
  for (int k = 0; k < count; ++k)
    knots_[k].GaindB = knots_[k].in_dBLevel >= threshold
                           ? max_gain * static_cast<float>(k) / static_cast<float>(count - 1)
                           : 0.0f;
}

float TKnotArray::OutGain(float level) const
{
  if (knots_.empty()) return level;
  for (std::size_t i = 0; i < knots_.size(); ++i) {
    const TKnot& k = knots_[i];
    if (k.in_dBLevel > level) continue;
    if (i == 0 || i + 1 == knots_.size()) return k.GaindB;
    const TKnot& prev = knots_[i - 1];
    const float span = prev.in_dBLevel - k.in_dBLevel;
    if (span <= 0) return k.GaindB;
    return k.GaindB + (prev.GaindB - k.GaindB) * (level - k.in_dBLevel) / span;
  }
  return knots_.back().GaindB;
}

void TKnotArray::AddKnot(float in_dB, float out_dB)
{
  knots_.push_back({in_dB, out_dB});
  Sort();
}

void TKnotArray::Sort()
{
  std::stable_sort(knots_.begin(), knots_.end(),
                   [](const TKnot& a, const TKnot& b) { return a.in_dBLevel > b.in_dBLevel; });
}

} // namespace avfile

// ---- input orders ----

namespace {

constexpr int C = SLOT_C, L = SLOT_L, R = SLOT_R, Ls = SLOT_LS, Rs = SLOT_RS, LFE = SLOT_LFE;

// Index 1..6 by channel count; null: the count has no order (every channel in slot 0).
constexpr int kMono[] = {C, 0, 0, 0, 0, 0};
constexpr int kStereo[] = {L, R, 0, 0, 0, 0};
constexpr int kQuad[] = {L, R, Ls, Rs, 0, 0};
constexpr int kLCR[] = {L, C, R, 0, 0, 0};
constexpr int kLRC[] = {L, R, C, 0, 0, 0};

constexpr int kWav5[] = {L, R, C, Ls, Rs, 0};
constexpr int kWav6[] = {L, R, C, LFE, Ls, Rs};
constexpr int kLCR5[] = {L, C, R, Ls, Rs, 0};
constexpr int kAc3_6[] = {L, C, R, Ls, Rs, LFE};
constexpr int kRma6[] = {L, C, R, LFE, Ls, Rs};
constexpr int kDts6[] = {C, L, R, LFE, Ls, Rs};

constexpr const int* kWavOrder[7] = {nullptr, kMono, kStereo, kLRC, kQuad, kWav5, kWav6};
constexpr const int* kAc3Order[7] = {nullptr, kMono, kStereo, kLCR, kQuad, kLCR5, kAc3_6};
constexpr const int* kRmaOrder[7] = {nullptr, kMono, kStereo, kLCR, kQuad, kLCR5, kRma6};
constexpr const int* kAacOrder[7] = {nullptr, kMono, kStereo, kLCR, kQuad, kLCR5, kWav6};
constexpr const int* kDtsOrder[7] = {nullptr, kMono, kStereo, nullptr, kQuad, nullptr, kDts6};
constexpr const int* kOggOrder[7] = {nullptr, kMono, kStereo, nullptr, kQuad, nullptr, kAc3_6};
constexpr const int* kDirectOrder[7] = {nullptr, kMono, kStereo, kLCR, kQuad, nullptr, kAc3_6};

// Slots of each output layout, in output channel order.
constexpr int kOutSlots[7][6] = {
    {}, {C}, {L, R}, {L, C, R}, {L, R, Ls, Rs}, {L, C, R, Ls, Rs}, {L, C, R, Ls, Rs, LFE}};

std::int16_t Clamp16(long v)
{
  return static_cast<std::int16_t>(std::clamp<long>(v, -32768, 32767));
}

} // namespace

void TAv_audio_resampler::SetOrder(int channels, const int* const table[7])
{
  clear_input_order();
  if (channels < 1 || channels > 6 || !table[channels]) return;
  std::copy_n(table[channels], 6, input_order_);
}

void TAv_audio_resampler::set_input_order(const int* slots, int count)
{
  clear_input_order();
  std::copy_n(slots, std::clamp(count, 0, kMaxInputChannels), input_order_);
}
void TAv_audio_resampler::clear_input_order()
{
  std::fill_n(input_order_, kMaxInputChannels, 0);
}
void TAv_audio_resampler::set_WAV_Input_Order(int n)
{
  SetOrder(n, kWavOrder);
}
void TAv_audio_resampler::set_AC3_Input_Order(int n)
{
  SetOrder(n, kAc3Order);
}
void TAv_audio_resampler::set_RMA_Input_Order(int n)
{
  SetOrder(n, kRmaOrder);
}
void TAv_audio_resampler::set_AAC_Input_Order(int n)
{
  SetOrder(n, kAacOrder);
}
void TAv_audio_resampler::set_DTS_Input_Order(int n)
{
  SetOrder(n, kDtsOrder);
}
void TAv_audio_resampler::set_OGG_Input_Order(int n)
{
  SetOrder(n, kOggOrder);
}
void TAv_audio_resampler::set_Direct_Input_Order(int n)
{
  SetOrder(n, kDirectOrder);
}

// ---- resampler ----

TAv_audio_resampler::TAv_audio_resampler()
{
  Knots.BuildKnotArray(-100, 0, 50);
  Knots.LinearGain(-100, 20);
  set_AC3_Input_Order(2);
}

bool TAv_audio_resampler::init(int aoutput_channels, int ainput_channels, int output_rate, int input_rate)
{
  close();
  // The converter steps through 1024 phases per input sample in an int: a rate past that is
  // no recorded sound, only a damaged header.
  constexpr int kMaxInputRate = INT_MAX / 1024;
  if (aoutput_channels < 1 || aoutput_channels > 6 || ainput_channels < 1 ||
      ainput_channels > kMaxInputChannels || output_rate <= 0 || input_rate <= 0 ||
      input_rate > kMaxInputRate)
    return false;
  ratio = static_cast<double>(output_rate) / input_rate;
  input_channels_ = ainput_channels;
  output_channels_ = aoutput_channels;
  filter_channels_ = std::min(ainput_channels, aoutput_channels);
  out_smp_rate = output_rate;
  no_resample = output_rate == input_rate;
  if (!no_resample) {
    context_ = std::make_unique<TPolyphaseResampler>();
    // The classic converter's settings: 16 taps, 1024 phases, not linear, full band, Kaiser 9.
    context_->init(output_rate, input_rate, 16, 10, false, 1.0, 9);
  }
  FGain = 0;
  FIn_power = -60;
  return true;
}

void TAv_audio_resampler::close()
{
  context_.reset();
  for (auto& p : in_planes_)
    p.clear();
  for (auto& p : out_planes_)
    p.clear();
  waiting_ = 0;
}

int TAv_audio_resampler::MaxOutput(int nb_samples) const
{
  return static_cast<int>((waiting_ + nb_samples) * ratio) + 16;
}

int TAv_audio_resampler::resample(std::int16_t* output, const std::int16_t* input, int nb_samples)
{
  if (filter_channels_ == 0 || nb_samples < 0) return 0;
  const int fc = filter_channels_;
  for (int c = 0; c < fc; ++c)
    in_planes_[c].resize(static_cast<std::size_t>(waiting_ + nb_samples));

  // 1. Spread every input frame into the slots, then into the filter planes.
  const int in_ch = input_channels_;
  const bool downmix = output_channels_ < input_channels_;
  for (int i = 0; i < nb_samples; ++i) {
    long s[9] = {};
    for (int c = 0; c < in_ch; ++c)
      s[input_order_[c] < 9 ? input_order_[c] : 0] += input[i * in_ch + c];
    const long l = s[L], r = s[R], c = s[C], ls = s[Ls], rs = s[Rs], lfe = s[LFE];
    long out[6] = {};
    if (!downmix) {
      for (int k = 0; k < fc; ++k)
        out[k] = s[kOutSlots[fc][k]];
    } else {
      // Each division truncates toward zero.
      switch (output_channels_) {
      case 1:
        out[0] = (l + r) / 4 + c / 2;
        break;
      case 2:
        out[0] = (2 * (l + c + lfe) + ls) / 7;
        out[1] = (2 * (r + c + lfe) + rs) / 7;
        break;
      case 3:
        out[0] = (3 * l + ls + lfe) / 5;
        out[1] = c;
        out[2] = (3 * r + rs + lfe) / 5;
        break;
      case 4:
        out[0] = (2 * (l + c) + lfe) / 5;
        out[1] = (2 * (r + c) + lfe) / 5;
        out[2] = ls;
        out[3] = rs;
        break;
      case 5:
        out[0] = (2 * l + lfe) / 3;
        out[1] = c;
        out[2] = (2 * r + lfe) / 3;
        out[3] = ls;
        out[4] = rs;
        break;
      }
    }
    for (int k = 0; k < fc; ++k)
      in_planes_[k][static_cast<std::size_t>(waiting_ + i)] = Clamp16(out[k]);
  }
  waiting_ += nb_samples;

  // 2. Rate conversion.
  int n = 0;
  if (no_resample) {
    for (int k = 0; k < fc; ++k)
      out_planes_[k].assign(in_planes_[k].begin(), in_planes_[k].begin() + waiting_);
    n = waiting_;
    waiting_ = 0;
  } else {
    const int cap = static_cast<int>(waiting_ * ratio) + 16;
    fin_.resize(static_cast<std::size_t>(waiting_));
    fout_.resize(static_cast<std::size_t>(cap));
    int consumed = 0;
    for (int k = 0; k < fc; ++k) {
      for (int i = 0; i < waiting_; ++i)
        fin_[i] = in_planes_[k][i];
      n = context_->resample(fin_.data(), fout_.data(), waiting_, consumed, cap, k == fc - 1);
      out_planes_[k].resize(static_cast<std::size_t>(std::max(n, 0)));
      for (int i = 0; i < n; ++i)
        out_planes_[k][i] = Clamp16(std::lround(fout_[i]));
    }
    for (int k = 0; k < fc; ++k)
      in_planes_[k].erase(in_planes_[k].begin(), in_planes_[k].begin() + std::min(consumed, waiting_));
    waiting_ -= std::min(consumed, waiting_);
    if (n < 0) n = 0;
  }

  // 3. Level compressor.
  if (Compressor_enabled && n > 0) Compress(n);

  // 4. Interleave into the output layout.
  const int oc = output_channels_;
  for (int i = 0; i < n; ++i) {
    std::int16_t* o = output + static_cast<std::ptrdiff_t>(i) * oc;
    if (fc == oc) {
      for (int k = 0; k < oc; ++k)
        o[k] = out_planes_[k][i];
    } else if (fc == 1) {
      const long m = out_planes_[0][i];
      static constexpr int kDiv[7][6] = {
          {}, {1}, {1, 1}, {4, 2, 4}, {2, 2, 8, 8}, {5, 2, 5, 10, 10}, {5, 2, 5, 10, 10, 3}};
      for (int k = 0; k < oc; ++k)
        o[k] = static_cast<std::int16_t>(m / kDiv[oc][k]);
    } else if (fc == 2 && oc == 6) {
      const long l = out_planes_[0][i], r = out_planes_[1][i];
      o[0] = static_cast<std::int16_t>(l / 3);
      o[1] = static_cast<std::int16_t>((l + r) / 2);
      o[2] = static_cast<std::int16_t>(r / 3);
      o[3] = static_cast<std::int16_t>(l / 10);
      o[4] = static_cast<std::int16_t>(r / 10);
      o[5] = static_cast<std::int16_t>((l + r) / 4);
    } else {
      // No up-mix for this pair of layouts: silence rather than stale memory.
      std::fill_n(o, oc, std::int16_t{0});
    }
  }
  return n;
}

void TAv_audio_resampler::Compress(int n)
{
  const int fc = filter_channels_;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    long a = 0;
    for (int k = 0; k < fc; ++k)
      a += std::labs(out_planes_[k][i]);
    const double m = static_cast<double>(a / fc);
    sum += m * m;
  }
  const double mean = sum / n;
  FIn_power = mean == 0 ? -100.0f : static_cast<float>(10.0 * std::log10(mean / 32768.0 / 32768.0));
  const float target = Knots.OutGain(FIn_power);
  const float t = static_cast<float>(n) / static_cast<float>(out_smp_rate);
  const float floor = FGain - Gain_Release * t;
  if (target < floor)
    FGain = floor;
  else
    FGain = std::min(target, FGain + Gain_Attack * t);
  // The gain is in dB of amplitude.
  const double factor = std::pow(10.0, FGain / 20.0);
  if (factor == 1.0) return;
  for (int k = 0; k < fc; ++k)
    for (int i = 0; i < n; ++i)
      out_planes_[k][i] =
          static_cast<std::int16_t>(std::clamp<long>(std::lround(out_planes_[k][i] * factor), -32767, 32767));
}

} // namespace qv
