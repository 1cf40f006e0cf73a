/*
 * Holds the built-in menu labels and the rows in which the user edits them. Load shows the stored
 * lines with untouched defaults translated, SetText marks changed rows, and WriteBack copies only
 * marked rows, so a default merely shown in another language is not saved as the user's text. A
 * label has the same index in kStore, the rows and the stored lines.
 */
#include "app/menu_labels.h"

#include "foundation/log.h"

namespace qv {

namespace {

// Pairs: the name of label i is at 2 * i, its default text at 2 * i + 1. Label 4 has its name at 8
// and "No subtitle" at 9. A pair inserted in the middle would shift stored lines to other labels.
const char* const kStore[] = {"\"Play\" button",
                              "Play",
                              "\"Back\" button",
                              "Menu",
                              "\"Chapters\" button",
                              "Chapters",
                              "\"Settings\" button",
                              "Settings",
                              "\"No subtitle\" button",
                              "No subtitle",
                              "\"Settings\" menu title",
                              "Settings",
                              "\"Chapter\" menu title",
                              "Chapters",
                              "\"Audio\" text in settings menu",
                              "Audio",
                              "\"Subtitles\" text in settings menu",
                              "Subtitles"};

} // namespace

std::vector<std::string> MenuLabelStore()
{
  // Translated on every call: the language may change while the program runs.
  std::vector<std::string> store;
  for (std::size_t i = 0; i < std::size(kStore); ++i)
    store.push_back(LocalisedText(kStore[i]));
  return store;
}

std::string MenuLabelName(int i)
{
  const auto s = MenuLabelStore();
  return i >= 0 && std::size_t(2 * i) < s.size() ? s[std::size_t(2 * i)] : std::string();
}

std::string MenuLabelDefault(int i)
{
  const auto s = MenuLabelStore();
  return i >= 0 && std::size_t(2 * i + 1) < s.size() ? s[std::size_t(2 * i + 1)] : std::string();
}

std::string ShownMenuLabel(int i, const std::string& line)
{
  const int defaults = int(std::size(kStore) / 2);
  // The comparison is with the untranslated text, so a user's line that equals it is translated
  // too.
  if (i >= 0 && i < defaults && line == kStore[2 * i + 1]) return MenuLabelDefault(i);
  return line;
}

void TMenuLabelRows::Load(const std::vector<std::string>& lines)
{
  rows_.clear();
  for (const std::string& line : lines)
    rows_.push_back(Row{ShownMenuLabel(int(rows_.size()), line), false});
}

std::string TMenuLabelRows::CellText(int row, int column, bool editing_this_cell) const
{
  if (row < 0 || row >= Count()) return {};
  switch (column) {
  case 0:
    return editing_this_cell ? Text(row) : MenuLabelName(row);
  case 1:
    return Text(row);
  default:
    return {};
  }
}

void TMenuLabelRows::SetText(int row, const std::string& text)
{
  if (row < 0 || row >= Count()) return;
  Row& r = rows_[std::size_t(row)];
  // The mark stays even when the text is changed back.
  r.changed = r.changed || text != r.text;
  r.text = text;
}

void TMenuLabelRows::ResetToDefaults(std::vector<std::string>& lines)
{
  const int defaults = int(std::size(kStore) / 2);
  // Lines past the known labels have no default and are left as they are.
  for (int i = 0; i < int(lines.size()) && i < defaults; ++i) {
    // The default goes to both the stored line and the row, so a later WriteBack cannot bring back
    // the old edit.
    const std::string d = MenuLabelDefault(i);
    lines[std::size_t(i)] = d;
    if (i < Count()) SetText(i, d);
  }
}

void TMenuLabelRows::WriteBack(std::vector<std::string>& lines) const
{
  for (int i = 0; i < Count() && i < int(lines.size()); ++i)
    if (rows_[std::size_t(i)].changed) lines[std::size_t(i)] = rows_[std::size_t(i)].text;
}

} // namespace qv
