#include "preview/track_bar_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// A 100-unit track from x 10 to 110, pictures of 16 x 16 from y 32.
TMarkGeometry Geometry(int min = 0, int max = 100)
{
  TMarkGeometry g;
  g.left = 10;
  g.right = 110;
  g.min = min;
  g.max = max;
  g.spacing = 32;
  g.picture_width = 16;
  g.picture_height = 16;
  return g;
}

TEST(TrackBarMarks, CentresFollowTheRangeAndRoundToNearest)
{
  struct Case
  {
    int min, max, position, centre;
  };
  const Case cases[] = {
      {0, 100, 0, 10}, {0, 100, 100, 110}, {0, 100, 37, 47}, {0, 3, 1, 43},
      {0, 3, 2, 77},   {50, 150, 100, 60}, {5, 5, 5, 10},    {5, 5, 900, 10}, // no range: the left edge
  };
  for (const Case& c : cases)
    EXPECT_EQ(MarkCentre(Geometry(c.min, c.max), c.position), c.centre) << c.position;
}

TEST(TrackBarMarks, HitTestUsesAnOpenBandAndPrefersLaterMarks)
{
  TQELTrackBarMarkItems marks;
  marks.Add().SetPosition(50); // centre 60
  marks.Add().SetPosition(55); // centre 65, overlaps the first
  marks.Add().SetPosition(90); // centre 100
  const TMarkGeometry g = Geometry();
  struct Case
  {
    int x, y, index, offset;
  };
  const Case cases[] = {
      {60, 32, -1, 0}, // the top row is outside the band
      {60, 33, 1, 5},  // both marks cover x 60: the later wins
      {60, 47, 1, 5},  // last row of the band
      {60, 48, -1, 0}, // one past it
      {53, 40, 0, 7},  // only the first
      {52, 40, -1, 0}, // centre - half is outside
      {107, 40, 2, -7}, {108, 40, -1, 0},
  };
  for (const Case& c : cases) {
    int offset = 0;
    EXPECT_EQ(MarkAt(g, marks, c.x, c.y, offset), c.index) << c.x << "," << c.y;
    if (c.index >= 0) {
      EXPECT_EQ(offset, c.offset) << c.x << "," << c.y;
    }
  }
  TMarkGeometry no_pictures = g;
  no_pictures.picture_width = no_pictures.picture_height = 0;
  int offset = 0;
  EXPECT_EQ(MarkAt(no_pictures, marks, 60, 32, offset), -1);
  // Without a range every mark sits at the left edge.
  EXPECT_EQ(MarkAt(Geometry(7, 7), marks, 10, 40, offset), 2);
}

TEST(TrackBarMarks, InsertKeepsPositionOrderAndReusesAnExistingMark)
{
  TQELTrackBarMarkItems marks;
  int changes = 0;
  marks.OnChange = [&] { ++changes; };
  marks.InsertMark(40, 1, 2);
  marks.InsertMark(10, 1, 2);
  TQELTrackBarMarkItem& m = marks.InsertMark(25, 3, 4);
  EXPECT_EQ(m.ImageIndex(), 3);
  EXPECT_EQ(m.HotIndex(), 4);
  EXPECT_EQ(m.State(), tsDefault);
  EXPECT_EQ(changes, 3);
  TQELTrackBarMarkItem& again = marks.InsertMark(25, 9, 9);
  EXPECT_EQ(again.ImageIndex(), 3) << "an existing mark is returned unchanged";
  EXPECT_EQ(changes, 3);
  std::vector<int> positions;
  for (int i = 0; i < marks.Count(); ++i)
    positions.push_back(marks.Marks(i).Position());
  EXPECT_EQ(positions, (std::vector<int>{10, 25, 40}));
  marks.Delete(0);
  EXPECT_EQ(changes, 4);

  // Enabled and state follow each other; tag and text do not repaint.
  TQELTrackBarMarkItem& first = marks.Marks(0);
  first.SetDisabledIndex(7);
  first.SetEnabled(false);
  EXPECT_EQ(first.State(), tsDisabled);
  EXPECT_EQ(first.StateImage(), 7);
  first.SetState(tsOver);
  EXPECT_TRUE(first.Enabled());
  EXPECT_EQ(first.StateImage(), 4);
  const int before = changes;
  first.Tag = 3;
  first.Text = "Chapter 2";
  EXPECT_EQ(changes, before);

  // A copied list is a list of its own.
  TQELTrackBarMarkItems copy;
  copy = marks;
  copy.Marks(0).SetPosition(99);
  EXPECT_EQ(marks.Marks(0).Position(), 25);
  EXPECT_EQ(copy.Marks(0).Text, "Chapter 2");
}

