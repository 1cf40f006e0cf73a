#pragma once
// Stand-alone PCM kernels for callers outside the filter chain (snapshots, menu audio,
// preview). Counts are samples for the conversions and frames for the down-mixes.
// Five-channel-and-LFE frames are ordered L, R, C, LFE (unused), Ls, Rs.
#include "audio/audio_simd.h"

#include <cstdint>

namespace qv {

struct TPcmKernels
{
  void (*ConvertFloatToInt16)(const float* src, std::int16_t* dst, int count);
  void (*ConvertInt32ToInt16)(const std::int32_t* src, std::int16_t* dst, int count);
  void (*DownmixInt32_51ToStereo16)(const std::int32_t* src, std::int16_t* dst, int frames);
  void (*DownmixInt16_51ToStereo16)(const std::int16_t* src, std::int16_t* dst, int frames);
  void (*ConvertInt16ToFloat)(const std::int16_t* src, float* dst, int count);
};

// The variants of one level; every level gives the same results.
const TPcmKernels& PcmKernelsFor(TAudioSimd simd);
// The variants chosen at start-up.
const TPcmKernels& PcmKernels();

// x * 32768 rounded to nearest (ties to even), saturated.
inline void ConvertFloatToInt16(const float* src, std::int16_t* dst, int count)
{
  PcmKernels().ConvertFloatToInt16(src, dst, count);
}
// The upper 16 bits of each sample.
inline void ConvertInt32ToInt16(const std::int32_t* src, std::int16_t* dst, int count)
{
  PcmKernels().ConvertInt32ToInt16(src, dst, count);
}
// left = (L >> 16) + (C >> 17) - (Ls >> 17) - (Rs >> 17), right with R and + surrounds,
// saturated to 16 bits; shifting each term first keeps the sum inside 32 bits.
inline void DownmixInt32_51ToStereo16(const std::int32_t* src, std::int16_t* dst, int frames)
{
  PcmKernels().DownmixInt32_51ToStereo16(src, dst, frames);
}
// left = (2L + C - (Ls + Rs)) / 2, right = (2R + C + (Ls + Rs)) / 2, truncated toward zero
// and saturated.
inline void DownmixInt16_51ToStereo16(const std::int16_t* src, std::int16_t* dst, int frames)
{
  PcmKernels().DownmixInt16_51ToStereo16(src, dst, frames);
}
// s / 32768.
inline void ConvertInt16ToFloat(const std::int16_t* src, float* dst, int count)
{
  PcmKernels().ConvertInt16ToFloat(src, dst, count);
}
// The int16 down-mix matrix at the scale of ConvertFloatToInt16, rounded and saturated.
void DownmixFloat51ToStereo16(const float* src, std::int16_t* dst, int frames);

} // namespace qv
