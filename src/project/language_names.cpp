#include "project/language_names.h"

#include "foundation/iso639.h"

namespace qv {

std::string LanguageEnglishName(std::string_view code)
{
  if (code.size() < 2 || code.size() > 3) return {};
  const PISO639_Table row = Iso639ByCode(code);
  if (row == Iso639Unspecified() || !row->latin_name) return {};
  return row->latin_name;
}

std::string UserLanguageCode2()
{
  const PISO639_Table row = Iso639ForUserLocale();
  if (row == Iso639Unspecified() || row->Iso639_1[0] == 0) return {};
  return std::string(row->Iso639_1, 2);
}

} // namespace qv
