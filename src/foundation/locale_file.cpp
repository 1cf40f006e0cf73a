/*
 * Reads, edits and writes locale files: INI text stored as UTF-16 with a byte-order mark and held
 * in memory as UTF-8. Loading runs from ReadFile() through Parse() to LoadHeader(), which copies
 * the [Locale] section into the fields of TLocale_file; saving builds a fresh TUnicodeIni from
 * those fields and the owner's tables and replaces the file. Section and key names match without
 * regard to ASCII case. A constant locale table supplies defaults for new files, number separators
 * and the identifier for the user's environment. An owner is optional; a successful load or save
 * clears its Modified flag.
 */
#include "foundation/locale_file.h"

#include "foundation/localiser.h"
#include "foundation/quoted_literals.h"
#include "foundation/utils.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

std::string Lower(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string Trim(std::string_view text)
{
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t'))
    ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
    --e;
  return std::string(text.substr(b, e - b));
}

// English month and day names of the en-US date formats.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Small table of the languages new locale files are made for.
constexpr TLocaleInfo kLocales[] = {
    {0x0409, 1252, "en_US", "English", "United States", "English", "United States"},
    {0x0809, 1252, "en_GB", "English", "United Kingdom", "English", "United Kingdom"},
    {0x040C, 1252, "fr_FR", "French", "France", "français", "France"},
    {0x080C, 1252, "fr_BE", "French", "Belgium", "français", "Belgique"},
    {0x0C0C, 1252, "fr_CA", "French", "Canada", "français", "Canada"},
    {0x100C, 1252, "fr_CH", "French", "Switzerland", "français", "Suisse"},
    {0x0407, 1252, "de_DE", "German", "Germany", "Deutsch", "Deutschland"},
    {0x0C07, 1252, "de_AT", "German", "Austria", "Deutsch", "Österreich"},
    {0x0C0A, 1252, "es_ES", "Spanish", "Spain", "español", "España"},
    {0x080A, 1252, "es_MX", "Spanish", "Mexico", "español", "México"},
    {0x0410, 1252, "it_IT", "Italian", "Italy", "italiano", "Italia"},
    {0x0413, 1252, "nl_NL", "Dutch", "Netherlands", "Nederlands", "Nederland"},
    {0x0816, 1252, "pt_PT", "Portuguese", "Portugal", "português", "Portugal"},
    {0x0416, 1252, "pt_BR", "Portuguese", "Brazil", "português", "Brasil"},
    {0x0415, 1250, "pl_PL", "Polish", "Poland", "polski", "Polska"},
    {0x0405, 1250, "cs_CZ", "Czech", "Czech Republic", "čeština", "Česká republika"},
    {0x040E, 1250, "hu_HU", "Hungarian", "Hungary", "magyar", "Magyarország"},
    {0x0419, 1251, "ru_RU", "Russian", "Russia", "русский", "Россия"},
    {0x0422, 1251, "uk_UA", "Ukrainian", "Ukraine", "українська", "Україна"},
    {0x041D, 1252, "sv_SE", "Swedish", "Sweden", "svenska", "Sverige"},
    {0x0406, 1252, "da_DK", "Danish", "Denmark", "dansk", "Danmark"},
    {0x0414, 1252, "nb_NO", "Norwegian", "Norway", "norsk", "Norge"},
    {0x040B, 1252, "fi_FI", "Finnish", "Finland", "suomi", "Suomi"},
    {0x0408, 1253, "el_GR", "Greek", "Greece", "ελληνικά", "Ελλάδα"},
    {0x041F, 1254, "tr_TR", "Turkish", "Turkey", "Türkçe", "Türkiye"},
    {0x0411, 932, "ja_JP", "Japanese", "Japan", "日本語", "日本"},
    {0x0804, 936, "zh_CN", "Chinese", "People's Republic of China", "中文", "中华人民共和国"},
    {0x0404, 950, "zh_TW", "Chinese", "Taiwan", "中文", "台灣"},
    {0x0412, 949, "ko_KR", "Korean", "Korea", "한국어", "대한민국"},
};

// Languages by the separators of their numbers; the others write them as English does.
constexpr const char* kCommaAndSpace[] = {"fr", "pl", "cs", "hu", "ru", "uk", "sv", "nb", "fi", "pt_PT"};
// Portuguese stands in the two lists with its country, because a bare pt would match both pt_PT
// and pt_BR as a prefix.
constexpr const char* kCommaAndPoint[] = {"de", "es", "it", "nl", "pt_BR", "da", "el", "tr"};

bool NamesLanguage(std::string_view posix, std::string_view prefix)
{
  return posix.substr(0, prefix.size()) == prefix;
}

} // namespace

