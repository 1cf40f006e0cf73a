// RGB to YUV conversion: matrices in integer form, stripes and the 4:2:0 line-pair routine.
#include "picture/rgb_to_yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/color_lines.h"

namespace qv {

using color::kYuvFrac;

// Turns RGB pictures into YUV with integer factors. The constructor of the converter rounds the
// matrix into k_, expands that into tables_ and picks a line-pair routine; the Convert callback
// then runs ConvertStripe on each stripe. Whole line pairs of 32-bit pixels bound for 8-bit 4:2:0
// go straight to the pair routine. Everything else, a leftover single line included, is read as R,
// G, B, A lines, summed through the tables and handed to a group writer that stores it in the
// target layout.
TRgbToYuvFixed RgbToYuvFixed(const TRGBToYUVCoefficient& m)
{
  // Green takes what rounding left over, so each row sums to its rounded total: greys then
  // land on the exact full-to-limited luma and on neutral chroma.
  auto row = [](float r, float g, float b, int32_t out[3]) {
    const double scale = double(1 << kYuvFrac);
    // With 0.299, 0.587 and 0.114 the total is 32768, red 9798 and blue 3736, so green becomes
    // 19234. Rounded by itself green would be 19235 and white would sum to one unit too much.
    const auto total = int32_t(std::lround((double(r) + double(g) + double(b)) * scale));
    out[0] = int32_t(std::lround(double(r) * scale));
    out[2] = int32_t(std::lround(double(b) * scale));
    out[1] = total - out[0] - out[2];
  };
  TRgbToYuvFixed k;
  row(m.Yr, m.Yg, m.Yb, k.Y);
  row(m.Ur, m.Ug, m.Ub, k.U);
  row(m.Vr, m.Vg, m.Vb, k.V);
  return k;
}

// Each pixel then costs three lookups and two additions per component. The tables are plain
// products without rounding, so they give the same sums as the multiplications in the pair
// routines, provided both come from the same k.
void RgbToYuvTables::Build(const TRgbToYuvFixed& k)
{
  for (int c = 0; c < 3; ++c)
    for (int n = 0; n < 256; ++n) {
      y[c][n] = k.Y[c] * n;
      u[c][n] = k.U[c] * n;
      v[c][n] = k.V[c] * n;
    }
}

// The reader is not told a width, so the caller must settle it beforehand. ConvertStripe passes
// the smaller of the two picture widths, which the clamp below leaves unchanged, and its reader
// fills exactly that many pixels of the scratch lines.
void ConvertRgbStripeToYuv(const TQelPictureBase& dst, int32_t StartLine, int32_t StripeSize, int32_t w,
                           const RgbToYuvTables& t, bool full_range, const RgbLineReader& read)
{
  const int32_t end = std::min(StartLine + StripeSize, dst.height);
  w = std::min(w, dst.width);
  if (w <= 0 || StartLine >= end) return;
  color::ScratchLines& s = color::ThreadScratch(1);
  s.Reserve(4, w);
  // One buffer per thread, which only grows, so stripes on different threads don't share it and
  // later stripes seldom allocate. It holds three lines end to end: for w = 1920, U starts at 1920
  // and V at 3840.
  thread_local std::vector<int32_t> fixed;
  if (fixed.size() < size_t(w) * 3) fixed.resize(size_t(w) * 3);
  int32_t *Yf = fixed.data(), *Uf = Yf + w, *Vf = Uf + w;
  uint8_t *R = s.line[0], *G = s.line[1], *B = s.line[2], *A = s.line[3];
  color::YuvGroupWriter writer(dst, full_range);
  const int group = writer.GroupLines();
  // Groups are counted from StartLine, not from the top of the picture. The last one may hold
  // fewer lines than the writer asked for, but it is still closed with EndGroup.
  for (int32_t y0 = StartLine; y0 < end; y0 += group) {
    writer.BeginGroup(y0);
    for (int32_t y = y0; y < std::min(y0 + group, end); ++y) {
      read(y, R, G, B, A);
      for (int32_t x = 0; x < w; ++x) {
        Yf[x] = t.y[0][R[x]] + t.y[1][G[x]] + t.y[2][B[x]];
        Uf[x] = t.u[0][R[x]] + t.u[1][G[x]] + t.u[2][B[x]];
        Vf[x] = t.v[0][R[x]] + t.v[1][G[x]] + t.v[2][B[x]];
      }
      writer.AddLine(y, Yf, Uf, Vf, A, w);
    }
    writer.EndGroup();
  }
}

namespace {

// Adds half a unit before the shift, so the result is rounded rather than cut. With limited-range
// factors summing to 28142, white gives 7176210, which rounds to 219 and becomes 235 with the
// offset; black gives 16.
inline uint8_t Luma(int32_t yf, bool full)
{
  return color::Clamp255(((yf + (1 << (kYuvFrac - 1))) >> kYuvFrac) + (full ? 0 : 16));
}

// Block of n = 2^log2n pixels: the sum rounded once, centred on 128.
inline uint8_t Chroma(int32_t sum, int log2n, bool full)
{
  // The extra log2n bits of shift divide by the number of pixels in the same step as the scaling.
  // The clamp is needed even at full range: four pixels of 255 with a factor of 16384 sum to
  // 16711680, which rounds to 128 and would give 256.
  const int32_t c = ((sum + (1 << (kYuvFrac + log2n - 1))) >> (kYuvFrac + log2n)) + 128;
  return uint8_t(std::clamp(c, full ? 0 : 16, full ? 255 : 240));
}

// Gives the byte positions of R, G and B within a 32-bit pixel in memory. False means another
// format and leaves order unset, so the caller must not use it then.
bool Order32(EPixelFormat f, int8_t order[3])
{
  switch (f) {
  case PFMT_BGRA32:
    order[0] = 2, order[1] = 1, order[2] = 0;
    return true;
  case PFMT_RGBA32:
    order[0] = 0, order[1] = 1, order[2] = 2;
    return true;
  case PFMT_ARGB32:
    order[0] = 1, order[1] = 2, order[2] = 3;
    return true;
  case PFMT_ABGR32:
    order[0] = 3, order[1] = 2, order[2] = 1;
    return true;
  default:
    return false;
  }
}

#if defined(__SSE2__)
// Handles eight pixels of both lines per round and leaves the rest to the scalar routine. Sums,
// rounding and clamping match the scalar code, so there is no seam where the tail begins; a change
// to the arithmetic has to be made in both.
void Rgb32PairToYuv420Sse2(const uint8_t* S0, const uint8_t* S1, uint8_t* Y0, uint8_t* Y1, uint8_t* U,
                           uint8_t* V, int32_t Count, const TRgbToYuvFixed& k, const int8_t order[3],
                           bool full)
{
  auto pair = [](int32_t lo, int32_t hi) {
    // Two factors share one 32-bit lane, the first in the low half. The casts to uint16_t keep the
    // sign bits of a negative low factor out of the high half: -5 and 3 give 0x0003FFFB. Each
    // factor must fit a signed 16-bit number.
    return _mm_set1_epi32(int32_t((uint32_t(uint16_t(hi)) << 16) | uint16_t(lo)));
  };
  const __m128i ky_rg = pair(k.Y[0], k.Y[1]), ky_b = pair(k.Y[2], 0);
  const __m128i ku_rg = pair(k.U[0], k.U[1]), ku_b = pair(k.U[2], 0);
  const __m128i kv_rg = pair(k.V[0], k.V[1]), kv_b = pair(k.V[2], 0);
  const __m128i byte_mask = _mm_set1_epi32(0xFF);
  const __m128i yround = _mm_set1_epi32(1 << (kYuvFrac - 1));
  const __m128i yoff = _mm_set1_epi16(full ? 0 : 16);
  // Half of the divisor 2^(kYuvFrac + 2), as in Chroma with log2n = 2: a block of four pixels is
  // averaged and rounded once.
  const __m128i cround = _mm_set1_epi32(1 << (kYuvFrac + 1));
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i cmin = _mm_set1_epi16(full ? 0 : 16), cmax = _mm_set1_epi16(full ? 255 : 240);
  const __m128i zero = _mm_setzero_si128();

  // 8 pixels of one line: R, G, B as 16-bit lanes
  auto channels = [&](const uint8_t* s, __m128i& r, __m128i& g, __m128i& b) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    auto pick = [&](int pos) {
      // The shift brings the wanted byte to the bottom of each pixel and the mask drops the other
      // three. Values stay within 0 to 255, so the signed pack below can't saturate.
      const __m128i a = _mm_and_si128(_mm_srli_epi32(p0, 8 * pos), byte_mask);
      const __m128i c = _mm_and_si128(_mm_srli_epi32(p1, 8 * pos), byte_mask);
      return _mm_packs_epi32(a, c);
    };
    switch (order[0]) { // shifts need constants
    case 0:
      r = pick(0);
      break;
    case 1:
      r = pick(1);
      break;
    case 2:
      r = pick(2);
      break;
    default:
      r = pick(3);
      break;
    }
    switch (order[1]) {
    case 0:
      g = pick(0);
      break;
    case 1:
      g = pick(1);
      break;
    case 2:
      g = pick(2);
      break;
    default:
      g = pick(3);
      break;
    }
    switch (order[2]) {
    case 0:
      b = pick(0);
      break;
    case 1:
      b = pick(1);
      break;
    case 2:
      b = pick(2);
      break;
    default:
      b = pick(3);
      break;
    }
  };
  // Sums of (R, G, B) times (cr, cg, cb) for pixels 0-3 and 4-7, 32 bits each.
  auto dot = [&](__m128i r, __m128i g, __m128i b, __m128i krg, __m128i kb, __m128i& lo, __m128i& hi) {
    // Interleaving puts R in the low and G in the high half of each lane, matching the factor
    // pairs, so one multiply-add yields both products summed. Blue is paired with zero to use the
    // same instruction.
    lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), krg),
                       _mm_madd_epi16(_mm_unpacklo_epi16(b, zero), kb));
    hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), krg),
                       _mm_madd_epi16(_mm_unpackhi_epi16(b, zero), kb));
  };
  auto luma = [&](__m128i lo, __m128i hi) {
    lo = _mm_srai_epi32(_mm_add_epi32(lo, yround), kYuvFrac);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, yround), kYuvFrac);
    // The saturating packs do the work of Clamp255: a value below 0 or above 255 ends at the limit
    // instead of wrapping.
    const __m128i w = _mm_add_epi16(_mm_packs_epi32(lo, hi), yoff);
    return _mm_packus_epi16(w, w);
  };
  // Sums of horizontal pairs of 32-bit lanes (pixels 0+1, 2+3 | 4+5, 6+7): four block sums.
  auto pairs = [&](__m128i lo, __m128i hi) {
    // Lanes 1, 2, 3, 4 become 3, 2, 7, 4: the even lanes hold the pair sums and the odd ones are
    // leftovers. The shuffle then moves 3 and 7 to the front, and the unpack joins the two halves.
    const __m128i a = _mm_add_epi32(lo, _mm_srli_epi64(lo, 32)); // lanes 0, 2
    const __m128i b = _mm_add_epi32(hi, _mm_srli_epi64(hi, 32));
    const __m128i a2 = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)); // sums in lanes 0, 1
    const __m128i b2 = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_unpacklo_epi64(a2, b2);
  };
  auto chroma = [&](__m128i sums) {
    const __m128i c = _mm_srai_epi32(_mm_add_epi32(sums, cround), kYuvFrac + 2);
    __m128i w = _mm_add_epi16(_mm_packs_epi32(c, c), c128);
    // The clamp is done on 16-bit lanes before narrowing, because the limited range of 16 to 240
    // is tighter than what the byte pack enforces.
    w = _mm_min_epi16(_mm_max_epi16(w, cmin), cmax);
    return _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  };

  int32_t x = 0;
  // x stays a multiple of eight, so x / 2 is exact and the tail starts on a block boundary. With
  // Count = 21 the loop does 16 pixels and the tail 5, writing chroma samples 8 to 10.
  for (; x + 8 <= Count; x += 8) {
    __m128i r0, g0, b0, r1, g1, b1;
    channels(S0 + 4 * x, r0, g0, b0);
    channels(S1 + 4 * x, r1, g1, b1);
    __m128i lo0, hi0, lo1, hi1;
    dot(r0, g0, b0, ky_rg, ky_b, lo0, hi0);
    dot(r1, g1, b1, ky_rg, ky_b, lo1, hi1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Y0 + x), luma(lo0, hi0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Y1 + x), luma(lo1, hi1));
    // The two lines are added before multiplying, which gives the same chroma sums as multiplying
    // each pixel, with half the work. The largest value, 510, fits the 16-bit lanes.
    const __m128i rs = _mm_add_epi16(r0, r1), gs = _mm_add_epi16(g0, g1), bs = _mm_add_epi16(b0, b1);
    __m128i lo, hi;
    dot(rs, gs, bs, ku_rg, ku_b, lo, hi);
    const int32_t u4 = chroma(pairs(lo, hi));
    dot(rs, gs, bs, kv_rg, kv_b, lo, hi);
    const int32_t v4 = chroma(pairs(lo, hi));
    // Four chroma bytes are stored at once through memcpy, since the target address need not be a
    // multiple of four.
    std::memcpy(U + x / 2, &u4, 4);
    std::memcpy(V + x / 2, &v4, 4);
  }
  if (x < Count)
    Rgb32PairToYuv420Scalar(S0 + 4 * x, S1 + 4 * x, Y0 + x, Y1 + x, U + x / 2, V + x / 2, Count - x, k, order,
                            full);
}
#endif

} // namespace

