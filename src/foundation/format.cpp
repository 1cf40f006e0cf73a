/*
 * Turns a format text and a list of typed arguments into a string, walking the text once and
 * copying everything outside the placeholders unchanged. Format parses each placeholder, checks
 * the argument's stored type against the type letter and passes the value to a helper that builds
 * its digits; padding to the width comes last. Any mismatch ends the whole call with no value, so
 * a half-formatted text never gets out. Floating-point digits are first made without regard to
 * locale, and the separators and currency text of TFormatSettings are put in afterwards.
 */
#include "foundation/format.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qv {
namespace {

// Widths and precisions beyond this are cut, so a hostile locale text cannot make one
// placeholder allocate without bound.
constexpr std::int64_t kMaxWidth = 10000;

// Code points of a UTF-8 text (continuation bytes are not counted).
std::size_t CodePointCount(std::string_view text)
{
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Byte length of the first `limit` code points.
std::size_t CodePointPrefix(std::string_view text, std::size_t limit)
{
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls just before the next lead byte, so no character is split: for "éa" and limit
      // 1 the result is 2, past both bytes of "é".
      if (seen == limit) return i;
      ++seen;
    }
  }
  return text.size();
}

// Takes either integer type but no floating-point value or text. A uint64_t above INT64_MAX comes
// out negative here; %d prints unsigned arguments before it would call this.
bool AsInt(const FormatArg& arg, std::int64_t& out)
{
  if (auto p = std::get_if<std::int64_t>(&arg.value())) {
    out = *p;
    return true;
  }
  if (auto p = std::get_if<std::uint64_t>(&arg.value())) {
    out = static_cast<std::int64_t>(*p);
    return true;
  }
  return false;
}

// Unsigned view of an integer argument. A negative value that fits 32 bits is read as a
// 32-bit word, as the callers' 32-bit integers always were.
bool AsUnsigned(const FormatArg& arg, std::uint64_t& out)
{
  if (auto p = std::get_if<std::uint64_t>(&arg.value())) {
    out = *p;
    return true;
  }
  if (auto p = std::get_if<std::int64_t>(&arg.value())) {
    // The 32-bit reading makes -1 print as FFFFFFFF under %x and 4294967295 under %u. A value
    // below the 32-bit range, such as -3000000000, keeps its full 64-bit pattern instead.
    if (*p < 0 && *p >= std::numeric_limits<std::int32_t>::min())
      out = static_cast<std::uint32_t>(static_cast<std::int32_t>(*p));
    else
      out = static_cast<std::uint64_t>(*p);
    return true;
  }
  return false;
}

// Takes digits without a sign, since zeros go in at the very front. A precision of -1 (none given)
// or 0 leaves the text alone, and a longer number is never cut.
std::string ZeroPadDigits(std::string digits, int precision)
{
  if (precision > 0 && digits.size() < static_cast<std::size_t>(precision))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return digits;
}

// The digits of a finite value in the C notation ('.' decimal point) whatever the process's
// locale: the window's toolkit sets the user's locale, in which printf writes "13,5".
std::string NeutralDigits(double v, std::chars_format form, int precision)
{
  // The largest double has 309 integer digits, so with a point and 18 decimals it needs 328
  // characters and fits. If the text does not fit, to_chars reports an error and the result is
  // "0".
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, form, precision);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The number formatters test for infinities and NaN first and return this text, because the digit
// code below needs real digits to work on. The sign of a NaN is not shown.
std::string SpecialFloat(double v)
{
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// Decimal digits and exponent of |v| rounded to `digits` significant digits:
// |v| = 0.d1d2d3... x 10^(exponent + 1).
void DecimalDigits(double v, int digits, std::string& mantissa, int& exponent)
{
  // Scientific notation has one digit before the point, hence digits - 1 decimals. With 15 digits,
  // 1234.5 gives "1.23450000000000e+03", so the mantissa is "123450000000000" and the exponent 3.
  const std::string text = NeutralDigits(std::fabs(v), std::chars_format::scientific, digits - 1);
  mantissa.clear();
  const char* p = text.c_str();
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') mantissa += *p;
  exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
}

// Expects bare digits without sign or fraction. A separator goes wherever a multiple of three
// digits remains: "1234567" gets one before index 1 and index 4, giving "1,234,567". A zero
// character as separator turns grouping off.
std::string GroupThousands(std::string integer_part, char separator)
{
  if (!separator) return integer_part;
  std::string out;
  const std::size_t n = integer_part.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += separator;
    out += integer_part[i];
  }
  return out;
}

