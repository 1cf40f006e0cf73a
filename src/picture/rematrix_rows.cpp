/*
 * Converts 4:2:0 pictures in place from one YUV matrix to another in fixed-point arithmetic. ToDvd
 * folds the way through RGB into one set of coefficients and notes whether they fit 16-bit
 * arithmetic. RematrixPlanes then walks the picture in pairs of luma rows with their chroma row
 * and hands each pair to the row function held in RematrixRowsProc. The SSE2 version handles whole
 * blocks and leaves the right edge, or coefficients that do not fit, to the scalar code, which
 * gives the same results.
 */
#include "picture/rematrix_rows.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

// The default-constructed result, with active false, is returned for the two standards that need
// no conversion and for values outside the table.
TRematrix TRematrix::ToDvd(TYUVStandard Standard)
{
  TRematrix m;
  if (Standard == YUVSTD_SMPTE_170M || Standard == YUVSTD_ITU_624_4 || Standard >= YUVSTD_COUNT) return m;
  // source matrix -> RGB -> the DVD's matrix, in normalised units
  const TYUVToRGBCoefficient& b = YUVToRGBCoefficients[0][Standard];
  const TRGBToYUVCoefficient& a = RGBToYUVCoefficients[0][YUVSTD_SMPTE_170M];
  const double B[3][3] = {{1, 0, b.crv}, {1, -b.cgu, -b.cgv}, {1, b.cbu, 0}}; // rows R, G, B over (y, u, v)
  const double A[3][3] = {{a.Yr, a.Yg, a.Yb}, {a.Ur, a.Ug, a.Ub}, {a.Vr, a.Vg, a.Vb}};
  // M = A * B takes normalised source YUV straight to the target YUV. M[1][0] and M[2][0] are not
  // carried over: luma alone yields grey, which has no chroma.
  double M[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        M[i][j] += A[i][k] * B[k][j];
  auto fx = [](double v) { return int32_t(std::lround(v * 65536.0)); };
  m.ky_y = fx(M[0][0]);
  // A normalised unit is 219 codes in luma but 224 in chroma, so a chroma code step is rescaled
  // when it feeds luma. Between chroma channels the factors cancel.
  m.ky_u = fx(M[0][1] * 219.0 / 224.0);
  m.ky_v = fx(M[0][2] * 219.0 / 224.0);
  m.ku_u = fx(M[1][1]);
  m.ku_v = fx(M[1][2]);
  m.kv_u = fx(M[2][1]);
  m.kv_v = fx(M[2][2]);
  m.active = true;
  auto word = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  // _mm_madd_epi16 takes signed 16-bit factors. A chroma gain of 1.02 is 66847 and does not fit,
  // but its remainder over 65536, 1311, does.
  m.vector_ready = m.ky_y == 65536 && word(m.ky_u) && word(m.ky_v) && word(m.ku_u - 65536) && word(m.ku_v) &&
                   word(m.kv_u) && word(m.kv_v - 65536);
  return m;
}

namespace {

inline uint8_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
  return static_cast<uint8_t>(v < lo ? lo : v > hi ? hi : v);
}

void RowsScalarFrom(const TRematrix& M, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int32_t w,
                    int32_t from)
{
  const int32_t cw = (w + 1) >> 1;
  for (int32_t i = from; i < cw; ++i) {
    // Both samples are read before either is written, since each result depends on the old u and
    // the old v.
    const int32_t cu = u[i] - 128, cv = v[i] - 128;
    const int32_t dy = M.ky_u * cu + M.ky_v * cv;
    for (uint8_t* row : {y0, y1}) {
      if (!row) continue;
      // With an odd width the last chroma sample covers one luma sample, so the inner loop stops
      // at w.
      for (int32_t x = 2 * i; x < std::min(2 * i + 2, w); ++x)
        row[x] = Clamp(16 + ((M.ky_y * (row[x] - 16) + dy + 32768) >> 16), 0, 255);
    }
    // Adding 32768 before the shift rounds to nearest. Chroma is held to 16..240, whereas luma may
    // use the full 0..255.
    u[i] = Clamp(128 + ((M.ku_u * cu + M.ku_v * cv + 32768) >> 16), 16, 240);
    v[i] = Clamp(128 + ((M.kv_u * cu + M.kv_v * cv + 32768) >> 16), 16, 240);
  }
}

void RowsScalar(const TRematrix& M, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int32_t w)
{
  RowsScalarFrom(M, y0, y1, u, v, w, 0);
}

#if defined(__SSE2__)
// Eight chroma samples and sixteen luma samples per row at a time. With a unit luma gain the
// luma term is exact in 16 bits: Y' = Y + ((dy + 32768) >> 16); near-unit chroma gains split
// into the sample itself plus a 16-bit remainder: U' = U + ((r_u u + k_v v + 32768) >> 16).
void RowsSse2(const TRematrix& M, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int32_t w)
{
  if (!M.vector_ready) {
    RowsScalar(M, y0, y1, u, v, w);
    return;
  }
  auto pair = [](int32_t a, int32_t b) {
    // The low word multiplies cu and the high word cv, matching the interleaving below, so one
    // madd yields a * cu + b * cv per sample.
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
  };
  const __m128i ky = pair(M.ky_u, M.ky_v), ku = pair(M.ku_u - 65536, M.ku_v),
                kv = pair(M.kv_u, M.kv_v - 65536);
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128), round = _mm_set1_epi32(32768);
  const __m128i clo = _mm_set1_epi16(16), chi = _mm_set1_epi16(240);
  // (x + 32768) >> 16 of four 32-bit sums each, packed to eight words.
  auto shift = [&](__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, round), 16),
                           _mm_srai_epi32(_mm_add_epi32(b, round), 16));
  };
  const int32_t cw = (w + 1) >> 1;
  // Whole blocks only: sixteen luma samples must exist for each block of eight chroma samples.
  const int32_t blocks = std::min(cw, w >> 1) / 8;
  for (int32_t g = 0; g < blocks; ++g) {
    const int32_t i = 8 * g;
    const __m128i cu = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i)), zero), bias);
    const __m128i cv = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)), zero), bias);
    const __m128i lo = _mm_unpacklo_epi16(cu, cv), hi = _mm_unpackhi_epi16(cu, cv);
    const __m128i dy = shift(_mm_madd_epi16(lo, ky), _mm_madd_epi16(hi, ky));
    const __m128i du = shift(_mm_madd_epi16(lo, ku), _mm_madd_epi16(hi, ku));
    const __m128i dv = shift(_mm_madd_epi16(lo, kv), _mm_madd_epi16(hi, kv));
    // Each chroma sample covers two luma samples, so every luma offset is doubled.
    const __m128i dy_lo = _mm_unpacklo_epi16(dy, dy), dy_hi = _mm_unpackhi_epi16(dy, dy);
    for (uint8_t* row : {y0, y1}) {
      if (!row) continue;
      __m128i* p = reinterpret_cast<__m128i*>(row + 2 * i);
      const __m128i y = _mm_loadu_si128(p);
      const __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(y, zero), dy_lo);
      const __m128i b = _mm_add_epi16(_mm_unpackhi_epi8(y, zero), dy_hi);
      // Unsigned saturation clamps to 0..255, as the scalar luma code does.
      _mm_storeu_si128(p, _mm_packus_epi16(a, b));
    }
    const __m128i nu = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(_mm_add_epi16(cu, bias), du), chi), clo);
    const __m128i nv = _mm_max_epi16(_mm_min_epi16(_mm_add_epi16(_mm_add_epi16(cv, bias), dv), chi), clo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), _mm_packus_epi16(nu, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_packus_epi16(nv, zero));
  }
  RowsScalarFrom(M, y0, y1, u, v, w, 8 * blocks);
}
#endif

