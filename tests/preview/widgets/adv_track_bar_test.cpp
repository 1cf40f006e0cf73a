/*
 * Shows a TQELAdvTrackBar off the test's own event loop and checks its marks through grabbed
 * pixels, posted mouse events and signal counts. Each test builds a TSliderRig, which holds the
 * picture list and the slider; MarkPoint turns a mark's current position into widget coordinates
 * through the slider's own geometry, so the tests need no fixed x values. A press is handled at
 * once, but drag and hover are followed on the slider's timer. For that reason the tests wait for
 * a position, a signal or a stopped timer before they check the result.
 */
#include "preview/widgets/adv_track_bar.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

// A last guard against a hang; the tests wait for states, not for times.
constexpr int kGuardMs = 120000;

// Opaque ARGB values, so they compare directly with what QImage::pixel returns.
constexpr QRgb kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

QPixmap Square(QRgb colour)
{
  QPixmap p(10, 10);
  p.fill(QColor::fromRgba(colour));
  return p;
}

// A 300 x 60 slider over 0..100 with marks at 20 and 70, drawn from y 30.
struct TSliderRig
{
  // Declared before the slider, so it is destroyed after it: the slider holds a pointer to this
  // list.
  TMarkImageList images;
  TQELAdvTrackBar slider;

  TSliderRig()
  {
    images.Add(Square(kRed));
    images.Add(Square(kBlue));
    slider.setObjectName("SlPreview");
    slider.resize(300, 60);
    slider.setRange(0, 100);
    // The spacing becomes the top row of the pictures: 10 rows high, they cover y 30 to 39, which
    // is why MarkPoint answers y 35.
    slider.Mark().SetMarkSpacing(30);
    slider.SetMarksImages(&images);
    // Picture 0 (red) is the normal one and picture 1 (blue) the hot one.
    slider.Marks().InsertMark(20, 0, 1);
    slider.Marks().InsertMark(70, 0, 1);
    slider.show();
  }
  QPoint MarkPoint(int index) const
  {
    // The position is read anew on each call, so the point follows a mark that was dragged or a
    // range that was changed.
    const TMarkGeometry g = const_cast<TQELAdvTrackBar&>(slider).Geometry();
    return {MarkCentre(g, const_cast<TQELAdvTrackBar&>(slider).Marks().Marks(index).Position()), 35};
  }
  QImage Grab() { return slider.grab().toImage(); }
};

TEST(AdvTrackBar, DrawsEachMarkWhereTheThumbWouldStand)
{
  TSliderRig rig;
  const QImage shot = rig.Grab();
  for (int i = 0; i < 2; ++i) {
    const QPoint c = rig.MarkPoint(i);
    EXPECT_EQ(shot.pixel(c), kRed) << "mark " << i;
    // A 10 pixel picture begins 5 left of its centre, so centre - 5 is its first column and centre
    // - 6 the first one outside.
    EXPECT_EQ(shot.pixel(c.x() - 5, 30), kRed) << "left edge of mark " << i;
    EXPECT_NE(shot.pixel(c.x() - 6, 30), kRed) << "left of mark " << i;
  }
  // The thumb at a mark's position has its centre on the mark.
  rig.slider.setValue(70);
  QStyleOptionSlider opt;
  opt.initFrom(&rig.slider);
  opt.orientation = Qt::Horizontal;
  opt.minimum = 0;
  opt.maximum = 100;
  opt.sliderPosition = opt.sliderValue = 70;
  opt.rect = rig.slider.rect();
  opt.subControls = QStyle::SC_All;
  const QRect handle =
      rig.slider.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &rig.slider);
  // One pixel of slack, because QRect::center rounds when the handle has an even width.
  EXPECT_NEAR(handle.center().x(), rig.MarkPoint(1).x(), 1);

  // Nothing is drawn without a range or once the pictures are gone.
  rig.slider.setRange(5, 5);
  // With minimum equal to maximum the mark has no place along the track, so even the point
  // MarkPoint still answers must stay unpainted.
  EXPECT_NE(rig.Grab().pixel(rig.MarkPoint(0).x(), 35), kRed);
  rig.slider.setRange(0, 100);
  auto images = std::make_unique<TMarkImageList>();
  images->Add(Square(kRed));
  rig.slider.SetMarksImages(images.get());
  // The slider still refers to the list when it dies, and must then answer null rather than keep
  // the old pointer.
  images.reset();
  EXPECT_EQ(rig.slider.MarksImages(), nullptr);
  EXPECT_NE(rig.Grab().pixel(rig.MarkPoint(0)), kRed);
}

