#include "audio/audio_simd.h"

namespace qv {

TAudioSimd AudioSimdLevel()
{
#if defined(__x86_64__) || defined(__SSE2__)
  // SSE2 is the floor of x86-64.
  static const TAudioSimd level = __builtin_cpu_supports("sse2") ? TAudioSimd::Sse2 : TAudioSimd::Plain;
  return level;
#else
  return TAudioSimd::Plain;
#endif
}

} // namespace qv
