/*
 * Tests the sample conversions and the 5.1 to stereo downmix. Fixed examples pin down the
 * arithmetic, with its clamping and rounding. Random data then has to give identical output from
 * the plain and the SSE2 set of kernels, so either can replace the other without an audible or
 * measurable change.
 */
#include "audio/pcm_kernels.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace qv {
namespace {

const TPcmKernels& Plain()
{
  return PcmKernelsFor(TAudioSimd::Plain);
}
const TPcmKernels& Sse2()
{
  return PcmKernelsFor(TAudioSimd::Sse2);
}

// The expected values follow left = L + C/2 - (Ls + Rs)/2 and right = R + C/2 + (Ls + Rs)/2,
// clamped to 16 bits. In the second case left is 30000 + 10000 + 10000 = 50000, which becomes
// 32767, and right is 0 + 10000 - 10000 = 0.
TEST(PcmKernels, DownmixExamples)
{
  struct Case
  {
    std::vector<std::int16_t> frame; // L R C LFE Ls Rs
    std::int16_t left, right;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 1000, 1000}, -1000, 1000},
      {{30000, 0, 20000, 0, -10000, -10000}, 32767, 0},
      {{-32768, 32767, -32768, 0, 32767, 32767}, -32768, 32767},
      {{1, 0, 0, 0, 0, 0}, 1, 0},
      {{0, 0, -1, 0, 0, 0}, 0, 0}, // -1/2 truncates toward zero
      {{0, 0, 0, 0, 1, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    for (const TPcmKernels* k : {&Plain(), &Sse2()}) {
      // Four frames so that the vector path takes them.
      std::vector<std::int16_t> src;
      for (int f = 0; f < 4; ++f)
        src.insert(src.end(), c.frame.begin(), c.frame.end());
      std::vector<std::int16_t> dst(8);
      k->DownmixInt16_51ToStereo16(src.data(), dst.data(), 4);
      // The last of the four equal frames is checked.
      EXPECT_EQ(dst[6], c.left);
      EXPECT_EQ(dst[7], c.right);
    }
  }
  const float f[] = {0.5f, 0, 0.5f, 0, 0, 0};
  std::int16_t out[2];
  DownmixFloat51ToStereo16(f, out, 1);
  // Left is 0.5 + 0.25 = 0.75, times 32768 is 24576. Right gets only the center's 0.25, which is
  // 8192.
  EXPECT_EQ(out[0], 24576);
  EXPECT_EQ(out[1], 8192);

  // The second 16-bit case again, shifted into the upper half of each 32-bit sample, so the same
  // result is due.
  const std::int32_t i32[] = {30000 << 16, 0, 20000 << 16, 0, -(10000 << 16), -(10000 << 16)};
  std::int16_t out32[2];
  DownmixInt32_51ToStereo16(i32, out32, 1);
  EXPECT_EQ(out32[0], 32767);
  EXPECT_EQ(out32[1], 0);
}

TEST(PcmKernels, VectorVariantsAreBitIdentical)
{
  std::mt19937 rng(3);
  // The counts lie on and around 4, 8 and 16, so that both full vector steps and leftovers occur.
  for (int count : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 257}) {
    std::vector<std::int16_t> s16(static_cast<std::size_t>(count) * 6);
    std::vector<std::int32_t> s32(static_cast<std::size_t>(count) * 6);
    std::vector<float> f(static_cast<std::size_t>(count) * 6);
    for (auto& v : s16)
      v = static_cast<std::int16_t>(rng());
    for (auto& v : s32)
      v = static_cast<std::int32_t>(rng());
    // Values beyond 1.0 force the float conversion to clamp.
    std::uniform_real_distribution<float> dist(-1.3f, 1.3f);
    for (auto& v : f)
      v = dist(rng);
    // The conversions read only the first count samples, so index 2 is reached only from three
    // samples on. INT32_MIN in both L and C of the first frame makes a downmix sum that no longer
    // fits in 32 bits.
    if (count > 2) {
      f[1] = std::numeric_limits<float>::quiet_NaN();
      f[2] = 40000.0f;
      s32[0] = INT32_MIN;
      s32[2] = INT32_MIN;
    }

    auto both = [&](auto call, std::size_t n) {
      // Both buffers start with the same pattern and have four spare samples, so a variant that
      // writes past the end differs from the other.
      std::vector<std::int16_t> a(n + 4, 0x5555), b(n + 4, 0x5555);
      call(Plain(), a.data());
      call(Sse2(), b.data());
      EXPECT_EQ(a, b) << "count " << count;
    };
    both([&](const TPcmKernels& k, std::int16_t* d) { k.ConvertFloatToInt16(f.data(), d, count); },
         static_cast<std::size_t>(count));
    both([&](const TPcmKernels& k, std::int16_t* d) { k.ConvertInt32ToInt16(s32.data(), d, count); },
         static_cast<std::size_t>(count));
    both([&](const TPcmKernels& k, std::int16_t* d) { k.DownmixInt16_51ToStereo16(s16.data(), d, count); },
         static_cast<std::size_t>(count) * 2);
    both([&](const TPcmKernels& k, std::int16_t* d) { k.DownmixInt32_51ToStereo16(s32.data(), d, count); },
         static_cast<std::size_t>(count) * 2);

    // This conversion writes floats, so it cannot go through the 16-bit helper above.
    std::vector<float> fa(static_cast<std::size_t>(count)), fb(static_cast<std::size_t>(count));
    Plain().ConvertInt16ToFloat(s16.data(), fa.data(), count);
    Sse2().ConvertInt16ToFloat(s16.data(), fb.data(), count);
    EXPECT_EQ(fa, fb);
  }
}

} // namespace
} // namespace qv
