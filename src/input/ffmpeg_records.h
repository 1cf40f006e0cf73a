#pragma once
// Rationals, time stamps with discontinuity groups and codec names: the small records that
// travel between the readers, the decoders and the conversion, and a few questions put to
// FFmpeg's codec and stream records.
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVCodec;
struct AVStream;

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

std::int64_t Abs64(std::int64_t v);
std::int64_t RationalGcd64(std::int64_t a, std::int64_t b);
// Continued-fraction reduction; terms never exceed max (at most INT32_MAX, since the result
// is 32-bit). True when the result equals num/den exactly.
bool RationalReduce(int& out_num, int& out_den, std::int64_t num, std::int64_t den, std::int64_t max);
AVRational RationalMul(AVRational a, AVRational b);
AVRational RationalDiv(AVRational a, AVRational b);
AVRational RationalAdd(AVRational a, AVRational b);
AVRational RationalSub(AVRational a, AVRational b);
// Nearest fraction with terms at most max.
AVRational RationalFromDouble(int max, double x);
double QualityToDecibels(double x);

// Both terms negative: no value.
inline constexpr AVRational kEmptyRational{-1, -1};
inline bool RationalEmpty(AVRational r)
{
  return r.num < 0 && r.den < 0;
}
// "25", "16:9", "30000/1001", "1,5"; the NTSC decimals ("29.97", "23.976", "59.94") give
// their exact n*1000/1001 rates. Empty or unreadable decimal text gives kEmptyRational.
AVRational RationalFromText(std::string_view text);
std::string RationalToText(AVRational r);

// "CODEC_ID_H264"; unknown ids give "CODEC_ID_UNKNOWN ($00012345)".
std::string CodecIdToText(int id);
bool CodecIdToName(int id, std::string& name);

// A time stamp inside a discontinuity group: every stamp of a later group comes after every
// stamp of an earlier one.
struct TGroupTimeStamp
{
  bool discontinuous = false;
  std::int32_t group = 0;
  std::int64_t value = AV_NOPTS_VALUE;

  void init() { *this = TGroupTimeStamp{}; }
  bool GetIsNoPts() const { return value == AV_NOPTS_VALUE; }
  void SetIsNoPts(bool no_pts);
  // Callers test GetIsNoPts first.
  void rescale(AVRational bq, AVRational cq);
  // Sign of the group difference, else 0 when either has no value, else sign of the values.
  int CompareTo(const TGroupTimeStamp& ts) const;
  explicit operator std::int64_t() const { return value; }

  friend bool operator==(const TGroupTimeStamp& a, const TGroupTimeStamp& b)
  {
    return a.discontinuous == b.discontinuous && a.group == b.group && a.value == b.value;
  }
  friend bool operator<(const TGroupTimeStamp& a, const TGroupTimeStamp& b)
  {
    return a.group < b.group || (a.group == b.group && a.value < b.value);
  }
  friend bool operator<=(const TGroupTimeStamp& a, const TGroupTimeStamp& b)
  {
    return a.group < b.group || (a.group == b.group && a.value <= b.value);
  }
  friend bool operator>(const TGroupTimeStamp& a, const TGroupTimeStamp& b) { return b < a; }
  friend bool operator>=(const TGroupTimeStamp& a, const TGroupTimeStamp& b) { return b <= a; }
  friend TGroupTimeStamp operator+(TGroupTimeStamp a, std::int64_t n)
  {
    a.value += n;
    return a;
  }
  friend TGroupTimeStamp operator+(std::int64_t n, TGroupTimeStamp a) { return a + n; }
  friend TGroupTimeStamp operator-(TGroupTimeStamp a, std::int64_t n)
  {
    a.value -= n;
    return a;
  }
  friend std::int64_t operator-(std::int64_t n, const TGroupTimeStamp& a) { return n - a.value; }
};

// A pixel in memory order R, G, B, A.
struct TRGBA
{
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  // Distance of two pixels with their alphas applied (the subtitle colour reducer's measure).
  std::int64_t RGBA_RMS_diff(const TRGBA& other) const;
};
// A pixel in memory order B, G, R, A: the layout of a 32-bit bitmap pixel.
struct TBGRA
{
  std::uint8_t B = 0, G = 0, R = 0, A = 0;
};

// A metadata value: flag 1 compares the key case-sensitively, flag 2 matches every key that
// begins with it (FFmpeg's dictionary flags). False when there is none.
bool MetadataGet(const AVDictionary* dict, const char* key, int flags, std::string& value);

// The next codec of FFmpeg's list after codec with the same id that decodes and encodes as it
// does (another decoder of the same format, say); null when there is none.
const AVCodec* CodecAlternative(const AVCodec* codec);
// Whether the codec takes the format: true too when it lists none; false without a codec.
bool CodecSupportsPixFmt(const AVCodec* codec, AVPixelFormat format);
bool CodecSupportsSampleFmt(const AVCodec* codec, AVSampleFormat format);
// The file name an attachment stream carries (a font of a Matroska file); empty when none.
std::string StreamAttachmentName(const AVStream* stream);

} // namespace qv
