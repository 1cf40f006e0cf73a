/*
 * Changes the sample rate of float audio with a bank of precomputed filters, one row for each
 * fraction of an input sample. init builds the bank and a fixed-point read position; resample
 * walks that position over one channel and picks a row for each output; compensate alters the step
 * for a limited stretch. The chain filter runs the channels from one shared state and saves the
 * new state only with the last, so they stay aligned. Until init has run, resample yields nothing.
 */
#include "audio/polyphase_resampler.h"

#include "audio/audio_chain.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <numbers>

namespace qv {

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x)
{
  // Each term is the one before times (x*x/4)/(k*k); the loop ends when a term no longer changes
  // the sum.
  double v = 1.0, lastsum = 0.0, t = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 50 && v != lastsum; ++k) {
    lastsum = v;
    t *= q / (double(k) * double(k));
    v += t;
  }
  return v;
}

// Keys cubic convolution kernel (a = -0.5) over |t| < 2.
double Cubic(double t)
{
  const double a = -0.5;
  const double x = std::fabs(t);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
  return 0.0;
}

} // namespace

void TPolyphaseResampler::init(int out_rate, int in_rate, int filter_size, int phase_shift, bool linear,
                               double cutoff, int window_type)
{
  init(out_rate, in_rate, filter_size, phase_shift, linear, cutoff, window_type, AudioSimdLevel());
}

void TPolyphaseResampler::init(int out_rate, int in_rate, int filter_size, int phase_shift, bool linear,
                               double cutoff, int window_type, TAudioSimd simd)
{
  phase_shift = std::clamp(phase_shift, 0, 16);
  out_rate = std::max(out_rate, 1);
  in_rate = std::max(in_rate, 1);
  const int phases = 1 << phase_shift;
  Fphase_shift = phase_shift;
  Fphase_mask = phases - 1;
  Flinear = linear;
  // A lower output rate takes factor below 1, which narrows the sinc and lengthens the filter to
  // match: 48000 to 44100 with cutoff 1 gives 0.91875, so filter_size 16 becomes ceil(17.4) = 18
  // taps.
  const double factor = std::min(double(out_rate) * cutoff / double(in_rate), 1.0);
  const int L = std::max(static_cast<int>(std::ceil(double(filter_size) / factor)), 1);
  Ffilter_length = L;
  Ffilter_bank.assign(static_cast<std::size_t>(phases + 1) * static_cast<std::size_t>(L), 0.0f);

  const int centre = (L - 1) / 2;
  const double pi = std::numbers::pi;
  std::vector<double> taps(static_cast<std::size_t>(L));
  for (int p = 0; p < phases; ++p) {
    double norm = 0.0;
    for (int i = 0; i < L; ++i) {
      const double t = double(i - centre) - double(p) / double(phases);
      double y;
      if (window_type == 0) {
        y = Cubic(t);
      } else {
        const double x = pi * t * factor;
        y = x == 0.0 ? 1.0 : std::sin(x) / x;
        if (window_type >= 2) {
          // w spans about -1 to 1 over the window. With an odd L the first tap can pass the edge
          // (L = 17 reaches about -1.06 in the last phases), hence the clamp before the square
          // root.
          const double w = 2.0 * x / (factor * L * pi);
          y *= BesselI0(double(window_type) * std::sqrt(std::max(1.0 - w * w, 0.0)));
        } else {
          const double w = 2.0 * x / (factor * L) + pi;
          y *=
              0.3635819 - 0.4891775 * std::cos(w) + 0.1365995 * std::cos(2 * w) - 0.0106411 * std::cos(3 * w);
        }
      }
      taps[static_cast<std::size_t>(i)] = y;
      norm += y;
    }
    float* row = &Ffilter_bank[static_cast<std::size_t>(p) * static_cast<std::size_t>(L)];
    // Dividing by the sum gives each phase unit gain for a constant signal; otherwise the level
    // would ripple from phase to phase.
    for (int i = 0; i < L; ++i)
      row[i] = static_cast<float>(norm != 0.0 ? taps[static_cast<std::size_t>(i)] / norm : 0.0);
  }
  // The extra row is row 0 shifted by one tap, for interpolating past the last phase.
  float* extra = &Ffilter_bank[static_cast<std::size_t>(phases) * static_cast<std::size_t>(L)];
  for (int i = 1; i < L; ++i)
    extra[i] = Ffilter_bank[static_cast<std::size_t>(i - 1)];
  extra[0] = Ffilter_bank[static_cast<std::size_t>(L - 1)];

  // Each output advances by Fdst_incr / Fsrc_incr phases. For 44100 to 48000 with 1024 phases that
  // is 45158400 / 48000 = 940 with a remainder of 38400, which resample carries in frac.
  Fsrc_incr = out_rate;
  Fideal_dst_incr = Fdst_incr = in_rate * phases;
  // Starts centre samples before the input so that the middle tap of the first output falls on
  // sample 0.
  Findex = -(phases * centre);
  Ffrac = 0;
  Fcompensation_distance = 0;
  Fsse2 = simd == TAudioSimd::Sse2;
}

