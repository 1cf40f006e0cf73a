// The tables of translatable texts: the key hash, the status that decides whether a
// translation is shown, the component keys, and the sections a locale file holds.
#include "foundation/locale_file.h"
#include "foundation/string_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace qv {
namespace {

TEST(StringTable, KeyHashWorksOnUtf16CodeUnits)
{
  // Values worked out by hand from the rule h = rotl(h, 2) xor unit, bucket = h mod 512.
  struct Case
  {
    const char* key;
    // For "AB" the hash is first 0x41; rotated by two bits it is 0x104, and xor 0x42 gives 0x146,
    // which is 326. The surrogate pair D83D DE00 goes from 0x360F4 to 0x3BEF4 in the same way.
    std::uint32_t hash;
    // 512 is a power of two, so the bucket is the low nine bits of the hash: 0x3BEF4 gives 0x0F4,
    // or 244.
    std::size_t bucket;
  } cases[] = {
      {"", 0, 0},
      {"AB", 0x146, 326},
      {"\xc3\xa9", 0xE9, 233},            // é is one unit, not its two UTF-8 bytes
      {"\xf0\x9f\x98\x80", 0x3BEF4, 244}, // a surrogate pair is two units
      {"Frm.lb.Items.2", 0x727CB9FB, 507},
      {"Frm_Options.cb_enc_quality.Items.2", 0x9F6A66D5, 213}, // long enough to wrap round
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoredStringHash(c.key), c.hash) << c.key;
    EXPECT_EQ(StoredStringHash(c.key) % kStringHashBuckets, c.bucket) << c.key;
  }
}

TEST(StringTable, Lookup3MatchesThePublishedValues)
{
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(Lookup3Hash("", 0, 0), 0xDEADBEEFu);
  EXPECT_EQ(Lookup3Hash("", 0, 0xDEADBEEFu), 0xBD5B7DDEu);
  EXPECT_EQ(Lookup3Hash(text, std::strlen(text), 0), 0x17770551u);
  // Only the start value differs from the line before, and the hash is entirely different.
  EXPECT_EQ(Lookup3Hash(text, std::strlen(text), 1), 0xCD628161u);
  EXPECT_EQ(TranslationKeyHash("", 7), 0u) << "an empty text hashes to 0";
}

TEST(StringTable, StatusDecidesWhatIsShown)
{
  // `revision` belongs to the English text and `locale_rev` to the translation; the status comes
  // from comparing the two.
  auto entry = [](int revision, int locale_rev, const char* original, const char* locale) {
    TStored_string e;
    e.revision = revision;
    e.locale_rev = locale_rev;
    e.original = original;
    e.locale = locale;
    return e;
  };
  // An empty translation is new. A lower `locale_rev` needs an update, a higher one a check. With
  // equal revisions the placeholders decide: "%d of %s" gives DS and "%s sur %d" gives SD, so the
  // swapped order is invalid.
  struct Case
  {
    TStored_string e;
    TStored_string_status status;
  } cases[] = {
      {entry(5, 0, "File %s", ""), STS_NEW_STRING},
      {entry(83, 11, "File %s", "Fichier %s"), STS_NEED_UPDATE},
      {entry(5, 6, "File %s", "Fichier %s"), STS_CHECK_UPDATE},
      {entry(5, 5, "File %s", "Fichier %s"), STS_UP_TO_DATE},
      {entry(5, 5, "File %s", "Fichier"), STS_INVALID},
      {entry(5, 5, "%d of %s", "%s sur %d"), STS_INVALID},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.e.status(), c.status) << c.e.original << " / " << c.e.locale << " " << c.e.locale_rev;

  // The revisions and placeholders are in order here, so the flag alone outranks an otherwise
  // up-to-date entry.
  TStored_string obsolete = entry(5, 5, "File %s", "Fichier %s");
  obsolete.obsolete = true;
  EXPECT_EQ(obsolete.status(), STS_OBSOLETE);
  EXPECT_EQ(StatusDisplayName(STS_NEED_KEY), "unverified");

  // A protected translation needs the key made for its text and revision.
  TStored_string guarded = entry(5, 5, "File %s", "Fichier %s");
  guarded.ValidationRequired = true;
  EXPECT_EQ(guarded.status(), STS_NEED_KEY);
  // The key is made from the entry as it stands, so it has to be built after text and revision are
  // set.
  guarded.key = guarded.BuildKey();
  EXPECT_EQ(guarded.key.size(), 8u);
  EXPECT_EQ(guarded.status(), STS_UP_TO_DATE);
  // One extra blank is enough: the stored key no longer matches the one computed from the text.
  guarded.locale = "Fichier  %s";
  EXPECT_EQ(guarded.status(), STS_NEED_KEY) << "the key belongs to the text it was made for";

  // A changed English text makes the translation out of date.
  TStored_string changed = entry(5, 5, "File %s", "Fichier %s");
  // The return value tells whether the text differed; the same text with a higher revision is no
  // change.
  EXPECT_FALSE(changed.update_original("File %s", 9));
  // With the new text revision 9 takes effect, which leaves the translation behind at 5.
  EXPECT_TRUE(changed.update_original("Media file %s", 9));
  EXPECT_EQ(changed.status(), STS_NEED_UPDATE);
}

