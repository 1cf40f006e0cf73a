#pragma once
// Frame-numbered text subtitles: "{start}{end}text" lines, times in video frames; a line
// "{1}{1}fps" sets the frame rate.
#include "subtitles/subtitle_file.h"

#include <string_view>

namespace qv {

class TOpenSubtitleFile : public TAbstractSubtitleFile
{
public:
  explicit TOpenSubtitleFile(TSubtitleFrameList* FrameList = nullptr);
  static const TSubtitleFileClass& ClassInfo();
  const TSubtitleFileClass& Class() const override { return ClassInfo(); }
  bool Load(std::uint32_t aCodePage) override;
};

// A valid line gives its frame numbers and where its text starts.
bool ParseOpenSubtitleLine(std::string_view line, std::int64_t& start, std::int64_t& end,
                           std::size_t& text_pos);

} // namespace qv
