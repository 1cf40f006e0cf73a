#pragma once
// How much of a target size a project may fill. The conversion, the free-space check and the
// size summary count the target in megabytes of 2^20 bytes; the disc-size light's estimate
// counts in megabytes of 1 024 000 bytes, but is never more hopeful than the conversion: a
// project the conversion refuses as too big is impossible for the light too.
#include <cstdint>

namespace qv {

// The two DVD target sizes the program offers by name, in megabytes of the target.
inline constexpr int kDvd5TargetMb = 4300;
inline constexpr int kDvd9TargetMb = 8100;

// A megabyte of the target size, as the conversion, the space check and the summary count it.
inline constexpr std::int64_t kTargetMegabyte = std::int64_t(1) << 20;
// The megabyte of the encoding-preset estimate (and so of the disc-size light).
inline constexpr std::int64_t kEstimateMegabyte = 1024000;

// The bytes a conversion may write for a target size: the target less the DVD's own
// structures (30 MiB).
std::int64_t ProjectBytesFor(std::int64_t target_size_mb);

// The bytes left for the video in a project of project_bytes once the other streams
// (non_video_bytes) and the menus' share (14 MiB) are taken; 0 when nothing is left.
std::int64_t VideoBytesLeft(std::int64_t project_bytes, std::int64_t non_video_bytes);

} // namespace qv
