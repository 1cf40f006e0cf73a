/*
 * Tests TPolyphaseResampler on two levels: directly through init, resample and compensate, and
 * inside a one-filter TAudioProcessorChain built by Resample. That helper sets both pin formats,
 * initialises the chain, attaches a planar sink, submits the input block by block, flushes, and
 * returns what the sink collected per channel. The direct tests cover filter bank layout, vector
 * against plain arithmetic, and rate compensation. The chain tests cover block independence and
 * tone levels, and the fixture compares whole signals with the ffmpeg command-line tool.
 */
#include "audio/audio_test_support.h"
#include "audio/polyphase_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace qv {
namespace {

// Runs a resampling chain over the channels, fed in blocks of `block` samples, then flushed.
std::vector<std::vector<float>> Resample(const std::vector<std::vector<float>>& channels, int in_rate,
                                         int out_rate, std::size_t block, int* max_block_out = nullptr)
{
  TAudioProcessorChain chain;
  TAudioProcessor& p = chain.Add();
  p.set_filter_name("TAudioResampler");
  p.Audio_Out().set_format(AD_LINEAR32F);
  p.Audio_Out().sample_rate = out_rate;
  TAudioIO& in = *chain.in_pin();
  in.set_format(AD_LINEAR32F);
  // The mask has one bit set for mono and two otherwise, so this helper fits one or two channels.
  in.set_mask(channels.size() == 1 ? 0x4 : 0x3);
  in.sample_rate = in_rate;
  EXPECT_TRUE(chain.Init());
  test::TPlanarSink sink;
  // The sink has to be attached before the first SubmitPlanes, or output of the early blocks would
  // be missing from the result.
  sink.Attach(*chain.out_pin());
  // The first channel's length is used for all of them, so the channels must be equally long and
  // there must be at least one.
  const std::size_t n = channels[0].size();
  for (std::size_t at = 0; at < n; at += block) {
    // The last block may be short: 9001 samples in blocks of 37 make 243 full blocks and one of
    // 10.
    const std::size_t len = std::min(block, n - at);
    std::vector<const void*> planes;
    for (const auto& ch : channels)
      planes.push_back(ch.data() + at);
    chain.SubmitPlanes(nullptr, planes, static_cast<unsigned>(len));
  }
  chain.Flush(nullptr);
  // max_element on an empty range returns the end iterator, which must not be dereferenced, so a
  // run without output reports 0.
  if (max_block_out)
    *max_block_out =
        sink.block_sizes.empty() ? 0 : *std::max_element(sink.block_sizes.begin(), sink.block_sizes.end());
  // Callers index the result by channel, so every channel gets a vector, even if the sink received
  // nothing.
  sink.channels.resize(channels.size());
  return sink.channels;
}

TEST(PolyphaseResampler, FilterBankGeometry)
{
  struct Case
  {
    int in_rate, out_rate, length, start_index;
  };
  // Upsampling keeps the 16 taps asked for, while 96000 to 48000 doubles them to 32. The start
  // index is minus (length / 2 - 1) samples in units of 1/1024: 16 taps give -7 * 1024, 32 give
  // -15 * 1024.
  for (const Case& c : {Case{44100, 48000, 16, -1024 * 7}, Case{96000, 48000, 32, -1024 * 15},
                        Case{32000, 48000, 16, -1024 * 7}}) {
    TPolyphaseResampler r;
    // The output rate comes first, then the input rate. The 10 is a power of two: 2^10 = 1024
    // phases.
    r.init(c.out_rate, c.in_rate, 16, 10, false, 1.0, 12);
    EXPECT_EQ(r.filterbank_window_size(), c.length);
    EXPECT_EQ(r.phase_count(), 1024);
    // One output advances the position by dst_incr / src_incr phases: 44100 * 1024 / 48000 =
    // 940.8, a little less than one input sample.
    EXPECT_EQ(r.dst_incr(), c.in_rate * 1024);
    EXPECT_EQ(r.src_incr(), c.out_rate);
    EXPECT_EQ(r.index(), c.start_index);
    // Every phase row sums to one, and the extra row is row 0 moved by one tap.
    const auto& bank = r.filter_bank();
    // A step of 97 samples 11 rows, from 0 to 970, rather than summing all 1024.
    for (int p = 0; p < 1024; p += 97) {
      double sum = 0;
      for (int i = 0; i < c.length; ++i)
        sum += bank[static_cast<std::size_t>(p * c.length + i)];
      EXPECT_NEAR(sum, 1.0, 1e-5);
    }
    EXPECT_EQ(bank[static_cast<std::size_t>(1024 * c.length + 1)], bank[0]);
  }
  int largest = 0;
  std::vector<std::vector<float>> one(1, std::vector<float>(1152, 0.1f));
  Resample(one, 44100, 48000, 1152, &largest);
  // 1152 * 48000 / 44100 is 1253.9, so one input block may not produce more than 1253 samples.
  EXPECT_LE(largest, 1253);
}

TEST(PolyphaseResampler, ConstantStaysConstantAndBlockSizeDoesNotMatter)
{
  std::vector<std::vector<float>> constant(1, std::vector<float>(5000, 0.5f));
  const auto out = Resample(constant, 44100, 48000, 1000)[0];
  ASSERT_GT(out.size(), 5000u);
  // The check begins at index 0, so a fade-in at the start would fail. It stops at 5379 of
  // nominally 5442 outputs, leaving out the end, where the filter runs past the input.
  for (std::size_t i = 0; i + 20 < 5400; ++i)
    ASSERT_NEAR(out[i], 0.5f, 2e-6f) << i;

  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  std::vector<std::vector<float>> stereo(2, std::vector<float>(9001));
  for (auto& ch : stereo)
    for (auto& v : ch)
      v = noise(rng);
  for (auto [in_rate, out_rate] : {std::pair{44100, 48000}, std::pair{96000, 48000}}) {
    const auto whole = Resample(stereo, in_rate, out_rate, stereo[0].size());
    const auto small = Resample(stereo, in_rate, out_rate, 37);
    // Exact equality is intended: history and phase carried between blocks must lead to the same
    // arithmetic, not just to a similar signal.
    EXPECT_EQ(whole[0], small[0]);
    EXPECT_EQ(whole[1], small[1]);
    // Each channel of a stereo run equals a mono run of that channel.
    EXPECT_EQ(Resample({stereo[1]}, in_rate, out_rate, 500)[0], whole[1]);
    // The expected lengths are about 9797 for 44100 and 4500 for 96000; the tolerance leaves room
    // for what happens at the two ends.
    EXPECT_NEAR(double(whole[0].size()), 9001.0 * out_rate / in_rate, 40.0);
  }
}

TEST(PolyphaseResampler, ShortFirstBlockWaitsForEnoughInput)
{
  std::vector<std::vector<float>> ramp(1, std::vector<float>(300));
  for (std::size_t i = 0; i < ramp[0].size(); ++i)
    ramp[0][i] = std::sin(0.05f * float(i));
  // The filter has 32 taps at this ratio, so blocks of 5 cover its window only with the seventh
  // one. Until then the samples must be kept, not dropped or padded.
  EXPECT_EQ(Resample(ramp, 96000, 48000, 5)[0], Resample(ramp, 96000, 48000, 300)[0]);
}

TEST(PolyphaseResampler, StopBandAndPassBandLevels)
{
  struct Case
  {
    int in_rate;
    double freq;
    double min_db, max_db;
  };
  // The 45 kHz tone lies above the output's 24 kHz limit and would fold to 48000 - 45000 = 3000
  // Hz. Its lower bound of -300 dB always holds, because the level is clamped at 1e-12, which is
  // -240 dB.
  for (const Case& c : {Case{44100, 1000.0, -0.01, 0.01}, Case{96000, 5000.0, -0.05, 0.05},
                        Case{96000, 45000.0, -300.0, -80.0}}) {
    std::vector<std::vector<float>> tone = {test::Sine(96000, c.freq, c.in_rate, 0.5)};
    const auto out = Resample(tone, c.in_rate, 48000, 4096)[0];
    ASSERT_GT(out.size(), 40000u);
    const double heard = c.freq > 24000 ? 48000 - c.freq : c.freq; // what a leak would sound like
    // The window ends at sample 39400, within the length asserted above. Its 38400 samples last
    // 0.8 s, a whole number of cycles for each tone here, such as 800 at 1000 Hz.
    const double level = test::ToneAmplitude(out.data() + 1000, 38400, heard, 48000) / 0.5;
    const double db = 20 * std::log10(std::max(level, 1e-12));
    EXPECT_GT(db, c.min_db) << c.freq;
    EXPECT_LT(db, c.max_db) << c.freq;
  }
}

// ffmpeg's resampler of the same filter family as the reference. With its classic stepping
// (1024 phases, no interpolation) it computes what we compute; its default exact-rational
// stepping places every output at its true phase, which the 1024-phase bank approximates.
class ResamplerVsFfmpeg : public ::testing::Test
{
protected:
  static std::vector<float> Ffmpeg(const std::vector<float>& x, int in_rate, const std::string& extra)
  {
    const std::string src = test::ScratchPath("resample_in.f32");
    const std::string dst = test::ScratchPath("resample_out.f32");
    test::WriteFileBytes(src, x.data(), x.size() * 4);
    const std::string cmd =
        "ffmpeg -v error -y -f f32le -ar " + std::to_string(in_rate) + " -ac 1 -i '" + src +
        "' -af aresample=48000:filter_size=16:phase_shift=10:cutoff=1.0:filter_type=kaiser:"
        "kaiser_beta=12" +
        extra + " -f f32le '" + dst + "'";
    // A failed command yields an empty vector, which the callers' size assertions turn into a test
    // failure. Since `extra` is appended straight to the filter options, it must be empty or start
    // with a colon.
    if (!test::RunCommand(cmd)) return {};
    const auto bytes = test::ReadFileBytes(dst);
    std::vector<float> ref(bytes.size() / 4);
    std::memcpy(ref.data(), bytes.data(), ref.size() * 4);
    return ref;
  }

