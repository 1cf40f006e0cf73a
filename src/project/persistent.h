#pragma once
// Reflection for stored model objects. Each persistent class publishes an ordered table of
// its stored properties; the XML, INI and settings stores walk these tables, so the order
// of a table is the order of the file and the order in which setters run on loading.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv {

class Persistent;
class Collection;
class CollectionItem;

enum class PropKind : std::uint8_t
{
  Integer, // signed 32-bit text; unsigned types pass through the same bits
  Boolean,
  Enum,  // stored by name, read by name or number
  Set,   // one Boolean per element under a sub-path
  Float, // extended hex in XML and settings, decimal text in INI
  Int64, // decimal text
  String,
  Object,     // nested persistent object at a sub-path
  Collection, // list of items, then the collection's own properties
};

enum class FloatSize : std::uint8_t
{
  Single,
  Double
};

using PropValue = std::variant<std::int64_t, double, std::string>;

struct PropInfo
{
  std::string name;
  PropKind kind = PropKind::Integer;
  FloatSize float_size = FloatSize::Double;
  std::function<PropValue(const Persistent&)> get;
  std::function<void(Persistent&, const PropValue&)> set;
  // Object and collection properties: the owned object (never replaced by loading).
  std::function<Persistent*(Persistent&)> object;
  std::function<bool(const Persistent&)> stored; // stored-condition; empty means always
  std::optional<PropValue> declared_default;     // omitted from files when equal
  // Value a new object has; a 0 differing from it must be written so it reloads as 0.
  std::optional<PropValue> initial;
  const std::vector<std::string>* enum_names = nullptr; // Enum and Set element names
  // The numbers the property takes where its type holds more (a size in MB, a drive's
  // letter, a mode numbered 0 to 4); empty: every number of the type. An enumeration takes
  // the ordinals of its names besides.
  std::function<bool(std::int64_t)> accepts;
};

using PropTable = std::vector<PropInfo>;

class Persistent
{
public:
  virtual ~Persistent() = default;
  // The stored properties in storage order, inherited ones first.
  virtual const PropTable& Props() const = 0;
  // The reader calls these around reading the object's properties. A rule that judges one
  // value against another belongs in EndRead (complete: every property was read), so that
  // what a file gives does not depend on which of the two is read first.
  virtual void BeginRead() {}
  virtual void EndRead(bool complete) { (void)complete; }
};

class CollectionItem : public Persistent
{
public:
  explicit CollectionItem(Collection* owner_collection);
  ~CollectionItem() override;
  CollectionItem(const CollectionItem&) = delete;
  CollectionItem& operator=(const CollectionItem&) = delete;

  Collection* GetCollection() const { return collection_; }
  int Index() const;
  virtual void SetIndex(int new_index);
  // Copies this item's settings into dest (the class decides what it knows of dest).
  virtual void AssignTo(CollectionItem& dest) const;
  void Assign(const CollectionItem& src) { src.AssignTo(*this); }

private:
  friend class Collection;
  Collection* collection_;
};

enum class CollectionNotification : std::uint8_t
{
  Added,
  Extracting,
  Deleting
};

class Collection : public Persistent
{
public:
  explicit Collection(Persistent* owner = nullptr) : owner_(owner) {}
  ~Collection() override;
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  Persistent* Owner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  CollectionItem* Item(int i) const;
  // Creates one item of the collection's item class and appends it.
  CollectionItem* Add();
  void Delete(int i);
  void Clear();
  void Move(int from, int to);
  int IndexOf(const CollectionItem* item) const;
  // Whole-list copy: clear, then one new item assigned from each source item.
  virtual void Assign(const Collection& src);

  template <class T> T* ItemAs(int i) const { return dynamic_cast<T*>(Item(i)); }

  // Makes the items of a descendant class in place of the collection's own (the menu
  // renderers turn the pages they copy into renderers this way). Empty: the own class.
  using ItemFactory = std::function<std::unique_ptr<CollectionItem>(Collection*)>;
  void SetItemFactory(ItemFactory factory) { factory_ = std::move(factory); }

  void BeginUpdate() { ++update_count_; }
  void EndUpdate() { --update_count_; }
  // Collections publish nothing of their own unless they override this.
  const PropTable& Props() const override;

protected:
  virtual std::unique_ptr<CollectionItem> NewItem() = 0;
  virtual void Notify(CollectionItem* item, CollectionNotification what) { (void)item, (void)what; }

private:
  friend class CollectionItem;
  void Remove(CollectionItem* item);
  Persistent* owner_;
  ItemFactory factory_;
  std::vector<std::unique_ptr<CollectionItem>> items_;
  int update_count_ = 0;
  bool clearing_ = false;
};

