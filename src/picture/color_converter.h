#pragma once
// Conversions between pixel formats: the YUV standards and their matrices, the converter
// base class, the registry that finds the converter of a pair of formats, and single-colour
// conversions.

#include <cstdint>
#include <functional>
#include <memory>

#include "picture/picture_base.h"

namespace qv {

enum TYUVStandard : uint8_t
{
  YUVSTD_ITU_709,
  YUVSTD_FCC,
  YUVSTD_ITU_624_4,
  YUVSTD_SMPTE_170M,
  YUVSTD_SMPTE_240M,
};

constexpr int YUVSTD_COUNT = YUVSTD_SMPTE_240M + 1;

// Converts lines StartLine .. StartLine + StripeSize - 1 (plane-0 lines) of src into dst.
// Both pictures have the same size; only dst's planes are written, and only the lines of
// the stripe, so stripes of one conversion may run on several threads at once.
// StartLine must be a multiple of the formats' vertical chroma group.
using TColorSpaceConversionProc = std::function<void(const TQelPictureBase& src, const TQelPictureBase& dst,
                                                     int32_t StartLine, int32_t StripeSize)>;

// crv, cbu, cgu, cgv: red from V, blue from U, green from U and V (subtracted).
struct TYUVToRGBCoefficient
{
  float crv, cbu, cgu, cgv;
};
// Y = Yr R + Yg G + Yb B, and likewise U and V, before the offsets.
struct TRGBToYUVCoefficient
{
  float Yr, Yg, Yb, Ur, Ug, Ub, Vr, Vg, Vb;
};

// [0] full range, [1] limited range.
extern const TYUVToRGBCoefficient YUVToRGBCoefficients[2][YUVSTD_COUNT];
extern const TRGBToYUVCoefficient RGBToYUVCoefficients[2][YUVSTD_COUNT];

// Full-range coefficients of a standard in the form limited-range pictures need:
// luma gain 219/255, chroma gain 224/255.
TRGBToYUVCoefficient RGBToYUVMatrix(TYUVStandard standard, bool full_range);

// Full-range codes to limited range: luma 0..255 onto 16..235, chroma onto 16..240.
extern const uint8_t (&FullToLimitedLuma)[256];
extern const uint8_t (&FullToLimitedChroma)[256];
extern const uint8_t DitherRG8x8[8][8];
extern const uint8_t DitherB8x8[8][8];

// Base of all converters: one object per (source format, destination format) pair.
// Immutable after construction; Convert is empty when the pair is not served.
class TColorConverterBase
{
public:
  virtual ~TColorConverterBase() = default;
  TColorConverterBase(const TColorConverterBase&) = delete;
  TColorConverterBase& operator=(const TColorConverterBase&) = delete;

  EPixelFormat src_pix;
  EPixelFormat dst_pix;
  int32_t SrcXShift, SrcYShift;
  int32_t DstXShift, DstYShift;
  TColorSpaceConversionProc Convert;

  bool Ready() const { return static_cast<bool>(Convert); }
  static bool CanConvert(EPixelFormat, EPixelFormat) { return false; }

protected:
  TColorConverterBase(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt);
};

using TColorConverterPtr = std::unique_ptr<TColorConverterBase>;

// A registered converter class: its acceptance test and its constructor.
struct TColorConverterClass
{
  const char* name;
  bool (*CanConvert)(EPixelFormat src, EPixelFormat dst);
  TColorConverterPtr (*Create)(EPixelFormat src, EPixelFormat dst, float brightness, float contrast,
                               float saturation, TYUVStandard standard);
};

// The registry. Lookup asks the classes in registration order; the first that accepts
// the pair makes the converter, which may still be not ready.
class TColorConverters
{
public:
  static TColorConverterPtr Converter(EPixelFormat Src, EPixelFormat Dst);
  // For YUV sources the standard names the source's matrix (YUVSTD_ITU_709 for HD material);
  // YUV destinations always get the SMPTE 170M matrix of the DVD.
  static TColorConverterPtr Converter(EPixelFormat Src, EPixelFormat Dst, TYUVStandard Standard);
  static bool CanConvert(EPixelFormat Src, EPixelFormat Dst);
  // True when a converter for the pair exists and is ready; the scaler falls back to
  // libswscale for every other pair.
  static bool Serves(EPixelFormat Src, EPixelFormat Dst);
  static bool RegisterConverter(const TColorConverterClass* AConverter);
  static bool UnRegisterConverter(const TColorConverterClass* AConverter);
};

// Single colours, SMPTE 170M. Each sum is rounded once, so greys keep U = V = 128.
void RGBToYUVColor(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale);
void YUVToRGBColor(uint8_t Y, uint8_t U, uint8_t V, uint8_t& R, uint8_t& G, uint8_t& B, bool FullScale);
// Color is 0x00BBGGRR.
void ColorToYUV(TColor Color, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale);

// Full-range stripe into a limited-range picture of the same layout; false for
// layouts it does not know.
bool ConvertYUVJToYUV(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                      int32_t StripeSize);
// Stripe copy between pictures of one format; false when the formats differ.
bool CopyPictureStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                       int32_t StripeSize);

// Dst[k] = Src[4k]: Src points at the alpha byte of the first 32-bit pixel.
void ExtractAlphaBytes(const uint8_t* Src, uint8_t* Dst, int32_t Count);
// Dst[4k] = Src[k]: Dst points at the alpha byte of the first 32-bit pixel.
void InsertAlphaBytes(const uint8_t* Src, uint8_t* Dst, int32_t Count);

} // namespace qv