TEST(StringTable, ComponentKeysSplitAtTheirLastDots)
{
  struct Case
  {
    // The key is split from its end. A last piece that is a plain number becomes the index and the
    // piece before it the property; the rest, dots included, is the name. Without a number the
    // index stays -1.
    const char *key, *name, *prop;
    int index;
  } cases[] = {
      {"Frm_Options.cb_target_size.Items.1", "Frm_Options.cb_target_size", "Items", 1},
      {"Frm.lb.Caption", "Frm.lb", "Caption", -1},
      {"Frm.x.-2", "Frm.x", "-2", -1}, // "-2" is no index
  };
  for (const auto& c : cases) {
    // A fresh entry for each key, since values from the previous one could otherwise remain in it.
    Tin_comp_string e;
    e.SetStringForSorting(c.key);
    EXPECT_EQ(e.name, c.name) << c.key;
    EXPECT_EQ(e.prop_name, c.prop) << c.key;
    EXPECT_EQ(e.prop_index, c.index) << c.key;
    EXPECT_EQ(e.StringForSorting(), c.key);
  }
  Tin_comp_string whole;
  // Preset values reveal whether a key without a dot overwrites them; a caller that reuses an
  // entry has to reset them itself.
  whole.prop_name = "Caption";
  whole.prop_index = 3;
  whole.SetStringForSorting("NoDot");
  EXPECT_EQ(whole.name, "NoDot");
  EXPECT_EQ(whole.prop_name, "Caption") << "a key without a dot leaves the rest alone";
  EXPECT_EQ(ComponentTextKey("Frm.lb", "Items", 2), "Frm.lb.Items.2");
  EXPECT_EQ(ComponentTextKey("", "Items", 2), "");
}

