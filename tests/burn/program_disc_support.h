#pragma once
#include <string>

namespace qv::test {

// The VIDEO_TS folder the built program makes, headless, of a short NTSC clip with its
// default menus; made once per build folder. Empty when the program is not built.
std::string ProgramNtscDvd();

} // namespace qv::test
