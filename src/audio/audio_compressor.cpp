/*
 * Evens out loudness: it measures the level of the input window by window, looks up a wanted gain
 * on a curve of knots and moves the current gain towards it at a limited rate. Init fixes the
 * window length, the gain step per window and the arithmetic routines, so it has to come before
 * Filter. Filter handles whole windows only and leaves the remainder in the input pin for the next
 * block; Flush pads that remainder and sends it through Filter. The current gain carries over from
 * block to block.
 */
#include "audio/audio_compressor.h"

#include "audio/audio_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace qv {

// With fewer gains than levels the old knots stay untouched; surplus gains are ignored.
void TKnotArray::build(std::span<const float> levels, std::span<const float> gains)
{
  if (gains.size() < levels.size()) return;
  Clear();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    TKnot& k = Add();
    k.LeveldB = levels[i];
    k.GaindB = gains[i];
  }
  Sort();
}

// The knots are not sorted here, so the lowest level has to be given first.
void TKnotArray::build_linear(float src_lowest_level, float src_highest_level, float gain_at_lowest,
                              float gain_at_highest)
{
  Clear();
  TKnot& a = Add();
  a.LeveldB = src_lowest_level;
  a.GaindB = gain_at_lowest;
  TKnot& b = Add();
  b.LeveldB = src_highest_level;
  b.GaindB = gain_at_highest;
}

// target_gain needs ascending levels. Being stable, the sort keeps knots of equal level in the
// order added, and a lookup at exactly that level takes the last of them.
void TKnotArray::Sort()
{
  std::stable_sort(knots_.begin(), knots_.end(),
                   [](const TKnot& a, const TKnot& b) { return a.LeveldB < b.LeveldB; });
}

// Outside the knots the gain of the nearest end holds. Between them it is interpolated: with knots
// (-60, 40) and (0, -10), level -30 gives 40 - 50 * 30 / 60 = 15 dB.
float TKnotArray::target_gain(float level) const
{
  if (knots_.empty()) return 0.0f;
  if (knots_.size() == 1) return knots_.front().GaindB;
  const auto it =
      std::find_if(knots_.begin(), knots_.end(), [level](const TKnot& k) { return k.LeveldB > level; });
  if (it == knots_.begin()) return it->GaindB;
  if (it == knots_.end()) return knots_.back().GaindB;
  const TKnot& k1 = *(it - 1);
  const TKnot& k2 = *it;
  if (level == k1.LeveldB) return k1.GaindB;
  // The divisor is above zero, since k2 lies above level and k1 does not.
  return k1.GaindB + (k2.GaindB - k1.GaindB) * (level - k1.LeveldB) / (k2.LeveldB - k1.LeveldB);
}

namespace {

// Returns the mean of the squares, not their sum, and 0 for no samples.
double SumSquaresPlain(const float* x, int n)
{
  long double acc = 0.0L;
  int i = 0;
  for (; i + 4 <= n; i += 4)
    acc += (long double)x[i] * x[i] + (long double)x[i + 1] * x[i + 1] + (long double)x[i + 2] * x[i + 2] +
           (long double)x[i + 3] * x[i + 3];
  for (; i < n; ++i)
    acc += (long double)x[i] * x[i];
  return n > 0 ? static_cast<double>(acc / n) : 0.0;
}

// The same mean, but summed in four float lanes, so the last digits can differ from the plain
// version.
double SumSquaresSse2(const float* x, int n)
{
  __m128 acc = _mm_setzero_ps();
  int i = 0;
  for (; i + 28 <= n; i += 28)
    for (int k = 0; k < 28; k += 4) {
      const __m128 v = _mm_loadu_ps(x + i + k);
      acc = _mm_add_ps(acc, _mm_mul_ps(v, v));
    }
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    acc = _mm_add_ps(acc, _mm_mul_ps(v, v));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, acc);
  double sum = double(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
  for (; i < n; ++i)
    sum += double(x[i]) * x[i];
  return n > 0 ? sum / n : 0.0;
}

void ScalePlain(const float* src, float* dst, int n, float factor)
{
  for (int i = 0; i < n; ++i)
    dst[i] = src[i] * factor;
}

void ScaleSse2(const float* src, float* dst, int n, float factor)
{
  const __m128 f = _mm_set1_ps(factor);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(src + i), f));
  // The up to three samples left over; windows from Init are multiples of four and leave none.
  ScalePlain(src + i, dst + i, n - i, factor);
}

} // namespace

// The default curve lifts -60 dB by 40 and lowers 0 dB by 10, squeezing a range of 60 dB into one
// of 10, from -20 to -10.
TAudioCompressor::TAudioCompressor()
{
  Knots.build_linear(-60.0f, 0.0f, 40.0f, -10.0f);
}

std::vector<TParamProperty> TAudioCompressor::ParamProperties()
{
  return {ParamCollection("Knots", Knots),
          ParamInt64("window_duration", window_duration),
          ParamFloat("max_gaindB", max_gaindB),
          ParamFloat("gain_incr_ratedB", gain_incr_ratedB),
          ParamFloat("gain_decr_ratedB", gain_decr_ratedB),
          ParamFloat("original_gaindB", original_gaindB),
          ParamBool("use_original_gain", use_original_gain),
          ParamFloat("freeze_belowdB", freeze_belowdB)};
}

