/*
 * Checks where a preview layer lies in its control and what it draws. A layer is added to a
 * control of known size and given an image, and its rectangle then follows from the scale and
 * align modes, from a rectangle set by hand, or from a mouse position. The last test draws a layer
 * onto a canvas and reads a pixel back.
 */
#include "preview/preview_layers.h"

#include "preview/preview_control.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::unique_ptr<TQelPicture> Image(int w, int h)
{
  auto pic = std::make_unique<TQelPicture>(w, h, PFMT_BGRA32, true);
  pic->FPicture.FillRGB(200, 100, 50, 255);
  return pic;
}

TEST(PreviewLayerTest, PlacementByScaleMode)
{
  struct Case
  {
    TScaleMode scale;
    TAlignMode align;
    int iw, ih;
    TRect expect;
  };
  // The 200 x 100 image in 400 x 400 is scaled by 2 to fit, which leaves 100 above and below, or
  // by 4 to fill, which puts 200 outside on the left and right. Unscaled images keep their size,
  // so top centre starts at (400 - 100) / 2 = 150.
  const Case cases[] = {
      {smLetterBox, amCentered, 200, 100, {0, 100, 400, 300}},
      {smLetterBox, amCentered, 100, 200, {100, 0, 300, 400}},
      {smPanScan, amCentered, 200, 100, {-200, 0, 600, 400}},
      {smStretch, amCentered, 10, 10, {0, 0, 400, 400}},
      {smNone, amBottomRight, 100, 50, {300, 350, 400, 400}},
      {smNone, amTopCenter, 100, 50, {150, 0, 250, 50}},
  };
  for (const Case& c : cases) {
    TBaseQelPreviewWindow control;
    control.SetClientSize(400, 400);
    TQelPreviewLayer& layer = control.layers().Add();
    layer.SetScale_Mode(c.scale);
    layer.SetAlign_Mode(c.align);
    // The picture is gone once this statement ends, so the rectangle checked next must not depend
    // on it still being there.
    layer.SetImage(Image(c.iw, c.ih).get());
    EXPECT_EQ(layer.Align_Rect(), c.expect) << int(c.scale) << "/" << int(c.align);
  }
}

TEST(PreviewLayerTest, CustomPlaceFollowsResizesAsAFraction)
{
  TBaseQelPreviewWindow control;
  control.SetClientSize(400, 200);
  TQelPreviewLayer& layer = control.layers().Add();
  layer.SetImage(Image(40, 20).get());
  layer.SetAlign_Rect(TRect{80, 40, 120, 60});
  EXPECT_EQ(layer.Align_Mode(), amCustom);
  // The fraction is that of the layer's centre, not its corner: (80 + 120) / 2 = 100, and 100 /
  // 400 = 0.25.
  EXPECT_FLOAT_EQ(layer.Relative_Position_X(), 0.25f);
  EXPECT_FLOAT_EQ(layer.Relative_Position_Y(), 0.25f);
  control.SetClientSize(800, 400);
  // The centre moves to 0.25 x 800 = 200 and 0.25 x 400 = 100, while the size stays 40 x 20.
  EXPECT_EQ(layer.Align_Rect(), (TRect{180, 90, 220, 110}));
  // Scaled to a buffer of half the control's size.
  EXPECT_EQ(layer.GetScaledRect(400, 200), (TRect{90, 45, 110, 55}));
}

TEST(PreviewLayerTest, AlignOnMouseTellsWhetherTheLayerStaysInside)
{
  TBaseQelPreviewWindow control;
  control.SetClientSize(400, 300);
  TQelPreviewLayer& layer = control.layers().Add();
  layer.SetImage(Image(100, 50).get());
  EXPECT_FALSE(layer.AlignOnMouse(0, 0, amCentered)) << "centred on the corner it starts outside";
  // The layer is moved even when the answer is false. The align mode tells which point of the
  // layer goes on the mouse.
  EXPECT_EQ(layer.Align_Rect(), (TRect{-50, -25, 50, 25}));
  EXPECT_TRUE(layer.AlignOnMouse(0, 0, amTopLeft));
  EXPECT_TRUE(layer.AlignOnMouse(400, 300, amBottomRight)) << "touching the far edges is inside";
  EXPECT_FALSE(layer.AlignOnMouse(401, 300, amBottomRight));
  // A layer as wide as the control is inside it.
  TQelPreviewLayer& wide = control.layers().Add();
  wide.SetImage(Image(400, 300).get());
  EXPECT_TRUE(wide.AlignOnMouse(200, 150, amCentered));
  EXPECT_EQ(wide.Align_Rect(), (TRect{0, 0, 400, 300}));
}

TEST(PreviewLayerTest, RendersBlendedWithItsMainAlpha)
{
  TBaseQelPreviewWindow control;
  control.SetClientSize(20, 20);
  TQelPreviewLayer& layer = control.layers().Add();
  layer.SetScale_Mode(smStretch);
  auto white = std::make_unique<TQelPicture>(4, 4, PFMT_BGRA32, true);
  white->FPicture.FillRGB(255, 255, 255, 255);
  layer.SetImage(white.get());
  layer.SetMain_Alpha(128);
  TQelPicture canvas(20, 20, PFMT_BGRA32, true);
  canvas.FPicture.FillRGB(0, 0, 0, 255);
  ASSERT_TRUE(layer.RenderToCanvas(canvas.FPicture));
  // Reads the blue byte of pixel 10 in row 10. White over black at alpha 128 of 255 gives about
  // 128.
  EXPECT_NEAR(canvas.FPicture.data[0][10 * canvas.FPicture.linesize[0] + 40], 128, 2);
  TQelPreviewLayer& empty = control.layers().Add();
  EXPECT_FALSE(empty.RenderToCanvas(canvas.FPicture)) << "no image, nothing drawn";
}

} // namespace
} // namespace qv
