#pragma once

#include <functional>

#include "picture/color_converter.h"

namespace qv {

// Per-byte contributions of R, G and B to Y, U and V in 16.16 fixed point, without offsets.
struct RgbToYuvTables
{
  int32_t y[3][256], u[3][256], v[3][256];
  void Build(const TRGBToYUVCoefficient& m);
};

// Reads line y of the source as 8-bit R, G, B, A lines.
using RgbLineReader = std::function<void(int32_t y, uint8_t* R, uint8_t* G, uint8_t* B, uint8_t* A)>;

// Converts a stripe of w pixels per line into dst, whatever its YUV layout.
void ConvertRgbStripeToYuv(const TQelPictureBase& dst, int32_t StartLine, int32_t StripeSize, int32_t w,
                           const RgbToYuvTables& t, bool full_range, const RgbLineReader& read);

// Packed RGB and gray pictures into YUV pictures of every layout.
class TRGBToYUVTable : public TColorConverterBase
{
public:
  TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, TYUVStandard Standard);
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);

  bool FullScale;

private:
  RgbToYuvTables tables_;
};

extern const TColorConverterClass RGBToYUVTableClass;

} // namespace qv