  // Signal-to-error ratio at the best alignment, away from both ends.
  static double AlignedSnr(const std::vector<float>& ref, const std::vector<float>& ours, std::size_t from,
                           std::size_t to)
  {
    double best = -1e9;
    // Shifting by up to 40 samples needs `from` to be at least 40 and `ours` to hold at least to +
    // 40 samples. The range 2000 to 90000 reads indices 1960 to 90039.
    for (long lag = -40; lag <= 40; ++lag) {
      double sig = 0, err = 0;
      for (std::size_t i = from; i < to; ++i) {
        const double r = ref[i];
        const double o = ours[static_cast<std::size_t>(static_cast<long>(i) + lag)];
        sig += r * r;
        err += (r - o) * (r - o);
      }
      // The floor on the error avoids a division by zero when both signals are identical.
      best = std::max(best, 10 * std::log10(sig / std::max(err, 1e-30)));
    }
    return best;
  }
};

TEST_F(ResamplerVsFfmpeg, SameFilterFamilyGivesTheSameSignal)
{
  const std::size_t n = 44100 * 2;
  std::vector<float> x = test::Sine(n, 440.0, 44100, 0.4);
  const auto y = test::Sine(n, 3000.0, 44100, 0.3, 0.7);
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.0f, 0.001f);
  for (std::size_t i = 0; i < n; ++i)
    x[i] += y[i] + noise(rng);
  const auto ours = Resample({x}, 44100, 48000, 1152)[0];
  ASSERT_GT(ours.size(), 90000u);

