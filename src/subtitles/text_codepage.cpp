/*
 * Turns the raw bytes of a subtitle file into UTF-8 and offers small helpers for trimming,
 * counting and validating such text. DecodeSubtitleText looks for a byte-order mark, then asks
 * IsValidUtf8, and hands bytes that fail to CodePageToUtf8, which opens an iconv converter for
 * that one call. No state is kept between calls. Bad input is not reported: undecodable bytes and
 * lone surrogates become U+FFFD, so callers get a text in any case.
 */
#include "subtitles/text_codepage.h"
#include "foundation/utils.h"

#include <cerrno>
#include <iconv.h>

namespace qv {

namespace {

// Owns one iconv descriptor that converts to UTF-8. Test ok() before convert(), since opening
// fails for an encoding name that iconv does not know.
class Iconv
{
public:
  explicit Iconv(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Iconv()
  {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Undecodable bytes become U+FFFD one byte at a time, so nothing stops the text.
  std::string convert(std::span<const std::uint8_t> in)
  {
    std::string out;
    char buf[4096];
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    std::size_t left = in.size();
    // iconv advances src and lowers left itself. E2BIG only means buf is full: its content is
    // already appended, so the loop goes on with the rest.
    while (left > 0) {
      char* dst = buf;
      std::size_t room = sizeof buf;
      const std::size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, std::size_t(dst - buf));
      if (r == std::size_t(-1)) {
        if (errno == E2BIG) continue;
        AppendUtf8(out, 0xFFFD);
        ++src;
        --left;
        // Puts the converter back into its initial state, so the skipped byte does not affect what
        // follows.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

private:
  iconv_t cd_;
};

std::string CodePageToUtf8(std::span<const std::uint8_t> bytes, std::uint32_t code_page)
{
  // 65001 is UTF-8, which the caller has already tried. Other numbers become a name such as
  // "CP1251"; if iconv lacks it, Windows-1252 is used.
  if (code_page != 0 && code_page != 65001) {
    Iconv cv("CP" + std::to_string(code_page));
    if (cv.ok()) return cv.convert(bytes);
  }
  Iconv cv("CP1252");
  if (cv.ok()) return cv.convert(bytes);
  std::string out; // Latin-1 as the last resort
  for (std::uint8_t b : bytes)
    AppendUtf8(out, b);
  return out;
}

} // namespace

bool IsValidUtf8(std::string_view s)
{
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = std::uint8_t(s[i]);
    int n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, so a sequence cut off by the end of the text is
    // invalid.
    if (i + std::size_t(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const auto d = std::uint8_t(s[i + std::size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts with 2, then gives 0x82 and finally
      // 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point for n continuation bytes. It rejects overlong forms: C0 80 decodes to 0,
    // below the 0x80 that two bytes require.
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += std::size_t(n) + 1;
  }
  return true;
}

std::string Utf16ToUtf8(std::span<const std::uint8_t> bytes, bool big_endian)
{
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    const std::uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
    return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // ++i skips the low half.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

std::string DecodeSubtitleText(std::span<const std::uint8_t> bytes, std::uint32_t code_page)
{
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    const auto rest = bytes.subspan(3);
    std::string s(reinterpret_cast<const char*>(rest.data()), rest.size());
    // Text with a UTF-8 mark that is still invalid is read as Windows-1252; the caller's code page
    // is not consulted.
    return IsValidUtf8(s) ? s : CodePageToUtf8(rest, 0);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16ToUtf8(bytes.subspan(2), false);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16ToUtf8(bytes.subspan(2), true);
  std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (IsValidUtf8(s)) return s;
  return CodePageToUtf8(bytes, code_page);
}

std::string TrimText(std::string_view s)
{
  // The unsigned casts matter: with a signed char, bytes from 0x80 up would compare below the
  // blank and letters would be trimmed.
  std::size_t b = 0, e = s.size();
  while (b < e && std::uint8_t(s[b]) <= ' ')
    ++b;
  while (e > b && std::uint8_t(s[e - 1]) <= ' ')
    --e;
  return std::string(s.substr(b, e - b));
}

std::size_t Utf8Length(std::string_view s)
{
  // Counts every byte except the continuation bytes 10xxxxxx, so a two-byte letter counts once.
  std::size_t n = 0;
  for (char c : s)
    if ((std::uint8_t(c) & 0xC0) != 0x80) ++n;
  return n;
}

} // namespace qv
