#include "foundation/text_storage.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

TTextStorage Loaded(std::vector<std::string> items)
{
  TTextStorage storage;
  storage.SetItems(std::move(items));
  storage.Loaded();
  return storage;
}

TEST(TextStorage, CurrentTextByLoadTimeWording)
{
  auto storage = Loaded({"Play", "Menu", "Play"});
  storage.SetItem(0, "Lecture");
  storage.SetItem(2, "x");
  EXPECT_EQ(storage.GetStr("Play"), "Lecture"); // the first position, never the duplicate
  EXPECT_EQ(storage.GetStr("Menu"), "Menu");
  EXPECT_EQ(storage.GetStr("Never an item"), "Never an item");
  EXPECT_EQ(storage.GetStr("x"), "x"); // changes of single items never re-index
  EXPECT_EQ(storage.Original().size(), 2u);
}

TEST(TextStorage, CaseRule)
{
  auto storage = Loaded({"Play", "Back"});
  storage.SetItem(0, "Jouer");
  EXPECT_EQ(storage.GetStr("PLAY"), "PLAY");
  storage.SetCaseSensitive(false); // re-indexes from the current texts
  EXPECT_EQ(storage.GetStr("PLAY"), "PLAY");
  EXPECT_EQ(storage.GetStr("JOUER"), "Jouer");
  EXPECT_EQ(storage.GetStr("back"), "Back");
}

TEST(TextStorage, ShrunkItemsRestoreAndClear)
{
  auto storage = Loaded({"a", "b", "a", "c"});
  storage.EditItems().resize(1);
  storage.SetItem(0, "A");
  EXPECT_EQ(storage.GetStr("a"), "A");
  EXPECT_EQ(storage.GetStr("c"), "c"); // its position is gone: the indexed text
  EXPECT_THROW(storage.GetItem(1), std::out_of_range);
  EXPECT_THROW(storage.SetItem(5, "x"), std::out_of_range);

  storage.Restore();
  // The duplicate at position 2 was never indexed, so it comes back empty.
  EXPECT_EQ(storage.Items(), (std::vector<std::string>{"a", "b", "", "c"}));

  storage.SetItems({"new"}); // assigning the whole list re-indexes
  EXPECT_EQ(storage.GetStr("a"), "a");
  EXPECT_EQ(storage.GetStr("new"), "new");

  storage.Clear();
  EXPECT_EQ(storage.GetStr("new"), "new");
  EXPECT_TRUE(storage.Items().empty());
  EXPECT_TRUE(storage.Original().empty());
}

} // namespace
} // namespace qv
