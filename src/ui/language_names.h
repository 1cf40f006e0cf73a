#pragma once
// Whether the fonts of this machine draw a text: a language list shows a name in a script no
// installed font covers by its English name instead of empty boxes.
#include <string>

namespace qv {

// True when every letter of the text is in some installed font.
bool MachineDrawsText(const std::string& text);

} // namespace qv
