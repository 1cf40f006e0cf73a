#pragma once
// Instruction-set levels for which the picture module carries vector code, and the one
// place that maps the processor's features onto them.
#include <cstdint>
#include <vector>

namespace qv {

enum class ESimdLevel : uint8_t
{
  Scalar,
  SSE2,
  AVX2,     // SSE2 kernels, plus AVX2 ones where they pay
  AVX2VNNI, // the AVX2 set, with AVX-VNNI multiply-adds where they pay
  AVX512,   // the AVX-VNNI set, with AVX-512BW first passes where they pay
};

// The best level this processor runs, read from CpuInfo once.
ESimdLevel DetectPictureSimdLevel();
// Every level this processor can run, scalar first (the tests compare them all).
std::vector<ESimdLevel> RunnablePictureSimdLevels();
const char* SimdLevelName(ESimdLevel level);

} // namespace qv