TRematrixRowsProc Detect()
{
  return RematrixRowsFor(DetectPictureSimdLevel());
}

} // namespace

TRematrixRowsProc RematrixRowsFor(ESimdLevel level)
{
#if defined(__SSE2__)
  // Levels are compared by order, so any level above SSE2 also gets the SSE2 rows.
  if (level >= ESimdLevel::SSE2) return RowsSse2;
#endif
  (void)level;
  return RowsScalar;
}

// Filled by dynamic initialisation and null before that, so other static initialisers must not
// rely on it.
TRematrixRowsProc RematrixRowsProc = Detect();

void RematrixPlanes(const TRematrix& M, uint8_t* const planes[3], const int32_t linesize[3], int32_t Width,
                    int32_t Height, int32_t StartLine, int32_t EndLine)
{
  if (!M.active || Width <= 0) return;
  EndLine = std::min(EndLine, Height);
  // An odd start is rounded down to keep luma pairs aligned with their chroma row. As the
  // conversion is in place, slices must meet on even lines, or a pair would be converted twice.
  for (int32_t y = std::max(StartLine, 0) & ~1; y < EndLine; y += 2) {
    const int32_t c = y >> 1;
    uint8_t* y0 = planes[0] + static_cast<std::ptrdiff_t>(y) * linesize[0];
    // In a picture of height 5 the pass at y = 4 uses chroma row 2 and has no second luma row.
    uint8_t* y1 = y + 1 < EndLine ? y0 + linesize[0] : nullptr;
    RematrixRowsProc(M, y0, y1, planes[1] + static_cast<std::ptrdiff_t>(c) * linesize[1],
                     planes[2] + static_cast<std::ptrdiff_t>(c) * linesize[2], Width);
  }
}

} // namespace qv