TEST(StringTable, LookupFindsTheEntryWhoseKeyWasSetLast)
{
  Tin_comps_strings t;
  // `direct_add` accepts a key that is already present. Both references are used after later
  // additions, so the table must not move its entries when it grows.
  auto& first = t.direct_add("Frm.a.Caption");
  auto& second = t.direct_add("Frm.a.Caption");
  EXPECT_EQ(t.Find("Frm.a.Caption"), &second);
  // Moving the later duplicate to another key uncovers the earlier entry under the old one.
  t.Rekey(second, "Frm.b.Caption");
  EXPECT_EQ(t.Find("Frm.a.Caption"), &first);
  EXPECT_EQ(t.Find("Frm.b.Caption"), &second);
  EXPECT_EQ(t.Find("frm.b.caption"), nullptr) << "keys are case-sensitive";
  // Starting from true shows that the call really writes the flag for a new key.
  bool found = true;
  t.Find_or_add("Frm.c.Hint", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(t.Count(), 3);
  // The entry leaves the table in the next step, so `second` must not be used after that.
  second.obsolete = true;
  EXPECT_EQ(t.remove_obsolete(), 1);
  EXPECT_EQ(t.Find("Frm.b.Caption"), nullptr);
  EXPECT_EQ(t.Find("Frm.a.Caption"), &first);
  // Unlike `Find`, this takes a component name without a property and ignores letter case.
  EXPECT_TRUE(t.find_component("FRM.A"));
}

// A table written to a locale file and read back into a table that knows the same texts.
TEST(StringTable, TranslationSectionsRoundTrip)
{
  Tin_code_strings code;
  // 700 entries are more than the 512 buckets, so some buckets must hold several keys.
  for (int i = 0; i < 700; ++i) {
    auto& e = code.direct_add("Text " + std::to_string(i) + " %s");
    e.revision = 3;
    e.locale = "Texte " + std::to_string(i) + " %s";
    e.locale_rev = 3;
  }
  code[1].tag = "log";
  code[2].original = "it's\r\nquoted";
  // Assigning `original` does not tell the lookup about the new key, so `Rekey` has to follow.
  code.Rekey(code[2], "it's\r\nquoted");
  code[2].locale = "c'est\r\ncit\xc3\xa9";
  Tin_comps_strings comps;
  auto& c = comps.direct_add("Frm.cb.Items.1");
  c.original = "Second";
  c.revision = 2;
  c.locale = "Deuxième";
  c.locale_rev = 2;

  TUnicodeIni ini;
  code.Save(ini, true);
  comps.Save(ini, true);
  EXPECT_EQ(ini.ReadString("Global", "Tin_code_string_count"), "700");
  // Sections are numbered by position in four hex digits: 681 is 0x2A9. Texts are stored quoted,
  // whereas the control key further down is stored bare.
  EXPECT_EQ(ini.ReadString("02A9_INCODE", "original"), "'Text 681 %s'");
  EXPECT_FALSE(ini.Read("0000_INCODE", "tag")) << "an empty tag is left out of a translation file";
  EXPECT_EQ(ini.ReadString("0001_INCODE", "tag"), "'log'");
  EXPECT_EQ(ini.ReadString("0000_INCOMP", "control"), "Frm.cb.Items.1");

  auto parsed = TUnicodeIni::Parse(ini.Serialise());
  ASSERT_TRUE(parsed);
  // The copy has to be independent of `code`: its translations are cleared here, and those of
  // `code` serve as the expected values below.
  Tin_code_strings code2 = code;
  code2.clear_localisation();
  Tin_comps_strings comps2 = comps;
  comps2.clear_localisation();
  code2.Load(*parsed, false);
  comps2.Load(*parsed, false);
  EXPECT_EQ(code2.Find("it's\r\nquoted")->locale, code[2].locale);
  EXPECT_EQ(code2.Find("Text 681 %s")->locale, "Texte 681 %s");
  EXPECT_EQ(comps2.Find("Frm.cb.Items.1")->locale, "Deuxième");
  // Each of the 700 translations is up to date again, so all of them count.
  EXPECT_EQ(code2.update_locale(false), 700);

  // Outside edit mode an unknown text is skipped; in edit mode it is kept, obsolete.
  Tin_code_strings small;
  // The revision equals the one in the file, so this one text is known and current.
  small.direct_add("Text 5 %s").revision = 3;
  small.Load(*parsed, false);
  EXPECT_EQ(small.Count(), 1);
  small.Load(*parsed, true);
  // Loading again in edit mode adds the 699 unknown texts to the known one, which is not added
  // twice.
  EXPECT_EQ(small.Count(), 700);
  EXPECT_TRUE(small.Find("Text 6 %s")->obsolete);
  EXPECT_FALSE(small.Find("Text 5 %s")->obsolete);
}

TEST(StringTable, ComponentTextsAreWrittenThroughTheWriter)
{
  Tin_comps_strings comps;
  auto& shown = comps.direct_add("Frm.bt.Caption");
  shown.original = "Open";
  shown.revision = 4;
  shown.locale = "Ouvrir";
  shown.locale_rev = 4;
  // With revision 9 against 2 the translation is out of date, in contrast to the entry above.
  auto& stale = comps.direct_add("Frm.lb.Caption");
  stale.original = "Close";
  stale.revision = 9;
  stale.locale = "Fermer";
  stale.locale_rev = 2;
  std::map<std::string, std::string> written;
  auto writer = [&](const Tin_comp_string& e, const std::string& text) {
    written[e.StringForSorting()] = text;
    return true;
  };
  // The writer is called for both entries, but the count covers just the one shown translated.
  EXPECT_EQ(comps.update_locale(false, writer), 1);
  EXPECT_EQ(written["Frm.bt.Caption"], "Ouvrir");
  EXPECT_EQ(written["Frm.lb.Caption"], "Close") << "an out-of-date translation shows the English text";
  // Besides writing the English text this resets `locale_rev` to 0, so the translation no longer
  // counts as current.
  comps.restore_original(writer);
  EXPECT_EQ(written["Frm.bt.Caption"], "Open");
  EXPECT_EQ(shown.locale_rev, 0);
}

TEST(StringTable, RepositoryFormKeepsRevisionsAndOddCharacters)
{
  Tin_code_strings code;
  // The tab, line feed and backslash must come back unchanged from the text form.
  auto& e = code.direct_add("tab\there\nand \\ back");
  e.revision = 7;
  e.tag = "log";
  Tin_code_strings back;
  ReadInCodeTable(WriteInCodeTable(code), back);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0].original, "tab\there\nand \\ back");
  EXPECT_EQ(back[0].revision, 7);
  EXPECT_EQ(back[0].tag, "log");

  std::vector<std::string> pieces;
  // An empty text gives no pieces at all, not one empty piece.
  EXPECT_EQ(split_text("", '|', pieces), 0);
  // Two separators in a row keep the empty piece between them, which makes three.
  EXPECT_EQ(split_text("a=1||b=2", '|', pieces), 3);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a=1", "", "b=2"}));
}

} // namespace
} // namespace qv
