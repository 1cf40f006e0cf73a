/*
 * Holds a slider's marks and turns polled pointer states into hover, press, drag and click steps
 * on them. A mark reports changes through its owning list, which raises OnChange. The tracker
 * hit-tests a press with MarkAt; from then on Tick does the dragging and notices the release, so
 * the timer started by Move has to be running for a press to end. Mark indices are kept between
 * ticks, so changing the list during a press can make them point at another mark.
 */
#include "preview/track_bar_marks.h"

#include <algorithm>
#include <cmath>

namespace qv {

TShiftState FirstShiftFlag(TShiftState held)
{
  // Ctrl and the left button held together (4 + 8) give ssCtrl alone.
  for (TShiftState f : {ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle})
    if (held & f) return f;
  return 0;
}

// ---- one mark ----

void TQELTrackBarMarkItem::changed() const
{
  // A mark outside a list has no owner and changes silently.
  if (FOwner) FOwner->changed();
}

void TQELTrackBarMarkItem::SetPosition(int v)
{
  FPosition = v;
  changed();
}

void TQELTrackBarMarkItem::SetImageIndex(int v)
{
  FImageIndex = v;
  changed();
}

void TQELTrackBarMarkItem::SetHotIndex(int v)
{
  FHotIndex = v;
  changed();
}

void TQELTrackBarMarkItem::SetDownIndex(int v)
{
  FDownIndex = v;
  changed();
}

void TQELTrackBarMarkItem::SetDisabledIndex(int v)
{
  FDisabledIndex = v;
  changed();
}

void TQELTrackBarMarkItem::SetEnabled(bool v)
{
  // Setting the flag to its present value leaves the state alone, so a hot or pressed mark stays
  // so.
  if (v != FEnabled) {
    FEnabled = v;
    FState = v ? tsDefault : tsDisabled;
  }
  changed();
}

// Keeps the flag and the state in step: a mark is disabled exactly when its state is tsDisabled.
void TQELTrackBarMarkItem::SetState(TQELCustomTrackBarMarkItemState v)
{
  FState = v;
  FEnabled = v != tsDisabled;
  changed();
}

int TQELTrackBarMarkItem::StateImage() const
{
  switch (FState) {
  case tsOver:
    return FHotIndex;
  case tsDown:
    return FDownIndex;
  case tsDisabled:
    return FDisabledIndex;
  case tsDefault:
    break;
  }
  return FImageIndex;
}

void TQELTrackBarMarkItem::Assign(const TQELTrackBarMarkItem& src)
{
  // The plain copy below overwrites FOwner too, so it is saved here and put back.
  TQELTrackBarMarkItems* owner = FOwner;
  *this = src;
  FOwner = owner;
  FState = FEnabled ? tsDefault : tsDisabled;
  changed();
}

// ---- the list ----

TQELTrackBarMarkItems::TQELTrackBarMarkItems(const TQELTrackBarMarkItems& other) : FItems(other.FItems)
{
  // The copied marks still point to the other list. OnChange is not copied.
  relink();
}

// This list keeps its own OnChange and raises it once the marks are relinked.
TQELTrackBarMarkItems& TQELTrackBarMarkItems::operator=(const TQELTrackBarMarkItems& other)
{
  if (this != &other) {
    FItems = other.FItems;
    relink();
    changed();
  }
  return *this;
}

// Must follow each change to the vector's contents that brings in or moves marks. It also ends
// every hover or pressed state in the list.
void TQELTrackBarMarkItems::relink()
{
  for (TQELTrackBarMarkItem& m : FItems) {
    m.FOwner = this;
    m.FState = m.FEnabled ? tsDefault : tsDisabled;
  }
}

// The new mark goes to the end with position 0. The reference holds only until marks are next
// added or removed, as the vector may move them.
TQELTrackBarMarkItem& TQELTrackBarMarkItems::Add()
{
  FItems.emplace_back();
  relink();
  changed();
  return FItems.back();
}

TQELTrackBarMarkItem& TQELTrackBarMarkItems::InsertMark(int position, int index, int hot_index)
{
  // A mark already at the position is returned unchanged; index and hot_index are then ignored.
  for (TQELTrackBarMarkItem& m : FItems)
    if (m.FPosition == position) return m;
  // With marks at 10 and 50, position 30 is inserted at index 1; with no larger position it goes
  // to the end.
  auto at = std::find_if(FItems.begin(), FItems.end(), [&](const auto& m) { return m.FPosition > position; });
  TQELTrackBarMarkItem item;
  item.FPosition = position;
  item.FImageIndex = index;
  item.FHotIndex = hot_index;
  at = FItems.insert(at, item);
  const auto i = at - FItems.begin();
  relink();
  changed();
  return FItems[std::size_t(i)];
}

void TQELTrackBarMarkItems::Delete(int i)
{
  if (i < 0 || i >= Count()) return;
  FItems.erase(FItems.begin() + i);
  relink();
  changed();
}

void TQELTrackBarMarkItems::Clear()
{
  FItems.clear();
  changed();
}

// ---- settings ----

void TQELTrackBarMark::SetMarkSpacing(int v)
{
  if (v == FMarkSpacing) return;
  FMarkSpacing = v;
  if (OnChange) OnChange();
}

void TQELTrackBarMark::SetBindCursor(bool v)
{
  if (v == FBindCursor) return;
  FBindCursor = v;
  if (OnChange) OnChange();
}

// Takes over the handler as well, without raising it.
void TQELTrackBarMark::Assign(const TQELTrackBarMark& src)
{
  FMarkSpacing = src.FMarkSpacing;
  FBindCursor = src.FBindCursor;
  RestricToAdjacent = src.RestricToAdjacent;
  OnChange = src.OnChange;
}

// ---- geometry ----

int MarkCentre(const TMarkGeometry& g, int position)
{
  // An empty range would divide by zero below.
  if (g.max == g.min) return g.left;
  // Range 0 to 200 on a row from 10 to 110 puts position 50 at 35. Positions outside the range
  // land beyond the row's ends.
  return g.left +
         int(std::lround(double(position - g.min) / double(g.max - g.min) * double(g.right - g.left)));
}

int MarkAt(const TMarkGeometry& g, const TQELTrackBarMarkItems& marks, int x, int y, int& offset)
{
  // The band excludes its top row and ends one row above spacing + height.
  if (!(g.spacing < y && y < g.spacing + g.picture_height)) return -1;
  const int half = g.picture_width / 2;
  for (int i = marks.Count() - 1; i >= 0; --i) {
    const int c = MarkCentre(g, marks.Marks(i).Position());
    // Both edges are exclusive: width 9 around centre 35 takes x 32 to 38. On a miss, offset is
    // left unset.
    if (c - half < x && x < c + half) {
      offset = c - x;
      return i;
    }
  }
  return -1;
}

// ---- tracking ----

void TMarkTracker::DoMarkDown(int index, TShiftState held)
{
  if (!valid(index)) return;
  TQELTrackBarMarkItem& m = FMarks.Marks(index);
  // A disabled mark keeps its state but still becomes the current one and raises the event.
  if (m.Enabled()) m.SetState(tsDown);
  FCurrentDown = FCurrent = index;
  if (OnMarkDown) {
    // The button is taken only here, so mark-up and click report the last one seen.
    if (held & ssLeft)
      FButtonDown = mbLeft;
    else if (held & ssRight)
      FButtonDown = mbRight;
    else if (held & ssMiddle)
      FButtonDown = mbMiddle;
    OnMarkDown(FButtonDown, FirstShiftFlag(held), index);
  }
  repaint();
}

void TMarkTracker::DoMarkUp(int index, TShiftState held)
{
  if (valid(index) && FMarks.Marks(index).Enabled()) FMarks.Marks(index).SetState(tsDefault);
  // The click comes before the mark-up event, and both before FCurrentDown is cleared, since
  // mark-up reports that index.
  if (index == FCurrentDown) DoMarkClick(index, held);
  if (OnMarkUp) OnMarkUp(FButtonDown, FirstShiftFlag(held), FCurrentDown);
  FCurrentDown = FCurrentOver = -1;
  repaint();
}

void TMarkTracker::DoMarkOver(int index, bool over, TShiftState held)
{
  if (valid(index) && FMarks.Marks(index).Enabled()) FMarks.Marks(index).SetState(over ? tsOver : tsDefault);
  if (OnMarkOver) OnMarkOver(FirstShiftFlag(held), index, over);
  repaint();
}

void TMarkTracker::DoMarkClick(int index, TShiftState held)
{
  if (OnMarkClick) OnMarkClick(FButtonDown, FirstShiftFlag(held), index);
}

bool TMarkTracker::Press(const TMarkGeometry& g, const TPointerState& p, int slider_position)
{
  // FMouseOffset keeps the distance from pointer to centre, so a mark gripped off centre doesn't
  // jump when dragged.
  FCurrent = MarkAt(g, FMarks, p.x, p.y, FMouseOffset);
  if (FCurrent < 0) return false;
  const int index = FCurrent;
  DoMarkDown(index, p.held);
  // One drag step runs at once, so a bound slider goes to the mark without waiting for the timer.
  if (FMarks.Marks(index).Enabled() && (p.held & ssLeft)) Tick(g, p, slider_position);
  return true;
}

void TMarkTracker::Move()
{
  if (FTimerRunning) return;
  FTimerRunning = true;
  if (SetTimer) SetTimer(true);
}

void TMarkTracker::Tick(const TMarkGeometry& g, const TPointerState& p, int slider_position)
{
  // While a mouse button is held only dragging happens, and only with the left one; hover stays as
  // it was.
  if (p.held & (ssLeft | ssRight | ssMiddle)) {
    if (!(p.held & ssLeft) || !valid(FCurrent) || !FMarks.Marks(FCurrent).Enabled()) return;
    // A row of no width gives no position to drag to.
    if (g.right == g.left) return;
    TQELTrackBarMarkItem& m = FMarks.Marks(FCurrent);
    // The reverse of MarkCentre: on a row from 10 to 110 with range 0 to 200, x 58 and offset 2
    // give position 100.
    int pos = int(std::lround(
        double(p.x + FMouseOffset - g.left) / double(g.right - g.left) * double(g.max - g.min) + g.min));
    // The limits are ordered first because std::clamp needs low <= high; a zone whose maximum lies
    // below its minimum shrinks to the minimum.
    pos = std::clamp(pos, std::min(g.min, g.max), std::max(g.min, g.max));
    if (CursorZoneEnabled) pos = std::clamp(pos, CursorZoneMin, std::max(CursorZoneMin, CursorZoneMax));
    if (FSettings.RestricToAdjacent) {
      // Neighbours go by list index: marks at 40 and 60 leave 41 to 59.
      if (FCurrent > 0) pos = std::max(pos, FMarks.Marks(FCurrent - 1).Position() + 1);
      if (FCurrent + 1 < FMarks.Count()) pos = std::min(pos, FMarks.Marks(FCurrent + 1).Position() - 1);
    }
    // A mark that hasn't moved still pulls a bound slider to it when the slider stands elsewhere.
    if (pos != m.Position() || (FSettings.BindCursor() && pos != slider_position)) {
      const auto notify = std::move(FMarks.OnChange);
      m.SetPosition(pos); // one repaint below is enough
      FMarks.OnChange = notify;
      if (FSettings.BindCursor() && SetSliderPosition) SetSliderPosition(pos);
      repaint();
    }
    return;
  }
  // With no button held and the pointer outside, a pending press and hover end and the timer stops
  // until the next Move.
  if (!p.inside) {
    if (FCurrent >= 0) DoMarkUp(FCurrent, p.held);
    if (FCurrentOver >= 0) DoMarkOver(FCurrentOver, false, p.held);
    FCurrent = FCurrentOver = -1;
    FTimerRunning = false;
    if (SetTimer) SetTimer(false);
    return;
  }
  // No button is held any more, so the press ends here. FCurrent still equals FCurrentDown, so
  // this counts as a click even after a drag.
  if (FCurrent >= 0) {
    DoMarkUp(FCurrent, p.held);
    FCurrent = -1;
  }
  int offset = 0;
  const int over = MarkAt(g, FMarks, p.x, p.y, offset);
  // Events come only when the mark under the pointer changes, leaving the old one before entering
  // the new. DoMarkUp cleared FCurrentOver, so a mark released under the pointer turns hot again.
  if (over != FCurrentOver) {
    if (FCurrentOver >= 0) DoMarkOver(FCurrentOver, false, p.held);
    FCurrentOver = over;
    if (over >= 0) DoMarkOver(over, true, p.held);
  }
}

} // namespace qv
