// The RGB to RGB converter.
#include "picture/rgb_to_rgb.h"

#include <algorithm>

#include "picture/color_lines.h"

namespace qv {

// Chooses, once per converter, the callback that later converts a stripe of lines. Equal formats
// are copied as they are; other pairs go line by line through four 8-bit scratch lines R, G, B and
// A, which are then packed in the target layout. For hardware sources and for layouts the line
// readers or writers don't handle, the constructor returns without assigning Convert.
TRGBtoRGBConverter::TRGBtoRGBConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt)
{
  const auto& sfi = FormatInfo(src_pix_fmt);
  if (sfi.pixel_type == PT_HW) return;
  if (src_pix_fmt == dst_pix_fmt) {
    Convert = [](const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t size) {
      if (!color::HasPlanes(src) || !color::HasPlanes(dst)) return;
      CopyPictureStripe(src, dst, start, size);
    };
    return;
  }
  const bool palette = color::IsRgbPalette(src_pix_fmt);
  if ((!palette && !color::CanReadRgb(src_pix_fmt)) || !color::CanWriteRgb(dst_pix_fmt)) return;
  Convert = [palette](const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t size) {
    if (!color::HasPlanes(src) || !color::HasPlanes(dst)) return;
    const int32_t w = std::min(src.width, dst.width);
    const int32_t end = std::min({start + size, src.height, dst.height});
    if (w <= 0 || start >= end || (palette && !src.data[1])) return;
    const bool src_alpha = FormatInfo(src.pixel_format).alpha_plane == 3 && src.data[3];
    const bool dst_alpha = FormatInfo(dst.pixel_format).alpha_plane == 3 && dst.data[3];
    color::ScratchLines& s = color::ThreadScratch(0);
    s.Reserve(4, w);
    uint8_t *R = s.line[0], *G = s.line[1], *B = s.line[2], *A = s.line[3];
    for (int32_t y = start; y < end; ++y) {
      const uint8_t* sl = src.data[0] + intptr_t(y) * src.linesize[0];
      if (palette)
        color::ReadPaletteLine(src.pixel_format, sl, w, src.data[1], R, G, B, A);
      else
        color::ReadRgbLine(src.pixel_format, sl, w, R, G, B, A);
      // A separate alpha plane replaces whatever the line reader left in A, so this has to come
      // after the read and before the write.
      if (src_alpha) std::copy_n(src.data[3] + intptr_t(y) * src.linesize[3], w, A);
      color::WriteRgbLine(dst.pixel_format, dst.data[0] + intptr_t(y) * dst.linesize[0], w, R, G, B, A, y);
      if (dst_alpha) std::copy_n(A, w, dst.data[3] + intptr_t(y) * dst.linesize[3]);
    }
  };
}

bool TRGBtoRGBConverter::CanConvert(EPixelFormat src, EPixelFormat dst)
{
  // Only colour spaces are compared here; the constructor makes the finer tests on palettes and on
  // readable and writable layouts.
  return FormatInfo(src).color_space == CS_RGB && FormatInfo(dst).color_space == CS_RGB;
}

const TColorConverterClass RGBtoRGBConverterClass = {
    "TRGBtoRGBConverter", &TRGBtoRGBConverter::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float, float, float, TYUVStandard) -> TColorConverterPtr {
      return std::make_unique<TRGBtoRGBConverter>(s, d);
    }};

} // namespace qv
