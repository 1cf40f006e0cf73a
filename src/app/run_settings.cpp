/*
 * Lays the command line's values over the loaded settings and keeps them out of what is stored.
 * Load must come before ApplyOverrides, which compares the settings before and after the command
 * line and records what changed. Save uses that record to put the stored values back for the
 * length of the write. The stored working folder is turned into a usable path separately, with a
 * fallback.
 */
#include "app/run_settings.h"

#include "foundation/command_line.h"
#include "foundation/log.h"
#include "foundation/standard_folders.h"

#include <algorithm>
#include <filesystem>

namespace qv {

TRunSettings::TRunSettings(std::string app_path, KeyValueStore& store) : settings_(std::move(app_path), store)
{
}

void TRunSettings::Load()
{
  try {
    settings_.Load();
  } catch (const std::exception& e) {
    LogAdd(LK_WARNING, "Load settings error. Reset to defaults. \"" + std::string(e.what()) + "\"");
    settings_.SetDefaults();
  }
}

std::map<std::string, PropValue> TRunSettings::ScalarValues() const
{
  std::map<std::string, PropValue> out;
  for (const auto& p : settings_.Props())
    if (p.get && p.kind != PropKind::Object && p.kind != PropKind::Collection) out[p.name] = p.get(settings_);
  return out;
}

const PropInfo* TRunSettings::Find(const std::string& name) const
{
  for (const auto& p : settings_.Props())
    if (p.name == name) return &p;
  return nullptr;
}

// Example: a value stored as A, overridden to B and later to C, leaves the pair (A, C). Save
// writes A as long as the setting still holds C.
void TRunSettings::ApplyOverrides(const TCmdLine& cmd)
{
  auto before = ScalarValues();
  settings_.CmdLine_Override(cmd);
  for (const auto& [name, now] : ScalarValues()) {
    auto it = before.find(name);
    if (it == before.end() || it->second == now) continue;
    auto known = overridden_.find(name);
    // A second override keeps the first stored value.
    PropValue stored = known == overridden_.end() ? it->second : known->second.first;
    overridden_[name] = {stored, now};
  }
}

void TRunSettings::Save()
{
  // Values the user changed since the override are the user's and are kept.
  std::vector<std::pair<const PropInfo*, PropValue>> restore;
  for (const auto& [name, values] : overridden_) {
    const PropInfo* p = Find(name);
    if (!p || !p->set || p->get(settings_) != values.second) continue;
    p->set(settings_, values.first);
    restore.emplace_back(p, values.second);
  }
  settings_.Save();
  // The run goes on with its overrides. Their entries stay in overridden_, so a later Save leaves
  // them out again.
  for (auto& [p, v] : restore)
    p->set(settings_, v);
}

std::string UsableWorkingFolder(const std::string& stored, const std::string& home, std::string& why)
{
  std::string wf = stored;
  if (wf.empty()) {
    why = "it is empty";
    return {};
  }
  // Tested before the backslashes are turned, or \\server\share would become //server/share and
  // pass as a full path.
  if (wf.rfind("\\\\", 0) == 0 || wf.rfind("//", 0) == 0) {
    why = "it is a network path of another system";
    return {};
  }
  // Older settings hold the folder with backslashes.
  if (wf.find('/') == std::string::npos && wf.find('\\') != std::string::npos)
    std::replace(wf.begin(), wf.end(), '\\', '/');
  // With the home folder /home/u, ~/DVD becomes /home/u/DVD. Without a full home path the ~ stays,
  // and the next test rejects it.
  if ((wf == "~" || wf.rfind("~/", 0) == 0) && !home.empty() && home[0] == '/') wf = home + wf.substr(1);
  if (wf[0] != '/') {
    why = "it is not a full path";
    return {};
  }
  while (wf.size() > 1 && wf.back() == '/')
    wf.pop_back();
  return wf;
}

std::string TRunSettings::WorkingFolder() const
{
  const std::string stored = settings_.Gen_Workingfolder();
  std::string why;
  std::string wf = UsableWorkingFolder(stored, UserHomeFolder(), why);
  if (!wf.empty()) return wf;
  wf = (std::filesystem::path(MyDocumentsFolder()) / "QuivandaDVD").string();
  // The flag is needed beside warnedFolder_: an empty stored value equals that member's initial
  // value and would go unreported.
  if (!warned_ || warnedFolder_ != stored) {
    warned_ = true;
    warnedFolder_ = stored;
    LogAddFmt(LK_WARNING, "The working folder \"%s\" cannot be used (%s): \"%s\" is used instead",
              {stored, why, wf});
  }
  return wf;
}

} // namespace qv
