/*
 * Keeps the program's texts with their translations in two tables, one keyed by the original text
 * and one by component path. Load_original fills a table, Load lays a locale file over it, and
 * update_locale marks or writes the translations whose status allows it. The revisions of original
 * and translation decide that status. Each table owns its entries in items_, while buckets_ holds
 * copied keys with plain pointers to them, so a key change or removal must update both. Lists of
 * property names and rules, and a tab-separated form of the tables, complete the code.
 */
#include "foundation/string_table.h"

#include "foundation/locale_file.h"
#include "foundation/quoted_literals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

// Mixed into the seed of the translation keys, so that a key made for one revision
// never matches another.
constexpr std::uint32_t kKeySeedConstant = 0x51A7E5C3u;

// k must lie between 1 and 31, because a shift by 32 bits is undefined.
constexpr std::uint32_t Rot(std::uint32_t x, int k)
{
  return (x << k) | (x >> (32 - k));
}

// Bob Jenkins' lookup3 (hashlittle), byte by byte.
std::uint32_t HashLittle(const unsigned char* k, std::size_t length, std::uint32_t initval)
{
  std::uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + static_cast<std::uint32_t>(length) + initval;
  auto mix = [&] {
    a -= c, a ^= Rot(c, 4), c += b;
    b -= a, b ^= Rot(a, 6), a += c;
    c -= b, c ^= Rot(b, 8), b += a;
    a -= c, a ^= Rot(c, 16), c += b;
    b -= a, b ^= Rot(a, 19), a += c;
    c -= b, c ^= Rot(b, 4), b += a;
  };
  // Puts the lowest byte first whatever the machine's byte order, so hashes agree between
  // platforms: the bytes 01 02 give 0x0201.
  auto word = [](const unsigned char* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
  };
  // The test is "greater than", so the last 1 to 12 bytes stay for the closing steps; a 12-byte
  // text never enters the loop.
  while (length > 12) {
    a += word(k, 4);
    b += word(k + 4, 4);
    c += word(k + 8, 4);
    mix();
    length -= 12;
    k += 12;
  }
  // Only an empty input gets here with nothing left, and it returns the start value unmixed.
  if (length == 0) return c;
  // Missing tail bytes count as zero. Of 5 bytes, four go into a and one into b, while c keeps its
  // value.
  a += word(k, std::min<std::size_t>(length, 4));
  if (length > 4) b += word(k + 4, std::min<std::size_t>(length - 4, 4));
  if (length > 8) c += word(k + 8, length - 8);
  c ^= b, c -= Rot(b, 14);
  a ^= c, a -= Rot(c, 11);
  b ^= a, b -= Rot(a, 25);
  c ^= b, c -= Rot(b, 16);
  a ^= c, a -= Rot(c, 4);
  b ^= a, b -= Rot(a, 14);
  c ^= b, c -= Rot(b, 24);
  return c;
}

// Save and the loaders must build the same names: index 26 with "_INCODE" gives "001A_INCODE".
// Four digits are a minimum, and larger indexes simply grow longer.
std::string SectionName(int index, const char* suffix)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04X%s", static_cast<unsigned>(index), suffix);
  return buf;
}

// The entries a table of the file announces: each has a section of its own, so a count
// beyond the file's sections (a damaged file) reads no further than they go.
long long EntryCount(const TUnicodeIni& ini, std::string_view count_key)
{
  // A negative count passes through, and the callers' loops then do not run.
  const long long count = ini.ReadInteger("Global", count_key, 0);
  return std::min(count, static_cast<long long>(ini.Sections().size()));
}

bool ReadsAsIndex(std::string_view text, int& value)
{
  // Nine digits at most keep the number within an int, as 999999999 still fits. On failure value
  // is left as it was.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::atoi(std::string(text).c_str());
  return true;
}

// What every stored text keeps after its own fields: the obsolete mark and, in a locale
// file, the translation with its revision and key, else the protection.
void SaveStoredState(TUnicodeIni& ini, const std::string& s, const TStored_string& e, bool with_locale)
{
  // A file of originals states the mark for every entry; a locale file writes it only when it is
  // set.
  if (!with_locale || e.obsolete) ini.WriteInteger(s, "obsolete", e.obsolete ? 1 : 0);
  if (with_locale) {
    ini.Write(s, "locale", quote_string(e.locale));
    ini.WriteInteger(s, "locale_rev", e.locale_rev);
    if (e.ValidationRequired) ini.Write(s, "key", e.key);
  } else {
    ini.WriteInteger(s, "protected", e.ValidationRequired ? 1 : 0);
  }
}

} // namespace

