#include "foundation/command_line.h"

#include "foundation/utils.h"

#include <fstream>

#include <sys/stat.h>

namespace qv {

namespace {

// The program's switches. Those that take a value read the next word when no '=' joins
// it; the others stand alone or take a true/false word.
constexpr TSwitchName kSwitches[] = {
    {"file", true},
    {"fl", true},
    {"menu", true},
    {"priority", true},
    {"video_encoder_preset", true},
    {"targetsize", true},
    {"burn", true},
    {"writer", true},
    {"text_resize", true},
    {"auto", false},
    {"overwrite", false},
    {"shutdown", false},
    {"close", false},
    {"co", false},
    {"preview", false},
};

std::vector<std::string> ProcessArguments()
{
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first) args.push_back(arg);
    first = false;
  }
  return args;
}

// Trims blanks and control characters (everything up to the space) at both ends.
std::string TrimControls(std::string_view text)
{
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
    --end;
  return std::string(text.substr(begin, end - begin));
}

// The first count characters of a UTF-8 text.
std::string FirstChars(const std::string& text, std::size_t count)
{
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == count) return text.substr(0, i);
    ++chars;
  }
  return text;
}

bool IsBooleanWord(std::string_view word)
{
  return SameTextAscii(word, "true") || SameTextAscii(word, "false") || word == "0" || word == "1";
}

// A word that starts with '/' is an absolute path rather than a switch when it names
// something on disk or goes on into further folders ("/co" stays a switch).
bool IsAbsolutePath(const std::string& item)
{
  if (item.empty() || item[0] != '/') return false;
  if (item.find('/', 1) != std::string::npos) return true;
  struct stat st
  {
  };
  return ::stat(item.c_str(), &st) == 0;
}

bool OnDisk(const std::string& name)
{
  struct stat st
  {
  };
  return !name.empty() && ::lstat(name.c_str(), &st) == 0;
}

// A word as a switch would read: "name=value" splits at the first '=' after the first
// character, and the name loses one leading switch character.
struct TWordReading
{
  std::string name;
  std::string value;
  bool joined = false;
  bool marked = false;
  const TSwitchName* known = nullptr;
};

TWordReading ReadWord(const std::string& word, const std::string& switch_chars)
{
  TWordReading r;
  const std::size_t eq = word.find('=');
  r.joined = eq != std::string::npos && eq >= 1;
  r.name = r.joined ? word.substr(0, eq) : word;
  if (r.joined) r.value = word.substr(eq + 1);
  r.marked = !r.name.empty() && switch_chars.find(r.name[0]) != std::string::npos && !IsAbsolutePath(r.name);
  if (r.marked) r.name.erase(0, 1);
  r.known = FindProgramSwitch(r.name);
  return r;
}

} // namespace

std::span<const TSwitchName> ProgramSwitches()
{
  return kSwitches;
}

const TSwitchName* FindProgramSwitch(std::string_view name)
{
  for (const TSwitchName& s : kSwitches)
    if (SameTextAscii(name, s.name)) return &s;
  return nullptr;
}

TCmdLine::TCmdLine() : arguments_(ProcessArguments())
{
  Parse();
}

TCmdLine::TCmdLine(std::vector<std::string> arguments, TNameExists exists)
    : arguments_(std::move(arguments)), exists_(std::move(exists))
{
  Parse();
}

void TCmdLine::SetSwitchChars(std::string_view chars)
{
  switch_chars_ = chars;
  Parse();
}

bool TCmdLine::Exists(const std::string& name) const
{
  return exists_ ? !name.empty() && exists_(name) : OnDisk(name);
}

void TCmdLine::Add(std::string text, TItemInfo info, std::string given)
{
  items_.push_back(std::move(text));
  info_.push_back(info);
  given_.push_back(std::move(given));
}

std::string TCmdLine::GivenValue(std::string value, bool joined)
{
  if (joined && value.find('/') == std::string::npos) value = FirstChars(value, MaxValueLength);
  return TrimControls(value);
}

