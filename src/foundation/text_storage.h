#pragma once
// A list of texts that remembers what each item held when it was loaded, so a caller
// can ask for the current (translated or edited) text by its load-time wording.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class TTextStorage
{
public:
  TTextStorage() = default;

  // Call after the items were loaded: the current texts become the indexed texts.
  void Loaded() { Reindex(); }

  const std::vector<std::string>& Items() const { return items_; }
  // The list itself, for editing in place; such changes never re-index.
  std::vector<std::string>& EditItems() { return items_; }
  void SetItems(std::vector<std::string> items);

  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value);

  // The index: (text at the last re-indexing, its first position), sorted by text.
  const std::vector<std::pair<std::string, std::size_t>>& Original() const { return original_; }

  // Throws std::out_of_range for a position outside Items.
  const std::string& GetItem(std::size_t index) const;
  void SetItem(std::size_t index, std::string text);

  // The current text standing for an indexed text; the text itself when not indexed,
  // the indexed text when its position has gone.
  std::string GetStr(std::string_view text) const;

  // Puts the indexed texts back at their positions, growing Items as needed.
  void Restore();
  void Clear();

private:
  void Reindex();
  int Compare(std::string_view a, std::string_view b) const;

  std::vector<std::string> items_;
  std::vector<std::pair<std::string, std::size_t>> original_;
  bool case_sensitive_ = true;
};

} // namespace qv