std::uint32_t Lookup3Hash(const void* data, std::size_t length, std::uint32_t initval)
{
  return HashLittle(static_cast<const unsigned char*>(data), length, initval);
}

std::string_view StatusDisplayName(TStored_string_status status)
{
  switch (status) {
  case STS_NEW_STRING:
    return "new";
  case STS_INVALID:
    return "invalid";
  case STS_NEED_UPDATE:
    return "need update";
  case STS_NEED_KEY:
    return "unverified";
  case STS_CHECK_UPDATE:
    return "Check string";
  case STS_UP_TO_DATE:
    return "up to date";
  case STS_OBSOLETE:
    return "unused";
  }
  return {};
}

std::uint32_t TranslationKeyHash(std::string_view text, std::uint32_t seed)
{
  // An empty text gives 0 whatever the seed is.
  if (text.empty()) return 0;
  std::u16string units = Utf16FromUtf8(text);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  // Hashes UTF-16 units with the low byte first, so "A" is hashed as the bytes 41 00. Changing
  // this layout would make every issued key invalid.
  for (char16_t c : units) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return HashLittle(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), seed);
}

// The order of the tests ranks the states. With revision 5, a locale_rev of 4 gives
// STS_NEED_UPDATE and 6 gives STS_CHECK_UPDATE; the key and the format signature are looked at
// only when both are 5. A locale_rev of 0 means there is no translation yet.
TStored_string_status TStored_string::status() const
{
  if (obsolete) return STS_OBSOLETE;
  if (locale_rev == 0) return STS_NEW_STRING;
  if (locale_rev < revision) return STS_NEED_UPDATE;
  if (locale_rev > revision) return STS_CHECK_UPDATE;
  if (!KeyValid()) return STS_NEED_KEY;
  return same_format_signature(locale, original) ? STS_UP_TO_DATE : STS_INVALID;
}

bool TStored_string::KeyValid() const
{
  if (!ValidationRequired) return true;
  // Eight hex digits are the most a 32-bit hash needs; a longer text is refused before it is
  // converted.
  if (key.empty() || key.size() > 8) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(key.c_str(), &end, 16);
  // Refuses a key with anything after its hex digits.
  if (*end != '\0') return false;
  // Numbers are compared, not texts, so lower-case digits or dropped leading zeros still match
  // what BuildKey writes.
  return static_cast<std::uint32_t>(v) ==
         TranslationKeyHash(locale, static_cast<std::uint32_t>(locale_rev) ^ kKeySeedConstant);
}

// Must use the same seed as KeyValid, or fresh keys would be refused. The key is only returned;
// storing it in the entry is left to the caller.
std::string TStored_string::BuildKey() const
{
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X",
                TranslationKeyHash(locale, static_cast<std::uint32_t>(locale_rev) ^ kKeySeedConstant));
  return buf;
}

// The revision moves only when the text really differs. A translation made for an older revision
// then reports STS_NEED_UPDATE, while an unchanged text keeps its translation current.
bool TStored_string::update_original(std::string_view text, int current_revision)
{
  if (text == original) return false;
  original = text;
  revision = current_revision;
  return true;
}

// Joins the parts with dots: "Form.List", "Items" and 2 give "Form.List.Items.2", and a negative
// index adds nothing. SetStringForSorting takes such keys apart again.
std::string ComponentTextKey(std::string_view path, std::string_view prop_name, int index)
{
  if (path.empty()) return {};
  std::string key(path);
  key += '.';
  key += prop_name;
  if (index >= 0) key += "." + std::to_string(index);
  return key;
}

std::string Tin_comp_string::StringForSorting() const
{
  return ComponentTextKey(name, prop_name, prop_index);
}

