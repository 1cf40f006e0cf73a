#include "picture/simd_dispatch.h"

#include "foundation/cpu_info.h"

namespace qv {

ESimdLevel DetectPictureSimdLevel()
{
#if defined(__x86_64__) || defined(__i386__)
  if (CpuInfo().HasSSE(SF_SSE2)) return ESimdLevel::SSE2;
#if defined(__x86_64__)
  // SSE2 is the floor of x86-64: a CPUID reading that misses it is wrong, not the processor.
  return ESimdLevel::SSE2;
#endif
#endif
  return ESimdLevel::Scalar;
}

std::vector<ESimdLevel> RunnablePictureSimdLevels()
{
  std::vector<ESimdLevel> levels{ESimdLevel::Scalar};
  if (DetectPictureSimdLevel() >= ESimdLevel::SSE2) levels.push_back(ESimdLevel::SSE2);
  return levels;
}

const char* SimdLevelName(ESimdLevel level)
{
  switch (level) {
  case ESimdLevel::Scalar:
    return "scalar";
  case ESimdLevel::SSE2:
    return "SSE2";
  }
  return "?";
}

} // namespace qv
