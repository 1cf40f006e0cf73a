#pragma once
// SubRip subtitles: numbered entries, a time line each, then text lines.
#include "subtitles/subtitle_file.h"

#include <string_view>

namespace qv {

class TSrtSubtitleFile : public TAbstractSubtitleFile
{
public:
  explicit TSrtSubtitleFile(TSubtitleFrameList* FrameList = nullptr);
  static const TSubtitleFileClass& ClassInfo();
  const TSubtitleFileClass& Class() const override { return ClassInfo(); }
  bool Load(std::uint32_t aCodePage) override;

protected:
  // The SubRip pass over decoded lines; the stream is the one entries belong to.
  bool LoadLines(const std::vector<std::string>& lines, Tinput_stream& st);
};

// "hh:nn:ss,zzz" (or '.' before the milliseconds) as milliseconds since 00:00; false when
// it is not such a time (hours 0..23).
bool ParseSrtTime(std::string_view text, std::int64_t& ms);

} // namespace qv