// Fixed notation of |v| with `decimals` decimals, optionally grouped.
std::string FixedAbs(double v, int decimals, const TFormatSettings& fs, bool grouped)
{
  const std::string text = NeutralDigits(std::fabs(v), std::chars_format::fixed, decimals);
  std::string integer_part = text.substr(0, text.find('.'));
  std::string fraction = text.find('.') == std::string::npos ? "" : text.substr(text.find('.') + 1);
  if (grouped) integer_part = GroupThousands(integer_part, fs.thousand_separator);
  if (!fraction.empty()) return integer_part + fs.decimal_separator + fraction;
  return integer_part;
}

// Looks at the rounded digits as well as the sign, so a value that rounds to zero loses its minus:
// -0.001 with two decimals is "0.00", not "-0.00".
bool IsNegativeNonZero(double v, const std::string& magnitude)
{
  if (!std::signbit(v)) return false;
  for (char c : magnitude)
    if (c >= '1' && c <= '9') return true;
  return false;
}

std::string ExponentText(int exponent, bool always_sign, int min_digits)
{
  std::string digits = std::to_string(std::abs(exponent));
  if (digits.size() < static_cast<std::size_t>(min_digits))
    digits.insert(0, static_cast<std::size_t>(min_digits) - digits.size(), '0');
  if (exponent < 0) return "E-" + digits;
  return (always_sign ? "E+" : "E") + digits;
}

// precision counts significant digits, not decimals, and must be at least 1 so that the mantissa
// has a first digit. Trailing zeros stay: 1234.5 with 15 digits is "1.23450000000000E+003".
std::string FormatExponent(double v, int precision, const TFormatSettings& fs)
{
  if (!std::isfinite(v)) return SpecialFloat(v);
  std::string mantissa;
  int exponent = 0;
  DecimalDigits(v, precision, mantissa, exponent);
  std::string out = std::signbit(v) && v != 0 ? "-" : "";
  out += mantissa[0];
  if (mantissa.size() > 1) {
    out += fs.decimal_separator;
    out += mantissa.substr(1);
  }
  return out + ExponentText(exponent, true, 3);
}

// Writes the shortest form of the rounded value, plain or with an exponent. Zero returns early, so
// negative zero has no sign either.
std::string FormatGeneral(double v, int precision, const TFormatSettings& fs)
{
  if (!std::isfinite(v)) return SpecialFloat(v);
  if (v == 0) return "0";
  std::string mantissa;
  int exponent = 0;
  DecimalDigits(v, precision, mantissa, exponent);
  while (mantissa.size() > 1 && mantissa.back() == '0')
    mantissa.pop_back();
  std::string out = v < 0 ? "-" : "";
  // Plain notation covers exponents from -5 up to precision - 1. With 15 digits, 0.00001234 stays
  // plain, while 1e15 becomes "1E015" and 0.000001 becomes "1E-006".
  if (exponent >= precision || exponent < -5) {
    out += mantissa[0];
    if (mantissa.size() > 1) {
      out += fs.decimal_separator;
      out += mantissa.substr(1);
    }
    return out + ExponentText(exponent, false, 3);
  }
  if (exponent < 0) {
    out += '0';
    out += fs.decimal_separator;
    // The zeros between the point and the first digit: 0.00001234 has exponent -5, so four zeros
    // come before "1234".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    return out + mantissa;
  }
  const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
  // Zeros stripped from the mantissa above may belong to the integer part and are put back here:
  // 1200 has mantissa "12" and four integer digits.
  if (mantissa.size() <= int_digits) return out + mantissa + std::string(int_digits - mantissa.size(), '0');
  return out + mantissa.substr(0, int_digits) + fs.decimal_separator + mantissa.substr(int_digits);
}

