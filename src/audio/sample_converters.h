#pragma once
// Per-channel sample converters between the float working format and the formats that
// decoders deliver and encoders take. Each routine walks one channel with its own byte
// steps on both sides, so the same routine serves planar and interleaved layouts.
#include "audio/audio_format.h"
#include "audio/audio_simd.h"

#include <cmath>
#include <cstdint>

namespace qv {

using TSampleConvertProc = void (*)(const std::uint8_t* src, int src_step, std::uint8_t* dst, int dst_step,
                                    int n);

// The routine for a pair of formats, nullptr when the pair is not converted. One side is
// always AD_LINEAR32F.
TSampleConvertProc FindSampleConverter(AUDIO_DATA_FORMAT in, AUDIO_DATA_FORMAT out, TAudioSimd simd);

// Float sample to 16 bits: round to nearest (ties to even) of x * 32768, saturated; NaN
// gives -32768, as the vector routine does.
inline std::int16_t FloatToInt16Rounded(float x)
{
  const float v = x * 32768.0f;
  if (v >= 32767.0f) return 32767;
  if (v > -32768.0f) return static_cast<std::int16_t>(std::nearbyint(v));
  return -32768;
}

} // namespace qv
