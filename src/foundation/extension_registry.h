#pragma once
// The file extensions the program accepts as sources, with their descriptions, kinds and
// groups; builds the open dialogs' filters and tells whether a file name is accepted.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Kinds of file (numbers 0..255) that the caller defines; an extension may have several.
using TExtensionTypes = std::bitset<256>;

// Convenience: the set holding the given kinds.
TExtensionTypes ExtensionTypes(std::initializer_list<int> kinds);

struct TExtensiongroup
{
  std::string Description;
  int Count = 0;
  const void* Opaque = nullptr; // the caller's tag; nullptr is none
};

struct TExtensionEntry
{
  std::string Extension; // without the dot; may hold '*' and '?'
  std::string Description;
  TExtensionTypes ExtensionTypes;
  TExtensiongroup* Extensiongroup = nullptr;
  bool Included = true;
  bool Enabled = true; // the file-name tests skip disabled entries
};

enum TFilterSortType : std::uint8_t
{
  fstNone,
  fstBoth,
  fstDescription,
  fstExtension
};

enum TFilterOption : std::uint8_t
{
  foIncludeAll,
  foIncludeAnyFiles,
  foCompactByGroup,
  foIncludeExtension
};
using TFilterOptions = std::uint8_t;
constexpr TFilterOptions FilterOption(TFilterOption option)
{
  return static_cast<TFilterOptions>(1u << option);
}
constexpr TFilterOptions AllFilterOptions = 0x0F;

// One file type of the newer open dialog.
struct TFileTypeItem
{
  std::string DisplayName;
  std::string FileMask;
  bool operator==(const TFileTypeItem&) const = default;
};

class TExtensionFilter
{
public:
  TExtensionFilter() = default;
  virtual ~TExtensionFilter() = default;
  TExtensionFilter(const TExtensionFilter&) = delete;
  TExtensionFilter& operator=(const TExtensionFilter&) = delete;

  std::string AllFilesString = "All supported files";
  std::string AnyFilesString = "Any files";

  void Clear();

  TExtensiongroup* RegisterExtensiongroup(std::string_view description, const void* opaque);
  void RegisterExtension(std::string_view extension, std::string_view description,
                         const TExtensionTypes& types, TExtensiongroup* group, bool replace_existing);
  void UnregisterExtension(std::string_view extension);
  // Removed groups are freed; their entries stay registered without a group.
  void UnregisterExtensiongroupByTag(const void* opaque);
  void UnregisterExtensiongroup(TExtensiongroup* group);
  void UnregisterExtensiongroupByDescription(std::string_view description);

  TExtensionEntry* FindExtensionEntry(std::string_view extension) const;
  TExtensiongroup* FindExtensiongroupByTag(const void* opaque) const;
  TExtensiongroup* FindExtensiongroupByDescription(std::string_view description) const;

  int group_count() const { return static_cast<int>(groups_.size()); }
  int ext_count() const { return static_cast<int>(entries_.size()); }
  TExtensiongroup* Extentiongroup(int index) const
  {
    return groups_.at(static_cast<std::size_t>(index)).get();
  }
  TExtensionEntry* ExtensionEntry(int index) const
  {
    return entries_.at(static_cast<std::size_t>(index)).get();
  }
  // The entries of the group at index, or every entry when index is outside the groups.
  std::vector<TExtensionEntry*> GroupList(int index) const;

  bool Matches(std::string_view file_name) const;
  bool Matches(std::string_view file_name, const void* group_opaque) const;
  bool Matches(std::string_view file_name, const TExtensionTypes& types, const void* group_opaque) const;
  TExtensionTypes GetExtensionTypes(std::string_view file_name) const;

  std::string BuildExtFilter(const TExtensionTypes& types, TFilterSortType sort, TFilterOptions options,
                             const void* group_opaque) const;
  void BuildExtFilterforVistaDlg(const TExtensionTypes& types, TFilterSortType sort, TFilterOptions options,
                                 const void* group_opaque, std::vector<TFileTypeItem>& file_types) const;

  // Zero when equal; compares the letters a..z without regard to case.
  virtual int CompareNames(std::string_view a, std::string_view b) const;
  // The extension pattern walk: '*' takes the (non-empty) rest, '?' one character.
  static bool MatchExtension(std::string_view extension, std::string_view pattern);

private:
  const TExtensionEntry* FirstMatch(std::string_view file_name, const TExtensionTypes* types,
                                    const void* group_opaque) const;
  std::vector<std::pair<std::string, std::string>> BuildPairs(const TExtensionTypes& types,
                                                              TFilterSortType sort, TFilterOptions options,
                                                              const void* group_opaque) const;

  std::vector<std::unique_ptr<TExtensiongroup>> groups_;
  std::vector<std::unique_ptr<TExtensionEntry>> entries_;
};

} // namespace qv
