#pragma once
// Breaking subtitle text into display lines: by character count (the style's line length)
// and by pixel width inside the frame margins, for each wrap style.
#include "project/type_settings.h"
#include "subtitles/text_draw.h"

#include <string>
#include <vector>

namespace qv {

// Every occurrence of `find` (exact, case-sensitive) replaced, scanning left to right.
std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replacement);

// Appends the pieces of one line, cut at the SSA line-break escapes the wrap style breaks
// at ("\\" gives one backslash, "\n" a blank where it does not break); the number of breaks.
int SplitSsaLine(const std::string& line, E_Wrap_Style wrap_style, std::vector<std::string>& list);

// Where the display lines of one piece of text start (code point offsets after the first
// line), wrapped to `line_break` characters by the wrap style at the characters of `breaks`.
// `maximum` carries the longest allowed line from piece to piece for the styles that
// balance lines (start it at `line_break`).
std::vector<std::size_t> CharacterWrapPoints(const std::u32string& piece, E_Wrap_Style wrap_style,
                                             int line_break, const TCharSet& breaks, int& maximum);

} // namespace qv
