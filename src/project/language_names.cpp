#include "project/language_names.h"

#include "foundation/iso639.h"
#include "foundation/log.h"

namespace qv {

namespace {
PISO639_Table KnownLanguage(std::string_view code)
{
  if (code.size() < 2 || code.size() > 3) return nullptr;
  const PISO639_Table row = Iso639ByCode(code);
  return row == Iso639Unspecified() ? nullptr : row;
}
} // namespace

std::string LanguageEnglishName(std::string_view code)
{
  const PISO639_Table row = KnownLanguage(code);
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
  if (english.empty() || description.compare(0, english.size(), english) != 0) return description;
  return LanguageLocalName(code) + description.substr(english.size());
}

std::string UserLanguageCode2()
{
  const PISO639_Table row = Iso639ForUserLocale();
  if (row == Iso639Unspecified() || row->Iso639_1[0] == 0) return {};
  return std::string(row->Iso639_1, 2);
}

} // namespace qv
