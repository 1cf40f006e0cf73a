// Bitmap32 combine modes, edge reads, resampled drawing and mask alpha, pinned pixel by pixel.
#include "picture/bitmap32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "picture/row_procs.h"
#include "picture/row_variants.h"

namespace qv {
namespace {

// Expected values use: a = (sa * master + 127) / 255. Blend: colour (s a + d (255 - a) + 127)
// / 255, destination alpha kept. Merge: alpha (a 255 + da (255 - a) + 127) / 255, colour
// weighted by a and da (255 - a), rounded to nearest.
TEST(Bitmap32Draw, CombineModesAndMasterAlpha)
{
  struct Case
  {
    DrawMode draw;
    CombineMode combine;
    uint8_t master;
    TColor32 src, dst, expected;
  };
  const TColor32 opaque_blue = Color32(0, 0, 50, 255);
  const TColor32 half_blue = Color32(0, 0, 200, 128);
  const Case cases[] = {
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 100, 0, 128), Color32(0, 0, 50, 77),
       Color32(100, 50, 25, 77)},
      {DrawMode::Blend, CombineMode::Blend, 128, Color32(200, 100, 0, 255), Color32(0, 0, 50, 77),
       Color32(100, 50, 25, 77)},
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 100, 0, 255), Color32(0, 0, 50, 77),
       Color32(200, 100, 0, 77)}, // opaque source, alpha still the destination's
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 0, 0, 128), half_blue,
       Color32(100, 0, 100, 128)},
      {DrawMode::Blend, CombineMode::Blend, 0, Color32(200, 0, 0, 255), half_blue, half_blue},
      {DrawMode::Blend, CombineMode::Blend, 255, Color32(200, 0, 0, 0), half_blue, half_blue},
      {DrawMode::Blend, CombineMode::Merge, 255, Color32(200, 0, 0, 128), half_blue,
       Color32(134, 0, 66, 192)},
      {DrawMode::Blend, CombineMode::Merge, 255, Color32(200, 100, 0, 128), opaque_blue,
       Color32(100, 50, 25, 255)}, // over opaque, merge equals blend
      {DrawMode::Blend, CombineMode::Merge, 255, Color32(210, 120, 30, 100), 0, Color32(210, 120, 30, 100)},
      {DrawMode::Blend, CombineMode::Merge, 128, Color32(200, 100, 0, 255), opaque_blue,
       Color32(100, 50, 25, 255)},
      // transparent draw mode: the source's alpha is ignored, master alpha only
      {DrawMode::Transparent, CombineMode::Blend, 128, Color32(200, 100, 0, 0), Color32(0, 0, 50, 77),
       Color32(100, 50, 25, 77)},
      {DrawMode::Transparent, CombineMode::Merge, 128, Color32(200, 0, 0, 0), half_blue,
       Color32(134, 0, 66, 192)},
  };
  for (const Case& c : cases) {
    Bitmap32 src(1, 1), dst(1, 1);
    src.SetPixel(0, 0, c.src);
    src.SetDrawMode(c.draw);
    src.SetCombineMode(c.combine);
    src.SetMasterAlpha(c.master);
    dst.SetPixel(0, 0, c.dst);
    src.DrawTo(dst, 0, 0);
    EXPECT_EQ(dst.Pixel(0, 0), c.expected) << std::hex << c.src << " over " << c.dst << " mode "
                                           << int(c.combine) << " master " << std::dec << int(c.master);
  }
}

TEST(Bitmap32Draw, EdgeReadsByWrapModeAndOuterColor)
{
  Bitmap32 b(3, 1);
  b.SetPixel(0, 0, 10), b.SetPixel(1, 0, 11), b.SetPixel(2, 0, 12);
  b.SetOuterColor(0xFF123456);
  EXPECT_EQ(b.PixelS(-1, 0), 0xFF123456u);
  EXPECT_EQ(b.PixelS(1, 1), 0xFF123456u);
  EXPECT_EQ(b.PixelS(2, 0), 12u);

  struct Case
  {
    WrapMode mode;
    TColor32 at[8]; // x = -4 .. 3
  };
  const Case cases[] = {
      {WrapMode::Clamp, {10, 10, 10, 10, 10, 11, 12, 12}},
      {WrapMode::Repeat, {12, 10, 11, 12, 10, 11, 12, 10}},
      {WrapMode::Mirror, {12, 12, 11, 10, 10, 11, 12, 12}}, // edges repeat on reflection
  };
  for (const Case& c : cases) {
    b.SetWrapMode(c.mode);
    for (int x = -4; x < 4; ++x)
      EXPECT_EQ(b.PixelW(x, 0), c.at[x + 4]) << int(c.mode) << " x " << x;
    EXPECT_EQ(b.PixelW(1, -1), b.PixelW(1, 0)); // one row: every wrap lands on it
  }
  EXPECT_EQ(Bitmap32().PixelW(0, 0), 0u);
}

