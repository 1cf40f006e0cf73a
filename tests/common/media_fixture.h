#pragma once
#include <string>

namespace qv::test {

// Makes <folder>/<name> once with "ffmpeg -y -v error <args> <file>"; empty when ffmpeg fails.
// Test programs run side by side: each writes under a private name, then renames it in place.
std::string MakeMediaFile(const std::string& folder, const std::string& name, const std::string& args);

} // namespace qv::test
