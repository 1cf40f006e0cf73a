/*
 * Converts samples of one channel between float, where full scale is -1 to 1, and integer or
 * floating-point formats of other widths and byte orders. A caller asks FindSampleConverter for a
 * routine once and then calls it with pointers, byte steps and a count; the lookup walks a
 * constant table that pairs each plain routine with an optional SSE2 one. The vector routines
 * handle whole groups and pass the rest to their plain partner, so both must agree in scale,
 * rounding and saturation. No state is kept between calls.
 */
#include "audio/sample_converters.h"

#include <cstring>
#include <emmintrin.h>

namespace qv {

namespace {

// Goes through memcpy because a sample may sit at any byte address in an interleaved buffer, where
// a direct typed read could be misaligned.
template <class T> inline T Load(const std::uint8_t* p)
{
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T> inline void Store(std::uint8_t* p, T v)
{
  std::memcpy(p, &v, sizeof v);
}

// Truncation toward zero, saturated to [lo, hi]; NaN gives lo.
inline std::int64_t TruncSat(double v, std::int64_t lo, std::int64_t hi)
{
  // The range is tested before the cast, since casting a double that does not fit the integer is
  // undefined. NaN fails both comparisons and so reaches the last return.
  if (v >= static_cast<double>(hi)) return hi;
  if (v > static_cast<double>(lo)) return static_cast<std::int64_t>(v);
  return lo;
}

// Writes the low 16 bits, high byte first: -2 becomes FF FE.
inline void Put16BE(std::uint8_t* p, std::int32_t v)
{
  p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Keeps the low 24 bits, so the caller must have limited the value to 24-bit range: 0x123456
// becomes 56 34 12.
inline void Put24LE(std::uint8_t* p, std::int32_t v)
{
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
}

inline void Put24BE(std::uint8_t* p, std::int32_t v)
{
  p[0] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[2] = static_cast<std::uint8_t>(v & 0xFF);
}

// Works on the unsigned value so that the shifts bring in zeros rather than copies of the sign.
inline void Put32BE(std::uint8_t* p, std::int32_t v)
{
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u >> 24);
  p[1] = static_cast<std::uint8_t>(u >> 16);
  p[2] = static_cast<std::uint8_t>(u >> 8);
  p[3] = static_cast<std::uint8_t>(u);
}

inline std::int32_t Get24(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2) // b0 least significant
{
  // Moving the value up 8 bits puts its sign bit at bit 31, and the signed shift back copies it
  // down: bytes 00 00 80 give -8388608, and FF FF FF give -1. Big-endian callers pass the bytes in
  // reverse.
  const std::uint32_t u = b0 | (b1 << 8) | (b2 << 16);
  return static_cast<std::int32_t>(u << 8) >> 8; // sign from bit 23
}

// A double holds this and INT32_MAX exactly; a float would round INT32_MAX up to 2147483648 and
// spoil the saturation test.
constexpr double kTwo31 = 2147483648.0;

// ---- float to integer / float -----------------------------------------------------

void FloatToS8(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  // Unlike the 16-bit routines this one truncates: 0.999 gives 127.87 and then 127. Full scale 1.0
  // gives 128, which saturates to 127.
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    *d = static_cast<std::uint8_t>(
        static_cast<std::int8_t>(TruncSat(double{Load<float>(s)} * 128.0, -128, 127)));
}

// The offset of 128 is added after truncation, so values on both sides of silence still truncate
// toward it: -1.0 gives 0, 0.0 gives 128 and 1.0 gives 255.
void FloatToU8(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    *d = static_cast<std::uint8_t>(TruncSat(double{Load<float>(s)} * 128.0, -128, 127) + 128);
}

// Serves packed little-endian and planar 16-bit output alike. 0.5 gives 16384, and 1.0 saturates
// to 32767.
void FloatToS16LE(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<std::int16_t>(d, FloatToInt16Rounded(Load<float>(s)));
}

// Rounds exactly as the little-endian routine; only the byte order differs.
void FloatToS16BE(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Put16BE(d, FloatToInt16Rounded(Load<float>(s)));
}

// 0.5 scales to 4194304, stored as 00 00 40; 1.0 would be 8388608 and saturates to 8388607.
void FloatToS24LE(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Put24LE(d, static_cast<std::int32_t>(TruncSat(double{Load<float>(s)} * 8388608.0, -8388608, 8388607)));
}

void FloatToS24BE(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Put24BE(d, static_cast<std::int32_t>(TruncSat(double{Load<float>(s)} * 8388608.0, -8388608, 8388607)));
}

// The product is formed in double so that it can be compared with INT32_MAX exactly; 1.0 gives
// 2147483647 and -1.0 gives -2147483648.
void FloatToS32LE(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<std::int32_t>(
        d, static_cast<std::int32_t>(TruncSat(double{Load<float>(s)} * kTwo31, INT32_MIN, INT32_MAX)));
}

void FloatToS32BE(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Put32BE(d, static_cast<std::int32_t>(TruncSat(double{Load<float>(s)} * kTwo31, INT32_MIN, INT32_MAX)));
}

// Copies the bits without clamping, so values beyond full scale and NaN pass through. Tightly
// packed data moves in one piece; with other steps each sample is copied alone. It serves both
// directions between packed and planar float.
void FloatToF32(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  if (ss == 4 && ds == 4) {
    std::memmove(d, s, static_cast<std::size_t>(n) * 4);
    return;
  }
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    std::memcpy(d, s, 4);
}

// Widening is exact, and nothing is clamped.
void FloatToF64(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<double>(d, double{Load<float>(s)});
}

// ---- integer / float to float -----------------------------------------------------

void S8ToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  // The scale is a power of two, so the result is exact: -128 gives -1.0 and 127 gives 0.9921875.
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<float>(d, static_cast<float>(static_cast<std::int8_t>(*s)) * (1.0f / 128.0f));
}

// Silence is 128 in this format, so it is subtracted first: 0 gives -1.0 and 255 gives 0.9921875.
void U8ToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<float>(d, static_cast<float>(int{*s} - 128) * (1.0f / 128.0f));
}

// A 16-bit value fits a float exactly, so converting back with FloatToInt16Rounded restores the
// same number.
void S16LEToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<float>(d, static_cast<float>(Load<std::int16_t>(s)) * (1.0f / 32768.0f));
}