void Tin_comp_string::SetStringForSorting(std::string_view key)
{
  std::size_t dot = key.rfind('.');
  // Without a dot the whole key is the name, and the property fields keep their former values.
  if (dot == std::string_view::npos) {
    name = key;
    return;
  }
  std::string_view rest = key.substr(0, dot);
  std::string_view last = key.substr(dot + 1);
  int index = -1;
  // A last part made of digits is an index, so the property stands before it: "Form.List.Items.2"
  // gives name "Form.List", property "Items", index 2. With "Form.List.Caption" the last part is
  // the property itself and the index becomes -1.
  if (ReadsAsIndex(last, index)) {
    prop_index = index;
    std::size_t dot2 = rest.rfind('.');
    if (dot2 == std::string_view::npos) {
      prop_name.clear();
      name = rest;
    } else {
      prop_name = rest.substr(dot2 + 1);
      name = rest.substr(0, dot2);
    }
  } else {
    prop_name = last;
    prop_index = -1;
    name = rest;
  }
}

// Rotates before mixing in each UTF-16 unit, so the order of the characters counts: "AB" goes from
// 0x41 to 0x104, then XOR 0x42 gives 0x146.
std::uint32_t StoredStringHash(std::string_view key)
{
  std::uint32_t h = 0;
  for (char16_t c : Utf16FromUtf8(key))
    h = Rot(h, 2) ^ c;
  return h;
}

// --- the table ------------------------------------------------------------------------

template <class Entry> TStored_Strings<Entry>& TStored_Strings<Entry>::operator=(const TStored_Strings& other)
{
  // Assigning a table to itself would otherwise destroy the entries before they are copied.
  if (this == &other) return *this;
  items_.clear();
  for (const auto& e : other.items_)
    items_.push_back(std::make_unique<Entry>(*e));
  nb_valid_locales = other.nb_valid_locales;
  // The entries are fresh copies at new addresses, so the buckets must be filled again from them.
  Rehash();
  return *this;
}

// Sets only the key fields: the original for a text of code, the path, property and index for a
// component's. The buckets are not touched, which is why the callers add the hash pair themselves.
template <class Entry> void TStored_Strings<Entry>::SetKey(Entry& entry, std::string_view key)
{
  if constexpr (std::is_same_v<Entry, Tin_code_string>)
    entry.original = key;
  else
    entry.SetStringForSorting(key);
}

template <class Entry> void TStored_Strings<Entry>::HashAdd(std::string_view key, Entry* entry)
{
  buckets_[StoredStringHash(key) % kStringHashBuckets].emplace_back(std::string(key), entry);
}

template <class Entry> void TStored_Strings<Entry>::HashRemove(std::string_view key, const Entry* entry)
{
  auto& bucket = buckets_[StoredStringHash(key) % kStringHashBuckets];
  // Searches from the end, where the newest pairs are, and compares the entry's address rather
  // than its key. Another entry with the same key therefore keeps its pair.
  for (auto it = bucket.end(); it != bucket.begin();) {
    --it;
    if (it->second == entry) {
      bucket.erase(it);
      return;
    }
  }
}

// Pairs are added in table order, so of several entries with one key Find then returns the last
// one in the table.
template <class Entry> void TStored_Strings<Entry>::Rehash()
{
  for (auto& b : buckets_)
    b.clear();
  for (const auto& e : items_)
    HashAdd(KeyOf(*e), e.get());
}

template <class Entry> Entry* TStored_Strings<Entry>::Find(std::string_view key) const
{
  // The hash only picks the bucket; the full, case-sensitive key decides, since different keys can
  // share a bucket.
  const auto& bucket = buckets_[StoredStringHash(key) % kStringHashBuckets];
  // The newest pair stands at the head of the chain.
  for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
    if (it->first == key) return it->second;
  return nullptr;
}

template <class Entry> int TStored_Strings<Entry>::IndexOf(const Entry* entry) const
{
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == entry) return static_cast<int>(i);
  return -1;
}

// Does not look for an existing entry, so a repeated key makes a second entry that hides the first
// from Find. The reference stays good while the table grows, because each entry has its own
// allocation.
template <class Entry> Entry& TStored_Strings<Entry>::direct_add(std::string_view key)
{
  items_.push_back(std::make_unique<Entry>());
  Entry& e = *items_.back();
  SetKey(e, key);
  // Hashes the key as the entry reports it, because HashRemove later looks for the pair under
  // KeyOf too.
  HashAdd(KeyOf(e), &e);
  // At this point the entry holds just its key; callers fill in the other fields after direct_add
  // returns.
  Notify(e, cnAdded);
  return e;
}

