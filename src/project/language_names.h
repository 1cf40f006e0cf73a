#pragma once
// English language names of ISO 639 codes, for stream labels, from the program's
// language table.
#include <string>
#include <string_view>

namespace qv {

// Empty when the code (2 or 3 letters, any case) is unknown.
std::string LanguageEnglishName(std::string_view code);
// Two-letter code of the user's language (from LC_ALL, LC_MESSAGES or LANG); empty when none.
std::string UserLanguageCode2();

} // namespace qv