void Rgb32PairToYuv420Scalar(const uint8_t* S0, const uint8_t* S1, uint8_t* Y0, uint8_t* Y1, uint8_t* U,
                             uint8_t* V, int32_t Count, const TRgbToYuvFixed& k, const int8_t order[3],
                             bool full)
{
  // Each round covers a block two pixels wide and two lines high. In an odd last column the block
  // has only two pixels, so its sum is divided by 2 instead of 4: Count = 5 gives two full blocks
  // and one half block, three chroma samples in all.
  for (int32_t x = 0; x < Count; x += 2) {
    const int n = std::min(2, Count - x);
    int32_t us = 0, vs = 0;
    for (int i = 0; i < n; ++i)
      for (int line = 0; line < 2; ++line) {
        const uint8_t* p = (line ? S1 : S0) + 4 * (x + i);
        const int32_t r = p[order[0]], g = p[order[1]], b = p[order[2]];
        (line ? Y1 : Y0)[x + i] = Luma(k.Y[0] * r + k.Y[1] * g + k.Y[2] * b, full);
        us += k.U[0] * r + k.U[1] * g + k.U[2] * b;
        vs += k.V[0] * r + k.V[1] * g + k.V[2] * b;
      }
    U[x / 2] = Chroma(us, n == 2 ? 2 : 1, full);
    V[x / 2] = Chroma(vs, n == 2 ? 2 : 1, full);
  }
}

