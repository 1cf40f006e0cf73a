#pragma once

#include "picture/color_converter.h"

namespace qv {

// YUV (limited or full range, every readable layout) into packed RGB.
class TYUVToRGBTable : public TColorConverterBase
{
public:
  TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                 float saturation, TYUVStandard Standard);
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);

private:
  void ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                     int32_t StripeSize) const;

  // Contributions in 16.16 fixed point: luma by Y, red by V, blue by U, green by U and V.
  int32_t tY[256], tR[256], tB[256], tGU[256], tGV[256];
};

extern const TColorConverterClass YUVToRGBTableClass;

} // namespace qv
