/*
 * Lays a row of mark pictures over a Qt slider and routes the mouse either to the marks or to the
 * slider. The press, move and release handlers store position, buttons and modifiers in fields;
 * Pointer() packs them into one state, and Tick() hands that state, fresh geometry and the slider
 * value to FTracker. The tracker answers through the callbacks set in the constructor, which
 * switch the 10 ms timer that drives Tick(), move the slider and emit the mark signals. A press is
 * offered to the tracker first and reaches the slider only when refused.
 */
#include "preview/widgets/adv_track_bar.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace qv {

namespace {

// mbLeft and values outside the listed ones both end in the left button.
Qt::MouseButton QtButton(TMouseButton b)
{
  switch (b) {
  case mbRight:
    return Qt::RightButton;
  case mbMiddle:
    return Qt::MiddleButton;
  case mbLeft:
    break;
  }
  return Qt::LeftButton;
}

} // namespace

void TMarkImageList::Add(const QPixmap& image)
{
  FImages.append(image);
  emit changed();
}

void TMarkImageList::Clear()
{
  FImages.clear();
  emit changed();
}

QSize TMarkImageList::ImageSize() const
{
  // first() must not be called on an empty list, hence the test.
  return FImages.isEmpty() ? QSize() : FImages.first().size();
}

TQELAdvTrackBar::TQELAdvTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
  // Without tracking, Qt sends move events only while a button is held, and hovering over a mark
  // would go unnoticed.
  setMouseTracking(true);
  FMouseTimer.setInterval(10);
  connect(&FMouseTimer, &QTimer::timeout, this, [this] { Tick(); });
  FMarks.OnChange = [this] { update(); };
  FMark.OnChange = [this] {
    emit markSettingsChanged();
    update();
  };
  FTracker.Repaint = [this] { update(); };
  FTracker.SetTimer = [this](bool on) {
    if (on)
      FMouseTimer.start();
    else
      FMouseTimer.stop();
  };
  FTracker.SetSliderPosition = [this](int p) { setValue(p); };
  FTracker.OnMarkOver = [this](TShiftState s, int i, bool over) { emit markOver(s, i, over); };
  FTracker.OnMarkDown = [this](TMouseButton b, TShiftState s, int i) { emit markDown(QtButton(b), s, i); };
  FTracker.OnMarkUp = [this](TMouseButton b, TShiftState s, int i) { emit markUp(QtButton(b), s, i); };
  FTracker.OnMarkClick = [this](TMouseButton b, TShiftState s, int i) { emit markClick(QtButton(b), s, i); };
}

void TQELAdvTrackBar::SetMarks(const TQELTrackBarMarkItems& marks)
{
  // Kept aside across the assignment, so that later changes to the list still repaint this slider
  // whatever callback the assigned list carries.
  auto notify = FMarks.OnChange;
  FMarks = marks;
  FMarks.OnChange = notify;
  update();
}

void TQELAdvTrackBar::SetMarksImages(TMarkImageList* images)
{
  // The list is shared, so only its links to this slider are cut. This also keeps setting the same
  // list twice from connecting it twice.
  if (FImages) disconnect(FImages, nullptr, this, nullptr);
  FImages = images;
  if (FImages) {
    connect(FImages, &TMarkImageList::changed, this, qOverload<>(&QWidget::update));
    // The QPointer is already null when destroyed is emitted, so the repaint finds no list and
    // draws no marks.
    connect(FImages, &QObject::destroyed, this, qOverload<>(&QWidget::update));
  }
  update();
}

void TQELAdvTrackBar::SetCursorZone(bool enabled, int min, int max)
{
  FTracker.CursorZoneEnabled = enabled;
  FTracker.CursorZoneMin = min;
  FTracker.CursorZoneMax = max;
}

TMarkGeometry TQELAdvTrackBar::Geometry() const
{
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  // The row the thumb's centre runs along, so that a mark and the thumb at its position meet.
  TMarkGeometry g;
  // Half a thumb is cut off at either end: a groove at 0 of width 200 with a thumb of 20 gives
  // left 10 and right 190. A groove narrower than the thumb gives right equal to left.
  g.left = groove.x() + handle.width() / 2;
  g.right = g.left + std::max(0, groove.width() - handle.width());
  g.min = minimum();
  g.max = maximum();
  g.spacing = FMark.MarkSpacing();
  if (FImages && FImages->Count() > 0) {
    g.picture_width = FImages->ImageSize().width();
    g.picture_height = FImages->ImageSize().height();
  }
  return g;
}

int TQELAdvTrackBar::MarkAt(const QPoint& p) const
{
  int offset = 0;
  // The qualifier is needed because the member of the same name hides the free function.
  return qv::MarkAt(Geometry(), FMarks, p.x(), p.y(), offset);
}