TEST(TrackBarMarks, SettingsRaiseChangeOnlyForDrawingChanges)
{
  TQELTrackBarMark mark;
  EXPECT_EQ(mark.MarkSpacing(), 32);
  EXPECT_TRUE(mark.BindCursor());
  EXPECT_FALSE(mark.RestricToAdjacent);
  int changes = 0;
  mark.OnChange = [&] { ++changes; };
  mark.SetMarkSpacing(32);
  mark.SetMarkSpacing(0);
  mark.SetBindCursor(false);
  mark.RestricToAdjacent = true;
  EXPECT_EQ(changes, 2);
  TQELTrackBarMark other;
  other.Assign(mark);
  EXPECT_EQ(other.MarkSpacing(), 0);
  EXPECT_FALSE(other.BindCursor());
  EXPECT_TRUE(other.RestricToAdjacent);
}

// A tracker over three marks at 20, 50 and 80, recording its events.
struct TTrackerRig
{
  TQELTrackBarMarkItems marks;
  TQELTrackBarMark settings;
  TMarkTracker tracker{marks, settings};
  TMarkGeometry g = Geometry();
  int slider = 0;
  std::vector<std::string> events;
  bool timer = false;

  explicit TTrackerRig(bool with_down_handler = true)
  {
    for (int p : {20, 50, 80})
      marks.InsertMark(p, 0, 1);
    tracker.OnMarkOver = [&](TShiftState s, int i, bool over) {
      events.push_back("over " + std::to_string(i) + (over ? " in" : " out") + " " + std::to_string(s));
    };
    if (with_down_handler)
      tracker.OnMarkDown = [&](TMouseButton b, TShiftState s, int i) {
        events.push_back("down " + std::to_string(i) + " b" + std::to_string(b) + " " + std::to_string(s));
      };
    tracker.OnMarkUp = [&](TMouseButton b, TShiftState, int i) {
      events.push_back("up " + std::to_string(i) + " b" + std::to_string(b));
    };
    tracker.OnMarkClick = [&](TMouseButton b, TShiftState, int i) {
      events.push_back("click " + std::to_string(i) + " b" + std::to_string(b));
    };
    tracker.SetSliderPosition = [&](int p) {
      slider = p;
      events.push_back("slider " + std::to_string(p));
    };
    tracker.SetTimer = [&](bool on) { timer = on; };
  }
  TPointerState At(int x, TShiftState held = 0, bool inside = true, int y = 40)
  {
    return {x, y, inside, held};
  }
};

TEST(TrackBarMarks, LeftDragMovesTheMarkAndTheThumbWithinItsLimits)
{
  TTrackerRig rig;
  rig.settings.RestricToAdjacent = true;
  // Pressed 2 px right of the centre of the mark at 50 (x 60).
  ASSERT_TRUE(rig.tracker.Press(rig.g, rig.At(62, ssLeft), rig.slider));
  EXPECT_EQ(rig.marks.Marks(1).State(), tsDown);
  // The press runs one step at once: the thumb joins the mark.
  EXPECT_EQ(rig.events, (std::vector<std::string>{"down 1 b0 8", "slider 50"}));
  struct Step
  {
    int x, position;
  };
  const Step steps[] = {
      {72, 60},  // follows the pointer, keeping the grab offset
      {200, 79}, // stops one unit before the next mark
      {-50, 21}, // and one after the previous
  };
  for (const Step& s : steps) {
    rig.tracker.Tick(rig.g, rig.At(s.x, ssLeft), rig.slider);
    EXPECT_EQ(rig.marks.Marks(1).Position(), s.position) << s.x;
    EXPECT_EQ(rig.slider, s.position) << s.x;
  }
  // Released inside: up and click for the pressed mark.
  rig.events.clear();
  rig.tracker.Tick(rig.g, rig.At(31), rig.slider);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"click 1 b0", "up 1 b0", "over 1 in 0"}));

  // Without the neighbour rule the track ends clamp, and the cursor zone narrows further.
  TTrackerRig free;
  ASSERT_TRUE(free.tracker.Press(free.g, free.At(90, ssLeft), free.slider));
  free.tracker.Tick(free.g, free.At(500, ssLeft), free.slider);
  EXPECT_EQ(free.marks.Marks(2).Position(), 100);
  free.tracker.Tick(free.g, free.At(-500, ssLeft), free.slider);
  EXPECT_EQ(free.marks.Marks(2).Position(), 0);
  free.tracker.CursorZoneEnabled = true;
  free.tracker.CursorZoneMin = 30;
  free.tracker.CursorZoneMax = 40;
  free.tracker.Tick(free.g, free.At(-500, ssLeft), free.slider);
  EXPECT_EQ(free.marks.Marks(2).Position(), 30);
}

