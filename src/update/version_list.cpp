#include "update/version_list.h"

#include "foundation/utils.h"
#include "platform/file_replace.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include <langinfo.h>
#include <locale.h>

namespace qv {

namespace {

// Blanks, TABs and the other control characters go, as a list edited on any system
// may carry them at its ends.
std::string_view TrimControls(std::string_view s)
{
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> ParseHex32(std::string_view text)
{
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsAsciiMark(char c)
{
  return c > ' ' && c < 0x7F && c != '%' && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
         !(c >= 'A' && c <= 'Z');
}

// The first mark written between the fields of a pattern; 0 when there is none. Composite
// fields stand for their usual marks.
char PatternSeparator(std::string_view pattern)
{
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%') {
      // Flags, width and the E / O modifiers stand between '%' and the field letter.
      std::size_t j = i + 1;
      while (j < pattern.size() && (pattern[j] == '-' || pattern[j] == '_' || pattern[j] == '0' ||
                                    pattern[j] == '^' || pattern[j] == '#' || pattern[j] == 'E' ||
                                    pattern[j] == 'O' || (pattern[j] >= '1' && pattern[j] <= '9')))
        ++j;
      if (j >= pattern.size()) return 0;
      switch (pattern[j]) {
      case 'D':
        return '/';
      case 'F':
        return '-';
      case 'T':
      case 'R':
      case 'r':
        return ':';
      default:
        break;
      }
      i = j;
      continue;
    }
    if (IsAsciiMark(c)) return c;
  }
  return 0;
}

} // namespace

int CompareVersions(std::string_view a, std::string_view b)
{
  return CompareVersionStrings(a, b);
}

std::string ReadNewestVersion(const std::vector<std::string>& lines)
{
  for (const std::string& raw : lines) {
    const std::string_view line = TrimControls(raw);
    if (line.empty()) continue;
    const std::size_t equal = line.find('=');
    if (equal != std::string_view::npos) {
      const auto packed = ParseHex32(TrimControls(line.substr(0, equal)));
      return packed ? PackedVersionToStr(*packed) : std::string();
    }
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && tab >= 1) return std::string(TrimControls(line.substr(0, tab)));
    return std::string(line);
  }
  return {};
}

bool IsVersionText(std::string_view text)
{
  if (text.empty() || text.size() > 64) return false;
  bool digit_before = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      digit_before = true;
    else if (c == '.' && digit_before)
      digit_before = false;
    else
      return false;
  }
  return digit_before;
}

std::optional<std::string> NewestVersionOfAnswer(std::string_view body)
{
  // A list saved by an editor may start with a byte-order mark.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  for (const std::string& raw : SplitVersionListLines(body)) {
    if (TrimControls(raw).empty()) continue;
    const std::string version = ReadNewestVersion({raw});
    if (IsVersionText(version)) return version;
    return std::nullopt;
  }
  return std::nullopt;
}

TDateTimeSeparators SeparatorsOfPatterns(std::string_view date_pattern, std::string_view time_pattern)
{
  TDateTimeSeparators s;
  if (const char d = PatternSeparator(date_pattern)) s.date = d;
  if (const char t = PatternSeparator(time_pattern)) s.time = t;
  return s;
}

TDateTimeSeparators UserDateTimeSeparators()
{
  // A locale of its own, so the process's locale stays as it is.
  locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!user) return {};
  const TDateTimeSeparators s = SeparatorsOfPatterns(nl_langinfo_l(D_FMT, user), nl_langinfo_l(T_FMT, user));
  freelocale(user);
  return s;
}

std::string VersionListDateTime(std::chrono::system_clock::time_point when, TDateTimeSeparators separators)
{
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%c%02d%c%02d %02d%c%02d%c%02d", local.tm_year + 1900,
                separators.date, local.tm_mon + 1, separators.date, local.tm_mday, local.tm_hour,
                separators.time, local.tm_min, separators.time, local.tm_sec);
  return buffer;
}

std::string VersionListLine(std::string_view version, std::chrono::system_clock::time_point when,
                            TDateTimeSeparators separators)
{
  return std::string(version) + '\t' + VersionListDateTime(when, separators);
}

std::vector<std::string> SplitVersionListLines(std::string_view text)
{
  return SplitTextLines(text);
}

std::optional<std::vector<std::string>> LoadVersionList(const std::string& path)
{
  // The list holds a line per published version: a few kB. Anything but a regular file of
  // sensible size is not a list; a read error is not an empty list.
  constexpr std::size_t kMaxListBytes = 4u << 20;
  std::string text;
  if (ReadRegularFile(path, kMaxListBytes, text, true) != FileReadResult::Read) return std::nullopt;
  return SplitVersionListLines(text);
}

} // namespace qv
