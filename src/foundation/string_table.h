#pragma once
// The two tables of translatable texts: texts of code, found by their English wording, and
// texts of component properties, found by component path, property and index. Each entry
// holds the English text with the revision at which it last changed and the translation of
// the current language with the revision it was made for; the status derived from both
// decides whether the translation may be shown.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class TUnicodeIni;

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

struct Tin_comp_string : TStored_string
{
  std::string name;      // component path
  std::string prop_name; // "Caption", "Items", ...
  int prop_index = -1;   // line or item; -1 the whole property
  std::string StringForSorting() const;
  // Splits a lookup key into name, prop_name and prop_index.
  void SetStringForSorting(std::string_view key);
};

// The key of a component text: path "." property, then "." index when 0 or more.
std::string ComponentTextKey(std::string_view path, std::string_view prop_name, int index);

// Bucket arithmetic of the key hash: h = rotl(h, 2) xor c over the UTF-16 code units.
inline constexpr std::size_t kStringHashBuckets = 512;
std::uint32_t StoredStringHash(std::string_view key);

// The entries of one table with their lookup hash. Lookup takes the entry whose key was
// set last when two share a key.
template <class Entry> class TStored_Strings
{
public:
  TStored_Strings() = default;
  TStored_Strings(const TStored_Strings& other) { *this = other; }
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

  void Save(TUnicodeIni& ini, bool with_locale) const;
  void Save_original(TUnicodeIni& ini) const { Save(ini, false); }
  // in_code receives, in edit mode, translations of texts that moved from a component
  // into code.
  void Load(const TUnicodeIni& ini, bool for_edition, Tin_code_strings* in_code = nullptr);
  void Load_original(const TUnicodeIni& ini);
  // Writes the translation (or, when it may not be shown, the original) through writer.
  int update_locale(bool force, const Writer& writer);
  // Writes every original back and forgets the translations.
  void restore_original(const Writer& writer);
  bool find_component(std::string_view name) const;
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
