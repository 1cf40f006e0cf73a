#pragma once
// TQelPicture, a picture that owns its planes and converts itself from and to 32-bit
// bitmaps and subtitle rectangles; TDrawSurface, a 32-bit surface owned by someone else.

#include <cstdint>
#include <memory>

#include "picture/bitmap32.h"
#include "picture/picture_base.h"

extern "C" {
struct AVSubtitle;
struct AVSubtitleRect;
}

namespace qv {

// A 32-bit surface owned by someone else (an image's bits, a window buffer): little-endian
// 0xAARRGGBB words with straight alpha, rows `stride` bytes apart.
struct TDrawSurface
{
  uint8_t* bits = nullptr;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// A picture that outlives a call: owns its planes (or references foreign ones) and
// converts itself from and to 32-bit bitmaps and subtitle rectangles.
class TQelPicture
{
public:
  TQelPictureBase FPicture;

  TQelPicture() = default;
  TQelPicture(const Bitmap32* Bmp, EPixelFormat pix_fmt, bool with_alpha);
  TQelPicture(const TQelPicture* Src, EPixelFormat pix_fmt, bool with_alpha);
  TQelPicture(int32_t aWidth, int32_t aHeight, EPixelFormat pix_fmt, bool With_Alpha = false);
  TQelPicture(int32_t aWidth, int32_t aHeight, const AVSubtitle& AVS, EPixelFormat pix_fmt);
  TQelPicture(const AVSubtitleRect* Rect, EPixelFormat pix_fmt);
  // A picture over foreign planes, which must outlive it.
  static std::unique_ptr<TQelPicture> CreateRef(const PlaneView& src, int32_t aWidth, int32_t aHeight,
                                                EPixelFormat pix_fmt);
  virtual ~TQelPicture();

  TQelPicture(const TQelPicture&) = delete;
  TQelPicture& operator=(const TQelPicture&) = delete;

  PQelPictureBase picture() { return &FPicture; }
  const TQelPictureBase* picture() const { return &FPicture; }
  PPixelFormatInformation infos() const { return FPicture.GetInfos(); }
  TRect BoundsRect() const { return FPicture.GetBoundsRect(); }
  EPixelFormat pixel_format() const { return FPicture.pixel_format; }
  int32_t width() const { return FPicture.width; }
  int32_t height() const { return FPicture.height; }
  uint8_t main_alpha() const { return FPicture.main_alpha; }
  bool own_buffer() const { return FPicture.own_buffer; }

  bool alloc(int32_t w, int32_t h, EPixelFormat pix_fmt, bool Alloc_Alpha, bool NoAlign);
  void unalloc() { FPicture.free(); }
  void Clear(TColor32 Color) { FPicture.FillColor32(Color); }

  // Fills this picture from Src in format pix_fmt; without a converter for the pair
  // the planes keep what they held. The blend mode is never changed.
  void Assign(const Bitmap32* Src, EPixelFormat pix_fmt, bool copy_Alpha);
  void Assign(const TQelPicture* Src, EPixelFormat pix_fmt, bool copy_Alpha);
  // A decoded subtitle bitmap (palette indices with an 0xAARRGGBB palette) into pix_fmt;
  // the picture is rounded up to whole chroma blocks, the extra edge transparent black.
  bool AssignAvSubtitleRect(const AVSubtitleRect* Rect, EPixelFormat pix_fmt);
  // The same from the parts of any subtitle record: w x h indices (one byte each) and
  // nb_colors native 0xAARRGGBB palette words.
  bool AssignSubtitleBitmap(const uint8_t* indices, int32_t linesize, const uint8_t* palette, int32_t w,
                            int32_t h, int32_t nb_colors, EPixelFormat pix_fmt);
  void AssignTo(Bitmap32& Dst) const;

  // Draws the picture onto a surface, clipped to it: at natural size with its top-left corner
  // at (XOrg, YOrg); stretched into Dest; or its Src rectangle stretched into Dest (nearest
  // pixel). BGRA32 and BGR24 pictures draw by their blend mode: BM_ALPHAIGNORE copies them
  // opaque, BM_ALPHAMASTER puts them over the surface with main_alpha, BM_ALPHAOVER with
  // main_alpha times each pixel's alpha (BGRA32 only); other modes draw nothing. Pictures of
  // other formats draw an opaque BGRA32 copy. False when nothing could be drawn.
  bool RenderTo(const TDrawSurface& DC, int32_t XOrg, int32_t YOrg) const;
  bool RenderTo(const TDrawSurface& DC, const TRect& Dest) const;
  bool RenderTo(const TDrawSurface& DC, const TRect& Src, const TRect& Dest) const;

  // Releases what the picture owned and references Src's pixels without copying.
  void Map(Bitmap32* Src);
  void Map(const TQelPicture* Src);
};

} // namespace qv
