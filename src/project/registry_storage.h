#pragma once
// Settings-store back end: each path component above the value is a key, the last one the
// value name. Values are typed as the settings store keeps them (dword, text, binary).
// KeyValueStore is the seam to the platform settings store; MemoryKeyValueStore serves
// tests and runs without a persistent store.
#include "project/app_storage.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {

struct StoredValue
{
  enum class Type : std::uint8_t
  {
    Dword,
    String,
    Binary
  } type = Type::String;
  std::uint32_t dword = 0;
  std::string text;
  std::vector<std::uint8_t> binary;
};

class KeyValueStore
{
public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<StoredValue> Get(const std::string& key, const std::string& name) const = 0;
  // False when the key cannot be created.
  virtual bool Put(const std::string& key, const std::string& name, const StoredValue& v) = 0;
  virtual void DeleteKey(const std::string& key) = 0;
  // Whether the key exists (holding values or subkeys).
  virtual bool KeyExists(const std::string& key) const = 0;
};

// Key and value names compare without regard to case.
class MemoryKeyValueStore : public KeyValueStore
{
public:
  std::optional<StoredValue> Get(const std::string& key, const std::string& name) const override;
  bool Put(const std::string& key, const std::string& name, const StoredValue& v) override;
  void DeleteKey(const std::string& key) override;
  bool KeyExists(const std::string& key) const override;
  std::size_t ValueCount() const { return values_.size(); }

private:
  static std::string Fold(std::string s);
  std::map<std::pair<std::string, std::string>, StoredValue> values_;
};

class RegistryStorage : public AppStorage
{
public:
  RegistryStorage(KeyValueStore& store, std::string root);

  bool ValueExists(const std::string& path) const override;
  std::optional<std::string> ReadText(const std::string& path) const override;
  void WriteText(const std::string& path, std::string_view text) override;
  void WriteIntegerValue(const std::string& path, std::int32_t v) override;
  std::optional<std::int32_t> ReadIntegerValue(const std::string& path, std::int32_t current) const override;
  std::optional<ValueRead> ReadIntegerText(const std::string& path) const override;
  void WriteFloatValue(const std::string& path, double v, bool single) override;
  std::optional<double> ReadFloatValue(const std::string& path) const override;
  void DeleteSubTree(const std::string& path) override;
  bool KeyExists(const std::string& path) const override;

private:
  std::pair<std::string, std::string> Split(const std::string& path) const;
  void Put(const std::string& path, const StoredValue& v);
  KeyValueStore& store_;
  std::string root_;
};

} // namespace qv