TEST(TrackBarMarks, RightPressReportsButDoesNotDrag)
{
  for (bool with_down : {true, false}) {
    TTrackerRig rig(with_down);
    ASSERT_TRUE(rig.tracker.Press(rig.g, rig.At(30, ssRight | ssCtrl), rig.slider));
    rig.tracker.Tick(rig.g, rig.At(80, ssRight), rig.slider);
    EXPECT_EQ(rig.marks.Marks(0).Position(), 20);
    EXPECT_EQ(rig.slider, 0);
    rig.tracker.Tick(rig.g, rig.At(80), rig.slider);
    // The button is known only when a mark-down handler took it.
    const std::vector<std::string> expected =
        with_down ? std::vector<std::string>{"down 0 b1 4", "click 0 b1", "up 0 b1"}
                  : std::vector<std::string>{"click 0 b0", "up 0 b0"};
    EXPECT_EQ(rig.events, expected);
  }
}

TEST(TrackBarMarks, HoverFollowsThePointerAndLeavingStopsTheTimer)
{
  TTrackerRig rig;
  rig.tracker.Move();
  EXPECT_TRUE(rig.timer);
  rig.tracker.Tick(rig.g, rig.At(30, ssShift), rig.slider);
  EXPECT_EQ(rig.marks.Marks(0).State(), tsOver);
  rig.tracker.Tick(rig.g, rig.At(30), rig.slider); // still over it: nothing new
  rig.tracker.Tick(rig.g, rig.At(90), rig.slider);
  rig.tracker.Tick(rig.g, rig.At(90, 0, true, 10), rig.slider); // above the marks
  rig.tracker.Tick(rig.g, rig.At(90), rig.slider);
  rig.tracker.Tick(rig.g, rig.At(90, 0, false), rig.slider);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"over 0 in 1", "over 0 out 0", "over 2 in 0",
                                                  "over 2 out 0", "over 2 in 0", "over 2 out 0"}));
  EXPECT_EQ(rig.marks.Marks(2).State(), tsDefault);
  EXPECT_FALSE(rig.timer);
  EXPECT_FALSE(rig.tracker.TimerRunning());
  EXPECT_FALSE(rig.tracker.Press(rig.g, rig.At(45, ssLeft), rig.slider))
      << "between marks: the slider's own press";
}

TEST(TrackBarMarks, DisabledMarksReportEventsButNeitherChangeNorMove)
{
  TTrackerRig rig;
  rig.marks.Marks(1).SetEnabled(false);
  ASSERT_TRUE(rig.tracker.Press(rig.g, rig.At(60, ssLeft), rig.slider));
  rig.tracker.Tick(rig.g, rig.At(90, ssLeft), rig.slider);
  EXPECT_EQ(rig.marks.Marks(1).Position(), 50);
  EXPECT_EQ(rig.marks.Marks(1).State(), tsDisabled);
  rig.tracker.Tick(rig.g, rig.At(60), rig.slider);
  EXPECT_EQ(rig.marks.Marks(1).State(), tsDisabled);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"down 1 b0 8", "click 1 b0", "up 1 b0", "over 1 in 0"}));
}

TEST(TrackBarMarks, ZeroWidthRowDoesNotDrag)
{
  TTrackerRig rig;
  rig.g.right = rig.g.left;
  rig.g.min = rig.g.max = 0;
  ASSERT_TRUE(rig.tracker.Press(rig.g, rig.At(10, ssLeft), rig.slider));
  rig.tracker.Tick(rig.g, rig.At(50, ssLeft), rig.slider);
  EXPECT_EQ(rig.marks.Marks(2).Position(), 80);
}

} // namespace
} // namespace qv
