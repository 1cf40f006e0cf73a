#pragma once
// Quoted literals as the locale files store their texts ('a''b'#13#10'c'), and the
// signature of a text's Format placeholders, so a translation whose placeholders differ
// from the original is never used.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

std::string quote_string(std::string_view text);
// A value that is no quoted literal comes back unchanged.
std::string unquote_string(std::string_view value);
// Reads the character code after a '#' starting at pos ("$" and up to 4 hex digits or
// up to 5 decimal digits); pos is left behind the digits. Returns the code.
unsigned read_char_code(std::string_view value, std::size_t& pos);

// The upper-cased conversion letters of the placeholders, at most 255.
std::string format_signature(std::string_view text);
bool same_format_signature(std::string_view a, std::string_view b);

// UTF-8 encoding of one code point (used for the character codes of literals).
std::string Utf8FromCodePoint(unsigned code);

} // namespace qv
