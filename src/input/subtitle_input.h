#pragma once
// The codec header of a subtitle stream in a container, read apart from the file that holds
// the stream.
#include "input/av_input_file.h"

#include <string_view>

namespace qv {

// The codec header of a subtitle stream of a container whose format is named file_type: an
// SSA/ASS script's frame size and styles (merged into styles), a VobSub index's frame size
// and palette, or QuickTime's colour table (into palette, the VobSub one only when palette is
// empty). Sizes the parameters or the stream lack are filled in; a stream opened again takes
// its size from s and reads no styles.
void ReadSubtitleCodecHeader(AVCodecParameters& p, std::string_view file_type, bool reopening,
                             TAV_Input_Stream& s, TTypeSettingList& styles, TSub_Palette& palette);

} // namespace qv
