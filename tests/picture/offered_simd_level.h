#pragma once
// The widest picture code level this processor offers, read from the compiler's own reading
// of CPUID rather than from the program's detection: what start-up must have chosen.
#include "picture/simd_dispatch.h"

namespace qv::test {

inline ESimdLevel OfferedPictureSimdLevel()
{
#if defined(__x86_64__) || defined(__i386__)
  // 512-bit code only beside AVX-VNNI; SSE2 is the floor of x86.
  const bool avx2 = __builtin_cpu_supports("avx2"), vnni = avx2 && __builtin_cpu_supports("avxvnni");
  if (vnni && __builtin_cpu_supports("avx512bw")) return ESimdLevel::AVX512;
  if (vnni) return ESimdLevel::AVX2VNNI;
  if (avx2) return ESimdLevel::AVX2;
  return ESimdLevel::SSE2;
#else
  return ESimdLevel::Scalar;
#endif
}

} // namespace qv::test
