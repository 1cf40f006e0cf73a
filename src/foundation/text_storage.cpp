/*
 * Finds the current text of a list item by the wording it had at the last indexing. Reindex builds
 * a sorted index of wordings and positions, which GetStr searches and Restore writes back. SetItem
 * leaves the index alone, so an edited item is still found by its earlier wording.
 */
#include "foundation/text_storage.h"

#include "foundation/utils.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

int TTextStorage::Compare(std::string_view a, std::string_view b) const
{
  if (case_sensitive_) return a.compare(b);
  // Without regard to case for ASCII letters; other characters compare as they stand.
  return AsciiLower(a).compare(AsciiLower(b));
}

void TTextStorage::Reindex()
{
  original_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto at = std::lower_bound(
        original_.begin(), original_.end(), items_[i],
        [this](const auto& entry, const std::string& text) { return Compare(entry.first, text) < 0; });
    // For "A", "B", "A" the index holds A at 0 and B at 1; position 2 gets no entry.
    if (at != original_.end() && Compare(at->first, items_[i]) == 0) continue; // first position wins
    original_.insert(at, {items_[i], i});
  }
}

void TTextStorage::SetItems(std::vector<std::string> items)
{
  items_ = std::move(items);
  Reindex();
}

void TTextStorage::SetCaseSensitive(bool value)
{
  if (value == case_sensitive_) return;
  case_sensitive_ = value;
  // Sort order and equality both depend on the flag, so the index is rebuilt, from the texts as
  // they stand now.
  Reindex();
}

const std::string& TTextStorage::GetItem(std::size_t index) const
{
  if (index >= items_.size()) throw std::out_of_range("List index out of bounds");
  return items_[index];
}

void TTextStorage::SetItem(std::size_t index, std::string text)
{
  if (index >= items_.size()) throw std::out_of_range("List index out of bounds");
  items_[index] = std::move(text);
}

std::string TTextStorage::GetStr(std::string_view text) const
{
  auto at =
      std::lower_bound(original_.begin(), original_.end(), text,
                       [this](const auto& entry, std::string_view t) { return Compare(entry.first, t) < 0; });
  if (at == original_.end() || Compare(at->first, text) != 0) return std::string(text);
  if (at->second < items_.size()) return items_[at->second];
  return at->first;
}

void TTextStorage::Restore()
{
  for (const auto& [text, position] : original_) {
    // Entries come in text order, so position 2 may come first and grow an empty list to three
    // slots.
    if (items_.size() <= position) items_.resize(position + 1);
    items_[position] = text;
  }
}

void TTextStorage::Clear()
{
  items_.clear();
  original_.clear();
}

} // namespace qv
