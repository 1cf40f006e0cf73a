#pragma once
// The conversion's stages run on threads of their own and write the same bytes as one thread
// would; the environment variable QV_SERIAL_STAGES=1 keeps every stage on the calling thread,
// to show the two roads agree.
#include <cstdlib>
#include <string_view>

namespace qv {

inline bool SerialStagesForced()
{
  const char* v = std::getenv("QV_SERIAL_STAGES");
  return v && std::string_view(v) == "1";
}

} // namespace qv
