#pragma once
// Subtitle files come in whatever encoding their author's system used; inside the program
// every text is UTF-8. A byte-order mark decides first; then text that already reads as
// UTF-8 is kept (the system encoding here); then the given code page; then Windows-1252.
#include "foundation/utils.h" // SplitTextLines

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Code page 0 (or 65001): no legacy code page was named.
std::string DecodeSubtitleText(std::span<const std::uint8_t> bytes, std::uint32_t code_page = 0);
inline std::string DecodeSubtitleText(std::string_view bytes, std::uint32_t code_page = 0)
{
  return DecodeSubtitleText(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      code_page);
}
// UTF-16 code units (little- or big-endian) to UTF-8; lone surrogates become U+FFFD and an
// odd last byte is dropped.
std::string Utf16ToUtf8(std::span<const std::uint8_t> bytes, bool big_endian);
bool IsValidUtf8(std::string_view s);
// Blanks and control characters removed at both ends.
std::string TrimText(std::string_view s);
// Number of characters (code points) of a UTF-8 text.
std::size_t Utf8Length(std::string_view s);

} // namespace qv
