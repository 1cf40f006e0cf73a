#pragma once
// Status values other processes read under the program's settings key:
// "Completion_Status", "Dvd_Folder" and "Iso_Image_Path".
#include <string>

namespace qv {

class ISettingsStore;

class TStatusReport
{
public:
  explicit TStatusReport(ISettingsStore& store) : store_(store) {}
  bool Write(const std::string& name, const std::string& value);
  std::string Read(const std::string& name) const;
  void SetCompletion(const std::string& status) { Write("Completion_Status", status); }
  void SetDvdFolder(const std::string& folder) { Write("Dvd_Folder", folder); }
  void SetIsoImagePath(const std::string& path) { Write("Iso_Image_Path", path); }

private:
  ISettingsStore& store_;
};

} // namespace qv
