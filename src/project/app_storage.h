#pragma once
// Saving and loading persistent objects through their property tables. The generic walk
// lives here; the back ends (XML file, INI file, settings store) only keep texts and
// typed values under backslash-separated paths.
#include "project/persistent.h"
#include "project/stored_ranges.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A stored value that cannot be converted (a bad Int64 text, a value of the wrong type).
class StorageError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct StorageOptions
{
  bool store_default_values = true;
  bool boolean_as_string = true;
  bool enumeration_as_string = true;
  bool set_as_string = false;
  bool float_as_string = false;
};

// Joins path components: repeated backslashes collapse, ".." removes the component before
// it, leading backslashes go.
std::string ConcatPaths(std::string_view a, std::string_view b);

class AppStorage
{
public:
  virtual ~AppStorage() = default;

  StorageOptions options;

  void WriteObject(std::string_view path, const Persistent& obj);
  // Assigns every stored property through its setter, in table order; missing values are
  // assigned the property's current value, so setters run either way.
  void ReadObject(std::string_view path, Persistent& obj, bool clear_lists = true);
  // The same, leaving the named properties of the object itself alone.
  void ReadObject(std::string_view path, Persistent& obj, bool clear_lists,
                  const std::vector<std::string>& skip);
  // One property of the object, as ReadObject reads it (base: the object's path).
  void ReadProperty(const std::string& base, Persistent& obj, const PropInfo& p, bool clear_lists);
  void WriteCollection(std::string_view path, const Collection& coll);
  void ReadCollection(std::string_view path, Collection& coll, bool clear_first = true);

  // Back-end primitives, by full path (key path + value name).
  virtual bool ValueExists(const std::string& path) const = 0;
  virtual std::optional<std::string> ReadText(const std::string& path) const = 0;
  virtual void WriteText(const std::string& path, std::string_view text) = 0;
  virtual void WriteIntegerValue(const std::string& path, std::int32_t v);
  // Nothing when no value is stored; the back end decides what an unreadable text gives.
  virtual std::optional<std::int32_t> ReadIntegerValue(const std::string& path, std::int32_t current) const;
  // An integer property's value: its text as stored and the number the text reads as (of
  // any size; the property decides what it takes). Nothing when no value is stored.
  virtual std::optional<ValueRead> ReadIntegerText(const std::string& path) const;
  virtual void WriteBoolValue(const std::string& path, bool v);
  virtual std::optional<bool> ReadBoolValue(const std::string& path) const;
  virtual void WriteFloatValue(const std::string& path, double v, bool single);
  virtual std::optional<double> ReadFloatValue(const std::string& path) const;
  virtual void DeleteSubTree(const std::string& path) = 0;
  // Whether anything is stored at or below path (a value, an object or a list item).
  virtual bool KeyExists(const std::string& path) const = 0;

  // Items of a list that may be missing (all defaults) beyond the number stored.
  static constexpr int kMaxUnstoredItems = 64;

private:
  void WriteProperty(const std::string& base, const Persistent& obj, const PropInfo& p);
  void WriteBoolean(const std::string& path, bool v);
  std::optional<bool> ReadBoolean(const std::string& path) const;
  // Runs read over the object's table between its BeginRead and EndRead.
  static void ReadProperties(Persistent& obj, const std::function<void(const PropInfo&)>& read);
};

// Integer text as the XML store reads it: a text that is no number gives -1.
std::int32_t XmlTextToInt(std::string_view text);
std::optional<std::int64_t> ParseInt64Strict(std::string_view text);

} // namespace qv
