#pragma once
// The one diagnostics channel of the program. The global calls do nothing while no log
// exists, so every module may call them freely, from any thread.
#include "foundation/format.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

enum TLog_Kind : std::uint8_t {
  LK_DECORATION = 0,
  LK_VERBOSE = 1,
  LK_INFO = 2,
  LK_IMPORTANT = 3,
  LK_HINT = 4,
  LK_WARNING = 5,
  LK_ERROR = 6,
  LK_CRITICAL = 7,
  LK_DBG_1 = 8,
  LK_DBG_2 = 9,
  LK_DBG_3 = 10,
  LK_DBG_4 = 11,
  LK_DBG_5 = 12,
};

void LogAdd(TLog_Kind kind, std::string_view text);
void LogAddFmt(TLog_Kind kind, std::string_view fmt, FormatArgs args);
void LogAddBoolean(TLog_Kind kind, std::string_view text, bool value);
void LogAddText(TLog_Kind kind, std::string_view text);

// Translation of a user-visible text; returns the text itself until a localiser is set.
std::string LocalisedText(std::string_view text);

} // namespace qv