template <class Entry> Entry& TStored_Strings<Entry>::Find_or_add(std::string_view key, bool* found)
{
  Entry* e = Find(key);
  if (found) *found = e != nullptr;
  return e ? *e : direct_add(key);
}

// Goes through the table in order and returns the first match. Several components can share one
// original, and the buckets of the component table cannot help here as they go by path.
template <class Entry> Entry* TStored_Strings<Entry>::Find_original(std::string_view text) const
{
  for (const auto& e : items_)
    if (e->original == text) return e.get();
  return nullptr;
}

template <class Entry> void TStored_Strings<Entry>::Rekey(Entry& entry, std::string_view key)
{
  // Must come before SetKey: the old key is needed to find the bucket that holds the pair.
  HashRemove(KeyOf(entry), &entry);
  SetKey(entry, key);
  HashAdd(KeyOf(entry), &entry);
}

// Each status is worked out afresh from the entry's fields, so the count follows edits without any
// refresh.
template <class Entry> int TStored_Strings<Entry>::Getstatus_count(TStored_string_status status) const
{
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [&](const auto& e) { return e->status() == status; }));
}

template <class Entry>
int TStored_Strings<Entry>::Getstatuses_count(std::initializer_list<TStored_string_status> statuses) const
{
  return static_cast<int>(std::count_if(items_.begin(), items_.end(), [&](const auto& e) {
    return std::find(statuses.begin(), statuses.end(), e->status()) != statuses.end();
  }));
}

template <class Entry> int TStored_Strings<Entry>::remove_obsolete()
{
  auto before = items_.size();
  std::erase_if(items_, [this](auto& e) {
    if (!e->obsolete) return false;
    // Listeners are told while the entry still exists; it is freed once the predicate has
    // returned.
    Notify(*e, cnDeleting);
    return true;
  });
  int removed = static_cast<int>(before - items_.size());
  // Until this runs the buckets still point at the freed entries, so nothing may call Find in
  // between.
  if (removed) Rehash();
  return removed;
}

template <class Entry> void TStored_Strings<Entry>::Set_obsolete(bool value)
{
  for (auto& e : items_)
    e->obsolete = value;
}

template <class Entry> void TStored_Strings<Entry>::clear_localisation()
{
  for (auto& e : items_)
    e->clear_localisation();
}

template <class Entry> void TStored_Strings<Entry>::Clear()
{
  // Every entry is announced before the first one is freed.
  for (auto& e : items_)
    Notify(*e, cnDeleting);
  items_.clear();
  Rehash();
}

// The member bodies are in this source file, so a table of another entry type needs its own line
// here, or its users will not link.
template class TStored_Strings<Tin_code_string>;
template class TStored_Strings<Tin_comp_string>;

// --- texts of code -----------------------------------------------------------------------

void Tin_code_strings::Save(TUnicodeIni& ini, bool with_locale) const
{
  ini.WriteInteger("Global", "Tin_code_string_count", Count());
  // Sections are numbered by position, which may change between saves. Load therefore matches
  // entries by original text and not by section number.
  for (int i = 0; i < Count(); ++i) {
    const auto& e = (*this)[i];
    std::string s = SectionName(i, "_INCODE");
    ini.Write(s, "original", quote_string(e.original));
    ini.WriteInteger(s, "revision", e.revision);
    // A file of originals always carries tag and comment, while a locale file leaves out empty
    // ones.
    if (!with_locale || !e.tag.empty()) ini.Write(s, "tag", quote_string(e.tag));
    if (!with_locale || !e.comment.empty()) ini.Write(s, "comment", quote_string(e.comment));
    SaveStoredState(ini, s, e, with_locale);
  }
}

