#pragma once
// The converter between RGB layouts; palette pictures are expanded through their palette.

#include "picture/color_converter.h"

namespace qv {

// Repacks RGB pictures between layouts; palette pictures are expanded through their palette.
class TRGBtoRGBConverter : public TColorConverterBase
{
public:
  TRGBtoRGBConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt);
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
};

extern const TColorConverterClass RGBtoRGBConverterClass;

} // namespace qv
