#pragma once
// SubStation Alpha and Advanced SubStation Alpha scripts: every style becomes a text style
// and a subtitle stream of the file, every event a text event. Also serves SSA tracks of
// other containers (header text through Memory_Stream, blocks one at a time).
#include "subtitles/srt_file.h"

#include <string>
#include <vector>

namespace qv {

// One script section: the columns of its "Format:" line, one value list per column.
class TSSASection
{
public:
  void Clear();
  bool Haveformat() const { return FHaveformat; }
  int Count() const { return FormatValues.empty() ? 0 : int(FormatValues[0].size()); }

  bool NextLine(const std::string& Line);
  // One block of an embedded track; the section then holds it as row 0.
  bool AddBlock(const std::string& Line);
  // The field order of embedded-track blocks.
  bool define_mkv_styles();

  int GetFormat(const std::string& Name) const; // -1 when absent
  std::string GetValue(const std::string& Name, int Index) const;
  std::int64_t GetValueAsInt(const std::string& Name, int Index) const;
  TColor32 GetValueAsColor32(const std::string& Name, int Index) const;
  std::uint32_t GetValueAsRGBA(const std::string& Name, int Index) const;
  bool GetValueAsBoolean(const std::string& Name, int Index) const;
  double GetValueAsFloat(const std::string& Name, int Index) const;
  std::int64_t GetValueAsMillisecond(const std::string& Name, int Index) const;
  std::string GetValueByFormatIdx(int Col, int Index) const;
  // A "H:MM:SS.CC" value as a time of day (days); 0 in any other form.
  double GetValueAsDateTime(const std::string& Name, int Index) const;
  // The same by column index. The float reads with the program's decimal separator, and the
  // milliseconds come from the time-of-day value.
  std::int64_t GetValueAsIntByFormatIdx(int Col, int Index) const;
  TColor32 GetValueAsColor32ByFormatIdx(int Col, int Index) const;
  bool GetValueAsBooleanByFormatIdx(int Col, int Index) const;
  double GetValueAsFloatByFormatIdx(int Col, int Index) const;
  double GetValueAsDateTimeByFormatIdx(int Col, int Index) const;
  std::int64_t GetValueAsMillisecondByFormatIdx(int Col, int Index) const;

  std::vector<std::string> FormatNames;
  std::vector<std::vector<std::string>> FormatValues;

private:
  bool FHaveformat = false;
};

// Script value conversions.
std::int64_t SsaValueAsInt(const std::string& v); // "&H" hexadecimal or decimal; 0 otherwise
TColor32 SsaColorToColor32(std::int64_t v);       // blue-green-red, 0 alpha meaning opaque
std::int64_t SsaTimeToMs(const std::string& v);   // "H:MM:SS.CC"; 0 in any other form
double SsaValueAsFloat(const std::string& v);
double SsaTimeToDateTime(const std::string& v); // "H:MM:SS.CC" as days; 0 in any other form

class TSSaSubtitleFile : public TSrtSubtitleFile
{
public:
  explicit TSSaSubtitleFile(TSubtitleFrameList* FrameList = nullptr);
  static const TSubtitleFileClass& ClassInfo();
  const TSubtitleFileClass& Class() const override { return ClassInfo(); }
  bool Load(std::uint32_t aCodePage) override;
  bool BuildFrameList(TSubtitleFrameList* Fl, std::uint32_t aCodePage) override;

  bool define_mkv_styles();
  bool AddBlock(const std::string& Line, TTextSubtitleFrame& TSF);
  std::string SectionValue(const std::string& name, int index) const
  {
    return EventsSection.GetValue(name, index);
  }
  std::int64_t SectionValueAsMillisecond(const std::string& name, int index) const
  {
    return EventsSection.GetValueAsMillisecond(name, index);
  }

  TSSASection StylesSection, EventsSection;
  std::string FTitle, FOriginalScript, FScriptType;
  bool FNormalCollisions = true;
  int FPlayDepth = 0;
  int FInternalWrapStyle = -1;
  float FTimer = 100;

private:
  void BuildStyles();
  void ReadEvents();

  bool FLegacyStyles = false; // the styles come from a "[V4 Styles]" section
  int StreamPositionOfStyle(const std::string& style);
};

} // namespace qv
