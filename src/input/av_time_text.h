#pragma once
// Time codes and audio format texts of the log and of the time-code edits.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// "mm:ss.zzz" or "mm:ss" (total minutes), "-" in front of a negative time; empty without a time.
std::string AvTimeToText(std::int64_t time);
// Reads [[h:]m:]s[.ms]: ":" or "," between fields, "." before the milliseconds, blanks
// ignored. False on any other character or a field that is no integer.
bool TextToAvTime(std::string_view text, std::int64_t& time);
// "%.2d:%.2d.%.3d": minutes within one day, seconds, milliseconds.
std::string AvTimeToClockText(std::int64_t time);

// "u8", "s16", "s32", "flt", "dbl" for the packed formats 0..4, "raw" otherwise.
std::string SampleFormatName(int sample_format);
// "48.0 khz, 2 Ch., s16 samples"
std::string AudioFormatText(int sample_rate, int channels, int sample_format);

} // namespace qv
