#pragma once
// The two tables of translatable texts: texts of code, found by their English wording, and
// texts of component properties, found by component path, property and index. Each entry
// holds the English text with the revision at which it last changed and the translation of
// the current language with the revision it was made for; the status derived from both
// decides whether the translation may be shown.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A component of a window. The tables only hold it as the place an entry is bound to; the
// windows' side (ui/component_texts.h) reads and writes its properties.
class QObject;

namespace qv {

class TUnicodeIni;
struct Tin_comp_string;

enum TStored_string_status : std::uint8_t
{
  STS_NEW_STRING = 0,
  STS_INVALID = 1,
  STS_NEED_UPDATE = 2,
  STS_NEED_KEY = 3,
  STS_CHECK_UPDATE = 4,
  STS_UP_TO_DATE = 5,
  STS_OBSOLETE = 6,
};
std::string_view StatusDisplayName(TStored_string_status status);

// What a table tells its owner about an entry.
enum TStoredStringAction : std::uint8_t
{
  cnAdded = 0,
  cnExtracting = 1,
  cnDeleting = 2,
};

// The kinds of value a published property holds, as the property access reports them.
enum TTypeKind : std::uint8_t
{
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
};
using TTypeKinds = std::uint32_t;
constexpr TTypeKinds KindBit(TTypeKind kind)
{
  return TTypeKinds{1} << kind;
}

// How a translatable property is read.
enum TPropKind : std::uint8_t
{
  PROP_ORDINAL = 0,
  PROP_FLOAT = 1,
  PROP_TEXT = 2,
  PROP_STRINGS = 3,          // a string list, one text per line
  PROP_STRINGS_ASSTRING = 4, // a string list as one text
  PROP_FONT = 5,
  PROP_CLASS = 6,
  PROP_COLLECTION = 7, // one text per item
  PROP_SET = 8,
};

// A sorted list of names without duplicates, compared without regard to case.
class TSortedNames
{
public:
  TSortedNames() = default;
  TSortedNames(std::initializer_list<std::string_view> names);
  // False when the name was there already.
  bool Add(std::string_view name);
  bool Remove(std::string_view name);
  bool Contains(std::string_view name) const;
  void Clear() { names_.clear(); }
  bool empty() const { return names_.empty(); }
  int Count() const { return static_cast<int>(names_.size()); }
  const std::vector<std::string>& Items() const { return names_; }

private:
  std::vector<std::string> names_;
};

class Tsaved_props;

// One translatable property: which published property of which components holds a text.
// Reading it from a component is the windows' business (ui/component_texts.h: Accept,
// Get_original_value and the other readers take a Tsaved_prop).
struct Tsaved_prop
{
  std::string name;
  TPropKind kind = PROP_ORDINAL;
  // A published property of the same component that must hold CheckValue (when it has one).
  std::string CheckName;
  int CheckValue = 0;
  // For object properties: the sub-property paths read; empty = every published property.
  TSortedNames SubPropNames;
  TSortedNames components;
  // true: components lists components to skip; false: the only components taken.
  bool components_excluded = true;

  // The list this entry belongs to, for its excluded paths.
  const Tsaved_props* collection() const { return owner_; }
  TTypeKinds AllowedKinds() const;
  // Steps 2 and 3 of accepting a component: its path is not excluded and the components
  // list takes it.
  bool TakesPath(std::string_view path) const;

private:
  friend class Tsaved_props;
  const Tsaved_props* owner_ = nullptr;
};

// The translatable properties, with the component paths never translated.
class Tsaved_props
{
public:
  Tsaved_props() = default;
  Tsaved_props(const Tsaved_props& other) { *this = other; }
  Tsaved_props& operator=(const Tsaved_props& other);

  TSortedNames excluded;

