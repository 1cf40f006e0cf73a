#pragma once
// INI back end of menu templates: the key path is the section ("QWT\pages\Item0"), the
// value name the key. Kept in memory in the order values were first written.
#include "project/app_storage.h"

#include <string>
#include <utility>
#include <vector>

namespace qv {

class IniStorage : public AppStorage
{
public:
  IniStorage();

  bool preserve_blanks = true;
  std::string default_section = "Globals";

  std::string ToText() const;
  bool SaveToFile(const std::string& file) const;
  void LoadFromText(std::string_view text);
  bool LoadFromFile(const std::string& file);
  void Clear() { sections_.clear(); }

  bool ValueExists(const std::string& path) const override;
  std::optional<std::string> ReadText(const std::string& path) const override;
  void WriteText(const std::string& path, std::string_view text) override;
  void DeleteSubTree(const std::string& path) override;
  bool KeyExists(const std::string& path) const override;

  std::vector<std::string> SectionNames() const;

private:
  struct Section
  {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  std::pair<std::string, std::string> Split(const std::string& path) const;
  const Section* FindSection(std::string_view name) const;
  std::vector<Section> sections_;
};

} // namespace qv
