#pragma once
// The conversion chain a DVD audio stream gets: 5.1 planar float at 44.1 kHz in, stereo at
// 48 kHz in encoder frames out.
#include "audio/audio_chain.h"

namespace qv::test {

// Builds converter, resampler, mixer, compressor, chopper and the final converter.
// compressor_flat keeps the compressor at 0 dB so that levels can be measured.
bool BuildDvdChain(TAudioProcessorChain& chain, AUDIO_DATA_FORMAT out_format, bool compressor_flat);

} // namespace qv::test
