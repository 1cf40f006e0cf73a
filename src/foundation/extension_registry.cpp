/*
 * Keeps a registry of file extensions, optionally gathered into groups, and answers two questions
 * from it: which entry fits a file name, and which filter lists a file dialog should show. Lookups
 * by file name go through FirstMatch, and both dialog formats are built from BuildPairs. The
 * registry owns entries and groups through unique pointers, while an entry refers to its group by
 * a plain pointer. Registering and unregistering therefore have to keep those pointers and each
 * group's Count in step. Registration order matters, as it decides which of several fitting
 * patterns wins and how unsorted lists appear.
 */
#include "foundation/extension_registry.h"

#include <algorithm>

namespace qv {

namespace {

// Folds only ASCII letters and ignores the locale, so bytes of multi-byte characters pass through
// unchanged and comparisons give the same result on every system.
char Lower(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ordering of the dialog lists: without regard to case, then by the text itself.
bool LessNoCase(std::string_view a, std::string_view b)
{
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = Lower(a[i]);
    char y = Lower(b[i]);
    // Compared as unsigned because plain char may be signed; otherwise bytes from 0x80 up would
    // sort before the ASCII letters.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

// The text after the last '.', or nothing when the name has no '.'.
bool ExtensionOf(std::string_view file_name, std::string_view& extension)
{
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  extension = file_name.substr(dot + 1);
  return true;
}

// Joins extensions into one mask text: "bmp" and "jpg" give "*.bmp; *.jpg". Each item is appended
// with its separator, so the last two characters are cut at the end; an empty list stays an empty
// text.
std::string MaskList(const std::vector<std::string>& extensions)
{
  std::string masks;
  for (const auto& ext : extensions)
    masks += "*." + ext + "; ";
  if (masks.size() >= 2) masks.resize(masks.size() - 2);
  return masks;
}

void SortIf(bool sort, std::vector<std::string>& list)
{
  if (sort) std::stable_sort(list.begin(), list.end(), LessNoCase);
}

} // namespace

// Values outside 0 to 255 are dropped before the cast, since a negative kind would turn into a
// huge bit index.
TExtensionTypes ExtensionTypes(std::initializer_list<int> kinds)
{
  TExtensionTypes set;
  for (int kind : kinds)
    if (kind >= 0 && kind < 256) set.set(static_cast<std::size_t>(kind));
  return set;
}

// Returns zero for names equal apart from ASCII case, otherwise the sign tells the order. When one
// name is the start of the other, the lengths decide: "tif" against "tiff" gives 3 - 4 = -1.
int TExtensionFilter::CompareNames(std::string_view a, std::string_view b) const
{
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int x = static_cast<unsigned char>(Lower(a[i]));
    int y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x - y;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// Compares position by position without regard to case. A '?' stands for exactly one character, so
// "t?f" takes "tif" but not "tf". On reaching a '*' the rest of the extension is accepted at once
// and the rest of the pattern is not read: "jp*" takes "jpeg". Without a star both texts must end
// together.
bool TExtensionFilter::MatchExtension(std::string_view extension, std::string_view pattern)
{
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < extension.size() && j < pattern.size()) {
    if (pattern[j] == '*') return true;
    if (pattern[j] != '?' && Lower(pattern[j]) != Lower(extension[i])) return false;
    ++i;
    ++j;
  }
  return i == extension.size() && j == pattern.size();
}

// Entries and groups go together because entries point into the groups. Every entry or group
// pointer handed out earlier is invalid afterwards.
void TExtensionFilter::Clear()
{
  entries_.clear();
  groups_.clear();
}

// With a tag, only the tag is searched, so two groups may share a description under different
// tags; without one, the description identifies the group. The returned pointer stays valid while
// the vector grows, because the vector holds pointers rather than the groups themselves, and it
// ends when the group is unregistered.
TExtensiongroup* TExtensionFilter::RegisterExtensiongroup(std::string_view description, const void* opaque)
{
  TExtensiongroup* group =
      opaque ? FindExtensiongroupByTag(opaque) : FindExtensiongroupByDescription(description);
  if (!group) {
    groups_.push_back(std::make_unique<TExtensiongroup>());
    group = groups_.back().get();
  }
  group->Description = description;
  group->Opaque = opaque;
  return group;
}

// An extension is registered at most once, compared without case. A second registration is ignored
// unless replace_existing is set, in which case the entry is rewritten in place and keeps its
// position and its Enabled state. The group may be null; otherwise it must still be alive, since
// its Count is changed here.
void TExtensionFilter::RegisterExtension(std::string_view extension, std::string_view description,
                                         const TExtensionTypes& types, TExtensiongroup* group,
                                         bool replace_existing)
{
  if (extension.empty()) return;
  if (TExtensionEntry* existing = FindExtensionEntry(extension)) {
    if (!replace_existing) return;
    // The old group gives up the entry before the new one counts it, so replacing within the same
    // group leaves Count as it was.
    if (existing->Extensiongroup) --existing->Extensiongroup->Count;
    existing->Extension = extension;
    existing->Description = description;
    existing->ExtensionTypes = types;
    existing->Extensiongroup = group;
    if (group) ++group->Count;
    return;
  }
  auto entry = std::make_unique<TExtensionEntry>();
  entry->Extension = extension;
  entry->Description = description;
  entry->ExtensionTypes = types;
  entry->Extensiongroup = group;
  if (group) ++group->Count;
  entries_.push_back(std::move(entry));
}

void TExtensionFilter::UnregisterExtension(std::string_view extension)
{
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& e) { return CompareNames(e->Extension, extension) == 0; });
  if (it == entries_.end()) return;
  // Count is lowered while the entry still exists, as the erase below destroys it.
  if ((*it)->Extensiongroup) --(*it)->Extensiongroup->Count;
  entries_.erase(it);
}

// The pointer is only compared with the owned addresses, so null or an unknown group changes
// nothing.
void TExtensionFilter::UnregisterExtensiongroup(TExtensiongroup* group)
{
  auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.get() == group; });
  if (it == groups_.end()) return;
  // Entries survive their group and become ungrouped. This has to happen before the erase, which
  // destroys the group and would leave them with dangling pointers.
  for (auto& entry : entries_)
    if (entry->Extensiongroup == group) entry->Extensiongroup = nullptr;
  groups_.erase(it);
}

