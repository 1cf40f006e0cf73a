// What a menu frame's drawing costs: 720x576 pictures combined over the scene picture in each
// combine mode, by every kernel level side by side, and the whole draws as the program runs them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "picture/bitmap32.h"
#include "picture/row_procs.h"

namespace {

constexpr int kW = 720, kH = 576;

qv::Bitmap32 RandomPicture(int w, int h, uint32_t seed)
{
  qv::Bitmap32 b(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, uint32_t(rng()));
  return b;
}

bool Runnable(qv::ESimdLevel level)
{
  if (level == qv::ESimdLevel::AVX2) {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
  }
  return level <= qv::DetectPictureSimdLevel();
}

// One kernel over a whole frame, row by row; range(0) is the level, range(1) the master alpha.
void Kernel(benchmark::State& state, qv::TCombine32Proc qv::TPictureRowProcs::*proc)
{
  const auto level = static_cast<qv::ESimdLevel>(state.range(0));
  if (!Runnable(level)) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  const qv::TCombine32Proc kernel = qv::PictureRowProcsFor(level).*proc;
  const auto master = static_cast<uint8_t>(state.range(1));
  const qv::Bitmap32 src = RandomPicture(kW, kH, 1), scene = RandomPicture(kW, kH, 2);
  qv::Bitmap32 dst = scene;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y)
      kernel(src.ScanLine(y), dst.ScanLine(y), kW, master);
    benchmark::DoNotOptimize(dst.Bits());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.SetLabel(qv::SimdLevelName(level));
}

void KernelArgs(benchmark::internal::Benchmark* b)
{
  for (int level = 0; level <= 2; ++level)
    for (int master : {128, 255})
      b->Args({level, master});
}

BENCHMARK_CAPTURE(Kernel, Blend, &qv::TPictureRowProcs::CombineBlend32)->Apply(KernelArgs);
BENCHMARK_CAPTURE(Kernel, BlendOpaque, &qv::TPictureRowProcs::CombineBlendOpaque32)->Apply(KernelArgs);
BENCHMARK_CAPTURE(Kernel, Merge, &qv::TPictureRowProcs::CombineMerge32)->Apply(KernelArgs);
BENCHMARK_CAPTURE(Kernel, MergeOpaque, &qv::TPictureRowProcs::CombineMergeOpaque32)->Apply(KernelArgs);

// One bilinear row per output row of a half-size picture stretched to the frame; range(0) is
// the level.
void Bilinear(benchmark::State& state)
{
  const auto level = static_cast<qv::ESimdLevel>(state.range(0));
  if (!Runnable(level)) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  const qv::TBilinear32Proc kernel = qv::PictureRowProcsFor(level).Bilinear32;
  const qv::Bitmap32 src = RandomPicture(kW / 2, kH / 2, 1);
  std::vector<qv::TBilinearTap> cols(kW);
  for (int x = 0; x < kW; ++x)
    cols[size_t(x)] = {std::max(0, x / 2 - 1 + x % 2), std::min(kW / 2 - 1, x / 2 + x % 2),
                       x % 2 ? 64u : 192u};
  std::vector<uint32_t> row(kW);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y)
      kernel(src.ScanLine(y / 2), src.ScanLine(std::min(kH / 2 - 1, y / 2 + 1)), cols.data(),
             y % 2 ? 64u : 192u, row.data(), kW);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.SetLabel(qv::SimdLevelName(level));
}
BENCHMARK(Bilinear)->Arg(0)->Arg(1);

// The whole draws at the level start-up chose; range(0) is the combine mode.
void Draw(benchmark::State& state, qv::DrawMode mode, bool stretch)
{
  qv::Bitmap32 src = stretch ? RandomPicture(kW / 2, kH / 2, 1) : RandomPicture(kW, kH, 1);
  const qv::Bitmap32 scene = RandomPicture(kW, kH, 2);
  src.SetDrawMode(mode);
  src.SetCombineMode(state.range(0) ? qv::CombineMode::Merge : qv::CombineMode::Blend);
  src.SetMasterAlpha(128);
  qv::Bitmap32 dst = scene;
  for (auto _ : state) {
    if (stretch)
      src.StretchDrawTo(dst, {0, 0, kW, kH}, qv::StretchFilter::Linear);
    else
      src.DrawTo(dst, 0, 0);
    benchmark::DoNotOptimize(dst.Bits());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.SetLabel(std::string(state.range(0) ? "Merge " : "Blend ") +
                 qv::SimdLevelName(qv::PictureLowLevelProcsLevel()));
}

BENCHMARK_CAPTURE(Draw, MasterAlpha, qv::DrawMode::Transparent, false)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Draw, PixelAlpha, qv::DrawMode::Blend, false)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Draw, StretchLinear, qv::DrawMode::Blend, true)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
