#pragma once
// The lengths of a titleset's files as they stand, before any delay of their streams moves
// one past another (the titleset's own length, with the delays, is
// TBase_av_files::TotalDuration).
#include <cstdint>

namespace qv {

class TBase_av_files;

// The video file's length at a position (the longest file's when none has pictures).
std::int64_t FilesDurationAtPos(const TBase_av_files& files, int pos);
// The sum over the positions.
std::int64_t FilesDuration(const TBase_av_files& files);

} // namespace qv
