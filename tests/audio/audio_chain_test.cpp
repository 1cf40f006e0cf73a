/*
 * Drives the audio processor chain end to end: stages are created by filter name, given an output
 * format, rate and channel mask, and started together by Init. Samples then enter at the input
 * pin, pass from stage to stage and leave through the callback or sink on the output pin, which
 * has to be attached before the first block. Flush comes last, since a stage may hold back a
 * partial frame. The expectations are exact sample values, except in the closing tone test, which
 * measures amplitudes in a finished stereo stream.
 */
#include "audio/audio_chain.h"
#include "audio/audio_test_support.h"
#include "audio/dvd_chain_support.h"
#include "audio/format_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace qv {
namespace {

// Build carries rate and mask along from stage to stage, so a zero field means the value left by
// the stage before, and the chain's input only for the first stage.
struct StageRecipe
{
  const char* filter;
  AUDIO_DATA_FORMAT out_format;
  int out_rate = 0;           // 0: the input's rate
  std::uint32_t out_mask = 0; // 0: the input's channels
  std::vector<std::string> parameters = {};
};

// Builds a chain the way the stream set-up does: stages by name, outputs preset, then Init.
bool Build(TAudioProcessorChain& chain, const std::vector<StageRecipe>& stages, AUDIO_DATA_FORMAT in_format,
           std::uint32_t in_mask, int in_rate)
{
  chain.Clear();
  std::uint32_t mask = in_mask;
  int rate = in_rate;
  for (const auto& s : stages) {
    TAudioProcessor& p = chain.Add();
    p.set_filter_name(s.filter);
    p.Audio_Out().set_format(s.out_format);
    rate = s.out_rate ? s.out_rate : rate;
    mask = s.out_mask ? s.out_mask : mask;
    p.Audio_Out().sample_rate = rate;
    p.Audio_Out().set_mask(mask);
    // The guard lets a recipe with an unknown filter name get as far as Init, which is where the
    // failure is expected to show.
    if (p.filter()) p.filter()->SetParameters(s.parameters);
  }
  // An empty chain has no input pin, hence the test. The pin is looked up after the stages are
  // added because it does not exist before.
  if (TAudioIO* in = chain.in_pin()) {
    in->set_mask(in_mask);
    in->set_format(in_format);
    in->sample_rate = in_rate;
    in->set_own_buffer(false);
  }
  return chain.Init();
}

// With no stages both pins are null, yet Init and Submit still report success, so a true result
// does not mean that samples went anywhere.
TEST(AudioChain, EmptyChainAcceptsAndDropsEverything)
{
  TAudioProcessorChain chain;
  EXPECT_TRUE(chain.Init());
  EXPECT_EQ(chain.in_pin(), nullptr);
  EXPECT_EQ(chain.out_pin(), nullptr);
  float x[4] = {};
  EXPECT_TRUE(chain.Submit(nullptr, x, 4));
  chain.Flush(nullptr);
}

TEST(AudioChain, StageThatCannotStartFailsTheChainAndStopsTheSamples)
{
  struct Case
  {
    const char* what;
    std::vector<StageRecipe> stages;
    // Zero-based index of the stage expected to refuse its input; the stages before it can still
    // run.
    int failing_stage;
  };
  // Each case breaks one link. In the integer pair, float to 8 bit is accepted and the following 8
  // to 16 bit step is refused, so the failing index is 2.
  const Case cases[] = {
      {"unknown filter", {{"TAudioformatConverter", AD_LINEAR32F}, {"TNoSuchFilter", AD_LINEAR32F}}, 1},
      {"integer pair",
       {{"TAudioformatConverter", AD_LINEAR32F},
        {"TAudioformatConverter", AD_PCM8U},
        {"TAudioformatConverter", AD_PCM16LE}},
       2},
      {"chopper on interleaved", {{"TAudioformatConverter", AD_PCM16LE}, {"TFrameChopper", AD_PCM16LE}}, 1},
      {"mixer on integers", {{"TMatrixMixer", AD_LINEAR32F, 0, 0x3}}, 0},
  };
  for (const auto& c : cases) {
    TAudioProcessorChain chain;
    // The mixer is the first stage of its case, so the chain's own input must carry the integer
    // format it refuses. The other cases start from float and fail further down.
    const AUDIO_DATA_FORMAT in_format = c.failing_stage == 0 ? AD_PCM16LE : AD_LINEAR32F;
    EXPECT_FALSE(Build(chain, c.stages, in_format, 0x4, 48000)) << c.what;
    EXPECT_FALSE(chain.ready()) << c.what;
    test::TPlanarSink sink;
    sink.Attach(*chain.out_pin());
    std::vector<float> x(100, 0.25f);
    EXPECT_FALSE(chain.Submit(nullptr, x.data(), 100)) << c.what;
    EXPECT_EQ(sink.posts, 0) << c.what;
    // Samples stop in the output of the last working stage: its count stays at 100 because the
    // next stage never takes them. A chain failing at stage 0 has no such stage to look at.
    if (c.failing_stage > 0) {
      EXPECT_EQ(chain.processor(c.failing_stage - 1).Audio_Out().sample_count(), 100) << c.what;
    }
  }
}

TEST(AudioChain, PlanarAndInterleavedInputsReachTheEncoderFormat)
{
  // Samples at and beyond full scale are included on purpose: 1.0 times 32768 no longer fits 16
  // bits, so the conversion's limits are compared along with its rounding.
  const std::vector<float> left = {0.5f, -0.25f, 1.0f, -1.0f, 0.0f},
                           right = {-0.5f, 0.25f, 0.75f, 1.5f, -2.0f};
  std::vector<std::int16_t> expected;
  for (std::size_t i = 0; i < left.size(); ++i) {
    expected.push_back(FloatToInt16Rounded(left[i]));
    expected.push_back(FloatToInt16Rounded(right[i]));
  }
  // The 16-bit sources are taken from the expected output, so going through float and back has to
  // return every value unchanged.
  std::vector<std::int16_t> s16l, s16r;
  for (std::size_t i = 0; i < left.size(); ++i) {
    s16l.push_back(expected[2 * i]);
    s16r.push_back(expected[2 * i + 1]);
  }
  std::vector<double> dl(left.begin(), left.end()), dr(right.begin(), right.end());
  std::vector<std::int16_t> interleaved = expected;

  struct Case
  {
    const char* what;
    AUDIO_DATA_FORMAT in_format;
    std::vector<const void*> planes; // empty: interleaved buffer
  };
  const Case cases[] = {
      {"fltp", AD_LINEAR32F, {left.data(), right.data()}},
      {"s16p", AD_LINEAR16, {s16l.data(), s16r.data()}},
      {"dblp", AD_LINEAR64F, {dl.data(), dr.data()}},
      {"s16 interleaved", AD_PCM16LE, {}},
  };
  for (const auto& c : cases) {
    TAudioProcessorChain chain;
    // Five samples in frames of two give two full frames and a half-filled third, so the output
    // has six stereo samples, or twelve values.
    ASSERT_TRUE(Build(chain,
                      {{"TAudioformatConverter", AD_LINEAR32F},
                       {"TFrameChopper", AD_LINEAR32F, 0, 0, {"TFrameChopper.frame_size=2"}},
                       {"TAudioformatConverter", AD_PCM16LE}},
                      c.in_format, 0x3, 48000))
        << c.what;
    test::TByteSink sink;
    sink.Attach(*chain.out_pin());
    if (c.planes.empty()) {
      EXPECT_TRUE(chain.Submit(nullptr, interleaved.data(), 5));
    } else {
      EXPECT_TRUE(chain.SubmitPlanes(nullptr, c.planes, 5));
    }
    // Without the flush the fifth sample would stay in the chopper, waiting for a partner.
    chain.Flush(nullptr);
    // Two bytes make one sample. The copy reads them in host order, which matches the
    // little-endian format on a little-endian machine.
    std::vector<std::int16_t> got(sink.bytes.size() / 2);
    std::memcpy(got.data(), sink.bytes.data(), sink.bytes.size());
    std::vector<std::int16_t> want = expected;
    want.push_back(0); // the last frame is completed with silence
    want.push_back(0);
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(AudioChain, IdentityStageAndPlanarOutputs)
{
  for (AUDIO_DATA_FORMAT out : {AD_LINEAR32F, AD_LINEAR16, AD_LINEAR64F}) {
    TAudioProcessorChain chain;
    ASSERT_TRUE(Build(chain, {{"TAudioformatConverter", out}}, AD_LINEAR32F, 0x3, 44100))
        << AudioFormatName(out);
    TAudioIO& o = *chain.out_pin();
    EXPECT_TRUE(o.planar());
    EXPECT_EQ(o.sample_rate, 44100);
    // Submit takes planar input as one buffer with the channels one after the other: the first two
    // values are left, the last two right. All are exact in each tested format, 0.5 being 16384 in
    // 16 bits, so plain equality works.
    std::vector<float> planes = {0.5f, 0.25f, -0.5f, -0.25f}; // two samples per channel
    std::vector<float> got;
    o.PostData = [&](void*, TAudioIO& src) {
      for (int c = 0; c < src.channel_count(); ++c)
        for (int i = 0; i < src.sample_count(); ++i) {
          // Stepping by the channel's own sample offset keeps the loop independent of the sample
          // size.
          const std::uint8_t* p = src.channel(c).sample_buffer + i * src.channel(c).sample_offset;
          if (out == AD_LINEAR32F) got.push_back(*reinterpret_cast<const float*>(p));
          if (out == AD_LINEAR16) got.push_back(*reinterpret_cast<const std::int16_t*>(p) / 32768.0f);
          if (out == AD_LINEAR64F) got.push_back(static_cast<float>(*reinterpret_cast<const double*>(p)));
        }
      // Setting the count to zero marks the posted samples as consumed.
      src.set_sample_count(0);
    };
    chain.Submit(nullptr, planes.data(), 2);
    EXPECT_EQ(got, planes) << AudioFormatName(out);
  }
}

TEST(AudioChain, OwnedBuffersGrowWithTheBlocks)
{
  TAudioProcessorChain chain;
  ASSERT_TRUE(Build(chain, {{"TAudioformatConverter", AD_LINEAR32F}, {"TAudioformatConverter", AD_PCM32F}},
                    AD_PCM16LE, 0x3F, 48000));
  test::TByteSink sink;
  sink.Attach(*chain.out_pin());
  std::size_t total = 0;
  // Sizes go up, down, to zero and up again, so a buffer must grow when needed and must not replay
  // old samples after a smaller or empty block.
  for (int n : {16, 1000, 3, 4096, 0, 7}) {
    std::vector<std::int16_t> block(static_cast<std::size_t>(n) * 6);
    // The longest block has 4096 * 6 = 24576 values and ends at 21575, still within 16 bits.
    std::iota(block.begin(), block.end(), std::int16_t{-3000});
    chain.Submit(nullptr, block.data(), static_cast<unsigned>(n));
    total += block.size();
    ASSERT_EQ(sink.bytes.size(), total * 4);
    const float* last = reinterpret_cast<const float*>(sink.bytes.data() + sink.bytes.size()) - 1;
    // An empty block has no last element to compare; the size check above already shows that it
    // added nothing.
    if (n > 0) {
      EXPECT_EQ(*last, static_cast<float>(block.back()) / 32768.0f);
    }
  }
  EXPECT_GE(chain.processor(0).Audio_Out().buffer_size(), 4096);
}

TEST(FrameChopper, RegroupsBlocksIntoFramesAndPadsTheLast)
{
  TAudioProcessorChain chain;
  ASSERT_TRUE(Build(chain, {{"TFrameChopper", AD_LINEAR32F}}, AD_LINEAR32F, 0x4, 48000));
  test::TPlanarSink sink;
  sink.Attach(*chain.out_pin());
  std::vector<float> block(1000);
  for (int b = 0; b < 4; ++b) {
    std::iota(block.begin(), block.end(), float(b * 1000));
    chain.Submit(nullptr, block.data(), 1000);
    // Posts after each block with the default frame of 1536: 1000 waiting, then 2000 gives one
    // frame and leaves 464, then 1464 waiting, then 2464 gives the second and leaves 928.
    const int expected_posts[] = {0, 1, 1, 2};
    EXPECT_EQ(sink.posts, expected_posts[b]);
  }
  // The unfinished frame waits in the output pin itself, so its sample count is the remainder.
  EXPECT_EQ(chain.out_pin()->sample_count(), 928);
  chain.Flush(nullptr);
  ASSERT_EQ(sink.posts, 3);
  const auto& ch = sink.channels[0];
  ASSERT_EQ(ch.size(), 3u * 1536);
  for (std::size_t i = 0; i < 4000; ++i)
    ASSERT_EQ(ch[i], float(i));
  for (std::size_t i = 4000; i < ch.size(); ++i)
    ASSERT_EQ(ch[i], 0.0f); // 608 silent samples
  // Nothing is pending any more, so a second flush must not post a frame of pure silence.
  chain.Flush(nullptr);
  EXPECT_EQ(sink.posts, 3);
}

TEST(InterleavedReorder, SortedOutputSwapsSamplesOfEveryFrame)
{
  TAudioProcessorChain chain;
  TAudioProcessor& p = chain.Add();
  p.set_filter_name("TInterleavedAudioReorder");
  TAudioIO& in = *chain.in_pin();
  in.set_format(AD_PCM16LE);
  in.set_mask(0x7);
  in.OGG_Reorder(); // the source delivers front left, front center, front right
  in.sample_rate = 48000;
  ASSERT_TRUE(chain.Init());
  // The output order is chosen after Init but before the first Submit. It differs from the input
  // order in the last two channels, so 1, 2, 3 leaves as 1, 3, 2.
  chain.out_pin()->MCI_Reorder();
  test::TByteSink sink;
  sink.Attach(*chain.out_pin());
  const std::int16_t frames[] = {1, 2, 3, 4, 5, 6};
  chain.Submit(nullptr, frames, 2);
  std::vector<std::int16_t> got(sink.bytes.size() / 2);
  std::memcpy(got.data(), sink.bytes.data(), sink.bytes.size());
  EXPECT_EQ(got, (std::vector<std::int16_t>{1, 3, 2, 4, 6, 5}));

  // The same filter turns down planar input, and does so at Init rather than at the first block.
  TAudioProcessorChain planar;
  planar.Add().set_filter_name("TInterleavedAudioReorder");
  planar.in_pin()->set_format(AD_LINEAR32F);
  EXPECT_FALSE(planar.Init());
}

TEST(AudioFilterFactory, FindsRegisteredClassesByNameIgnoringCase)
{
  TAudioFilterFactory& f = AudioFilterFactory();
  for (const char* name : {"TAudioResampler", "TAudioformatConverter", "TInterleavedAudioReorder",
                           "TFrameChopper", "TAudioCompressor", "TMatrixMixer"}) {
    EXPECT_TRUE(f.have_filter(name)) << name;
    auto filter = f.GetFilter(name);
    ASSERT_NE(filter, nullptr);
    // ClassName gives the registered spelling, which need not be the one used for the lookup.
    EXPECT_EQ(filter->ClassName(), name);
    EXPECT_TRUE(filter->ByPass()); // created bypassed
  }
  EXPECT_NE(f.GetFilter("tmatrixmixer"), nullptr);
  EXPECT_EQ(f.GetFilter("TNothing"), nullptr);
  EXPECT_FALSE(f.GetFilterclass("TNothing").has_value());

  // A second class under a taken name keeps the first.
  EXPECT_TRUE(RegisterAudioFilter(AudioFilterClassOf<TFrameChopper>("TAUDIORESAMPLER")));
  // The upper-case name collides because lookup ignores case. Registration still returned true, so
  // that result does not tell whether the new class took the name.
  EXPECT_EQ(f.GetFilter("TAudioResampler")->ClassName(), "TAudioResampler");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Checks the whole DVD chain by sending one tone to each side: each must arrive on its own side at
// the expected level and be practically absent from the other.
TEST(DvdAudioChain, FivePointOneAt44kBecomesStereoLpcmAt48k)
{
  TAudioProcessorChain chain;
  ASSERT_TRUE(test::BuildDvdChain(chain, AD_PCM16BE, true));
  test::TByteSink sink;
  sink.Attach(*chain.out_pin());

  // A 1 kHz tone in front left and a 2 kHz tone in side right, silence elsewhere.
  const std::size_t n = 44100 * 2;
  const auto fl = test::Sine(n, 1000.0, 44100, 0.5);
  const auto sr = test::Sine(n, 2000.0, 44100, 0.5);
  const std::vector<float> zero(n, 0.0f);
  // 88200 samples do not divide by 1024, so the last block is only 136 long.
  for (std::size_t at = 0; at < n; at += 1024) { // decoder-sized blocks
    const std::size_t len = std::min<std::size_t>(1024, n - at);
    const void* planes[] = {fl.data() + at,   zero.data() + at, zero.data() + at,
                            zero.data() + at, zero.data() + at, sr.data() + at};
    ASSERT_TRUE(chain.SubmitPlanes(nullptr, planes, static_cast<unsigned>(len)));
  }
  chain.Flush(nullptr);

  // One stereo frame is two 16-bit samples, four bytes.
  const std::size_t frames = sink.bytes.size() / 4;
  EXPECT_EQ(frames % 1536, 0u);
  // The resampler's tail, the compressor's last window and the chopper's last frame may
  // each add padding at the end.
  EXPECT_GE(frames, n * 48000 / 44100);
  // 88200 input samples become 96000 at 48 kHz. Whole chopper frames within these bounds are 63 or
  // 64, that is 96768 or 98304 samples.
  EXPECT_LT(frames, n * 48000 / 44100 + 32 + 960 + 1536);
  std::vector<float> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint8_t* f = sink.bytes.data() + 4 * i;
    // The high byte comes first. The cast to 16 bits restores the sign: bytes FF FE give 65534,
    // which becomes -2.
    left[i] = static_cast<std::int16_t>((f[0] << 8) | f[1]) / 32768.0f;
    right[i] = static_cast<std::int16_t>((f[2] << 8) | f[3]) / 32768.0f;
  }
  // Skips the start-up of the chain and measures exactly one second, so both tones complete whole
  // cycles and do not leak into each other's reading. The window ends at 50000, well before the
  // padded tail.
  const std::size_t from = 2000, len = 48000;
  // Front left and side right are expected with the same gain, so a 0.5 tone comes out near 0.1464
  // on either side.
  EXPECT_NEAR(test::ToneAmplitude(left.data() + from, len, 1000, 48000), 0.29282 * 0.5, 2e-4);
  EXPECT_NEAR(test::ToneAmplitude(right.data() + from, len, 2000, 48000), 0.29282 * 0.5, 2e-4);
  EXPECT_LT(test::ToneAmplitude(left.data() + from, len, 2000, 48000), 1e-4);
  EXPECT_LT(test::ToneAmplitude(right.data() + from, len, 1000, 48000), 1e-4);
}

} // namespace
} // namespace qv