  const auto classic = Ffmpeg(x, 44100, ":exact_rational=0:linear_interp=0");
  ASSERT_GT(classic.size(), 90000u);
  // 100 dB means an error of about 1/100000 of the signal's amplitude; the 75 dB allowed below for
  // the other stepping is about 1/5600.
  EXPECT_GT(AlignedSnr(classic, ours, 2000, 90000), 100.0);

  const auto exact = Ffmpeg(x, 44100, "");
  ASSERT_GT(exact.size(), 90000u);
  EXPECT_GT(AlignedSnr(exact, ours, 2000, 90000), 75.0);
}

TEST_F(ResamplerVsFfmpeg, TransitionBandLevelsMatch)
{
  // The 32-tap Kaiser filter of a 2:1 reduction has a wide transition band around 24 kHz:
  // a 23 kHz tone loses only a few dB in ffmpeg's filter as in ours; a 40 kHz tone, which
  // would fold down to 8 kHz, is gone.
  for (double freq : {23000.0, 40000.0}) {
    const auto tone = test::Sine(96000, freq, 96000, 0.5);
    const auto ours = Resample({tone}, 96000, 48000, 4096)[0];
    const auto ref = Ffmpeg(tone, 96000, ":exact_rational=0:linear_interp=0");
    ASSERT_GT(ref.size(), 40000u);
    const double heard = freq > 24000 ? 48000 - freq : freq;
    const double a = test::ToneAmplitude(ours.data() + 1000, 38400, heard, 48000) / 0.5;
    const double b = test::ToneAmplitude(ref.data() + 1000, 38400, heard, 48000) / 0.5;
    const double db = 20 * std::log10(std::max(a, 1e-12));
    EXPECT_NEAR(db, 20 * std::log10(std::max(b, 1e-12)), 0.5) << freq;
    // Agreement with ffmpeg alone would also hold if both leaked, so the folded tone gets an
    // absolute limit as well.
    if (freq > 24000) {
      EXPECT_LT(db, -60.0);
    }
  }
}

