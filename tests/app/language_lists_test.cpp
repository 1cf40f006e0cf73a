// The language lists of the tree's editors and of the settings: each language once, under its
// current code, and a stream or setting that holds a withdrawn code finds it there.
#include "app/settings_dialog_rules.h"
#include "app/tree_editors.h"
#include "foundation/iso639.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qv {
namespace {

std::string Key(PISO639_Table row)
{
  return std::string(row->Iso639_2, 3) + " " + row->latin_name;
}

TEST(LanguageLists, EachLanguageOnceUnderItsCurrentCode)
{
  std::set<std::string> tree, settings;
  for (const LanguageBoxItem& item : LanguageBoxItems())
    if (item.row != Iso639Unspecified()) {
      EXPECT_TRUE(tree.insert(Key(item.row)).second) << item.text << " is listed twice in the tree's list";
    }
  const std::vector<TIso639ListItem> entries = LanguageEntries();
  for (const TIso639ListItem& item : entries)
    if (item.row != Iso639Unspecified()) {
      EXPECT_TRUE(settings.insert(Key(item.row)).second) << item.text << " is listed twice in the settings";
    }

  struct Case
  {
    const char* withdrawn;
    const char* current;
  };
  for (const Case& c : {Case{"in", "id"}, Case{"iw", "he"}, Case{"ji", "yi"}, Case{"jw", "jv"}}) {
    SCOPED_TRACE(c.withdrawn);
    const int current = LanguageEntry(entries, c.current);
    ASSERT_GE(current, 0);
    EXPECT_EQ(LanguageEntry(entries, c.withdrawn), current);
    EXPECT_EQ(LanguageCodeOfEntry(entries, current), c.current);
    const int box = LanguageBoxIndex(c.current);
    ASSERT_GE(box, 0);
    EXPECT_EQ(LanguageBoxIndex(c.withdrawn), box);
  }
}

// A machine without a font for a script shows those languages by their English names, and the
// box's text still names the language.
TEST(LanguageLists, NamesTheMachineCannotDrawAreShownInEnglish)
{
  const auto latinOnly = [](const std::string& text) {
    for (unsigned char c : text)
      if (c >= 0x80) return false;
    return true;
  };
  const auto& items = LanguageBoxItems();
  const int am = LanguageBoxIndex("am");
  const int de = LanguageBoxIndex("de");
  ASSERT_GE(am, 0);
  ASSERT_GE(de, 0);
  const LanguageBoxItem& amharic = items[std::size_t(am)];
  const LanguageBoxItem& german = items[std::size_t(de)];
  EXPECT_EQ(DrawableLanguageText(amharic.text, amharic.row, latinOnly), "Amharic (am)");
  EXPECT_EQ(DrawableLanguageText(amharic.text, amharic.row, [](const std::string&) { return true; }),
            amharic.text);
  EXPECT_EQ(DrawableLanguageText(german.text, german.row, latinOnly), german.text);
  EXPECT_EQ(LanguageFromBoxText("Amharic (am)"), amharic.row);
  EXPECT_EQ(LanguageFromBoxText(amharic.text), amharic.row);
}

} // namespace
} // namespace qv
