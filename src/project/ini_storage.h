#pragma once
// INI back end of menu templates: the key path is the section ("QWT\pages\Item0"), the
// value name the key. Kept in memory in the order values were first written.
#include "project/app_storage.h"

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

// Template files are small; a larger one is refused unread.
inline constexpr std::size_t kMaxIniFileBytes = 32u << 20;

class IniStorage : public AppStorage
{
public:
  IniStorage();

  bool preserve_blanks = true;
  std::string default_section = "Globals";

  std::string ToText() const;
  bool SaveToFile(const std::string& file) const;
  void LoadFromText(std::string_view text);
  // False when the file is not a regular file of at most kMaxIniFileBytes.
  bool LoadFromFile(const std::string& file);
  void Clear();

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
    // Case-folded key -> position in values.
    std::unordered_map<std::string, std::size_t> index;
  };
  std::pair<std::string, std::string> Split(const std::string& path) const;
  const Section* FindSection(std::string_view name) const;
  Section& AddSection(std::string name);
  static void SetValue(Section& s, std::string key, std::string value);
  void Reindex();
  std::vector<Section> sections_;
  // Case-folded section name -> position in sections_; ordered, so that the sections below
  // a path are found by their common prefix.
  std::map<std::string, std::size_t> by_name_;
};

} // namespace qv