void S16BEToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds) {
    // The bytes are joined as an int, and the cast to 16 bits brings back the sign: 80 00 gives
    // -32768, hence -1.0.
    const auto v = static_cast<std::int16_t>((s[0] << 8) | s[1]);
    Store<float>(d, static_cast<float>(v) * (1.0f / 32768.0f));
  }
}

// A float has 24 significant bits, enough to hold each of these samples without loss.
void S24LEToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<float>(d, static_cast<float>(Get24(s[0], s[1], s[2])) * (1.0f / 8388608.0f));
}

void S24BEToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<float>(d, static_cast<float>(Get24(s[2], s[1], s[0])) * (1.0f / 8388608.0f));
}

// Large values are rounded to a float's 24 significant bits, so 2147483647 comes out as exactly
// 1.0.
void S32LEToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<float>(d, static_cast<float>(Load<std::int32_t>(s)) * (1.0f / 2147483648.0f));
}

// Same scale as the little-endian routine.
void S32BEToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds) {
    // Built from unsigned bytes, because an int shift of a high first byte would run into the sign
    // bit.
    const std::uint32_t u = (std::uint32_t{s[0]} << 24) | (std::uint32_t{s[1]} << 16) |
                            (std::uint32_t{s[2]} << 8) | std::uint32_t{s[3]};
    Store<float>(d, static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f));
  }
}

