#pragma once
// Whether the fonts of this machine draw a text: a language list shows a name in a script no
// installed font covers by its English name instead of empty boxes.
#include <string>

namespace qv {

// True when an installed font covers the script of every letter of the text.
bool MachineDrawsText(const std::string& text);

} // namespace qv
