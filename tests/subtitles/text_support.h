#pragma once
// Shared helpers of the text rendering tests: a style drawn with DejaVu Sans and small
// readers of index pictures.
#include "project/type_settings.h"
#include "subtitles/subtitle_map.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// The default subtitle style (720 x 576, bottom centre, margins 75/75/62, outline 1,
// shadow 2 bottom-right) drawn with DejaVu Sans at `size` points.
std::unique_ptr<TTypeSettingEntry> DejaVuStyle(int size = 20);

// Bounding box of the pixels of an index map holding `index`; empty when there are none.
TRect IndexBounds(const TSubtitleMap8& map, std::uint8_t index);
int CountIndex(const TSubtitleMap8& map, std::uint8_t index);

// The lines of a tree as drawn: the texts of the blocks, a new line at each line break.
std::vector<std::string> TreeLines(TSrtBloc& root);

} // namespace qv::test
