#pragma once
// The values behind the small dialogs: the movie duration the user types or the scan finds,
// the chapter start time, and the questions that a stored answer skips.
#include "project/settings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class TAv_input_file;

// "M:S" is minutes and seconds; a text without ":" is minutes; what is not a number counts 0.
int DurationTextToSeconds(const std::string& text);
// Whole minutes and seconds, each at least two digits ("90:05").
std::string DurationSecondsToText(int seconds);
// The user's duration goes on the source; each stream takes FFmpeg's own duration in
// microseconds, and a stream whose duration FFmpeg does not know stays unknown.
void ApplyUserDuration(TAv_input_file& source, int seconds);
// The progress of a duration scan: the bar position (0..1000), and the whole duration
// extrapolated from what was read (in seconds), known once more than 1 % is read.
struct TDurationProgress
{
  int bar = 0;
  int seconds_so_far = 0;
  std::optional<int> extrapolated_seconds;
};
TDurationProgress DurationScanProgress(std::int64_t bytes_read, std::int64_t total_bytes,
                                       std::int64_t duration_us);

// The chapter time edit: "[hours:][minutes:]seconds[.millisecond]" in milliseconds; no value
// for a text that does not parse or lies beyond 8 hours.
inline constexpr std::int64_t kChapterMaxMs = 28800000;
std::optional<std::int64_t> ChapterTextToMs(const std::string& text);
std::string ChapterMsToText(std::int64_t ms);

// The stored answer of the menu-text overflow question; none when the user is to be asked.
std::optional<TMenuTextRedux> StoredOverflowAnswer(const TLumveroSettings& settings);

} // namespace qv

namespace qv {
// The "do not ask again" boxes: the answer is stored and the settings saved.
void StoreOverflowAnswer(TLumveroSettings& settings, TMenuTextRedux answer);
void StoreNoDvd9Warning(TLumveroSettings& settings);
} // namespace qv
