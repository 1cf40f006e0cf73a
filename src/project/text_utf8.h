#pragma once
// UTF-8 <-> code points for the stores' escaping. Invalid bytes decode as the code point
// of the byte itself, so nothing is dropped.
#include <string>
#include <string_view>

namespace qv {

std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view cps);
// Case-insensitive ASCII comparison, as stored names are compared.
bool SameTextAscii(std::string_view a, std::string_view b);

} // namespace qv
