/*
 * Places, scales and blends the pictures laid over the preview. Setters that affect geometry store
 * the choice under FCs, have place() work out FAlign_Rect in control coordinates and ask the owner
 * for a repaint. Rendering goes through prepare(), which keeps a BGRA copy of the image and places
 * the layer again when playback has started or stopped; renderInto() then scales that copy onto
 * the target. The list at the end owns the layers and passes position refreshes and run-state
 * resets on to them.
 */
#include "preview/preview_layers.h"

#include "picture/scaler.h"
#include "preview/preview_control.h"
#include "preview/preview_engine.h"

#include <cmath>

namespace qv {

// Reads the mode as a cell of a 3 x 3 grid, counted row by row. For a 100 x 50 picture in a 640 x
// 480 area, column 1 gives dx = 270 and row 2 gives dy = 430. A picture larger than the area gets
// negative offsets except in column or row 0.
void AlignOffset(TAlignMode mode, int aw, int ah, int w, int h, int& dx, int& dy)
{
  dx = dy = 0;
  if (mode == amCustom) return;
  const int column = int(mode) % 3, row = int(mode) / 3;
  dx = column == 0 ? 0 : column == 1 ? (aw - w) / 2 : aw - w;
  dy = row == 0 ? 0 : row == 1 ? (ah - h) / 2 : ah - h;
}

namespace {

TRect Moved(TRect r, int dx, int dy)
{
  r.Left += dx;
  r.Right += dx;
  r.Top += dy;
  r.Bottom += dy;
  return r;
}

} // namespace

TQelPreviewLayer::TQelPreviewLayer(TBaseQelPreviewWindow* owner) : FOwner(owner) {}

void TQelPreviewLayer::repaint()
{
  if (FOwner) FOwner->Invalidate();
}

void TQelPreviewLayer::SetImage(const TQelPicture* image)
{
  {
    std::lock_guard lock(FCs);
    // A null or empty image leaves the layer without a picture, and prepare() then refuses to
    // render it.
    FImage.reset();
    if (image && image->width() > 0 && image->height() > 0)
      FImage = std::make_unique<TQelPicture>(image, image->pixel_format(), true);
    FLayerImage.reset();
    FImageChanged = true;
    place();
  }
  // Called after the block has released FCs, so this method does not hold the lock while the
  // owner's repaint hook runs.
  repaint();
}

bool TQelPreviewLayer::HasImage() const
{
  std::lock_guard lock(FCs);
  return FImage && FImage->width() > 0 && FImage->height() > 0;
}

int TQelPreviewLayer::ImageWidth() const
{
  std::lock_guard lock(FCs);
  return FImage ? FImage->width() : 0;
}

int TQelPreviewLayer::ImageHeight() const
{
  std::lock_guard lock(FCs);
  return FImage ? FImage->height() : 0;
}

void TQelPreviewLayer::SetAlign_Mode(TAlignMode v)
{
  {
    std::lock_guard lock(FCs);
    if (v == FAlign_Mode) return;
    FAlign_Mode = v;
    place();
  }
  repaint();
}

void TQelPreviewLayer::SetScale_Mode(TScaleMode v)
{
  {
    std::lock_guard lock(FCs);
    if (v == FScale_Mode) return;
    FScale_Mode = v;
    place();
  }
  repaint();
}

void TQelPreviewLayer::SetAlign_On_Resize(bool v)
{
  {
    std::lock_guard lock(FCs);
    if (v == FAlign_On_Resize) return;
    FAlign_On_Resize = v;
    place();
  }
  repaint();
}

void TQelPreviewLayer::SetShow_When_Playing(bool v)
{
  // exchange returns the old value, so setting the same value again costs no repaint.
  if (FShow_When_Playing.exchange(v) != v) repaint();
}

void TQelPreviewLayer::SetShow_When_Stopped(bool v)
{
  if (FShow_When_Stopped.exchange(v) != v) repaint();
}

void TQelPreviewLayer::SetMain_Alpha(std::uint8_t v)
{
  if (FMain_Alpha.exchange(v) != v) repaint();
}

TRect TQelPreviewLayer::Align_Rect() const
{
  std::lock_guard lock(FCs);
  return FAlign_Rect;
}

float TQelPreviewLayer::Relative_Position_X() const
{
  std::lock_guard lock(FCs);
  return FRelative_Position_X;
}

float TQelPreviewLayer::Relative_Position_Y() const
{
  std::lock_guard lock(FCs);
  return FRelative_Position_Y;
}

// Stores the centre of r as a fraction of the control: Left 100 and Right 300 in a width of 800
// give 400 / 1600 = 0.25. A control without a size yet counts as centred, which also avoids a
// division by zero. The caller holds FCs.
void TQelPreviewLayer::setRelativeFromRect(const TRect& r)
{
  const int w = FOwner ? FOwner->ClientWidth() : 0, h = FOwner ? FOwner->ClientHeight() : 0;
  FRelative_Position_X = w > 0 ? float(r.Left + r.Right) / float(2 * w) : 0.5f;
  FRelative_Position_Y = h > 0 ? float(r.Top + r.Bottom) / float(2 * h) : 0.5f;
}

void TQelPreviewLayer::SetAlign_Rect(const TRect& r)
{
  {
    std::lock_guard lock(FCs);
    // This test comes before the switch to amCustom, so handing back the current rectangle keeps
    // the align mode.
    if (r == FAlign_Rect) return;
    FAlign_Mode = amCustom;
    FAlign_Rect = r;
    setRelativeFromRect(r);
  }
  repaint();
}

void TQelPreviewLayer::RefreshPosition()
{
  std::lock_guard lock(FCs);
  place();
}

// Works out FAlign_Rect from the image, the modes and the area; the caller holds FCs. Without an
// image the old rectangle stays.
void TQelPreviewLayer::place()
{
  const int iw = FImage ? FImage->width() : 0, ih = FImage ? FImage->height() : 0;
  if (iw <= 0 || ih <= 0) return;
  const int cw = FOwner ? FOwner->ClientWidth() : 0, ch = FOwner ? FOwner->ClientHeight() : 0;
  // GetScaledRect needs the control size that this rectangle was made for.
  Fviewport_width = cw;
  Fviewport_height = ch;
  TRect area{0, 0, cw, ch};
  bool on_video = false;
  if (Align_On_Video && FOwner && FOwner->Running()) {
    area = FOwner->VideoEngine().GetViewPort();
    on_video = true;
  }
  const int aw = area.Width(), ah = area.Height();
  switch (FScale_Mode) {
  case smStretch:
    FAlign_Rect = area;
    break;
  case smLetterBox:
  case smPanScan: {
    if (aw <= 0 || ah <= 0) return;
    // The ratio of the area's aspect to the image's picks the side to fit. A 4:3 image in 1600 x
    // 900 gives a = 1.333: letterbox keeps the height and narrows the width to 1200, from 200 to
    // 1400, while pan-scan keeps the width and grows the height to 1200, from -150 to 1050.
    const float a = (float(aw) / float(ah)) / (float(iw) / float(ih));
    TRect r;
    if ((FScale_Mode == smLetterBox && a > 1) || (FScale_Mode == smPanScan && a < 1)) {
      const int c = int(std::lround(float(aw) / a));
      r.Left = (aw - c) / 2;
      r.Right = r.Left + c;
      r.Top = 0;
      r.Bottom = ah;
    } else {
      const int c = int(std::lround(float(ah) * a));
      r.Top = (ah - c) / 2;
      r.Bottom = r.Top + c;
      r.Left = 0;
      r.Right = aw;
    }
    FAlign_Rect = Moved(r, area.Left, area.Top);
    break;
  }
  case smNone: {
    if (FAlign_Mode == amCustom) {
      if (FAlign_On_Resize) {
        // The stored fraction marks the image's centre, so it keeps its relative place as the
        // control grows: 0.25 of a width of 800 with an image 100 wide gives left = 200 - 50 =
        // 150.
        const int left = int(std::lround(float(aw) * FRelative_Position_X)) - iw / 2;
        const int top = int(std::lround(float(ah) * FRelative_Position_Y)) - ih / 2;
        FAlign_Rect = TRect{left, top, left + iw, top + ih};
      } else {
        // A custom place stays where it was put; only the size follows the image.
        FAlign_Rect.Right = FAlign_Rect.Left + iw;
        FAlign_Rect.Bottom = FAlign_Rect.Top + ih;
      }
      return;
    }
    TRect r{0, 0, iw, ih};
    if (on_video) r = Moved(r, area.Left, area.Top);
    int dx, dy;
    AlignOffset(FAlign_Mode, aw, ah, iw, ih, dx, dy);
    FAlign_Rect = Moved(r, dx, dy);
    if (!FAlign_On_Resize) setRelativeFromRect(FAlign_Rect);
    return;
  }
  }
  // Reached by the stretch, letterbox and pan-scan modes only; smNone has returned above with its
  // own position.
  FRelative_Position_X = FRelative_Position_Y = 0.5f;
}

// Converts from the control size seen by place() to a buffer of another size: a left edge of 50 in
// an 800 wide control becomes 100 in a 1600 wide buffer. Before a size is known the rectangle is
// returned unscaled.
TRect TQelPreviewLayer::GetScaledRect(int width, int height) const
{
  std::lock_guard lock(FCs);
  if (Fviewport_width <= 0 || Fviewport_height <= 0) return FAlign_Rect;
  const float sx = float(width) / float(Fviewport_width), sy = float(height) / float(Fviewport_height);
  return TRect{int(std::lround(FAlign_Rect.Left * sx)), int(std::lround(FAlign_Rect.Top * sy)),
               int(std::lround(FAlign_Rect.Right * sx)), int(std::lround(FAlign_Rect.Bottom * sy))};
}

// Must run with FCs held and before renderInto(), which uses FLayerImage without checking it.
bool TQelPreviewLayer::prepare()
{
  if (!FImage || FImage->width() <= 0 || FImage->height() <= 0) return false;
  if (!FLayerImage || FImageChanged) {
    FLayerImage = std::make_unique<TQelPicture>(FImage.get(), PFMT_BGRA32, true);
    FImageChanged = false;
  }
  const bool running = FOwner && FOwner->Running();
  // The area may switch between the control and the video's viewport when playback starts or
  // stops, so the position is worked out again once per change.
  if (running != FPreview_Started) {
    place();
    FPreview_Started = running;
  }
  FLayerImage->FPicture.blend_mode = BM_ALPHAOVER;
  // Set on each render, so a new alpha takes effect without converting the image again.
  FLayerImage->FPicture.main_alpha = FMain_Alpha.load();
  return true;
}

bool TQelPreviewLayer::renderInto(TQelPictureBase& target, const TRect& dest)
{
  // Nothing to draw counts as success; false is kept for a scaler that could not be set up.
  if (dest.IsEmpty()) return true;
  TQelScaler scaler(FLayerImage->FPicture, FLayerImage->BoundsRect(), target, dest, SCALER_QEL_FASTLINEAR, 1);
  if (!scaler.Initialized()) return false;
  scaler.scale(nullptr, nullptr);
  return true;
}

bool TQelPreviewLayer::RenderToQelPicture(TQelPictureBase& buffer)
{
  std::lock_guard lock(FCs);
  if (!prepare()) return false;
  return renderInto(buffer, GetScaledRect(buffer.width, buffer.height));
}

bool TQelPreviewLayer::RenderToCanvas(TQelPictureBase& canvas)
{
  std::lock_guard lock(FCs);
  if (!prepare()) return false;
  // The canvas has the control's size, so the rectangle is used as it is, without GetScaledRect.
  return renderInto(canvas, FAlign_Rect);
}

// Puts the grid point of the image named by cursor_align under the cursor, then tells whether the
// layer lies wholly inside the control. With x = 200, an image 100 wide and the middle column,
// left is 150. amCustom moves nothing and only tests the present rectangle.
bool TQelPreviewLayer::AlignOnMouse(int x, int y, TAlignMode cursor_align)
{
  TRect r;
  int cw = 0, ch = 0;
  {
    std::lock_guard lock(FCs);
    cw = FOwner ? FOwner->ClientWidth() : 0;
    ch = FOwner ? FOwner->ClientHeight() : 0;
    if (cursor_align != amCustom) {
      const int iw = FImage ? FImage->width() : 0, ih = FImage ? FImage->height() : 0;
      const int column = int(cursor_align) % 3, row = int(cursor_align) / 3;
      const int left = x - (column == 0 ? 0 : column == 1 ? iw / 2 : iw);
      const int top = y - (row == 0 ? 0 : row == 1 ? ih / 2 : ih);
      SetAlign_Rect(TRect{left, top, left + iw, top + ih});
    }
    r = FAlign_Rect;
  }
  // A rectangle as wide or as high as the control still lies inside it.
  return r.Left >= 0 && r.Top >= 0 && r.Right <= cw && r.Bottom <= ch;
}

void TQelPreviewLayer::ResetRunningState()
{
  std::lock_guard lock(FCs);
  // Stores the opposite of the real state, so the next prepare() sees a change and places the
  // layer again.
  FPreview_Started = !(FOwner && FOwner->Running());
}

void TQelPreviewLayer::AssignTo(TQelPreviewLayer& other) const
{
  std::unique_ptr<TQelPicture> copy;
  TRect rect;
  {
    std::lock_guard lock(FCs);
    if (FImage) copy = std::make_unique<TQelPicture>(FImage.get(), FImage->pixel_format(), true);
    rect = FAlign_Rect;
  }
  other.SetImage(copy.get());
  other.SetScale_Mode(FScale_Mode);
  other.SetAlign_Mode(FAlign_Mode);
  // The rectangle follows the image and the modes because their setters recompute it. If it
  // differs from their result, SetAlign_Rect turns the target's mode to amCustom.
  other.SetAlign_Rect(rect);
  other.SetShow_When_Playing(FShow_When_Playing.load());
  other.SetShow_When_Stopped(FShow_When_Stopped.load());
}

TQelPreviewLayer& TQelPreviewLayers::Add()
{
  std::lock_guard lock(FLock);
  // Each layer is a heap object of its own, so the returned reference stays valid when the list
  // grows, until the layer is removed.
  FItems.push_back(std::make_unique<TQelPreviewLayer>(FOwner));
  return *FItems.back();
}

int TQelPreviewLayers::Count() const
{
  std::lock_guard lock(FLock);
  return int(FItems.size());
}

TQelPreviewLayer& TQelPreviewLayers::layer(int index)
{
  std::lock_guard lock(FLock);
  // An index out of range throws std::out_of_range; a negative one turns into a huge unsigned
  // value and throws as well.
  return *FItems.at(std::size_t(index));
}

void TQelPreviewLayers::Clear()
{
  std::lock_guard lock(FLock);
  FItems.clear();
}

void TQelPreviewLayers::ResetLayerImages()
{
  ForEach([](TQelPreviewLayer& l) { l.ResetRunningState(); });
}

void TQelPreviewLayers::RefreshPositions()
{
  ForEach([](TQelPreviewLayer& l) { l.RefreshPosition(); });
}

} // namespace qv