TPointerState TQELAdvTrackBar::Pointer() const
{
  TPointerState s;
  s.x = FPointer.x();
  s.y = FPointer.y();
  // Both tests count: a drag can carry the pointer outside before any leave event, and after a
  // leave FPointer still holds the last point, which may lie inside.
  s.inside = FInside && rect().contains(FPointer);
  if (FModifiers & Qt::ShiftModifier) s.held |= ssShift;
  if (FModifiers & Qt::AltModifier) s.held |= ssAlt;
  if (FModifiers & Qt::ControlModifier) s.held |= ssCtrl;
  if (FButtons & Qt::LeftButton) s.held |= ssLeft;
  if (FButtons & Qt::RightButton) s.held |= ssRight;
  if (FButtons & Qt::MiddleButton) s.held |= ssMiddle;
  return s;
}

void TQELAdvTrackBar::Tick()
{
  FTracker.Tick(Geometry(), Pointer(), value());
}

void TQELAdvTrackBar::paintEvent(QPaintEvent* event)
{
  QSlider::paintEvent(event);
  if (!FImages || FImages->Count() == 0 || maximum() == minimum()) return;
  const TMarkGeometry g = Geometry();
  QPainter painter(this);
  const int count = FImages->Count();
  for (int i = 0; i < FMarks.Count(); ++i) {
    const TQELTrackBarMarkItem& m = FMarks.Marks(i);
    // Both the item's own index and the one for its state must exist in the list, as Image() does
    // no range check that could be recovered from.
    if (m.ImageIndex() < 0 || m.ImageIndex() >= count) continue;
    const int index = m.StateImage();
    if (index < 0 || index >= count) continue;
    QPixmap picture = FImages->Image(index);
    if (m.State() == tsDisabled) {
      QStyleOption opt;
      opt.initFrom(this);
      picture = style()->generatedIconPixmap(QIcon::Disabled, picture, &opt);
    }
    // Centred by the picture's own width: centre 100 and width 15 draw from x 93.
    painter.drawPixmap(MarkCentre(g, m.Position()) - picture.width() / 2, g.spacing, picture);
  }
}

void TQELAdvTrackBar::mousePressEvent(QMouseEvent* event)
{
  FPointer = event->position().toPoint();
  FButtons = event->buttons();
  FModifiers = event->modifiers();
  FInside = true;
  if (FTracker.Press(Geometry(), Pointer(), value())) return;
  // The thumb has to be under the pointer before the slider handles the press, or it would take it
  // as a press on the groove.
  if (event->button() == Qt::LeftButton) MoveToPoint(FPointer);
  QSlider::mousePressEvent(event);
}

void TQELAdvTrackBar::MoveToPoint(const QPoint& p)
{
  // A click on the groove moves the thumb to the point clicked, whatever the range: a page
  // step could carry a short title to its end. The press then goes on as one on the thumb,
  // so that a drag follows the mouse.
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  if (handle.contains(p)) return;
  const TMarkGeometry g = Geometry();
  const int span = g.right - g.left;
  if (span <= 0) return;
  // With left 10, right 190 and a range of 0 to 1000, a click at x 100 is 90 of 180 and gives 500.
  // Clicks in the half-thumb margins are clamped to the ends.
  const int at = QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(p.x() - g.left, 0, span),
                                                 span, invertedAppearance());
  setValue(at);
}

void TQELAdvTrackBar::mouseMoveEvent(QMouseEvent* event)
{
  FPointer = event->position().toPoint();
  FButtons = event->buttons();
  FModifiers = event->modifiers();
  FTracker.Move();
  if (FTracker.Current() < 0) QSlider::mouseMoveEvent(event);
}

void TQELAdvTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
  FPointer = event->position().toPoint();
  FButtons = event->buttons();
  FModifiers = event->modifiers();
  // Read before Move() and Tick(), which may change the current mark; the slider gets the release
  // only if no mark was current when it arrived.
  const bool on_mark = FTracker.Current() >= 0;
  FTracker.Move();
  // Run at once instead of waiting for the timer. The event's buttons no longer include the
  // released one, so the tracker sees it up.
  Tick();
  if (!on_mark) QSlider::mouseReleaseEvent(event);
}

void TQELAdvTrackBar::enterEvent(QEnterEvent* event)
{
  // Only the inside flag: the window system may report an enter at a stale position.
  FInside = true;
  QSlider::enterEvent(event);
}

void TQELAdvTrackBar::leaveEvent(QEvent* event)
{
  FInside = false;
  QSlider::leaveEvent(event);
}

} // namespace qv
