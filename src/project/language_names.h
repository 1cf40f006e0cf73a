#pragma once
// Names of ISO 639 languages from the program's language table: in English for the
// descriptions of source streams, in the program's language for the labels of output streams.
#include <string>
#include <string_view>

namespace qv {

// Empty when the code (2 or 3 letters, any case) is unknown.
std::string LanguageEnglishName(std::string_view code);
// The language's name in the program's language ("French" in English, "Français" in French):
// the program's fonts draw it, as they may not draw the language's own script. Empty when the
// code is unknown.
std::string LanguageLocalName(std::string_view code);
// A description that begins with the English name of the language of code (as the readers
// describe a subtitle stream) with that name in the program's language, as the tree and the
// log show it; any other description as it is.
std::string LocalisedLanguageDescription(std::string_view code, const std::string& description);
// A source stream's description as the log gives it, in the program's language: a subtitle
// file's as above; one the codec library made ("Audio: aac, 48000 Hz, ...") with its kind in
// the program's language and, when the stream is tagged with a known language, that
// language's name after the kind ("Audio: French, aac, 48000 Hz, ..."); any other as it is.
std::string LocalisedStreamDescription(std::string_view code, const std::string& description);
// Two-letter code of the user's language (from LC_ALL, LC_MESSAGES or LANG); empty when none.
std::string UserLanguageCode2();

} // namespace qv