TEST(PolyphaseResampler, VectorDotProductAgreesWithPlain)
{
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> x(4000);
  for (auto& v : x)
    v = dist(rng);
  for (int in_rate : {44100, 22050, 96000}) {
    TPolyphaseResampler a, b;
    a.init(48000, in_rate, 16, 10, false, 1.0, 12, TAudioSimd::Plain);
    b.init(48000, in_rate, 16, 10, false, 1.0, 12, TAudioSimd::Sse2);
    // The largest output comes from 22050 Hz, 4000 * 48000 / 22050 = 8707 samples, so 9000 is
    // enough for the input to be what ends each call.
    std::vector<float> oa(9000), ob(9000);
    int ca = 0, cb = 0;
    const int na = a.resample(x.data(), oa.data(), 4000, ca, 9000, true);
    const int nb = b.resample(x.data(), ob.data(), 4000, cb, 9000, true);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(ca, cb);
    // Sample counts must match exactly, but values only closely, because a float sum depends on
    // the order in which the products are added.
    for (int i = 0; i < na; ++i)
      ASSERT_NEAR(oa[static_cast<std::size_t>(i)], ob[static_cast<std::size_t>(i)], 2e-6f);
  }
}

TEST(PolyphaseResampler, CompensationShiftsConsumption)
{
  std::vector<float> x(20000, 0.25f);
  for (std::int64_t delta : {0, 10, -10}) {
    TPolyphaseResampler r;
    r.init(48000, 48000, 16, 10, false, 1.0, 12);
    // With equal rates the uncompensated step is exactly one input sample, so a change in
    // consumption comes from the compensation alone.
    r.compensate(delta, 1000);
    std::vector<float> out(1000);
    int consumed = 0;
    ASSERT_EQ(r.resample(x.data(), out.data(), 20000, consumed, 1000, true), 1000);
    // The step shrinks by delta / distance: 1000 outputs take delta fewer inputs.
    EXPECT_NEAR(consumed, 1000 - 7 - delta, 1) << delta;
    EXPECT_EQ(r.dst_incr(), 48000 * 1024);
  }
}

} // namespace
} // namespace qv