TEST(Bitmap32Draw, StretchNearestAndLinear)
{
  auto red = [](uint8_t r) { return Color32(r, 0, 0, 255); };
  Bitmap32 two(2, 1);
  two.SetPixel(0, 0, red(0)), two.SetPixel(1, 0, red(200));
  struct Case
  {
    StretchFilter filter;
    WrapMode wrap;
    Rect32 rect;
    TColor32 row[4]; // the destination, cleared to 1 beforehand
  };
  const Case cases[] = {
      {StretchFilter::Nearest, WrapMode::Clamp, {0, 0, 4, 1}, {red(0), red(0), red(200), red(200)}},
      {StretchFilter::Linear, WrapMode::Clamp, {0, 0, 4, 1}, {red(0), red(50), red(150), red(200)}},
      {StretchFilter::Linear, WrapMode::Repeat, {0, 0, 4, 1}, {red(50), red(50), red(150), red(150)}},
      {StretchFilter::Linear, WrapMode::Clamp, {0, 0, 2, 1}, {red(0), red(200), 1, 1}},     // same size
      {StretchFilter::Nearest, WrapMode::Clamp, {-2, 0, 2, 1}, {red(200), red(200), 1, 1}}, // clipped
      {StretchFilter::Nearest, WrapMode::Clamp, {3, -5, 7, 5}, {1, 1, 1, red(0)}},
      {StretchFilter::Nearest, WrapMode::Clamp, {2, 0, 2, 1}, {1, 1, 1, 1}}, // empty rectangle
  };
  for (const Case& c : cases) {
    Bitmap32 dst(4, 1);
    dst.Clear(1);
    two.SetWrapMode(c.wrap);
    two.StretchDrawTo(dst, c.rect, c.filter);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.Pixel(x, 0), c.row[x]) << int(c.filter) << " wrap " << int(c.wrap) << " x " << x;
  }

  // Shrinking by nearest takes the pixel under each destination centre.
  Bitmap32 four(4, 2), dst(2, 1);
  for (int x = 0; x < 4; ++x)
    four.SetPixel(x, 0, red(uint8_t(x))), four.SetPixel(x, 1, red(uint8_t(10 + x)));
  four.StretchDrawTo(dst, {0, 0, 2, 1}, StretchFilter::Nearest);
  EXPECT_EQ(dst.Pixel(0, 0), red(11));
  EXPECT_EQ(dst.Pixel(1, 0), red(13));

  // The draw mode applies to stretched pixels too.
  Bitmap32 half(1, 1), under(2, 1);
  half.SetPixel(0, 0, Color32(200, 100, 0, 255));
  half.SetDrawMode(DrawMode::Blend);
  half.SetCombineMode(CombineMode::Blend);
  half.SetMasterAlpha(128);
  under.Clear(Color32(0, 0, 50, 77));
  half.StretchDrawTo(under, {0, 0, 2, 1}, StretchFilter::Linear);
  EXPECT_EQ(under.Pixel(1, 0), Color32(100, 50, 25, 77));
}

TEST(Bitmap32Draw, IntensityOfAMaskBecomesAlpha)
{
  struct Case
  {
    TColor32 mask;
    uint8_t alpha; // (61 R + 174 G + 21 B) >> 8
  };
  const Case cases[] = {
      {Color32(255, 255, 255, 0), 255}, {Color32(255, 0, 0), 60},      {Color32(0, 255, 0), 173},
      {Color32(0, 0, 255), 20},         {Color32(100, 100, 100), 100}, {Color32(0, 0, 0), 0},
  };
  Bitmap32 pic(int32_t(std::size(cases)), 1), mask(int32_t(std::size(cases)), 1);
  pic.Clear(Color32(1, 2, 3, 77));
  for (size_t i = 0; i < std::size(cases); ++i)
    mask.SetPixel(int32_t(i), 0, cases[i].mask);
  ASSERT_TRUE(pic.IntensityToAlpha(mask));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(pic.Pixel(int32_t(i), 0), Color32(1, 2, 3, cases[i].alpha)) << i;

  Bitmap32 other(2, 2);
  EXPECT_FALSE(pic.IntensityToAlpha(other));
  EXPECT_EQ(AlphaComponent(pic.Pixel(0, 0)), 255);
}

struct CombineKernel
{
  const char* name;
  TCombine32Proc TPictureRowProcs::*proc;
};
const CombineKernel kCombineKernels[] = {
    {"Blend", &TPictureRowProcs::CombineBlend32},
    {"BlendOpaque", &TPictureRowProcs::CombineBlendOpaque32},
    {"Merge", &TPictureRowProcs::CombineMerge32},
    {"MergeOpaque", &TPictureRowProcs::CombineMergeOpaque32},
};

