#pragma once
// Locale files: UTF-16LE INI files with a byte-order mark, one per language, holding a
// "Locale" header and the translation of every text. The reader is our own: it refuses a
// damaged file (no mark, a cut, a count that promises more sections than there are)
// instead of reading half of it.
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class TLocaliser;

// An INI layout in memory, sections and keys kept in the order they were written.
// Section and key names compare without regard to case, as the files were made on a
// system where they do.
class TUnicodeIni
{
public:
  struct Section
  {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };

  // Reads the bytes of a file: a UTF-16LE byte-order mark, an even length and well-formed
  // UTF-16 are required; error says why a text is refused.
  static std::optional<TUnicodeIni> Parse(std::string_view bytes, std::string* error = nullptr);
  static std::optional<TUnicodeIni> ReadFile(const std::string& path, std::string* error = nullptr);

  // The file's bytes: mark, then CR LF separated lines in UTF-16LE.
  std::string Serialise() const;
  // Replaces the file atomically, creating its folder.
  bool WriteFile(const std::string& path) const;

  const Section* FindSection(std::string_view name) const;
  bool HasSection(std::string_view name) const { return FindSection(name) != nullptr; }
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback = {}) const;
  // A value that is no decimal number gives fallback.
  long long ReadInteger(std::string_view section, std::string_view key, long long fallback) const;

  // Sets the value, adding the section and key at the end when missing.
  void Write(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, long long value);

  const std::vector<Section>& Sections() const { return sections_; }

private:
  Section& SectionFor(std::string_view name);

  std::vector<Section> sections_;
  std::map<std::string, std::size_t> index_; // lower-cased name -> position
};

// UTF-8 <-> UTF-16 for the files and the table keys; invalid UTF-8 bytes become U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

inline constexpr std::string_view kLocaleFileIdent = "QEL Unicode localisation file";

// Date and time as the headers store them: en-US short date and long time,
// "12/31/2012 11:59:59 PM"; local time.
std::string FormatHeaderDate(std::time_t when);
std::optional<std::time_t> ParseHeaderDate(std::string_view text);
// The same moment in the user's long date and long time formats.
std::string FormatLongDate(std::time_t when);

// One language as the program knows it for new locale files.
struct TLocaleInfo
{
  std::uint32_t lcid;
  std::uint32_t code_page;
  const char* posix; // "fr_FR"
  const char* english_language;
  const char* english_country;
  const char* native_language;
  const char* native_country;
};
const TLocaleInfo* LocaleInfoByLCID(std::uint32_t lcid);
// The decimal and thousands separators a language writes its numbers with ("13,5" and
// "1 234" in French); English's for a language the table does not know.
struct TNumberSeparators
{
  char decimal = '.';
  char thousands = ',';
};
TNumberSeparators NumberSeparatorsFor(std::uint32_t lcid);
// The LCID of a POSIX locale name ("fr_FR.UTF-8", "de"); 0 when unknown.
std::uint32_t LCIDForLocaleName(std::string_view locale);
// From LC_ALL, LC_MESSAGES or LANG (the first one set); English (United States) otherwise.
std::uint32_t UserDefaultLCID();
// The ANSI code page the program assumes when a language does not name one.
inline constexpr std::uint32_t kSystemAnsiCodePage = 1252;

// The header of one locale file.
class TLocale_file
{
public:
  explicit TLocale_file(TLocaliser* owner = nullptr) : owner_(owner) {}

  TLocaliser* Owner() const { return owner_; }

  const std::string& file_name() const { return file_name_; }
  void set_file_name(const std::string& name);
  const std::string& FQfile_name() const { return fq_file_name_; }
  bool Valid = false;

  std::string localised_language_name;
  std::string english_language_name;
  std::string translator_name;
  std::string email;
  std::string comment;
  std::time_t translation_date = 0;
  std::string translation_date_locale;
  std::uint32_t LCID = 0;
  int code_page = 0;
  std::string flag_file;

  // The flag picture beside the locale file (only the file-name part of flag_file counts).
  std::string FQflag_file() const;
  std::string Display_string() const;

  // Reads the header: true for a locale file. A non-empty path sets the names first.
  // The reason a file is refused goes to error.
  bool Load(const std::string& path = {}, std::string* error = nullptr);
  // Reads the header from a parsed file.
  bool LoadHeader(const TUnicodeIni& ini, std::string* error = nullptr);
  // Writes the header with the translations of the owner's tables (at FQfile_name).
  bool Save();
  // Writes the "Locale" section.
  void SaveHeader(TUnicodeIni& ini) const;
  // Applies the file through the owner; the result becomes Valid.
  bool Apply();
  // The defaults of a new file for a language (0: the user's own).
  void SetLocaleDefaults(std::uint32_t lcid);

private:
  TLocaliser* owner_;
  std::string file_name_;
  std::string fq_file_name_;
};

} // namespace qv
