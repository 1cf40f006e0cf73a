#pragma once
// Which vector routines the audio kernels may use, decided once at start-up.

namespace qv {

enum class TAudioSimd
{
  Plain,
  Sse2
};

// The variant every audio selector starts from.
TAudioSimd AudioSimdLevel();

} // namespace qv
