#pragma once
// The chapter marks of the position slider, without the widget: the marks and their states,
// where each one sits on the track, which one the mouse is over, and the hover, press and drag
// steps the slider runs on its mouse timer. The widget draws and forwards the mouse to this.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

enum TQELCustomTrackBarMarkItemState
{
  tsDefault,
  tsOver,
  tsDown,
  tsDisabled
};

enum TMouseButton
{
  mbLeft,
  mbRight,
  mbMiddle
};

// Keys and buttons held, one bit each.
enum TShiftFlag : std::uint8_t
{
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32
};
using TShiftState = std::uint8_t;

// The one flag the mark events carry: the first held in the order shift, alt, ctrl, left,
// right, middle; 0 when none is.
TShiftState FirstShiftFlag(TShiftState held);

class TQELTrackBarMarkItems;

class TQELTrackBarMarkItem
{
public:
  int Position() const { return FPosition; }
  void SetPosition(int v);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int v);
  int HotIndex() const { return FHotIndex; }
  void SetHotIndex(int v);
  int DownIndex() const { return FDownIndex; }
  void SetDownIndex(int v);
  int DisabledIndex() const { return FDisabledIndex; }
  void SetDisabledIndex(int v);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  TQELCustomTrackBarMarkItemState State() const { return FState; }
  void SetState(TQELCustomTrackBarMarkItemState v);
  int Tag = 0;
  std::string Text;

  // The picture of the current state.
  int StateImage() const;
  // Copies the settings of another mark (state follows its enabled flag); the owner is kept.
  void Assign(const TQELTrackBarMarkItem& src);

private:
  friend class TQELTrackBarMarkItems;
  void changed() const;

  TQELTrackBarMarkItems* FOwner = nullptr;
  int FPosition = 0;
  int FImageIndex = 0, FHotIndex = 0, FDownIndex = 0, FDisabledIndex = 0;
  bool FEnabled = true;
  TQELCustomTrackBarMarkItemState FState = tsDefault;
};

// The marks of one slider, in list order (which need not be position order).
class TQELTrackBarMarkItems
{
public:
  TQELTrackBarMarkItems() = default;
  TQELTrackBarMarkItems(const TQELTrackBarMarkItems& other);
  TQELTrackBarMarkItems& operator=(const TQELTrackBarMarkItems& other);

  int Count() const { return int(FItems.size()); }
  TQELTrackBarMarkItem& Marks(int i) { return FItems.at(std::size_t(i)); }
  const TQELTrackBarMarkItem& Marks(int i) const { return FItems.at(std::size_t(i)); }
  TQELTrackBarMarkItem& Add();
  // The mark at that position, or a new one inserted before the first with a larger position.
  TQELTrackBarMarkItem& InsertMark(int position, int index, int hot_index);
  void Delete(int i);
  void Clear();

  // Raised whenever a mark changes visibly, one is removed or the list is assigned.
  std::function<void()> OnChange;

private:
  friend class TQELTrackBarMarkItem;
  void relink();
  void changed() const
  {
    if (OnChange) OnChange();
  }
  std::vector<TQELTrackBarMarkItem> FItems;
};

// Drawing and dragging settings.
class TQELTrackBarMark
{
public:
  int MarkSpacing() const { return FMarkSpacing; }
  void SetMarkSpacing(int v);
  bool BindCursor() const { return FBindCursor; }
  void SetBindCursor(bool v);
  bool RestricToAdjacent = false;
  std::function<void()> OnChange;
  void Assign(const TQELTrackBarMark& src);

private:
  int FMarkSpacing = 32;
  bool FBindCursor = true;
};

// The mark row: the track narrowed by half the thumb at each side, the slider's range and the
// picture size.
struct TMarkGeometry
{
  int left = 0, right = 0;
  int min = 0, max = 0;
  int spacing = 0;
  int picture_width = 0, picture_height = 0;
};

int MarkCentre(const TMarkGeometry& g, int position);
// The last mark in the list under (x, y), -1 when none; offset := centre - x.
int MarkAt(const TMarkGeometry& g, const TQELTrackBarMarkItems& marks, int x, int y, int& offset);

// Where the pointer is and what is held, as the mouse timer sees it.
struct TPointerState
{
  int x = 0, y = 0;
  bool inside = false;
  TShiftState held = 0; // keys and buttons
};

// The press, hover and drag behaviour of the marks. The widget calls Press on a mouse press,
// Move on a mouse move (which starts the timer) and Tick on every timer step.
class TMarkTracker
{
public:
  TMarkTracker(TQELTrackBarMarkItems& marks, TQELTrackBarMark& settings) : FMarks(marks), FSettings(settings)
  {
  }

  // False when no mark is under the press: the slider handles it as usual.
  bool Press(const TMarkGeometry& g, const TPointerState& p, int slider_position);
  void Move();
  void Tick(const TMarkGeometry& g, const TPointerState& p, int slider_position);

  bool TimerRunning() const { return FTimerRunning; }
  int Current() const { return FCurrent; }
  int CurrentOver() const { return FCurrentOver; }

  bool CursorZoneEnabled = false;
  int CursorZoneMin = 0, CursorZoneMax = 0;

  std::function<void(TShiftState, int index, bool over)> OnMarkOver;
  std::function<void(TMouseButton, TShiftState, int index)> OnMarkDown, OnMarkUp, OnMarkClick;
  // The slider takes a dragged mark's position (with its own change notice).
  std::function<void(int position)> SetSliderPosition;
  std::function<void()> Repaint;
  std::function<void(bool running)> SetTimer;

private:
  bool valid(int i) const { return i >= 0 && i < FMarks.Count(); }
  void DoMarkDown(int index, TShiftState held);
  void DoMarkUp(int index, TShiftState held);
  void DoMarkOver(int index, bool over, TShiftState held);
  void DoMarkClick(int index, TShiftState held);
  void repaint()
  {
    if (Repaint) Repaint();
  }

  TQELTrackBarMarkItems& FMarks;
  TQELTrackBarMark& FSettings;
  int FCurrent = -1, FCurrentOver = -1, FCurrentDown = -1;
  TMouseButton FButtonDown = mbLeft;
  int FMouseOffset = 0;
  bool FTimerRunning = false;
};

} // namespace qv
