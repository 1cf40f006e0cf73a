/*
 * Keeps the rate options consistent with each other and works out a video rate from free space and
 * playing time. The request functions compute a rate, and set_video_bit_rate then fits it under
 * the ceiling left by audio and subtitles.
 */
#include "production/encoder_options.h"

#include <algorithm>
#include <cmath>

namespace qv {

void TVideoEncoderOptions::set_video_rc_max_rate(int v)
{
  if (v > kTitleVideoMaxRate - 1) v = kTitleVideoMaxRate;
  video_rc_max_rate = v;
  video_rc_min_rate = std::min(video_rc_min_rate, v);
}

void TVideoEncoderOptions::set_video_rc_min_rate(int v)
{
  v = std::clamp(v, 0, kTitleVideoMaxRate);
  video_rc_min_rate = v;
  video_rc_max_rate = std::max(video_rc_max_rate, v);
}

void TVideoEncoderOptions::set_video_qmin(int v)
{
  video_qmin = v;
  video_lmin = v * 118;
  video_mb_lmin = v * 118;
}

void TVideoEncoderOptions::set_video_bit_rate(std::int64_t v, std::int64_t audio_bit_rate,
                                              std::int64_t stt_bit_rate)
{
  if (v <= 0) return;
  // With 448,000 bit/s of audio and no subtitles the ceiling is 8,752,000, and the mean below is
  // held to 96 % of it, 8,401,920.
  const std::int64_t ceiling = std::int64_t(kTitleVideoMaxRate) - audio_bit_rate - stt_bit_rate;
  set_video_rc_max_rate(int(std::clamp<std::int64_t>(ceiling, 0, kTitleVideoMaxRate)));
  set_video_rc_min_rate(0);
  video_bit_rate = int(std::min<std::int64_t>(v, std::int64_t(video_rc_max_rate) * 96 / 100));
  video_bit_rate_tolerance = video_rc_max_rate;
}

double TitlesetVideoRate(std::int64_t remaining_duration_us, std::int64_t space_left_bytes, double reserve)
{
  double rate = 9'100'000.0;
  if (remaining_duration_us > 0) {
    // Navigation costs 2061 bytes per 0.48 s: 3600 s take 15,457,500 bytes. With 4,000,000,000
    // bytes free, the 23/2025 share takes 45,432,098 more, leaving about 8.75 Mbit/s before the
    // reserve.
    const long double navOverhead = (long double)(remaining_duration_us)*2061.0L / (1'000'000.0L * 0.48L);
    const std::int64_t N = std::int64_t(std::nearbyintl(navOverhead)); // halves to even
    const std::int64_t V = space_left_bytes - N - (space_left_bytes * 23 / 2025);
    rate = double(V) / double(remaining_duration_us) * 8.0 * 1'000'000.0;
  }
  return rate * reserve;
}

std::int64_t TitlesetBitRateRequest(std::int64_t remaining_duration_us, std::int64_t space_left_bytes)
{
  const double rate = TitlesetVideoRate(remaining_duration_us, space_left_bytes, 0.991);
  return std::int64_t(std::trunc(rate + 1.0));
}

std::int64_t TitleMenuBitRateRequest(std::int64_t remaining_duration_us, std::int64_t space_left_bytes)
{
  return std::int64_t(std::trunc(TitlesetVideoRate(remaining_duration_us, space_left_bytes, 0.992)));
}

} // namespace qv
