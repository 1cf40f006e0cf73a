#pragma once
// The conversion's preview box as the post box of the subtitle files it converts.
#include "subtitles/subtitle_file.h"

#include <cstdint>

namespace qv {

class IPreviewPostBox;

// Each subtitle posted goes to box as a DVD sub-picture shown for a second from its start,
// moved by the user's delay of its stream (delay_us) as the disc shows it.
// box must outlive the result; null gives null.
ISubtitlePostBoxPtr MakeSubtitlePostBox(IPreviewPostBox* box, std::int64_t delay_us = 0);

} // namespace qv
