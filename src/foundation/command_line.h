#pragma once
// The process's arguments as a flat list of words in which a switch and its value stand
// side by side, however the user joined them ("-file=x", "/file x", "file=x").
//
// A word is a switch only when its name is one of the program's switches and it does not
// name anything on disk: a file called "writer=stdio:holiday.mp4" that a shell pattern put
// on the command line is a file, never an order to the program. "--" ends the switches:
// every word after it is a file name.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TSwitchName
{
  const char* name;
  bool takes_value; // the next word is its value when it is not joined by '='
};

// Every switch the program reads; a word whose name part is none of them is a file name.
std::span<const TSwitchName> ProgramSwitches();
// The program's switch of that name (without regard to case); null when none.
const TSwitchName* FindProgramSwitch(std::string_view name);

enum class TCmdItemKind
{
  Switch,
  Value, // of the switch just before it
  File,
};

class TCmdLine
{
public:
  // Whether a word names something on disk (a file, a folder, a link).
  using TNameExists = std::function<bool(const std::string&)>;

  // Reads the process's arguments (the program itself excluded).
  TCmdLine();
  // Takes the given arguments in place of the process's, as they would arrive after the
  // program path; exists replaces the look at the disk.
  explicit TCmdLine(std::vector<std::string> arguments, TNameExists exists = {});

  // Characters that mark a switch; '-', '/' and '=' at first. Assigning parses the
  // arguments again from scratch.
  const std::string& SwitchChars() const { return switch_chars_; }
  void SetSwitchChars(std::string_view chars);

  bool FindSwitch(std::string_view name) const { return FindSwitchIndex(name) >= 0; }
  // Index of the first switch item equal to name (without regard to case), -1 when none.
  // Values and file names are never found.
  int FindSwitchIndex(std::string_view name) const;
  // The value of the first switch equal to name; empty when absent or given no value.
  std::string GetSwitchParam(std::string_view name) const;
  std::string SwitchParam(std::string_view name) const { return GetSwitchParam(name); }
  // The same value as the user wrote it: a leading switch character stays ("-1" where
  // GetSwitchParam gives "1"), for values a setting reads and a warning names.
  std::string SwitchValueAsGiven(std::string_view name) const;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
  TCmdItemKind Kind(int index) const { return info_.at(static_cast<std::size_t>(index)).kind; }
  // The arguments as they were given, before parsing.
  const std::vector<std::string>& Arguments() const { return arguments_; }
  const std::vector<std::string>& Items() const { return items_; }

  // The words taken as file names, in their order.
  std::vector<std::string> Files() const;
  // Words that read as one of the program's switches but name something on disk, and so
  // were taken as files.
  std::vector<std::string> TakenAsFiles() const;
  // The first argument, as given, written as a switch ("-x", "/x", "name=value") that is
  // neither a switch of the program nor anything on disk; empty when none.
  std::string FirstUnknownSwitch() const;

  void Parse();

  // Longest value kept after '='; values that hold a path are kept whole.
  static constexpr std::size_t MaxValueLength = 255;

private:
  struct TItemInfo
  {
    TCmdItemKind kind = TCmdItemKind::File;
    std::size_t argument = 0; // the argument it came from
    bool on_disk = false;
    bool switch_form = false;  // written as a switch: marked, or "name=value"
    bool switch_named = false; // and its name is one of the program's switches
  };
  bool Exists(const std::string& name) const;
  // Parses the word of argument i (and the next one when it is that switch's value);
  // returns the index of the last argument used.
  std::size_t ParseWord(std::size_t i);
  // given: a value as written, before its switch character is dropped.
  void Add(std::string text, TItemInfo info, std::string given = {});
  std::string ValueOf(std::string value, bool joined) const;
  static std::string GivenValue(std::string value, bool joined);

  std::vector<std::string> arguments_;
  TNameExists exists_;
  std::string switch_chars_ = "-/=";
  std::vector<std::string> items_;
  std::vector<TItemInfo> info_;
  std::vector<std::string> given_;
};

} // namespace qv
