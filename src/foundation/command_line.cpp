#include "foundation/command_line.h"

#include <fstream>

#include <sys/stat.h>

namespace qv {

namespace {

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

bool EqualNoCase(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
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

} // namespace

TCmdLine::TCmdLine() : arguments_(ProcessArguments())
{
  Parse();
}

TCmdLine::TCmdLine(std::vector<std::string> arguments) : arguments_(std::move(arguments))
{
  Parse();
}

void TCmdLine::SetSwitchChars(std::string_view chars)
{
  switch_chars_ = chars;
  Parse();
}

void TCmdLine::Parse()
{
  items_ = arguments_;
  // Split pass: "name=value" becomes two items; the value is not examined again.
  for (std::size_t i = 0; i < items_.size();) {
    std::string trimmed = TrimControls(items_[i]);
    if (trimmed.empty()) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    std::size_t eq = trimmed.find('=');
    if (eq != std::string::npos && eq >= 1) {
      std::string value = trimmed.substr(eq + 1);
      if (value.find('/') == std::string::npos) value = FirstChars(value, MaxValueLength);
      items_[i] = trimmed.substr(0, eq);
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(value));
      i += 2;
      continue;
    }
    ++i;
  }
  // Strip pass: one leading switch character goes, from names and values alike.
  for (auto& item : items_) {
    std::string trimmed = TrimControls(item);
    if (!trimmed.empty() && switch_chars_.find(trimmed[0]) != std::string::npos && !IsAbsolutePath(trimmed))
      trimmed.erase(0, 1);
    item = std::move(trimmed);
  }
}

int TCmdLine::FindSwitchIndex(std::string_view name) const
{
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (EqualNoCase(items_[i], name)) return static_cast<int>(i);
  return -1;
}

std::string TCmdLine::GetSwitchParam(std::string_view name) const
{
  int index = FindSwitchIndex(name);
  if (index < 0 || index + 1 >= Count()) return {};
  return items_[static_cast<std::size_t>(index) + 1];
}

} // namespace qv