TEST(AdvTrackBar, DraggingAMarkCarriesTheThumbAndReportsTheClick)
{
  TSliderRig rig;
  rig.slider.Mark().RestricToAdjacent = true;
  QSignalSpy down(&rig.slider, &TQELAdvTrackBar::markDown);
  QSignalSpy up(&rig.slider, &TQELAdvTrackBar::markUp);
  QSignalSpy click(&rig.slider, &TQELAdvTrackBar::markClick);
  QSignalSpy moved(&rig.slider, &QSlider::valueChanged);

  const QPoint start = rig.MarkPoint(0);
  QTest::mousePress(&rig.slider, Qt::LeftButton, Qt::NoModifier, start);
  ASSERT_EQ(down.count(), 1);
  EXPECT_EQ(down.at(0).at(0).value<Qt::MouseButton>(), Qt::LeftButton);
  EXPECT_EQ(down.at(0).at(2).toInt(), 0);
  // The press alone brings the thumb from 0 to the mark at 20, before any movement.
  EXPECT_EQ(rig.slider.value(), 20);
  EXPECT_EQ(rig.slider.Marks().Marks(0).State(), tsDown);

  // Far to the right: the mark stops one unit before its neighbour, the thumb with it.
  QMouseEvent drag(QEvent::MouseMove, QPointF(290, 35), rig.slider.mapToGlobal(QPointF(290, 35)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  // The event names the left button as held; without it the move would look like a release.
  QApplication::sendEvent(&rig.slider, &drag);
  // The mark follows the pointer on the slider's timer: wait for it to get there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.slider.Marks().Marks(0).Position() == 69; }, kGuardMs));
  EXPECT_EQ(rig.slider.Marks().Marks(0).Position(), 69);
  EXPECT_EQ(rig.slider.value(), 69);
  // At least 0 to 20 and 20 to 69; timer steps on the way may add more.
  EXPECT_GE(moved.count(), 2);

  QTest::mouseRelease(&rig.slider, Qt::LeftButton, Qt::NoModifier, QPoint(290, 35));
  EXPECT_EQ(click.count(), 1);
  EXPECT_EQ(up.count(), 1);
  // The pointer is released at x 290, far from the mark, so the state goes back to default and not
  // to hover.
  EXPECT_EQ(rig.slider.Marks().Marks(0).State(), tsDefault);
  EXPECT_EQ(rig.slider.Marks().Marks(0).Position(), 69);
}

TEST(AdvTrackBar, HoverSwitchesThePictureAndLeavingStopsTheTimer)
{
  TSliderRig rig;
  QSignalSpy over(&rig.slider, &TQELAdvTrackBar::markOver);
  QEnterEvent enter(QPointF(rig.MarkPoint(1)), QPointF(rig.MarkPoint(1)),
                    rig.slider.mapToGlobal(QPointF(rig.MarkPoint(1))));
  QApplication::sendEvent(&rig.slider, &enter);
  QTest::mouseMove(&rig.slider, rig.MarkPoint(1));
  EXPECT_TRUE(rig.slider.MouseTimerActive());
  EXPECT_TRUE(QTest::qWaitFor([&] { return over.count() >= 1; }, kGuardMs));
  ASSERT_GE(over.count(), 1);
  // The signal carries the mark's index second and whether the pointer came in third.
  EXPECT_EQ(over.at(0).at(1).toInt(), 1);
  EXPECT_TRUE(over.at(0).at(2).toBool());
  EXPECT_EQ(rig.Grab().pixel(rig.MarkPoint(1)), kBlue) << "the hot picture";

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&rig.slider, &leave);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.slider.MouseTimerActive(); }, kGuardMs));
  // Stopping the timer must not swallow the closing notice: the last signal says the pointer left.
  EXPECT_FALSE(over.last().at(2).toBool());
  EXPECT_EQ(rig.Grab().pixel(rig.MarkPoint(1)), kRed);
}

TEST(AdvTrackBar, PressBetweenMarksMovesTheThumbAsUsual)
{
  TSliderRig rig;
  QSignalSpy down(&rig.slider, &TQELAdvTrackBar::markDown);
  rig.slider.setValue(50);
  // A press on the groove away from any mark is the slider's own.
  QTest::mouseClick(&rig.slider, Qt::LeftButton, Qt::NoModifier, QPoint(290, 30));
  EXPECT_EQ(down.count(), 0);
  // How far a groove click moves the thumb depends on the style, so only the direction is checked.
  EXPECT_GT(rig.slider.value(), 50);
}

} // namespace
} // namespace qv
