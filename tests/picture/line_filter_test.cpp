#include "picture/line_filter.h"
#include "picture/offered_simd_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "picture/line_filter_variants.h"
#include "picture/resample_kernels.h"

namespace qv {
namespace {

// A bank with one output of the given taps, laid out for cluster width t (pixel 0 only).
TFilterBank OneFilter(const std::vector<std::pair<int, int>>& taps, int t = 1, int outputs = 1)
{
  TFilterBank b;
  b.alloc(outputs, static_cast<int>(taps.size()), t);
  for (int i = 0; i < outputs; ++i) {
    auto& d = b.filters[i / t];
    const int f = i % t;
    for (size_t k = 0; k < taps.size(); ++k) {
      d.pos_weight[2 * t * k + f] = taps[k].first;
      d.pos_weight[2 * t * k + t + f] = taps[k].second;
    }
    d.max_tap = static_cast<int>(taps.size());
  }
  return b;
}

TEST(LineFilter, RoundedResultsAtEveryLevel)
{
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    const TLineProcs& p = LineProcsFor(level);
    alignas(16) int16_t line[64] = {};
    uint8_t out[64] = {};
    {
      // Two rows of 100 and 201 weighted 40 / 24: 8824 / 64 rounds to 138.
      std::vector<uint8_t> rows(2 * 40);
      std::fill(rows.begin(), rows.begin() + 40, 100);
      std::fill(rows.begin() + 40, rows.end(), 201);
      auto bank = OneFilter({{0, 40}, {1, 24}});
      p.HLine8(rows.data(), 40, line, 40, bank.filters);
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(138, line[x]) << x;
    }
    {
      // Overshoot survives the first pass and is clipped by the copy.
      std::vector<uint8_t> rows(4 * 24, 0);
      std::fill(rows.begin(), rows.begin() + 24, 255);
      std::fill(rows.begin() + 72, rows.end(), 255);
      auto bank = OneFilter({{0, -4}, {1, 36}, {2, 36}, {3, -4}});
      p.HLine8(rows.data(), 24, line, 24, bank.filters);
      for (int x = 0; x < 24; ++x)
        ASSERT_EQ(-32, line[x]);
      p.VCopy8(line, out, 24, nullptr, 16, 235);
      EXPECT_EQ(16, out[23]);
      p.VCopy8(line, out, 24, nullptr, 0, 255);
      EXPECT_EQ(0, out[0]);
    }
    {
      // Second pass, two taps of 32 over -32 and 300.
      line[0] = -32;
      line[1] = 300;
      auto bank = OneFilter({{0, 32}, {1, 32}}, p.ClusterWidth8, 9);
      p.VLine8(line, out, 9, bank.filters, 0, 255);
      for (int j = 0; j < 9; ++j)
        EXPECT_EQ(134, out[j]);
    }
    {
      const int16_t samples[5] = {-5, 0, 128, 255, 300};
      uint8_t c[5];
      p.VCopy8(samples, c, 5, nullptr, 16, 235);
      EXPECT_EQ((std::vector<uint8_t>{16, 16, 128, 235, 235}), std::vector<uint8_t>(c, c + 5));
    }
    {
      // Whole pixels: 3- and 4-byte layouts share the taps of a pixel.
      alignas(16) int16_t px[16] = {10, 21, 33, 250, 241, 230};
      auto bank24 = OneFilter({{0, 40}, {3, 24}}, p.ClusterWidth24, 3);
      std::memset(out, 0, sizeof out);
      p.VLine24(px, out, 3, bank24.filters, 0, 255);
      for (int j = 0; j < 3; ++j)
        EXPECT_EQ((std::vector<uint8_t>{100, 104, 107}), std::vector<uint8_t>(out + 3 * j, out + 3 * j + 3));
      EXPECT_EQ(0, out[9]);
      alignas(16) int16_t unit[16] = {21, 33, 10, 255, 241, 230, 250, 0};
      auto bank32 = OneFilter({{0, 40}, {4, 24}}, p.ClusterWidth32, 3);
      p.VLine32(unit, out, 3, bank32.filters, 0, 255);
      for (int j = 0; j < 3; ++j)
        EXPECT_EQ((std::vector<uint8_t>{104, 107, 100, 159}),
                  std::vector<uint8_t>(out + 4 * j, out + 4 * j + 4));
      EXPECT_EQ(0, out[12]);
      const int16_t single[4] = {-40, 128, 300, 7};
      auto one = OneFilter({{0, 64}}, p.ClusterWidth24, 1);
      p.VLine24(single, out, 1, one.filters, 0, 255);
      EXPECT_EQ((std::vector<uint8_t>{0, 128, 255}), std::vector<uint8_t>(out, out + 3));
    }
  }
}

// Random planes through banks of several kernels and geometries: every level must write the
// scalar reference's bytes and nothing past the row.
TEST(LineFilter, EveryLevelMatchesTheScalarReference)
{
  const TLineProcs& ref = LineProcsFor(ESimdLevel::Scalar);
  std::mt19937 rng(7);
  const int kinds[] = {1, 3, 2, 7, 9, 11, 14};
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    if (level == ESimdLevel::Scalar) continue;
    const TLineProcs& vec = LineProcsFor(level);
    for (int kind : kinds) {
      auto kernel = CreateKernel(kind);
      for (int samples : {1, 3, 4}) {
        const int cwVec = samples == 1   ? vec.ClusterWidth8
                          : samples == 3 ? vec.ClusterWidth24
                                         : vec.ClusterWidth32;
        for (int srcW : {1, 7, 16, 33, 70}) {
          for (int dstW : {1, 5, 8, 17, 31, 64}) {
            const int rows = 12;
            const std::ptrdiff_t stride = srcW * samples + 13;
            std::vector<uint8_t> plane(rows * stride + 32);
            for (auto& b : plane)
              b = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
            // First pass: a reduction of the rows onto 5 outputs, each output row checked.
            TFilterBank hbank;
            ASSERT_TRUE(BuildFilterBank(0, rows - 1, 5, 5.0f / rows, *kernel, 1, 1, hbank));
            const int n = srcW * samples;
            std::vector<int16_t> l1(n + 64, 0x5555), l2(n + 64, 0x5555);
            for (int r = 0; r < 5; ++r) {
              auto h1 = samples == 1 ? ref.HLine8 : samples == 3 ? ref.HLine24 : ref.HLine32;
              auto h2 = samples == 1 ? vec.HLine8 : samples == 3 ? vec.HLine24 : vec.HLine32;
              h1(plane.data(), stride, l1.data(), srcW, &hbank.filters[r]);
              h2(plane.data(), stride, l2.data(), srcW, &hbank.filters[r]);
              ASSERT_EQ(l1, l2) << kernel->Name() << " first pass, " << samples << " samples, width " << srcW;
            }
            // Second pass: the vector level reads a bank of its own cluster width.
            TFilterBank w1, w2;
            const float sx = static_cast<float>(dstW) / srcW;
            ASSERT_TRUE(BuildFilterBank(0, srcW - 1, dstW, sx, *kernel, samples, 1, w1));
            ASSERT_TRUE(BuildFilterBank(0, srcW - 1, dstW, sx, *kernel, samples, cwVec, w2));
            for (auto clip : {std::pair{0, 255}, std::pair{16, 235}}) {
              std::vector<uint8_t> o1(dstW * samples + 16, 0xEE), o2(dstW * samples + 16, 0xEE);
              auto v1 = samples == 1 ? ref.VLine8 : samples == 3 ? ref.VLine24 : ref.VLine32;
              auto v2 = samples == 1 ? vec.VLine8 : samples == 3 ? vec.VLine24 : vec.VLine32;
              v1(l1.data(), o1.data(), dstW, w1.filters, clip.first, clip.second);
              v2(l1.data(), o2.data(), dstW, w2.filters, clip.first, clip.second);
              ASSERT_EQ(o1, o2) << kernel->Name() << " second pass, " << samples << " samples, " << srcW
                                << "->" << dstW;
              ASSERT_EQ(0xEE, o2[dstW * samples]);
              auto c1 = samples == 1 ? ref.VCopy8 : samples == 3 ? ref.VCopy24 : ref.VCopy32;
              auto c2 = samples == 1 ? vec.VCopy8 : samples == 3 ? vec.VCopy24 : vec.VCopy32;
              std::vector<uint8_t> k1(n + 16, 0xEE), k2(n + 16, 0xEE);
              c1(l1.data(), k1.data(), srcW, nullptr, clip.first, clip.second);
              c2(l1.data(), k2.data(), srcW, nullptr, clip.first, clip.second);
              ASSERT_EQ(k1, k2);
              ASSERT_EQ(0xEE, k2[n]);
            }
          }
        }
      }
    }
  }
}

