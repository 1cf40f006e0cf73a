#pragma once
// Names of ISO 639 languages from the program's language table: in English for the
// descriptions of source streams, in their own script for the labels of output streams.
#include <string>
#include <string_view>

namespace qv {

// Empty when the code (2 or 3 letters, any case) is unknown.
std::string LanguageEnglishName(std::string_view code);
// The language's own name ("Français", "Deutsch"); empty when the code is unknown.
std::string LanguageOwnName(std::string_view code);
// Two-letter code of the user's language (from LC_ALL, LC_MESSAGES or LANG); empty when none.
std::string UserLanguageCode2();

} // namespace qv