void Tin_code_strings::Load(const TUnicodeIni& ini, bool for_edition)
{
  // Runs first, so that texts the new file does not mention do not keep the translation of the
  // locale loaded before.
  clear_localisation();
  const long long count = EntryCount(ini, "Tin_code_string_count");
  for (long long i = 0; i < count; ++i) {
    std::string s = SectionName(static_cast<int>(i), "_INCODE");
    if (!ini.HasSection(s)) continue;
    std::string original = unquote_string(ini.ReadString(s, "original"));
    Tin_code_string* e = Find(original);
    if (!e) {
      // Texts the table does not know are dropped in normal use. For edition they are added and
      // marked obsolete, so that their translations can still be seen and saved.
      if (!for_edition) continue;
      e = &direct_add(original);
      e->tag = unquote_string(ini.ReadString(s, "tag"));
      e->comment = unquote_string(ini.ReadString(s, "comment"));
      e->revision = static_cast<int>(ini.ReadInteger(s, "revision", 0));
      e->ValidationRequired = ini.ReadInteger(s, "protected", 0) != 0;
      e->obsolete = true;
    }
    e->locale = unquote_string(ini.ReadString(s, "locale"));
    e->locale_rev = static_cast<int>(ini.ReadInteger(s, "locale_rev", 0));
    // For a known text the table's own entry decides whether a key is needed, not the locale file.
    if (e->ValidationRequired) e->key = ini.ReadString(s, "key");
  }
}

void Tin_code_strings::Load_original(const TUnicodeIni& ini)
{
  Clear();
  const long long count = EntryCount(ini, "Tin_code_string_count");
  for (long long i = 0; i < count; ++i) {
    std::string s = SectionName(static_cast<int>(i), "_INCODE");
    std::string original = unquote_string(ini.ReadString(s, "original"));
    // The original is the key of this table, so a section without one cannot be stored.
    if (original.empty()) continue;
    auto& e = direct_add(original);
    e.tag = unquote_string(ini.ReadString(s, "tag"));
    e.comment = unquote_string(ini.ReadString(s, "comment"));
    e.revision = static_cast<int>(ini.ReadInteger(s, "revision", 0));
    e.obsolete = ini.ReadInteger(s, "obsolete", 0) != 0;
    e.ValidationRequired = ini.ReadInteger(s, "protected", 0) != 0;
  }
}

// Only marks the entries; no text is written anywhere. With force every entry is marked and
// counted, whatever its status, so the count then equals the size of the table.
int Tin_code_strings::update_locale(bool force)
{
  nb_valid_locales = 0;
  for (auto& e : items_) {
    e->OkToApply = force || e->status() == STS_UP_TO_DATE;
    if (e->OkToApply) ++nb_valid_locales;
  }
  return nb_valid_locales;
}

// Translations are dropped, not just hidden; showing them again takes a new Load followed by
// update_locale.
void Tin_code_strings::restore_original()
{
  for (auto& e : items_) {
    e->locale.clear();
    e->locale_rev = 0;
    e->OkToApply = false;
  }
  nb_valid_locales = 0;
}

// --- texts of components -----------------------------------------------------------------

void Tin_comps_strings::Save(TUnicodeIni& ini, bool with_locale) const
{
  ini.WriteInteger("Global", "Tin_comp_string_count", Count());
  for (int i = 0; i < Count(); ++i) {
    const auto& e = (*this)[i];
    std::string s = SectionName(i, "_INCOMP");
    // The path, property and index joined by dots; Load looks the entry up by exactly this text.
    ini.Write(s, "control", e.StringForSorting());
    ini.Write(s, "original", quote_string(e.original));
    ini.WriteInteger(s, "revision", e.revision);
    if (!with_locale || !e.comment.empty()) ini.Write(s, "comment", quote_string(e.comment));
    SaveStoredState(ini, s, e, with_locale);
  }
}

