#pragma once
// The process's arguments as a flat list of words in which a switch and its value stand
// side by side, however the user joined them ("-file=x", "/file x", "file=x").
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TCmdLine
{
public:
  // Reads the process's arguments (the program itself excluded).
  TCmdLine();
  // Takes the given arguments in place of the process's, as they would arrive after the
  // program path.
  explicit TCmdLine(std::vector<std::string> arguments);

  // Characters that mark a switch; '-', '/' and '=' at first. Assigning parses the
  // arguments again from scratch.
  const std::string& SwitchChars() const { return switch_chars_; }
  void SetSwitchChars(std::string_view chars);

  bool FindSwitch(std::string_view name) const { return FindSwitchIndex(name) >= 0; }
  // Index of the first item equal to name (without regard to case), -1 when none.
  int FindSwitchIndex(std::string_view name) const;
  // The item after the first item equal to name; empty when absent or last.
  std::string GetSwitchParam(std::string_view name) const;
  std::string SwitchParam(std::string_view name) const { return GetSwitchParam(name); }

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
  // The arguments as they were given, before parsing.
  const std::vector<std::string>& Arguments() const { return arguments_; }
  std::vector<std::string>& Items() { return items_; }
  const std::vector<std::string>& Items() const { return items_; }

  void Parse();

  // Longest value kept after '='; values that hold a path are kept whole.
  static constexpr std::size_t MaxValueLength = 255;

private:
  std::vector<std::string> arguments_;
  std::string switch_chars_ = "-/=";
  std::vector<std::string> items_;
};

} // namespace qv