// Goes from identifier to POSIX name to prefix: 0x0C0C gives fr_CA, which begins with fr, so the
// answer is comma and space. An identifier outside the table or a language in neither list gets
// the defaults of TNumberSeparators.
TNumberSeparators NumberSeparatorsFor(std::uint32_t lcid)
{
  const TLocaleInfo* info = LocaleInfoByLCID(lcid);
  if (!info || !info->posix) return {};
  for (const char* prefix : kCommaAndSpace)
    if (NamesLanguage(info->posix, prefix)) return {',', ' '};
  for (const char* prefix : kCommaAndPoint)
    if (NamesLanguage(info->posix, prefix)) return {',', '.'};
  return {};
}

std::u16string Utf16FromUtf8(std::string_view s)
{
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A stray continuation byte or a lead byte of 0xF8 and above cannot start a character;
      // length 0 makes the check below fail.
      len = 0;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      // One U+FFFD replaces one bad byte, and decoding resumes at the very next byte, so an intact
      // character after it is kept.
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view s)
{
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // The reverse of the split in Utf16FromUtf8(): 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Strict about the encoding and lenient about lines: a wrong mark, an odd length, a NUL, a broken
// surrogate pair or an unclosed header rejects the whole file, while lines without an equals sign
// or before the first section are skipped. On failure the reason goes to error when that is not
// null.
std::optional<TUnicodeIni> TUnicodeIni::Parse(std::string_view bytes, std::string* error)
{
  auto fail = [&](const char* why) -> std::optional<TUnicodeIni> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE)
    return fail("no UTF-16 byte-order mark");
  if (bytes.size() % 2 != 0) return fail("the file ends in the middle of a character");
  std::u16string text;
  text.resize((bytes.size() - 2) / 2);
  // Low byte first, so E9 00 becomes 0x00E9. Where char is signed, the casts to unsigned char stop
  // a byte of 0x80 or more from being sign-extended over the high half.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                    (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == 0) return fail("the file holds a NUL character");
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000)
        return fail("the file holds a broken surrogate pair");
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return fail("the file holds a broken surrogate pair");
    }
  }
  TUnicodeIni ini;
  std::string utf8 = Utf8FromUtf16(text);
  Section* current = nullptr;
  std::size_t pos = 0;
  while (pos <= utf8.size()) {
    std::size_t end = utf8.find('\n', pos);
    if (end == std::string::npos) end = utf8.size();
    std::string_view line(utf8.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      std::size_t close = trimmed.find(']');
      if (close == std::string::npos) return fail("a section header is not closed");
      current = &ini.SectionFor(trimmed.substr(1, close - 1));
      continue;
    }
    std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos || !current) continue;
    // The first equals sign divides the line, so a value may contain more of them: a = b=c gives
    // key a and value b=c.
    std::string key = Trim(std::string_view(trimmed).substr(0, eq));
    std::string value = Trim(std::string_view(trimmed).substr(eq + 1));
    bool known = false;
    // For a repeated key the last value wins, but the entry keeps the place and spelling of the
    // first.
    for (auto& kv : current->values)
      if (Lower(kv.first) == Lower(key)) {
        kv.second = value;
        known = true;
        break;
      }
    if (!known) current->values.emplace_back(std::move(key), std::move(value));
  }
  return ini;
}

