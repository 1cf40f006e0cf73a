#pragma once
// Fontconfig loads its configuration on first use and keeps it to the end of the program. A
// fuzz target that draws text loads it once before the first input, with the leak checker
// looking away: what fontconfig keeps is then no finding, and the checker needs no full
// unwinder to tell fontconfig's allocations from the code's.
#include <fontconfig/fontconfig.h>
#include <sanitizer/lsan_interface.h>

namespace qv::test {

inline void LoadFontConfiguration()
{
  __lsan_disable();
  FcInit();
  __lsan_enable();
}

} // namespace qv::test
