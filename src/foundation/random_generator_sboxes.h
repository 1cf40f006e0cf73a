#pragma once
#include <cstdint>

namespace qv {

extern const std::uint32_t kCastSBox[4][256];

} // namespace qv
