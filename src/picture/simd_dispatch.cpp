#include "picture/simd_dispatch.h"

#include "foundation/cpu_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qv {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Asked of CPUID directly: not every compiler's builtin knows this feature's name.
bool HasAvxVnni()
{
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 1, &a, &b, &c, &d)) return false;
  return (a >> 4) & 1u;
}
#endif

} // namespace

ESimdLevel DetectPictureSimdLevel()
{
#if defined(__x86_64__) || defined(__i386__)
  // The processor record has no AVX2 flag of its own (and not every vendor's reading sets its
  // AVX one): ask the compiler's reading of CPUID, which also checks the system saves the
  // wide registers.
  // 512-bit code only on processors that also have AVX-VNNI: the generations before them slow
  // the whole core down while it runs.
  if (__builtin_cpu_supports("avx2")) {
    if (!HasAvxVnni()) return ESimdLevel::AVX2;
    return __builtin_cpu_supports("avx512bw") ? ESimdLevel::AVX512 : ESimdLevel::AVX2VNNI;
  }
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
  const ESimdLevel best = DetectPictureSimdLevel();
  if (best >= ESimdLevel::SSE2) levels.push_back(ESimdLevel::SSE2);
  if (best >= ESimdLevel::AVX2) levels.push_back(ESimdLevel::AVX2);
  if (best >= ESimdLevel::AVX2VNNI) levels.push_back(ESimdLevel::AVX2VNNI);
  if (best >= ESimdLevel::AVX512) levels.push_back(ESimdLevel::AVX512);
  return levels;
}

const char* SimdLevelName(ESimdLevel level)
{
  switch (level) {
  case ESimdLevel::Scalar:
    return "scalar";
  case ESimdLevel::SSE2:
    return "SSE2";
  case ESimdLevel::AVX2:
    return "AVX2";
  case ESimdLevel::AVX2VNNI:
    return "AVX2 with AVX-VNNI";
  case ESimdLevel::AVX512:
    return "AVX2 with AVX-VNNI and AVX-512BW";
  }
  return "?";
}

} // namespace qv
