/*
 * Reads and writes single fields of a structure through their AVOption descriptions: the offset
 * says where the value lies, the type how it is stored. Load and Store do the raw access,
 * HoldsValue guards the functions that touch a structure, and set_value understands the signs,
 * names and min/max words that get_value produces. The second half does the same job for
 * RcOverride records, with small number readers that advance a position through the text.
 */
#include "input/option_text.h"

#include "input/expression_evaluator.h"
#include "input/ffmpeg_records.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace qv {

namespace {

constexpr int kMetadataFlag = 4; // the old metadata bit, still shown

// Strips every byte up to the space, control characters included, from both ends. The unsigned
// comparison matters: as signed char, UTF-8 bytes from 0x80 up would be negative and be cut off.
std::string Trim(std::string_view s)
{
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ')
    ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ')
    --b;
  return std::string(s.substr(a, b - a));
}

// Shortest text that reads back as the same double.
std::string Number(double v)
{
  if (std::isnan(v)) return "nan";
  // Whole values print without point or exponent, 25.0 as "25". The 1e15 bound keeps the cast
  // inside long long and sends infinity on to to_chars.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Hex8(std::uint32_t v)
{
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.8X", v);
  return buf;
}

const std::uint8_t* Field(const void* obj, const AVOption& o)
{
  return static_cast<const std::uint8_t*>(obj) + o.offset;
}
std::uint8_t* Field(void* obj, const AVOption& o)
{
  return static_cast<std::uint8_t*>(obj) + o.offset;
}
// T has to be the type in which the option is stored, so callers pick it from o.type. Copying with
// memcpy works at any alignment.
template <class T> T Load(const void* obj, const AVOption& o)
{
  T v;
  std::memcpy(&v, Field(obj, o), sizeof v);
  return v;
}
template <class T> void Store(void* obj, const AVOption& o, T v)
{
  std::memcpy(Field(obj, o), &v, sizeof v);
}

// Offset 0 is taken by the structure's AVClass pointer, and a named constant has no field of its
// own, so neither can be read or written as a value.
bool HoldsValue(const AVOption& o, const void* obj)
{
  return obj && o.offset > 0 && o.type != AV_OPT_TYPE_CONST;
}

bool IsNumeric(const AVOption& o)
{
  switch (o.type) {
  case AV_OPT_TYPE_FLAGS:
  case AV_OPT_TYPE_INT:
  case AV_OPT_TYPE_INT64:
  case AV_OPT_TYPE_DOUBLE:
  case AV_OPT_TYPE_FLOAT:
  case AV_OPT_TYPE_RATIONAL:
    return true;
  default:
    return false;
  }
}

// The stored value of a numeric option as a double.
double NumericValue(const AVOption& o, const void* obj)
{
  switch (o.type) {
  case AV_OPT_TYPE_FLAGS:
  case AV_OPT_TYPE_INT:
    return Load<int>(obj, o);
  case AV_OPT_TYPE_INT64:
    return double(Load<std::int64_t>(obj, o));
  case AV_OPT_TYPE_DOUBLE:
    return Load<double>(obj, o);
  case AV_OPT_TYPE_FLOAT:
    return Load<float>(obj, o);
  case AV_OPT_TYPE_RATIONAL: {
    const AVRational q = Load<AVRational>(obj, o);
    // A zero denominator gives NaN, which SameNumber never matches, so such a fraction is neither
    // default, min nor max.
    return q.den ? double(q.num) / q.den : NAN;
  }
  default:
    return NAN;
  }
}

// default_val is a union: integer, flag and constant options keep their default in i64, the other
// numeric ones in dbl, and reading the wrong member gives a meaningless number.
double DefaultNumber(const AVOption& o)
{
  switch (o.type) {
  case AV_OPT_TYPE_FLAGS:
  case AV_OPT_TYPE_INT:
  case AV_OPT_TYPE_INT64:
  case AV_OPT_TYPE_CONST:
    return double(o.default_val.i64);
  default:
    return o.default_val.dbl;
  }
}

// The named constants that share the option's unit, found through the structure's class.
std::vector<const AVOption*> NamedConstants(const AVOption& o, const void* obj)
{
  std::vector<const AVOption*> out;
  if (!obj || !o.unit) return out;
  const AVClass* cls = *static_cast<const AVClass* const*>(obj);
  if (!cls || !cls->option) return out;
  for (const AVOption* c = cls->option; c->name; ++c)
    if (c->type == AV_OPT_TYPE_CONST && c->unit && std::strcmp(c->unit, o.unit) == 0) out.push_back(c);
  return out;
}

// Integers from doubles without leaving the type's range.
template <class T> T Truncated(double v)
{
  constexpr double lo = double(std::numeric_limits<T>::min());
  constexpr double hi = double(std::numeric_limits<T>::max());
  // The negated tests also catch NaN, which becomes the minimum. For int64 the upper bound rounds
  // to 2^63 as a double, so only values the cast can hold get past; 2^63 itself gives the maximum.
  if (!(v > lo)) return std::numeric_limits<T>::min();
  if (!(v < hi)) return std::numeric_limits<T>::max();
  return static_cast<T>(std::trunc(v));
}

bool SameNumber(double a, double b)
{
  // The tolerance is absolute: 0.1 stored as a float, about 1.5e-9 off, still equals the double
  // 0.1. NaN on either side gives false.
  return std::fabs(a - b) <= 1.5e-8;
}

int HexDigit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

namespace avoption {

// A range equal to the full range of the type says nothing, so only a difference from it counts.
// Flags and strings give false and show no range in getdescription.
bool has_limit(const AVOption& o)
{
  switch (o.type) {
  case AV_OPT_TYPE_INT:
  case AV_OPT_TYPE_RATIONAL:
    return o.min != double(INT_MIN) || o.max != double(INT_MAX);
  case AV_OPT_TYPE_INT64:
    return o.min != double(INT64_MIN) || o.max != double(INT64_MAX);
  case AV_OPT_TYPE_DOUBLE:
    return o.min != -DBL_MAX || o.max != DBL_MAX;
  case AV_OPT_TYPE_FLOAT:
    return o.min != -FLT_MAX || o.max != FLT_MAX;
  default:
    return false;
  }
}

std::string getdescription(const AVOption& o)
{
  if (!o.name) return {};
  // An encoding video option g with default 12, range 0 to 100 and no help comes out as 'g'
  // <integer>=12 [0..100] {E...V.}
  std::string s = "'" + std::string(o.name) + "' ";
  const std::string range = has_limit(o) ? " [" + Number(o.min) + ".." + Number(o.max) + "]" : std::string();
  switch (o.type) {
  case AV_OPT_TYPE_FLAGS:
    s += "<flags>";
    if (o.default_val.i64 != 0) s += "=0x" + Hex8(std::uint32_t(o.default_val.i64));
    break;
  case AV_OPT_TYPE_INT:
  case AV_OPT_TYPE_INT64:
  case AV_OPT_TYPE_DOUBLE:
  case AV_OPT_TYPE_FLOAT: {
    s += o.type == AV_OPT_TYPE_INT      ? "<integer>"
         : o.type == AV_OPT_TYPE_INT64  ? "<int64>"
         : o.type == AV_OPT_TYPE_DOUBLE ? "<double>"
                                        : "<float>";
    const double d = DefaultNumber(o);
    if (!std::isnan(d)) s += "=" + Number(d);
    s += range;
    break;
  }
  case AV_OPT_TYPE_STRING:
    s += "<string>";
    if (o.default_val.str && *o.default_val.str) s += "=\"" + std::string(o.default_val.str) + "\"";
    break;
  case AV_OPT_TYPE_RATIONAL:
    s += "<avrationnal>=" + RationalToText(RationalFromDouble(INT_MAX, o.default_val.dbl)) + range;
    break;
  case AV_OPT_TYPE_BINARY:
    s += "<binary>";
    break;
  case AV_OPT_TYPE_CONST:
    s += "<flag of " + std::string(o.unit ? o.unit : "") + ">=0x" + Hex8(std::uint32_t(o.default_val.i64));
    break;
  default:
    break;
  }
  if (o.help && *o.help) s += " - " + std::string(o.help);
  s += " {";
  s += (o.flags & AV_OPT_FLAG_ENCODING_PARAM) ? 'E' : '.';
  s += (o.flags & AV_OPT_FLAG_DECODING_PARAM) ? 'D' : '.';
  s += (o.flags & kMetadataFlag) ? 'M' : '.';
  s += (o.flags & AV_OPT_FLAG_AUDIO_PARAM) ? 'A' : '.';
  s += (o.flags & AV_OPT_FLAG_VIDEO_PARAM) ? 'V' : '.';
  s += (o.flags & AV_OPT_FLAG_SUBTITLE_PARAM) ? 'S' : '.';
  s += "}";
  return s;
}

bool is_default(const AVOption& o, const void* obj)
{
  if (!HoldsValue(o, obj)) return false;
  switch (o.type) {
  case AV_OPT_TYPE_FLAGS:
  case AV_OPT_TYPE_INT:
    return Load<int>(obj, o) == o.default_val.i64;
  case AV_OPT_TYPE_INT64:
    return Load<std::int64_t>(obj, o) == o.default_val.i64;
  case AV_OPT_TYPE_DOUBLE:
  case AV_OPT_TYPE_FLOAT:
  case AV_OPT_TYPE_RATIONAL:
    return SameNumber(NumericValue(o, obj), o.default_val.dbl);
  case AV_OPT_TYPE_STRING: {
    const char* v = Load<const char*>(obj, o);
    const char* d = o.default_val.str;
    // A null pointer and an empty string count as the same text.
    return std::strcmp(v ? v : "", d ? d : "") == 0;
  }
  case AV_OPT_TYPE_BINARY:
    // A binary option takes two fields, the data pointer at the offset and an int length right
    // behind it. Moving obj by one pointer size lets Load reach the length with the same offset.
    return Load<int>(static_cast<const std::uint8_t*>(obj) + sizeof(void*), o) == 0 &&
           !(o.default_val.str && *o.default_val.str);
  default:
    return false;
  }
}

bool is_min(const AVOption& o, const void* obj)
{
  return HoldsValue(o, obj) && IsNumeric(o) && SameNumber(NumericValue(o, obj), o.min);
}

bool is_max(const AVOption& o, const void* obj)
{
  return HoldsValue(o, obj) && IsNumeric(o) && SameNumber(NumericValue(o, obj), o.max);
}

std::string get_value(const AVOption& o, const void* obj, bool include_default)
{
  if (!HoldsValue(o, obj)) return {};
  if (!include_default && is_default(o, obj)) return {};
  const auto constants = NamedConstants(o, obj);
  if (!constants.empty()) {
    if (o.type == AV_OPT_TYPE_FLAGS) {
      const auto v = std::uint32_t(Load<int>(obj, o)), d = std::uint32_t(o.default_val.i64);
      std::string out;
      // Without include_default only flags that differ from the default appear: default a, stored
      // b gives "-a+b" if the table lists a first. A constant of several bits is set only when all
      // of them are.
      for (const AVOption* c : constants) {
        const auto bits = std::uint32_t(c->default_val.i64);
        const bool set = (v & bits) == bits, was = (d & bits) == bits;
        if (include_default || set != was) out += (set ? "+" : "-") + std::string(c->name);
      }
      if (!out.empty()) return out;
    } else if (IsNumeric(o)) {
      const double v = NumericValue(o, obj);
      for (const AVOption* c : constants)
        if (double(c->default_val.i64) == v) return c->name;
    }
  }
  switch (o.type) {
  case AV_OPT_TYPE_FLAGS:
    return "0x" + Hex8(std::uint32_t(Load<int>(obj, o)));
  case AV_OPT_TYPE_INT:
  case AV_OPT_TYPE_INT64:
  case AV_OPT_TYPE_DOUBLE:
  case AV_OPT_TYPE_FLOAT: {
    const double v = NumericValue(o, obj);
    // These words come before the digits and need exact equality, unlike is_min and is_max. If the
    // range is a single value, "max" wins.
    if (v == o.max) return "max";
    if (v == o.min) return "min";
    if (o.type == AV_OPT_TYPE_INT) return std::to_string(Load<int>(obj, o));
    if (o.type == AV_OPT_TYPE_INT64) return std::to_string(Load<std::int64_t>(obj, o));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v); // the C locale: a point, no grouping
    return buf;
  }
  case AV_OPT_TYPE_STRING: {
    const char* v = Load<const char*>(obj, o);
    return v ? v : "";
  }
  case AV_OPT_TYPE_RATIONAL: {
    const AVRational q = Load<AVRational>(obj, o);
    return std::to_string(q.num) + "/" + std::to_string(q.den);
  }
  case AV_OPT_TYPE_BINARY: {
    const auto* data = Load<const std::uint8_t*>(obj, o);
    const int len = Load<int>(static_cast<const std::uint8_t*>(obj) + sizeof(void*), o);
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; data && i < len; ++i) {
      out += digits[data[i] >> 4];
      out += digits[data[i] & 15];
    }
    return out;
  }
  default:
    return {};
  }
}

std::string get_option(const AVOption& o, const void* obj, bool include_default)
{
  return std::string(o.name ? o.name : "") + "=" + get_value(o, obj, include_default);
}

bool set_option(const AVOption& o, void* obj, std::string_view text)
{
  const std::size_t eq = text.find('=');
  // The split is at the first '=', so the value may contain more of them. The name is compared
  // after trimming, and case matters.
  if (!o.name || eq == std::string_view::npos) return false;
  if (Trim(text.substr(0, eq)) != o.name) return false;
  return set_value(o, obj, text.substr(eq + 1));
}

// Strings and binary data are replaced whole; numeric options take the text as a chain of signed
// tokens, each stored before the next is read. A token that can't be evaluated ends the chain, but
// earlier ones stay and the result is still true.
bool set_value(const AVOption& o, void* obj, std::string_view text)
{
  if (!HoldsValue(o, obj)) return false;
  std::string t = Trim(text);
  // Empty text is refused, but a pair of quotes passes and sets a string option to the empty
  // string.
  if (t.empty()) return false;
  if (t.front() == '"') {
    t.erase(0, 1);
    if (!t.empty() && t.back() == '"') t.pop_back();
    t = Trim(t);
  }

  if (o.type == AV_OPT_TYPE_STRING) {
    // The copy is made before the old text is freed, so a failed allocation leaves the option as
    // it was. The field belongs to FFmpeg's allocator, hence av_strdup and av_free.
    char* copy = av_strdup(t.c_str());
    if (!copy) return false;
    char* old = Load<char*>(obj, o);
    av_free(old);
    Store(obj, o, copy);
    return true;
  }
  if (o.type == AV_OPT_TYPE_BINARY) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
      const int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
      if (hi < 0 || lo < 0) break;
      bytes.push_back(std::uint8_t(hi << 4 | lo));
    }
    if (bytes.empty()) return false;
    auto* block = static_cast<std::uint8_t*>(av_malloc(bytes.size()));
    if (!block) return false;
    std::memcpy(block, bytes.data(), bytes.size());
    std::uint8_t* old = Load<std::uint8_t*>(obj, o);
    av_free(old);
    Store(obj, o, block);
    // Pointer and length describe one block and have to change together, because get_value reads
    // that many bytes from the pointer.
    Store(static_cast<std::uint8_t*>(obj) + sizeof(void*), o, int(bytes.size()));
    return true;
  }
  if (!IsNumeric(o)) return false;

  const auto constants = NamedConstants(o, obj);
  bool applied = false;
  std::size_t pos = 0;
  while (pos < t.size() && t[pos] != ' ' && t[pos] != ';') {
    int sign = 0;
    while (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
      // Signs multiply: "--" is plus, "+-" and "-+" are minus. A sign of 0 means none was given,
      // which assigns instead of adding.
      if (t[pos] == '-')
        sign = sign == -1 ? 1 : -1;
      else if (sign == 0)
        sign = 1;
      ++pos;
    }
    const std::size_t start = pos;
    // A sign ends the token, so "2+3" is two steps: 2 is stored, then 3 is added to give 5.
    while (pos < t.size() && t[pos] != ' ' && t[pos] != '+' && t[pos] != '-' && t[pos] != ';')
      ++pos;
    const std::string token = t.substr(start, pos - start);
    if (token.empty()) break;
    double n = NAN;
    bool named = false;
    // Names from the option's own table come first, so a constant called "max" or "none" hides the
    // word below.
    for (const AVOption* c : constants)
      if (token == c->name) {
        n = double(c->default_val.i64);
        named = true;
        break;
      }
    if (!named) {
      // "all" is -1, which as an int has every bit set, and "none" is 0, so unsigned they set or
      // clear all flags.
      if (token == "default")
        n = DefaultNumber(o);
      else if (token == "min")
        n = o.min;
      else if (token == "max")
        n = o.max;
      else if (token == "none")
        n = 0;
      else if (token == "all")
        n = -1;
      else
        n = EvaluateExpressionText(token);
    }
    if (std::isnan(n)) break;

    switch (o.type) {
    case AV_OPT_TYPE_FLAGS: {
      const int bits = Truncated<int>(n);
      int cur = Load<int>(obj, o);
      // With 0x5 stored, '-' and bits 0x4 leave 0x1, '+' and bits 0x2 make 0x7; without a sign the
      // bits replace everything stored.
      cur = sign < 0 ? (cur & ~bits) : sign > 0 ? (cur | bits) : bits;
      Store(obj, o, cur);
      break;
    }
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_RATIONAL: {
      const double cur = NumericValue(o, obj);
      const double v = sign < 0 ? cur - n : sign > 0 ? cur + n : n;
      // Results stop at the ends of the storage type: adding 1 to 2147483647 in an int option
      // keeps 2147483647.
      if (o.type == AV_OPT_TYPE_INT)
        Store(obj, o, Truncated<int>(v));
      else if (o.type == AV_OPT_TYPE_INT64)
        Store(obj, o, Truncated<std::int64_t>(v));
      else if (o.type == AV_OPT_TYPE_DOUBLE)
        Store(obj, o, v);
      else if (o.type == AV_OPT_TYPE_FLOAT)
        Store(obj, o, float(std::isfinite(v) ? std::clamp(v, -double(FLT_MAX), double(FLT_MAX)) : v));
      else
        Store(obj, o, RationalFromDouble(INT_MAX, v));
      break;
    }
    default:
      return applied;
    }
    applied = true;
  }
  return applied;
}

} // namespace avoption

