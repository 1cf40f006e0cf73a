/*
 * Does the arithmetic on FFmpeg rationals, reads and writes them as text, and answers small
 * questions about time stamps, codecs, pixels and stream metadata. The rational operations widen
 * to 64 bits and end in RationalReduce, which brings the result back into 32-bit terms. Text goes
 * through the decimal helpers first: a lone number is tried as an NTSC rate and then approximated,
 * while a quotient is scaled to integers and left unreduced. The functions keep no state between
 * calls.
 */
#include "input/ffmpeg_records.h"
#include "foundation/utils.h"
#include "subtitles/sub_picture_colors.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
}

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

namespace qv {

std::int64_t Abs64(std::int64_t v)
{
  return v < 0 ? -v : v;
}

std::int64_t RationalGcd64(std::int64_t a, std::int64_t b)
{
  while (b != 0) {
    const std::int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Walks the continued fraction of num/den, holding the last two convergents in a0 and a1, until
// the remainder is zero or a term would pass max. For 355/113 with max 20 the convergents start at
// 3/1; the next, 22/7, is too large, so the step is cut from 7 to 6 and gives 19/6, with false
// returned.
bool RationalReduce(int& out_num, int& out_den, std::int64_t num, std::int64_t den, std::int64_t max)
{
  if (max > INT32_MAX) max = INT32_MAX; // the terms are stored in 32 bits
  std::int64_t a0n = 0, a0d = 1, a1n = 1, a1d = 0;
  const bool sign = (num < 0) != (den < 0);
  // The absolute values of INT64_MIN do not exist; halve both terms instead.
  if (num == INT64_MIN || den == INT64_MIN) {
    num /= 2;
    den /= 2;
  }
  num = Abs64(num);
  den = Abs64(den);
  const std::int64_t gcd = RationalGcd64(num, den);
  // The gcd is zero only when both terms are, so this guards the divisions; 0/0 comes out as 0/0.
  if (gcd != 0) {
    num /= gcd;
    den /= gcd;
  }
  if (num <= max && den <= max) {
    a1n = num;
    a1d = den;
    // A zero den skips the loop and makes the final test report an exact result.
    den = 0;
  }
  while (den != 0) {
    const std::uint64_t x = std::uint64_t(num / den);
    const std::int64_t next_den = num - den * std::int64_t(x);
    const std::int64_t a2n = std::int64_t(x) * a1n + a0n;
    const std::int64_t a2d = std::int64_t(x) * a1d + a0d;
    if (a2n > max || a2d > max) {
      std::uint64_t y = x;
      if (a1n != 0) y = std::uint64_t((max - a0n) / a1n);
      if (a1d != 0) y = std::min<std::uint64_t>(y, std::uint64_t((max - a0d) / a1d));
      const std::int64_t yy = std::int64_t(y);
      // The shortened step is taken only if it lies nearer than the last full convergent. In the
      // example above 16 * 12 = 192 exceeds 113, so 19/6 replaces 3/1.
      if (den * (2 * yy * a1d + a0d) > num * a1d) {
        a1n = yy * a1n + a0n;
        a1d = yy * a1d + a0d;
      }
      break;
    }
    a0n = a1n;
    a0d = a1d;
    a1n = a2n;
    a1d = a2d;
    num = den;
    den = next_den;
  }
  out_num = int(sign ? -a1n : a1n);
  out_den = int(a1d);
  return den == 0;
}

namespace {
AVRational Reduced(std::int64_t num, std::int64_t den)
{
  AVRational r{0, 1};
  RationalReduce(r.num, r.den, num, den, INT32_MAX);
  return r;
}
} // namespace

AVRational RationalMul(AVRational a, AVRational b)
{
  return Reduced(std::int64_t(a.num) * b.num, std::int64_t(a.den) * b.den);
}

AVRational RationalDiv(AVRational a, AVRational b)
{
  // Multiplying by the reciprocal means a zero divisor does not trap: a nonzero dividend gives 1/0
  // or -1/0.
  return RationalMul(a, AVRational{b.den, b.num});
}

AVRational RationalAdd(AVRational a, AVRational b)
{
  return Reduced(std::int64_t(a.num) * b.den + std::int64_t(b.num) * a.den, std::int64_t(a.den) * b.den);
}

AVRational RationalSub(AVRational a, AVRational b)
{
  return RationalAdd(a, AVRational{-b.num, b.den});
}

AVRational RationalFromDouble(int max, double x)
{
  if (std::isnan(x)) return AVRational{0, 0};
  if (std::fabs(x) > double(INT32_MAX) + 3.0) return AVRational{x < 0 ? -1 : 1, 0};
  int exponent = 0;
  std::frexp(x, &exponent);
  exponent = std::max(exponent - 1, 0);
  // The largest power of two that keeps x * den within 63 bits. For 25 the exponent becomes 4, den
  // is 2^58, and the reduction brings 25 * 2^58 / 2^58 back to 25/1.
  const std::int64_t den = std::int64_t(1) << (62 - exponent);
  AVRational r{0, 1};
  const std::int64_t num = std::int64_t(std::floor(x * double(den) + 0.5));
  RationalReduce(r.num, r.den, num, den, max);
  // A small max can flatten a nonzero value to zero or infinity, so the full range is tried
  // instead: 0.001 with max 256 first gives 0/1, then 1/1000.
  if ((r.num == 0 || r.den == 0) && x != 0 && max > 0 && max < INT32_MAX)
    RationalReduce(r.num, r.den, num, den, INT32_MAX);
  return r;
}

double QualityToDecibels(double x)
{
  // The logarithm of zero is infinite, so 100 stands in for it; 0.01 gives 20.
  return x == 0 ? 100.0 : -10.0 * std::log10(x);
}

namespace {

std::string Trimmed(std::string_view s)
{
  while (!s.empty() && IsAsciiSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

bool ParseDecimal(const std::string& s, double& v)
{
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // The whole string must be consumed, so "25fps" fails, as do "inf" and "nan", which strtod
  // accepts.
  return end && *end == 0 && std::isfinite(v);
}

bool ParseInteger(const std::string& s, std::int64_t& v)
{
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would look
  // like a failure.
  errno = 0;
  v = std::strtoll(s.c_str(), &end, 10);
  return end && *end == 0 && errno == 0;
}

// The decimal forms of the NTSC rates are n*1000/1001 written short.
bool NtscRate(double v, AVRational& r)
{
  if (!(v > 0) || v > 1e6) return false;
  const std::int64_t n = std::llround(v * 1001.0 / 1000.0);
  if (n <= 0 || n % 1001 == 0) return false;
  const double exact = double(n) * 1000.0 / 1001.0;
  // The tolerance separates NTSC rates from whole ones. 29.97 gives n = 30 and exact = 29.97003,
  // which is close enough; 25 gives n = 25 and exact = 24.975, which is too far off.
  if (std::fabs(v - exact) > exact * 1e-4) return false;
  RationalReduce(r.num, r.den, n * 1000, 1001, INT32_MAX);
  return true;
}

} // namespace

AVRational RationalFromText(std::string_view text)
{
  if (text.empty()) return kEmptyRational;
  std::string s(text);
  for (char& c : s)
    if (c == ',') c = '.';
  if (const auto colon = s.find(':'); colon != std::string::npos) s[colon] = '/';
  const auto slash = s.find('/');
  if (slash == std::string::npos) {
    double v = 0;
    if (!ParseDecimal(Trimmed(s), v)) return kEmptyRational;
    AVRational r;
    if (NtscRate(v, r)) return r;
    return RationalFromDouble(256, v);
  }
  std::string left = Trimmed(std::string_view(s).substr(0, slash));
  std::string right = Trimmed(std::string_view(s).substr(slash + 1));
  // Scale both sides to integers so that "1.5/2.25" reads as 1500/2025.
  if (const auto p = left.find('.'); p != std::string::npos) {
    const std::size_t n = left.size() - p - 1;
    left.erase(p, 1);
    const auto q = right.find('.');
    if (q == std::string::npos) {
      // "2.35/1" becomes 235/100.
      right.append(n, '0');
    } else {
      // Move the right side's point n places to the right.
      std::string digits = right.substr(0, q) + right.substr(q + 1);
      const std::size_t after = right.size() - q - 1;
      if (n >= after) {
        digits.append(n - after, '0');
        right = digits;
      } else {
        right = digits;
        // The right side has more decimals than the left, so a point remains for the next step to
        // remove: "1.5/2.25" is 15 and 22.5 here, then 150 and 225.
        right.insert(right.size() - (after - n), 1, '.');
      }
    }
  }
  if (const auto q = right.find('.'); q != std::string::npos) {
    const std::size_t m = right.size() - q - 1;
    right.erase(q, 1);
    left.append(m, '0');
  }
  std::int64_t num = 0, den = 1;
  // Unlike a lone number, an unreadable quotient does not give kEmptyRational: a bad left side
  // counts as 0 and a bad right side as 1.
  if (!ParseInteger(left, num) || num < INT32_MIN || num > INT32_MAX) num = 0;
  if (!ParseInteger(right, den) || den < INT32_MIN || den > INT32_MAX) den = 1;
  return AVRational{int(num), int(den)};
}

std::string RationalToText(AVRational r)
{
  if (RationalEmpty(r)) return {};
  if (r.den == 1) return std::to_string(r.num);
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

bool CodecIdToName(int id, std::string& name)
{
  if (id == 0) {
    name = "NONE";
    return true;
  }
  const AVCodecDescriptor* d = avcodec_descriptor_get(static_cast<AVCodecID>(id));
  if (!d || !d->name) {
    name.clear();
    return false;
  }
  name = AsciiUpper(d->name);
  return true;
}

std::string CodecIdToText(int id)
{
  std::string name;
  if (id == 0) return "CODEC_ID_NONE";
  if (CodecIdToName(id, name)) return "CODEC_ID_" + name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "UNKNOWN ($%.8X)", unsigned(id));
  return std::string("CODEC_ID_") + buf;
}

// Clearing the mark keeps a value that is already there; only the no-value sentinel turns into 0.
void TGroupTimeStamp::SetIsNoPts(bool no_pts)
{
  if (no_pts)
    value = AV_NOPTS_VALUE;
  else if (value == AV_NOPTS_VALUE)
    value = 0;
}

void TGroupTimeStamp::rescale(AVRational bq, AVRational cq)
{
  // Goes through seconds in floating point and rounds once at the end: 90000 in units of 1/90000
  // becomes 1000 in units of 1/1000. Values beyond 2^53 lose their low digits.
  const double a = double(value) * double(bq.num) / double(bq.den);
  const double b = a * double(cq.den) / double(cq.num);
  value = std::int64_t(std::nearbyint(b));
}

int TGroupTimeStamp::CompareTo(const TGroupTimeStamp& ts) const
{
  if (group != ts.group) return group < ts.group ? -1 : 1;
  // A result of 0 therefore does not imply operator==, and operator< differs too, since it
  // compares the sentinel as an ordinary, lowest number.
  if (value == AV_NOPTS_VALUE || ts.value == AV_NOPTS_VALUE) return 0;
  return value < ts.value ? -1 : (value > ts.value ? 1 : 0);
}

std::int64_t TRGBA::RGBA_RMS_diff(const TRGBA& o) const
{
  auto packed = [](const TRGBA& c) {
    return std::uint32_t(c.R) | std::uint32_t(c.G) << 8 | std::uint32_t(c.B) << 16 | std::uint32_t(c.A) << 24;
  };
  return RgbaDistance(packed(*this), packed(o));
}

bool MetadataGet(const AVDictionary* dict, const char* key, int flags, std::string& value)
{
  const AVDictionaryEntry* e = dict && key ? av_dict_get(dict, key, nullptr, flags) : nullptr;
  // value stays untouched when nothing is found; StreamAttachmentName relies on this to return its
  // empty string.
  if (!e) return false;
  value = e->value ? e->value : "";
  return true;
}

const AVCodec* CodecAlternative(const AVCodec* codec)
{
  if (!codec) return nullptr;
  void* it = nullptr;
  bool passed = false;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    if (c == codec) {
      // Candidates count only after codec itself has gone by, so repeated calls move forward
      // through the list and end at null instead of circling.
      passed = true;
      continue;
    }
    if (passed && c->id == codec->id && av_codec_is_decoder(c) == av_codec_is_decoder(codec) &&
        av_codec_is_encoder(c) == av_codec_is_encoder(codec))
      return c;
  }
  return nullptr;
}

bool CodecSupportsPixFmt(const AVCodec* codec, AVPixelFormat format)
{
  if (!codec) return false;
  if (!codec->pix_fmts) return true;
  // The list ends at AV_PIX_FMT_NONE, so asking for that value finds nothing.
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == format) return true;
  return false;
}

bool CodecSupportsSampleFmt(const AVCodec* codec, AVSampleFormat format)
{
  if (!codec) return false;
  if (!codec->sample_fmts) return true;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == format) return true;
  return false;
}

std::string StreamAttachmentName(const AVStream* stream)
{
  std::string name;
  if (stream) MetadataGet(stream->metadata, "filename", 0, name);
  return name;
}

} // namespace qv
