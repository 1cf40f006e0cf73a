/*
 * Tests the resampling kernels and the integer filter banks built from them. A kernel gives a
 * weight for a distance in pixels; BuildFilterBank samples it around the centre of each output
 * pixel and stores source positions with weights that add up to 64. The first tests fix kernel
 * values, names and the text form of the parameters. The later ones compare small banks with
 * weights worked out by hand, then run each kernel class through many sizes and check the general
 * rules.
 */
#include "picture/resample_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "picture/filter_bank.h"

namespace qv {
namespace {

TEST(ResampleKernels, ShapesAndNames)
{
  TQelCubicKernel cubic;
  EXPECT_FLOAT_EQ(1.0f, cubic.Filter(0));
  EXPECT_NEAR(0.0f, cubic.Filter(1), 1e-6);
  // With coefficient -0.5 the inner piece is 1.5x³ - 2.5x² + 1, which at 0.5 gives 0.1875 - 0.625
  // + 1 = 0.5625.
  EXPECT_FLOAT_EQ(0.5625f, cubic.Filter(0.5f));
  EXPECT_EQ("Bicubic Coeff = -0.5", cubic.Name());
  EXPECT_EQ("Hermite, Biais 0.0, Tension 0.0", TQelHermiteKernel().Name());

  TQelLinearKernel linear;
  EXPECT_FLOAT_EQ(0.75f, linear.Filter(-0.25f));
  EXPECT_EQ(0.0f, linear.Filter(1.0f));
  TQelLanczosKernel lanczos;
  EXPECT_FLOAT_EQ(1.0f, lanczos.Filter(0));
  EXPECT_NEAR(0.0f, lanczos.Filter(1), 1e-6);
  // Distance 3 is the edge of the kernel's support, so the result is exactly zero there and not
  // merely close to it.
  EXPECT_EQ(0.0f, lanczos.Filter(3));
  // The Hermite pieces meet: 1 at the centre, 0 at the neighbours.
  TQelHermiteKernel hermite;
  EXPECT_NEAR(1.0f, hermite.Filter(0), 1e-6);
  EXPECT_NEAR(0.0f, hermite.Filter(1), 1e-6);
  EXPECT_NEAR(0.0f, hermite.Filter(-1), 1e-6);

  // Indexed by kernel class. A null entry means that the kernel must exist but its name is not
  // compared.
  const char* names[KernelClassCount] = {"Box",      "Point",    "Bilinear", "Fast bilinear", "Cosine",
                                         "B Spline", "Mitchell", nullptr,    nullptr,         "Lanczos",
                                         "Gaussian", "Blackman", "Hann",     "Hamming",       "Sinh"};
  for (int i = 0; i < KernelClassCount; ++i) {
    auto k = CreateKernel(i);
    ASSERT_TRUE(k) << i;
    if (names[i]) {
      EXPECT_EQ(names[i], k->Name());
    }
  }
  // One past the last class yields no kernel, so callers with an unchecked number must test the
  // pointer.
  EXPECT_FALSE(CreateKernel(KernelClassCount));
  EXPECT_EQ(2, TQelFastLinearKernel().Width_Clip());
  EXPECT_EQ(1, TQelFastBoxKernel().Width_Clip());
}

TEST(ResampleKernels, ParametersAsTextLines)
{
  TQelGaussianKernel g;
  EXPECT_EQ((std::vector<std::string>{"TQelGaussianKernel.Width=3", "TQelGaussianKernel.Sigma=1.33"}),
            g.GetParameters());
  // Lines for another class, or without the expected form, are skipped, and a parameter that is
  // not mentioned keeps its value.
  const std::vector<std::string> onlySigma{"TQelGaussianKernel.Sigma=2.5", "Other.Width=1", "junk"};
  g.SetParameters(&onlySigma);
  EXPECT_FLOAT_EQ(2.5f, g.Sigma);
  EXPECT_FLOAT_EQ(3.0f, g.Width());
  const std::vector<std::string> wide{"TQelGaussianKernel.Width=6", "TQelGaussianKernel.Sigma=abc"};
  g.SetParameters(&wide);
  EXPECT_FLOAT_EQ(4.0f, g.Width()); // windowed sinc kernels reach at most 4 pixels
  EXPECT_FLOAT_EQ(2.5f, g.Sigma);   // a value that does not parse keeps the old one
  g.SetParameters(nullptr);
  EXPECT_TRUE(TQelBoxKernel().GetParameters().empty());
}

struct TapList
{
  std::vector<std::pair<int, int>> taps; // position, weight
};

TapList Taps(const TFilterBank& b, int i)
{
  TapList l;
  for (int k = 0; k < b.TapCount(i); ++k)
    l.taps.emplace_back(b.Position(i, k), b.Weight(i, k));
  return l;
}

TEST(FilterBank, ReductionAndEnlargementWeights)
{
  TFilterBank bank;
  TQelLinearKernel linear;
  ASSERT_TRUE(BuildFilterBank(0, 719, 360, 0.5f, linear, 1, 1, bank));
  // Output 0 is centred at (0 + 0.5) * 2 - 0.5 = 0.5. The stretched kernel gives pixels -1 to 2
  // the weights 8, 24, 24 and 8. Pixel -1 lies outside, so its 8 is added to pixel 0, making 32.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 32}, {1, 24}, {2, 8}}), Taps(bank, 0).taps);

  // Fast bilinear halving: two equal taps, not a biased 40/24 pair.
  TQelFastLinearKernel fast;
  ASSERT_TRUE(BuildFilterBank(0, 719, 360, 0.5f, fast, 1, 1, bank));
  for (int i : {0, 1, 100, 359})
    EXPECT_EQ((std::vector<std::pair<int, int>>{{2 * i, 32}, {2 * i + 1, 32}}), Taps(bank, i).taps) << i;

  // Point enlargement: the nearest source pixel only.
  TQelFastBoxKernel point;
  ASSERT_TRUE(BuildFilterBank(0, 359, 720, 2.0f, point, 1, 1, bank));
  for (int i = 0; i < 720; ++i)
    EXPECT_EQ((std::vector<std::pair<int, int>>{{i / 2, 64}}), Taps(bank, i).taps) << i;

  // Positions carry the pixel stride.
  ASSERT_TRUE(BuildFilterBank(0, 719, 360, 0.5f, fast, 4, 2, bank));
  // Output 1 averages pixels 2 and 3, which a stride of 4 turns into positions 8 and 12.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{8, 32}, {12, 32}}), Taps(bank, 1).taps);

  // Enlargements keep the whole kernel: a fourfold Lanczos-3 reaches its outer lobes, not just
  // the nearest pair of source pixels.
  TQelLanczosKernel lanczos;
  ASSERT_TRUE(BuildFilterBank(0, 99, 400, 4.0f, lanczos, 1, 1, bank));
  // Four neighbouring outputs cover the four phases of a fourfold enlargement, and they lie far
  // enough from the edges that no tap is folded back.
  for (int i = 200; i < 204; ++i) {
    EXPECT_GE(bank.TapCount(i), 5) << i;
    const auto taps = Taps(bank, i).taps;
    EXPECT_TRUE(std::any_of(taps.begin(), taps.end(), [](auto t) { return t.second < 0; })) << i;
  }
}

TEST(FilterBank, DegenerateAxes)
{
  TFilterBank bank;
  TQelLinearKernel linear;
  ASSERT_TRUE(BuildFilterBank(5, 5, 7, 7.0f, linear, 3, 1, bank));
  // A single source pixel takes the full weight for each output. Pixel 5 with a stride of 3 is
  // position 15.
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ((std::vector<std::pair<int, int>>{{15, 64}}), Taps(bank, i).taps);
  EXPECT_FALSE(BuildFilterBank(0, 9, 0, 1.0f, linear, 1, 1, bank));
  EXPECT_TRUE(bank.Empty());
  // A zero scale reports success yet leaves the bank empty, so a true result alone does not mean
  // there are filters to run.
  EXPECT_TRUE(BuildFilterBank(0, 9, 4, 0.0f, linear, 1, 1, bank));
  EXPECT_TRUE(bank.Empty());
}

TEST(FilterBank, EveryKernelGivesNormalisedCentredFilters)
{
  const struct
  {
    int src, dst;
  } sizes[] = {{1920, 720}, {720, 1920}, {576, 480}, {480, 576}, {720, 720}, {100, 7}, {7, 100}};
  for (int kind = 0; kind < KernelClassCount; ++kind) {
    auto kernel = CreateKernel(kind);
    for (auto sz : sizes) {
      for (int fpd : {1, 2, 8}) {
        TFilterBank bank;
        const float scale = static_cast<float>(sz.dst) / sz.src;
        ASSERT_TRUE(BuildFilterBank(0, sz.src - 1, sz.dst, scale, *kernel, 1, fpd, bank));
        // Outputs share descriptors in groups of fpd, and a partly filled last group still needs
        // one: 7 outputs in groups of 2 take 4.
        ASSERT_EQ((sz.dst + fpd - 1) / fpd, bank.desc_count);
        for (int i = 0; i < sz.dst; ++i) {
          int sum = 0;
          double moment = 0;
          // Runs to the group's max_tap and not to TapCount, so entries beyond an output's own
          // taps must also hold valid positions and must not disturb the sum.
          for (int k = 0; k < bank.filters[i / fpd].max_tap; ++k) {
            const int p = bank.Position(i, k), w = bank.Weight(i, k);
            ASSERT_GE(p, 0);
            ASSERT_LT(p, sz.src);
            ASSERT_GE(w, -256);
            ASSERT_LE(w, 256);
            sum += w;
            moment += p * w;
          }
          // The sum has to be exact after rounding to integers, or a flat area would change its
          // brightness.
          ASSERT_EQ(64, sum) << kernel->Name() << " " << sz.src << "->" << sz.dst << " output " << i;
          // Away from the edges the filter's centre of mass is the output's centre.
          const double ctr = (i + 0.5) * sz.src / sz.dst - 0.5;
          // Kernels reach at most 4 pixels, and a reduction stretches them: 1920 to 720 gives 4 *
          // 2.67, about 10.7 source pixels. Nearer to the edge, folded taps shift the centre of
          // mass.
          const double reach = 4 * std::max(1.0, 1.0 / scale);
          // Kernels with a nonzero Width_Clip, such as the fast bilinear one, are held only to the
          // range and sum checks.
          if (ctr > reach && ctr < sz.src - 1 - reach && kernel->Width_Clip() == 0) {
            EXPECT_NEAR(ctr, moment / 64, 0.5)
                << kernel->Name() << " " << sz.src << "->" << sz.dst << " " << i;
          }
        }
      }
    }
  }
}

} // namespace
} // namespace qv
