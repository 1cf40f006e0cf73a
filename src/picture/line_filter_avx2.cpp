// AVX2 planar second pass: eight outputs' samples fetched with one gather instead of eight
// separate loads. Same arithmetic as the scalar reference.
#include "picture/line_filter_variants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace qv::lines {
namespace {

#define QV_AVX2 __attribute__((target("avx2")))

QV_AVX2 inline __m256i Load8(const int32_t* p)
{
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Low 16 bits of each sum, rounded and shifted as the scalar Narrow does, still in 32-bit lanes.
QV_AVX2 inline __m256i Narrow32(__m256i sum)
{
  return _mm256_srai_epi32(_mm256_slli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32)), 16), 22);
}

} // namespace

QV_AVX2 void VLine8Avx2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                        int32_t ClipL, int32_t ClipH)
{
  if (ClusterW->n_filter != 8) {
    VLineScalarPixels(Src, Dst, 0, Width, 1, ClusterW, ClipL, ClipH);
    return;
  }
  const auto* base = reinterpret_cast<const int*>(Src);
  const __m128i lo = _mm_set1_epi16(static_cast<short>(ClipL)),
                hi = _mm_set1_epi16(static_cast<short>(ClipH));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const int32_t groups = Width / 8;
  for (int32_t g = 0; g < groups; ++g) {
    const TFilterDescriptor& desc = ClusterW[g];
    const int32_t* pw = desc.pos_weight;
    const int32_t n = desc.max_tap;
    __m256i res;
    const __m256i p0 = Load8(pw);
    // Gathers read 32 bits: the sample and the one after it (intermediate lines have slack).
    if (n == 2 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(Load8(pw + 16), _mm256_add_epi32(p0, one))) == -1) {
      const __m256i w =
          _mm256_or_si256(_mm256_and_si256(Load8(pw + 8), low16), _mm256_slli_epi32(Load8(pw + 24), 16));
      res = Narrow32(_mm256_madd_epi16(_mm256_i32gather_epi32(base, p0, 2), w));
    } else if (n <= 1) {
      res = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_i32gather_epi32(base, p0, 2), 16), 16);
    } else {
      __m256i acc = _mm256_setzero_si256();
      for (int32_t k = 0; k < n; ++k, pw += 16) {
        const __m256i s =
            _mm256_srai_epi32(_mm256_slli_epi32(_mm256_i32gather_epi32(base, Load8(pw), 2), 16), 16);
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(s, Load8(pw + 8)));
      }
      res = Narrow32(acc);
    }
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(res), _mm256_extracti128_si256(res, 1));
    const __m128i clamped = _mm_max_epi16(_mm_min_epi16(words, hi), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + 8 * g), _mm_packus_epi16(clamped, _mm_setzero_si128()));
  }
  VLineScalarPixels(Src, Dst, 8 * groups, Width, 1, ClusterW, ClipL, ClipH);
}

} // namespace qv::lines

#else

namespace qv::lines {
void VLine8Avx2(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                int32_t ClipL, int32_t ClipH)
{
  VLine8Sse2(Src, Dst, Width, ClusterW, ClipL, ClipH);
}
} // namespace qv::lines

#endif
