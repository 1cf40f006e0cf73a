#pragma once
// The constant table of languages with their ISO 639-1 and 639-2 codes, and the lookups
// from a code, a locale or a name to a row. Every lookup that finds nothing answers row
// 0, "Unspecified"; rows never move, so callers may keep pointers to them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TISO639_Table
{
  std::int32_t lcid;       // Windows locale identifier; 1 when there is none, 0 in row 0
  std::int32_t flag_index; // -1
  std::int32_t sort_order; // rank in sorted lists, higher first; -1 unranked
  char Iso639_1[2];        // lower case, not terminated
  char Iso639_2[3];
  const char* latin_name;
  const char* Name; // the language's own name
};
using PISO639_Table = const TISO639_Table*;

std::span<const TISO639_Table> Iso639Table();
PISO639_Table Iso639Unspecified(); // row 0

// By code (2 or 3 letters, any case) or by name; row left untouched when not found.
bool FindIso639(std::string_view text, PISO639_Table& row);
PISO639_Table Iso639ByCode(std::string_view code);
PISO639_Table Iso639ByLCID(std::int32_t lcid);
// The language of a POSIX locale name such as "fr_CA.UTF-8" or "pt_PT", found by its
// language part; row 0 for "C", "POSIX" or an unknown language.
PISO639_Table Iso639ForLocaleName(std::string_view locale);
// The user's language from LC_ALL, LC_MESSAGES or LANG (the first one set).
PISO639_Table Iso639ForUserLocale();
PISO639_Table Iso639ByPartialName(std::string_view text);
// A row of a two-letter code ISO withdrew for another ("in", "iw", "ji", "jw"): its language
// has a row of its current code, which lists show instead.
bool Iso639WithdrawnCode(const TISO639_Table& row);

bool Iso639Code2(std::string_view code, char out[2]);
bool Iso639Code2A(std::string_view code, char out[2]);
std::string Iso639Code2StrA(std::string_view code);
bool Iso639Code3(std::string_view code, char out[3]);
std::string Iso639Code3Str(std::string_view code);

struct TIso639ListItem
{
  std::string text;
  PISO639_Table row;
};
// Display texts (latin or own name, optionally " (xx)") for the language lists.
void FillIso639List(std::vector<TIso639ListItem>& list, bool sorted, bool use_latin_name, bool with_code);

// Classic Macintosh text (Mac OS Roman) to UTF-8, one character per byte.
std::string MacRomanToString(std::span<const std::uint8_t> bytes);

} // namespace qv
