// Locale files: the UTF-16 INI form the program reads on its own, and the header that makes
// a file a locale file.
#include "foundation/locale_file.h"
#include "foundation/localiser.h"

#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each UTF-16 unit goes out low byte first, so "[" becomes 5B 00, the order that the mark FF FE
// announces.
std::string Utf16File(const std::string& text, bool bom = true)
{
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t c : Utf16FromUtf8(text)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

// A complete header that the tests alter one piece at a time. The literal is split after \xa7
// because a hex escape takes in every hex digit that follows, and the "a" of "ais" is one. In the
// comment value, #13#10 between the quoted pieces stands for CR LF.
const char* const kHeader = "[Locale]\r\n"
                            "Ident=QEL Unicode localisation file\r\n"
                            "version=1\r\n"
                            "translation_date=12/31/2012 11:59:59 PM\r\n"
                            "email=traducteur@example.org\r\n"
                            "loc_name=fran\xc3\xa7"
                            "ais (France)\r\n"
                            "eng_name=French (France)\r\n"
                            "comment='line one'#13#10'line two'\r\n"
                            "translator_name=Jeanne\r\n"
                            "code_page=1252\r\n"
                            "lang_code=1036\r\n"
                            "flag_file=pictures/flag_France.png\r\n";

TEST(UnicodeIni, RefusesWhatIsNoSoundUtf16File)
{
  std::string good = Utf16File("[A]\r\nk=v\r\n");
  // In order: bytes without a mark, a big-endian mark, an odd number of bytes, and D800 at the
  // end, a high surrogate with no partner. The last needs an explicit length because it begins
  // with a zero byte.
  struct Case
  {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"[A]\r\nk=v\r\n", "byte-order mark"},
      {std::string("\xFE\xFF", 2) + good.substr(2), "byte-order mark"},
      {good.substr(0, good.size() - 1), "middle of a character"},
      {good + std::string("\x00\xD8", 2), "surrogate"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(TUnicodeIni::Parse(c.bytes, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  EXPECT_TRUE(TUnicodeIni::Parse(good));
}

TEST(UnicodeIni, ReadsAndWritesNamesWithoutRegardToCase)
{
  TUnicodeIni ini;
  // The last character lies beyond U+FFFF and takes a surrogate pair in UTF-16, so the round trip
  // covers pairs as well.
  ini.Write("Locale", "loc_name", "日本語 (日本) \xf0\x9f\x98\x80");
  // This section name differs from the first only in letter case and joins it, which is why two
  // sections are counted below, not three.
  ini.WriteInteger("locale", "Version", 3);
  ini.Write("Global", "count", "x");
  auto back = TUnicodeIni::Parse(ini.Serialise());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Sections().size(), 2u);
  EXPECT_EQ(back->ReadString("LOCALE", "LOC_NAME"), "日本語 (日本) \xf0\x9f\x98\x80");
  EXPECT_EQ(back->ReadInteger("Locale", "version", 0), 3);
  EXPECT_EQ(back->ReadInteger("Global", "count", -1), -1) << "no number";
  EXPECT_EQ(ini.Serialise().substr(0, 2), std::string("\xFF\xFE", 2));
}

// Locale files lie in a folder the user can write: a FIFO, a device or a link planted there is
// neither waited on nor followed when the file is written.
TEST(UnicodeIni, ReadsOnlyRegularFilesAndWritesThroughNoLink)
{
  const fs::path dir = test::TestFolder();
  const fs::path fifo = dir / "fifo.ini";
  // Opening a FIFO for reading waits for a writer, and /dev/zero has no end, so a plain open and
  // read would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir / "zero.ini";
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& odd : {fifo, zero, dir}) {
    std::string why;
    EXPECT_FALSE(TUnicodeIni::ReadFile(odd.string(), &why)) << odd;
    EXPECT_FALSE(why.empty()) << odd;
  }

  const fs::path outside = dir / "outside.txt";
  WriteBytes(outside, "keep");
  const fs::path target = dir / "written.ini";
  fs::create_symlink(outside, target);
  TUnicodeIni ini;
  ini.Write("A", "k", "v");
  ASSERT_TRUE(ini.WriteFile(target.string()));
  EXPECT_FALSE(fs::is_symlink(target)) << "the link is replaced, not followed";
  std::ifstream in(outside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  auto back = TUnicodeIni::ReadFile(target.string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ReadString("A", "k"), "v");
}

TEST(LocaleFile, HeaderMakesALocaleFile)
{
  fs::path dir = test::TestFolder();
  fs::path path = dir / "QV4_France.ini";
  WriteBytes(path, Utf16File(kHeader));
  TLocale_file f;
  ASSERT_TRUE(f.Load(path.string()));
  EXPECT_EQ(f.file_name(), "QV4_France.ini");
  EXPECT_EQ(f.LCID, 1036u);
  EXPECT_EQ(f.code_page, 1252);
  EXPECT_EQ(f.comment, "line one\r\nline two");
  EXPECT_EQ(f.english_language_name, "French (France)");
  EXPECT_EQ(FormatHeaderDate(f.translation_date), "12/31/2012 11:59:59 PM");
  EXPECT_EQ(f.FQflag_file(), (dir / "flag_France.png").string()) << "only the file-name part counts";
  EXPECT_EQ(f.Display_string(), "fran\xc3\xa7"
                                "ais (France) - Jeanne (traducteur@example.org)");
  // With neither translator nor email, the dash and the brackets go too.
  f.translator_name.clear();
  f.email.clear();
  EXPECT_EQ(f.Display_string(), "fran\xc3\xa7"
                                "ais (France)");

  struct Case
  {
    std::string from, to;
  } refused[] = {
      {"Ident=QEL Unicode localisation file", "Ident=qel unicode localisation file"},
      {"version=1", "version=0"},
      {"version=1\r\n", ""},
  };
  for (const auto& c : refused) {
    // Starting from the sound header on each turn keeps the changes apart, so each refusal has one
    // cause: the letter case of Ident, version zero, or no version at all.
    std::string text = kHeader;
    text.replace(text.find(c.from), c.from.size(), c.to);
    WriteBytes(path, Utf16File(text));
    TLocale_file g;
    EXPECT_FALSE(g.Load(path.string())) << c.to;
    EXPECT_FALSE(g.Valid);
  }
}

TEST(LocaleFile, UnreadableDateGivesTheFileTime)
{
  fs::path path = test::TestFolder() / "QV4_x.ini";
  std::string text = kHeader;
  text.replace(text.find("12/31/2012"), 10, "31.12.2012");
  WriteBytes(path, Utf16File(text));
  struct stat st
  {
  };
  // The file time is taken after the write, and loading only has to read the file, so the two
  // times can be compared exactly.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  TLocale_file f;
  ASSERT_TRUE(f.Load(path.string()));
  EXPECT_EQ(f.translation_date, st.st_mtime);
  // The month comes first, so 13 is refused there; with AM or PM, 13 is refused as the hour too.
  EXPECT_FALSE(ParseHeaderDate("13/01/2012 1:00:00 PM"));
  EXPECT_FALSE(ParseHeaderDate("1/1/2012 13:00:00 PM"));
}

TEST(LocaleFile, DefaultsOfANewLanguageFollowTheUsersLocale)
{
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  TLocaliser loc;
  loc.folder_origin = SP_ABSOLUTE;
  loc.folder_name = test::TestFolder().string();
  TLocale_file f(&loc);
  // With 0 the language comes from LC_ALL as set above: fr_FR gives 0x040C, and the names of the
  // file and the flag follow from France.
  f.SetLocaleDefaults(0);
  EXPECT_EQ(f.file_name(), "QV4_France.ini");
  EXPECT_EQ(f.flag_file, "flag_France.png");
  EXPECT_EQ(f.english_language_name, "French (France)");
  EXPECT_EQ(f.LCID, 0x040Cu);
  EXPECT_EQ(f.translator_name, "Qel Team");
  // rfind from position 0 can match only at the start, so whatever follows the fixed words is left
  // open.
  EXPECT_EQ(f.comment.rfind("EMPTY localisation file generated on ", 0), 0u);
  EXPECT_EQ(f.FQfile_name(), (test::TestFolder() / "QV4_France.ini").string());

  // The territory counts where it has an id here: "de_AT" gives 0x0C07 and a bare "de" 0x0407.
  // "fr_LU" gives 0x040C, the same as France, while "C" and an unknown language give 0.
  struct Case
  {
    const char* locale;
    std::uint32_t lcid;
  } cases[] = {{"de_AT.UTF-8", 0x0C07}, {"de", 0x0407}, {"fr_LU", 0x040C}, {"C", 0}, {"xx_YY", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(LCIDForLocaleName(c.locale), c.lcid) << c.locale;
  ::unsetenv("LC_ALL");
}

} // namespace
} // namespace qv
