#pragma once
// RGB pictures into YUV: the integer matrices and tables, stripes of any YUV layout, and
// the 4:2:0 line-pair routines in scalar and vector form.

#include <functional>

#include "picture/color_converter.h"
#include "picture/simd_dispatch.h"

namespace qv {

// One RGB to YUV matrix in integer form (15 fractional bits; luma without its offset).
struct TRgbToYuvFixed
{
  int32_t Y[3], U[3], V[3]; // factors of R, G, B
};
TRgbToYuvFixed RgbToYuvFixed(const TRGBToYUVCoefficient& m);

// Per-byte contributions of R, G and B to Y, U and V: factor times byte.
struct RgbToYuvTables
{
  int32_t y[3][256], u[3][256], v[3][256];
  void Build(const TRgbToYuvFixed& k);
};

// Reads line y of the source as 8-bit R, G, B, A lines.
using RgbLineReader = std::function<void(int32_t y, uint8_t* R, uint8_t* G, uint8_t* B, uint8_t* A)>;

// Converts a stripe of w pixels per line into dst, whatever its YUV layout.
void ConvertRgbStripeToYuv(const TQelPictureBase& dst, int32_t StartLine, int32_t StripeSize, int32_t w,
                           const RgbToYuvTables& t, bool full_range, const RgbLineReader& read);

// Two lines of 32-bit pixels (R, G, B at byte positions order[0..2]) into two luma lines
// and one line of each chroma plane of a 4:2:0 picture; Count pixels, odd counts included.
using TRgb32PairToYuv420Proc = void (*)(const uint8_t* S0, const uint8_t* S1, uint8_t* Y0, uint8_t* Y1,
                                        uint8_t* U, uint8_t* V, int32_t Count, const TRgbToYuvFixed& k,
                                        const int8_t order[3], bool full_range);
void Rgb32PairToYuv420Scalar(const uint8_t* S0, const uint8_t* S1, uint8_t* Y0, uint8_t* Y1, uint8_t* U,
                             uint8_t* V, int32_t Count, const TRgbToYuvFixed& k, const int8_t order[3],
                             bool full_range);
// The vector routine of a level; nullptr where the level has none.
TRgb32PairToYuv420Proc Rgb32PairToYuv420For(ESimdLevel level);

// Packed RGB and gray pictures into YUV pictures of every layout.
class TRGBToYUVTable : public TColorConverterBase
{
public:
  TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, TYUVStandard Standard);
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);

  // Picks the routines of a level (the start-up choice is the processor's best).
  void SetSimdLevel(ESimdLevel level);
  const TRgbToYuvFixed& Coefficients() const { return k_; }

  bool FullScale;

private:
  void ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                     int32_t StripeSize) const;

  TRgbToYuvFixed k_;
  RgbToYuvTables tables_;
  TRgb32PairToYuv420Proc pair420_ = &Rgb32PairToYuv420Scalar;
};

extern const TColorConverterClass RGBToYUVTableClass;

} // namespace qv
