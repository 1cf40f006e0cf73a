/*
 * Looks up language names by ISO 639 code and puts them, in the program's language, into stream
 * descriptions. The lookups rest on KnownLanguage, which turns each kind of miss into null, and
 * LanguageEnglishName turns that into an empty string, the sign by which the other functions leave
 * the language out.
 */
#include "project/language_names.h"

#include "foundation/iso639.h"
#include "foundation/log.h"

namespace qv {

namespace {
PISO639_Table KnownLanguage(std::string_view code)
{
  // Other lengths are refused before the table is asked.
  if (code.size() < 2 || code.size() > 3) return nullptr;
  const PISO639_Table row = Iso639ByCode(code);
  return row == Iso639Unspecified() ? nullptr : row;
}
} // namespace

std::string LanguageEnglishName(std::string_view code)
{
  const PISO639_Table row = KnownLanguage(code);
  // A row may lack a name, and a std::string must not be built from a null pointer.
  return row && row->latin_name ? row->latin_name : std::string();
}

std::string LanguageLocalName(std::string_view code)
{
  const std::string english = LanguageEnglishName(code);
  return english.empty() ? english : LocalisedText(english);
}

std::string LocalisedLanguageDescription(std::string_view code, const std::string& description)
{
  const std::string english = LanguageEnglishName(code);
  // A description shorter than the name compares unequal, so substr below stays in range.
  if (english.empty() || description.compare(0, english.size(), english) != 0) return description;
  return LanguageLocalName(code) + description.substr(english.size());
}

std::string LocalisedStreamDescription(std::string_view code, const std::string& description)
{
  const std::string english = LanguageEnglishName(code);
  if (!english.empty() && description.compare(0, english.size(), english) == 0)
    return LanguageLocalName(code) + description.substr(english.size());
  // The kinds the codec library begins its descriptions with; the rest is its own.
  struct Kind
  {
    std::string_view english;
    std::string local;
  };
  const Kind kinds[] = {{"Video:", LocalisedText("Video:")},
                        {"Audio:", LocalisedText("Audio:")},
                        {"Subtitle:", LocalisedText("Subtitle:")},
                        {"Data:", LocalisedText("Data:")}};
  for (const Kind& k : kinds) {
    if (description.compare(0, k.english.size(), k.english) != 0) continue;
    const std::string rest = description.substr(k.english.size());
    // rest still begins with the space after the colon, so the comma is added without one: " aac"
    // follows the name as ", aac".
    return english.empty() ? k.local + rest : k.local + " " + LanguageLocalName(code) + "," + rest;
  }
  return description;
}

std::string UserLanguageCode2()
{
  const PISO639_Table row = Iso639ForUserLocale();
  // Some languages have only a three-letter code, which leaves this field empty.
  if (row == Iso639Unspecified() || row->Iso639_1[0] == 0) return {};
  return std::string(row->Iso639_1, 2);
}

} // namespace qv
