#pragma once
// The one diagnostics channel of the program. The global calls do nothing while no log
// exists, so every module may call them freely, from any thread.
#include "foundation/format.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv {

enum TLog_Kind : std::uint8_t
{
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
constexpr int LogKindCount = 13;

// A set of kinds, bit n standing for kind n.
using TLog_Kinds = std::uint16_t;
constexpr TLog_Kinds LogKindBit(TLog_Kind kind)
{
  return static_cast<TLog_Kinds>(1u << kind);
}

// The 12-character name of a kind, as written in every log line.
std::string_view LogKindText(TLog_Kind kind);

void LogAdd(TLog_Kind kind, std::string_view text);
void LogAddFmt(TLog_Kind kind, std::string_view fmt, FormatArgs args);
void LogAddBoolean(TLog_Kind kind, std::string_view text, bool value);
void LogAddText(TLog_Kind kind, std::string_view text);

// Translation of a user-visible text; returns the text itself until a translator is set.
std::string LocalisedText(std::string_view text);

// Installs the translator LocalisedText uses (the localiser sets it); an empty function
// returns to the identity. Safe to call while other threads translate.
using TextTranslator = std::function<std::string(std::string_view)>;
void SetTextTranslator(TextTranslator translator);

} // namespace qv
