#include "project/language_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace qv {

namespace {

std::string Lower(std::string_view s)
{
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string Field(const std::string& obj, const std::string& key)
{
  const std::string k = "\"" + key + "\"";
  std::size_t p = obj.find(k);
  if (p == std::string::npos) return {};
  p = obj.find('"', obj.find(':', p + k.size()) + 1);
  if (p == std::string::npos) return {};
  const std::size_t e = obj.find('"', p + 1);
  return e == std::string::npos ? std::string() : obj.substr(p + 1, e - p - 1);
}

const std::map<std::string, std::string>& Table()
{
  static std::map<std::string, std::string> table;
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream f("/usr/share/iso-codes/json/iso_639-2.json");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    std::size_t p = 0;
    while ((p = text.find('{', p + 1)) != std::string::npos) {
      const std::size_t e = text.find('}', p);
      if (e == std::string::npos) break;
      const std::string obj = text.substr(p, e - p);
      std::string name = Field(obj, "name");
      // "Spanish; Castilian": the first name is the usual one.
      name = name.substr(0, name.find(';'));
      if (name.empty()) continue;
      for (const char* k : {"alpha_2", "alpha_3", "bibliographic"})
        if (auto c = Field(obj, k); !c.empty()) table.emplace(Lower(c), name);
    }
  });
  return table;
}

} // namespace

std::string LanguageEnglishName(std::string_view code)
{
  if (code.size() < 2 || code.size() > 3) return {};
  const auto& t = Table();
  auto it = t.find(Lower(code));
  return it == t.end() ? std::string() : it->second;
}

std::string UserLanguageCode2()
{
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s = Lower(v);
    if (s == "c" || s.starts_with("c.") || s == "posix") return {};
    s = s.substr(0, s.find_first_of("_.@"));
    return s.size() == 2 ? s : std::string();
  }
  return {};
}

} // namespace qv
