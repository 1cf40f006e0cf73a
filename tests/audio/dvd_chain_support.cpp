/*
 * Sets up a fixed chain of six processors and initialises it. Each stage is described by its
 * filter name and the format, rate and mask of its output; the filter parameters and the input pin
 * are set afterwards, before Init. The return value is the result of Init.
 */
#include "audio/dvd_chain_support.h"

namespace qv::test {

bool BuildDvdChain(TAudioProcessorChain& chain, AUDIO_DATA_FORMAT out_format, bool compressor_flat)
{
  chain.Clear();
  struct Stage
  {
    const char* filter;
    AUDIO_DATA_FORMAT format;
    int rate;
    std::uint32_t mask;
  };
  // The order counts, since the compressor and the chopper are addressed below as processors 3 and
  // 4. The rate changes only at the resampler and the channel count only at the mixer.
  const Stage stages[] = {
      {"TAudioformatConverter", AD_LINEAR32F, 44100, 0x60F},
      {"TAudioResampler", AD_LINEAR32F, 48000, 0x60F},
      {"TMatrixMixer", AD_LINEAR32F, 48000, 0x3},
      {"TAudioCompressor", AD_LINEAR32F, 48000, 0x3},
      {"TFrameChopper", AD_LINEAR32F, 48000, 0x3},
      {"TAudioformatConverter", out_format, 48000, 0x3},
  };
  for (const auto& s : stages) {
    TAudioProcessor& p = chain.Add();
    p.set_filter_name(s.filter);
    p.Audio_Out().set_format(s.format);
    p.Audio_Out().sample_rate = s.rate;
    p.Audio_Out().set_mask(s.mask);
  }
  // Flat means both knots have a gain of 0; otherwise it goes from 19.5 at -60 down to -21 at 0.
  // The decimal comma is accepted by the parameter reader.
  std::vector<std::string> comp = {
      "TAudioCompressor.TKnotArray.count=2",
      "TAudioCompressor.TKnotArray.1.LeveldB=-60",
      "TAudioCompressor.TKnotArray.1.GaindB=" + std::string(compressor_flat ? "0" : "19,5"),
      "TAudioCompressor.TKnotArray.2.LeveldB=0",
      "TAudioCompressor.TKnotArray.2.GaindB=" + std::string(compressor_flat ? "0" : "-21"),
      "TAudioCompressor.window_duration=20000",
      "TAudioCompressor.use_original_gain=true"};
  chain.processor(3).filter()->SetParameters(comp);
  chain.processor(4).filter()->SetParameters({"TFrameChopper.frame_size=1536"});
  TAudioIO& in = *chain.in_pin();
  in.set_format(AD_LINEAR32F);
  in.set_mask(0x60F);
  in.sample_rate = 44100;
  // The input maps the caller's samples instead of copying them.
  in.set_own_buffer(false);
  return chain.Init();
}

} // namespace qv::test
