#pragma once
// The conversion's preview box as the post box of the subtitle files it converts.
#include "subtitles/subtitle_file.h"

namespace qv {

class IPreviewPostBox;

// Each subtitle posted goes to box as a DVD sub-picture shown for a second from its start.
// box must outlive the result; null gives null.
ISubtitlePostBoxPtr MakeSubtitlePostBox(IPreviewPostBox* box);

} // namespace qv