std::string FormatMoney(double v, int decimals, const TFormatSettings& fs)
{
  if (!std::isfinite(v)) return SpecialFloat(v);
  static const char* const kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const kNegative[] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)", "-1$",  "1-$",   "1$-",
                                          "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  const std::string number = FixedAbs(v, decimals, fs, true);
  // The masks keep any setting inside the tables of 16 and 4 patterns. In a pattern '$' stands for
  // the currency text and '1' for the unsigned number; other characters are copied. With the
  // default settings -1234.5 gives "($1,234.50)".
  const char* pattern = IsNegativeNonZero(v, number) ? kNegative[fs.neg_currency_format & 15]
                                                     : kPositive[fs.currency_format & 3];
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$')
      out += fs.currency_string;
    else if (*p == '1')
      out += number;
    else
      out += *p;
  }
  return out;
}

std::string FormatFixed(double v, int decimals, const TFormatSettings& fs, bool grouped)
{
  if (!std::isfinite(v)) return SpecialFloat(v);
  std::string magnitude = FixedAbs(v, decimals, fs, grouped);
  return IsNegativeNonZero(v, magnitude) ? "-" + magnitude : magnitude;
}

} // namespace

TFormatSettings& DefaultFormatSettings()
{
  static TFormatSettings settings;
  return settings;
}

void KeepCNumberLocale()
{
  // Only the numeric category changes, so the rest of the process's locale stays as it was set.
  std::setlocale(LC_NUMERIC, "C");
}

std::optional<std::string> Format(std::string_view fmt, FormatArgs args)
{
  return Format(fmt, args, DefaultFormatSettings());
}

