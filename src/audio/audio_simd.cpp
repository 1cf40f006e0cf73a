/*
 * Checks for SSE2 on the first call and caches the answer.
 */
#include "audio/audio_simd.h"

#include "foundation/cpu_info.h"

namespace qv {

TAudioSimd AudioSimdLevel()
{
  static const TAudioSimd level = CpuInfo().HasSSE(SF_SSE2) ? TAudioSimd::Sse2 : TAudioSimd::Plain;
  return level;
}

} // namespace qv