constexpr int kGuardPixels = 8;
constexpr uint32_t kGuard = 0xA5A5A5A5u;

// A destination row with guard pixels before and after, starting `offset` pixels past a 32-byte
// boundary.
struct GuardedRow
{
  std::vector<uint32_t> mem;
  uint32_t* row;
  size_t count;
  GuardedRow(size_t n, size_t offset) : mem(n + 2 * kGuardPixels + 16, kGuard), count(n)
  {
    const auto base = reinterpret_cast<uintptr_t>(mem.data() + kGuardPixels);
    row = mem.data() + kGuardPixels + ((32 - base % 32) % 32) / 4 + offset;
  }
  bool GuardsIntact() const
  {
    for (int i = 1; i <= kGuardPixels; ++i)
      if (row[-i] != kGuard || row[count + size_t(i) - 1] != kGuard) return false;
    return true;
  }
};

// Every vector kernel against the scalar one, which is the pinned pixel formula: for each master
// alpha a row holding every pair of source and destination alpha with random colours, started
// at a different misalignment and with a length that leaves a tail; then short rows for the tails.
TEST(Bitmap32Combine, VectorKernelsWriteTheScalarBytes)
{
  std::vector<ESimdLevel> levels = RunnablePictureSimdLevels();
  levels.erase(levels.begin());
#if defined(__x86_64__) || defined(__i386__)
  // The AVX2 kernels run wherever the processor has AVX2, even where start-up settles lower.
  if (__builtin_cpu_supports("avx2") && (levels.empty() || levels.back() != ESimdLevel::AVX2))
    levels.push_back(ESimdLevel::AVX2);
#endif
  if (levels.empty()) GTEST_SKIP() << "no vector level on this processor";
  const TPictureRowProcs& scalar = PictureRowProcsFor(ESimdLevel::Scalar);
  std::mt19937 rng(7);
  // One source and destination row per case, the scalar result once, then every level.
  auto compare = [&](const std::vector<uint32_t>& src, size_t offset, uint8_t master) {
    const size_t n = src.size();
    std::vector<uint32_t> under(n);
    for (size_t i = 0; i < n; ++i)
      under[i] = uint32_t(rng()) ^ (uint32_t(i >> 8) << 24); // every destination alpha
    for (const CombineKernel& k : kCombineKernels) {
      GuardedRow want(n, offset);
      std::copy(under.begin(), under.end(), want.row);
      (scalar.*k.proc)(src.data(), want.row, int32_t(n), master);
      for (ESimdLevel level : levels) {
        GuardedRow got(n, offset);
        std::copy(under.begin(), under.end(), got.row);
        (PictureRowProcsFor(level).*k.proc)(src.data(), got.row, int32_t(n), master);
        ASSERT_TRUE(got.GuardsIntact()) << k.name << " " << SimdLevelName(level) << " n " << n;
        const size_t i = size_t(std::mismatch(want.row, want.row + n, got.row).first - want.row);
        if (i < n)
          FAIL() << k.name << " " << SimdLevelName(level) << " master " << int(master) << " pixel " << i
                 << std::hex << " src " << src[i] << " want " << want.row[i] << " got " << got.row[i];
      }
    }
  };
  for (int m = 0; m < 256; ++m) {
    std::vector<uint32_t> src(256 * 256 + size_t(m % 8) * 2 + 1);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = (uint32_t(rng()) & 0x00FFFFFF) | (uint32_t(i & 255) << 24);
    compare(src, size_t(m) % 8, uint8_t(m));
  }
  for (size_t n = 0; n <= 40; ++n)
    for (uint8_t master : {1, 128, 254, 255}) {
      std::vector<uint32_t> src(n);
      for (auto& p : src)
        p = uint32_t(rng());
      compare(src, n % 8, master);
    }
}

