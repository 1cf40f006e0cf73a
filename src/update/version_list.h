#pragma once
// The published version list: a text file of lines, newest first. Lines written here are
// the version, a TAB and the date "YYYY/MM/DD HH:NN:SS" with the user's separators; older
// lists may start with a packed hexadecimal version followed by "=".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Number by number, ignoring the characters between the numbers: negative when a is
// older than b, 0 when equal ("4.0" equals "4.0.0"), positive when newer.
int CompareVersions(std::string_view a, std::string_view b);

// The version of the first line that is not blank; empty for a list without one, or
// when its packed hexadecimal form cannot be read.
std::string ReadNewestVersion(const std::vector<std::string>& lines);

struct TDateTimeSeparators
{
  char date = '/';
  char time = ':';
};

// Whether text is a version as the list gives it: numbers joined by '.', such as
// "4.0.0.120".
bool IsVersionText(std::string_view text);

// The newest version of a list the update service sent, when its first line that is not
// blank is a version line (a version, or a version, a TAB and more, or the packed form);
// nothing for any other answer, such as a page a proxy put in its place.
std::optional<std::string> NewestVersionOfAnswer(std::string_view body);

// The separators of the user's date and time formats (LC_TIME); '/' and ':' when the
// format shows none that is a plain ASCII mark.
TDateTimeSeparators UserDateTimeSeparators();
// The separators a date or time pattern of the C library (such as "%d.%m.%Y") shows.
TDateTimeSeparators SeparatorsOfPatterns(std::string_view date_pattern, std::string_view time_pattern);

// "YYYY/MM/DD HH:NN:SS" in local time, '/' and ':' replaced by the given separators.
std::string VersionListDateTime(std::chrono::system_clock::time_point when, TDateTimeSeparators separators);

// One line of the list: version, TAB, date and time.
std::string VersionListLine(std::string_view version, std::chrono::system_clock::time_point when,
                            TDateTimeSeparators separators);

// The lines of a list file (LF, CR LF or CR ends a line); nothing when it cannot be read
// (a folder, a missing file or a read error).
std::optional<std::vector<std::string>> LoadVersionList(const std::string& path);
// Parses the text of a list file into lines.
std::vector<std::string> SplitVersionListLines(std::string_view text);

} // namespace qv