std::optional<TUnicodeIni> TUnicodeIni::ReadFile(const std::string& path, std::string* error)
{
  // A locale file is a few hundred kB; a FIFO, a device or a huge file is not one.
  constexpr std::size_t kMaxLocaleFileBytes = 16u << 20;
  std::string bytes;
  switch (ReadRegularFile(path, kMaxLocaleFileBytes, bytes, true)) {
  case FileReadResult::Read:
    return Parse(bytes, error);
  case FileReadResult::NotRegular:
    if (error) *error = "it is not a regular file";
    return std::nullopt;
  case FileReadResult::TooLarge:
    if (error) *error = "the file is too large";
    return std::nullopt;
  default:
    if (error) *error = "the file cannot be opened";
    return std::nullopt;
  }
}

// Sections and keys come out in the order they were added, so a parsed file keeps its order but
// loses comments and skipped lines. Names and values are written unescaped and must hold no line
// break; blanks around a value are trimmed off when it is parsed again.
std::string TUnicodeIni::Serialise() const
{
  std::string text;
  for (const auto& s : sections_) {
    text += "[" + s.name + "]\r\n";
    for (const auto& [k, v] : s.values)
      text += k + "=" + v + "\r\n";
    text += "\r\n";
  }
  std::u16string units = Utf16FromUtf8(text);
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + units.size() * 2);
  for (char16_t c : units) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

bool TUnicodeIni::WriteFile(const std::string& path) const
{
  std::error_code ec;
  std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  return ReplaceFileContent(path, Serialise(), 0644);
}