  Tsaved_prop& Add(std::string_view name, TPropKind kind, std::string_view check_name = {},
                   int check_value = 0);
  int Count() const { return static_cast<int>(items_.size()); }
  Tsaved_prop& operator[](int index) { return *items_[static_cast<std::size_t>(index)]; }
  const Tsaved_prop& operator[](int index) const { return *items_[static_cast<std::size_t>(index)]; }
  void Clear() { items_.clear(); }
  // Caption, EmptyText, Text, HTMLText, Hint and HTMLHint (when hints show), Items,
  // Strings, Lines, Font (when not inherited).
  void SetDefaultProps();
  // The list of the program's windows: the default one without EmptyText.
  void SetProgramProps();

private:
  std::vector<std::unique_ptr<Tsaved_prop>> items_;
};

// Bob Jenkins' lookup3 hash (hashlittle) of a byte string.
std::uint32_t Lookup3Hash(const void* data, std::size_t length, std::uint32_t initval);
// Keyed hash of a translation's UTF-16LE bytes (lookup3; 0 for an empty text), for
// protected translations.
std::uint32_t TranslationKeyHash(std::string_view text, std::uint32_t seed);

struct TStored_string
{
  std::string original;
  int revision = 0;
  std::string comment;
  bool obsolete = false;
  bool ValidationRequired = false;
  // The current language; not stored with the program.
  std::string locale;
  int locale_rev = 0;
  std::string key;

  TStored_string_status status() const;
  bool KeyValid() const;
  // 8 upper-case hex digits.
  std::string BuildKey() const;
  // Takes a new English text: the revision moves on so that translations turn out of date.
  bool update_original(std::string_view text, int current_revision);
  void clear_localisation()
  {
    locale.clear();
    locale_rev = 0;
    key.clear();
  }
};

struct Tin_code_string : TStored_string
{
  std::string tag;
  bool OkToApply = false;
  const std::string& StringForSorting() const { return original; }
};

// What binding and writing component texts ask of the windows' side, which owns the
// property access (ui/component_texts.h).
class IComponentTexts
{
public:
  virtual ~IComponentTexts() = default;
  // One text a component holds under the property list.
  struct TText
  {
    std::string key; // lookup key of its entry
    std::string text;
    // A string-list line whose associated value marks it as left out of translation.
    bool keep_obsolete = false;
  };
  virtual std::vector<TText> Texts(QObject* component) = 0;
  // The components a component owns, in order.
  virtual std::vector<QObject*> Owned(QObject* component) = 0;
  // The windows of the application.
  virtual std::vector<QObject*> TopLevel() = 0;
  // Writes a text into the property of component that entry stands for.
  virtual bool ApplyText(const Tin_comp_string& entry, QObject* component, const std::string& text) = 0;
  // entry was bound to component.
  virtual void Bound(Tin_comp_string& entry, QObject* component) = 0;
};

struct Tin_comp_string : TStored_string
{
  std::string name;      // component path
  std::string prop_name; // "Caption", "Items", ...
  int prop_index = -1;   // line or item; -1 the whole property
  // The component the entry is bound to while the program runs, and the access to it.
  QObject* source = nullptr;
  IComponentTexts* access = nullptr;
  std::string StringForSorting() const;
  // Splits a lookup key into name, prop_name and prop_index.
  void SetStringForSorting(std::string_view key);
  // Writes text into the bound component; false when unbound or not written.
  bool ApplyText(const std::string& text) const
  {
    return source && access && access->ApplyText(*this, source, text);
  }
  bool restore_original() const { return ApplyText(original); }
};

// The key of a component text: path "." property, then "." index when 0 or more.
std::string ComponentTextKey(std::string_view path, std::string_view prop_name, int index);

// Bucket arithmetic of the key hash: h = rotl(h, 2) xor c over the UTF-16 code units.
inline constexpr std::size_t kStringHashBuckets = 512;
std::uint32_t StoredStringHash(std::string_view key);

// The entries of one table with their lookup hash. Lookup takes the entry whose key was
// set last when two share a key.
class TStoredStringsBase
{
public:
  TStoredStringsBase() = default;
  TStoredStringsBase(const TStoredStringsBase&) = default;
  TStoredStringsBase& operator=(const TStoredStringsBase&) = default;
  virtual ~TStoredStringsBase() = default;
  // The class name of the entries ("Tin_code_string", "Tin_comp_string").
  virtual std::string_view MyItemClass() const = 0;
  // Told of every entry added, extracted or deleted.
  std::function<void(TStoredStringsBase& sender, TStored_string& item, TStoredStringAction action)> OnNotify;

protected:
  void Notify(TStored_string& item, TStoredStringAction action)
  {
    if (OnNotify) OnNotify(*this, item, action);
  }
};

template <class Entry> class TStored_Strings : public TStoredStringsBase
{
public:
  TStored_Strings() = default;
  // A copy tells the same owner; an assignment keeps the owner it has.
  TStored_Strings(const TStored_Strings& other) : TStoredStringsBase(other) { *this = other; }
  TStored_Strings& operator=(const TStored_Strings& other);
  TStored_Strings(TStored_Strings&&) noexcept = default;
  TStored_Strings& operator=(TStored_Strings&&) noexcept = default;

  int Count() const { return static_cast<int>(items_.size()); }
  Entry& operator[](int index) { return *items_[static_cast<std::size_t>(index)]; }
  const Entry& operator[](int index) const { return *items_[static_cast<std::size_t>(index)]; }

  Entry* Find(std::string_view key) const;
  int IndexOf(const Entry* entry) const;
  Entry& Find_or_add(std::string_view key, bool* found = nullptr);
  Entry& direct_add(std::string_view key);
  Entry* Find_original(std::string_view text) const;
  // Changes an entry's key, moving it in the hash.
  void Rekey(Entry& entry, std::string_view key);

  int Getstatus_count(TStored_string_status status) const;
  int Getstatuses_count(std::initializer_list<TStored_string_status> statuses) const;
  // Deletes the obsolete entries; answers their number.
  int remove_obsolete();
  void Set_obsolete(bool value);
  void clear_localisation();
  void Clear();

  int nb_valid_locales = 0;

protected:
  static std::string KeyOf(const Entry& entry) { return std::string(entry.StringForSorting()); }
  static void SetKey(Entry& entry, std::string_view key);
  void HashAdd(std::string_view key, Entry* entry);
  void HashRemove(std::string_view key, const Entry* entry);
  void Rehash();

  std::vector<std::unique_ptr<Entry>> items_;
  std::array<std::vector<std::pair<std::string, Entry*>>, kStringHashBuckets> buckets_;
};

class Tin_code_strings : public TStored_Strings<Tin_code_string>
{
public:
  std::string_view MyItemClass() const override { return "Tin_code_string"; }
  void Save(TUnicodeIni& ini, bool with_locale) const;
  void Save_original(TUnicodeIni& ini) const { Save(ini, false); }
  // Reads the translations of a locale file; unknown texts are added (obsolete) only when
  // for_edition, else skipped.
  void Load(const TUnicodeIni& ini, bool for_edition);
  // Replaces the table with the entries of an originals file.
  void Load_original(const TUnicodeIni& ini);
  // Whether each translation may be shown; answers how many may.
  int update_locale(bool force);
  void restore_original();
};

class Tin_comps_strings : public TStored_Strings<Tin_comp_string>
{
public:
  // Writes text into the component an entry stands for; true when written.
  using Writer = std::function<bool(const Tin_comp_string&, const std::string& text)>;