void TExtensionFilter::UnregisterExtensiongroupByTag(const void* opaque)
{
  if (!opaque) return;
  while (TExtensiongroup* group = FindExtensiongroupByTag(opaque))
    UnregisterExtensiongroup(group);
}

void TExtensionFilter::UnregisterExtensiongroupByDescription(std::string_view description)
{
  // Several groups can carry the same description under different tags, hence the loop. It ends
  // because each pass removes the group just found.
  while (TExtensiongroup* group = FindExtensiongroupByDescription(description))
    UnregisterExtensiongroup(group);
}

// Compares the stored text literally, wildcards included: an entry "jp*" is found by "jp*", not by
// "jpg". MatchExtension is what interprets patterns.
TExtensionEntry* TExtensionFilter::FindExtensionEntry(std::string_view extension) const
{
  for (const auto& entry : entries_)
    if (CompareNames(entry->Extension, extension) == 0) return entry.get();
  return nullptr;
}

// A null tag means "untagged" and finds nothing, rather than the first group without a tag.
TExtensiongroup* TExtensionFilter::FindExtensiongroupByTag(const void* opaque) const
{
  if (!opaque) return nullptr;
  for (const auto& group : groups_)
    if (group->Opaque == opaque) return group.get();
  return nullptr;
}

TExtensiongroup* TExtensionFilter::FindExtensiongroupByDescription(std::string_view description) const
{
  for (const auto& group : groups_)
    if (CompareNames(group->Description, description) == 0) return group.get();
  return nullptr;
}

// An index outside the group range, such as -1, selects all entries instead of none. The pointers
// still belong to the registry.
std::vector<TExtensionEntry*> TExtensionFilter::GroupList(int index) const
{
  std::vector<TExtensionEntry*> list;
  const TExtensiongroup* group =
      (index >= 0 && index < group_count()) ? groups_[static_cast<std::size_t>(index)].get() : nullptr;
  for (const auto& entry : entries_)
    if (!group || entry->Extensiongroup == group) list.push_back(entry.get());
  return list;
}

// Returns the first enabled entry, in registration order, that passes each given condition; a null
// types or group_opaque drops that condition. A name without a dot never matches, and "a.tar.gz"
// is tested as "gz".
const TExtensionEntry* TExtensionFilter::FirstMatch(std::string_view file_name, const TExtensionTypes* types,
                                                    const void* group_opaque) const
{
  std::string_view extension;
  if (!ExtensionOf(file_name, extension)) return nullptr;
  for (const auto& entry : entries_) {
    if (!entry->Enabled) continue;
    if (group_opaque && (!entry->Extensiongroup || entry->Extensiongroup->Opaque != group_opaque)) continue;
    // Once types are given, an entry must share at least one of them, so an entry without types
    // fails here, although BuildPairs lists such entries.
    if (types && (entry->ExtensionTypes & *types).none()) continue;
    if (MatchExtension(extension, entry->Extension)) return entry.get();
  }
  return nullptr;
}

bool TExtensionFilter::Matches(std::string_view file_name) const
{
  return FirstMatch(file_name, nullptr, nullptr) != nullptr;
}

bool TExtensionFilter::Matches(std::string_view file_name, const void* group_opaque) const
{
  return FirstMatch(file_name, nullptr, group_opaque) != nullptr;
}

bool TExtensionFilter::Matches(std::string_view file_name, const TExtensionTypes& types,
                               const void* group_opaque) const
{
  return FirstMatch(file_name, &types, group_opaque) != nullptr;
}

