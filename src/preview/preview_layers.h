#pragma once
// Still images drawn over a preview: over the playing picture by the picture engine, and over
// the idle logo by the control's own paint. Each layer is placed in the control by its scale
// and alignment modes and keeps its place as a fraction of the control across resizes.
#include "picture/picture.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// Rows of three (top, centre, bottom) by columns (left, centre, right), then custom.
enum TAlignMode
{
  amTopLeft,
  amTopCenter,
  amTopRight,
  amCenterLeft,
  amCentered,
  amCenterRight,
  amBottomLeft,
  amBottomCenter,
  amBottomRight,
  amCustom
};

enum TScaleMode
{
  smNone,
  smStretch,
  smLetterBox,
  smPanScan
};

// Offsets of an item of size (w, h) aligned in an area of size (aw, ah); amCustom gives 0, 0.
void AlignOffset(TAlignMode mode, int aw, int ah, int w, int h, int& dx, int& dy);

class TBaseQelPreviewWindow;

class TQelPreviewLayer
{
public:
  explicit TQelPreviewLayer(TBaseQelPreviewWindow* owner);

  // Copies the picture (nullptr clears it), places the layer and repaints.
  void SetImage(const TQelPicture* image);
  bool HasImage() const;
  int ImageWidth() const;
  int ImageHeight() const;

  int Tag = 0;
  TAlignMode Align_Mode() const { return FAlign_Mode; }
  void SetAlign_Mode(TAlignMode v);
  TScaleMode Scale_Mode() const { return FScale_Mode; }
  void SetScale_Mode(TScaleMode v);
  bool Show_When_Playing() const { return FShow_When_Playing.load(); }
  void SetShow_When_Playing(bool v);
  bool Show_When_Stopped() const { return FShow_When_Stopped.load(); }
  void SetShow_When_Stopped(bool v);
  std::uint8_t Main_Alpha() const { return FMain_Alpha.load(); }
  void SetMain_Alpha(std::uint8_t v);
  TRect Align_Rect() const;
  // A rectangle other than the current one makes the layer custom-aligned there.
  void SetAlign_Rect(const TRect& r);
  bool Align_On_Resize() const { return FAlign_On_Resize; }
  void SetAlign_On_Resize(bool v);
  bool Align_On_Video = false;
  float Relative_Position_X() const;
  float Relative_Position_Y() const;

  // Places the layer in the control (or over the video when asked and playing).
  void RefreshPosition();
  // Align_Rect scaled from the control size at the last placement to width x height.
  TRect GetScaledRect(int width, int height) const;
  // Scales the layer into GetScaledRect of a BGRA buffer, blending over it.
  bool RenderToQelPicture(TQelPictureBase& buffer);
  // Scales the layer into Align_Rect of a BGRA canvas of the control's size.
  bool RenderToCanvas(TQelPictureBase& canvas);
  // Puts the image's anchor point (given by cursor_align) on the point, in control
  // coordinates; true when the layer then lies wholly inside the control.
  bool AlignOnMouse(int x, int y, TAlignMode cursor_align);
  // Forgets the running state seen, so the next rendering places the layer again.
  void ResetRunningState();
  void AssignTo(TQelPreviewLayer& other) const;

private:
  void place();
  bool prepare();
  bool renderInto(TQelPictureBase& target, const TRect& dest);
  void setRelativeFromRect(const TRect& r);
  void repaint();

  TBaseQelPreviewWindow* FOwner;
  mutable std::recursive_mutex FCs;
  std::unique_ptr<TQelPicture> FImage, FLayerImage;
  bool FImageChanged = false;
  TAlignMode FAlign_Mode = amCentered;
  TScaleMode FScale_Mode = smNone;
  // Read by the pulse thread while the GUI thread sets them.
  std::atomic<bool> FShow_When_Playing{true}, FShow_When_Stopped{true};
  std::atomic<std::uint8_t> FMain_Alpha{255};
  bool FAlign_On_Resize = true;
  TRect FAlign_Rect{};
  float FRelative_Position_X = 0.5f, FRelative_Position_Y = 0.5f;
  int Fviewport_width = 0, Fviewport_height = 0;
  bool FPreview_Started = false;
};

class TQelPreviewLayers
{
public:
  explicit TQelPreviewLayers(TBaseQelPreviewWindow* owner) : FOwner(owner) {}
  TQelPreviewLayer& Add();
  int Count() const;
  TQelPreviewLayer& layer(int index);
  void Clear();
  void ResetLayerImages();
  void RefreshPositions();
  // Calls f for every layer, under the collection's lock.
  template <typename F> void ForEach(F&& f)
  {
    std::lock_guard lock(FLock);
    for (auto& l : FItems)
      f(*l);
  }

private:
  TBaseQelPreviewWindow* FOwner;
  mutable std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TQelPreviewLayer>> FItems;
};

} // namespace qv
