/*
 * Tracks the one button under the mouse in `current_` and derives from it how each button of a
 * painted cell looks. MouseMoved picks the row, column and button, MouseDown marks a press, and
 * MouseUp turns a press still on a button into a click. ButtonsOf only reads that state, so a
 * change shows once the row is repainted.
 */
#include "app/cell_buttons.h"

namespace qv {

std::vector<CellButtonTracker::DrawnButton> CellButtonTracker::ButtonsOf(Node node, int column,
                                                                         const TRect& cell,
                                                                         bool node_disabled,
                                                                         int image_count) const
{
  std::vector<DrawnButton> buttons;
  if (!OnGetCellButtonCount) return buttons;
  const int count = OnGetCellButtonCount(node, column);
  for (int i = 0; i < count; ++i) {
    DrawnButton b;
    b.rect = cell;
    if (OnGetCellButtonSize) OnGetCellButtonSize(node, column, i, b.rect);
    if (node_disabled)
      b.state = vtbs_disabled;
    else if (current_.Node == node && current_.Column == column &&
             (current_.Index == i || current_.Index < 0))
      b.state = current_.Clicking ? vtbs_pressed : vtbs_hot;
    int image = -1;
    if (OnGetCellButtonImage) OnGetCellButtonImage(node, column, i, b.state, b.rect, image);
    // The state's number doubles as the default image index: hot gives 1. With one image in the
    // list, or a negative count for no list, that becomes -1 and nothing is drawn.
    if (image < 0) image = int(b.state);
    b.image = image < image_count ? image : -1;
    buttons.push_back(b);
  }
  return buttons;
}

void CellButtonTracker::MouseMoved(Node node, int column, TPoint point, const TRect& cell)
{
  if (node && !OnGetCellButtonCount) return;
  if (node) {
    const int count = OnGetCellButtonCount(node, column);
    for (int i = 0; i < count; ++i) {
      TRect r{0, 0, cell.Width(), cell.Height()};
      if (OnGetCellButtonSize) OnGetCellButtonSize(node, column, i, r);
      // The size handler worked from a cell at 0,0, so its result is shifted to client
      // coordinates. Right grows by one: a button 0..16 in a cell at 100 takes X from 100 to 116.
      r = {r.Left + cell.Left, r.Top + cell.Top, r.Right + cell.Left + 1, r.Bottom + cell.Top};
      if (point.X < r.Left || point.X >= r.Right || point.Y < r.Top || point.Y >= r.Bottom) continue;
      const bool changed = current_.Node != node || current_.Index != i;
      const Node old = current_.Node;
      current_.Node = node;
      current_.Column = column;
      current_.Point = point;
      current_.Index = i;
      if (changed) {
        if (old != node) Repaint(old);
        Repaint(node);
      }
      return;
    }
  }
  // Off every button: a press that moves away is no click.
  const Node old = current_.Node;
  // Cleared before the repaint, so a view that paints at once no longer finds the button hot.
  current_.Node = nullptr;
  current_.Index = -1;
  current_.Clicking = false;
  Repaint(old);
}

void CellButtonTracker::MouseDown()
{
  current_.Clicking = true;
}

void CellButtonTracker::MouseUp()
{
  if (!current_.Node || !current_.Clicking) return;
  // Dropped before the repaint, so the button goes back from pressed to hot; the click is reported
  // last.
  current_.Clicking = false;
  Repaint(current_.Node);
  if (OnCellButtonClick) OnCellButtonClick(current_.Node, current_.Column, current_.Index);
}

void CellButtonTracker::FocusLost()
{
  if (!current_.Node) return;
  current_.Clicking = false;
  Repaint(current_.Node);
  current_.Node = nullptr;
}

} // namespace qv
