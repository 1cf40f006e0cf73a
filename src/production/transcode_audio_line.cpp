#include "production/transcode_audio_line.h"

#include "foundation/log.h"
#include "input/av_input_file.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace qv {

std::int64_t AudioDriftThreshold(int codec_id, std::int64_t current_duration)
{
  // The ADPCM family: 18 codec ids from the first one.
  if (codec_id >= AV_CODEC_ID_ADPCM_IMA_QT && codec_id < AV_CODEC_ID_ADPCM_IMA_QT + 18) return 500000;
  switch (codec_id) {
  case AV_CODEC_ID_PCM_BLURAY:
  case AV_CODEC_ID_AC3:
  case AV_CODEC_ID_DTS:
    return 32000;
  case AV_CODEC_ID_MP2:
    return 56000;
  case AV_CODEC_ID_MP3:
    return 28000;
  case AV_CODEC_ID_AAC:
    return 20000;
  case AV_CODEC_ID_VORBIS:
  case AV_CODEC_ID_WMAV1:
  case AV_CODEC_ID_WMAV2:
  case AV_CODEC_ID_WMAVOICE:
  case AV_CODEC_ID_WMAPRO:
  case AV_CODEC_ID_WMALOSSLESS:
    return 1000000;
  case AV_CODEC_ID_COOK:
    return current_duration + 100000;
  default:
    return std::numeric_limits<std::int64_t>::max();
  }
}

void TAudioTimeLine::Restart(std::int64_t position_us)
{
  before_us_ = position_us;
  out_.aud_sample_count = 0;
  rate_ = 0;
}

void TAudioTimeLine::NewFile()
{
  lined_up_ = false;
  blocks_ = 0;
  skip_ = 0;
}

std::int64_t TAudioTimeLine::position_us() const
{
  return before_us_ + (rate_ > 0 ? out_.aud_sample_count * 1000000 / rate_ : 0);
}

void TAudioTimeLine::report(const char* what, std::int64_t at_us, double ms, int stream_number)
{
  if (disc_count_ <= 25)
    LogAddFmt(LK_INFO,
              std::string_view(what) == "added"
                  ? LocalisedText("Stream #%d - Audio sync at %.2f ms: %.2f ms added")
                  : LocalisedText("Stream #%d - Audio sync at %.2f ms: %.2f ms removed"),
              {stream_number, double(at_us) / 1000.0, ms});
  if (disc_count_ == 25)
    LogAdd(LK_ERROR, "This is the 25th audio discontinuity, turning off report of audio discontinuities");
  ++disc_count_;
}

// The first block of a file lines up exactly: silence before it, or its head dropped.
void TAudioTimeLine::lineUp(std::int64_t time_us, int rate, TAudioPlacement& p)
{
  if (!lined_up_) {
    if (time_us != AV_NOPTS_VALUE) {
      const std::int64_t diff = time_us - position_us();
      if (diff > 0)
        out_.gap_delta += diff;
      else
        skip_ = std::llround(double(-diff) * rate / 1000000.0);
    }
    lined_up_ = true;
  }
  if (skip_ > 0) {
    const int drop = int(std::min<std::int64_t>(skip_, p.end));
    p.begin = drop;
    skip_ -= drop;
  }
}

// Drift after the first blocks of a file: where the samples put the stream (X) against
// where its time stamps do (Y, the end of this block).
void TAudioTimeLine::mendDrift(std::int64_t time_us, int n, int rate, std::int64_t threshold,
                               int stream_number, TAudioPlacement& p)
{
  if (time_us != AV_NOPTS_VALUE && p.begin == 0 && blocks_ > 4 &&
      threshold != std::numeric_limits<std::int64_t>::max()) {
    const std::int64_t x = position_us() + out_.gap_delta;
    const std::int64_t y = time_us + std::int64_t(n) * 1000000 / rate;
    if (x - y > threshold && p.end > p.begin) {
      const int cut = int(std::min<std::int64_t>(p.end - p.begin, std::llround(double(x - y) * rate / 1e6)));
      p.end -= cut;
      out_.aud_sample_count -= cut;
      report("removed", x, double(cut) * 1000.0 / rate, stream_number);
    } else if (y - x > threshold) {
      // The silence goes before this block, so that the block ends where its stamp says.
      out_.gap_delta += y - x;
      report("added", x, double(y - x) / 1000.0, stream_number);
    }
  }
}

TAudioPlacement TAudioTimeLine::Place(std::int64_t time_us, int n, int rate, std::int64_t threshold,
                                      int stream_number)
{
  TAudioPlacement p;
  p.end = std::max(n, 0);
  if (rate <= 0) return p;
  // The count is kept in samples of the current rate; what came at another rate is kept
  // as time.
  if (rate != rate_) {
    before_us_ = position_us();
    out_.aud_sample_count = 0;
    rate_ = rate;
  }
  lineUp(time_us, rate, p);
  out_.aud_sample_count += p.end - p.begin;
  // Blocks whose head is dropped to line the file up are not counted.
  if (p.begin == 0) ++blocks_;
  mendDrift(time_us, n, rate, threshold, stream_number, p);
  const std::int64_t silence = out_.gap_delta * rate / 1000000;
  if (silence > 0) {
    p.silence = silence;
    out_.aud_sample_count += silence;
    out_.gap_delta = 0;
  }
  return p;
}

} // namespace qv
