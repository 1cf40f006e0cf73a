#pragma once
// TQelPictureBase, one picture's planes in any pixel format (owned or a view), with the
// aligned picture memory they live in.

#include <cstdint>
#include <memory>
#include <string>

#include "picture/bitmap32.h"
#include "picture/pixel_format.h"
#include "picture/plane_view.h"

namespace qv {

// 0x00BBGGRR, the classic GUI colour value.
using TColor = uint32_t;

// Owned picture blocks start on 16-byte boundaries and carry 16 bytes of slack.
uint8_t* PictureMemoryGet(size_t size);
void PictureMemoryFree(void* p);

// One picture: owned planes (after alloc) or a view of someone else's planes.
// A plain value: copies share the planes, and only one copy may call free().
struct TQelPictureBase
{
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t linesize[4] = {0, 0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
  uint8_t main_alpha = 0;
  EBlendingMode blend_mode = BM_ALPHAIGNORE;
  bool own_buffer = false;
  EPixelFormat pixel_format = PFMT_UNKNOWN;
  int32_t buffer_size = 0;

  void init() { *this = TQelPictureBase{}; }

  // Allocates owned planes; does not release what the record held before.
  bool alloc(int32_t w, int32_t h, EPixelFormat pix_fmt, bool alloc_alpha = false, bool NoAlign = false);
  bool alloc_buffer(int32_t alinesize, int32_t aheight);
  // Releases owned planes and clears the geometry; keeps format, alpha and blend mode.
  void free();

  void MapAvPicture(const PlaneView& pict, int32_t W, int32_t H, EPixelFormat Pfmt);
  void MapAvPicture(const PlaneView& pict, int32_t W, int32_t H, AVPixelFormat ff_fmt);
  // Maps a 32-bit bitmap's pixels without copying (nothing for nullptr).
  void MapBitmap32(Bitmap32* bmp);

  PPixelFormatInformation GetInfos() const { return &FormatInfo(pixel_format); }
  AVPixelFormat GetFFPixFmt() const { return FormatInfo(pixel_format).ff_pixfmt; }
  bool HasAlpha() const;
  TRect GetBoundsRect() const { return TRect{0, 0, width, height}; }

  // Address of pixel (X, Y), given in plane-0 coordinates, in plane p; nullptr when absent.
  uint8_t* PixelAddress(int p, int32_t X, int32_t Y) const;
  void PixelOffset(int32_t X, int32_t Y);
  void ShrinkToRect(const TRect& R);
  TRect UVRect(const TRect& YRect) const;
  // The planes as a view, for the converters and the scaler.
  PlaneView Planes() const;

  // Fills: clipped to the picture; unsupported formats are left as they are.
  void FillRGB(const TRect& fill_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A = 255);
  void FillRGB(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 255) { FillRGB(GetBoundsRect(), R, G, B, A); }
  void FillColor(const TRect& fill_rect, TColor color, uint8_t A = 255);
  void FillColor(TColor color, uint8_t A = 255) { FillColor(GetBoundsRect(), color, A); }
  void FillColor32(const TRect& fill_rect, TColor32 color);
  void FillColor32(TColor32 color) { FillColor32(GetBoundsRect(), color); }
  void FillYUV(const TRect& fill_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale);
  void FillYUV(uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale)
  {
    FillYUV(GetBoundsRect(), Y, U, V, A, full_scale);
  }
  void FillAlpha(const TRect& fill_rect, uint8_t Alpha);
  void FillAlpha(uint8_t Alpha) { FillAlpha(GetBoundsRect(), Alpha); }

  // Padding: one colour everywhere outside pad_rect, which must lie inside the picture.
  void FillPaddingRGB(const TRect& pad_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A = 255);
  void FillPaddingColor(const TRect& pad_rect, TColor color, uint8_t A = 255);
  void FillPaddingColor32(const TRect& pad_rect, TColor32 color);
  void FillPaddingYUV(const TRect& pad_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale);
  void FillPaddingAplha(const TRect&, uint8_t) {}

  // Debugging aid: the picture as a 32-bit BMP file. Nothing happens without a converter.
  void SaveToFile(const std::string& Path) const;

  // A new bitmap with a copy of the pixels; only for PFMT_BGRA32 (nullptr otherwise).
  std::unique_ptr<Bitmap32> ToBitmap32() const;
  // "720x576 - YUV420P", plus " + Alpha" when the picture has alpha.
  std::string ToString() const;
};

using PQelPictureBase = TQelPictureBase*;

} // namespace qv