float TPolyphaseResampler::Dot(const float* src, const float* row) const
{
  const int L = Ffilter_length;
  // The vector path sums in float and the plain path in double, so results can differ in the last
  // bits.
  if (Fsse2) {
    __m128 acc = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= L; i += 4)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(src + i), _mm_loadu_ps(row + i)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    float v = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < L; ++i)
      v += src[i] * row[i];
    return v;
  }
  double v = 0.0;
  for (int i = 0; i < L; ++i)
    v += double(src[i]) * double(row[i]);
  return static_cast<float>(v);
}

int TPolyphaseResampler::resample(const float* src, float* dst, int src_size, int& consumed, int dst_size,
                                  bool update_ctx)
{
  consumed = 0;
  if (Ffilter_bank.empty()) return 0;
  const int L = Ffilter_length;
  int index = Findex;
  int frac = Ffrac;
  int dst_incr_frac = Fdst_incr % Fsrc_incr;
  int dst_incr = Fdst_incr / Fsrc_incr;
  int compensation_distance = Fcompensation_distance;
  int n = 0;
  for (; n < dst_size; ++n) {
    const float* row =
        &Ffilter_bank[static_cast<std::size_t>(L) * static_cast<std::size_t>(index & Fphase_mask)];
    // The shift rounds down for a negative index too, so s is the first sample under the filter
    // and the masked bits are its phase.
    const int s = index >> Fphase_shift;
    // Every tap needs its sample, also at the stream start, where the taps before the
    // first sample read its mirror image.
    if (s + L > src_size) break;
    float val;
    // With L = 16 the first output has s = -7 and reads samples 7 down to 0, then 1 to 8. The
    // linear setting has no effect here.
    if (s < 0) {
      double v = 0.0;
      for (int i = 0; i < L; ++i)
        v += double(src[std::abs(s + i)]) * double(row[i]);
      val = static_cast<float>(v);
    } else if (Flinear) {
      const float v1 = Dot(src + s, row);
      const float v2 = Dot(src + s, row + L);
      val = v1 + (v2 - v1) * static_cast<float>(double(frac) / double(Fsrc_incr));
    } else {
      val = Dot(src + s, row);
    }
    dst[n] = val;
    frac += dst_incr_frac;
    index += dst_incr;
    if (frac >= Fsrc_incr) {
      frac -= Fsrc_incr;
      index++;
    }
    if (n + 1 == compensation_distance) {
      compensation_distance = 0;
      dst_incr_frac = Fideal_dst_incr % Fsrc_incr;
      dst_incr = Fideal_dst_incr / Fsrc_incr;
    }
  }
  // Whole samples go to consumed and the phase stays: index 2500 with 1024 phases gives 2 consumed
  // and 452 kept. A negative index consumes nothing and is kept as it is.
  consumed = std::max(index, 0) >> Fphase_shift;
  if (index >= 0) index &= Fphase_mask;
  if (update_ctx) {
    if (compensation_distance) compensation_distance -= n;
    Fcompensation_distance = std::max(compensation_distance, 0);
    Ffrac = frac;
    Findex = index;
    Fdst_incr = dst_incr_frac + Fsrc_incr * dst_incr;
  }
  return n;
}

