#pragma once
// Small image buttons inside the cells of a tree: the owner says how many buttons a cell
// has, where each lies and which image it shows; this tracker follows the button under the
// mouse, gives each button's drawn state and reports a click when a pressed button is
// released over it. Drawing and mouse events stay with the view.
#include "picture/plane_view.h"
#include "project/menu_graphic.h"

#include <functional>
#include <vector>

namespace qv {

enum VTButtonState : int
{
  vtbs_normal,
  vtbs_hot,
  vtbs_pressed,
  vtbs_disabled
};

// The button under the mouse; Node is the view's handle of a row.
struct TClickInfo
{
  const void* Node = nullptr;
  int Column = -1;
  int Index = -1; // the button's index in the cell, -1 for none
  TPoint Point;   // client coordinates of the mouse
  bool Clicking = false;
};

class CellButtonTracker
{
public:
  using Node = const void*;
  // Unset: the cells have no buttons.
  std::function<int(Node, int column)> OnGetCellButtonCount;
  // Turns the given cell rectangle into the rectangle of button `index`.
  std::function<void(Node, int column, int index, TRect& rect)> OnGetCellButtonSize;
  // May choose an image; a negative one leaves the state's own image.
  std::function<void(Node, int column, int index, VTButtonState state, const TRect& rect, int& image)>
      OnGetCellButtonImage;
  std::function<void(Node, int column, int index)> OnCellButtonClick;
  std::function<void(Node)> RepaintNode;

  struct DrawnButton
  {
    TRect rect;
    VTButtonState state = vtbs_normal;
    int image = -1; // -1: nothing to draw
  };
  // The buttons of a painted cell, with `image_count` images in the button image list
  // (negative when there is no list).
  std::vector<DrawnButton> ButtonsOf(Node node, int column, const TRect& cell, bool node_disabled,
                                     int image_count) const;

  // The mouse moved to `point` (client coordinates) over `node` (nil for none) whose cell
  // in `column` is `cell`.
  void MouseMoved(Node node, int column, TPoint point, const TRect& cell);
  void MouseDown();
  void MouseUp();
  void FocusLost();

  const TClickInfo& CurrentButton() const { return current_; }

private:
  void Repaint(Node node) const
  {
    if (node && RepaintNode) RepaintNode(node);
  }
  TClickInfo current_;
};

} // namespace qv
