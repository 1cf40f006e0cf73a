// Block copy and pattern fills. Stores go through memcpy or unaligned vector stores, so no
// row needs any alignment.
#include <cstring>

#include "picture/row_variants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::rows {

// Copies bytes and fills rows with a 16-, 24- or 32-bit pixel value, or sets one byte in each
// 32-bit pixel. Each Sse2 fill writes whole vector blocks and passes the rest to its scalar twin,
// so both store the same bytes; without SSE2 the same names simply forward. Count means bytes for
// the copy and pixels for the fills, and zero or less does nothing. The copy tests this itself, as
// a negative count would turn into a huge size.
void MoveScalar(const void* Src, void* Dst, int32_t Count)
{
  if (Count > 0) std::memmove(Dst, Src, static_cast<size_t>(Count));
}

void Fill16Scalar(void* Dst, int32_t Count, uint32_t Value)
{
  auto* d = static_cast<uint8_t*>(Dst);
  const auto v = static_cast<uint16_t>(Value);
  for (int32_t i = 0; i < Count; ++i)
    std::memcpy(d + 2 * i, &v, 2);
}

void Fill24Scalar(void* Dst, int32_t Count, uint32_t Value)
{
  auto* d = static_cast<uint8_t*>(Dst);
  // The low byte goes first on any machine: 0x112233 is stored as 33 22 11. The top byte of Value
  // is ignored.
  const uint8_t b0 = Value & 255, b1 = (Value >> 8) & 255, b2 = (Value >> 16) & 255;
  for (int32_t i = 0; i < Count; ++i, d += 3) {
    d[0] = b0;
    d[1] = b1;
    d[2] = b2;
  }
}

void Fill32Scalar(void* Dst, int32_t Count, uint32_t Value)
{
  auto* d = static_cast<uint8_t*>(Dst);
  for (int32_t i = 0; i < Count; ++i)
    std::memcpy(d + 4 * i, &Value, 4);
}

void FillChannel32Scalar(void* Dst, int32_t Count, int32_t Channel, uint8_t Value)
{
  // The mask keeps the channel within the pixel, so 5 acts as 1.
  auto* d = static_cast<uint8_t*>(Dst) + (Channel & 3);
  for (int32_t i = 0; i < Count; ++i)
    d[4 * i] = Value;
}

#if defined(__SSE2__)

void Fill16Sse2(void* Dst, int32_t Count, uint32_t Value)
{
  auto* d = static_cast<uint8_t*>(Dst);
  const __m128i v = _mm_set1_epi16(static_cast<short>(Value & 0xFFFF));
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), v);
  // With Count = 21 two vectors cover 16 pixels and the scalar fill writes the last 5.
  Fill16Scalar(d + 2 * i, Count - i, Value);
}

void Fill24Sse2(void* Dst, int32_t Count, uint32_t Value)
{
  auto* d = static_cast<uint8_t*>(Dst);
  // 16 pixels make a 48-byte pattern of three vectors.
  alignas(16) uint8_t pattern[48];
  // 48 is the smallest size divisible by both 3 and 16, so the colour order is in step again at
  // the start of each block.
  Fill24Scalar(pattern, 16, Value);
  const __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
  const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16));
  const __m128i p2 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 32));
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, d += 48) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), p1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), p2);
  }
  // d has moved along with i, so the tail starts on a pixel boundary: Count = 35 leaves 3 pixels
  // after 96 bytes.
  Fill24Scalar(d, Count - i, Value);
}

void Fill32Sse2(void* Dst, int32_t Count, uint32_t Value)
{
  auto* d = static_cast<uint8_t*>(Dst);
  const __m128i v = _mm_set1_epi32(static_cast<int>(Value));
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
  Fill32Scalar(d + 4 * i, Count - i, Value);
}

void FillChannel32Sse2(void* Dst, int32_t Count, int32_t Channel, uint8_t Value)
{
  auto* d = static_cast<uint8_t*>(Dst);
  const int shift = 8 * (Channel & 3);
  // For channel 2 and value 0xAB, value is 0x00AB0000 and keep is 0xFF00FFFF in each pixel.
  const __m128i value = _mm_set1_epi32(static_cast<int>(uint32_t{Value} << shift));
  const __m128i keep = _mm_set1_epi32(static_cast<int>(~(0xFFu << shift)));
  int32_t i = 0;
  // Read-modify-write of whole pixels: the other three bytes are written back unchanged, and
  // nothing outside the row is touched.
  for (; i + 4 <= Count; i += 4) {
    auto* p = reinterpret_cast<__m128i*>(d + 4 * i);
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), keep), value));
  }
  // d carries no channel offset here, because the scalar routine adds it itself.
  FillChannel32Scalar(d + 4 * i, Count - i, Channel, Value);
}

#else

void Fill16Sse2(void* Dst, int32_t Count, uint32_t Value)
{
  Fill16Scalar(Dst, Count, Value);
}
void Fill24Sse2(void* Dst, int32_t Count, uint32_t Value)
{
  Fill24Scalar(Dst, Count, Value);
}
void Fill32Sse2(void* Dst, int32_t Count, uint32_t Value)
{
  Fill32Scalar(Dst, Count, Value);
}
void FillChannel32Sse2(void* Dst, int32_t Count, int32_t Channel, uint8_t Value)
{
  FillChannel32Scalar(Dst, Count, Channel, Value);
}

#endif

} // namespace qv::rows
