#pragma once
// The rows of the DVD menu labels editor: one per default menu text of the settings, each with
// the text being edited and whether it changed. The widget only draws what these answer.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The label store: pairs of a label's name (item 2 i) and its default text (item 2 i + 1),
// translated.
std::vector<std::string> MenuLabelStore();
// The name of label i and its default text; empty past the store.
std::string MenuLabelName(int i);
std::string MenuLabelDefault(int i);
// How line i of the settings' list reads to the user: a line still holding the program's
// English default is that default in the user's language; a text the user typed stays.
std::string ShownMenuLabel(int i, const std::string& line);

// Background of the even rows (RGB 239, 221, 73); odd rows keep the list's colour.
inline constexpr int kMenuLabelEvenRowRed = 239, kMenuLabelEvenRowGreen = 221, kMenuLabelEvenRowBlue = 73;

class TMenuLabelRows
{
public:
  // One row per line as the user reads it (ShownMenuLabel), each unchanged.
  void Load(const std::vector<std::string>& lines);
  int Count() const { return int(rows_.size()); }
  const std::string& Text(int row) const { return rows_.at(std::size_t(row)).text; }
  bool Changed(int row) const { return rows_.at(std::size_t(row)).changed; }

  // Column 0 names the label, except while that very cell is edited, when it shows the text;
  // column 1 shows the text; other columns are empty.
  std::string CellText(int row, int column, bool editing_this_cell) const;
  // A new text from either column; a row stays changed once a text differed.
  void SetText(int row, const std::string& text);
  // Every line of the list becomes its default text at once; the rows follow.
  void ResetToDefaults(std::vector<std::string>& lines);
  // Changed rows into their lines; rows past the list's end are never written.
  void WriteBack(std::vector<std::string>& lines) const;

private:
  struct Row
  {
    std::string text;
    bool changed = false;
  };
  std::vector<Row> rows_;
};

} // namespace qv
