/*
 * Finds languages in a constant table by code, Windows identifier, locale name or display name,
 * and turns its rows into list texts. The lookups scan from the top and return a pointer into the
 * table, so row order settles which of several matches wins. Row 0 doubles as the answer for
 * nothing found, which is why the code-copying helpers compare against Iso639Unspecified() to
 * report success. The locale functions cut out the language part and end in Iso639ByCode(). The
 * Mac Roman decoder shares none of this.
 */
#include "foundation/iso639.h"

#include "foundation/quoted_literals.h"
#include "foundation/utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv {
namespace detail {
// The size lets range-for walk the array here and must agree with the count in Iso639Table();
// extern gives the const array external linkage, so its definition can live elsewhere.
extern const TISO639_Table kIso639Rows[165];
}

namespace {

using detail::kIso639Rows;

std::size_t CodePointCount(std::string_view text)
{
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Lowers only text, so the table codes must already be lower case; the caller checks first that
// text holds at least size bytes.
bool CodeEquals(const char* code, std::size_t size, std::string_view text)
{
  for (std::size_t i = 0; i < size; ++i)
    if (code[i] != AsciiLowerChar(text[i])) return false;
  return true;
}

// Decodes UTF-8 into code points; malformed bytes stand for themselves.
std::u32string Decode(std::string_view text)
{
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : extra == 1 ? (c & 0x1F) : c;
    // A sequence cut off by the end of the text is not read past it: its lead byte goes out alone
    // and the scan moves on by one.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
      extra = 0;
      cp = c;
    }
    for (int k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Lower case for the scripts the own names are written in (Latin, Greek, Cyrillic,
// Armenian); other characters compare as they stand.
char32_t FoldCase(char32_t c)
{
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // In these two runs the capital has the odd code point, so Ž 0x17D becomes 0x17E; the rest of
    // the branch sets the low bit instead, as Č 0x10C becomes 0x10D.
    const bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return odd_lower ? ((c & 1) ? c + 1 : c) : (c | 1);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x531 && c <= 0x556) return c + 48;
  return c;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
  const std::u32string x = Decode(a), y = Decode(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (FoldCase(x[i]) != FoldCase(y[i])) return false;
  return true;
}

std::string DisplayText(const TISO639_Table& row, bool use_latin_name, bool with_code)
{
  std::string text = use_latin_name ? row.latin_name : row.Name;
  if (with_code) {
    text += " (";
    for (char c : row.Iso639_1)
      if (c) text += c;
    text += ")";
  }
  return text;
}

} // namespace

std::span<const TISO639_Table> Iso639Table()
{
  return {kIso639Rows, 165};
}

PISO639_Table Iso639Unspecified()
{
  return &kIso639Rows[0];
}

PISO639_Table Iso639ByCode(std::string_view code)
{
  if (code.size() == 2) {
    for (const auto& row : kIso639Rows)
      if (CodeEquals(row.Iso639_1, 2, code)) return &row;
  } else if (code.size() == 3) {
    for (const auto& row : kIso639Rows)
      if (CodeEquals(row.Iso639_2, 3, code)) return &row;
  }
  return Iso639Unspecified();
}

bool FindIso639(std::string_view text, PISO639_Table& row)
{
  const std::size_t length = CodePointCount(text);
  if (length < 2) return false;
  // The size is in bytes: two or three are taken as a code and a miss ends the search, while 中文,
  // two characters in six bytes, goes on to the names.
  if (text.size() == 2 || text.size() == 3) {
    const PISO639_Table found = Iso639ByCode(text);
    if (found == Iso639Unspecified()) return false;
    row = found;
    return true;
  }
  std::string latin = AsciiLower(text);
  // Brings french and FRENCH to French, the form compared exactly with latin_name; the length
  // check above guarantees a first byte.
  latin[0] = AsciiUpperChar(latin[0]);
  for (const auto& r : kIso639Rows) {
    if (latin == r.latin_name) {
      row = &r;
      return true;
    }
  }
  for (const auto& r : kIso639Rows) {
    if (SameTextIgnoringCase(text, r.Name)) {
      row = &r;
      return true;
    }
  }
  return false;
}

PISO639_Table Iso639ByLCID(std::int32_t lcid)
{
  for (const auto& row : kIso639Rows)
    if (row.lcid == lcid) return &row;
  return Iso639Unspecified();
}

PISO639_Table Iso639ForLocaleName(std::string_view locale)
{
  // "ll_CC.charset@modifier": the language part alone decides, so regional variants
  // (en_GB, fr_CA, pt_PT) find their language.
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@-"));
  if (language.size() != 2 && language.size() != 3) return Iso639Unspecified();
  return Iso639ByCode(language);
}

PISO639_Table Iso639ForUserLocale()
{
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable that is set and not empty decides, even when it leads to row 0: LC_ALL=C
    // is not overruled by LANG.
    if (value && *value) return Iso639ForLocaleName(value);
  }
  return Iso639Unspecified();
}

// Looks for each row's own name inside text, not the reverse, so a longer text such as Deutsch
// (Deutschland) can find Deutsch. The first row that fits wins.
PISO639_Table Iso639ByPartialName(std::string_view text)
{
  const std::string haystack = AsciiLower(text);
  for (const auto& row : kIso639Rows)
    if (haystack.find(AsciiLower(row.Name)) != std::string::npos) return &row;
  return Iso639Unspecified();
}

// Writes two bytes without a terminator whatever the outcome: on failure out receives the code of
// row 0, so callers must go by the result.
bool Iso639Code2(std::string_view code, char out[2])
{
  const PISO639_Table row = Iso639ByCode(code);
  std::memcpy(out, row->Iso639_1, 2);
  return row != Iso639Unspecified();
}

bool Iso639Code2A(std::string_view code, char out[2])
{
  return Iso639Code2(code, out);
}

std::string Iso639Code2StrA(std::string_view code)
{
  char out[2];
  return Iso639Code2(code, out) ? std::string(out, 2) : std::string();
}

bool Iso639Code3(std::string_view code, char out[3])
{
  const PISO639_Table row = Iso639ByCode(code);
  std::memcpy(out, row->Iso639_2, 3);
  return row != Iso639Unspecified();
}

std::string Iso639Code3Str(std::string_view code)
{
  char out[3];
  return Iso639Code3(code, out) ? std::string(out, 3) : std::string();
}

bool Iso639WithdrawnCode(const TISO639_Table& row)
{
  static constexpr const char* kWithdrawn[] = {"in", "iw", "ji", "jw"};
  for (const char* code : kWithdrawn)
    if (row.Iso639_1[0] == code[0] && row.Iso639_1[1] == code[1]) return true;
  return false;
}

void FillIso639List(std::vector<TIso639ListItem>& list, bool sorted, bool use_latin_name, bool with_code)
{
  list.clear();
  if (sorted) {
    std::vector<PISO639_Table> rows;
    for (const auto& row : kIso639Rows) {
      if (Iso639WithdrawnCode(row)) continue;
      // Keeps the first row of each two-letter code. Row 0 is left out of the comparison so that
      // it cannot displace a language.
      const bool taken = std::any_of(rows.begin(), rows.end(), [&](PISO639_Table r) {
        return r != Iso639Unspecified() && std::memcmp(r->Iso639_1, row.Iso639_1, 2) == 0;
      });
      if (!taken) rows.push_back(&row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](PISO639_Table a, PISO639_Table b) {
      // Higher ranks come first, so unranked rows with -1 follow the ranked ones; equal ranks go
      // by Latin name in byte order.
      if (a->sort_order != b->sort_order) return a->sort_order > b->sort_order;
      return std::strcmp(a->latin_name, b->latin_name) < 0;
    });
    for (PISO639_Table row : rows)
      list.push_back({DisplayText(*row, use_latin_name, with_code), row});
    return;
  }
  for (const auto& row : kIso639Rows) {
    std::string text = DisplayText(row, use_latin_name, with_code);
    const std::string folded = AsciiLower(text);
    const bool present = std::any_of(list.begin(), list.end(), [&](const TIso639ListItem& item) {
      return AsciiLower(item.text) == folded;
    });
    if (!present) list.push_back({std::move(text), &row});
  }
}

std::string MacRomanToString(std::span<const std::uint8_t> bytes)
{
  static constexpr char16_t kHigh[128] = {
      0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
      0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
      0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
      0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
      0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
      0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x0020, 0x00C0, 0x00C3, 0x00D5,
      0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
      0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
      0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
      0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    // Bytes below 0x7F are ASCII and pass unchanged; those from 0x80 up index kHigh after
    // subtracting 0x80, so 0x80 reads entry 0, U+00C4, which takes two bytes in UTF-8.
    if (b < 0x7F)
      out += static_cast<char>(b);
    else if (b == 0x7F)
      out += ' ';
    else
      out += Utf8FromCodePoint(kHigh[b - 0x80]);
  }
  return out;
}

} // namespace qv
