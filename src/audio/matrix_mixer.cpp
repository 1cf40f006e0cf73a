/*
 * Mixes planar float audio from one speaker layout into another with a different channel count.
 * Init builds a gain matrix over speaker positions, cuts it down to the channels really present as
 * M, and picks a kernel for the two counts. Filter then runs that kernel on each block and posts
 * the result. The levels and gains are read in Init, so a changed value is heard only after Init
 * has run again.
 */
#include "audio/matrix_mixer.h"

#include "audio/audio_chain.h"

#include <cmath>
#include <emmintrin.h>
#include <utility>

namespace qv {

namespace {

constexpr float k3 = 0.70794578438413791f; // -3 dB

constexpr int FL = SP_FRONT_LEFT, FR = SP_FRONT_RIGHT, FC = SP_FRONT_CENTER, LFE = SP_LOW_FREQUENCY;
constexpr int BL = SP_BACK_LEFT, BR = SP_BACK_RIGHT, SL = SP_SIDE_LEFT, SR = SP_SIDE_RIGHT;

// Folds every relation but the two matrix-encoded ones into CHR_NONE, so BuildGainMatrix can
// choose its branch by comparing with that one value.
CHANNEL_RELATION MatrixRelation(CHANNEL_RELATION r)
{
  return (r == CHR_DOLBY || r == CHR_DOLBY2) ? r : CHR_NONE;
}

// Fully unrolled over channels by the compiler: each partial sum is a float.
template <int NI, int NO>
void MixKernel(const TMatrixMixer::TCoefficients& m, const float* const* ip, float* const* op, unsigned n)
{
  // The local copy has a size fixed by the template and cannot alias the float outputs, so the
  // compiler need not reload coefficients after each store.
  float c[NI][NO];
  for (int i = 0; i < NI; ++i)
    for (int j = 0; j < NO; ++j)
      c[i][j] = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  for (unsigned k = 0; k < n; ++k) {
    float x[NI];
    for (int i = 0; i < NI; ++i)
      x[i] = ip[i][k];
    for (int j = 0; j < NO; ++j) {
      // Starting from the first product instead of zero keeps the order of operations equal to
      // that of the SSE2 form.
      float acc = x[0] * c[0][j];
      for (int i = 1; i < NI; ++i)
        acc += x[i] * c[i][j];
      op[j][k] = acc;
    }
  }
}

// Stereo to six channels, four samples per step, with the same float operations.
void MixKernel2x6Sse2(const TMatrixMixer::TCoefficients& m, const float* const* ip, float* const* op,
                      unsigned n)
{
  __m128 c0[6], c1[6];
  for (int j = 0; j < 6; ++j) {
    c0[j] = _mm_set1_ps(m[0][static_cast<std::size_t>(j)]);
    c1[j] = _mm_set1_ps(m[1][static_cast<std::size_t>(j)]);
  }
  unsigned k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 a = _mm_loadu_ps(ip[0] + k);
    const __m128 b = _mm_loadu_ps(ip[1] + k);
    for (int j = 0; j < 6; ++j)
      _mm_storeu_ps(op[j] + k, _mm_add_ps(_mm_mul_ps(a, c0[j]), _mm_mul_ps(b, c1[j])));
  }
  // The plain kernel counts from zero, so the pointers move past the vector part: with n = 10 the
  // loop above handles 8 samples and this call the last 2.
  const float* tail_in[2] = {ip[0] + k, ip[1] + k};
  float* tail_out[6];
  for (int j = 0; j < 6; ++j)
    tail_out[j] = op[j] + k;
  MixKernel<2, 6>(m, tail_in, tail_out, n - k);
}

template <std::size_t... I>
constexpr std::array<TMatrixMixer::TKernel, 64> MakeKernels(std::index_sequence<I...>)
{
  return {{&MixKernel<int(I / 8) + 1, int(I % 8) + 1>...}};
}

constexpr std::array<TMatrixMixer::TKernel, 64> kKernels = MakeKernels(std::make_index_sequence<64>{});

} // namespace

// The header zeroes both arrays, which would mute every position, so they are set to unity here.
TMatrixMixer::TMatrixMixer()
{
  finput_gains.fill(1.0f);
  foutput_gains.fill(1.0f);
}

std::vector<TParamProperty> TMatrixMixer::ParamProperties()
{
  return {ParamBool("normalize_matrix", normalize_matrix),
          ParamBool("voice_control", voice_control),
          ParamBool("expand_stereo", expand_stereo),
          ParamFloat("center_level", center_level),
          ParamFloat("side_level", side_level),
          ParamFloat("back_level", back_level),
          ParamFloat("lfe_level", lfe_level),
          ParamFloat("gain", gain)};
}