// Long planar filters read as runs: every level must write the bytes of the gathering scalar
// pass over the same bank, with runs cut short at the line's right end.
TEST(LineFilter, RunsMatchTheGatheringPassAtEveryLevel)
{
  const TLineProcs& ref = LineProcsFor(ESimdLevel::Scalar);
  std::mt19937 rng(11);
  int checked = 0;
  for (int kind : {2, 7, 9, 11}) {
    auto kernel = CreateKernel(kind);
    for (int srcW : {8, 23, 64, 97, 1280, 1921}) {
      for (int dstW : {3, 9, 31, 360, 721}) {
        TFilterBank bank;
        ASSERT_TRUE(BuildFilterBank(0, srcW - 1, dstW, static_cast<float>(dstW) / srcW, *kernel, 1, 1, bank));
        TRunBank runs;
        if (!BuildRunBank(bank, dstW, srcW, runs)) {
          // Only a line shorter than one run, or a span past the longest run, is refused.
          EXPECT_TRUE(srcW < 32 || bank.filter_tap_count > 48) << srcW << "->" << dstW;
          continue;
        }
        for (int j = 0; j < dstW; ++j)
          ASSERT_LE(runs.start[j] + runs.taps, srcW) << "run past the line at output " << j;
        // The line carries no slack at all: a run reading past it would read the guard.
        std::vector<int16_t> line(srcW + 16);
        for (int x = 0; x < srcW; ++x)
          line[x] = static_cast<int16_t>(static_cast<int>(rng() % 812) - 300);
        for (int x = srcW; x < srcW + 16; ++x)
          line[x] = 0x3FFF;
        for (auto clip : {std::pair{0, 255}, std::pair{16, 235}}) {
          std::vector<uint8_t> want(dstW + 8, 0xEE);
          ref.VLine8(line.data(), want.data(), dstW, bank.filters, clip.first, clip.second);
          for (ESimdLevel level : RunnablePictureSimdLevels()) {
            std::vector<uint8_t> got(dstW + 8, 0xEE);
            LineProcsFor(level).RunLine8(line.data(), got.data(), dstW, runs, clip.first, clip.second);
            ASSERT_EQ(want, got) << SimdLevelName(level) << " " << kernel->Name() << " " << srcW << "->"
                                 << dstW;
          }
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 40);
}

// Blocks of 8 and 16 lines filtered together: the vector block pass and its scalar form must
// write the gathering scalar pass's bytes on every line, with runs cut short at the line's right
// end and nothing written past the row.
TEST(LineFilter, BlocksMatchTheGatheringPass)
{
  const TLineProcs& ref = LineProcsFor(ESimdLevel::Scalar);
  std::vector<TRunBlockProc> procs{lines::RunBlockScalar};
  for (ESimdLevel level : RunnablePictureSimdLevels())
    if (LineProcsFor(level).RunBlock) procs.push_back(LineProcsFor(level).RunBlock);
  std::mt19937 rng(13);
  for (int kind : {2, 3, 5, 7, 9, 11}) {
    auto kernel = CreateKernel(kind);
    for (int srcW : {23, 64, 97, 640, 1279, 1920}) {
      for (int dstW : {9, 31, 360, 720, 721}) {
        TFilterBank bank;
        ASSERT_TRUE(BuildFilterBank(0, srcW - 1, dstW, static_cast<float>(dstW) / srcW, *kernel, 1, 1, bank));
        TPairRunBank runs;
        if (!BuildPairRunBank(bank, dstW, srcW, runs)) {
          EXPECT_TRUE(srcW < 2 * kMaxBlockPairs || bank.filter_tap_count > 2 * kMaxBlockPairs - 2)
              << srcW << "->" << dstW;
          continue;
        }
        for (int j = 0; j < dstW; ++j)
          ASSERT_LE(2 * (runs.start[j] + runs.pairs), srcW + 1) << "run past the line at output " << j;
        // Slack filled with a value that would show if it were weighed.
        std::vector<std::vector<int16_t>> lines(kMaxBlockLines,
                                                std::vector<int16_t>(srcW + kBlockLineSlack, 0x3FFF));
        const int16_t* src[kMaxBlockLines];
        for (int i = 0; i < kMaxBlockLines; ++i) {
          for (int x = 0; x < srcW; ++x)
            lines[i][x] = static_cast<int16_t>(static_cast<int>(rng() % 812) - 300);
          src[i] = lines[i].data();
        }
        std::vector<int32_t> scratch(BlockScratchWords(srcW, kMaxBlockLines) + 8);
        auto* aligned =
            reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(scratch.data()) + 31) & ~uintptr_t{31});
        // The vector passes clip saturated bytes: bounds past a byte's range must still give the
        // scalar bytes (which wrap them).
        for (auto clip : {std::pair{0, 255}, std::pair{16, 235}, std::pair{16, 240}, std::pair{-20, 300}}) {
          std::vector<std::vector<uint8_t>> want(kMaxBlockLines, std::vector<uint8_t>(dstW + 8, 0xEE));
          for (int i = 0; i < kMaxBlockLines; ++i)
            ref.VLine8(src[i], want[i].data(), dstW, bank.filters, clip.first, clip.second);
          for (int block : {8, 16})
            for (size_t n = 0; n < procs.size(); ++n) {
              std::vector<std::vector<uint8_t>> got(kMaxBlockLines, std::vector<uint8_t>(dstW + 8, 0xEE));
              uint8_t* dst[kMaxBlockLines];
              for (int i = 0; i < kMaxBlockLines; ++i)
                dst[i] = got[i].data();
              procs[n](src, dst, block, dstW, runs, clip.first, clip.second, aligned);
              for (int i = 0; i < kMaxBlockLines; ++i)
                if (i < block)
                  ASSERT_EQ(want[i], got[i])
                      << "variant " << n << ", " << block << " lines, " << kernel->Name() << " " << srcW
                      << "->" << dstW << " line " << i;
                else
                  ASSERT_EQ(std::vector<uint8_t>(dstW + 8, 0xEE), got[i]) << "line past the block written";
            }
        }
      }
    }
  }
}

// Both passes of a block in one, straight from the source rows: the bytes of the scalar first
// pass followed by the scalar block pass, on every line, for row filters of every length the
// kernels give, odd line lengths and widths.
TEST(LineFilter, SourceBlocksMatchThePassesOneAfterTheOther)
{
  std::vector<std::pair<ESimdLevel, TSourceBlockProc>> procs;
  for (ESimdLevel level : RunnablePictureSimdLevels())
    if (LineProcsFor(level).SourceBlock) procs.emplace_back(level, LineProcsFor(level).SourceBlock);
  if (procs.empty()) GTEST_SKIP() << "no level with a source block pass on this processor";
  std::mt19937 rng(17);
  const int rows = 40;
  int checked = 0;
  for (int kind : {2, 3, 5, 7, 9, 11}) {
    auto kernel = CreateKernel(kind);
    // Row filters of a reduction and of an enlargement of the rows.
    for (int out_rows : {17, 61}) {
      TFilterBank vbank;
      ASSERT_TRUE(
          BuildFilterBank(0, rows - 1, out_rows, static_cast<float>(out_rows) / rows, *kernel, 1, 1, vbank));
      TPairRowBank pair_rows;
      ASSERT_TRUE(BuildPairRowBank(vbank, out_rows, pair_rows)) << kernel->Name() << " rows to " << out_rows;
      for (int srcW : {23, 64, 97, 1279, 1920}) {
        const std::ptrdiff_t stride = srcW + 37;
        std::vector<uint8_t> plane(rows * stride);
        for (auto& v : plane)
          v = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
        for (int dstW : {9, 360, 721}) {
          TFilterBank hbank;
          ASSERT_TRUE(
              BuildFilterBank(0, srcW - 1, dstW, static_cast<float>(dstW) / srcW, *kernel, 1, 1, hbank));
          TPairRunBank runs;
          if (!BuildPairRunBank(hbank, dstW, srcW, runs)) continue;
          std::vector<int32_t> scratch(BlockScratchWords(srcW, kMaxBlockLines) + 8);
          auto* aligned =
              reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(scratch.data()) + 31) & ~uintptr_t{31});
          for (int block : {8, 16}) {
            const int first = static_cast<int>(rng() % (out_rows - 1));
            int32_t row_of[kMaxBlockLines];
            std::vector<std::vector<int16_t>> lines(kMaxBlockLines,
                                                    std::vector<int16_t>(srcW + kBlockLineSlack));
            const int16_t* src[kMaxBlockLines];
            for (int i = 0; i < block; ++i) {
              row_of[i] = (first + i) % out_rows;
              lines::HLine8Scalar(plane.data(), stride, lines[i].data(), srcW, &vbank.filters[row_of[i]]);
              src[i] = lines[i].data();
            }
            for (auto clip : {std::pair{0, 255}, std::pair{16, 235}}) {
              std::vector<std::vector<uint8_t>> want(kMaxBlockLines, std::vector<uint8_t>(dstW + 8, 0xEE));
              uint8_t* wdst[kMaxBlockLines];
              for (int i = 0; i < kMaxBlockLines; ++i)
                wdst[i] = want[i].data();
              lines::RunBlockScalar(src, wdst, block, dstW, runs, clip.first, clip.second, aligned);
              for (const auto& [level, proc] : procs) {
                std::vector<std::vector<uint8_t>> got(kMaxBlockLines, std::vector<uint8_t>(dstW + 8, 0xEE));
                uint8_t* dst[kMaxBlockLines];
                for (int i = 0; i < kMaxBlockLines; ++i)
                  dst[i] = got[i].data();
                ASSERT_TRUE(proc(plane.data(), stride, pair_rows, row_of, block, dst, dstW, runs, clip.first,
                                 clip.second, aligned))
                    << SimdLevelName(level) << " " << kernel->Name();
                for (int i = 0; i < kMaxBlockLines; ++i)
                  ASSERT_EQ(want[i], got[i])
                      << SimdLevelName(level) << ", " << block << " lines, " << kernel->Name() << " rows to "
                      << out_rows << ", " << srcW << "->" << dstW << " line " << i;
              }
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 100);

  // Bounds past a byte's range are left to the passes one after the other, with nothing written.
  auto kernel = CreateKernel(9);
  TFilterBank hbank, vbank;
  ASSERT_TRUE(BuildFilterBank(0, 63, 24, 24.0f / 64, *kernel, 1, 1, hbank));
  ASSERT_TRUE(BuildFilterBank(0, 7, 16, 2.0f, *kernel, 1, 1, vbank));
  TPairRunBank runs;
  TPairRowBank pair_rows;
  ASSERT_TRUE(BuildPairRunBank(hbank, 24, 64, runs));
  ASSERT_TRUE(BuildPairRowBank(vbank, 16, pair_rows));
  std::vector<uint8_t> plane(8 * 64, 77);
  std::vector<int32_t> scratch(BlockScratchWords(64, kMaxBlockLines) + 8);
  auto* aligned =
      reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(scratch.data()) + 31) & ~uintptr_t{31});
  const int32_t row_of[kMaxBlockLines] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<std::vector<uint8_t>> got(kMaxBlockLines, std::vector<uint8_t>(32, 0xEE));
  uint8_t* dst[kMaxBlockLines];
  for (int i = 0; i < kMaxBlockLines; ++i)
    dst[i] = got[i].data();
  for (const auto& [level, proc] : procs) {
    EXPECT_FALSE(proc(plane.data(), 64, pair_rows, row_of, 16, dst, 24, runs, -20, 300, aligned))
        << SimdLevelName(level);
    for (int i = 0; i < kMaxBlockLines; ++i)
      ASSERT_EQ(std::vector<uint8_t>(32, 0xEE), got[i]) << "line " << i << " written by a refused block";
  }
}

// Row filters the pair form cannot hold are refused when the bank is built.
TEST(LineFilter, PairRowBankRefusesFiltersThatCouldSaturate)
{
  TPairRowBank rows;
  EXPECT_TRUE(BuildPairRowBank(OneFilter({{0, 64}}), 1, rows)); // a copied tap
  ASSERT_EQ(1u, rows.rows.size());
  EXPECT_EQ(1, rows.rows[0].pairs);
  EXPECT_TRUE(BuildPairRowBank(OneFilter({{3, -2}, {4, 40}, {5, 30}, {6, -4}}), 1, rows));
  EXPECT_EQ(std::vector<int32_t>({3, 4, 5, 6}), rows.positions);
  EXPECT_EQ(static_cast<int16_t>(static_cast<uint8_t>(-2) | 40 << 8), rows.weights[0].word[15]);
  EXPECT_TRUE(BuildPairRowBank(OneFilter({{3, 20}, {4, 44}, {7, 0}}), 1, rows)); // odd: paired with itself
  EXPECT_EQ(std::vector<int32_t>({3, 4, 7, 7}), rows.positions);

  const struct
  {
    const char* what;
    std::vector<std::pair<int, int>> taps;
  } refused[] = {
      {"a single tap that does not weigh one", {{0, 50}}},
      {"a pair past 128 in magnitude", {{0, 100}, {1, 60}, {2, -96}}},
      {"a weight of 128", {{0, 128}, {1, -64}}},
      {"more taps than the pair form holds",
       std::vector<std::pair<int, int>>(2 * kMaxBlockPairs + 1, {0, 3})},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(BuildPairRowBank(OneFilter(c.taps), 1, rows)) << c.what;
    EXPECT_TRUE(rows.Empty()) << c.what;
  }
}

TEST(LineFilter, RunBankEdges)
{
  // Taps gathered at both ends of the line, one clamped position weighing the sum of its taps.
  const TFilterBank edge = [] {
    TFilterBank b;
    b.alloc(3, 3, 1);
    const int taps[3][3][2] = {
        {{0, 40}, {1, 24}, {0, 0}}, {{3, -8}, {5, 80}, {6, -8}}, {{9, 60}, {8, 4}, {0, 0}}};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        b.filters[i].pos_weight[2 * k] = taps[i][k][0];
        b.filters[i].pos_weight[2 * k + 1] = taps[i][k][1];
      }
      b.filters[i].max_tap = taps[i][2][1] ? 3 : 2;
    }
    return b;
  }();
  TRunBank runs;
  EXPECT_FALSE(BuildRunBank(edge, 3, 3, runs)) << "a line shorter than one run";
  EXPECT_TRUE(runs.Empty());
  // The last filter reads samples 8 and 9: a bank made for a longer line is refused, and its
  // taps past the end are not looked up in the weights either.
  EXPECT_FALSE(BuildRunBank(edge, 3, 8, runs)) << "taps past the line's end";
  ASSERT_TRUE(BuildRunBank(edge, 3, 10, runs));
  EXPECT_EQ(4, runs.taps);
  // The last run would pass the line's end: it starts early, its taps moved along.
  EXPECT_EQ((std::vector<int32_t>{0, 3, 6}), runs.start);
  EXPECT_EQ((std::vector<int16_t>{-8, 0, 80, -8}),
            std::vector<int16_t>(runs.weights.begin() + 4, runs.weights.begin() + 8));
  EXPECT_EQ((std::vector<int16_t>{0, 0, 4, 60}),
            std::vector<int16_t>(runs.weights.begin() + 8, runs.weights.end()));
  // A filter wider than the longest run keeps the gathering pass.
  TFilterBank wide;
  wide.alloc(1, 2, 1);
  wide.filters[0].pos_weight[0] = 0;
  wide.filters[0].pos_weight[1] = 32;
  wide.filters[0].pos_weight[2] = 70;
  wide.filters[0].pos_weight[3] = 32;
  wide.filters[0].max_tap = 2;
  EXPECT_FALSE(BuildRunBank(wide, 1, 100, runs));
}

