// Buttons inside tree cells: drawn states and images, the button under the mouse, and
// which press-and-release sequences report a click.
#include "app/cell_buttons.h"

#include <gtest/gtest.h>

#include <tuple>

namespace qv {
namespace {

// Two 16-pixel buttons at the right end of each cell; the rows are told apart by address.
struct Owner
{
  CellButtonTracker t;
  int row_a = 0, row_b = 0;
  std::vector<std::tuple<const void*, int, int>> clicks;
  std::vector<const void*> repaints;

  Owner()
  {
    t.OnGetCellButtonCount = [](const void*, int) { return 2; };
    t.OnGetCellButtonSize = [](const void*, int, int i, TRect& r) {
      r.Left = r.Right - 16 * (2 - i);
      r.Right = r.Left + 16;
    };
    t.OnCellButtonClick = [this](const void* n, int c, int i) { clicks.emplace_back(n, c, i); };
    t.RepaintNode = [this](const void* n) { repaints.push_back(n); };
  }
  std::vector<int> Images(const void* node, bool disabled = false, int image_count = 4) const
  {
    std::vector<int> out;
    for (const auto& b : t.ButtonsOf(node, 1, cell, disabled, image_count))
      out.push_back(b.image);
    return out;
  }
  // The cell of column 1 in the row at y 40..60, x 100..200.
  const TRect cell{100, 40, 200, 60};
};

TEST(CellButtons, StatesFollowTheMouseAndPress)
{
  Owner o;
  const auto buttons = o.t.ButtonsOf(&o.row_a, 1, o.cell, false, 4);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].rect, (TRect{168, 40, 184, 60}));
  EXPECT_EQ(buttons[1].rect, (TRect{184, 40, 200, 60}));
  EXPECT_EQ(o.Images(&o.row_a), (std::vector<int>{vtbs_normal, vtbs_normal}));

  o.t.MouseMoved(&o.row_a, 1, {190, 50}, o.cell);
  EXPECT_EQ(o.t.CurrentButton().Index, 1);
  EXPECT_EQ(o.Images(&o.row_a), (std::vector<int>{vtbs_normal, vtbs_hot}));
  EXPECT_EQ(o.Images(&o.row_b), (std::vector<int>{vtbs_normal, vtbs_normal}));
  o.t.MouseDown();
  EXPECT_EQ(o.Images(&o.row_a), (std::vector<int>{vtbs_normal, vtbs_pressed}));
  EXPECT_EQ(o.Images(&o.row_a, true), (std::vector<int>{vtbs_disabled, vtbs_disabled}));
  o.t.MouseUp();
  ASSERT_EQ(o.clicks.size(), 1u);
  EXPECT_EQ(o.clicks[0], std::make_tuple(static_cast<const void*>(&o.row_a), 1, 1));
  EXPECT_EQ(o.Images(&o.row_a), (std::vector<int>{vtbs_normal, vtbs_hot}));
  // A second release without a press reports nothing.
  o.t.MouseUp();
  EXPECT_EQ(o.clicks.size(), 1u);
}

TEST(CellButtons, PressMovedOffTheButtonIsNoClick)
{
  Owner o;
  o.t.MouseMoved(&o.row_a, 1, {170, 45}, o.cell);
  EXPECT_EQ(o.t.CurrentButton().Index, 0);
  o.t.MouseDown();
  o.t.MouseMoved(&o.row_a, 1, {120, 45}, o.cell);
  EXPECT_EQ(o.t.CurrentButton().Node, nullptr);
  EXPECT_EQ(o.t.CurrentButton().Index, -1);
  EXPECT_FALSE(o.t.CurrentButton().Clicking);
  EXPECT_EQ(o.repaints.back(), &o.row_a);
  o.t.MouseMoved(&o.row_a, 1, {170, 45}, o.cell);
  o.t.MouseUp();
  EXPECT_TRUE(o.clicks.empty());
}

TEST(CellButtons, ClicksOnDisabledRowsAreStillReported)
{
  Owner o;
  o.t.MouseMoved(&o.row_b, 1, {175, 41}, o.cell);
  o.t.MouseDown();
  EXPECT_EQ(o.Images(&o.row_b, true), (std::vector<int>{vtbs_disabled, vtbs_disabled}));
  o.t.MouseUp();
  ASSERT_EQ(o.clicks.size(), 1u);
  EXPECT_EQ(std::get<2>(o.clicks[0]), 0);
}

TEST(CellButtons, HitRectangleReachesOnePixelRight)
{
  // Button 1 spans x 184..199 in the cell; the hit test takes 200 too, never 201. Button 0
  // reaches 184 the same way and, being examined first, wins there.
  struct Case
  {
    int x, y, index;
  } cases[] = {{184, 40, 0}, {185, 40, 1},  {199, 59, 1},  {200, 50, 1}, {201, 50, -1},
               {183, 50, 0}, {167, 50, -1}, {190, 60, -1}, {190, 39, -1}};
  for (const auto& c : cases) {
    Owner o;
    o.t.MouseMoved(&o.row_a, 1, {c.x, c.y}, o.cell);
    EXPECT_EQ(o.t.CurrentButton().Index, c.index) << c.x << "," << c.y;
  }
}

TEST(CellButtons, ImageChoiceAndImageListBounds)
{
  Owner o;
  o.t.OnGetCellButtonImage = [](const void*, int, int i, VTButtonState s, const TRect&, int& image) {
    if (i == 1) image = 10 + int(s);
  };
  EXPECT_EQ(o.Images(&o.row_a, false, 12), (std::vector<int>{0, 10}));
  EXPECT_EQ(o.Images(&o.row_a, true, 12), (std::vector<int>{3, -1}));   // 13 is past the list
  EXPECT_EQ(o.Images(&o.row_a, false, -1), (std::vector<int>{-1, -1})); // no image list

  CellButtonTracker bare;
  EXPECT_TRUE(bare.ButtonsOf(&o.row_a, 0, o.cell, false, 4).empty());
  bare.MouseMoved(&o.row_a, 0, {190, 50}, o.cell); // no count event: nothing changes
  EXPECT_EQ(bare.CurrentButton().Node, nullptr);
}

TEST(CellButtons, FocusLossDropsTheButton)
{
  Owner o;
  o.t.MouseMoved(&o.row_a, 1, {190, 50}, o.cell);
  o.t.MouseDown();
  o.repaints.clear();
  o.t.FocusLost();
  EXPECT_EQ(o.t.CurrentButton().Node, nullptr);
  EXPECT_FALSE(o.t.CurrentButton().Clicking);
  EXPECT_EQ(o.repaints, (std::vector<const void*>{&o.row_a}));
  o.t.MouseUp();
  EXPECT_TRUE(o.clicks.empty());
  // Moving to another row repaints both the old and the new one.
  o.t.MouseMoved(&o.row_a, 1, {190, 50}, o.cell);
  o.repaints.clear();
  o.t.MouseMoved(&o.row_b, 1, {190, 50}, o.cell);
  EXPECT_EQ(o.repaints, (std::vector<const void*>{&o.row_a, &o.row_b}));
}

} // namespace
} // namespace qv
