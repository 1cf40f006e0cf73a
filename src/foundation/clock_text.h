#pragma once
// Times as the user reads them, in the shown language's notation.
#include <cstdint>
#include <string>

namespace qv {

// "hh:mm:ss" and the milliseconds after the shown language's decimal separator
// ("00:00:25,020" in French); a negative time counts as none.
std::string ClockTextMs(std::int64_t ms);

} // namespace qv
