#pragma once
#include <cstdint>
#include <string>

namespace qv::test {

// Grows the first title VOB of a DVD folder (sparse) to bytes, and moves the end of its
// title set in the IFO and its backup to follow: a write of the folder lasts long enough to
// be stopped on the way, and the image it makes is still whole.
void GrowTitleVob(const std::string& disc_folder, std::int64_t bytes);

} // namespace qv::test
