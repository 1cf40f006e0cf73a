#pragma once
// UTF-8 <-> code points for the stores' escaping. Invalid bytes decode as the code point
// of the byte itself, so nothing is dropped.
#include <string>
#include <string_view>

namespace qv {

std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view cps);

} // namespace qv