TAudioCompressor::TSumProc TAudioCompressor::SumProcFor(TAudioSimd simd)
{
  return simd == TAudioSimd::Sse2 ? SumSquaresSse2 : SumSquaresPlain;
}

TAudioCompressor::TMulProc TAudioCompressor::MulProcFor(TAudioSimd simd)
{
  return simd == TAudioSimd::Sse2 ? ScaleSse2 : ScalePlain;
}

bool TAudioCompressor::Init(TAudioProcessor& processor)
{
  TAudioFilterBase::Init(processor);
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const bool ok = in.format() == AD_LINEAR32F && out.format() == AD_LINEAR32F;
  out.AssignChannelMap(in);
  out.sample_rate = in.sample_rate;
  in.set_own_buffer(true); // keeps the unfinished window between blocks
  // The next stage of a chain reads this output in place, so it needs storage of its own.
  out.set_own_buffer(true);
  const std::int64_t rate = std::max(in.sample_rate, 1);
  // window_duration is in microseconds: 10000 at 44100 Hz gives 441 samples, rounded up to 444.
  std::int64_t n = window_duration * rate / 1000000;
  // At least one group of four samples, so that a window always makes progress.
  n = std::clamp<std::int64_t>((n + 3) / 4 * 4, 4, 1 << 24);
  FWindow_nSample = static_cast<int>(n);
  // Written back to match the rounded window, 10068 in that example, so that the gain steps below
  // fit the real length.
  window_duration = n * 1000000 / rate;
  FGain_Incr_Per_Window = static_cast<float>(double(window_duration) * gain_incr_ratedB / 1000000.0);
  FGain_Decr_Per_Window = static_cast<float>(double(window_duration) * gain_decr_ratedB / 1000000.0);
  // With use_original_gain the ramp starts from the given gain; otherwise the first window that is
  // loud enough sets the gain at once.
  FCurrent_Gain = use_original_gain ? original_gaindB : 0.0f;
  FFirst_window_Received = false;
  // A refused stage stays bypassed: its samples are not float and must not be read as such.
  SetByPass(!ok);
  FSumProc = SumProcFor(AudioSimdLevel());
  FMulProc = MulProcFor(AudioSimdLevel());
  return ok;
}

void TAudioCompressor::Filter(void* sender)
{
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int n = FWindow_nSample;
  // With windows of 444, a block of 1000 samples gives 2 windows and leaves 112 waiting.
  const int w = n > 0 ? in.sample_count() / n : 0;
  if (out.own_buffer() && out.buffer_size() < w * n) out.set_buffer_size(w * n);
  const int channels = in.channel_count();
  for (int k = 0; k < w; ++k) {
    double energy = 0.0;
    for (int c = 0; c < channels; ++c)
      energy += FSumProc(in.float_channel(c) + k * n, n);
    // Each channel adds its mean square, so dividing by the channel count gives the average power:
    // 1.0 is 0 dB, 0.01 is -20 dB. Silence would make the logarithm infinite and gets -160
    // instead.
    const float level = energy > 0.0 ? static_cast<float>(10.0 * std::log10(energy / channels)) : -160.0f;
    // Below this level the gain is held, so that quiet passages do not pull it up.
    if (level >= freeze_belowdB) {
      const float t = Knots.target_gain(level);
      if (use_original_gain || FFirst_window_Received) {
        // Moves by at most one step per window and stops at the target instead of overshooting:
        // from 0 towards 15 dB with a step of 0.5 it becomes 0.5.
        if (t >= FCurrent_Gain)
          FCurrent_Gain = std::min(FCurrent_Gain + FGain_Incr_Per_Window, t);
        else
          FCurrent_Gain = std::max(FCurrent_Gain - FGain_Decr_Per_Window, t);
      } else {
        FCurrent_Gain = t;
      }
      FCurrent_Gain = std::min(FCurrent_Gain, max_gaindB);
      FFirst_window_Received = true;
    }
    // Decibels to an amplitude factor: 20 dB is 10, -20 dB is 0.1. It is constant within a window.
    const float factor = std::pow(10.0f, FCurrent_Gain / 20.0f);
    for (int c = 0; c < channels; ++c) {
      // Channels are paired by definition, not by index; one the output lacks is skipped, though
      // it still counted towards the level.
      TAudioChannelBase* oc = out.channel_def(in.channel(c).fdefinition);
      if (!oc || !oc->sample_buffer) continue;
      const float* src = in.float_channel(c) + k * n;
      float* dst = reinterpret_cast<float*>(oc->sample_buffer) + k * n;
      if (FCurrent_Gain == 0.0f)
        std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(float));
      else
        FMulProc(src, dst, n, factor);
    }
  }
  // Only after the loop, which still reads these samples; the rest stays for the next block.
  if (w > 0) in.SetConsumedSamples(w * n);
  out.set_sample_count(w * n);
  out.Post(sender);
}

void TAudioCompressor::Flush(void* sender)
{
  const int k = Fin_audio->sample_count();
  if (k > 0 && FWindow_nSample > 0) {
    // With 112 samples left and windows of 444 it adds 332, so the output ends up longer than the
    // input by that padding.
    Fin_audio->FillSamples(FWindow_nSample - k % FWindow_nSample);
    Filter(sender);
  }
}

} // namespace qv