TExtensionTypes TExtensionFilter::GetExtensionTypes(std::string_view file_name) const
{
  const TExtensionEntry* entry = FirstMatch(file_name, nullptr, nullptr);
  return entry ? entry->ExtensionTypes : TExtensionTypes();
}

// Produces caption and mask pairs in a fixed frame: the entry of all known masks first, then the
// captions, then "*.*". Only the middle part is subject to caption sorting.
std::vector<std::pair<std::string, std::string>> TExtensionFilter::BuildPairs(const TExtensionTypes& types,
                                                                              TFilterSortType sort,
                                                                              TFilterOptions options,
                                                                              const void* group_opaque) const
{
  const bool include_all = options & FilterOption(foIncludeAll);
  const bool with_masks = options & FilterOption(foIncludeExtension);
  const bool sort_captions = sort == fstBoth || sort == fstDescription;
  const bool sort_extensions = sort == fstBoth || sort == fstExtension;
  // An empty request stands for kinds 0 to 3, not for no kinds.
  const TExtensionTypes requested = types.any() ? types : ExtensionTypes({0, 1, 2, 3});
  auto selected = [&](const TExtensionEntry& e) {
    return e.ExtensionTypes.none() || (e.ExtensionTypes & requested).any();
  };

  std::vector<std::pair<std::string, std::string>> captions; // caption, mask list
  std::vector<std::string> all;
  auto add_caption = [&](const std::string& caption, const std::string& masks) {
    captions.emplace_back(caption, masks);
  };

  if (options & FilterOption(foCompactByGroup)) {
    for (const auto& group : groups_) {
      if (group_opaque && group->Opaque != group_opaque) continue;
      std::vector<std::string> extensions;
      for (const auto& entry : entries_)
        if (entry->Extensiongroup == group.get() && selected(*entry)) extensions.push_back(entry->Extension);
      // A group with no selected entry gets no line, which would otherwise have an empty mask.
      if (extensions.empty()) continue;
      SortIf(sort_extensions, extensions);
      if (include_all) all.insert(all.end(), extensions.begin(), extensions.end());
      add_caption(group->Description, MaskList(extensions));
    }
    // Ungrouped entries follow one by one, but not when a single group was asked for, since they
    // belong to none.
    if (!group_opaque) {
      for (const auto& entry : entries_) {
        if (entry->Extensiongroup || !selected(*entry)) continue;
        if (include_all) all.push_back(entry->Extension);
        add_caption(entry->Description, "*." + entry->Extension);
      }
    }
  } else {
    for (const auto& entry : entries_) {
      if (!selected(*entry)) continue;
      if (include_all) all.push_back(entry->Extension);
      std::string caption = entry->Description;
      // The caption falls back from the entry's description to the group's, and finally to the
      // extension itself, such as "bmp files".
      if (caption.empty() && entry->Extensiongroup) caption = entry->Extensiongroup->Description;
      if (caption.empty()) caption = entry->Extension + " files";
      add_caption(caption, "*." + entry->Extension);
    }
  }
  if (sort_captions)
    std::stable_sort(captions.begin(), captions.end(),
                     [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });

  std::vector<std::pair<std::string, std::string>> pairs;
  if (include_all && !all.empty()) {
    // Sorted again as a whole, because the masks were collected group by group or in registration
    // order.
    SortIf(sort_extensions, all);
    pairs.emplace_back(AllFilesString, MaskList(all));
  }
  for (const auto& [caption, masks] : captions)
    pairs.emplace_back(with_masks ? caption + " (" + masks + ")" : caption, masks);
  if (options & FilterOption(foIncludeAnyFiles))
    pairs.emplace_back(with_masks ? AnyFilesString + " (*.*)" : AnyFilesString, "*.*");
  return pairs;
}

// Flattens the pairs into "caption|masks|caption|masks". The final separator is removed, and no
// pairs give an empty text.
std::string TExtensionFilter::BuildExtFilter(const TExtensionTypes& types, TFilterSortType sort,
                                             TFilterOptions options, const void* group_opaque) const
{
  std::string filter;
  for (const auto& [caption, masks] : BuildPairs(types, sort, options, group_opaque))
    filter += caption + "|" + masks + "|";
  if (!filter.empty()) filter.pop_back();
  return filter;
}

void TExtensionFilter::BuildExtFilterforVistaDlg(const TExtensionTypes& types, TFilterSortType sort,
                                                 TFilterOptions options, const void* group_opaque,
                                                 std::vector<TFileTypeItem>& file_types) const
{
  file_types.clear();
  // The pair list is a temporary that lives until the loop ends, so its strings can be moved out
  // instead of copied.
  for (auto& [caption, masks] : BuildPairs(types, sort, options, group_opaque))
    file_types.push_back({std::move(caption), std::move(masks)});
}

} // namespace qv