// When in_code is given, its own Load has to come first: that call starts with clear_localisation
// and would undo translations handed over here.
void Tin_comps_strings::Load(const TUnicodeIni& ini, bool for_edition, Tin_code_strings* in_code)
{
  clear_localisation();
  const long long count = EntryCount(ini, "Tin_comp_string_count");
  for (long long i = 0; i < count; ++i) {
    std::string s = SectionName(static_cast<int>(i), "_INCOMP");
    if (!ini.HasSection(s)) continue;
    std::string control = ini.ReadString(s, "control");
    std::string locale = unquote_string(ini.ReadString(s, "locale"));
    int locale_rev = static_cast<int>(ini.ReadInteger(s, "locale_rev", 0));
    if (Tin_comp_string* e = Find(control)) {
      e->locale = locale;
      e->locale_rev = locale_rev;
      if (e->ValidationRequired) e->key = ini.ReadString(s, "key");
      continue;
    }
    // Everything below serves edition only; in normal use a component text that is no longer known
    // is ignored.
    if (!for_edition) continue;
    std::string original = unquote_string(ini.ReadString(s, "original"));
    int revision = static_cast<int>(ini.ReadInteger(s, "revision", 0));
    // A text that moved from a component into code keeps its translation.
    if (Tin_code_string* c = in_code ? in_code->Find(original) : nullptr) {
      c->locale = locale;
      // The two entries count revisions separately, so only the relation is carried over. With a
      // component revision of 5 and a code revision of 9, a locale_rev of 4 becomes 8, 5 becomes 9
      // and 6 becomes 10, and the translation stays outdated, current or ahead as it was.
      c->locale_rev = locale_rev < revision   ? c->revision - 1
                      : locale_rev > revision ? c->revision + 1
                                              : c->revision;
      if (c->ValidationRequired) c->key = ini.ReadString(s, "key");
      continue;
    }
    auto& e = direct_add(control);
    e.original = original;
    e.comment = unquote_string(ini.ReadString(s, "comment"));
    e.revision = revision;
    e.ValidationRequired = ini.ReadInteger(s, "protected", 0) != 0;
    e.locale = locale;
    e.locale_rev = locale_rev;
    e.key = ini.ReadString(s, "key");
    // No component text or code text claimed this entry, so it is kept as unused along with its
    // translation.
    e.obsolete = true;
  }
}

void Tin_comps_strings::Load_original(const TUnicodeIni& ini)
{
  Clear();
  const long long count = EntryCount(ini, "Tin_comp_string_count");
  for (long long i = 0; i < count; ++i) {
    std::string s = SectionName(static_cast<int>(i), "_INCOMP");
    std::string control = ini.ReadString(s, "control");
    // An entry without a path could not be found again by Load.
    if (control.empty()) continue;
    auto& e = direct_add(control);
    e.original = unquote_string(ini.ReadString(s, "original"));
    e.comment = unquote_string(ini.ReadString(s, "comment"));
    e.revision = static_cast<int>(ini.ReadInteger(s, "revision", 0));
    e.obsolete = ini.ReadInteger(s, "obsolete", 0) != 0;
    e.ValidationRequired = ini.ReadInteger(s, "protected", 0) != 0;
  }
}

// Writes every entry, not just the translated ones: a text without a current translation gets its
// original back, so nothing of the previous language stays on screen. A writer, when given, takes
// the place of ApplyText.
int Tin_comps_strings::update_locale(bool force, const Writer& writer)
{
  nb_valid_locales = 0;
  for (auto& e : items_) {
    bool show = force || e->status() == STS_UP_TO_DATE;
    const std::string& text = show ? e->locale : e->original;
    bool written = writer ? writer(*e, text) : e->ApplyText(text);
    // An original that was written does not count, nor does a translation whose write failed.
    if (show && written) ++nb_valid_locales;
  }
  return nb_valid_locales;
}

void Tin_comps_strings::restore_original(const Writer& writer)
{
  for (auto& e : items_) {
    if (writer)
      writer(*e, e->original);
    else
      e->restore_original();
    e->locale.clear();
    e->locale_rev = 0;
  }
  nb_valid_locales = 0;
}

// Detaches entries from a component, which has to happen before it is destroyed, as source and
// access would otherwise dangle. The entries keep their texts and translations. A null component
// matches nothing, so entries already detached are not counted. Returns the number detached.
int Tin_comps_strings::Remove_component_ref(const QObject* component)
{
  int n = 0;
  for (auto& e : items_)
    if (component && e->source == component) {
      e->source = nullptr;
      e->access = nullptr;
      ++n;
    }
  return n;
}

