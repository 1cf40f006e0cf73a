#pragma once
// What a value read from outside the program may be. A property states the numbers it takes
// in its own record (PropBuilder::Range, PropBuilder::Accepts); every reader of a stored
// value (the project file, a menu template, the settings file) and the command line then
// decide through AcceptedOr: a value the property takes is used, any other (a number past
// its range or past 32 bits, a word that names none of its values) gives way to a fallback,
// and the log names the setting and the value.
#include "project/persistent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The sizes a disc's target may have, in MB, wherever it is chosen or stored.
inline constexpr int kTargetSizeMin = 200;
inline constexpr int kTargetSizeMax = 24000;

// A value as read: its text as it stands (for the warning) and the number it reads as,
// none when the text is no number.
struct ValueRead
{
  std::string text;
  std::optional<std::int64_t> number;
};

// Where a value comes from, which the warning says.
enum class ValueSource : std::uint8_t
{
  Stored,
  CommandLine
};

// Whether p takes the number v (an integer property's number as its 32 bits).
bool StoredValueAccepted(const PropInfo& p, std::int64_t v);

// The number p gets for what was read as setting: the number when p takes it (an integer
// property's text through its 32 bits, so "4294967295" is -1 and "4294967297" is none),
// else fallback, with a warning that names the setting, the value and the fallback.
std::int64_t AcceptedOr(const PropInfo& p, std::string_view setting, const ValueRead& read,
                        std::int64_t fallback, ValueSource source = ValueSource::Stored);

// The value a stored object gets in place of one it does not take: the value a new object
// has, else its declared default, else current.
std::int64_t StoredFallback(const PropInfo& p, const PropValue& current);

} // namespace qv
