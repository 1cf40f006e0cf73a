#pragma once
// The settings of one run: the stored settings with the command line's overrides laid over
// them. The overrides last for the run only: saving writes the user's own values back.
#include "project/settings.h"

#include <map>
#include <memory>
#include <string>

namespace qv {

class TCmdLine;

// The folder a stored working-folder value names on this system: "~" is the home folder, a
// folder stored with backslashes only gets '/'. Empty, with why, when the value cannot be
// used: empty, not a full path (it would land below whatever folder the program was
// started in), or a network path of another system ("\\server\share").
std::string UsableWorkingFolder(const std::string& stored, const std::string& home, std::string& why);

class TRunSettings
{
public:
  TRunSettings(std::string app_path, KeyValueStore& store);
  TLumveroSettings& Settings() { return settings_; }
  const TLumveroSettings& Settings() const { return settings_; }

  // Loads the stored settings; a load that throws resets them to their defaults.
  void Load();
  void ApplyOverrides(const TCmdLine& cmd);
  // Saves, leaving out the values that only the overrides changed.
  void Save();
  // The working folder as a path of this system; the default is the documents folder's
  // "QuivandaDVD" sub-folder, which also stands in for a stored folder that cannot be used
  // (with a warning, once per value).
  std::string WorkingFolder() const;

private:
  mutable bool warned_ = false;
  mutable std::string warnedFolder_;
  std::map<std::string, PropValue> ScalarValues() const;
  const PropInfo* Find(const std::string& name) const;
  TLumveroSettings settings_;
  // name -> (stored value, override value)
  std::map<std::string, std::pair<PropValue, PropValue>> overridden_;
};

} // namespace qv
