/*
 * Builds the preview widget of the resize dialog and keeps its concrete type in here: callers hold
 * a plain QWidget, and the other functions cast it back to reach the control inside. The safe-area
 * picture is drawn once, at creation; showing, hiding and querying it all go through layer 0 of
 * the control.
 */
#include "ui/resize_preview_view.h"

#include "preview/widgets/preview_display.h"

namespace qv {

namespace {

// The cast is unchecked, so the widget must be one that CreateResizePreview returned.
TQelPreviewWindow& DisplayOf(QWidget* w)
{
  return *static_cast<TQelPreviewWindow*>(w);
}

// The outer tenth of each side tinted, bounded by white lines.
std::unique_ptr<TQelPicture> SafeAreaPicture()
{
  const int W = 720, H = 576;
  auto pic = std::make_unique<TQelPicture>(W, H, PFMT_BGRA32, true);
  TQelPictureBase& p = *pic->picture();
  p.FillRGB(0, 0, 0, 0);
  // Integer division: 720 / 10 gives x0 = 72 and 576 / 10 gives y0 = 57.
  const int x0 = W / 10, y0 = H / 10;
  for (const TRect& r :
       {TRect{0, 0, W, y0}, TRect{0, H - y0, W, H}, TRect{0, y0, x0, H - y0}, TRect{W - x0, y0, W, H - y0}})
    p.FillRGB(r, 243, 153, 12, 60);
  for (const TRect& r : {TRect{x0, 0, x0 + 1, H}, TRect{W - x0, 0, W - x0 + 1, H}, TRect{0, y0, W, y0 + 1},
                         TRect{0, H - y0, W, H - y0 + 1}})
    p.FillRGB(r, 255, 255, 255, 255);
  return pic;
}

} // namespace

QWidget* CreateResizePreview(QWidget* parent, std::shared_ptr<IPulseClock> clock)
{
  auto* display = new TQelPreviewWindow(parent, std::move(clock));
  display->setObjectName("QelPW");
  display->setMinimumSize(320, 240);
  const std::unique_ptr<TQelPicture> overlay = SafeAreaPicture();
  SetUpResizeDialogPreview(display->Control(), overlay.get());
  ShowResizeSafeArea(display, false);
  return display;
}

IPreviewPostBox* ResizePreviewPostBox(QWidget* display)
{
  return DisplayOf(display).Control().PostBoxIntf();
}

void ShowResizeSafeArea(QWidget* display, bool show)
{
  // A control without layers has nothing to switch, so the call then does nothing.
  TQelPreviewLayers& layers = DisplayOf(display).Control().layers();
  if (layers.Count() > 0) layers.layer(0).SetShow_When_Playing(show);
}

bool ResizeSafeAreaShown(QWidget* display)
{
  TQelPreviewLayers& layers = DisplayOf(display).Control().layers();
  return layers.Count() > 0 && layers.layer(0).Show_When_Playing();
}

void StopResizePreview(QWidget* display)
{
  DisplayOf(display).Control().Stop_Immediate();
}

} // namespace qv
