/*
 * Carries objects between memory and a store by walking their property tables. WriteObject and
 * ReadObject send a Collection to its "Count" and "Item0", "Item1" layout and other objects to
 * their table; WriteProperty and ReadProperty handle one entry and call back into them for child
 * objects. The typed reads and writes rest by default on ReadText and WriteText, which the back
 * end supplies. The options decide the stored form, and floats carry no mark of theirs, so reading
 * needs the float option that writing used. An unacceptable number is logged and replaced through
 * AcceptedOr, while an unreadable Int64 or an implausible "Count" raises StorageError.
 */
#include "project/app_storage.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "project/extended_float.h"
#include "project/stored_ranges.h"

#include <algorithm>
#include <charconv>
#include <strings.h>
#include <vector>

namespace qv {

namespace {

bool SameText(std::string_view a, std::string_view b)
{
  return SameTextAscii(a, b);
}

std::string Trimmed(std::string_view s)
{
  // Only spaces and tabs go; line breaks stay. A blank text lets b run up to e, so the second loop
  // does not start and the result is empty.
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return std::string(s.substr(b, e - b));
}

// Reads the whole trimmed text as a decimal or a "$" hexadecimal number, or gives nothing: empty
// text, trailing characters and overflow all fail. Callers narrow the 64-bit result themselves, so
// they can tell a number that is too large from a text that is no number.
std::optional<std::int64_t> ParseInt(std::string_view text)
{
  std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // std::from_chars takes a leading minus but no plus, so the plus is stepped over here.
  if (*b == '+') ++b;
  std::int64_t v = 0;
  if (e - b > 1 && b[0] == '$') { // Pascal hex
    // Hexadecimal digits are read unsigned so that all 64 bits can be given: "$FFFFFFFFFFFFFFFF"
    // comes back as -1, while "$FFFFFFFF" stays 4294967295 until Wrap32 narrows it.
    std::uint64_t u = 0;
    auto r = std::from_chars(b + 1, e, u, 16);
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

// Keeps the lower 32 bits and reads them as signed: 4294967295 becomes -1 and 2147483648 becomes
// -2147483648. Readers check the range first, because 4294967296 would silently turn into 0.
std::int32_t Wrap32(std::int64_t v)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

bool IsZero(const PropValue& v)
{
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i == 0;
  if (auto* d = std::get_if<double>(&v)) return *d == 0.0;
  return std::get<std::string>(v).empty();
}

// Values left out of files without defaults: a zero or an empty text, unless the object
// starts with something else (then the zero is a choice and must come back as one).
bool OmittedAsEmpty(const PropInfo& p, const PropValue& v)
{
  // An emptied chapter_name_format shows the second test at work: its Initial is "Chapter #%d", so
  // the empty text is written. Left out, it would reload as whatever format the constructor had
  // set.
  return IsZero(v) && (!p.initial || IsZero(*p.initial));
}

// The text of a value as the warnings give it: an enumeration by its name.
std::string ValueText(const PropInfo& p, std::int64_t v)
{
  if (p.kind == PropKind::Boolean) return v ? "TRUE" : "FALSE";
  if (p.enum_names && v >= 0 && v < static_cast<std::int64_t>(p.enum_names->size()))
    return (*p.enum_names)[static_cast<std::size_t>(v)];
  return std::to_string(v);
}

// A stored number the property has no place for is not brought to its nearest choice (a 9
// where three choices exist is no wish for the last one), nor is a word that names none of
// its choices: the property gets its default, and the log says so.
std::int64_t StoredOrDefault(const std::string& path, const PropInfo& p, const ValueRead& read,
                             const PropValue& current)
{
  return AcceptedOr(p, path, read, StoredFallback(p, current));
}

} // namespace

// Both tests have to pass. The name bound comes first, so p.accepts is asked only about ordinals
// that have a name; with neither names nor accepts, any number passes.
bool StoredValueAccepted(const PropInfo& p, std::int64_t v)
{
  // An enumeration holds the ordinals of its names.
  if (p.kind == PropKind::Enum && p.enum_names &&
      (v < 0 || v >= static_cast<std::int64_t>(p.enum_names->size())))
    return false;
  return !p.accepts || p.accepts(v);
}

// Returns the number if the property takes it, otherwise logs a warning and returns fallback,
// which is not checked itself. The source changes only the wording of the warning.
std::int64_t AcceptedOr(const PropInfo& p, std::string_view setting, const ValueRead& read,
                        std::int64_t fallback, ValueSource source)
{
  std::optional<std::int64_t> v = read.number;
  // An integer travels as 32 bits, signed or not, and so does a yes or no stored as a number:
  // more than those is none of its values, never the value its lower bits make.
  if (v && (p.kind == PropKind::Integer || p.kind == PropKind::Boolean)) {
    // 4294967295 is let through and becomes -1; 4294967296 is dropped. Enumerations and Int64
    // values skip this step and are judged at their full 64 bits.
    if (*v < INT32_MIN || *v > std::int64_t{UINT32_MAX})
      v.reset();
    else
      v = Wrap32(*v);
  }
  if (v && StoredValueAccepted(p, *v)) return *v;
  const std::string text = Trimmed(read.text);
  const std::string used = ValueText(p, fallback);
  // The messages below share these arguments, so each must name the value, the setting and the
  // replacement in this order.
  const FormatArgs args{text, std::string(setting), used};
  if (source == ValueSource::CommandLine) {
    // The wording depends on read.number and not on v, since v is also empty after an oversized
    // number was dropped, and that text was still a number.
    if (read.number)
      LogAddFmt(LK_WARNING, "Command line: the value %s of \"%s\" is out of range: %s is used", args);
    else
      LogAddFmt(LK_WARNING,
                "Command line: the value \"%s\" of \"%s\" is none of the values it takes: %s is used", args);
  } else if (read.number) {
    LogAddFmt(LK_WARNING, "The stored value %s of \"%s\" is out of range: %s is used", args);
  } else {
    LogAddFmt(LK_WARNING, "The stored value \"%s\" of \"%s\" is none of the values it takes: %s is used",
              args);
  }
  return fallback;
}

// Prefers the initial value, then the declared default, then what the object holds now. If the
// chosen one is no integer, current is used, so current must hold an integer or std::get throws.
std::int64_t StoredFallback(const PropInfo& p, const PropValue& current)
{
  const PropValue& fallback = p.initial ? *p.initial : p.declared_default ? *p.declared_default : current;
  const auto* used = std::get_if<std::int64_t>(&fallback);
  return used ? *used : std::get<std::int64_t>(current);
}

// Splits both paths into one list of components before joining, so a ".." in b can remove a
// component that came from a: "A\B" with "..\C" gives "A\C". A ".." with nothing before it is
// dropped, and the result has no backslash at either end.
std::string ConcatPaths(std::string_view a, std::string_view b)
{
  std::vector<std::string> parts;
  auto split = [&parts](std::string_view s) {
    std::size_t i = 0;
    // The bound includes s.size() so that an empty remainder is still a valid substr; after the
    // last component i becomes s.size() + 1 and the loop ends.
    while (i <= s.size()) {
      std::size_t j = s.find('\\', i);
      if (j == std::string_view::npos) j = s.size();
      std::string_view comp = s.substr(i, j - i);
      if (comp == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!comp.empty()) {
        parts.emplace_back(comp);
      }
      i = j + 1;
    }
  };
  split(a);
  split(b);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

// A number outside the signed and unsigned 32-bit ranges gives -1 as well, so the caller cannot
// tell a failure from a stored -1 or 4294967295.
std::int32_t XmlTextToInt(std::string_view text)
{
  auto v = ParseInt(text);
  if (!v || *v < INT32_MIN || *v > UINT32_MAX) return -1;
  return Wrap32(*v);
}

std::optional<std::int64_t> ParseInt64Strict(std::string_view text)
{
  return ParseInt(text);
}

void AppStorage::WriteIntegerValue(const std::string& path, std::int32_t v)
{
  WriteText(path, std::to_string(v));
}

// A missing value gives nothing, but an unreadable or oversized one gives current, so callers can
// tell absence from damage only by the empty result.
std::optional<std::int32_t> AppStorage::ReadIntegerValue(const std::string& path, std::int32_t current) const
{
  auto t = ReadText(path);
  if (!t) return std::nullopt;
  auto v = ParseInt(*t);
  if (!v || *v < INT32_MIN || *v > UINT32_MAX) return current;
  return Wrap32(*v);
}

// Keeps the raw text beside the number, because AcceptedOr needs it for its warning when the
// number is missing or refused.
std::optional<ValueRead> AppStorage::ReadIntegerText(const std::string& path) const
{
  auto t = ReadText(path);
  if (!t) return std::nullopt;
  return ValueRead{*t, ParseInt(*t)};
}

void AppStorage::WriteBoolValue(const std::string& path, bool v)
{
  WriteIntegerValue(path, v ? 1 : 0);
}

std::optional<bool> AppStorage::ReadBoolValue(const std::string& path) const
{
  auto v = ReadIntegerValue(path, 0);
  if (!v) return std::nullopt;
  return *v != 0;
}

// The single flag matters only to the readable text form; the hexadecimal form is made from the
// double alone.
void AppStorage::WriteFloatValue(const std::string& path, double v, bool single)
{
  WriteText(path, options.float_as_string ? FloatToText(v, single) : ExtendedHex(v));
}

std::optional<double> AppStorage::ReadFloatValue(const std::string& path) const
{
  auto t = ReadText(path);
  if (!t) return std::nullopt;
  return options.float_as_string ? TextToFloat(*t) : ParseExtendedHex(*t);
}

void AppStorage::WriteBoolean(const std::string& path, bool v)
{
  if (options.boolean_as_string)
    WriteText(path, v ? "TRUE" : "FALSE");
  else
    WriteBoolValue(path, v);
}

std::optional<bool> AppStorage::ReadBoolean(const std::string& path) const
{
  // Checked first so that a missing value is reported as such before any text is interpreted. A
  // text that matches no word goes on to ReadBoolValue, which is how a stored 1 or 0 is understood
  // in word mode too.
  if (!ValueExists(path)) return std::nullopt;
  if (options.boolean_as_string) {
    if (auto t = ReadText(path)) {
      std::string s = Trimmed(*t);
      for (const char* w : {"TRUE", "YES", "Y"})
        if (SameText(s, w)) return true;
      for (const char* w : {"FALSE", "NO", "N"})
        if (SameText(s, w)) return false;
    }
  }
  return ReadBoolValue(path);
}

void AppStorage::WriteObject(std::string_view path, const Persistent& obj)
{
  const std::string base(path);
  // The collection test has to come before the table walk: WriteCollection writes the items and
  // then the collection's own properties, whereas the loop below would write the properties alone.
  if (auto* coll = dynamic_cast<const Collection*>(&obj)) {
    WriteCollection(base, *coll);
    return;
  }
  for (const PropInfo& p : obj.Props())
    WriteProperty(base, obj, p);
}

void AppStorage::WriteCollection(std::string_view path, const Collection& coll)
{
  const std::string base(path);
  const std::string count_path = ConcatPaths(base, "Count");
  // The old count must be read before the new one replaces it, since it alone tells which items
  // are left over. Going from 5 items to 3 deletes Item3 and Item4.
  int old_count = 0;
  if (ValueExists(count_path)) old_count = ReadIntegerValue(count_path, 0).value_or(0);
  for (int i = 0; i < coll.Count(); ++i)
    WriteObject(ConcatPaths(base, "Item" + std::to_string(i)), *coll.Item(i));
  for (int i = coll.Count(); i < old_count; ++i)
    DeleteSubTree(ConcatPaths(base, "Item" + std::to_string(i)));
  // Written even for an empty list: ReadCollection takes a missing "Count" as nothing stored and
  // would leave the target list untouched.
  WriteIntegerValue(count_path, coll.Count());
  for (const PropInfo& p : coll.Props())
    WriteProperty(base, coll, p);
}

void AppStorage::WriteProperty(const std::string& base, const Persistent& obj, const PropInfo& p)
{
  const std::string path = ConcatPaths(base, p.name);
  const bool skip_defaults = !options.store_default_values;
  const bool object_typed = p.kind == PropKind::Object || p.kind == PropKind::Collection;
  // The stored predicate counts only while defaults are being left out, and not for child objects,
  // which decide property by property in their own walk.
  if (!object_typed && skip_defaults && p.stored && !p.stored(obj)) return;
  if (object_typed) {
    // p.object wants a non-const owner, but the child is only passed on to WriteObject, which
    // takes it as const. A null child writes nothing.
    Persistent* child = p.object(const_cast<Persistent&>(obj));
    if (child) WriteObject(path, *child);
    return;
  }
  const PropValue v = p.get(obj);
  switch (p.kind) {
  case PropKind::Integer:
  case PropKind::Boolean:
  case PropKind::Enum:
  case PropKind::Set:
    // Integer-like kinds are skipped only when they equal a declared default, so without one even
    // a 0 is written. Floats, Int64 values and strings go by OmittedAsEmpty instead.
    if (skip_defaults && p.declared_default && *p.declared_default == v) return;
    break;
  case PropKind::Float:
  case PropKind::Int64:
  case PropKind::String:
    if (skip_defaults && OmittedAsEmpty(p, v)) return;
    break;
  default:
    break;
  }
  switch (p.kind) {
  case PropKind::Integer:
    // An unsigned property holding 4294967295 is written as -1; reading yields -1 and the setter's
    // cast restores the same 32 bits.
    WriteIntegerValue(path, Wrap32(std::get<std::int64_t>(v)));
    break;
  case PropKind::Boolean:
    WriteBoolean(path, std::get<std::int64_t>(v) != 0);
    break;
  case PropKind::Enum: {
    const auto ord = std::get<std::int64_t>(v);
    // An ordinal without a name falls through to the number, which also keeps the lookup within
    // the name table.
    if (options.enumeration_as_string && p.enum_names && ord >= 0 &&
        ord < static_cast<std::int64_t>(p.enum_names->size()))
      WriteText(path, (*p.enum_names)[static_cast<std::size_t>(ord)]);
    else
      WriteIntegerValue(path, Wrap32(ord));
    break;
  }
  case PropKind::Set: {
    const auto bits = std::get<std::int64_t>(v);
    // A Set property must come with its names, as they are dereferenced unchecked; name i stands
    // for bit i.
    const auto& names = *p.enum_names;
    if (options.set_as_string) {
      std::string text = "[";
      for (std::size_t i = 0; i < names.size(); ++i)
        if (bits & (std::int64_t{1} << i)) {
          // The text starts as "[", so a length above 1 means a name is already there and a comma
          // is due: bits 5 over the names A, B, C gives "[A,C]".
          if (text.size() > 1) text += ',';
          text += names[i];
        }
      WriteText(path, text + "]");
    } else {
      for (std::size_t i = 0; i < names.size(); ++i)
        WriteBoolean(ConcatPaths(path, names[i]), (bits & (std::int64_t{1} << i)) != 0);
    }
    break;
  }
  case PropKind::Float:
    WriteFloatValue(path, std::get<double>(v), p.float_size == FloatSize::Single);
    break;
  case PropKind::Int64:
    WriteText(path, std::to_string(std::get<std::int64_t>(v)));
    break;
  case PropKind::String:
    WriteText(path, std::get<std::string>(v));
    break;
  default:
    break;
  }
}

void AppStorage::ReadObject(std::string_view path, Persistent& obj, bool clear_lists,
                            const std::vector<std::string>& skip)
{
  if (skip.empty() || dynamic_cast<Collection*>(&obj)) {
    ReadObject(path, obj, clear_lists);
    return;
  }
  const std::string base(path);
  // A skipped property is neither read nor set. The names reach no further than this object's
  // table, because ReadProperty reads children through the overload without a skip list.
  ReadProperties(obj, [&](const PropInfo& p) {
    if (std::none_of(skip.begin(), skip.end(), [&p](const std::string& s) { return SameText(s, p.name); }))
      ReadProperty(base, obj, p, clear_lists);
  });
}

void AppStorage::ReadObject(std::string_view path, Persistent& obj, bool clear_lists)
{
  const std::string base(path);
  if (auto* coll = dynamic_cast<Collection*>(&obj)) {
    ReadCollection(base, *coll, clear_lists);
    return;
  }
  ReadProperties(obj, [&](const PropInfo& p) { ReadProperty(base, obj, p, clear_lists); });
}

void AppStorage::ReadProperties(Persistent& obj, const std::function<void(const PropInfo&)>& read)
{
  // Every BeginRead is matched by one EndRead: with false if a property threw, before the
  // exception goes on, and with true once the whole table was read. The successful call stands
  // outside the try block, so an exception from it does not cause a second EndRead.
  obj.BeginRead();
  try {
    for (const PropInfo& p : obj.Props())
      read(p);
  } catch (...) {
    obj.EndRead(false);
    throw;
  }
  obj.EndRead(true);
}

void AppStorage::ReadCollection(std::string_view path, Collection& coll, bool clear_first)
{
  const std::string base(path);
  const std::string count_path = ConcatPaths(base, "Count");
  if (!ValueExists(count_path)) return; // nothing stored: the list stays as it is
  struct UpdateScope
  {
    // A scope object, so that EndUpdate also runs when an item or the "Count" check throws.
    Collection& c;
    explicit UpdateScope(Collection& coll) : c(coll) { c.BeginUpdate(); }
    ~UpdateScope() { c.EndUpdate(); }
  } update(coll);
  // Without clear_first the stored items are appended to those already in the list.
  if (clear_first) coll.Clear();
  // The list's own properties come before its items because new items may take values from the
  // list: a Tchapter copies chapter_name_format when it is made, and keeps that text if the file
  // stores none.
  for (const PropInfo& p : coll.Props())
    ReadProperty(base, coll, p, clear_first);
  const int count = ReadIntegerValue(count_path, 0).value_or(0);
  // An item whose values all equal their defaults leaves nothing in the file, so a missing
  // item is a default one. A damaged or hostile "Count" must not make the reader create
  // billions of them: the missing items may outnumber the stored ones only by a margin.
  int stored = 0;
  for (int i = 0; i < count; ++i) {
    // KeyExists counts real items as the loop goes. With none stored, Item0 to Item63 may be
    // missing and Item64 throws; with 10 stored so far, up to 74 may be missing.
    const std::string item_path = ConcatPaths(base, "Item" + std::to_string(i));
    if (KeyExists(item_path))
      ++stored;
    else if (i + 1 - stored > stored + kMaxUnstoredItems)
      throw StorageError(SafeFormat(LocalisedText("'%s' is %d but the items stored below it are far fewer"),
                                    {count_path, count}));
    ReadObject(item_path, *coll.Add(), clear_first);
  }
}

void AppStorage::ReadProperty(const std::string& base, Persistent& obj, const PropInfo& p, bool clear_lists)
{
  const std::string path = ConcatPaths(base, p.name);
  if (p.kind == PropKind::Object || p.kind == PropKind::Collection) {
    if (Persistent* child = p.object(obj)) ReadObject(path, *child, clear_lists);
    return;
  }
  // Starting from the current value means that a case which finds nothing stored leaves next
  // unchanged.
  const PropValue current = p.get(obj);
  PropValue next = current;
  switch (p.kind) {
  case PropKind::Integer:
    // Unsigned properties get the same 32 bits back through their setter's cast.
    if (auto read = ReadIntegerText(path)) next = StoredOrDefault(path, p, *read, current);
    break;
  case PropKind::Boolean:
    // Has to come before ReadBoolean, whose integer path turns an oversized number into 0:
    // "4294967296" would quietly become false instead of the default with a warning.
    if (ValueExists(path))
      if (auto read = ReadIntegerText(path);
          read && read->number && (*read->number < INT32_MIN || *read->number > std::int64_t{UINT32_MAX})) {
        next = StoredOrDefault(path, p, *read, current);
        break;
      }
    // Numbers are let through here, so a 0 or 1 written without boolean_as_string still loads when
    // the option is on.
    if (options.boolean_as_string && ValueExists(path))
      if (auto t = ReadText(path); t && !ParseInt(*t)) {
        // A word that is none of the true and false words is no wish for false.
        const std::string s = Trimmed(*t);
        bool word = false;
        for (const char* w : {"TRUE", "YES", "Y", "FALSE", "NO", "N"})
          word = word || SameText(s, w);
        if (!word) {
          next = StoredOrDefault(path, p, ValueRead{s, std::nullopt}, current);
          break;
        }
      }
    if (auto v = ReadBoolean(path)) next = std::int64_t(*v ? 1 : 0);
    break;
  case PropKind::Enum:
    if (auto t = ReadText(path)) {
      std::string s = Trimmed(*t);
      bool found = false;
      // Names are tried before ordinals, so a choice whose name is itself a number is found by
      // name. The first match wins.
      if (p.enum_names)
        for (std::size_t i = 0; i < p.enum_names->size(); ++i)
          if (SameText(s, (*p.enum_names)[i])) {
            next = std::int64_t(i);
            found = true;
            break;
          }
      // A number stands for its name; a text that is neither is none of the choices.
      if (!found) next = StoredOrDefault(path, p, ValueRead{s, ParseInt(s)}, current);
    }
    break;
  case PropKind::Set: {
    // Starts from the current bits, so a name with no stored value keeps its state: with bits 5
    // and only a false stored for name 0, the result is 4.
    std::int64_t bits = std::get<std::int64_t>(current);
    const auto& names = *p.enum_names;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (auto b = ReadBoolean(ConcatPaths(path, names[i])))
        bits = *b ? (bits | (std::int64_t{1} << i)) : (bits & ~(std::int64_t{1} << i));
    next = bits;
    break;
  }
  case PropKind::Float:
    if (ValueExists(path))
      if (auto v = ReadFloatValue(path)) next = *v;
    break;
  case PropKind::Int64:
    if (auto t = ReadText(path)) {
      auto v = ParseInt64Strict(*t);
      // A number the file holds that does not read is no number to guess at: the file is
      // refused, and the refusal names the value and where it stands.
      if (!v)
        throw StorageError(
            SafeFormat(LocalisedText("The stored value \"%s\" of \"%s\" is not a number"), {*t, path}));
      // A number that reads but that the property does not accept is replaced with a warning; only
      // a text that is no number stops the load.
      next = StoredOrDefault(path, p, ValueRead{*t, v}, current);
    }
    break;
  case PropKind::String:
    if (auto t = ReadText(path)) next = *t;
    break;
  default:
    break;
  }
  // Not reached after a StorageError: the property keeps its old value, and ReadProperties tells
  // the object through EndRead(false).
  p.set(obj, next);
}

} // namespace qv
