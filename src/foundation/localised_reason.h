#pragma once
// Reasons the platform layer gives, in the user's language.
#include "platform/reason.h"

#include <string>

namespace qv {

// The reason in words, its formats (its own and those of the reasons inside it) translated
// before the arguments go in.
std::string LocalisedReason(const TReason& reason);

} // namespace qv
