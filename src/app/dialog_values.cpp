/*
 * Turns dialog input into the units used behind it: seconds for a typed duration, microseconds on
 * the source and its streams, milliseconds for chapters. Unreadable text counts as zero in a
 * duration, but gives no value at all for a chapter time. Question answers are read through a
 * settings accessor and written by property name through one shared helper, which saves at once.
 * Nothing here keeps state between calls.
 */
#include "app/dialog_values.h"

#include "input/av_input_file.h"
#include "input/av_time_text.h"
#include "project/persistent.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qv {
namespace {

int NumberOrZero(const std::string& s)
{
  if (s.empty()) return 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // The whole text must be a number, so "12a" gives 0. The upper limit keeps the callers'
  // multiplication by 60 within an int.
  if (end == s.c_str() || *end != '\0' || v < 0 || v > 1000000) return 0;
  return int(v);
}

} // namespace

int DurationTextToSeconds(const std::string& text)
{
  const auto colon = text.find(':');
  if (colon == std::string::npos) return NumberOrZero(text) * 60;
  // Seconds may exceed 59: "1:75" gives 60 + 75 = 135.
  return NumberOrZero(text.substr(0, colon)) * 60 + NumberOrZero(text.substr(colon + 1));
}

std::string DurationSecondsToText(int seconds)
{
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2d:%.2d", seconds / 60, seconds % 60);
  return buf;
}

void ApplyUserDuration(TAv_input_file& source, int seconds)
{
  // Widened before multiplying, since an int of microseconds would overflow beyond 2147 seconds.
  source.Setduration_from_user(std::int64_t(seconds) * 1000000);
  for (int i = 0; i < source.av_stream_count(); ++i) {
    TAV_Input_Stream* s = source.av_input_stream(i);
    if (!s || !s->st) continue;
    const std::int64_t d = s->st->duration;
    // Rescaling FFmpeg's "no value" would give a huge negative duration.
    s->Stream_Duration =
        d == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(d, s->st->time_base, AVRational{1, AV_TIME_BASE});
  }
}

TDurationProgress DurationScanProgress(std::int64_t bytes_read, std::int64_t total_bytes,
                                       std::int64_t duration_us)
{
  TDurationProgress p;
  p.seconds_so_far = int(std::max<std::int64_t>(duration_us, 0) / 1000000);
  if (total_bytes <= 0) return p;
  p.bar = int(std::clamp<std::int64_t>(bytes_read * 1000 / total_bytes, 0, 1000));
  // At exactly 1 % there is still no estimate. With 50 of 1000 bytes read and 6 s found, the
  // estimate is 6 * 1000 / 50 = 120 s. Doubles keep the large product from overflowing.
  if (bytes_read * 100 > total_bytes)
    p.extrapolated_seconds = int(double(std::max<std::int64_t>(duration_us, 0)) * double(total_bytes) /
                                 double(bytes_read) / 1000000.0);
  return p;
}

std::optional<std::int64_t> ChapterTextToMs(const std::string& text)
{
  // The part after "." is a decimal fraction of a second: ".5" is half a second.
  std::string whole = text;
  std::int64_t fraction_ms = 0;
  if (const auto dot = text.find('.'); dot != std::string::npos) {
    whole = text.substr(0, dot);
    std::string digits = text.substr(dot + 1);
    while (!digits.empty() && digits.back() == ' ')
      digits.pop_back();
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    // Padding on the right gives the digits their decimal weight: "5" becomes "500", "05" becomes
    // "050".
    digits.resize(3, '0');
    fraction_ms = std::stoi(digits);
  }
  std::int64_t us = 0;
  if (!TextToAvTime(whole, us) || us < 0) return std::nullopt;
  const std::int64_t ms = us / 1000 + fraction_ms;
  if (ms > kChapterMaxMs) return std::nullopt;
  return ms;
}

std::string ChapterMsToText(std::int64_t ms)
{
  return AvTimeToText(ms * 1000);
}

std::optional<TMenuTextRedux> StoredOverflowAnswer(const TLumveroSettings& settings)
{
  const TMenuTextRedux r = settings.menu_text_reduction();
  if (r == MTR_ASK) return std::nullopt;
  return r;
}

} // namespace qv

namespace qv {
namespace {

void SetStoredValue(TLumveroSettings& settings, const char* name, std::int64_t value)
{
  // A name without a settable property changes nothing and saves nothing.
  for (const PropInfo& p : settings.Props())
    if (p.name == name && p.set) {
      p.set(settings, PropValue(value));
      settings.Save();
      return;
    }
}

} // namespace

void StoreOverflowAnswer(TLumveroSettings& settings, TMenuTextRedux answer)
{
  SetStoredValue(settings, "menu_text_reduction", std::int64_t(answer));
}

void StoreNoDvd9Warning(TLumveroSettings& settings)
{
  SetStoredValue(settings, "Burn_Dont_Warn_On_DVD9", 1);
}

} // namespace qv
