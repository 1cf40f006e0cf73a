#pragma once
// The converter of every readable YUV layout into the DVD's 4:2:0 planar YUV.

#include "picture/color_converter.h"

namespace qv {

// Every readable YUV layout, limited or full range, into PFMT_YUV420P: chroma by box
// averaging or repetition, full range through the range tables. A source in another
// colour matrix than the DVD's (BT.709 for HD material) is re-matrixed on the way.
class TYUVtoYUVConverter : public TColorConverterBase
{
public:
  TYUVtoYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, TYUVStandard Standard);
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  // Re-matrixes a limited-range YUV 4:2:0 picture in place (nothing when the source matrix
  // is already the DVD's).
  void RematrixInPlace(const TQelPictureBase& picture) const;

private:
  void ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                     int32_t StripeSize) const;
  void Rematrix(const TQelPictureBase& dst, int32_t StartLine, int32_t EndLine) const;

  bool full_;
  bool rematrix_ = false;
  // Limited-range codes, 16.16 fixed point: Y' = Y + ky_u (U-128) + ky_v (V-128) + (ky_y - 1)(Y-16)
  int32_t ky_y_ = 0, ky_u_ = 0, ky_v_ = 0, ku_u_ = 0, ku_v_ = 0, kv_u_ = 0, kv_v_ = 0;
};

extern const TColorConverterClass YUVtoYUVConverterClass;

} // namespace qv
