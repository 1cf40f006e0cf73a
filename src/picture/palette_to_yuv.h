#pragma once
// Palette pictures (subtitle and button bitmaps) into YUV pictures with alpha.

#include "picture/color_converter.h"
#include "picture/rgb_to_yuv.h"

namespace qv {

// Palette pictures (subtitle and button bitmaps) into YUV pictures with alpha.
class TPaletteToYUVConverter : public TColorConverterBase
{
public:
  TPaletteToYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, TYUVStandard Standard);
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);

  bool FFullScale;
  int32_t FNColors;

private:
  RgbToYuvTables tables_;
};

extern const TColorConverterClass PaletteToYUVConverterClass;

} // namespace qv