  std::string_view MyItemClass() const override { return "Tin_comp_string"; }
  void Save(TUnicodeIni& ini, bool with_locale) const;
  void Save_original(TUnicodeIni& ini) const { Save(ini, false); }
  // in_code receives, in edit mode, translations of texts that moved from a component
  // into code.
  void Load(const TUnicodeIni& ini, bool for_edition, Tin_code_strings* in_code = nullptr);
  void Load_original(const TUnicodeIni& ini);
  // Writes the translation (or, when it may not be shown, the original) through writer,
  // else into the bound components.
  int update_locale(bool force, const Writer& writer = {});
  // Writes every original back and forgets the translations.
  void restore_original(const Writer& writer = {});
  bool find_component(std::string_view name) const;
  // Unbinds every entry bound to the component; answers their number.
  int Remove_component_ref(const QObject* component);
};

// Appends the pieces of text between separators; answers their number.
int split_text(std::string_view text, char separator, std::vector<std::string>& list);

// The tables as the repository keeps them: tab-separated lines, "revision, tag, original"
// for texts of code and "revision, key, original" for texts of components, with \t, \n,
// \r and \\ escaped. Lines starting with '#' are comments.
std::string EscapeTableField(std::string_view text);
std::string UnescapeTableField(std::string_view text);
void ReadInCodeTable(std::string_view tsv, Tin_code_strings& table);
void ReadInCompsTable(std::string_view tsv, Tin_comps_strings& table);
std::string WriteInCodeTable(const Tin_code_strings& table);
std::string WriteInCompsTable(const Tin_comps_strings& table);

} // namespace qv
