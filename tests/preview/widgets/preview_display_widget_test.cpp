// The display widget drawn without a screen: what it shows must be what the engine composed.
#include "preview/widgets/preview_display.h"

#include "preview/raster_engine.h"
#include "preview_fixtures.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qv {
namespace {

// A picture with a different colour in every region, so misplaced pixels show.
std::unique_ptr<TQelPicture> Pattern(int w, int h)
{
  // Luma rises from left to right, the second plane from top to bottom, and the third falls from
  // left to right. For 64 x 48 the luma runs from 16 to 212, so a shifted or mirrored picture
  // cannot match by chance.
  auto pic = std::make_unique<TQelPicture>(w, h, PFMT_YUV420P);
  TQelPictureBase& p = pic->FPicture;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.data[0][y * p.linesize[0] + x] = std::uint8_t(16 + (x * 200) / w);
  // In 4:2:0 both chroma planes have half the width and half the height, hence the halved bounds.
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      p.data[1][y * p.linesize[1] + x] = std::uint8_t(64 + (y * 128) / (h / 2));
      p.data[2][y * p.linesize[2] + x] = std::uint8_t(192 - (x * 128) / (w / 2));
    }
  return pic;
}

QImage Grab(QWidget& w)
{
  // Runs what is queued for the GUI thread before the grab; the fixed format lets two images be
  // compared pixel by pixel.
  QCoreApplication::processEvents();
  return w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

struct DisplayFixture : ::testing::Test
{
  DisplayFixture()
  {
    window.setObjectName("PreviewWindow");
    window.resize(160, 100);
    window.show();
    QCoreApplication::processEvents();
  }
  TBaseQelPreviewWindow& control() { return window.Control(); }
  // Must stay above the window: members are initialised in this order, and the window's
  // constructor takes the clock.
  std::shared_ptr<TFakePulseClock> clock = std::make_shared<TFakePulseClock>();
  TQelPreviewWindow window{nullptr, clock};
};

TEST_F(DisplayFixture, ShowsThePictureTheEngineComposed)
{
  // The viewport numbers below hold only for a client area 160 wide.
  ASSERT_EQ(control().ClientWidth(), 160);
  control().Setvideo_engine(VIDEO_ENGINE_GDI);
  control().SetFill_color(0x00FAFAFA);
  auto pic = Pattern(64, 48);
  ASSERT_TRUE(control().PostBox().post_begin());
  ASSERT_TRUE(control().PostBox().Post(test::PictureUnit(*pic, 0), false));
  ASSERT_TRUE(control().Start(true));
  ASSERT_TRUE(test::WaitFor([&] { return control().Ticks() >= 1; }));

  QImage composed;
  // An unchecked cast, valid because the GDI engine was selected above.
  auto& engine = static_cast<TGdiPreviewEngine&>(control().VideoEngine());
  ASSERT_TRUE(engine.WithDrawData([&](const TDrawData& d) {
    const TQelPictureBase& img = d.Img->FPicture;
    // A QImage built over foreign memory does not own it, so copy() takes the pixels before the
    // callback returns.
    composed = QImage(img.data[0], img.width, img.height, img.linesize[0], QImage::Format_ARGB32).copy();
  }));
  // 4:3 at 100 rows is 133 wide, rounded up to 136.
  EXPECT_EQ(engine.GetViewPort(), (TRect{12, 0, 148, 100}));
  const QImage shown = Grab(window);
  ASSERT_EQ(shown.size(), composed.size());
  EXPECT_TRUE(shown == composed) << "the widget paints the composed picture as it stands";
  // The 136 wide viewport is centred, (160 - 136) / 2 = 12, so x 2 lies in the left band while 20
  // and 140 lie inside the picture.
  EXPECT_EQ(shown.pixel(2, 50), qRgb(0xFA, 0xFA, 0xFA)) << "letterbox band in the fill colour";
  EXPECT_NE(shown.pixel(20, 10), shown.pixel(140, 10)) << "the picture itself, not a fill";
}

TEST_F(DisplayFixture, IdleShowsTheLogoAndNotificationsArriveAsEvents)
{
  // The low byte is red, as in a Windows COLORREF: 0x80 gives the pixel (0x80, 0, 0) below.
  control().SetFill_color(0x00000080); // dark red
  control().SetScale_Mode(smLetterBox);
  auto logo = std::make_unique<TQelPicture>(20, 20, PFMT_BGRA32, true);
  logo->FPicture.FillRGB(0, 255, 0, 255);
  control().SetIdle_Logo(logo.get());
  const QImage idle = Grab(window);
  // A square logo in 160 x 100 fills about the middle 100 columns: x 5 is band, x 80 is logo.
  EXPECT_EQ(idle.pixel(5, 50), qRgb(0x80, 0, 0));
  EXPECT_EQ(idle.pixel(80, 50), qRgb(0, 255, 0));

  std::vector<EStopReason> stops;
  int started = 0;
  control().OnPlaybackStart = [&] { ++started; };
  control().OnStop = [&](EStopReason r) { stops.push_back(r); };
  ASSERT_TRUE(control().Start(false));
  ASSERT_TRUE(test::WaitFor([&] { return control().Ticks() >= 1; }));
  EXPECT_TRUE(control().Stop_Immediate());
  // The clock is a fake one, so the pulse needs this tick to go on and see the stop.
  ASSERT_TRUE(test::Tick(control(), *clock));
  ASSERT_TRUE(test::WaitFor([&] { return !control().PulseAlive(); }));
  EXPECT_TRUE(stops.empty()) << "handlers run on the GUI thread, from its event loop";
  // Delivers both queued notices on this thread, which is also why the plain counter and vector
  // need no lock.
  QCoreApplication::processEvents();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stops, std::vector<EStopReason>{STOP_STOPPED});
}

TEST(DisplayLifetimeTest, DestroyedWhilePlayingWithEventsPending)
{
  auto clock = std::make_shared<TFakePulseClock>();
  auto window = std::make_unique<TQelPreviewWindow>(nullptr, clock);
  window->resize(64, 48);
  window->Control().Setvideo_engine(VIDEO_ENGINE_GDI);
  int stops = 0;
  window->Control().OnStop = [&](EStopReason) { ++stops; };
  ASSERT_TRUE(window->Control().Start(true));
  ASSERT_TRUE(test::WaitFor([&] { return window->Control().Ticks() >= 1; }));
  window.reset();
  // Gives a notice still queued for the destroyed window its chance to run; the counter outlives
  // the window, so it would show.
  QCoreApplication::processEvents();
  EXPECT_EQ(stops, 0) << "nothing reaches a widget on its way out";
}

} // namespace
} // namespace qv
