#pragma once
// VobSub subtitles: an ".idx" text (palette, tracks, time stamps with file positions) and a
// ".sub" file of MPEG-2 program-stream packs carrying ready DVD sub-picture units.
#include "subtitles/subtitle_file.h"

#include <array>
#include <fstream>
#include <string_view>
#include <unordered_set>

namespace qv {

struct TPointXY
{
  int x = 0, y = 0;
};

class TSubIdxSubtitleFile : public TAbstractSubtitleFile
{
public:
  explicit TSubIdxSubtitleFile(TSubtitleFrameList* FrameList = nullptr);
  static const TSubtitleFileClass& ClassInfo();
  const TSubtitleFileClass& Class() const override { return ClassInfo(); }

  void Clear() override;
  bool Load(std::uint32_t aCodePage) override;
  bool AllFileExists() const override;
  bool ContainsFile(const std::string& afileName) const override;
  int GetFileList(std::vector<std::string>* L) const override;

  TPointXY FScale, FOrigin;
  std::uint8_t FAlpha = 255;
  bool FSmooth = true;
  int FFadeInMs = 50, FFadeOutMs = 50;
  std::int64_t FTime_Offset_Ms = 0;
  bool FForced_Subs = false;
  std::array<std::array<std::uint8_t, 4>, 16> FInt_RGB{}; // R, G, B, A
  bool FCustom_Colors = false;
  std::array<std::uint8_t, 4> FTransport_idx{};
  std::array<std::array<std::uint8_t, 4>, 4> FColors{};
  int FLangIdx = 0;

private:
  void ResetSettings();
  void IndexLine(const std::string& line);
  void Timestamp(const std::string& value);
  // The whole unit whose first pack starts at pos; false when it cannot be gathered.
  bool GatherUnit(TSubIdxSubtitleFrame& f);

  Tinput_stream* FCurrent_Stream = nullptr;
  std::ifstream SubH;
  std::int64_t FSubSize = 0;
  // Units already taken from the .sub file, and their bytes: an index that names one unit
  // over and over, or more bytes than the file holds, gets no further copies.
  std::unordered_set<std::int64_t> FGathered_Pos;
  std::int64_t FGathered_Bytes = 0;
};

// VobSub index times: "hh:mm:ss:ms", or plain milliseconds.
std::int64_t VobSubTimeToMs(std::string_view value);
// One colour lookup table entry (0, Y, Cr, Cb) to red, green and blue.
void YCrCbToRGB(const std::uint8_t entry[4], std::uint8_t rgb[3]);

} // namespace qv
