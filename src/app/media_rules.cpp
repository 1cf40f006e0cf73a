/*
 * Answers small questions about media from names, measured values and the user's settings: TV
 * standard, picture shape, chapter count, file kind, titleset name, matching files and text code
 * pages. The functions keep no state between calls and need no order. Most work on their arguments
 * alone; FindFileNoCase reads a folder and CodePageAvailable asks iconv. A missing result comes
 * back as false, zero, an empty optional or a default name.
 */
#include "app/media_rules.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iconv.h>

namespace fs = std::filesystem;

namespace qv {

namespace {

std::string UnicodeLower(const std::string& text)
{
  return QString::fromStdString(text).toLower().toStdString();
}

} // namespace

// The bounds are exclusive. 25 and 50 fall inside, while 23.976, 24, 29.97 and 59.94 fall outside,
// as does an unknown rate of 0. The upper bounds lie halfway between neighbours: 27.485 between 25
// and 29.97, 54.97 between 50 and 59.94.
bool FrameRateIsPal(double fps)
{
  return (fps > 24.1 && fps < 27.485) || (fps > 48.2 && fps < 54.97);
}

bool ChooseStandardPal(e_video_standard setting, double fps)
{
  switch (setting) {
  case vs_forcepal:
    return true;
  case vs_forcentsc:
    return false;
  default:
    return FrameRateIsPal(fps);
  }
}

bool ChooseShapeWide(e_tv_screen setting, double aspect)
{
  switch (setting) {
  case tvs_forcefull:
    return false;
  case tvs_forcewide:
    return true;
  default:
    // 4:3 (1.33) stays full and 16:9 (1.78) becomes wide; exactly 1.5 counts as full.
    return aspect > 1.5;
  }
}

int RequestedChapterCount(const TChapterSettings& s, std::int64_t duration_us)
{
  // Also keeps a zero period out of the division below.
  if (!s.auto_insert || s.period_ms <= 0) return 0;
  if (s.skip_small && duration_us / 1000 < s.minimum_ms) return 0;
  // Whole periods only: an hour at 300000 ms gives 12, and a title shorter than one period gives
  // 0. The cap is applied in 64 bits, before the narrowing to int.
  std::int64_t n = duration_us / (s.period_ms * 1000);
  return int(std::min<std::int64_t>(n, kMaxChapters));
}

std::string TitlesetNameFor(const std::string& path)
{
  fs::path p(path);
  std::string base = p.stem().string();
  // DVD file names say nothing of the film, so the folder names it: "Trip/VIDEO_TS/VTS_01_1.VOB"
  // gives "Trip". With no folder in the path the default name is used.
  if (base.find("VTS_") != std::string::npos) {
    fs::path folder = p.parent_path();
    std::string name = folder.filename().string();
    if (AsciiLower(name) == "video_ts") name = folder.parent_path().filename().string();
    base = name;
  }
  return base.empty() ? "DVD Titleset" : base;
}

std::string VobIfoCandidate(const std::string& vob_file_name)
{
  std::string name = fs::path(vob_file_name).replace_extension(".ifo").string();
  std::string file = fs::path(name).filename().string();
  // The eighth character is the part number: "VTS_01_2.VOB" leads to "VTS_01_0.ifo". Nothing
  // checks here that the file exists.
  if (file.size() >= 8 && file[7] >= '1' && file[7] <= '9') file[7] = '0';
  return (fs::path(name).parent_path() / file).string();
}

// An empty folder means the current one. A folder that cannot be read gives no result rather than
// an exception, and with several matches the first one listed wins.
std::optional<std::string> FindFileNoCase(const std::string& folder, const std::string& name)
{
  std::error_code ec;
  const std::string want = AsciiLower(name);
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (AsciiLower(it->path().filename().string()) == want && it->is_regular_file(ec))
      return it->path().string();
  }
  return std::nullopt;
}

