// The menu labels editor's rows: the label names and defaults, editing from either column,
// the changed flag, reset and writing back.
#include "app/menu_labels.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The position in this list is the row number. "Settings" and "Chapters" each stand twice, once
// for a button and once for a menu title, so the tests compare by index and not by text.
const std::vector<std::string> kDefaults = {"Play",     "Menu",     "Chapters", "Settings", "No subtitle",
                                            "Settings", "Chapters", "Audio",    "Subtitles"};

TEST(MenuLabels, TheStoreHoldsNineLabelsWithTheirDefaults)
{
  const std::vector<std::string> names = {"\"Play\" button",
                                          "\"Back\" button",
                                          "\"Chapters\" button",
                                          "\"Settings\" button",
                                          "\"No subtitle\" button",
                                          "\"Settings\" menu title",
                                          "\"Chapter\" menu title",
                                          "\"Audio\" text in settings menu",
                                          "\"Subtitles\" text in settings menu"};
  // Nine names and nine default texts make the 18 entries.
  ASSERT_EQ(MenuLabelStore().size(), 18u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(MenuLabelName(i), names[std::size_t(i)]) << i;
    EXPECT_EQ(MenuLabelDefault(i), kDefaults[std::size_t(i)]) << i;
  }
  // An index outside 0 to 8, on either side, gives an empty text.
  EXPECT_EQ(MenuLabelName(9), "");
  EXPECT_EQ(MenuLabelDefault(-1), "");
}

TEST(MenuLabels, CellsShowTheLabelOrTheTextAndEitherColumnEditsTheText)
{
  TMenuLabelRows rows;
  // Three loaded texts make three rows, although nine labels are known.
  rows.Load({"Lecture", "Retour", "Chapitres"});
  ASSERT_EQ(rows.Count(), 3);
  EXPECT_EQ(rows.CellText(0, 0, false), "\"Play\" button");
  EXPECT_EQ(rows.CellText(0, 0, true), "Lecture") << "the label's cell edits the text";
  EXPECT_EQ(rows.CellText(0, 1, false), "Lecture");
  EXPECT_EQ(rows.CellText(0, 2, false), "");
  // Row 5 lies beyond the three loaded rows and reads as empty.
  EXPECT_EQ(rows.CellText(5, 1, false), "");

  // Typed back to what it was, the row stays changed once it differed.
  rows.SetText(1, "Back");
  rows.SetText(1, "Retour");
  EXPECT_TRUE(rows.Changed(1));
  // The same text again is no change.
  rows.SetText(2, "Chapitres");
  EXPECT_FALSE(rows.Changed(2));
  EXPECT_FALSE(rows.Changed(0));
}

TEST(MenuLabels, WriteBackTakesChangedRowsOnlyAndNeverPastTheList)
{
  TMenuLabelRows rows;
  rows.Load({"a", "b", "c", "d"});
  rows.SetText(1, "B");
  rows.SetText(3, "D");
  std::vector<std::string> lines = {"x", "y", "z"}; // shorter than the rows
  rows.WriteBack(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "B", "z"}));
}

TEST(MenuLabels, ResetPutsTheDefaultsIntoTheListAndMarksRowsThatDiffered)
{
  std::vector<std::string> lines = kDefaults;
  lines[0] = "Lecture";
  lines.push_back("an extra line");
  TMenuLabelRows rows;
  rows.Load(lines);
  rows.SetText(2, "Kapitel");
  // Row 0 differs from its default since loading and row 2 since the edit, so both end up marked.
  // Row 1 equalled its default throughout and stays unmarked.
  rows.ResetToDefaults(lines);

  std::vector<std::string> expect = kDefaults;
  expect.push_back("an extra line"); // no default: left alone
  EXPECT_EQ(lines, expect);
  EXPECT_TRUE(rows.Changed(0));
  EXPECT_TRUE(rows.Changed(2));
  EXPECT_FALSE(rows.Changed(1));
  EXPECT_EQ(rows.Text(0), "Play");
  EXPECT_EQ(rows.Text(2), "Chapters");
}

} // namespace
} // namespace qv