// The bilinear row of every vector level against the scalar one, for every pair of horizontal and
// vertical weights, taps anywhere on the rows, and row lengths that leave every tail.
TEST(Bitmap32Combine, VectorBilinearRowsWriteTheScalarBytes)
{
  std::mt19937 rng(11);
  constexpr int kSrc = 64;
  std::vector<uint32_t> top(kSrc), bottom(kSrc);
  for (int i = 0; i < kSrc; ++i)
    top[size_t(i)] = uint32_t(rng()), bottom[size_t(i)] = uint32_t(rng());
  top[0] = bottom[1] = 0xFFFFFFFFu; // the largest sums
  std::vector<TBilinearTap> cols(256 + 7);
  for (size_t i = 0; i < cols.size(); ++i)
    cols[i] = {int32_t(rng() % kSrc), int32_t(i % 2 ? rng() % kSrc : 0), uint32_t(i % 256)};
  const TPictureRowProcs& scalar = PictureRowProcsFor(ESimdLevel::Scalar);
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    const TPictureRowProcs& vec = PictureRowProcsFor(level);
    for (uint32_t wy = 0; wy < 256; ++wy) {
      const auto n = int32_t(cols.size()) - int32_t(wy % 8);
      GuardedRow want(size_t(n), wy % 8), got(size_t(n), wy % 8);
      scalar.Bilinear32(top.data(), bottom.data(), cols.data(), wy, want.row, n);
      vec.Bilinear32(top.data(), bottom.data(), cols.data(), wy, got.row, n);
      ASSERT_TRUE(got.GuardsIntact()) << SimdLevelName(level) << " wy " << wy;
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(want.row[i], got.row[i]) << SimdLevelName(level) << " wy " << wy << " pixel " << i;
    }
  }
}

TEST(Bitmap32Combine, EachLevelHasItsOwnKernelsAndStartUpInstallsTheBest)
{
  struct Case
  {
    ESimdLevel level;
    TCombine32Proc blend, merge;
  };
  const Case cases[] = {
      {ESimdLevel::Scalar, rows::CombineBlend32Scalar, rows::CombineMerge32Scalar},
      {ESimdLevel::SSE2, rows::CombineBlend32Sse2, rows::CombineMerge32Sse2},
      {ESimdLevel::AVX2, rows::CombineBlend32Avx2, rows::CombineMerge32Avx2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PictureRowProcsFor(c.level).CombineBlend32, c.blend) << SimdLevelName(c.level);
    EXPECT_EQ(PictureRowProcsFor(c.level).CombineMerge32, c.merge) << SimdLevelName(c.level);
  }
  EXPECT_EQ(PictureLowLevelProcsLevel(), DetectPictureSimdLevel());
  const TPictureRowProcs& best = PictureRowProcsFor(PictureLowLevelProcsLevel());
  EXPECT_EQ(CombineBlend32Proc, best.CombineBlend32);
  EXPECT_EQ(CombineBlendOpaque32Proc, best.CombineBlendOpaque32);
  EXPECT_EQ(CombineMerge32Proc, best.CombineMerge32);
  EXPECT_EQ(CombineMergeOpaque32Proc, best.CombineMergeOpaque32);
  EXPECT_EQ(Bilinear32Proc, best.Bilinear32);
}

// Whole bitmaps drawn through the installed kernels give, pixel by pixel, CombinePixel of the
// draw mode's source colour, clipped draws and same-size stretches alike.
TEST(Bitmap32Combine, DrawingMatchesThePixelFormulaInEveryMode)
{
  std::mt19937 rng(3);
  Bitmap32 src(37, 5), base(41, 7);
  for (int y = 0; y < src.Height(); ++y)
    for (int x = 0; x < src.Width(); ++x)
      src.SetPixel(x, y, uint32_t(rng()));
  for (int y = 0; y < base.Height(); ++y)
    for (int x = 0; x < base.Width(); ++x)
      base.SetPixel(x, y, uint32_t(rng()));
  for (DrawMode draw : {DrawMode::Blend, DrawMode::Transparent})
    for (CombineMode combine : {CombineMode::Blend, CombineMode::Merge})
      for (uint8_t master : {0, 1, 100, 255})
        for (bool stretch : {false, true}) {
          src.SetDrawMode(draw);
          src.SetCombineMode(combine);
          src.SetMasterAlpha(master);
          Bitmap32 dst = base;
          const int32_t ox = -3, oy = 1;
          if (stretch)
            src.StretchDrawTo(dst, {ox, oy, ox + src.Width(), oy + src.Height()}, StretchFilter::Linear);
          else
            src.DrawTo(dst, ox, oy);
          for (int y = 0; y < dst.Height(); ++y)
            for (int x = 0; x < dst.Width(); ++x) {
              TColor32 want = base.Pixel(x, y);
              const int sx = x - ox, sy = y - oy;
              if (sx >= 0 && sy >= 0 && sx < src.Width() && sy < src.Height()) {
                TColor32 s = src.Pixel(sx, sy);
                if (draw == DrawMode::Transparent) s |= 0xFF000000u;
                want = CombinePixel(s, want, master, combine);
              }
              ASSERT_EQ(dst.Pixel(x, y), want)
                  << "draw " << int(draw) << " combine " << int(combine) << " master " << int(master)
                  << " stretch " << stretch << " at " << x << "," << y;
            }
        }
}

} // namespace
} // namespace qv
