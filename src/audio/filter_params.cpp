/*
 * Writes the property tables of objects as key=value lines and reads them back. Both directions
 * walk the tables recursively and build the same dotted keys, so text rendered from an object
 * finds its way to the same properties. Reading first turns the lines into a map with lower-case
 * keys, then hands each value found to the property's setter. The table entries hold references to
 * the fields, so an object has to outlive the tables made from it.
 */
#include "audio/filter_params.h"
#include "foundation/utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace qv {

namespace {

std::string_view Trim(std::string_view s)
{
  // The result is a view into the caller's text. A trailing carriage return goes too, so values
  // from lines with CR LF endings still parse.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

using TValueMap = std::map<std::string, std::string>;

TValueMap BuildValueMap(const std::vector<std::string>& lines)
{
  TValueMap map;
  for (const auto& line : lines) {
    // Only the first '=' splits, so a value may contain more of them. Lines without one are
    // skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    map.emplace(AsciiLower(line.substr(0, eq)), line.substr(eq + 1)); // the first line of a key wins
  }
  return map;
}

const std::string* Lookup(const TValueMap& map, const std::string& key)
{
  const auto it = map.find(AsciiLower(key));
  return it == map.end() ? nullptr : &it->second;
}

void Render(TParamObject& object, const std::string& prefix, std::vector<std::string>& lines)
{
  for (auto& prop : object.ParamProperties()) {
    if (prop.kind == TParamKind::Collection) {
      TParamCollection* coll = prop.collection ? prop.collection() : nullptr;
      if (!coll) continue;
      // Keys use the collection's class name, not the property's name. With prefix "A.", class "B"
      // and two items, the lines are "A.B.count=2" and then those under "A.B.1." and "A.B.2.".
      const std::string sub = prefix + coll->ParamClassName() + ".";
      Render(*coll, sub, lines);
      // Written for an empty collection as well, as count=0.
      lines.push_back(sub + "count=" + std::to_string(coll->ParamCount()));
      for (int k = 0; k < coll->ParamCount(); ++k)
        Render(coll->ParamItem(k), sub + std::to_string(k + 1) + ".", lines);
      continue;
    }
    std::string value = prop.get ? prop.get() : std::string();
    if (!value.empty()) lines.push_back(prefix + prop.name + "=" + value);
  }
}

void Apply(TParamObject& object, const std::string& prefix, const TValueMap& map)
{
  for (auto& prop : object.ParamProperties()) {
    if (prop.kind == TParamKind::Collection) {
      TParamCollection* coll = prop.collection ? prop.collection() : nullptr;
      if (!coll) continue;
      const std::string sub = prefix + coll->ParamClassName() + ".";
      // The collection's own properties come first, then its items are rebuilt from nothing.
      Apply(*coll, sub, map);
      coll->ParamClear();
      std::int64_t count = 0;
      if (const std::string* v = Lookup(map, sub + "count")) {
        // A missing, unreadable or negative count leaves the collection empty.
        if (!ParamTextToInt64(*v, count) || count < 0) count = 0;
      }
      for (std::int64_t k = 0; k < count; ++k)
        Apply(coll->ParamAdd(), sub + std::to_string(k + 1) + ".", map);
      continue;
    }
    const std::string* v = Lookup(map, prefix + prop.name);
    // A missing or empty value keeps what the property already has.
    if (!v || v->empty() || !prop.set) continue;
    prop.set(*v);
  }
}

} // namespace

std::string FloatToParamText(double value)
{
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  // Fifteen digits are enough to restore any float exactly: 0.1f is written as 0.100000001490116.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s(buf);
  for (char& c : s)
    if (c == ',') c = '.'; // whatever the C locale says
  return s;
}

bool ParamTextToFloat(std::string_view text, double& value)
{
  std::string s(Trim(text));
  // std::from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  if (s.empty()) return false;
  for (char& c : s)
    if (c == ',') c = '.';
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be used up, so "1.5x" fails and value stays untouched, while "1,5" gives
  // 1.5.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = v;
  return true;
}

bool ParamTextToInt64(std::string_view text, std::int64_t& value)
{
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = v;
  return true;
}

TParamProperty ParamInt(std::string name, std::int32_t& field)
{
  TParamProperty p;
  p.name = std::move(name);
  p.kind = TParamKind::Integer;
  p.get = [&field] { return std::to_string(field); };
  p.set = [&field](std::string_view t) {
    std::int64_t v = 0;
    // Parsing in 64 bits lets the range be checked before narrowing: 2147483648 is read correctly
    // and then ignored, and the field keeps its value.
    if (ParamTextToInt64(t, v) && v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max())
      field = static_cast<std::int32_t>(v);
  };
  return p;
}

TParamProperty ParamInt64(std::string name, std::int64_t& field)
{
  TParamProperty p;
  p.name = std::move(name);
  p.kind = TParamKind::Int64;
  p.get = [&field] { return std::to_string(field); };
  p.set = [&field](std::string_view t) {
    std::int64_t v = 0;
    if (ParamTextToInt64(t, v)) field = v;
  };
  return p;
}

TParamProperty ParamFloat(std::string name, float& field)
{
  TParamProperty p;
  p.name = std::move(name);
  p.kind = TParamKind::Float;
  p.get = [&field] { return FloatToParamText(static_cast<double>(field)); };
  p.set = [&field](std::string_view t) {
    double v = 0;
    if (ParamTextToFloat(t, v)) field = static_cast<float>(v);
  };
  return p;
}

TParamProperty ParamBool(std::string name, bool& field)
{
  TParamProperty p;
  p.name = std::move(name);
  p.kind = TParamKind::Boolean;
  p.get = [&field] { return std::string(field ? "True" : "False"); };
  // The name is captured from p.name because the parameter has already been moved from.
  p.set = [&field, pname = p.name](std::string_view t) {
    const std::string v = AsciiLower(Trim(t));
    if (v == "true")
      field = true;
    else if (v == "false")
      field = false;
    else
      throw EParamConvertError("Invalid property value \"" + std::string(t) + "\" for " + pname);
  };
  return p;
}

TParamProperty ParamCollection(std::string name, TParamCollection& collection)
{
  TParamProperty p;
  p.name = std::move(name);
  p.kind = TParamKind::Collection;
  // get and set stay empty, since Render and Apply branch on the kind before they would use them.
  p.collection = [&collection] { return &collection; };
  return p;
}

void RenderParams(TParamObject& object, const std::string& prefix, std::vector<std::string>& lines)
{
  Render(object, prefix, lines);
}

void ApplyParams(TParamObject& object, const std::string& prefix, const std::vector<std::string>& lines)
{
  // The map is built once and shared by all nested levels.
  Apply(object, prefix, BuildValueMap(lines));
}

} // namespace qv
