#pragma once
// Frame parser of MPEG-1/2 video elementary streams: one coded picture per frame, with the
// sequence and GOP headers that precede it.
#include "input/own_formats.h"

#include <memory>

namespace qv {

std::unique_ptr<IFrameParser> CreateMpegVideoParser();

// Registers the video parsers in the own registry.
void RegisterVideoParsers();

} // namespace qv