// Start-up chose the widest code the processor offers, and every line procedure is that
// level's.
TEST(LineFilter, StartUpSelection)
{
  const ESimdLevel offered = test::OfferedPictureSimdLevel();
  EXPECT_EQ(offered, DetectPictureSimdLevel());
  EXPECT_EQ(offered, LineProcsLevel());
  const TLineProcs& p = LineProcsFor(offered);
  EXPECT_EQ(p.HLine8, HLine8Proc);
  EXPECT_EQ(p.VLine32, VLine32Proc);
  EXPECT_EQ(p.RunLine8, RunLine8Proc);
  EXPECT_EQ(p.RunBlock, RunBlockProc);
  EXPECT_EQ(p.SourceBlock, SourceBlockProc);
  EXPECT_EQ(p.ClusterWidth8, ClusterWidth8);
  EXPECT_EQ(1, LineProcsFor(ESimdLevel::Scalar).ClusterWidth8);
#if defined(__x86_64__) || defined(__i386__)
  // The AVX-VNNI level is offered exactly where the processor has it, beside the AVX2 one, and
  // the 512-bit one only where it has AVX-VNNI too.
  const auto levels = RunnablePictureSimdLevels();
  for (ESimdLevel level : {ESimdLevel::AVX2, ESimdLevel::AVX2VNNI, ESimdLevel::AVX512})
    EXPECT_EQ(offered >= level, std::count(levels.begin(), levels.end(), level) == 1) << int(level);
  EXPECT_EQ(lines::RunBlockAvx2, LineProcsFor(ESimdLevel::AVX2).RunBlock);
#endif
}

} // namespace
} // namespace qv