// Narrowing rounds to float precision, and values beyond full scale are not clamped.
void F64ToFloat(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  for (int i = 0; i < n; ++i, s += ss, d += ds)
    Store<float>(d, static_cast<float>(Load<double>(s)));
}

// ---- SSE2 variants: same results as the plain routines above --------------------

inline __m128 GatherFloat4(const std::uint8_t* s, int ss)
{
  // Packed input is read with one unaligned load; other steps gather four samples, the first in
  // the lowest lane.
  if (ss == 4) return _mm_loadu_ps(reinterpret_cast<const float*>(s));
  return _mm_setr_ps(Load<float>(s), Load<float>(s + ss), Load<float>(s + 2 * ss), Load<float>(s + 3 * ss));
}

inline void ScatterFloat4(std::uint8_t* d, int ds, __m128 v)
{
  if (ds == 4) {
    _mm_storeu_ps(reinterpret_cast<float*>(d), v);
    return;
  }
  alignas(16) float t[4];
  _mm_store_ps(t, v);
  for (int k = 0; k < 4; ++k)
    Store<float>(d + k * ds, t[k]);
}

// Eight samples a step; big-endian output swaps the bytes of each sample before the store.
template <bool SwapBytes>
void FloatToS16_Sse2(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  // _mm_cvtps_epi32 and nearbyint both round to nearest even in the default rounding mode, which
  // keeps the groups of eight equal to the plain tail. Changing one of them alone would make the
  // result depend on a sample's position.
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lo = _mm_set1_ps(-32768.0f);
  const __m128 hi = _mm_set1_ps(32767.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8, s += 8 * ss, d += 8 * ds) {
    // max(v, lo) answers lo for NaN; the clamp keeps cvtps2dq inside its range.
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(GatherFloat4(s, ss), scale), lo), hi);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(GatherFloat4(s + 4 * ss, ss), scale), lo), hi);
    __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    // Swaps the two bytes in each 16-bit lane: 0x1234 becomes 0x3412.
    if constexpr (SwapBytes) packed = _mm_or_si128(_mm_slli_epi16(packed, 8), _mm_srli_epi16(packed, 8));
    if (ds == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), packed);
    } else {
      alignas(16) std::int16_t t[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(t), packed);
      for (int k = 0; k < 8; ++k)
        Store<std::int16_t>(d + k * ds, t[k]);
    }
  }
  // s and d have already moved past the finished groups, so the plain routine takes over the
  // remaining 0 to 7 samples.
  if constexpr (SwapBytes)
    FloatToS16BE(s, ss, d, ds, n - i);
  else
    FloatToS16LE(s, ss, d, ds, n - i);
}

void FloatToS16LE_Sse2(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  FloatToS16_Sse2<false>(s, ss, d, ds, n);
}

void FloatToS16BE_Sse2(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  FloatToS16_Sse2<true>(s, ss, d, ds, n);
}

void S16LEToFloat_Sse2(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
  int i = 0;
  for (; i + 4 <= n; i += 4, s += 4 * ss, d += 4 * ds) {
    __m128i v;
    if (ss == 2) {
      const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
      // Pairing each word with itself puts it in the upper half of a 32-bit lane, and the signed
      // shift then extends the sign: 0x8000 becomes 0x80008000 and then -32768.
      v = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    } else {
      v = _mm_setr_epi32(Load<std::int16_t>(s), Load<std::int16_t>(s + ss), Load<std::int16_t>(s + 2 * ss),
                         Load<std::int16_t>(s + 3 * ss));
    }
    ScatterFloat4(d, ds, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
  }
  S16LEToFloat(s, ss, d, ds, n - i);
}

void S32LEToFloat_Sse2(const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int n)
{
  const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
  int i = 0;
  for (; i + 4 <= n; i += 4, s += 4 * ss, d += 4 * ds) {
    const __m128i v = ss == 4
                          ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s))
                          : _mm_setr_epi32(Load<std::int32_t>(s), Load<std::int32_t>(s + ss),
                                           Load<std::int32_t>(s + 2 * ss), Load<std::int32_t>(s + 3 * ss));
    // The integer conversion rounds to nearest even by default, as the plain cast does.
    ScatterFloat4(d, ds, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
  }
  S32LEToFloat(s, ss, d, ds, n - i);
}

