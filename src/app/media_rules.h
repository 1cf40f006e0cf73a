#pragma once
// The rules that set a new titleset up around its first source: TV standard, screen shape,
// chapter count, the titleset's name, the IFO that stands beside a DVD VOB file, the
// duration check and the titleset limit.
#include "project/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr int kMaxTitlesets = 99;
inline constexpr int kMaxChapters = 99;

// True for PAL: 24.1 < fps < 27.485 or 48.2 < fps < 54.97.
bool FrameRateIsPal(double fps);
bool ChooseStandardPal(e_video_standard setting, double fps);
// True for 16:9: aspect ratio above 1.5.
bool ChooseShapeWide(e_tv_screen setting, double aspect);

struct TChapterSettings
{
  bool auto_insert = true;
  std::int64_t period_ms = 300000;
  bool skip_small = true;
  std::int64_t minimum_ms = 900000;
};
// Chapters asked for on a titleset of the given length (microseconds).
int RequestedChapterCount(const TChapterSettings& s, std::int64_t duration_us);

// The titleset's text from its first source: the base name, or for a DVD title file the
// folder (the one above when that is VIDEO_TS); "DVD Titleset" when nothing is left.
std::string TitlesetNameFor(const std::string& path);

// The IFO name of a DVD VOB file: extension ".ifo", part number 1..9 becomes 0.
std::string VobIfoCandidate(const std::string& vob_file_name);
// A file of that name in the folder, found without regard to case.
std::optional<std::string> FindFileNoCase(const std::string& folder, const std::string& name);

// A source's duration passes when above 0 and at most 5 hours, and its average rate is at
// most 50 Mbit/s. A higher rate hints at a misread duration, except where the rate is
// expected to be high (raw video) or the duration comes from the file's own index (today's
// 4K and intra-frame camera files run at 50-200 Mbit/s and more).
bool DurationAcceptable(std::int64_t duration_us, std::int64_t file_size, bool any_rate);

// Extension kinds.
enum TMediaKind : int
{
  MK_PICTURE = 0,
  MK_VIDEO = 1,
  MK_AUDIO = 2,
  MK_SUBTITLE = 4
};
bool ExtensionHasKind(const std::string& path, TMediaKind kind);
bool IsProjectFile(const std::string& path);

// Whether a file lying beside a video is offered as one of its subtitle files: any other
// name that starts with the video's base name followed by a character that is not a letter
// or digit, letters compared without regard to case (both are file names without folders).
bool SubtitleNameMatches(const std::string& video_file_name, const std::string& candidate);
// Whether text in that code page can be read here: the system defaults (0 to 3), UTF-8,
// and every code page the character set converter knows as "CP<n>".
bool CodePageAvailable(std::uint32_t code_page);
// The warning for a subtitle style whose code page cannot be read.
std::string CodePageWarning(const std::string& file_name_part, std::uint32_t code_page);

} // namespace qv