const TUnicodeIni::Section* TUnicodeIni::FindSection(std::string_view name) const
{
  auto it = index_.find(Lower(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

// index_ maps the lower-case name to a position in sections_, which stays right as sections are
// added at the end. When the name is known, emplace changes nothing, so the spelling seen first
// remains.
TUnicodeIni::Section& TUnicodeIni::SectionFor(std::string_view name)
{
  auto [it, added] = index_.emplace(Lower(name), sections_.size());
  if (added) sections_.push_back(Section{std::string(name), {}});
  return sections_[it->second];
}

// Keeps a missing key apart from an empty value: the first gives nullopt, the second an empty
// string. LoadHeader() relies on this to leave fields alone when their key is missing.
std::optional<std::string> TUnicodeIni::Read(std::string_view section, std::string_view key) const
{
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  std::string k = Lower(key);
  for (const auto& kv : s->values)
    if (Lower(kv.first) == k) return kv.second;
  return std::nullopt;
}

std::string TUnicodeIni::ReadString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const
{
  auto v = Read(section, key);
  return v ? *v : std::string(fallback);
}

long long TUnicodeIni::ReadInteger(std::string_view section, std::string_view key, long long fallback) const
{
  auto v = Read(section, key);
  if (!v || v->empty()) return fallback;
  // strtoll sets errno on overflow but does not clear it, so an older error would make a good
  // number look bad.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 10);
  // The whole value must be a number in range: 12x, 0x10 and a value beyond long long all give the
  // fallback.
  if (errno != 0 || end == v->c_str() || *end != '\0') return fallback;
  return n;
}

void TUnicodeIni::Write(std::string_view section, std::string_view key, std::string_view value)
{
  Section& s = SectionFor(section);
  std::string k = Lower(key);
  for (auto& kv : s.values)
    if (Lower(kv.first) == k) {
      kv.second = value;
      return;
    }
  s.values.emplace_back(std::string(key), std::string(value));
}

void TUnicodeIni::WriteInteger(std::string_view section, std::string_view key, long long value)
{
  Write(section, key, std::to_string(value));
}

std::string FormatHeaderDate(std::time_t when)
{
  std::tm tm{};
  localtime_r(&when, &tm);
  // Twelve-hour clock: hours 0 and 12 are both shown as 12, told apart by AM and PM, and 13
  // becomes 1 PM.
  int hour = tm.tm_hour % 12;
  if (hour == 0) hour = 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                hour, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::optional<std::time_t> ParseHeaderDate(std::string_view text)
{
  int mon = 0, day = 0, year = 0, hour = 0, min = 0, sec = 0;
  char ampm[3] = {0, 0, 0};
  std::string s(text);
  int n = std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d %2s", &mon, &day, &year, &hour, &min, &sec, ampm);
  // Six fields mean a 24-hour time without a marker; seven include AM or PM. These ranges fit
  // either form, and the block below narrows the hour to 1 to 12 for the second.
  if (n < 6 || mon < 1 || mon > 12 || day < 1 || day > 31 || year < 1601 || hour < 0 || hour > 23 ||
      min < 0 || min > 59 || sec < 0 || sec > 59)
    return std::nullopt;
  if (n == 7) {
    std::string m = Lower(ampm);
    if (hour < 1 || hour > 12 || (m != "am" && m != "pm")) return std::nullopt;
    if (m == "am" && hour == 12) hour = 0;
    if (m == "pm" && hour != 12) hour += 12;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // Lets mktime work out whether daylight saving time applies. mktime also carries surplus days
  // over, so day 31 of April becomes 1 May.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::string FormatLongDate(std::time_t when)
{
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s, %s %d, %d %02d:%02d:%02d", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

const TLocaleInfo* LocaleInfoByLCID(std::uint32_t lcid)
{
  for (const auto& row : kLocales)
    if (row.lcid == lcid) return &row;
  return nullptr;
}

// Tries the exact name without charset and modifier, then the language alone, where the order of
// kLocales decides: pt gives pt_PT, 0x0816, and en_AU gives en_US, 0x0409. Returns 0 when neither
// fits.
std::uint32_t LCIDForLocaleName(std::string_view locale)
{
  std::string name(locale.substr(0, locale.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") return 0;
  for (const auto& row : kLocales)
    if (name == row.posix) return row.lcid;
  // Only a language given, or a country the table lacks: the language's first country.
  std::string lang = Lower(name.substr(0, name.find('_')));
  for (const auto& row : kLocales)
    if (std::string_view(row.posix).substr(0, 2) == lang) return row.lcid;
  return 0;
}

std::uint32_t UserDefaultLCID()
{
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      std::uint32_t lcid = LCIDForLocaleName(v);
      // C, POSIX or an unknown language ends the search with US English; later variables are not
      // tried.
      return lcid ? lcid : 0x0409;
    }
  }
  return 0x0409;
}

// The comparison has to come before the assignment, or a changed name would not be noticed. Files
// belong to the owner's locale folder, except in edit mode or without an owner, when the name is
// taken from the current directory. An absolute name replaces either folder.
void TLocale_file::set_file_name(const std::string& name)
{
  if (name != file_name_ && owner_) owner_->Modified = true;
  file_name_ = name;
  if (owner_ && !owner_->EditMode)
    fq_file_name_ = (std::filesystem::path(owner_->LocaleFolder()) / name).string();
  else
    fq_file_name_ = (std::filesystem::current_path() / name).string();
}

// Keeps only the last part of flag_file, which LoadHeader() takes from the file, and puts it
// beside the locale file: images/fr.png gives fr.png in that folder.
std::string TLocale_file::FQflag_file() const
{
  if (flag_file.empty()) return {};
  return (std::filesystem::path(fq_file_name_).parent_path() / std::filesystem::path(flag_file).filename())
      .string();
}

std::string TLocale_file::Display_string() const
{
  std::string s = localised_language_name;
  if (!translator_name.empty()) s += " - " + translator_name;
  if (!email.empty()) s += " (" + email + ")";
  return s;
}

bool TLocale_file::Load(const std::string& path, std::string* error)
{
  // An empty path reloads the current file. The names are set directly because set_file_name()
  // would mark the owner as modified and rebuild the path from a folder.
  if (!path.empty()) {
    file_name_ = std::filesystem::path(path).filename().string();
    fq_file_name_ = path;
  }
  std::string why;
  auto ini = TUnicodeIni::ReadFile(fq_file_name_, &why);
  if (!ini) {
    if (error) *error = why;
    Valid = false;
    return false;
  }
  return LoadHeader(*ini, error);
}

bool TLocale_file::LoadHeader(const TUnicodeIni& ini, std::string* error)
{
  // Cleared first so that both early returns leave the header invalid; neither of them has changed
  // another field by then.
  Valid = false;
  if (ini.ReadString("Locale", "Ident") != kLocaleFileIdent) {
    if (error) *error = "the file is no locale file (wrong \"Ident\")";
    return false;
  }
  if (ini.ReadInteger("Locale", "version", 0) <= 0) {
    if (error) *error = "the file has no usable version";
    return false;
  }
  if (auto d = ParseHeaderDate(ini.ReadString("Locale", "translation_date"))) {
    translation_date = *d;
  } else {
    // Without a usable date the file's modification time stands in; if stat fails too, the
    // previous date stays.
    struct stat st
    {
    };
    if (::stat(fq_file_name_.c_str(), &st) == 0) translation_date = st.st_mtime;
  }
  auto get = [&](const char* key, std::string& field) {
    if (auto v = ini.Read("Locale", key)) field = *v;
  };
  get("translation_date_locale", translation_date_locale);
  get("email", email);
  get("loc_name", localised_language_name);
  get("eng_name", english_language_name);
  if (auto v = ini.Read("Locale", "comment")) comment = unquote_string(*v);
  get("translator_name", translator_name);
  // The current value is the fallback, so a missing or malformed number leaves the field as it
  // was.
  code_page = static_cast<int>(ini.ReadInteger("Locale", "code_page", code_page));
  LCID = static_cast<std::uint32_t>(ini.ReadInteger("Locale", "lang_code", LCID));
  get("flag_file", flag_file);
  if (owner_) owner_->Modified = false;
  Valid = true;
  return true;
}

// The keys and the quoting of comment must match LoadHeader(), and the version has to stay above 0
// to be accepted there.
void TLocale_file::SaveHeader(TUnicodeIni& ini) const
{
  ini.Write("Locale", "Ident", kLocaleFileIdent);
  ini.WriteInteger("Locale", "version", 1);
  ini.Write("Locale", "translation_date", FormatHeaderDate(translation_date));
  ini.Write("Locale", "translation_date_locale", translation_date_locale);
  ini.Write("Locale", "email", email);
  ini.Write("Locale", "loc_name", localised_language_name);
  ini.Write("Locale", "eng_name", english_language_name);
  ini.Write("Locale", "comment", quote_string(comment));
  ini.Write("Locale", "translator_name", translator_name);
  ini.WriteInteger("Locale", "code_page", code_page);
  ini.WriteInteger("Locale", "lang_code", LCID);
  ini.Write("Locale", "flag_file", flag_file);
}

bool TLocale_file::Save()
{
  if (fq_file_name_.empty()) return false;
  translation_date = std::time(nullptr);
  translation_date_locale = FormatLongDate(translation_date);
  // The INI starts empty, so nothing carries over from the old file, and the header written first
  // makes [Locale] the first section.
  TUnicodeIni ini;
  SaveHeader(ini);
  if (owner_) owner_->SaveTables(ini, true);
  // Replaced in one step: a failed save leaves the previous file whole.
  if (!ini.WriteFile(fq_file_name_)) return false;
  // Reached only after the write succeeded, so a failed save does not clear the flag here.
  if (owner_) owner_->Modified = false;
  Valid = true;
  return true;
}

bool TLocale_file::Apply()
{
  if (!owner_) return false;
  Valid = owner_->apply_translation_file(*this);
  return Valid;
}

// 0 stands for the user's own locale. An identifier outside the table is still stored, with
// Unknown names and kSystemAnsiCodePage; 0x0C0C gives French (Canada), français (Canada),
// flag_Canada.png and a file name of the owner's prefix plus Canada.ini.
void TLocale_file::SetLocaleDefaults(std::uint32_t lcid)
{
  if (lcid == 0) lcid = UserDefaultLCID();
  const TLocaleInfo* info = LocaleInfoByLCID(lcid);
  LCID = lcid;
  code_page = static_cast<int>(info ? info->code_page : kSystemAnsiCodePage);
  translation_date = 0;
  email = "translations@quivanda.invalid";
  std::string country = info ? info->english_country : "Unknown";
  english_language_name = info ? std::string(info->english_language) + " (" + country + ")" : "Unknown";
  localised_language_name =
      info ? std::string(info->native_language) + " (" + info->native_country + ")" : english_language_name;
  comment = "EMPTY localisation file generated on " + FormatLongDate(std::time(nullptr));
  translator_name = "Qel Team";
  flag_file = "flag_" + country + ".png";
  set_file_name((owner_ ? owner_->file_prefix : std::string()) + country + ".ini");
}

} // namespace qv
