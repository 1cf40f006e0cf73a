#pragma once
// YUV pictures into packed RGB: the integer matrices, the row routines in scalar and vector
// form, and the converter.

#include "picture/color_converter.h"
#include "picture/simd_dispatch.h"

namespace qv {

// Integer form of one YUV to RGB matrix, 14 fractional bits: a channel is
// clamp((CY * Y + OY + Cu * (U - 128) + Cv * (V - 128)) >> 14).
struct TYuvToRgbCoeffs
{
  int32_t CY, OY;
  int32_t CRV, CGU, CGV, CBU; // green terms are subtracted
};

// One line of 8-bit planar YUV (chroma at full or half horizontal resolution) into 32-bit
// pixels whose bytes hold R, G, B and A at positions order[0..3]. A may be null (opaque).
using TYuvRowToRgb32Proc = void (*)(const uint8_t* Y, const uint8_t* U, const uint8_t* V, const uint8_t* A,
                                    uint8_t* Dst, int32_t Count, int32_t XShift, const TYuvToRgbCoeffs& k,
                                    const int8_t order[4]);
void YuvRowToRgb32Scalar(const uint8_t* Y, const uint8_t* U, const uint8_t* V, const uint8_t* A, uint8_t* Dst,
                         int32_t Count, int32_t XShift, const TYuvToRgbCoeffs& k, const int8_t order[4]);
// The vector row for a level; nullptr where the level has none.
TYuvRowToRgb32Proc YuvRowToRgb32For(ESimdLevel level);

// YUV (limited or full range, every readable layout) into packed RGB.
class TYUVToRGBTable : public TColorConverterBase
{
public:
  TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                 float saturation, TYUVStandard Standard);
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);

  // Picks the row routines of a level (the start-up choice is the processor's best).
  void SetSimdLevel(ESimdLevel level);
  const TYuvToRgbCoeffs& Coefficients() const { return k_; }
  bool VectorFits() const { return vector_fits_; }

private:
  void ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                     int32_t StripeSize) const;

  TYuvToRgbCoeffs k_;
  // the vector row needs every coefficient within 16 bits (extreme picture settings fall back)
  bool vector_fits_ = false;
  TYuvRowToRgb32Proc row32_ = &YuvRowToRgb32Scalar;
};

extern const TColorConverterClass YUVToRGBTableClass;

} // namespace qv