// Returns null for counts outside 1..8, which Init turns into a failure; the check also keeps the
// table index below 64.
TMatrixMixer::TKernel TMatrixMixer::KernelFor(int inputs, int outputs, TAudioSimd simd)
{
  if (inputs < 1 || inputs > kMaxChannels || outputs < 1 || outputs > kMaxChannels) return nullptr;
  if (inputs == 2 && outputs == 6 && simd == TAudioSimd::Sse2) return MixKernel2x6Sse2;
  return kKernels[static_cast<std::size_t>((inputs - 1) * 8 + (outputs - 1))];
}

// Rows are input positions and columns output positions. The matrix starts at zero, so a route
// that no rule below sets stays silent, and later rules may overwrite earlier ones.
TMatrixMixer::TGainMatrix TMatrixMixer::BuildGainMatrix(const TAudioIO& in, const TAudioIO& out) const
{
  TGainMatrix G{};
  const int inF = in.front_channel_count(), inS = in.side_channel_count(), inB = in.back_channel_count();
  const int outF = out.front_channel_count(), outS = out.side_channel_count(),
            outB = out.back_channel_count();
  const CHANNEL_RELATION inRel = MatrixRelation(in.relation);
  const CHANNEL_RELATION outRel = MatrixRelation(out.relation);
  const float c = center_level, s = side_level, b = back_level, l = lfe_level;
  auto g = [&G](int p, int q) -> float& {
    return G[static_cast<std::size_t>(p)][static_cast<std::size_t>(q)];
  };

  if (inRel != CHR_NONE && outRel != CHR_NONE) {
    g(FL, FL) = 1;
    g(FR, FR) = 1;
  } else if (outRel != CHR_NONE) {
    if (inF >= 2) {
      g(FL, FL) = 1;
      g(FR, FR) = 1;
    }
    // The centre goes to both sides at -3 dB, which keeps its total power: 0.708 squared, twice,
    // is about 1.
    if (inF != 2) g(FC, FL) = g(FC, FR) = k3 * c;
    if (inS == 2 && outRel == CHR_DOLBY2) {
      // The surrounds enter the two outputs with opposite signs. The squares of 0.866 and 0.5 add
      // up to 1, so each surround keeps its power while leaning to its own side.
      g(SL, FL) = -0.866f * s;
      g(SR, FL) = -0.5f * s;
      g(SL, FR) = 0.5f * s;
      g(SR, FR) = 0.866f * s;
    } else if (inS == 2 && outRel == CHR_DOLBY) {
      g(SL, FL) = g(SR, FL) = -s;
      g(SL, FR) = g(SR, FR) = s;
    }
  } else {
    // Positions found in both layouts pass straight through. LFE is missing here because it has
    // its own rules further down.
    const std::pair<int, float> same[] = {{FL, 1.0f}, {FR, 1.0f}, {FC, c}, {SL, s},
                                          {SR, s},    {BL, b},    {BR, b}};
    for (const auto& [p, v] : same)
      if (in.have_channel(p) && out.have_channel(p)) g(p, p) = v;
    if (outF == 1 && inF > 1) g(FL, FL) = g(FR, FL) = 1;
    if (outF == 2 && inF != 2) g(FC, FL) = g(FC, FR) = k3 * c;
    if (outS == 0 && inS == 2) {
      if (outF == 1) {
        g(SL, FL) = g(SR, FL) = s;
      } else {
        g(SL, FL) = s;
        g(SR, FR) = s;
      }
    }
    if (inB == 2 && outB == 0 && outS == 2) g(BL, SL) = g(BR, SR) = k3 * b;
    if (inB == 2 && outB == 1) g(BL, BL) = g(BR, BL) = k3 * b;

    const bool E = expand_stereo && inS == 0;
    const bool V = voice_control && inF == 2;
    if (E || V) {
      if (V && outF != 2) g(FL, FC) = g(FR, FC) = k3 * c;
      // The sides get half the difference of left and right, in opposite phase, so content equal
      // in both channels cancels out of them.
      if (E && inF == 2 && outS == 2) {
        g(FL, SL) = 0.5f * s;
        g(FR, SL) = -0.5f * s;
        g(FL, SR) = -0.5f * s;
        g(FR, SR) = 0.5f * s;
      }
      if (E && inF == 2 && outB == 1) {
        g(FL, BL) = b;
        g(FR, BL) = -b;
      } else if (E && inF == 2 && outB == 2) {
        g(FL, BL) = 0.66f * b;
        g(FR, BL) = -0.66f * b;
        g(FL, BR) = -0.66f * b;
        g(FR, BR) = 0.66f * b;
      }
      if (inF != 1) {
        // Here x scales the common part (L + R) / 2 and y the difference (L - R) / 2. With s = 0.5
        // and V off the direct gain is 0.75 and the cross gain 0.25; with both factors at 1 the
        // pair passes unchanged.
        const float y = E ? s : 1.0f;
        const float x = V ? c : 1.0f;
        g(FL, FL) = g(FR, FR) = (y + x) / 2;
        g(FR, FL) = g(FL, FR) = -(y - x) / 2;
      }
    }
  }

  const bool inLfe = in.have_channel(LFE), outLfe = out.have_channel(LFE);
  if (inLfe && outLfe) {
    g(LFE, LFE) = l;
  } else if (inLfe && out.channel_count() > 0) {
    // Without an LFE output the channel is shared out by the root of the output count: for stereo
    // each side gets 0.707 times the level.
    const float gl = static_cast<float>(1.0 / std::sqrt(double(out.channel_count()))) * l;
    for (int q : {FL, FR, SL, SR})
      if (out.have_channel(q)) g(LFE, q) = gl;
    if (out.have_channel(FC) && outF == 1) g(LFE, FC) = l;
  } else if (outLfe && in.channel_count() > 0) {
    const float gl = static_cast<float>(1.0 / (2.0 * std::sqrt(double(in.channel_count())))) * l;
    for (int p : {FL, FR, SL, SR})
      if (in.have_channel(p)) g(p, LFE) = gl;
  }

  if (normalize_matrix) {
    // The largest column sum of absolute gains is the worst peak that full-scale input can cause.
    // Side, LFE and centre folded into stereo at unity levels give 1 + 1 + 0.707 + 0.708 = 3.415,
    // so all gains shrink by 0.293. A sum below 1 scales them up instead.
    float m = 0.0f;
    for (int q = 0; q < SPEAKER_POSITION_COUNT; ++q) {
      float sum = 0.0f;
      for (int p = 0; p < SPEAKER_POSITION_COUNT; ++p)
        sum += std::fabs(g(p, q));
      m = std::max(m, sum);
    }
    if (m > 0.0f) {
      const float k = 1.0f / m;
      for (auto& row : G)
        for (float& v : row)
          v *= k;
    }
  }
  return G;
}