// Where SSE2 is built in, every level but Scalar gets the same routine. A null result is the
// normal answer for the others, and SetSimdLevel replaces it with the scalar routine.
TRgb32PairToYuv420Proc Rgb32PairToYuv420For(ESimdLevel level)
{
#if defined(__SSE2__)
  if (level != ESimdLevel::Scalar) return &Rgb32PairToYuv420Sse2;
#endif
  (void)level;
  return nullptr;
}

// Members are initialised in the order of their declaration, and k_ reads FullScale, so FullScale
// must stay declared before k_. It also has to keep its value afterwards: a later change would
// move the offsets and clamps but not the factors.
TRGBToYUVTable::TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt),
      FullScale(FormatInfo(dst_pix_fmt).color_space == CS_YUVJ),
      k_(RgbToYuvFixed(RGBToYUVMatrix(Standard, FullScale)))
{
  tables_.Build(k_);
  SetSimdLevel(DetectPictureSimdLevel());
  if (!color::CanReadRgb(src_pix_fmt) || !color::CanWriteYuv(dst_pix_fmt)) return;
  // The callback holds a pointer to this converter, so the object must stay where it is for as
  // long as Convert may be called.
  Convert = [this](const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t size) {
    if (!color::HasPlanes(src) || !color::HasPlanes(dst)) return;
    ConvertStripe(src, dst, start, size);
  };
}

