/*
 * Checks the language table and its lookups against two outside references, the JSON file of the
 * iso-codes package and the system's iconv, and against fixed expected values. A lookup that
 * returns a row gives a pointer into one shared table, so the tests compare rows by address, by
 * index through RowIndex, or by the codes that Code2 and Code3 cut out of them. A miss there is
 * the row of Iso639Unspecified, not null. Where the package or the converter is absent, the test
 * that needs it skips instead of failing.
 */
#include "foundation/iso639.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace qv {
namespace {

// Exactly two characters are read, so the field needs no closing zero. A zero first byte means the
// row has no such code and gives an empty string.
std::string Code2(const TISO639_Table& row)
{
  return row.Iso639_1[0] ? std::string(row.Iso639_1, 2) : "";
}
std::string Code3(const TISO639_Table& row)
{
  return row.Iso639_2[0] ? std::string(row.Iso639_2, 3) : "";
}
std::size_t RowIndex(PISO639_Table row)
{
  return static_cast<std::size_t>(row - Iso639Table().data());
}

struct IsoEntry
{
  std::string alpha_2, alpha_3, bibliographic;
};

// The ISO 639-2 table of the iso-codes package, read with a small pattern match (each
// entry is one flat JSON object).
std::vector<IsoEntry> ReadIsoCodes()
{
  // A file that cannot be opened leaves the text and so the result empty, which the test takes as
  // the package not being installed.
  std::ifstream in("/usr/share/iso-codes/json/iso_639-2.json");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<IsoEntry> entries;
  // Braces may not occur inside a match, so an outer object that wraps the list is passed over and
  // only the flat entries are found.
  const std::regex object(R"(\{[^{}]*\})");
  const std::regex field(R"#("(alpha_2|alpha_3|bibliographic)"\s*:\s*"([^"]*)")#");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), object); it != std::sregex_iterator(); ++it) {
    IsoEntry entry;
    // The match iterators point into this string, so it must be a named copy that outlives the
    // inner loop.
    const std::string obj = it->str();
    for (auto f = std::sregex_iterator(obj.begin(), obj.end(), field); f != std::sregex_iterator(); ++f) {
      const std::string key = (*f)[1], value = (*f)[2];
      (key == "alpha_2" ? entry.alpha_2 : key == "alpha_3" ? entry.alpha_3 : entry.bibliographic) = value;
    }
    if (!entry.alpha_3.empty()) entries.push_back(entry);
  }
  return entries;
}

TEST(Iso639, TableAgreesWithTheIsoCodesPackage)
{
  const auto entries = ReadIsoCodes();
  if (entries.empty()) GTEST_SKIP() << "iso-codes is not installed";
  // Codes the table keeps from older editions of the standard.
  const std::set<std::string> withdrawn2 = {"in", "iw", "ji", "jw", "mo", "sh"};
  const std::set<std::string> withdrawn3 = {"scr", "scc", "mol"};
  // Both three-letter codes lead to the same entry, as "deu" and "ger" do for German. The pointers
  // stay valid because entries is not changed after this.
  std::map<std::string, const IsoEntry*> by3;
  for (const auto& e : entries) {
    by3[e.alpha_3] = &e;
    if (!e.bibliographic.empty()) by3[e.bibliographic] = &e;
  }
  const auto table = Iso639Table();
  ASSERT_EQ(table.size(), 165u);
  for (std::size_t i = 1; i < table.size(); ++i) {
    const auto c2 = Code2(table[i]), c3 = Code3(table[i]);
    if (withdrawn3.count(c3)) continue;
    auto e = by3.find(c3);
    ASSERT_NE(e, by3.end()) << "row " << i << " " << c3;
    // An older two-letter code skips only this comparison; its three-letter code must still be in
    // the package. "in" stands with "ind", for which the package has "id".
    if (!withdrawn2.count(c2)) {
      EXPECT_EQ(e->second->alpha_2, c2) << "row " << i << " " << c3;
    }
  }
  // Every current two-letter code of the table resolves to a three-letter code of the
  // same language.
  for (const auto& e : entries) {
    if (e.alpha_2.empty()) continue;
    const PISO639_Table row = Iso639ByCode(e.alpha_2);
    if (row == Iso639Unspecified()) continue; // not every language is in the table
    const std::string c3 = Code3(*row);
    if (withdrawn3.count(c3)) continue;
    EXPECT_TRUE(c3 == e.alpha_3 || c3 == e.bibliographic) << e.alpha_2 << " -> " << c3;
  }
}

TEST(Iso639, CodeLookups)
{
  const PISO639_Table english = Iso639ByCode("en");
  EXPECT_EQ(RowIndex(english), 30u);
  EXPECT_EQ(Iso639ByCode("EN"), english);
  EXPECT_EQ(Iso639ByCode("eng"), english);
  for (const char* code : {"e", "engl", "", "xx"})
    EXPECT_EQ(Iso639ByCode(code), Iso639Unspecified()) << code;

  char three[3], two[2];
  EXPECT_FALSE(Iso639Code3("xx", three));
  struct Case
  {
    // A three-letter input keeps its own form in lower case: "FRA" gives "fra", although "fr"
    // gives the table's "fre".
    const char *code, *three;
  } cases[] = {{"fr", "fre"}, {"de", "deu"}, {"cs", "cze"}, {"zh", "chi"}, {"in", "ind"}, {"FRA", "fra"}};
  for (const auto& c : cases)
    EXPECT_EQ(Iso639Code3Str(c.code), c.three) << c.code;
  EXPECT_TRUE(Iso639Code2("ger", two));
  EXPECT_EQ(std::string(two, 2), "de");
  EXPECT_FALSE(Iso639Code2("xyz", two));
  // A failed lookup clears the buffer: the "de" left by the call before is overwritten with two
  // zero bytes.
  EXPECT_EQ(std::string(two, 2), std::string(2, '\0'));
  EXPECT_EQ(Iso639Code2StrA("heb"), "he");
  EXPECT_EQ(Iso639Code2StrA("zzz"), "");
}

TEST(Iso639, LocaleLookups)
{
  EXPECT_EQ(Iso639ByLCID(0x0809), Iso639Unspecified());
  EXPECT_EQ(Code3(*Iso639ByLCID(1)), "aar");
  EXPECT_EQ(Code3(*Iso639ByLCID(0x040C)), "fre");

  struct Case
  {
    const char *locale, *code3;
  } cases[] = {
      {"en_GB.UTF-8", "eng"}, {"fr_CA", "fre"},      {"pt_PT.utf8", "por"},
      {"de_AT@euro", "deu"},  {"es", "spa"},         {"C", ""},
      {"POSIX", ""},          {"C.UTF-8", ""},       {"", ""},
      {"xx_YY", ""},          {"zh_TW.Big5", "chi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Code3(*Iso639ForLocaleName(c.locale)), c.code3) << c.locale;

  const char* saved = std::getenv("LC_ALL");
  // The value is copied before setenv, which may invalidate the pointer from getenv. An empty
  // optional records that the variable was not set, so it is removed again rather than left as an
  // empty string.
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("LC_ALL", "it_CH.UTF-8", 1);
  EXPECT_EQ(Code3(*Iso639ForUserLocale()), "ita");
  if (keep)
    setenv("LC_ALL", keep->c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(Iso639, NameLookups)
{
  PISO639_Table row = nullptr;
  EXPECT_TRUE(FindIso639("Unspecified", row));
  EXPECT_EQ(row, Iso639Unspecified());
  // Set back to null so that the check after the next lookup shows that a miss leaves the argument
  // untouched.
  row = nullptr;
  EXPECT_FALSE(FindIso639("x", row));
  EXPECT_EQ(row, nullptr);
  EXPECT_FALSE(FindIso639("qq", row));
  EXPECT_TRUE(FindIso639("ENGLISH", row));
  EXPECT_EQ(RowIndex(row), 30u);
  EXPECT_TRUE(FindIso639("rhaeto-romance", row)); // found through its own name
  EXPECT_EQ(Code2(*row), "rm");
  EXPECT_TRUE(FindIso639("DEUTSCH", row));
  EXPECT_EQ(Code3(*row), "deu");
  EXPECT_TRUE(FindIso639("РУССКИЙ", row)); // own names compare without regard to case
  EXPECT_EQ(Code2(*row), "ru");
  EXPECT_TRUE(FindIso639("fre", row));
  EXPECT_EQ(RowIndex(row), 41u);

  EXPECT_EQ(RowIndex(Iso639ByPartialName("Français (fr)")), 41u);
  EXPECT_EQ(RowIndex(Iso639ByPartialName("Deutsch (de)")), 25u);
  EXPECT_EQ(Iso639ByPartialName("nothing at all"), Iso639Unspecified());
}

TEST(Iso639, Lists)
{
  std::vector<TIso639ListItem> list;
  FillIso639List(list, true, false, true);
  // Languages with an old and a new code (Indonesian, Hebrew, Yiddish, Javanese) appear once.
  ASSERT_EQ(list.size(), 139u);
  EXPECT_EQ(list[0].text, "Unspecified ()");
  std::vector<std::string> heads;
  for (std::size_t i = 0; i < 16; ++i)
    heads.push_back(Code2(*list[i].row));
  // The first fifteen rows have a fixed rank; "ab" at index 15 begins the part sorted by English
  // name, where the order check below starts.
  EXPECT_EQ(heads, (std::vector<std::string>{"", "en", "de", "fr", "ja", "es", "zh", "pt", "it", "ru", "he",
                                             "yi", "el", "uk", "ar", "ab"}));
  std::set<std::string> codes, names;
  for (const auto& item : list) {
    EXPECT_TRUE(codes.insert(Code2(*item.row)).second) << item.text;
    EXPECT_TRUE(names.insert(item.row->latin_name).second) << item.text;
  }
  // Unranked rows follow by their English name.
  for (std::size_t i = 15; i + 1 < list.size(); ++i)
    EXPECT_LE(std::string(list[i].row->latin_name), std::string(list[i + 1].row->latin_name));

  FillIso639List(list, false, true, false);
  EXPECT_EQ(list[0].text, "Unspecified");
  EXPECT_EQ(list[1].text, "Afar");
  std::set<std::string> texts;
  for (const auto& item : list)
    EXPECT_TRUE(texts.insert(item.text).second) << item.text;
  EXPECT_LT(list.size(), 165u); // "German" and the like appear once
}

TEST(Iso639, MacRoman)
{
  // The bytes are "H", an e with acute accent, which takes two bytes in UTF-8, and the Mac's
  // no-break space, which comes out as a plain blank.
  const std::uint8_t sample[] = {0x48, 0x8E, 0xCA};
  EXPECT_EQ(MacRomanToString(sample), "H\xc3\xa9 ");

  // The system's converter is the oracle for every byte but the three with a rule of
  // their own (0x7F and 0xCA give a blank, 0xF0 the private-use character U+F8FF) and
  // 0xC6, the increment sign, which that converter reads as a Greek capital delta.
  iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no MACINTOSH converter";
  for (int b = 1; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    const std::string ours = MacRomanToString(std::span<const std::uint8_t>(&byte, 1));
    if (b == 0x7F || b == 0xCA) {
      EXPECT_EQ(ours, " ");
      continue;
    }
    if (b == 0xF0) {
      EXPECT_EQ(ours, "\xef\xa3\xbf");
      continue;
    }
    if (b == 0xC6) {
      EXPECT_EQ(ours, "\xe2\x88\x86");
      continue;
    }
    // iconv moves both pointers and counts down both sizes, so all four are set anew for each
    // byte. The result is then what lies between out and the moved pout.
    char in = static_cast<char>(byte), out[8];
    char* pin = &in;
    char* pout = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &pin, &in_left, &pout, &out_left), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(ours, std::string(out, pout)) << "byte " << b;
  }
  iconv_close(cd);
}

} // namespace
} // namespace qv
