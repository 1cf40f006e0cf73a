/*
 * Converts texts to and from one-line quoted literals and reduces format strings to a comparable
 * signature. Quoting puts control characters outside the quotes as decimal codes; unquoting walks
 * the literal with a flag for being inside a quoted run and turns codes into UTF-8 on the way. The
 * signature functions stand apart from this and look only at the placeholders, in their order.
 */
#include "foundation/quoted_literals.h"

namespace qv {

std::string Utf8FromCodePoint(unsigned code)
{
  // Surrogates and values above the Unicode range have no valid UTF-8 form and become U+FFFD.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string quote_string(std::string_view text)
{
  std::string out = "'";
  bool open = true;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    // A control character closes the run first, so "a", CR, LF, "b" becomes 'a'#13#10'b'.
    if (code < 32) {
      if (open) out += '\'';
      open = false;
      out += '#';
      out += std::to_string(code);
    } else if (c == '\'') {
      // Outside a run the first quote opens one and the other two stand for the character itself.
      out += open ? "''" : "'''";
      open = true;
    } else {
      if (!open) out += '\'';
      open = true;
      out += c;
    }
  }
  out += '\'';
  return out;
}

unsigned read_char_code(std::string_view value, std::size_t& pos)
{
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The digit limits keep the code at 65535 in hex and 99999 in decimal, so it cannot overflow;
  // further digits stay unread.
  unsigned code = 0;
  if (pos < value.size() && value[pos] == '$') {
    ++pos;
    for (int digits = 0; digits < 4 && pos < value.size() && hex(value[pos]) >= 0; ++digits)
      code = code * 16 + static_cast<unsigned>(hex(value[pos++]));
  } else {
    for (int digits = 0; digits < 5 && pos < value.size() && value[pos] >= '0' && value[pos] <= '9'; ++digits)
      code = code * 10 + static_cast<unsigned>(value[pos++] - '0');
  }
  return code;
}

std::string unquote_string(std::string_view value)
{
  std::string out;
  bool taken = false;
  bool in_run = false;
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (i < n) {
    const char c = value[i];
    if (!in_run) {
      if (c == ' ' || c == '+') {
        ++i;
      } else if (c == '\'') {
        in_run = true;
        ++i;
      } else if (c == '#') {
        const std::size_t start = ++i;
        unsigned code = read_char_code(value, i);
        if (i == start || (i == start + 1 && value[start] == '$')) continue; // "#" without digits
        // Codes are UTF-16 units: a surrogate pair written as two codes is one character.
        if (code >= 0xD800 && code <= 0xDBFF && i < n && value[i] == '#') {
          std::size_t next = i + 1;
          // The second code is read with its own position, so if it is no low surrogate it is read
          // again as a separate character. #$D83D#$DE00 gives U+1F600.
          const unsigned low = read_char_code(value, next);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i = next;
          }
        }
        out += Utf8FromCodePoint(code);
        taken = true;
      } else {
        // Any other character outside quotes ends the literal; what was decoded before it is kept.
        break;
      }
    } else {
      if (c == '\'') {
        if (i + 1 < n && value[i + 1] == '\'') {
          out += '\'';
          taken = true;
          i += 2;
        } else {
          in_run = false;
          ++i;
        }
      } else if (static_cast<unsigned char>(c) < 32) {
        break;
      } else {
        out += c;
        taken = true;
        ++i;
      }
    }
  }
  // Nothing decoded means the value was no literal, except for '' which stands for the empty text.
  if (!taken && value != "''") return std::string(value);
  return out;
}

std::string format_signature(std::string_view text)
{
  std::string signature;
  bool in_specifier = false;
  for (char c : text) {
    if (c == '%') {
      // A second percent sign closes what the first opened, so "%%" adds nothing, while "%.5d %s"
      // gives DS.
      in_specifier = !in_specifier;
    } else if (c == '.' || (c >= '0' && c <= '9')) {
      // width and precision keep the specifier open
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      if (in_specifier) {
        if (signature.size() < 255) signature += static_cast<char>(c & ~0x20);
        in_specifier = false;
      }
    } else {
      // This keeps the d of "50% done" from counting as a placeholder.
      in_specifier = false;
    }
  }
  return signature;
}

bool same_format_signature(std::string_view a, std::string_view b)
{
  return format_signature(a) == format_signature(b);
}

} // namespace qv
