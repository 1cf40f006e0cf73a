// Speed of the DVD audio chain: ten minutes of 5.1 planar float at 44.1 kHz through
// resampling, mixing to stereo, compression, chopping and conversion, on one core.
#include "audio/audio_test_support.h"
#include "audio/dvd_chain_support.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_DvdAudioChain(benchmark::State& state, qv::AUDIO_DATA_FORMAT out_format)
{
  constexpr int kRate = 44100;
  constexpr std::size_t kBlock = 1536;
  const std::size_t total = static_cast<std::size_t>(kRate) * 600;
  // One second of material, fed over and over.
  std::vector<std::vector<float>> source;
  for (int c = 0; c < 6; ++c)
    source.push_back(qv::test::Sine(kRate, 220.0 * (c + 1), kRate, 0.3));
  std::size_t delivered = 0;
  for (auto _ : state) {
    qv::TAudioProcessorChain chain;
    if (!qv::test::BuildDvdChain(chain, out_format, false)) {
      state.SkipWithError("chain refused");
      return;
    }
    chain.out_pin()->PostData = [&delivered](void*, qv::TAudioIO& out) {
      delivered += static_cast<std::size_t>(out.sample_count());
      out.set_sample_count(0);
    };
    for (std::size_t at = 0; at < total; at += kBlock) {
      const std::size_t offset = at % (kRate - kBlock);
      const void* planes[6];
      for (int c = 0; c < 6; ++c)
        planes[c] = source[static_cast<std::size_t>(c)].data() + offset;
      chain.SubmitPlanes(nullptr, planes, static_cast<unsigned>(kBlock));
    }
    chain.Flush(nullptr);
  }
  benchmark::DoNotOptimize(delivered);
  state.counters["realtime_x"] =
      benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_DvdAudioChain, lpcm_s16be, qv::AD_PCM16BE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DvdAudioChain, ac3_fltp, qv::AD_LINEAR32F)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