std::optional<std::string> Format(std::string_view fmt, FormatArgs args, const TFormatSettings& fs)
{
  const FormatArg* const argv = args.begin();
  const std::size_t argc = args.size();
  std::size_t next_arg = 0;
  std::string out;
  std::size_t i = 0;
  const std::size_t n = fmt.size();

  // Reads digits or '*' (taking an integer argument). -1 when neither is there.
  auto read_number = [&](int& value) -> bool {
    if (i < n && fmt[i] == '*') {
      ++i;
      std::int64_t v = 0;
      if (next_arg >= argc || !AsInt(argv[next_arg], v)) return false;
      ++next_arg;
      value = static_cast<int>(std::clamp<std::int64_t>(v, -kMaxWidth, kMaxWidth));
      return true;
    }
    value = -1;
    if (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
      std::int64_t v = 0;
      while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        // Capping after each digit also keeps v from overflowing, however long the run of digits
        // is.
        v = std::min<std::int64_t>(v * 10 + (fmt[i] - '0'), kMaxWidth);
        ++i;
      }
      value = static_cast<int>(v);
    }
    return true;
  };

  while (i < n) {
    const std::size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) return std::nullopt;
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }

    int number = -1;
    if (!read_number(number)) return std::nullopt;
    if (i < n && fmt[i] == ':') {
      if (number < 0) return std::nullopt;
      // An index moves the running position and does not just pick one argument: "%1:s %s" uses
      // arguments 1 and 2, and "%0:s %0:s" uses the first one twice.
      next_arg = static_cast<std::size_t>(number);
      ++i;
      number = -1;
    }
    bool left = false;
    if (number < 0 && i < n && fmt[i] == '-') {
      left = true;
      ++i;
    }
    // A number with no ':' after it was already the width. Leading zeros have no special meaning:
    // "%08d" pads with spaces to 8, and "%.8d" is the way to get zeros.
    int width = number;
    if (width < 0 && !read_number(width)) return std::nullopt;
    int precision = -1;
    if (i < n && fmt[i] == '.') {
      ++i;
      if (!read_number(precision)) return std::nullopt;
      if (precision < 0) precision = 0;
    }
    if (i >= n) return std::nullopt;
    // Setting this bit turns an upper-case letter into lower case, so %D and %d are the same.
    const char type = static_cast<char>(fmt[i] | 0x20);
    ++i;
    if (next_arg >= argc) return std::nullopt;
    const FormatArg& arg = argv[next_arg++];

    std::string text;
    switch (type) {
    case 'd': {
      std::int64_t v = 0;
      if (auto p = std::get_if<std::uint64_t>(&arg.value())) {
        text = ZeroPadDigits(std::to_string(*p), precision);
        break;
      }
      if (!AsInt(arg, v)) return std::nullopt;
      // Negating as unsigned gives the right magnitude even for INT64_MIN, whose positive value
      // does not fit int64_t. The sign is added after the zeros, so -5 under "%.3d" is "-005".
      std::string digits = v < 0 ? std::to_string(-(static_cast<std::uint64_t>(v))) : std::to_string(v);
      text = (v < 0 ? "-" : "") + ZeroPadDigits(digits, precision);
      break;
    }
    case 'u': {
      std::uint64_t v = 0;
      if (!AsUnsigned(arg, v)) return std::nullopt;
      text = ZeroPadDigits(std::to_string(v), precision);
      break;
    }
    case 'x': {
      std::uint64_t v = 0;
      if (!AsUnsigned(arg, v)) return std::nullopt;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
      text = ZeroPadDigits(buf, precision);
      break;
    }
    case 'e':
    case 'f':
    case 'g':
    case 'n':
    case 'm': {
      auto p = std::get_if<double>(&arg.value());
      if (!p) return std::nullopt;
      if (type == 'e' || type == 'g') {
        // The lower bound of 1 matters because DecimalDigits asks for one decimal fewer than this.
        // For these two types the precision is a count of significant digits: 1234.0 under "%.3e"
        // is "1.23E+003".
        const int digits = precision < 0 ? 15 : std::clamp(precision, 1, 18);
        text = type == 'e' ? FormatExponent(*p, digits, fs) : FormatGeneral(*p, digits, fs);
      } else if (type == 'm') {
        text = FormatMoney(*p, precision < 0 ? fs.currency_decimals : std::min(precision, 18), fs);
      } else {
        text = FormatFixed(*p, precision < 0 ? 2 : std::min(precision, 18), fs, type == 'n');
      }
      break;
    }
    case 's': {
      auto p = std::get_if<std::string>(&arg.value());
      if (!p) return std::nullopt;
      // Precision counts characters, not bytes, so a shortened text remains valid UTF-8 if it was
      // valid before.
      text = precision >= 0 ? p->substr(0, CodePointPrefix(*p, static_cast<std::size_t>(precision))) : *p;
      break;
    }
    case 'p': {
      auto p = std::get_if<const void*>(&arg.value());
      if (!p) return std::nullopt;
      char buf[32];
      // Pointers take a fixed 16 digits; a precision is parsed but has no effect here.
      std::snprintf(buf, sizeof buf, "%016llX",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(*p)));
      text = buf;
      break;
    }
    default:
      return std::nullopt;
    }

    // Width is counted in code points, so accented letters of two bytes do not shorten the
    // padding. Text longer than the width is kept whole.
    const std::size_t length = CodePointCount(text);
    if (width > 0 && length < static_cast<std::size_t>(width)) {
      const std::string pad(static_cast<std::size_t>(width) - length, ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

std::string SafeFormat(std::string_view fmt, FormatArgs args)
{
  auto text = Format(fmt, args);
  return text ? *text : std::string(fmt);
}

std::string NeutralFormat(std::string_view fmt, FormatArgs args)
{
  // Fresh settings are passed here in place of DefaultFormatSettings, so the user's separators
  // cannot reach this text.
  auto text = Format(fmt, args, TFormatSettings{});
  return text ? *text : std::string(fmt);
}

} // namespace qv
