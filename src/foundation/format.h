#pragma once
// Delphi-style Format over typed arguments. Format strings come from editable locale
// files, so they are never handed to printf: a mismatch between a placeholder and its
// argument is reported instead of being undefined behaviour.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv {

class FormatArg
{
public:
  using Value = std::variant<std::int64_t, std::uint64_t, double, std::string, const void*>;

  FormatArg(int v) : value_(std::int64_t{v}) {}
  FormatArg(long v) : value_(std::int64_t{v}) {}
  FormatArg(long long v) : value_(std::int64_t{v}) {}
  FormatArg(unsigned v) : value_(std::uint64_t{v}) {}
  FormatArg(unsigned long v) : value_(std::uint64_t{v}) {}
  FormatArg(unsigned long long v) : value_(std::uint64_t{v}) {}
  FormatArg(double v) : value_(v) {}
  FormatArg(float v) : value_(double{v}) {}
  FormatArg(bool v) : value_(std::int64_t{v ? 1 : 0}) {}
  // A character is a one-character text, as %s expects it; bytes (signed or unsigned
  // char) stay numbers.
  FormatArg(char v) : value_(std::string(1, v)) {}
  FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
  FormatArg(std::string_view v) : value_(std::string(v)) {}
  FormatArg(const std::string& v) : value_(v) {}
  FormatArg(const void* v) : value_(v) {}

  const Value& value() const { return value_; }

private:
  Value value_;
};

using FormatArgs = std::initializer_list<FormatArg>;

// Number and currency conventions of %f %g %e %n %m. The defaults are the neutral
// ones ('.' decimal, ',' thousands, "$1" currency); the program may set the user's at
// start-up, before other threads format.
struct TFormatSettings
{
  char decimal_separator = '.';
  char thousand_separator = ',';
  std::string currency_string = "$";
  int currency_format = 0;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  int neg_currency_format = 0; // 0 "($1)", 1 "-$1", 5 "-1$", 8 "-1 $" (the usual set of 16)
  int currency_decimals = 2;
};
TFormatSettings& DefaultFormatSettings();

// Puts the C library's numbers back to the C notation after the toolkit took the user's
// locale: FFmpeg's option parser, strtod and std::to_string read and write '.' decimals.
void KeepCNumberLocale();

// Formats fmt with args: %d %u %x %s %f %g %n %m %e %p, optional "index:", '-', width and
// ".precision" ('*' takes them from the arguments), and %%. Returns nothing when a
// placeholder has no argument of a fitting type or the format is malformed. Integers
// fit %d %u %x, floating-point values %e %f %g %n %m, texts %s, pointers %p.
std::optional<std::string> Format(std::string_view fmt, FormatArgs args);
std::optional<std::string> Format(std::string_view fmt, FormatArgs args, const TFormatSettings& settings);

// Format, falling back to the raw format text on any mismatch.
std::string SafeFormat(std::string_view fmt, FormatArgs args);
// SafeFormat with the neutral conventions, for numbers other code reads back (option
// values, filter parameters) whatever language the program shows.
std::string NeutralFormat(std::string_view fmt, FormatArgs args);

} // namespace qv