void TRGBToYUVTable::SetSimdLevel(ESimdLevel level)
{
  const TRgb32PairToYuv420Proc v = Rgb32PairToYuv420For(level);
  // pair420_ is never null, so ConvertStripe calls it without a test. It is a plain member, so
  // change the level only while no conversion is running.
  pair420_ = v ? v : &Rgb32PairToYuv420Scalar;
}

void TRGBToYUVTable::ConvertStripe(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                                   int32_t size) const
{
  const EPixelFormat f = src.pixel_format;
  const int32_t w = std::min(src.width, dst.width);
  const int32_t h = std::min(src.height, dst.height);
  int32_t end = std::min(start + size, h);
  const auto& dfi = FormatInfo(dst.pixel_format);
  int8_t order[3];
  // 32-bit pixels into 8-bit 4:2:0 planes: whole line pairs through the pair routines
  if (w > 0 && start < end && Order32(f, order) && dfi.pixel_type == PT_PLANAR && dfi.nb_planes == 3 &&
      dfi.sample_bytes == 1 && dfi.x_chroma_shift == 1 && dfi.y_chroma_shift == 1) {
    int32_t y = start;
    for (; y + 1 < end; y += 2) {
      const intptr_t c = y >> 1;
      pair420_(src.data[0] + intptr_t(y) * src.linesize[0], src.data[0] + intptr_t(y + 1) * src.linesize[0],
               dst.data[0] + intptr_t(y) * dst.linesize[0], dst.data[0] + intptr_t(y + 1) * dst.linesize[0],
               dst.data[1] + c * dst.linesize[1], dst.data[2] + c * dst.linesize[2], w, k_, order, FullScale);
    }
    // The pair routines write only Y, U and V, so alpha is copied here for the lines they covered.
    // This must happen before start moves on to y.
    if (dst.data[3] && dfi.alpha_plane == 3) {
      // Alpha is the byte that Order32 leaves free: colours at 1 to 3 leave byte 0, colours at 0
      // to 2 leave byte 3.
      const int alpha_byte = f == PFMT_ARGB32 || f == PFMT_ABGR32 ? 0 : 3;
      for (int32_t a = start; a < y; ++a)
        ExtractAlphaBytes(src.data[0] + intptr_t(a) * src.linesize[0] + alpha_byte,
                          dst.data[3] + intptr_t(a) * dst.linesize[3], w);
    }
    start = y; // a last, single line goes the general way
  }
  const bool own_alpha = FormatInfo(f).alpha_plane == 3 && src.data[3];
  // If the pairs used up the stripe, the size is 0 and the call returns at once. The reader may
  // capture locals by reference because it is only called before this call returns.
  ConvertRgbStripeToYuv(dst, start, end - start, w, tables_, FullScale,
                        [&](int32_t y, uint8_t* R, uint8_t* G, uint8_t* B, uint8_t* A) {
                          color::ReadRgbLine(f, src.data[0] + intptr_t(y) * src.linesize[0], w, R, G, B, A);
                          if (own_alpha) std::copy_n(src.data[3] + intptr_t(y) * src.linesize[3], w, A);
                        });
}

bool TRGBToYUVTable::CanConvert(EPixelFormat src, EPixelFormat dst)
{
  const auto& s = FormatInfo(src);
  const auto& d = FormatInfo(dst);
  // Palette sources are refused because the line reader used here is given no palette.
  return (s.color_space == CS_RGB || s.color_space == CS_GRAY) && s.pixel_type != PT_PALETTE &&
         (d.color_space == CS_YUV || d.color_space == CS_YUVJ);
}

const TColorConverterClass RGBToYUVTableClass = {
    "TRGBToYUVTable", &TRGBToYUVTable::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float, float, float, TYUVStandard st) -> TColorConverterPtr {
      return std::make_unique<TRGBToYUVTable>(s, d, st);
    }};

} // namespace qv
