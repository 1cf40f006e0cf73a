#include "project/ini_storage.h"

#include "project/text_utf8.h"

#include <fstream>
#include <sstream>

namespace qv {

IniStorage::IniStorage()
{
  options.store_default_values = false;
  options.float_as_string = true;
}

std::pair<std::string, std::string> IniStorage::Split(const std::string& path) const
{
  const std::string p = ConcatPaths("", path);
  const std::size_t k = p.rfind('\\');
  if (k == std::string::npos) return {default_section, p};
  return {p.substr(0, k), p.substr(k + 1)};
}

const IniStorage::Section* IniStorage::FindSection(std::string_view name) const
{
  for (const auto& s : sections_)
    if (SameTextAscii(s.name, name)) return &s;
  return nullptr;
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
  for (const auto& [k, v] : s->values)
    if (SameTextAscii(k, key)) return v;
  return std::nullopt;
}

void IniStorage::WriteText(const std::string& path, std::string_view text)
{
  auto [sec, key] = Split(path);
  Section* s = const_cast<Section*>(FindSection(sec));
  if (!s) {
    sections_.push_back(Section{sec, {}});
    s = &sections_.back();
  }
  for (auto& [k, v] : s->values)
    if (SameTextAscii(k, key)) {
      v = std::string(text);
      return;
    }
  s->values.emplace_back(key, std::string(text));
}

void IniStorage::DeleteSubTree(const std::string& path)
{
  const std::string p = ConcatPaths("", path);
  std::erase_if(sections_, [&p](const Section& s) {
    return SameTextAscii(s.name, p) || (s.name.size() > p.size() && s.name[p.size()] == '\\' &&
                                        SameTextAscii(s.name.substr(0, p.size()), p));
  });
}

bool IniStorage::KeyExists(const std::string& path) const
{
  if (ValueExists(path)) return true;
  const std::string p = ConcatPaths("", path);
  for (const auto& s : sections_)
    if (SameTextAscii(s.name, p) || (s.name.size() > p.size() && s.name[p.size()] == '\\' &&
                                     SameTextAscii(s.name.substr(0, p.size()), p)))
      return true;
  return false;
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
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  const std::string text = "\xEF\xBB\xBF" + ToText(); // UTF-8 with its signature
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  return !f.fail();
}

void IniStorage::LoadFromText(std::string_view text)
{
  sections_.clear();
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
    if (b == std::string::npos || line[b] == ';') continue;
    if (line[b] == '[') {
      std::size_t close = line.find(']', b);
      std::string name = line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1);
      cur = const_cast<Section*>(FindSection(name));
      if (!cur) {
        sections_.push_back(Section{name, {}});
        cur = &sections_.back();
      }
      continue;
    }
    if (!cur) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
      key.pop_back();
    key.erase(0, key.find_first_not_of(" \t"));
    std::string value = line.substr(eq + 1);
    if (preserve_blanks && value.size() > 1 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    cur->values.emplace_back(key, value);
  }
}

bool IniStorage::LoadFromFile(const std::string& file)
{
  std::ifstream f(file, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  LoadFromText(ss.str());
  return true;
}

} // namespace qv