bool TMatrixMixer::Init(TAudioProcessor& processor)
{
  TAudioFilterBase::Init(processor);
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  if (in.format() != AD_LINEAR32F || out.format() != AD_LINEAR32F) return false;
  out.sample_rate = in.sample_rate;
  // Equal counts take the bypass before any matrix is built, so the levels and gains play no part
  // there.
  if (in.channel_count() == out.channel_count()) {
    SetByPass(true);
    out.set_own_buffer(false);
    return true;
  }
  Fconverter = KernelFor(in.channel_count(), out.channel_count(), AudioSimdLevel());
  if (!Fconverter) return false;
  SetByPass(false);
  out.set_own_buffer(true);

  const TGainMatrix G = BuildGainMatrix(in, out);
  // Clearing first matters on a repeated Init: channels skipped below for an out-of-range position
  // keep zero coefficients and stay silent.
  M = {};
  for (int i = 0; i < in.channel_count(); ++i) {
    const int p = in.channel(i).fdefinition;
    if (p < 0 || p >= SPEAKER_POSITION_COUNT) continue;
    for (int j = 0; j < out.channel_count(); ++j) {
      const int q = out.channel(j).fdefinition;
      if (q < 0 || q >= SPEAKER_POSITION_COUNT) continue;
      // These gains come after normalisation, so values above 1 can push the output past full
      // scale again.
      M[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
          output_gains(q) * (input_gains(p) * G[static_cast<std::size_t>(p)][static_cast<std::size_t>(q)]) *
          gain;
    }
  }
  return true;
}

void TMatrixMixer::Filter(void* sender)
{
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int n = in.sample_count();
  // The buffer only grows, and this must precede the float_channel calls below, since a resize may
  // move the planes.
  if (out.own_buffer() && out.buffer_size() < n) out.set_buffer_size(n);
  const float* ip[kMaxChannels] = {};
  float* op[kMaxChannels] = {};
  for (int i = 0; i < in.channel_count(); ++i)
    ip[i] = in.float_channel(i);
  for (int j = 0; j < out.channel_count(); ++j)
    op[j] = out.float_channel(j);
  // An empty block skips the kernel but is still posted downstream.
  if (n > 0 && Fconverter) Fconverter(M, ip, op, static_cast<unsigned>(n));
  out.set_sample_count(n);
  in.set_sample_count(0);
  out.Post(sender);
}

} // namespace qv
