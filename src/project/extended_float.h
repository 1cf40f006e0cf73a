#pragma once
// The 80-bit x87 extended value that stored files hold for floating-point properties,
// converted bit by bit so the result does not depend on the host's long double.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

using ExtendedBytes = std::array<std::uint8_t, 10>; // memory order: mantissa LE, then sign/exponent LE

ExtendedBytes DoubleToExtended(double v);
double ExtendedToDouble(const ExtendedBytes& e);

// 20 upper-case hex digits of the bytes in memory order (25.0 -> "00000000000000C80340").
std::string ExtendedHex(double v);
// Nothing when the text holds fewer than 20 hex digits.
std::optional<double> ParseExtendedHex(std::string_view text);

// Shortest decimal text with '.', as template files keep floats.
std::string FloatToText(double v, bool single);
// Accepts '.' or ',' as the decimal separator.
std::optional<double> TextToFloat(std::string_view text);

} // namespace qv
