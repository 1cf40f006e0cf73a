#include "audio/audio_compressor.h"
#include "audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace qv {
namespace {

struct CompressorRig
{
  TAudioProcessorChain chain;
  TAudioCompressor* comp = nullptr;
  test::TPlanarSink sink;

  explicit CompressorRig(int rate, const std::vector<std::string>& parameters = {}, std::uint32_t mask = 0x4)
  {
    TAudioProcessor& p = chain.Add();
    p.set_filter_name("TAudioCompressor");
    comp = static_cast<TAudioCompressor*>(p.filter());
    // Overrides first: the first line of a key wins. The rest keeps the defaults, the
    // curve included (a text without its count line would empty it).
    std::vector<std::string> lines = parameters;
    for (const auto& line : comp->Parameters())
      lines.push_back(line);
    comp->SetParameters(lines);
    p.Audio_Out().set_format(AD_LINEAR32F);
    TAudioIO& in = *chain.in_pin();
    in.set_format(AD_LINEAR32F);
    in.set_mask(mask);
    in.sample_rate = rate;
    EXPECT_TRUE(chain.Init());
    sink.Attach(*chain.out_pin());
  }

  // Feeds `windows` windows of a constant at the given level (dB of full scale).
  void Feed(int windows, double level_db)
  {
    const auto n = static_cast<std::size_t>(comp->window_samples() * windows);
    std::vector<float> x(n, static_cast<float>(std::pow(10.0, level_db / 20.0)));
    chain.Submit(nullptr, x.data(), static_cast<unsigned>(n));
  }
};

TEST(AudioCompressor, WindowFollowsTheSampleRate)
{
  struct Case
  {
    int rate, samples;
    std::int64_t duration;
  };
  for (const Case& c : {Case{48000, 960, 20000}, Case{44100, 884, 20045}, Case{32000, 640, 20000}}) {
    CompressorRig rig(c.rate);
    EXPECT_EQ(rig.comp->window_samples(), c.samples);
    EXPECT_EQ(rig.comp->window_duration, c.duration);
    EXPECT_EQ(rig.chain.out_pin()->sample_rate, c.rate);
  }
  // A window too short for one group of four samples still makes progress.
  CompressorRig tiny(48000, {"TAudioCompressor.window_duration=1"});
  EXPECT_EQ(tiny.comp->window_samples(), 4);
}

TEST(AudioCompressor, CurveIsLinearBetweenKnotsAndFlatBeyond)
{
  TAudioCompressor comp;
  const std::pair<float, float> cases[] = {
      {-30.0f, 15.0f}, {-70.0f, 40.0f}, {3.0f, -10.0f}, {-60.0f, 40.0f}, {0.0f, -10.0f}};
  for (auto [level, gain] : cases)
    EXPECT_NEAR(comp.Knots.target_gain(level), gain, 1e-5) << level;

  TKnotArray k;
  EXPECT_EQ(k.target_gain(5), 0.0f);
  const float levels[] = {0.0f, -40.0f, -20.0f};
  const float gains[] = {-5.0f, 20.0f, 10.0f};
  k.build(levels, gains);
  ASSERT_EQ(k.Count(), 3);
  EXPECT_EQ(k.Knots(0).LeveldB, -40.0f);
  EXPECT_NEAR(k.target_gain(-30.0f), 15.0f, 1e-5);
  EXPECT_NEAR(k.target_gain(-10.0f), 2.5f, 1e-5);
  k.build(levels, std::span<const float>(gains, 2)); // too few gains: unchanged
  EXPECT_EQ(k.Count(), 3);
}

TEST(AudioCompressor, GainMovesAtLimitedRatesAndFreezesInQuiet)
{
  CompressorRig rig(48000, {"TAudioCompressor.original_gaindB=10", "TAudioCompressor.freeze_belowdB=-80"});
  EXPECT_NEAR(rig.comp->gain_incr_per_window(), 0.08f, 1e-6);
  EXPECT_NEAR(rig.comp->gain_decr_per_window(), 0.06f, 1e-6);
  // A level of -12 dB has target 0 dB, ten below the start: 167 windows to get there.
  rig.Feed(166, -12.0);
  EXPECT_NEAR(rig.comp->current_gain(), 0.04f, 1e-3);
  rig.Feed(1, -12.0);
  EXPECT_NEAR(rig.comp->current_gain(), 0.0f, 1e-4);
  // Digital silence and a level below the freeze threshold leave the gain as it is.
  rig.Feed(5, -300.0);
  rig.Feed(5, -90.0);
  EXPECT_NEAR(rig.comp->current_gain(), 0.0f, 1e-4);
  // A -30 dB window wants +15 dB: the gain rises by 0.08 dB per window.
  rig.Feed(10, -30.0);
  EXPECT_NEAR(rig.comp->current_gain(), 0.8f, 1e-3);
  // The output of the last window carries exactly that gain.
  const auto& out = rig.sink.channels[0];
  ASSERT_EQ(out.size(), static_cast<std::size_t>(960 * 187));
  EXPECT_NEAR(20 * std::log10(out.back() / std::pow(10.0, -30.0 / 20)), 0.8, 1e-3);
}

TEST(AudioCompressor, WithoutOriginalGainTheFirstWindowJumpsToItsCappedTarget)
{
  CompressorRig rig(48000, {"TAudioCompressor.use_original_gain=False", "TAudioCompressor.max_gaindB=12"});
  rig.Feed(1, -90.0); // frozen: nothing received yet
  EXPECT_EQ(rig.comp->current_gain(), 0.0f);
  rig.Feed(1, -30.0);
  EXPECT_FLOAT_EQ(rig.comp->current_gain(), 12.0f);
  rig.Feed(1, 0.0); // from now on the rates apply
  EXPECT_NEAR(rig.comp->current_gain(), 11.94f, 1e-4);
}

TEST(AudioCompressor, UnfinishedWindowWaitsAndFlushCompletesIt)
{
  CompressorRig rig(48000, {}, 0x3);
  std::vector<float> x(2 * 1000, 0.5f);
  rig.chain.Submit(nullptr, x.data(), 1000);
  ASSERT_EQ(rig.sink.posts, 1);
  EXPECT_EQ(rig.sink.block_sizes[0], 960);
  EXPECT_EQ(rig.chain.in_pin()->sample_count(), 40);
  rig.chain.Flush(nullptr);
  ASSERT_EQ(rig.sink.posts, 2);
  EXPECT_EQ(rig.sink.block_sizes[1], 960);
  const auto& left = rig.sink.channels[0];
  EXPECT_GT(left[960 + 39], 0.0f);
  EXPECT_EQ(left[960 + 40], 0.0f); // padding
  rig.chain.Flush(nullptr);
  EXPECT_EQ(rig.sink.posts, 2);
}

TEST(AudioCompressor, RefusesIntegerSamplesWithoutTouchingThem)
{
  TAudioProcessorChain chain;
  TAudioProcessor& p = chain.Add();
  p.set_filter_name("TAudioCompressor");
  p.Audio_Out().set_format(AD_LINEAR32F);
  chain.in_pin()->set_format(AD_PCM16LE);
  chain.in_pin()->set_mask(0x3);
  chain.in_pin()->sample_rate = 48000;
  EXPECT_FALSE(chain.Init());
  EXPECT_TRUE(p.filter()->ByPass());
  std::vector<std::int16_t> x(2 * 2000, 100);
  EXPECT_FALSE(chain.Submit(nullptr, x.data(), 2000));
}

TEST(AudioCompressor, VectorRoutinesAgreeWithPlain)
{
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> x(1003);
  for (auto& v : x)
    v = dist(rng);
  for (int n : {0, 4, 28, 32, 960, 1003}) {
    const double a = TAudioCompressor::SumProcFor(TAudioSimd::Plain)(x.data(), n);
    const double b = TAudioCompressor::SumProcFor(TAudioSimd::Sse2)(x.data(), n);
    EXPECT_NEAR(a, b, 1e-6 * std::max(a, 1e-3)) << n;
    std::vector<float> p(static_cast<std::size_t>(n)), q(static_cast<std::size_t>(n));
    TAudioCompressor::MulProcFor(TAudioSimd::Plain)(x.data(), p.data(), n, 1.7f);
    TAudioCompressor::MulProcFor(TAudioSimd::Sse2)(x.data(), q.data(), n, 1.7f);
    EXPECT_EQ(p, q);
  }
}

} // namespace
} // namespace qv
