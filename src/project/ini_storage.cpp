/*
 * Keeps INI text in memory as sections of key and value pairs and answers path lookups on it. A
 * path is split into section and key, and both are found through case-folded indexes that hold
 * positions in vectors, so the vectors keep the order of first writing and ToText can repeat it.
 * Loading replaces the whole content; later reads and writes touch memory only, until SaveToFile
 * writes everything out again.
 */
#include "project/ini_storage.h"

#include "foundation/utils.h"
#include "platform/file_replace.h"
#include "project/text_utf8.h"

#include <sstream>

namespace qv {

IniStorage::IniStorage()
{
  options.store_default_values = false;
  options.float_as_string = true;
}

// Cuts at the last backslash: "QWT\pages\Item0\Left" gives the section "QWT\pages\Item0" and the
// key "Left". A path with no backslash is a key of default_section.
std::pair<std::string, std::string> IniStorage::Split(const std::string& path) const
{
  const std::string p = ConcatPaths("", path);
  const std::size_t k = p.rfind('\\');
  if (k == std::string::npos) return {default_section, p};
  return {p.substr(0, k), p.substr(k + 1)};
}

namespace {

// Folds A to Z only. Bytes of multi-byte UTF-8 characters pass unchanged, so names that differ in
// the case of an accented letter stay distinct.
std::string Folded(std::string_view n)
{
  std::string out(n);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

} // namespace

void IniStorage::Clear()
{
  sections_.clear();
  by_name_.clear();
}

const IniStorage::Section* IniStorage::FindSection(std::string_view name) const
{
  auto it = by_name_.find(Folded(name));
  return it == by_name_.end() ? nullptr : &sections_[it->second];
}

// The size is taken before push_back, so it is the new section's position. Callers look the name
// up first, as emplace would keep an older entry. The reference is good only until the next
// section is added, since the vector may move its elements.
IniStorage::Section& IniStorage::AddSection(std::string name)
{
  by_name_.emplace(Folded(name), sections_.size());
  sections_.push_back(Section{std::move(name), {}, {}});
  return sections_.back();
}

// An existing key keeps its place and its first spelling; only the value changes.
void IniStorage::SetValue(Section& s, std::string key, std::string value)
{
  auto [it, fresh] = s.index.try_emplace(Folded(key), s.values.size());
  if (fresh)
    s.values.emplace_back(std::move(key), std::move(value));
  else
    s.values[it->second].second = std::move(value);
}

void IniStorage::Reindex()
{
  by_name_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i)
    by_name_.emplace(Folded(sections_[i].name), i);
}

bool IniStorage::ValueExists(const std::string& path) const
{
  return ReadText(path).has_value();
}

std::optional<std::string> IniStorage::ReadText(const std::string& path) const
{
  auto [sec, key] = Split(path);
  const Section* s = FindSection(sec);
  if (!s) return std::nullopt;
  auto it = s->index.find(Folded(key));
  if (it == s->index.end()) return std::nullopt;
  return s->values[it->second].second;
}

void IniStorage::WriteText(const std::string& path, std::string_view text)
{
  auto [sec, key] = Split(path);
  Section* s = const_cast<Section*>(FindSection(sec));
  if (!s) s = &AddSection(sec);
  SetValue(*s, std::move(key), std::string(text));
}

// Removes the section itself and those below it. The backslash test keeps neighbours: deleting
// "A\B" takes "A\B\C" but leaves "A\BC".
void IniStorage::DeleteSubTree(const std::string& path)
{
  const std::string p = ConcatPaths("", path);
  std::erase_if(sections_, [&p](const Section& s) {
    return SameTextAscii(s.name, p) || (s.name.size() > p.size() && s.name[p.size()] == '\\' &&
                                        SameTextAscii(s.name.substr(0, p.size()), p));
  });
  // Erasing shifts the later sections, so the stored positions are stale until rebuilt.
  Reindex();
}

bool IniStorage::KeyExists(const std::string& path) const
{
  if (ValueExists(path)) return true;
  const std::string p = Folded(ConcatPaths("", path));
  if (by_name_.count(p)) return true;
  const std::string below = p + '\\';
  // In the ordered map the names that share a prefix stand together, so the first name not less
  // than "a\b\" is below the path or none is.
  auto it = by_name_.lower_bound(below);
  return it != by_name_.end() && it->first.compare(0, below.size(), below) == 0;
}

std::vector<std::string> IniStorage::SectionNames() const
{
  std::vector<std::string> out;
  for (const auto& s : sections_)
    out.push_back(s.name);
  return out;
}

std::string IniStorage::ToText() const
{
  std::string out;
  for (const auto& s : sections_) {
    out += '[' + s.name + "]\r\n";
    for (const auto& [k, v] : s.values) {
      // A value that already wears quotes gets a second pair, because loading strips exactly one:
      // "x" is written as ""x"" and comes back as "x".
      const bool quote =
          preserve_blanks && !v.empty() &&
          (v.front() == ' ' || v.back() == ' ' || (v.size() > 1 && v.front() == '"' && v.back() == '"'));
      out += k + '=' + (quote ? '"' + v + '"' : v) + "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

bool IniStorage::SaveToFile(const std::string& file) const
{
  return ReplaceFileContent(file, "\xEF\xBB\xBF" + ToText(), 0644); // UTF-8 with its signature
}

void IniStorage::LoadFromText(std::string_view text)
{
  Clear();
  // Left in place, the signature would hide the bracket of a header on the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Section* cur = nullptr;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t e = text.find('\n', i);
    if (e == std::string_view::npos) e = text.size();
    std::string line(text.substr(i, e - i));
    i = e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t b = line.find_first_not_of(" \t");
    // Blank lines and comments are not stored, so a load followed by a save drops them.
    if (b == std::string::npos || line[b] == ';') continue;
    if (line[b] == '[') {
      std::size_t close = line.find(']', b);
      std::string name = line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1);
      // A repeated header continues the earlier section. cur is set anew at each header, the only
      // place where sections_ grows here, so it never points at a moved section.
      cur = const_cast<Section*>(FindSection(name));
      if (!cur) cur = &AddSection(name);
      continue;
    }
    if (!cur) continue;
    // Only the first equals sign divides the line; later ones belong to the value.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
      key.pop_back();
    key.erase(0, key.find_first_not_of(" \t"));
    std::string value = line.substr(eq + 1);
    if (preserve_blanks && value.size() > 1 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // A repeated key stays in the file as read; the first one is the one that counts.
    cur->index.try_emplace(Folded(key), cur->values.size());
    cur->values.emplace_back(std::move(key), std::move(value));
  }
}

bool IniStorage::LoadFromFile(const std::string& file)
{
  // Only a regular file is read: a device or a FIFO named as a template would never end.
  auto text = ReadRegularFile(file, kMaxIniFileBytes);
  if (!text) return false;
  LoadFromText(*text);
  return true;
}

} // namespace qv
