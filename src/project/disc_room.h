#pragma once
// How much of a target size a project may fill: the disc-size light and the conversion both
// count through these, so the light never calls "fits" a project the conversion refuses.
#include <cstdint>

namespace qv {

// A megabyte of the target size (the size setting and the project's target are in these).
inline constexpr std::int64_t kTargetMegabyte = 1024000;

// The bytes a conversion may write for a target size: the target less the DVD's own
// structures (30 MiB).
std::int64_t ProjectBytesFor(std::int64_t target_size_mb);

// The bytes left for the video in a project of project_bytes once the other streams
// (non_video_bytes) and the menus' share (14 MiB) are taken; 0 when nothing is left.
std::int64_t VideoBytesLeft(std::int64_t project_bytes, std::int64_t non_video_bytes);

} // namespace qv