std::string TCmdLine::ValueOf(std::string value, bool joined) const
{
  value = GivenValue(std::move(value), joined);
  // A value loses one switch character too ("priority=-5"), unless it names something.
  if (!value.empty() && switch_chars_.find(value[0]) != std::string::npos && !IsAbsolutePath(value) &&
      !Exists(value))
    value.erase(0, 1);
  return value;
}

void TCmdLine::Parse()
{
  items_.clear();
  info_.clear();
  given_.clear();
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    if (TrimControls(arguments_[i]) != "--") {
      i = ParseWord(i);
      continue;
    }
    // After "--" every word is a file name, exactly as given.
    for (++i; i < arguments_.size(); ++i)
      if (!arguments_[i].empty()) Add(arguments_[i], {TCmdItemKind::File, i, Exists(arguments_[i])});
  }
}

std::size_t TCmdLine::ParseWord(std::size_t i)
{
  const std::string& raw = arguments_[i];
  const std::string word = TrimControls(raw);
  if (word.empty()) return i;
  const TWordReading r = ReadWord(word, switch_chars_);
  TItemInfo info{TCmdItemKind::File, i, false, r.marked || r.joined, r.known != nullptr};
  if (const bool raw_on_disk = Exists(raw); raw_on_disk || Exists(word)) {
    info.on_disk = true;
    Add(raw_on_disk ? raw : word, info);
    return i;
  }
  if (!r.known) {
    Add(word, info);
    return i;
  }
  info.kind = TCmdItemKind::Switch;
  Add(r.name, info);
  if (r.joined) {
    Add(ValueOf(r.value, true), {TCmdItemKind::Value, i}, GivenValue(r.value, true));
    return i;
  }
  // "/file x": the next word is the value of a switch that takes one; a switch that stands
  // alone takes only a true/false word, and only one that names nothing on disk.
  std::size_t next = i + 1;
  while (next < arguments_.size() && TrimControls(arguments_[next]).empty())
    ++next;
  if (next >= arguments_.size()) return i;
  const std::string value = TrimControls(arguments_[next]);
  if (value == "--") return i;
  if (!r.known->takes_value && (!IsBooleanWord(value) || Exists(arguments_[next]) || Exists(value))) return i;
  Add(ValueOf(value, false), {TCmdItemKind::Value, next}, value);
  return next;
}

int TCmdLine::FindSwitchIndex(std::string_view name) const
{
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (info_[i].kind == TCmdItemKind::Switch && SameTextAscii(items_[i], name)) return static_cast<int>(i);
  return -1;
}

std::string TCmdLine::GetSwitchParam(std::string_view name) const
{
  const int index = FindSwitchIndex(name);
  if (index < 0 || index + 1 >= Count() || Kind(index + 1) != TCmdItemKind::Value) return {};
  return items_[static_cast<std::size_t>(index) + 1];
}

std::string TCmdLine::SwitchValueAsGiven(std::string_view name) const
{
  const int index = FindSwitchIndex(name);
  if (index < 0 || index + 1 >= Count() || Kind(index + 1) != TCmdItemKind::Value) return {};
  return given_[static_cast<std::size_t>(index) + 1];
}

std::vector<std::string> TCmdLine::Files() const
{
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (info_[i].kind == TCmdItemKind::File) out.push_back(items_[i]);
  return out;
}

std::vector<std::string> TCmdLine::TakenAsFiles() const
{
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (info_[i].kind == TCmdItemKind::File && info_[i].on_disk && info_[i].switch_named)
      out.push_back(items_[i]);
  return out;
}

std::string TCmdLine::FirstUnknownSwitch() const
{
  for (const TItemInfo& info : info_)
    if (info.kind == TCmdItemKind::File && !info.on_disk && info.switch_form)
      return arguments_[info.argument];
  return {};
}

} // namespace qv