bool DurationAcceptable(std::int64_t duration_us, std::int64_t file_size, bool any_rate)
{
  constexpr std::int64_t kFiveHours = 5LL * 3600 * 1000000;
  if (duration_us <= 0 || duration_us > kFiveHours) return false;
  // Bytes times 8 over microseconds is megabits per second: 1 GB in 100 s gives 80 and is refused,
  // in 200 s 40 and passes. The duration test above must come first, as it rules out dividing by
  // zero.
  return any_rate || file_size * 8 / duration_us <= 50;
}

// Kinds overlap: "m4a", "ogg", "rm" and "ram" are both video and audio, so a yes for one kind does
// not exclude another.
bool ExtensionHasKind(const std::string& path, TMediaKind kind)
{
  std::string ext = AsciiLower(fs::path(path).extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  static const char* video[] = {"avi", "ifo",  "vob", "ps",     "ts",   "tod",  "mpeg", "mpg", "m4v", "dat",
                                "m2p", "m2ts", "evo", "mts",    "mkv",  "mov",  "mp4",  "m4a", "3gp", "wm",
                                "wmv", "asf",  "wmr", "dvr-ms", "tivo", "xvid", "divx", "avs", "ogg", "ogm",
                                "flv", "swf",  "nsv", "rm",     "ram",  "rv",   "rmv",  "rmvb"};
  static const char* audio[] = {"m4a", "ogg", "rm",  "ram", "mp1",  "mp2", "mp3", "mpga",
                                "mpu", "mpa", "aac", "ma4", "flac", "mpc", "wav", "wave",
                                "wma", "ac3", "dts", "ape", "aif",  "au",  "mka", "ra"};
  static const char* subtitle[] = {"srt", "ssa", "ass", "idx", "sub"};
  static const char* picture[] = {"jpg", "jpeg", "png", "bmp", "gif", "tiff", "tif", "pcx"};
  auto in = [&](const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* e) { return ext == e; });
  };
  switch (kind) {
  case MK_VIDEO:
    return in(video);
  case MK_AUDIO:
    return in(audio);
  case MK_SUBTITLE:
    return in(subtitle);
  case MK_PICTURE:
    return in(picture);
  }
  return false;
}

bool IsProjectFile(const std::string& path)
{
  return AsciiLower(fs::path(path).extension().string()) == ".quivproj";
}

// The candidate is a bare file name, since a folder before it would spoil the comparison from the
// first character.
bool SubtitleNameMatches(const std::string& video_file_name, const std::string& candidate)
{
  if (candidate == video_file_name) return false;
  const std::string base = UnicodeLower(fs::path(video_file_name).stem().string());
  const std::string name = UnicodeLower(candidate);
  // The subtitle's name starts with the video's whole name: "a.avi" never takes
  // "banana.srt" nor "ab.srt", while "a.srt", "a.en.srt" and "a_fr.srt" are its own.
  if (base.empty() || name.compare(0, base.size(), base) != 0 || name.size() == base.size()) return false;
  // A byte from 0x80 up belongs to a non-ASCII character and counts as the word going on, so
  // "a.avi" does not take "aé.srt". Unsigned, because a signed char would make such bytes negative
  // and let them pass.
  const unsigned char next = static_cast<unsigned char>(name[base.size()]);
  return next < 0x80 && !IsAsciiAlpha(char(next)) && !(next >= '0' && next <= '9');
}

bool CodePageAvailable(std::uint32_t code_page)
{
  if (code_page <= 3 || code_page == 65001) return true;
  // The subtitle readers decode legacy text through the converter by this very name.
  const iconv_t cd = iconv_open("UTF-8", ("CP" + std::to_string(code_page)).c_str());
  // iconv_open reports failure as -1, not null. The converter is opened only as a test, so it is
  // closed at once.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

std::string CodePageWarning(const std::string& file_name_part, std::uint32_t code_page)
{
  // The file name is joined outside the format, so a percent sign in it is not read as a
  // placeholder.
  return "\"" + file_name_part + "\"" +
         SafeFormat(LocalisedText(": The required code page %d is not available on this computer. Some "
                                  "characters may not be rendered correctly."),
                    {code_page});
}

} // namespace qv
