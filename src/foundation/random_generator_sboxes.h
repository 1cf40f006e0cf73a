#pragma once
// The substitution boxes of the CAST-256 cipher that stirs the random generator's state.
#include <cstdint>

namespace qv {

extern const std::uint32_t kCastSBox[4][256];

} // namespace qv
