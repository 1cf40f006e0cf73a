/*
 * Turns microsecond times into text and back, and words an audio format for display. The two
 * writers split the magnitude of a time with the same divisions and differ in sign, missing time
 * and wrap of the minutes. The parser collects fields from left to right, then gives them units
 * from right to left.
 */
#include "input/av_time_text.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qv {

std::string AvTimeToText(std::int64_t time)
{
  // This is INT64_MIN, so it must be caught before it is taken for a negative time.
  if (time == AV_NOPTS_VALUE) return {};
  // Negating as unsigned avoids the signed overflow that -INT64_MIN would be.
  const std::uint64_t t = time < 0 ? std::uint64_t(0) - std::uint64_t(time) : std::uint64_t(time);
  const std::int64_t ms = std::int64_t((t / 1000) % 1000);
  const std::int64_t s = std::int64_t((t / 1000000) % 60);
  const std::int64_t m = std::int64_t(t / 60000000);
  // -61500000 gives "-01:01.500", and 7200000000 gives "120:00".
  std::string r = ms != 0 ? SafeFormat("%.2d:%.2d.%.3d", {m, s, ms}) : SafeFormat("%.2d:%.2d", {m, s});
  return time < 0 ? "-" + r : r;
}

std::string AvTimeToClockText(std::int64_t time)
{
  const std::uint64_t t = time < 0 ? std::uint64_t(0) - std::uint64_t(time) : std::uint64_t(time);
  const std::int64_t ms = std::int64_t((t / 1000) % 1000);
  const std::int64_t s = std::int64_t((t / 1000000) % 60);
  // 25 hours are 1500 minutes and show as 60; the sign is dropped.
  const std::int64_t m = std::int64_t((t / 60000000) % (24 * 60));
  return SafeFormat("%.2d:%.2d.%.3d", {m, s, ms});
}

bool TextToAvTime(std::string_view text, std::int64_t& time)
{
  struct Slot
  {
    std::string digits;
    bool ms = false;
  };
  Slot slots[4];
  int cur = 0;
  for (char raw : text) {
    const char c = AsciiUpperChar(raw);
    if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
      slots[cur].digits += c;
    } else if (c == ' ' || c == '\t') {
      continue;
    } else if (c == ':' || c == ',') {
      if (cur == 3 || slots[cur].ms) break;
      // An empty field is not closed, so leading or doubled separators count for nothing.
      if (!slots[cur].digits.empty()) ++cur;
    } else if (c == '.') {
      if (cur == 3) break;
      if (!slots[cur].digits.empty()) {
        ++cur;
        slots[cur].ms = true;
      }
    } else {
      return false;
    }
  }
  // The last slot that holds text decides the units of all before it.
  int last = cur;
  while (last > 0 && slots[last].digits.empty())
    --last;
  static const std::int64_t unit_ms[] = {1, 1000, 60000, 3600000};
  // "1:30.250" starts at milliseconds: 250 + 30 * 1000 + 1 * 60000 = 90250.
  int unit = slots[last].ms ? 0 : 1;
  std::int64_t sum = 0;
  for (int i = last; i >= 0; --i, ++unit) {
    if (slots[i].digits.empty()) continue;
    if (unit > 3) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(slots[i].digits.c_str(), &end, 10);
    // Rejects misplaced signs such as "1-2" and numbers out of range; time is still untouched.
    if (!end || *end != 0 || errno != 0) return false;
    sum += v * unit_ms[unit];
  }
  time = sum * 1000;
  return true;
}

std::string SampleFormatName(int sample_format)
{
  static const char* const names[] = {"u8", "s16", "s32", "flt", "dbl"};
  return sample_format >= 0 && sample_format <= 4 ? names[sample_format] : "raw";
}

std::string AudioFormatText(int sample_rate, int channels, int sample_format)
{
  return SafeFormat(LocalisedText("%.1f khz, %d Ch., %s samples"),
                    {double(sample_rate) / 1000.0, channels, SampleFormatName(sample_format)});
}

} // namespace qv
