/*
 * Keeps typed settings values under a two-part address, a key and a value name, in the
 * KeyValueStore it is given. RegistryStorage puts its root before the path, cuts value paths at
 * the last backslash and hands both parts to the store, then converts between the stored type and
 * the one the caller wants. A missing value comes back as nullopt, while one of an unusable type
 * throws StorageError. MemoryKeyValueStore does the storing in a sorted map, whose order its key
 * search relies on.
 */
#include "project/registry_storage.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "project/extended_float.h"

#include <algorithm>
#include <cctype>

namespace qv {

std::string MemoryKeyValueStore::Fold(std::string s)
{
  return AsciiLower(s);
}

std::optional<StoredValue> MemoryKeyValueStore::Get(const std::string& key, const std::string& name) const
{
  auto it = values_.find({Fold(key), Fold(name)});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool MemoryKeyValueStore::Put(const std::string& key, const std::string& name, const StoredValue& v)
{
  // Folding on writing as well as on reading makes "Path" and "PATH" one entry, so a second Put
  // replaces the first.
  values_[{Fold(key), Fold(name)}] = v;
  return true;
}

namespace {

// The key itself or one below it.
bool AtOrBelow(const std::string& c, const std::string& k)
{
  // The character after the prefix must be a backslash: for k = "a\b" the key "a\b\c" matches, but
  // "a\bc" does not.
  return c == k || (c.size() > k.size() && c.compare(0, k.size(), k) == 0 && c[k.size()] == '\\');
}

} // namespace

void MemoryKeyValueStore::DeleteKey(const std::string& key)
{
  const std::string k = Fold(key);
  std::erase_if(values_, [&k](const auto& kv) { return AtOrBelow(kv.first.first, k); });
}

bool MemoryKeyValueStore::KeyExists(const std::string& key) const
{
  const std::string k = Fold(key);
  const std::string below = k + '\\';
  // The key's own values sort first at k, those of the keys below it first at k + '\'.
  for (const std::string* from : {&k, &below}) {
    // One probe is not enough: "a b" sorts between "a" and "a\c", because a space sorts before a
    // backslash, so a search from "a" alone could stop there and miss the subkey. The empty name
    // sorts before all others, so no value of the key is skipped.
    auto v = values_.lower_bound({*from, std::string()});
    if (v != values_.end() && AtOrBelow(v->first.first, k)) return true;
  }
  return false;
}

RegistryStorage::RegistryStorage(KeyValueStore& store, std::string root)
    : store_(store), root_(std::move(root))
{
}

std::pair<std::string, std::string> RegistryStorage::Split(const std::string& path) const
{
  // With root "R", the path "settings\Burn_Speed" gives key "R\settings" and name "Burn_Speed". A
  // full path without a backslash gives an empty key.
  const std::string full = ConcatPaths(root_, path);
  const std::size_t k = full.rfind('\\');
  if (k == std::string::npos) return {"", full};
  return {full.substr(0, k), full.substr(k + 1)};
}

void RegistryStorage::Put(const std::string& path, const StoredValue& v)
{
  auto [key, name] = Split(path);
  if (!store_.Put(key, name, v))
    throw StorageError(SafeFormat(LocalisedText("Unable to create key '%s'"), {key}));
}

bool RegistryStorage::ValueExists(const std::string& path) const
{
  auto [key, name] = Split(path);
  return store_.Get(key, name).has_value();
}

std::optional<std::string> RegistryStorage::ReadText(const std::string& path) const
{
  auto [key, name] = Split(path);
  auto v = store_.Get(key, name);
  if (!v) return std::nullopt;
  if (v->type == StoredValue::Type::String) return v->text;
  // Read as signed, to match WriteIntegerValue: 0xFFFFFFFF becomes "-1".
  if (v->type == StoredValue::Type::Dword) return std::to_string(static_cast<std::int32_t>(v->dword));
  throw StorageError(SafeFormat(LocalisedText("Invalid registry value type for '%s'"), {path}));
}

void RegistryStorage::WriteText(const std::string& path, std::string_view text)
{
  StoredValue v;
  v.type = StoredValue::Type::String;
  v.text = std::string(text);
  Put(path, v);
}

void RegistryStorage::WriteIntegerValue(const std::string& path, std::int32_t i)
{
  StoredValue v;
  v.type = StoredValue::Type::Dword;
  v.dword = static_cast<std::uint32_t>(i);
  Put(path, v);
}

std::optional<std::int32_t> RegistryStorage::ReadIntegerValue(const std::string& path, std::int32_t) const
{
  auto [key, name] = Split(path);
  auto v = store_.Get(key, name);
  if (!v) return std::nullopt;
  if (v->type == StoredValue::Type::Dword) return static_cast<std::int32_t>(v->dword);
  // Text up to UINT32_MAX is taken too and wraps as a dword does: "4294967295" gives -1. Text that
  // is no number or is out of range falls through to the throw.
  if (v->type == StoredValue::Type::String)
    if (auto n = ParseInt64Strict(v->text); n && *n >= INT32_MIN && *n <= std::int64_t{UINT32_MAX})
      return static_cast<std::int32_t>(*n);
  throw StorageError(SafeFormat(LocalisedText("Invalid registry value type for '%s'"), {path}));
}

std::optional<ValueRead> RegistryStorage::ReadIntegerText(const std::string& path) const
{
  auto [key, name] = Split(path);
  auto v = store_.Get(key, name);
  if (!v) return std::nullopt;
  if (v->type == StoredValue::Type::Dword) {
    const auto n = static_cast<std::int32_t>(v->dword);
    return ValueRead{std::to_string(n), n};
  }
  // Text that does not parse is no error here: the caller gets the text with an empty number and
  // decides.
  if (v->type == StoredValue::Type::String) return ValueRead{v->text, ParseInt64Strict(v->text)};
  throw StorageError(SafeFormat(LocalisedText("Invalid registry value type for '%s'"), {path}));
}

void RegistryStorage::WriteFloatValue(const std::string& path, double d, bool single)
{
  if (options.float_as_string) {
    WriteText(path, FloatToText(d, single));
    return;
  }
  StoredValue v;
  v.type = StoredValue::Type::Binary;
  auto e = DoubleToExtended(d);
  v.binary.assign(e.begin(), e.end());
  Put(path, v);
}

std::optional<double> RegistryStorage::ReadFloatValue(const std::string& path) const
{
  auto [key, name] = Split(path);
  auto v = store_.Get(key, name);
  if (!v) return std::nullopt;
  // Both forms WriteFloatValue can write are read, whatever options.float_as_string says now.
  // Bytes past the tenth are ignored.
  if (v->type == StoredValue::Type::Binary && v->binary.size() >= 10) {
    ExtendedBytes e{};
    std::copy_n(v->binary.begin(), 10, e.begin());
    return ExtendedToDouble(e);
  }
  if (v->type == StoredValue::Type::String)
    if (auto d = TextToFloat(v->text)) return d;
  throw StorageError(SafeFormat(LocalisedText("Invalid registry value type for '%s'"), {path}));
}

void RegistryStorage::DeleteSubTree(const std::string& path)
{
  store_.DeleteKey(ConcatPaths(root_, path));
}

bool RegistryStorage::KeyExists(const std::string& path) const
{
  return ValueExists(path) || store_.KeyExists(ConcatPaths(root_, path));
}

} // namespace qv