namespace rc_override {

namespace {

// Blanks, then a signed integer; 0 without digits. Values past the range stop at its ends.
int ReadInt(std::string_view s, std::size_t& pos)
{
  while (pos < s.size() && s[pos] == ' ')
    ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
  long long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // The cap is applied at each digit, so v * 10 can't overflow however long the number is. 2^32
    // lies beyond int, so the clamp below still lands on INT_MAX or INT_MIN.
    v = std::min<long long>(v * 10 + (s[pos++] - '0'), 1LL << 32);
  }
  v = negative ? -v : v;
  return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Blanks, then a signed decimal with one point of the given characters.
double ReadDecimal(std::string_view s, std::size_t& pos, std::string_view points)
{
  while (pos < s.size() && s[pos] == ' ')
    ++pos;
  std::string text;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) text += s[pos++];
  bool point = false;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c >= '0' && c <= '9') {
      text += c;
    } else if (!point && points.find(c) != std::string_view::npos) {
      // from_chars knows only the point, so an accepted comma is stored as one.
      text += '.';
      point = true;
    } else {
      break;
    }
    ++pos;
  }
  // from_chars also refuses a leading plus. If it finds no number, v stays 0.
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

} // namespace

std::string AsString_explicit(const RcOverride& r)
{
  char buf[160];
  std::snprintf(buf, sizeof buf, "start_frame=%d end_frame=%d qscale=%d quality_factor=%.3f", r.start_frame,
                r.end_frame, r.qscale, double(r.quality_factor));
  return buf;
}