// One convertible pair; a null sse2 entry means that the plain routine is used at either level.
struct TConverterEntry
{
  AUDIO_DATA_FORMAT in;
  AUDIO_DATA_FORMAT out;
  TSampleConvertProc plain;
  TSampleConvertProc sse2;
};

// Planar 16- and 32-bit samples are in the machine's (little-endian) order.
constexpr TConverterEntry kConverters[] = {
    {AD_LINEAR32F, AD_PCM8S, FloatToS8, nullptr},
    {AD_LINEAR32F, AD_PCM8U, FloatToU8, nullptr},
    {AD_LINEAR32F, AD_PCM16LE, FloatToS16LE, FloatToS16LE_Sse2},
    {AD_LINEAR32F, AD_PCM16BE, FloatToS16BE, FloatToS16BE_Sse2},
    {AD_LINEAR32F, AD_PCM24LE, FloatToS24LE, nullptr},
    {AD_LINEAR32F, AD_PCM24BE, FloatToS24BE, nullptr},
    {AD_LINEAR32F, AD_PCM32LE, FloatToS32LE, nullptr},
    {AD_LINEAR32F, AD_PCM32BE, FloatToS32BE, nullptr},
    {AD_LINEAR32F, AD_PCM32F, FloatToF32, nullptr},
    {AD_LINEAR32F, AD_PCM64F, FloatToF64, nullptr},
    {AD_LINEAR32F, AD_LINEAR16, FloatToS16LE, FloatToS16LE_Sse2},
    {AD_LINEAR32F, AD_LINEAR32, FloatToS32LE, nullptr},
    {AD_LINEAR32F, AD_LINEAR32F, FloatToF32, nullptr},
    {AD_LINEAR32F, AD_LINEAR64F, FloatToF64, nullptr},
    {AD_PCM8S, AD_LINEAR32F, S8ToFloat, nullptr},
    {AD_PCM8U, AD_LINEAR32F, U8ToFloat, nullptr},
    {AD_PCM16LE, AD_LINEAR32F, S16LEToFloat, S16LEToFloat_Sse2},
    {AD_PCM16BE, AD_LINEAR32F, S16BEToFloat, nullptr},
    {AD_PCM24LE, AD_LINEAR32F, S24LEToFloat, nullptr},
    {AD_PCM24BE, AD_LINEAR32F, S24BEToFloat, nullptr},
    {AD_PCM32LE, AD_LINEAR32F, S32LEToFloat, S32LEToFloat_Sse2},
    {AD_PCM32BE, AD_LINEAR32F, S32BEToFloat, nullptr},
    {AD_PCM32F, AD_LINEAR32F, FloatToF32, nullptr},
    {AD_PCM64F, AD_LINEAR32F, F64ToFloat, nullptr},
    {AD_LINEAR16, AD_LINEAR32F, S16LEToFloat, S16LEToFloat_Sse2},
    {AD_LINEAR32, AD_LINEAR32F, S32LEToFloat, S32LEToFloat_Sse2},
    {AD_LINEAR64F, AD_LINEAR32F, F64ToFloat, nullptr},
};

} // namespace

// Returns the first entry that matches both formats. The caller must check for nullptr, which is
// also the answer for a pair with no float side.
TSampleConvertProc FindSampleConverter(AUDIO_DATA_FORMAT in, AUDIO_DATA_FORMAT out, TAudioSimd simd)
{
  for (const auto& e : kConverters)
    if (e.in == in && e.out == out) return (simd == TAudioSimd::Sse2 && e.sse2) ? e.sse2 : e.plain;
  return nullptr;
}

} // namespace qv
