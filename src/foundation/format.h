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

class FormatArg {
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
  FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
  FormatArg(std::string_view v) : value_(std::string(v)) {}
  FormatArg(const std::string& v) : value_(v) {}
  FormatArg(const void* v) : value_(v) {}

  const Value& value() const { return value_; }

private:
  Value value_;
};

using FormatArgs = std::initializer_list<FormatArg>;

// Formats fmt with args: %d %u %x %s %f %g %n %m %e %p, optional "index:", '-', width and
// ".precision" ('*' takes them from the arguments), and %%. Returns nothing when a
// placeholder has no argument of a fitting type or the format is malformed.
std::optional<std::string> Format(std::string_view fmt, FormatArgs args);

// Format, falling back to the raw format text on any mismatch.
std::string SafeFormat(std::string_view fmt, FormatArgs args);

} // namespace qv
