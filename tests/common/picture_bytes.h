#pragma once
// Pictures as plain bytes, to compare with what ffmpeg writes as rawvideo.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace qv::test {

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// A YUV 4:2:0 frame of w x h packed plane after plane, without line padding.
std::vector<std::uint8_t> PackedYuv420(const AVFrame& f, int w, int h);

} // namespace qv::test