std::string AsString_implicit(const RcOverride& r)
{
  char buf[160];
  std::snprintf(buf, sizeof buf, "(%d, %d, %d, %f)", r.start_frame, r.end_frame, r.qscale,
                double(r.quality_factor));
  return buf;
}

// Works on a lower-case copy, so keys match in any case. A parenthesis anywhere selects the list
// form, and keys are then ignored.
RcOverride FromText(std::string_view text)
{
  RcOverride r{};
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (const std::size_t open = s.find('('); open != std::string::npos) {
    std::size_t pos = open + 1;
    // A missing comma leaves pos at the character found instead, so the later calls fail as well
    // and the remaining fields stay 0: "(10, 20)" sets only start_frame and end_frame.
    auto comma = [&] {
      while (pos < s.size() && s[pos] == ' ')
        ++pos;
      if (pos < s.size() && s[pos] == ',') {
        ++pos;
        return true;
      }
      return false;
    };
    r.start_frame = ReadInt(s, pos);
    if (comma()) r.end_frame = ReadInt(s, pos);
    if (comma()) r.qscale = ReadInt(s, pos);
    // Only a point is accepted here, because a comma separates list items; the key form below
    // takes either.
    if (comma()) r.quality_factor = float(ReadDecimal(s, pos, "."));
    return r;
  }
  auto after = [&](std::string_view key) -> std::size_t {
    // The '=' must follow the key at once. Each key is searched from the start, so their order in
    // the text doesn't matter.
    const std::size_t at = s.find(std::string(key) + "=");
    return at == std::string::npos ? std::string::npos : at + key.size() + 1;
  };
  if (std::size_t p = after("start_frame"); p != std::string::npos) r.start_frame = ReadInt(s, p);
  if (std::size_t p = after("end_frame"); p != std::string::npos) r.end_frame = ReadInt(s, p);
  if (std::size_t p = after("qscale"); p != std::string::npos) r.qscale = ReadInt(s, p);
  if (std::size_t p = after("quality_factor"); p != std::string::npos)
    r.quality_factor = float(ReadDecimal(s, p, ".,"));
  return r;
}

} // namespace rc_override

} // namespace qv
