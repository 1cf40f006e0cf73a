/*
 * Converts doubles to and from the 10-byte extended layout and its hex text, and separately to and
 * from decimal text. The hex functions go through the byte form in both directions; the decimal
 * ones use the standard character conversions and never touch it. Widening is exact, while
 * narrowing may round, underflow to zero or overflow to infinity.
 */
#include "project/extended_float.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qv {

ExtendedBytes DoubleToExtended(double v)
{
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const unsigned sign = static_cast<unsigned>(bits >> 63);
  const int exp = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  std::uint64_t mant = 0;
  unsigned e80 = 0;
  if (exp == 0x7FF) { // infinity or NaN
    e80 = 0x7FFF;
    mant = (std::uint64_t{1} << 63) | (frac << 11);
  } else if (exp == 0) {
    if (frac != 0) {                           // subnormal double: normal in extended
      // The smallest subnormal has frac 1: shift is 52 and e80 becomes 15309, which is 16383 -
      // 1074, so the value stays 2^-1074.
      int shift = std::countl_zero(frac) - 11; // bring the top bit to bit 52
      frac <<= shift;
      e80 = static_cast<unsigned>(1 - 1023 - shift + 16383);
      mant = frac << 11;
    }
  } else {
    e80 = static_cast<unsigned>(exp - 1023 + 16383);
    // A double leaves its leading 1 implied but the extended form stores it, hence the added top
    // bit. For 25.0 the exponent becomes 16387 and the top mantissa byte C8.
    mant = (std::uint64_t{1} << 63) | (frac << 11);
  }
  const unsigned se = (sign << 15) | e80;
  ExtendedBytes out{};
  for (int i = 0; i < 8; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mant >> (8 * i));
  out[8] = static_cast<std::uint8_t>(se & 0xFF);
  out[9] = static_cast<std::uint8_t>(se >> 8);
  return out;
}

double ExtendedToDouble(const ExtendedBytes& e)
{
  std::uint64_t mant = 0;
  for (int i = 7; i >= 0; --i)
    mant = (mant << 8) | e[static_cast<std::size_t>(i)];
  const unsigned se = e[8] | (unsigned(e[9]) << 8);
  const double sign = (se & 0x8000) ? -1.0 : 1.0;
  const int e80 = static_cast<int>(se & 0x7FFF);
  // The shift drops the explicit leading bit, so only the fraction decides between infinity and
  // NaN.
  if (e80 == 0x7FFF) return (mant << 1) == 0 ? sign * INFINITY : NAN;
  if (mant == 0) return sign * 0.0;
  // value = mant * 2^exp2; bring the top bit up (denormal extended values have it clear).
  int exp2 = (e80 == 0 ? 1 : e80) - 16383 - 63;
  const int lz = std::countl_zero(mant);
  mant <<= lz;
  exp2 -= lz;
  // Keep as many bits as the double can hold at this magnitude and round once, to
  // nearest even, so small results are not rounded twice.
  const int top = exp2 + 63;
  const int keep = top < -1022 ? 53 - (-1022 - top) : 53;
  // With keep at 0 the value lies below the smallest subnormal but at or above half of it. Above
  // half rounds up to 2^-1074; exactly half goes to the even neighbour, zero.
  if (keep <= 0) return sign * (keep == 0 && mant > (std::uint64_t{1} << 63) ? std::ldexp(1.0, -1074) : 0.0);
  const int drop = 64 - keep;
  std::uint64_t q = mant >> drop;
  const std::uint64_t rem = mant & ((std::uint64_t{1} << drop) - 1), half = std::uint64_t{1} << (drop - 1);
  if (rem > half || (rem == half && (q & 1))) ++q;
  return sign * std::ldexp(static_cast<double>(q), exp2 + drop);
}

std::string ExtendedHex(double v)
{
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : DoubleToExtended(v)) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<double> ParseExtendedHex(std::string_view text)
{
  // Text beyond the first 20 characters is ignored.
  if (text.size() < 20) return std::nullopt;
  ExtendedBytes e{};
  for (std::size_t i = 0; i < 10; ++i) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      char c = text[2 * i + k];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = unsigned(c - '0');
      else if (c >= 'A' && c <= 'F')
        d = unsigned(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f')
        d = unsigned(c - 'a' + 10);
      else
        return std::nullopt;
      v = v * 16 + d;
    }
    e[i] = static_cast<std::uint8_t>(v);
  }
  return ExtendedToDouble(e);
}

std::string FloatToText(double v, bool single)
{
  char buf[64];
  // Narrowing first keeps single values short: a float 0.1 prints as 0.1, not 0.10000000149011612.
  auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                    : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::optional<double> TextToFloat(std::string_view text)
{
  std::string t(text);
  while (!t.empty() && t.front() == ' ')
    t.erase(t.begin());
  while (!t.empty() && t.back() == ' ')
    t.pop_back();
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return std::nullopt;
  double v = 0;
  const char* b = t.data();
  // from_chars does not accept a leading plus.
  if (*b == '+') ++b;
  auto res = std::from_chars(b, t.data() + t.size(), v);
  // The whole text must be a number: "1.234,5" has become "1.234.5" by now and is refused.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

} // namespace qv
