// The colour matrices and range tables, the converter registry, single-colour conversions
// and the stripe copies that need no conversion.
#include "picture/color_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "picture/color_lines.h"
#include "picture/palette_to_yuv.h"
#include "picture/rgb_to_rgb.h"
#include "picture/rgb_to_yuv.h"
#include "picture/yuv_to_rgb.h"
#include "picture/yuv_to_yuv.h"

namespace qv {

// clang-format off
const TYUVToRGBCoefficient YUVToRGBCoefficients[2][YUVSTD_COUNT] = {
  { // full range
    {1.575f, 1.8558f, 0.18704f, 0.46783f},
    {1.4f, 1.78f, 0.33186f, 0.71186f},
    {1.402f, 1.772f, 0.34414f, 0.71414f},
    {1.402f, 1.772f, 0.34414f, 0.71414f},
    {1.57601f, 1.826f, 0.22662f, 0.47663f},
  },
  { // limited range
    {1.79297f, 2.11263f, 0.21292f, 0.53258f},
    {1.59375f, 2.02634f, 0.37779f, 0.81038f},
    {1.59602f, 2.01723f, 0.39177f, 0.81297f},
    {1.59602f, 2.01723f, 0.39177f, 0.81297f},
    {1.79411f, 2.0787f, 0.25798f, 0.54259f},
  },
};

namespace {

// Rows follow the order of TYUVStandard. Each luma row sums to 1 and each chroma row to 0 or
// within 0.001 of it, so greys carry practically no chroma. Keep those sums when editing a row.
constexpr TRGBToYUVCoefficient kFullRGBToYUV[YUVSTD_COUNT] = {
  {0.2126f, 0.7152f, 0.0722f, -0.115f, -0.386f, 0.5f, 0.5f, -0.454f, -0.046f},
  {0.3f, 0.59f, 0.11f, -0.169f, -0.331f, 0.5f, 0.5f, -0.421f, -0.079f},
  {0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.0813f},
  {0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.0813f},
  {0.212f, 0.701f, 0.087f, -0.116f, -0.384f, 0.5f, 0.5f, -0.445f, -0.055f},
};
// clang-format on

// Limited range: luma spans 219 codes and chroma 224.
constexpr TRGBToYUVCoefficient Limited(const TRGBToYUVCoefficient& c)
{
  // Only the gains change here: Yr 0.299 becomes about 0.2568 and Ub 0.5 about 0.4392. The offsets
  // 16 and 128 are not part of the matrix; the code that uses it adds them after the sums.
  constexpr float ky = 219.0f / 255.0f, kc = 224.0f / 255.0f;
  return {c.Yr * ky, c.Yg * ky, c.Yb * ky, c.Ur * kc, c.Ug * kc, c.Ub * kc, c.Vr * kc, c.Vg * kc, c.Vb * kc};
}

} // namespace

// The limited rows are derived from the full ones at compile time, so a corrected coefficient has
// to be entered only once.
const TRGBToYUVCoefficient RGBToYUVCoefficients[2][YUVSTD_COUNT] = {
    {kFullRGBToYUV[0], kFullRGBToYUV[1], kFullRGBToYUV[2], kFullRGBToYUV[3], kFullRGBToYUV[4]},
    {Limited(kFullRGBToYUV[0]), Limited(kFullRGBToYUV[1]), Limited(kFullRGBToYUV[2]),
     Limited(kFullRGBToYUV[3]), Limited(kFullRGBToYUV[4])},
};

TRGBToYUVCoefficient RGBToYUVMatrix(TYUVStandard standard, bool full_range)
{
  // A standard outside the enum falls back to SMPTE 170M instead of indexing past the table.
  return RGBToYUVCoefficients[full_range ? 0 : 1][standard < YUVSTD_COUNT ? standard : YUVSTD_SMPTE_170M];
}

namespace {

// Both tables are filled by the constexpr constructor, so they are ready before any run-time
// initialisation and need no locking.
struct RangeTables
{
  uint8_t luma[256];
  uint8_t chroma[256];
  constexpr RangeTables() : luma(), chroma()
  {
    for (int i = 0; i < 256; ++i) {
      // Rounds i * 219 / 255 to nearest in integers by doubling both sides and adding half the
      // divisor. For i = 255 that is 111945 / 510 = 219, plus 16 gives 235; for i = 0 it gives 16.
      luma[i] = uint8_t((i * 219 * 2 + 255) / 510 + 16);
      // round((i - 128) * 224 / 255) + 128, so 0..255 maps onto 16..240
      const int n = (i - 128) * 224 * 2;
      // Integer division truncates towards zero, so negative values are negated, rounded and
      // negated back. This keeps the table symmetric about 128: i = 0 gives -112 and code 16, i =
      // 255 gives 112 and code 240.
      const int r = n >= 0 ? (n + 255) / 510 : -((-n + 255) / 510);
      chroma[i] = uint8_t(r + 128);
    }
  }
};
constexpr RangeTables kRange;

} // namespace

// These are references into kRange, not copies, so their array type keeps its length of 256 and a
// uint8_t index can't leave it.
const uint8_t (&FullToLimitedLuma)[256] = kRange.luma;
const uint8_t (&FullToLimitedChroma)[256] = kRange.chroma;

// clang-format off
const uint8_t DitherRG8x8[8][8] = {
  {17, 9, 23, 15, 16, 8, 22, 14}, {5, 29, 3, 27, 4, 28, 2, 26}, {21, 13, 19, 11, 20, 12, 18, 10},
  {0, 24, 6, 30, 1, 25, 7, 31}, {16, 8, 22, 14, 17, 9, 23, 15}, {4, 28, 2, 26, 5, 29, 3, 27},
  {20, 12, 18, 10, 21, 13, 19, 11}, {1, 25, 7, 31, 0, 24, 6, 30},
};
// Indexed like the table above by [line & 7][x & 7]. WriteRgbLine adds these entries to channels
// that keep two bits, and those of DitherRG8x8 to channels that keep three.
const uint8_t DitherB8x8[8][8] = {
  {0, 55, 14, 68, 3, 58, 17, 72}, {37, 18, 50, 32, 40, 22, 54, 35}, {9, 64, 5, 59, 13, 67, 8, 63},
  {46, 27, 41, 23, 49, 31, 44, 26}, {2, 57, 16, 71, 1, 56, 15, 70}, {39, 21, 52, 34, 38, 19, 51, 33},
  {11, 66, 7, 62, 10, 65, 6, 60}, {48, 30, 43, 25, 47, 29, 42, 24},
};
// clang-format on

TColorConverterBase::TColorConverterBase(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt)
    : src_pix(src_pix_fmt), dst_pix(dst_pix_fmt), SrcXShift(FormatInfo(src_pix_fmt).x_chroma_shift),
      SrcYShift(FormatInfo(src_pix_fmt).y_chroma_shift), DstXShift(FormatInfo(dst_pix_fmt).x_chroma_shift),
      DstYShift(FormatInfo(dst_pix_fmt).y_chroma_shift)
{
}

namespace {

// The lock guards the list. The list holds plain pointers and owns nothing, so a registered class
// object must stay alive for as long as it can be found or used.
struct Registry
{
  std::mutex lock;
  std::vector<const TColorConverterClass*> list;
  Registry()
  {
    // The order is the priority: the first class that accepts a pair gets it, and later ones are
    // not asked even if its converter turns out not to be ready.
    list = {&YUVToRGBTableClass, &PaletteToYUVConverterClass, &RGBToYUVTableClass, &RGBtoRGBConverterClass,
            &YUVtoYUVConverterClass};
  }
};

Registry& TheRegistry()
{
  // Built on the first call, and the language makes that initialisation thread-safe. Static
  // initialisers elsewhere can therefore register classes whatever the order they run in.
  static Registry r;
  return r;
}

const TColorConverterClass* FindClass(EPixelFormat Src, EPixelFormat Dst)
{
  Registry& r = TheRegistry();
  // The lock is held while the CanConvert callbacks run. std::mutex is not recursive, so a
  // callback must not call back into the registry.
  std::lock_guard<std::mutex> g(r.lock);
  for (const TColorConverterClass* c : r.list)
    if (c->CanConvert(Src, Dst)) return c;
  return nullptr;
}

} // namespace

TColorConverterPtr TColorConverters::Converter(EPixelFormat Src, EPixelFormat Dst)
{
  return Converter(Src, Dst, YUVSTD_SMPTE_170M);
}

// Returns null when no class accepts the pair. A non-null result may still have an empty Convert,
// so callers check Ready() before using it.
TColorConverterPtr TColorConverters::Converter(EPixelFormat Src, EPixelFormat Dst, TYUVStandard Standard)
{
  const TColorConverterClass* c = FindClass(Src, Dst);
  if (!c) return nullptr;
  // RGB and palette sources always go to the DVD's matrix
  if (!IsYuvFormat(Src)) Standard = YUVSTD_SMPTE_170M;
  // Runs after FindClass has released the lock, so Create may use the registry itself. The numbers
  // are brightness 0, contrast 1 and saturation 1.
  return c->Create(Src, Dst, 0.0f, 1.0f, 1.0f, Standard);
}

bool TColorConverters::CanConvert(EPixelFormat Src, EPixelFormat Dst)
{
  return FindClass(Src, Dst) != nullptr;
}

// Builds a complete converter and throws it away, since only the finished object knows whether it
// is ready. CanConvert costs less but tells only that some class accepts the pair.
bool TColorConverters::Serves(EPixelFormat Src, EPixelFormat Dst)
{
  const TColorConverterPtr c = Converter(Src, Dst);
  return c && c->Ready();
}

bool TColorConverters::RegisterConverter(const TColorConverterClass* AConverter)
{
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  // Null and a class already in the list are refused with false. A new class goes to the end, so
  // it serves only the pairs that the classes before it decline.
  if (!AConverter || std::find(r.list.begin(), r.list.end(), AConverter) != r.list.end()) return false;
  r.list.push_back(AConverter);
  return true;
}

bool TColorConverters::UnRegisterConverter(const TColorConverterClass* AConverter)
{
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = std::find(r.list.begin(), r.list.end(), AConverter);
  if (it == r.list.end()) return false;
  // Only the pointer leaves the list; the class object is not destroyed and the others keep their
  // order. The built-in classes can be removed in the same way.
  r.list.erase(it);
  return true;
}

namespace {

// Multiplies first and rounds afterwards, so each term is within half of 1/65536 of its exact
// value.
inline int32_t Fixed(double c, int v)
{
  return int32_t(std::lround(c * v * 65536.0));
}

inline int32_t RoundFixed(int64_t v)
{
  // Adding half before the shift rounds to nearest, with halves going up for negative values too:
  // -32768 gives 0 and -32769 gives -1.
  return int32_t((v + 32768) >> 16);
}

} // namespace

void RGBToYUVColor(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale)
{
  // the arithmetic of the converters, so fills and converted pictures agree
  const TRgbToYuvFixed k = RgbToYuvFixed(RGBToYUVMatrix(YUVSTD_SMPTE_170M, FullScale));
  // Half of one output step, added once per sum rather than once per product, so the three
  // products share a single rounding.
  const int32_t half = 1 << (color::kYuvFrac - 1);
  const int32_t y = ((k.Y[0] * R + k.Y[1] * G + k.Y[2] * B + half) >> color::kYuvFrac) + (FullScale ? 0 : 16);
  const int32_t u = ((k.U[0] * R + k.U[1] * G + k.U[2] * B + half) >> color::kYuvFrac) + 128;
  const int32_t v = ((k.V[0] * R + k.V[1] * G + k.V[2] * B + half) >> color::kYuvFrac) + 128;
  // These limits are for chroma only. In full range 0.5 * 255 = 127.5 can round up to 128, and 128
  // + 128 = 256 would wrap to 0 in a uint8_t without the clamp.
  const int32_t lo = FullScale ? 0 : 16, hi = FullScale ? 255 : 240;
  Y = uint8_t(std::clamp(y, 0, 255));
  U = uint8_t(std::clamp(u, lo, hi));
  V = uint8_t(std::clamp(v, lo, hi));
}

void YUVToRGBColor(uint8_t Y, uint8_t U, uint8_t V, uint8_t& R, uint8_t& G, uint8_t& B, bool FullScale)
{
  const TYUVToRGBCoefficient& c = YUVToRGBCoefficients[FullScale ? 0 : 1][YUVSTD_SMPTE_170M];
  const double cy = FullScale ? 1.0 : 255.0 / 219.0;
  // Limited luma is stretched by 255 / 219, so code 235 becomes exactly 255. Codes below 16 are
  // treated as 16, and codes above 235 are cut by the final clamp.
  const int64_t y = Fixed(cy, FullScale ? Y : std::max(Y - 16, 0));
  const int du = U - 128, dv = V - 128;
  // The terms stay in 16.16 until this one rounding. Limited Y = 81, V = 240 gives 75.69 + 1.59602
  // * 112 = 254.44, so R is 254.
  R = uint8_t(std::clamp(RoundFixed(y + Fixed(c.crv, dv)), 0, 255));
  G = uint8_t(std::clamp(RoundFixed(y - Fixed(c.cgu, du) - Fixed(c.cgv, dv)), 0, 255));
  B = uint8_t(std::clamp(RoundFixed(y + Fixed(c.cbu, du)), 0, 255));
}

void ColorToYUV(TColor Color, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale)
{
  // Red is in the lowest byte; the top byte is ignored.
  RGBToYUVColor(uint8_t(Color), uint8_t(Color >> 8), uint8_t(Color >> 16), Y, U, V, FullScale);
}

namespace {

// Chroma rows a stripe owns: whole groups inside it, and the last, partial group only
// when the stripe ends the picture.
void StripeChromaRows(int32_t start, int32_t size, int32_t height, int ys, int32_t& c0, int32_t& c1)
{
  const int32_t end = std::min(start + size, height);
  c0 = start >> ys;
  c1 = end >= height ? (end + (1 << ys) - 1) >> ys : end >> ys;
}

inline int32_t CeilShift(int32_t v, int s)
{
  return (v + (1 << s) - 1) >> s;
}

void MapRow(const uint8_t* s, uint8_t* d, int32_t n, const uint8_t* table)
{
  for (int32_t i = 0; i < n; ++i)
    d[i] = table[s[i]];
}

} // namespace

// Packed layouts are mapped byte by byte with a table chosen by the position in the group; planar
// ones are mapped plane by plane. The packed branch takes the layout from dst alone, so src must
// have the same one.
bool ConvertYUVJToYUV(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                      int32_t StripeSize)
{
  if (!color::HasPlanes(src) || !color::HasPlanes(dst)) return false;
  const auto& df = FormatInfo(dst.pixel_format);
  const auto& sf = FormatInfo(src.pixel_format);
  const int32_t end = std::min(StartLine + StripeSize, dst.height);
  const int32_t w = dst.width;
  if (df.pixel_type != PT_PLANAR) {
    const uint8_t* L = FullToLimitedLuma;
    const uint8_t* C = FullToLimitedChroma;
    // table per byte of a group
    const uint8_t* yuyv[4] = {L, C, L, C};
    const uint8_t* uyvy[4] = {C, L, C, L};
    const uint8_t* uyyvyy[6] = {C, L, L, C, L, L};
    const uint8_t* const* map;
    int32_t bytes;
    bool ayuv = false;
    switch (dst.pixel_format) {
    case PFMT_YUYV422:
      // Counts whole groups: width 5 makes 3 groups, 12 bytes. The lines of both pictures must
      // have room for the padded last group.
      map = yuyv, bytes = 4 * CeilShift(w, 1);
      break;
    case PFMT_UYVY422:
      map = uyvy, bytes = 4 * CeilShift(w, 1);
      break;
    case PFMT_UYYVYY411:
      map = uyyvyy, bytes = 6 * CeilShift(w, 2);
      break;
    case PFMT_AYUV:
      map = yuyv, bytes = 4 * w, ayuv = true;
      break;
    default:
      return false;
    }
    const int group = dst.pixel_format == PFMT_UYYVYY411 ? 6 : 4;
    for (int32_t y = StartLine; y < end; ++y) {
      const uint8_t* s = src.data[0] + intptr_t(y) * src.linesize[0];
      uint8_t* d = dst.data[0] + intptr_t(y) * dst.linesize[0];
      for (int32_t i = 0; i < bytes; ++i) {
        const int k = i % group;
        // Alpha has no limited range, so byte 0 of each AYUV pixel is copied as it is.
        if (ayuv)
          d[i] = k == 0 ? s[i] : (k == 1 ? L : C)[s[i]]; // A, Y, U, V
        else
          d[i] = map[k][s[i]];
      }
    }
    return true;
  }
  if (df.sample_bytes != 1 || sf.sample_bytes != 1 || df.nb_planes != 3 || sf.nb_planes != 3) return false;
  // Without this exit an empty stripe at the bottom of a picture with odd height would still be
  // given the last chroma row.
  if (StripeSize <= 0) return true;
  for (int32_t y = StartLine; y < end; ++y)
    MapRow(src.data[0] + intptr_t(y) * src.linesize[0], dst.data[0] + intptr_t(y) * dst.linesize[0], w,
           FullToLimitedLuma);
  // With the same layout on both sides the maximum equals either shift, and chroma row c of src
  // goes to row c of dst.
  const int ys = std::max(sf.y_chroma_shift, df.y_chroma_shift);
  const int xs = std::max(sf.x_chroma_shift, df.x_chroma_shift);
  int32_t c0, c1;
  StripeChromaRows(StartLine, StripeSize, dst.height, ys, c0, c1);
  const int32_t cw = CeilShift(w, xs);
  for (int p = 1; p <= 2; ++p)
    for (int32_t c = c0; c < c1; ++c)
      MapRow(src.data[p] + intptr_t(c << (ys - sf.y_chroma_shift)) * src.linesize[p],
             dst.data[p] + intptr_t(c << (ys - df.y_chroma_shift)) * dst.linesize[p], cw,
             FullToLimitedChroma);
  // Alpha is copied unscaled; when the source has no alpha plane the destination is made opaque.
  if (dst.data[3]) {
    for (int32_t y = StartLine; y < end; ++y) {
      uint8_t* d = dst.data[3] + intptr_t(y) * dst.linesize[3];
      if (src.data[3])
        std::memcpy(d, src.data[3] + intptr_t(y) * src.linesize[3], size_t(w));
      else
        std::memset(d, 255, size_t(w));
    }
  }
  return true;
}

// The pictures may differ in size; only the area common to both is copied. A plane missing on
// either side is skipped and doesn't make the call fail.
bool CopyPictureStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                       int32_t StripeSize)
{
  if (src.pixel_format != dst.pixel_format) return false;
  const auto& fi = FormatInfo(dst.pixel_format);
  const int32_t w = std::min(src.width, dst.width);
  const int32_t height = std::min(src.height, dst.height);
  const int32_t end = std::min(StartLine + StripeSize, height);
  if (StripeSize <= 0) return true;
  for (int p = 0; p < 4; ++p) {
    if (!src.data[p] || !dst.data[p]) continue;
    if (fi.pixel_type == PT_PALETTE && p == 1) {
      if (StartLine == 0) std::memcpy(dst.data[1], src.data[1], size_t(4) << fi.cbits);
      continue;
    }
    int32_t bytes, r0 = StartLine, r1 = end;
    if (p == 3) {
      bytes = w * (fi.sample_bytes == 2 ? 2 : 1);
    } else if (p == 0) {
      if (fi.pixel_type == PT_PLANAR)
        bytes = w * fi.sample_bytes;
      else if (fi.pixel_type == PT_PALETTE)
        bytes = w * (fi.bpp > 8 ? fi.bpp / 8 : 1);
      else
        bytes = int32_t((int64_t(w) * fi.bpp + 7) / 8);
    } else {
      const int32_t cw = CeilShift(w, fi.x_chroma_shift);
      // Two-plane layouts interleave U and V, so a row holds two bytes per chroma sample: width 5
      // with shift 1 gives 3 samples and 6 bytes.
      bytes = fi.nb_planes == 2 ? 2 * cw : cw * fi.sample_bytes;
      StripeChromaRows(StartLine, StripeSize, height, fi.y_chroma_shift, r0, r1);
    }
    for (int32_t y = r0; y < r1; ++y)
      std::memcpy(dst.data[p] + intptr_t(y) * dst.linesize[p], src.data[p] + intptr_t(y) * src.linesize[p],
                  size_t(bytes));
  }
  return true;
}

void ExtractAlphaBytes(const uint8_t* Src, uint8_t* Dst, int32_t Count)
{
  // The last byte read is Src[4 * (Count - 1)], so Src may point at the last byte of a pixel
  // without the loop running past the line.
  for (int32_t k = 0; k < Count; ++k)
    Dst[k] = Src[4 * k];
}

void InsertAlphaBytes(const uint8_t* Src, uint8_t* Dst, int32_t Count)
{
  // The other three bytes of each destination pixel keep their values, so colour can be written
  // before or after alpha.
  for (int32_t k = 0; k < Count; ++k)
    Dst[4 * k] = Src[k];
}

} // namespace qv
