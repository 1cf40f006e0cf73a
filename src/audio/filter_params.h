#pragma once
// Parameter text of audio filters: lines "Class.Prop=value", collections as "Class.count=n"
// followed by "Class.k.Prop=value" per item. Each object lists its properties in a small
// table of name, kind and accessors; the project layer can adapt the same table.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A value text that names no value of the property's enumeration (Boolean here).
class EParamConvertError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class TParamCollection;

enum class TParamKind
{
  Integer,
  Int64,
  Float,
  Boolean,
  Collection
};

struct TParamProperty
{
  std::string name;
  TParamKind kind = TParamKind::Integer;
  std::function<std::string()> get;              // value text; empty adds no line
  std::function<void(std::string_view)> set;     // keeps the old value for an unreadable number
  std::function<TParamCollection*()> collection; // for TParamKind::Collection
};

class TParamObject
{
public:
  virtual ~TParamObject() = default;
  virtual std::string ParamClassName() const = 0;
  // In declaration order, inherited properties first.
  virtual std::vector<TParamProperty> ParamProperties() = 0;
};

class TParamCollection : public TParamObject
{
public:
  virtual int ParamCount() const = 0;
  virtual void ParamClear() = 0;
  virtual TParamObject& ParamAdd() = 0;
  virtual TParamObject& ParamItem(int index) = 0;
};

// Property table entries over plain fields.
TParamProperty ParamInt(std::string name, std::int32_t& field);
TParamProperty ParamInt64(std::string name, std::int64_t& field);
TParamProperty ParamFloat(std::string name, float& field);
TParamProperty ParamBool(std::string name, bool& field);
TParamProperty ParamCollection(std::string name, TParamCollection& collection);

// Number texts: written with '.', read with '.' or ','.
std::string FloatToParamText(double value);
bool ParamTextToFloat(std::string_view text, double& value);
bool ParamTextToInt64(std::string_view text, std::int64_t& value);

// Appends the object's lines with the given prefix ("TClass." for a filter).
void RenderParams(TParamObject& object, const std::string& prefix, std::vector<std::string>& lines);
// Applies the lines that carry the prefix; keys compare without regard to case.
void ApplyParams(TParamObject& object, const std::string& prefix, const std::vector<std::string>& lines);

} // namespace qv