// Table builder: Builder<T>(base table).Int(...).Bool(...).Done()
template <class T> class PropBuilder
{
public:
  explicit PropBuilder(const PropTable& base = {}) : table_(base) {}

  template <class G, class S> PropBuilder& Int(std::string name, G get, S set)
  {
    return Add(
        std::move(name), PropKind::Integer,
        [get](const Persistent& o) { return PropValue{std::int64_t(get(static_cast<const T&>(o)))}; },
        [set](Persistent& o, const PropValue& v) { set(static_cast<T&>(o), std::get<std::int64_t>(v)); });
  }
  template <class G, class S> PropBuilder& Bool(std::string name, G get, S set)
  {
    return Add(
        std::move(name), PropKind::Boolean,
        [get](const Persistent& o) { return PropValue{std::int64_t(get(static_cast<const T&>(o)) ? 1 : 0)}; },
        [set](Persistent& o, const PropValue& v) {
          set(static_cast<T&>(o), std::get<std::int64_t>(v) != 0);
        });
  }
  template <class G, class S>
  PropBuilder& Enum(std::string name, const std::vector<std::string>& names, G get, S set)
  {
    Add(
        std::move(name), PropKind::Enum,
        [get](const Persistent& o) { return PropValue{std::int64_t(get(static_cast<const T&>(o)))}; },
        [set](Persistent& o, const PropValue& v) {
          set(static_cast<T&>(o), int(std::get<std::int64_t>(v)));
        });
    table_.back().enum_names = &names;
    return *this;
  }
  // Sets travel as a bit mask (bit n for element n).
  template <class G, class S>
  PropBuilder& Set(std::string name, const std::vector<std::string>& names, G get, S set)
  {
    Enum(std::move(name), names, get, set);
    table_.back().kind = PropKind::Set;
    return *this;
  }
  template <class G, class S> PropBuilder& Float(std::string name, FloatSize size, G get, S set)
  {
    Add(
        std::move(name), PropKind::Float,
        [get](const Persistent& o) { return PropValue{double(get(static_cast<const T&>(o)))}; },
        [set](Persistent& o, const PropValue& v) { set(static_cast<T&>(o), std::get<double>(v)); });
    table_.back().float_size = size;
    return *this;
  }
  template <class G, class S> PropBuilder& Int64(std::string name, G get, S set)
  {
    return Add(
        std::move(name), PropKind::Int64,
        [get](const Persistent& o) { return PropValue{std::int64_t(get(static_cast<const T&>(o)))}; },
        [set](Persistent& o, const PropValue& v) { set(static_cast<T&>(o), std::get<std::int64_t>(v)); });
  }
  template <class G, class S> PropBuilder& Str(std::string name, G get, S set)
  {
    return Add(
        std::move(name), PropKind::String,
        [get](const Persistent& o) { return PropValue{std::string(get(static_cast<const T&>(o)))}; },
        [set](Persistent& o, const PropValue& v) { set(static_cast<T&>(o), std::get<std::string>(v)); });
  }
  template <class A> PropBuilder& Obj(std::string name, A access)
  {
    PropInfo p;
    p.name = std::move(name);
    p.kind = PropKind::Object;
    p.object = [access](Persistent& o) -> Persistent* { return access(static_cast<T&>(o)); };
    table_.push_back(std::move(p));
    return *this;
  }
  template <class A> PropBuilder& Coll(std::string name, A access)
  {
    Obj(std::move(name), access);
    table_.back().kind = PropKind::Collection;
    return *this;
  }
  PropBuilder& Default(PropValue v)
  {
    table_.back().declared_default = std::move(v);
    return *this;
  }
  PropBuilder& Initial(PropValue v)
  {
    table_.back().initial = std::move(v);
    return *this;
  }
  // The numbers the last property takes: those from low to high, or those test accepts.
  PropBuilder& Range(std::int64_t low, std::int64_t high)
  {
    return Accepts([low, high](std::int64_t v) { return v >= low && v <= high; });
  }
  PropBuilder& Accepts(std::function<bool(std::int64_t)> test)
  {
    table_.back().accepts = std::move(test);
    return *this;
  }
  template <class C> PropBuilder& StoredIf(C cond)
  {
    table_.back().stored = [cond](const Persistent& o) { return cond(static_cast<const T&>(o)); };
    return *this;
  }
  PropTable Done() { return std::move(table_); }

private:
  template <class G, class S> PropBuilder& Add(std::string name, PropKind kind, G g, S s)
  {
    PropInfo p;
    p.name = std::move(name);
    p.kind = kind;
    p.get = std::move(g);
    p.set = std::move(s);
    table_.push_back(std::move(p));
    return *this;
  }
  PropTable table_;
};

const PropInfo* FindProp(const PropTable& table, std::string_view name);

} // namespace qv
