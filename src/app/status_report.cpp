/*
 * Stores and reads named string values under the program's per-user settings key; a write creates
 * the key first when it is absent.
 */
#include "app/status_report.h"

#include "platform/settings_store.h"

namespace qv {

bool TStatusReport::Write(const std::string& name, const std::string& value)
{
  if (!store_.KeyExists(SettingsRoot::CurrentUser, kProgramSettingsKey) &&
      !store_.CreateKey(SettingsRoot::CurrentUser, kProgramSettingsKey))
    return false;
  return store_.WriteValue(SettingsRoot::CurrentUser, kProgramSettingsKey, name,
                           SettingsValue::FromString(value));
}

std::string TStatusReport::Read(const std::string& name) const
{
  auto v = store_.ReadValue(SettingsRoot::CurrentUser, kProgramSettingsKey, name);
  // A missing value and one that has no text form both read as an empty string.
  return v ? v->AsString().value_or("") : "";
}

} // namespace qv