// Compares whole names and ignores case for A to Z only; other characters must match byte for
// byte.
bool Tin_comps_strings::find_component(std::string_view name) const
{
  auto lower = [](std::string_view t) {
    std::string s(t);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  std::string n = lower(name);
  return std::any_of(items_.begin(), items_.end(), [&](const auto& e) { return lower(e->name) == n; });
}

// --- the translatable properties ------------------------------------------------------

namespace {

// Sets the order of TSortedNames. Letters A to Z are folded, bytes compare as unsigned, and a name
// that begins another comes first: "Text" stands before "TextHint". Add, Remove and Contains must
// all search by this same order, or the binary search would miss names.
int CompareNoCase(std::string_view a, std::string_view b)
{
  auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char x = l(a[i]), y = l(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

} // namespace

TSortedNames::TSortedNames(std::initializer_list<std::string_view> names)
{
  // Going through Add lets the list come in any order and with repeats.
  for (auto n : names)
    Add(n);
}

bool TSortedNames::Add(std::string_view name)
{
  auto it =
      std::lower_bound(names_.begin(), names_.end(), name,
                       [](const std::string& a, std::string_view b) { return CompareNoCase(a, b) < 0; });
  // A name differing only in case counts as present, and the first spelling stays: after
  // "Caption", adding "caption" returns false.
  if (it != names_.end() && CompareNoCase(*it, name) == 0) return false;
  names_.insert(it, std::string(name));
  return true;
}

bool TSortedNames::Remove(std::string_view name)
{
  auto it =
      std::lower_bound(names_.begin(), names_.end(), name,
                       [](const std::string& a, std::string_view b) { return CompareNoCase(a, b) < 0; });
  // lower_bound gives the first name not below the wanted one, which may be a different name, so
  // equality has to be checked before erasing.
  if (it == names_.end() || CompareNoCase(*it, name) != 0) return false;
  names_.erase(it);
  return true;
}

bool TSortedNames::Contains(std::string_view name) const
{
  auto it =
      std::lower_bound(names_.begin(), names_.end(), name,
                       [](const std::string& a, std::string_view b) { return CompareNoCase(a, b) < 0; });
  return it != names_.end() && CompareNoCase(*it, name) == 0;
}

// Returns one bit for each property type that a rule may be used with. A kind outside the enum
// gives 0, which admits no type.
TTypeKinds Tsaved_prop::AllowedKinds() const
{
  switch (kind) {
  case PROP_ORDINAL:
    return KindBit(tkInteger) | KindBit(tkEnumeration) | KindBit(tkInt64);
  case PROP_FLOAT:
    return KindBit(tkFloat);
  case PROP_TEXT:
    return KindBit(tkChar) | KindBit(tkString) | KindBit(tkLString) | KindBit(tkWChar) | KindBit(tkWString) |
           KindBit(tkVariant) | KindBit(tkUString);
  case PROP_STRINGS:
  case PROP_STRINGS_ASSTRING:
  case PROP_FONT:
  case PROP_CLASS:
  case PROP_COLLECTION:
    return KindBit(tkClass);
  case PROP_SET:
    return KindBit(tkSet);
  }
  return 0;
}

bool Tsaved_prop::TakesPath(std::string_view path) const
{
  if (path.empty()) return false;
  // The owner's list bars a path for all of its rules, whatever the rule's own list says.
  if (owner_ && owner_->excluded.Contains(path)) return false;
  // The flag turns the list around: when it is false only listed paths pass, when it is true all
  // but the listed ones do. An empty list therefore takes nothing or everything, depending on the
  // flag.
  return components.Contains(path) != components_excluded;
}

Tsaved_props& Tsaved_props::operator=(const Tsaved_props& other)
{
  if (this == &other) return *this;
  excluded = other.excluded;
  items_.clear();
  for (const auto& p : other.items_) {
    items_.push_back(std::make_unique<Tsaved_prop>(*p));
    // Each copied rule must point at this table, since TakesPath reads the excluded list through
    // owner_.
    items_.back()->owner_ = this;
  }
  return *this;
}

// The returned reference stays good while more rules are added, because each rule is allocated on
// its own; Clear or an assignment to the table ends it.
Tsaved_prop& Tsaved_props::Add(std::string_view name, TPropKind kind, std::string_view check_name,
                               int check_value)
{
  auto p = std::make_unique<Tsaved_prop>();
  p->name = name;
  p->kind = kind;
  p->CheckName = check_name;
  p->CheckValue = check_value;
  p->owner_ = this;
  items_.push_back(std::move(p));
  return *items_.back();
}

void Tsaved_props::SetDefaultProps()
{
  Clear();
  Add("Caption", PROP_TEXT);
  Add("EmptyText", PROP_TEXT);
  Add("Text", PROP_TEXT);
  Add("HTMLText", PROP_STRINGS_ASSTRING);
  Add("Hint", PROP_TEXT, "ShowHint", 1);
  Add("HTMLHint", PROP_TEXT, "ShowHint", 1);
  Add("Items", PROP_STRINGS);
  Add("Strings", PROP_STRINGS);
  Add("Lines", PROP_STRINGS);
  Add("Font", PROP_FONT, "ParentFont", 0);
}

void Tsaved_props::SetProgramProps()
{
  SetDefaultProps();
  // Erases by position, so it relies on SetDefaultProps adding EmptyText second. A rule put in
  // before it there would make this drop the wrong one.
  items_.erase(items_.begin() + 1); // EmptyText
}

// Appends to the list without clearing it and returns how many parts were added. Empty parts are
// kept: "a,,b" split at ',' gives three and "a," gives two, but an empty text gives none.
int split_text(std::string_view text, char separator, std::vector<std::string>& list)
{
  if (text.empty()) return 0;
  int n = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t next = text.find(separator, pos);
    list.emplace_back(text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    ++n;
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return n;
}

// --- the repository's form ---------------------------------------------------------------

std::string EscapeTableField(std::string_view text)
{
  // The backslash is escaped as well, so a text that really contains a backslash followed by n is
  // not read back as a line break.
  std::string out;
  for (char c : text) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string UnescapeTableField(std::string_view text)
{
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char n = text[++i];
    // After t, n and r, any other character stands for itself, which also turns a doubled
    // backslash into one.
    out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
  }
  return out;
}

namespace {

template <class F> void ForEachRow(std::string_view tsv, F&& row)
{
  std::size_t pos = 0;
  while (pos < tsv.size()) {
    std::size_t end = tsv.find('\n', pos);
    // The last line counts even without a line break after it.
    if (end == std::string_view::npos) end = tsv.size();
    std::string_view line = tsv.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    split_text(line, '\t', fields);
    // Fields are split before unescaping, since an unescaped text may hold tabs of its own. Rows
    // with fewer than three fields are skipped and further fields ignored; a revision that is not
    // a number reads as 0. The second field is passed on raw, because the two tables treat it
    // differently.
    if (fields.size() >= 3) row(std::atoi(fields[0].c_str()), fields[1], UnescapeTableField(fields[2]));
  }
}

} // namespace

// Merges into the table: a known original gets the row's revision and tag, a new one is added, and
// entries without a row stay. When an original is repeated, the last row wins.
void ReadInCodeTable(std::string_view tsv, Tin_code_strings& table)
{
  ForEachRow(tsv, [&](int revision, const std::string& tag, const std::string& original) {
    bool found = false;
    auto& e = table.Find_or_add(original, &found);
    e.revision = revision;
    e.tag = UnescapeTableField(tag);
  });
}

void ReadInCompsTable(std::string_view tsv, Tin_comps_strings& table)
{
  ForEachRow(tsv, [&](int revision, const std::string& key, const std::string& original) {
    // The path is used as read, matching WriteInCompsTable, which writes it unescaped. A known
    // path has its original replaced and keeps its translation.
    auto& e = table.Find_or_add(key);
    e.revision = revision;
    e.original = original;
  });
}

// Carries revision, tag and original only; comments, marks and translations are not part of this
// form. The heading starts with '#', so that ForEachRow passes over it when the text is read back.
std::string WriteInCodeTable(const Tin_code_strings& table)
{
  std::string out = "# revision\ttag\tEnglish text\n";
  for (int i = 0; i < table.Count(); ++i)
    out += std::to_string(table[i].revision) + "\t" + EscapeTableField(table[i].tag) + "\t" +
           EscapeTableField(table[i].original) + "\n";
  return out;
}

std::string WriteInCompsTable(const Tin_comps_strings& table)
{
  std::string out = "# revision\tcomponent text\tEnglish text\n";
  for (int i = 0; i < table.Count(); ++i)
    out += std::to_string(table[i].revision) + "\t" + table[i].StringForSorting() + "\t" +
           EscapeTableField(table[i].original) + "\n";
  return out;
}

} // namespace qv
