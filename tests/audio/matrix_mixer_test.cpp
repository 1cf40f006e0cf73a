/*
 * Tests the channel mixer in two ways against one table of expected coefficients. The first test
 * reads the matrix that Init calculates, the second sends tones through the chain and measures
 * what arrives, so an error in the kernel shows even when the matrix is right. Further tests cover
 * layouts that are refused or passed through, and compare the vector kernel with the plain one.
 */
#include "audio/audio_test_support.h"
#include "audio/matrix_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace qv {
namespace {

constexpr int FL = SP_FRONT_LEFT, FR = SP_FRONT_RIGHT, FC = SP_FRONT_CENTER, LFE = SP_LOW_FREQUENCY;
constexpr int BL = SP_BACK_LEFT, BR = SP_BACK_RIGHT, SL = SP_SIDE_LEFT, SR = SP_SIDE_RIGHT;

using Coefficients = std::map<std::pair<int, int>, double>; // (input position, output position)

// One layout pair with the gains it must produce. The parameters are applied before Init, and an
// empty list keeps the mixer's defaults.
struct MixCase
{
  const char* what;
  std::uint32_t in_mask, out_mask;
  Coefficients expected; // every pair not listed is 0
  std::vector<std::string> parameters = {};
};

// With normalisation the largest sum of absolute gains into one output becomes 1, and the other
// outputs are scaled by the same factor. For 5.1 to stereo the left sum is 1 + 0.70795 + 1 +
// 0.70711 = 3.41506; dividing by it gives 0.29282 for front and side, 0.20730 for the center and
// 0.20706 for the LFE. For stereo to 5.1 the center has the largest sum, 2 * 0.70795, so the
// fronts drop to 0.70627. The sides there take the difference of left and right, hence the
// negative signs.
std::vector<MixCase> Cases()
{
  return {
      {"5.1 to stereo",
       0x60F,
       0x3,
       {{{FL, FL}, 0.29282},
        {{FC, FL}, 0.20730},
        {{SL, FL}, 0.29282},
        {{LFE, FL}, 0.20706},
        {{FR, FR}, 0.29282},
        {{FC, FR}, 0.20730},
        {{SR, FR}, 0.29282},
        {{LFE, FR}, 0.20706}}},
      {"stereo to 5.1",
       0x3,
       0x60F,
       {{{FL, FL}, 0.70627},
        {{FR, FR}, 0.70627},
        {{FL, FC}, 0.5},
        {{FR, FC}, 0.5},
        {{FL, SL}, 0.35313},
        {{FR, SL}, -0.35313},
        {{FL, SR}, -0.35313},
        {{FR, SR}, 0.35313},
        {{FL, LFE}, 0.24970},
        {{FR, LFE}, 0.24970}}},
      {"quad to stereo", 0x33, 0x3, {{{FL, FL}, 1.0}, {{FR, FR}, 1.0}}},
      {"stereo to mono", 0x3, 0x4, {{{FL, FC}, 0.5}, {{FR, FC}, 0.5}}},
      {"mono to stereo", 0x4, 0x3, {{{FC, FL}, 1.0}, {{FC, FR}, 1.0}}},
      {"stereo to mono unnormalised",
       0x3,
       0x4,
       {{{FL, FC}, 0.70795}, {{FR, FC}, 0.70795}},
       {"TMatrixMixer.normalize_matrix=False"}},
      // Seven-and-LFE sources: the backs fold into the sides of 5.1 ...
      {"7.1 to 5.1",
       0x63F,
       0x60F,
       {{{FL, FL}, 0.58550},
        {{FR, FR}, 0.58550},
        {{FC, FC}, 0.58550},
        {{LFE, LFE}, 0.58550},
        {{SL, SL}, 0.58550},
        {{SR, SR}, 0.58550},
        {{BL, SL}, 0.41450},
        {{BR, SR}, 0.41450}}},
      // ... and, as for quad, do not reach a stereo pair.
      {"7.1 to stereo",
       0x63F,
       0x3,
       {{{FL, FL}, 0.29282},
        {{FC, FL}, 0.20730},
        {{SL, FL}, 0.29282},
        {{LFE, FL}, 0.20706},
        {{FR, FR}, 0.29282},
        {{FC, FR}, 0.20730},
        {{SR, FR}, 0.29282},
        {{LFE, FR}, 0.20706}}},
  };
}

TEST(MatrixMixer, CoefficientsOfTheStandardLayouts)
{
  for (const auto& c : Cases()) {
    TAudioProcessorChain chain;
    TAudioProcessor& p = chain.Add();
    p.set_filter_name("TMatrixMixer");
    // The filter object exists as soon as its name is set, so it can take parameters before Init.
    p.filter()->SetParameters(c.parameters);
    p.Audio_Out().set_format(AD_LINEAR32F);
    p.Audio_Out().set_mask(c.out_mask);
    TAudioIO& in = *chain.in_pin();
    in.set_format(AD_LINEAR32F);
    in.set_mask(c.in_mask);
    in.sample_rate = 48000;
    // Init calculates the matrix from both layouts, so the coefficients are read only after it.
    ASSERT_TRUE(chain.Init()) << c.what;
    auto& mixer = static_cast<TMatrixMixer&>(*p.filter());
    const TAudioIO& out = p.Audio_Out();
    for (int i = 0; i < in.channel_count(); ++i)
      for (int j = 0; j < out.channel_count(); ++j) {
        // The lookup goes by speaker position and not by index, so the table does not depend on
        // the channel order.
        const auto key = std::make_pair(in.channel(i).fdefinition, out.channel(j).fdefinition);
        const auto it = c.expected.find(key);
        // A pair that the table lacks must be 0. The tolerance fits the table's five decimals.
        EXPECT_NEAR(mixer.coefficient(i, j), it == c.expected.end() ? 0.0 : it->second, 5e-5)
            << c.what << " in " << key.first << " out " << key.second;
      }
  }
}

// Each input gets its own frequency, so one output can be split into the shares of the inputs. For
// 5.1 to stereo the center is input 2 with 1700 Hz; it reaches the left output at about 0.0518,
// and dividing by the 0.25 it was sent with gives 0.2073.
TEST(MatrixMixer, OneToneEachInputMeasuredInEveryOutput)
{
  for (const auto& c : Cases()) {
    TAudioProcessorChain chain;
    TAudioProcessor& p = chain.Add();
    p.set_filter_name("TMatrixMixer");
    p.filter()->SetParameters(c.parameters);
    p.Audio_Out().set_format(AD_LINEAR32F);
    p.Audio_Out().set_mask(c.out_mask);
    TAudioIO& in = *chain.in_pin();
    in.set_format(AD_LINEAR32F);
    in.set_mask(c.in_mask);
    in.sample_rate = 48000;
    ASSERT_TRUE(chain.Init());
    test::TPlanarSink sink;
    // The output pin is the last processor's output, so the sink is attached after the chain is
    // built.
    sink.Attach(*chain.out_pin());

    // One second of sound: 300 Hz and its steps of 700 Hz then fit in whole cycles, which keeps
    // the tones from leaking into each other's measurement.
    const std::size_t n = 48000;
    std::vector<std::vector<float>> tones;
    std::vector<const void*> planes;
    for (int i = 0; i < in.channel_count(); ++i)
      tones.push_back(test::Sine(n, 300.0 + 700.0 * i, 48000, 0.25));
    for (const auto& t : tones)
      planes.push_back(t.data());
    // Two blocks, so that the kernel runs on a split stream.
    chain.SubmitPlanes(nullptr, planes, 1000);
    // The planes are untyped pointers, so the cast makes the step 1000 floats and not 1000 bytes.
    for (auto& pl : planes)
      pl = static_cast<const float*>(pl) + 1000;
    chain.SubmitPlanes(nullptr, planes, static_cast<unsigned>(n - 1000));

    const TAudioIO& out = *chain.out_pin();
    ASSERT_EQ(sink.channels.size(), static_cast<std::size_t>(out.channel_count()));
    for (int j = 0; j < out.channel_count(); ++j) {
      ASSERT_EQ(sink.channels[static_cast<std::size_t>(j)].size(), n);
      for (int i = 0; i < in.channel_count(); ++i) {
        const auto it = c.expected.find({in.channel(i).fdefinition, out.channel(j).fdefinition});
        // A measured amplitude has no sign, so the negative side gains are compared by magnitude.
        const double want = it == c.expected.end() ? 0.0 : std::fabs(it->second);
        const double got = test::ToneAmplitude(sink.channels[static_cast<std::size_t>(j)].data(), n,
                                               300.0 + 700.0 * i, 48000) /
                           0.25;
        EXPECT_NEAR(got, want, 1e-4) << c.what << " input " << i << " output " << j;
      }
    }
  }
}

// ByPass is true in all three cases, so it is the result of Init that tells a refusal from a
// pass-through. Two inputs to two outputs pass through even though the positions differ, because
// the equal count decides.
TEST(MatrixMixer, RefusedAndPassThroughLayouts)
{
  struct Case
  {
    const char* what;
    int in_channels;
    std::uint32_t out_mask;
    AUDIO_DATA_FORMAT format;
    bool ok, bypass;
  };
  const Case cases[] = {
      {"nine inputs", 9, 0x3, AD_LINEAR32F, false, true},
      {"integer samples", 2, 0x4, AD_PCM16LE, false, true},
      {"same count, other positions", 2, 0x600, AD_LINEAR32F, true, true},
  };
  for (const auto& c : cases) {
    TAudioProcessorChain chain;
    TAudioProcessor& p = chain.Add();
    p.set_filter_name("TMatrixMixer");
    p.Audio_Out().set_format(AD_LINEAR32F);
    p.Audio_Out().set_mask(c.out_mask);
    TAudioIO& in = *chain.in_pin();
    in.set_format(c.format);
    // The channels are added one by one because the case is about their number; the positions are
    // simply 0, 1, 2 and so on.
    for (int i = 0; i < c.in_channels; ++i)
      in.AddChannel(i);
    in.sample_rate = 48000;
    EXPECT_EQ(chain.Init(), c.ok) << c.what;
    EXPECT_EQ(p.filter()->ByPass(), c.bypass) << c.what;
  }
}

// Calls the kernels directly, without a chain, with a random matrix that has no zero entries to
// hide a swapped index. The results must be equal bit for bit.
TEST(MatrixMixer, VectorStereoToSixMatchesPlain)
{
  TMatrixMixer::TCoefficients m{};
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-1, 1);
  for (auto& row : m)
    for (auto& v : row)
      v = dist(rng);
  // The lengths include zero and values that are not multiples of four, so the samples left over
  // after the vector steps are compared too.
  for (unsigned n : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 1001u}) {
    std::vector<float> l(n), r(n);
    for (auto& v : l)
      v = dist(rng);
    for (auto& v : r)
      v = dist(rng);
    const float* ip[2] = {l.data(), r.data()};
    std::vector<std::vector<float>> a(6, std::vector<float>(n)), b = a;
    float* oa[6];
    float* ob[6];
    for (int j = 0; j < 6; ++j) {
      oa[j] = a[static_cast<std::size_t>(j)].data();
      ob[j] = b[static_cast<std::size_t>(j)].data();
    }
    TMatrixMixer::KernelFor(2, 6, TAudioSimd::Plain)(m, ip, oa, n);
    TMatrixMixer::KernelFor(2, 6, TAudioSimd::Sse2)(m, ip, ob, n);
    EXPECT_EQ(a, b) << n;
  }
  // Nine inputs have no kernel, in line with the refused layout above, while eight by eight is
  // still served.
  EXPECT_EQ(TMatrixMixer::KernelFor(9, 2, TAudioSimd::Plain), nullptr);
  EXPECT_NE(TMatrixMixer::KernelFor(8, 8, TAudioSimd::Plain), nullptr);
}

} // namespace
} // namespace qv
