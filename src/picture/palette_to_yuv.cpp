// The palette to YUV converter.
#include "picture/palette_to_yuv.h"

#include <algorithm>

#include "picture/color_lines.h"

namespace qv {

// For an unsupported pair the constructor returns before Convert is assigned. FNColors follows
// from the index bits: 4 bits give 16 colours.
TPaletteToYUVConverter::TPaletteToYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt,
                                               TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt),
      FFullScale(FormatInfo(dst_pix_fmt).color_space == CS_YUVJ), FNColors(1 << FormatInfo(src_pix_fmt).cbits)
{
  if (!color::IsRgbPalette(src_pix_fmt) || !color::CanWriteYuv(dst_pix_fmt)) return;
  tables_.Build(RgbToYuvFixed(RGBToYUVMatrix(Standard, FFullScale)));
  // The closure captures this and reads tables_ on each call, so the converter must stay alive, at
  // the same address, while Convert is in use.
  Convert = [this](const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t size) {
    if (!color::HasPlanes(src) || !color::HasPlanes(dst)) return;
    if (!src.data[0] || !src.data[1]) return;
    const int32_t w = std::min(src.width, dst.width);
    // lines below the source (a destination rounded up to whole chroma blocks) stay untouched
    const int32_t n = std::min(start + size, src.height) - start;
    // The stripe routine asks for source lines through this callback, which looks the indices of
    // row y up in the palette at src.data[1] and delivers separate R, G, B and A samples.
    ConvertRgbStripeToYuv(dst, start, n, w, tables_, FFullScale,
                          [&](int32_t y, uint8_t* R, uint8_t* G, uint8_t* B, uint8_t* A) {
                            color::ReadPaletteLine(src.pixel_format,
                                                   src.data[0] + intptr_t(y) * src.linesize[0], w,
                                                   src.data[1], R, G, B, A);
                          });
  };
}

// Decides from the format table alone, so a pair can be tested without building a converter.
bool TPaletteToYUVConverter::CanConvert(EPixelFormat src, EPixelFormat dst)
{
  const auto& s = FormatInfo(src);
  const auto& d = FormatInfo(dst);
  return s.color_space == CS_RGB && s.pixel_type == PT_PALETTE &&
         (d.color_space == CS_YUV || d.color_space == CS_YUVJ);
}

// The three float parameters have no effect on this conversion and are left unnamed.
const TColorConverterClass PaletteToYUVConverterClass = {
    "TPaletteToYUVConverter", &TPaletteToYUVConverter::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float, float, float, TYUVStandard st) -> TColorConverterPtr {
      return std::make_unique<TPaletteToYUVConverter>(s, d, st);
    }};

} // namespace qv
