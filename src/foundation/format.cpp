// Placeholder until the formatter lands.
#include "foundation/format.h"

namespace qv {

std::optional<std::string> Format(std::string_view, FormatArgs) { return std::nullopt; }

std::string SafeFormat(std::string_view fmt, FormatArgs args)
{
  auto text = Format(fmt, args);
  return text ? *text : std::string(fmt);
}

} // namespace qv