void TPolyphaseResampler::compensate(std::int64_t sample_delta, std::int64_t compensation_distance)
{
  if (compensation_distance <= 0) {
    Fcompensation_distance = 0;
    Fdst_incr = Fideal_dst_incr;
    return;
  }
  Fcompensation_distance = static_cast<int>(compensation_distance);
  // A positive sample_delta makes the step smaller, so input is used up more slowly: 10 over 1000
  // outputs turns 45158400 into 44706816.
  const double step = double(Fideal_dst_incr) * double(sample_delta) / double(compensation_distance);
  Fdst_incr = Fideal_dst_incr - static_cast<int>(std::nearbyint(step));
}

bool TAudioResampler::Init(TAudioProcessor& processor)
{
  TAudioFilterBase::Init(processor);
  FResample.reset();
  if (Fin_audio->format() != AD_LINEAR32F || Fout_audio->format() != AD_LINEAR32F) return false;
  Fout_audio->AssignChannelMap(*Fin_audio);
  Fout_audio->relation = Fin_audio->relation;
  // With equal or unset rates no resampler is made, and Filter and Flush then return at once.
  const bool bypass = Fout_audio->sample_rate == Fin_audio->sample_rate || Fin_audio->sample_rate <= 0 ||
                      Fout_audio->sample_rate <= 0;
  SetByPass(bypass);
  if (!bypass) {
    FResample = std::make_unique<TPolyphaseResampler>();
    FResample->init(Fout_audio->sample_rate, Fin_audio->sample_rate, 16, 10, false, 1.0, 12);
    Fin_audio->set_own_buffer(true);
    Fout_audio->set_own_buffer(true);
  } else {
    Fout_audio->sample_rate = Fin_audio->sample_rate;
    Fin_audio->set_own_buffer(false);
    Fout_audio->set_own_buffer(false);
  }
  return true;
}

void TAudioResampler::Filter(void* sender)
{
  if (!FResample) return;
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const std::int64_t n_max64 = std::int64_t{in.sample_count()} * out.sample_rate / in.sample_rate;
  const int n_max = static_cast<int>(std::min<std::int64_t>(n_max64, INT32_MAX / 8));
  if (out.own_buffer() && out.buffer_size() < n_max) out.set_buffer_size(n_max);
  int n = n_max;
  int consumed = 0;
  const int channels = std::min(in.channel_count(), out.channel_count());
  // Each channel starts from the same saved position and so yields the same count. Saving the
  // state before the last channel would shift the later ones in time.
  for (int c = 0; c < channels; ++c)
    n = FResample->resample(in.float_channel(c), out.float_channel(c), in.sample_count(), consumed, n,
                            c == channels - 1);
  if (channels == 0) n = 0;
  if (consumed > 0) in.SetConsumedSamples(std::min(consumed, in.sample_count()));
  out.set_sample_count(n);
  out.Post(sender);
}

void TAudioResampler::Flush(void* sender)
{
  if (!FResample || Fin_audio->sample_count() <= 0) return;
  // resample stops once a full window no longer fits, so a window's length is requested here to
  // let the last real samples out. The count is cleared afterwards so that they are not filtered
  // again.
  Fin_audio->FillSamples(FResample->filterbank_window_size());
  Filter(sender);
  Fin_audio->set_sample_count(0);
}

} // namespace qv
