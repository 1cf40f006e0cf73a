/*
 * Renders a platform reason as text, handing it LocalisedText as the translator.
 */
#include "foundation/localised_reason.h"

#include "foundation/log.h"

namespace qv {

std::string LocalisedReason(const TReason& reason)
{
  return reason.Text(LocalisedText);
}

} // namespace qv
