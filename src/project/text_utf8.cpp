/*
 * Converts between UTF-8 text and code points, resuming one byte further on after a sequence that
 * fails to decode.
 */
#include "project/text_utf8.h"
#include "foundation/utils.h"

namespace qv {

std::u32string DecodeUtf8(std::string_view s)
{
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length; 0 marks a stray continuation byte or an
    // invalid lead.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms and values above 0x10FFFF are rejected: C0 80 gives cp 0 with len 2, so it
    // decodes as the two code points C0 and 80.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(b);
      ++i;
    } else {
      out.push_back(cp);
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view cps)
{
  std::string out;
  for (char32_t c : cps)
    AppendUtf8(out, c);
  return out;
}

} // namespace qv
