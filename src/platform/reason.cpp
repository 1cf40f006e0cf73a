/*
 * Builds a reason's text depth first, each argument rendered by the same call as its parent.
 */
#include "platform/reason.h"

#include <cstring>

namespace qv {

TReason TReason::OfError(int error)
{
  return Plain(std::strerror(error));
}

std::string TReason::Text(const std::function<std::string(std::string_view)>& translate) const
{
  if (plain) return format;
  const std::string words = translate ? translate(format) : format;
  std::string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // With one argument, "%s: %s" keeps its second "%s" literally; inserted text is not scanned
    // again.
    if (words.compare(i, 2, "%s") == 0 && next < args.size()) {
      text += args[next++].Text(translate);
      ++i;
    } else {
      text += words[i];
    }
  }
  return text;
}

} // namespace qv
