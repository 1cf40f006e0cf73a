// Picture scaler throughput on the conversion's typical jobs, side by side with libswscale's
// fast bilinear on the same job in the same run, and every quality mode against the fast one
// on the two common downscales to DVD sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "foundation/thread_pool.h"
#include "picture/scaler.h"
#include "picture/yuv_to_yuv.h"

namespace {

// A picture in one block of memory, with view holding the plane pointers and line sizes into it. A
// copied Frame would have a view that still points into the original's bytes, so pass it by
// reference.
struct Frame
{
  std::vector<uint8_t> bytes;
  qv::PlaneView view;
  Frame(AVPixelFormat fmt, int w, int h)
  {
    // Lines padded to 32 bytes, as decoders deliver them.
    int ls[4];
    av_image_fill_linesizes(ls, fmt, (w + 31) & ~31);
    // With a null buffer this call only works out the size needed; the second call, after the
    // allocation, sets the real plane pointers. A width of 720 is padded to 736, and the chroma
    // lines of 368 bytes are rounded up to 384.
    const int size = av_image_fill_arrays(view.data, ls, nullptr, fmt, (w + 31) & ~31, h, 32);
    bytes.assign(static_cast<size_t>(size) + 64, 0);
    av_image_fill_arrays(view.data, ls, bytes.data(), fmt, (w + 31) & ~31, h, 32);
    for (int i = 0; i < 4; ++i)
      view.linesize[i] = ls[i];
    // The fixed seed gives the same content in each run, so the own scaler and libswscale work on
    // identical input. A byte is a ramp of step 7 plus noise from 0 to 15, wrapped at 256: at i =
    // 40 with noise 5 it is 285, stored as 29.
    std::mt19937 rng(1);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>((i * 7 + (rng() & 15)) & 255);
  }
};

// Source and destination of one conversion. Each format is given twice, once for the own scaler
// and once for FFmpeg, and the two must name the same layout, because the frames are allocated by
// the FFmpeg one and read by both.
struct Job
{
  int sw, sh;
  qv::EPixelFormat sf;
  AVPixelFormat sav;
  int dw, dh;
  qv::EPixelFormat df;
  AVPixelFormat dav;
};

const Job kHdToPal{1920, 1080, qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P,
                   720,  576,  qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P};
const Job k720pToPal{1280, 720, qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P,
                     720,  576, qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P};
const Job kHdToNtsc{1920, 1080, qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P,
                    720,  480,  qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P};
const Job kBgraToYuv{720, 576, qv::PFMT_BGRA32,  AV_PIX_FMT_BGRA,
                     720, 576, qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P};
const Job k422To420{720, 576, qv::PFMT_YUV422P, AV_PIX_FMT_YUV422P,
                    720, 576, qv::PFMT_YUV420P, AV_PIX_FMT_YUV420P};

void RunOwn(benchmark::State& state, const Job& j, qv::EScaler mode)
{
  // The benchmark argument is the thread count, with 0 standing for the pool's maximum, taken as
  // at least 1.
  const int threads =
      state.range(0) == 0 ? std::max(1, qv::MaxThreadCount()) : static_cast<int>(state.range(0));
  // The scaler and both frames are made before the loop, so their setup is not part of the time
  // per picture.
  qv::TQelScaler scaler(j.sw, j.sh, j.sf, j.dw, j.dh, j.df, mode, threads);
  if (!scaler.Initialized()) {
    state.SkipWithError("scaler not initialised");
    return;
  }
  Frame in(j.sav, j.sw, j.sh), out(j.dav, j.dw, j.dh);
  for (auto _ : state) {
    scaler.scale(&in.view, &out.view);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
  // The benchmark's name shows only the argument, so for 0 this counter is what tells the real
  // thread count.
  state.counters["threads"] = threads;
}

void RunSws(benchmark::State& state, const Job& j, int flags)
{
  // No thread count is passed here, so the libswscale benchmarks are registered without an
  // argument and their names lack the "/1" part. RatioReporter relies on that.
  SwsContext* ctx = sws_getContext(j.sw, j.sh, j.sav, j.dw, j.dh, j.dav, flags, nullptr, nullptr, nullptr);
  Frame in(j.sav, j.sw, j.sh), out(j.dav, j.dw, j.dh);
  for (auto _ : state) {
    sws_scale(ctx, in.view.data, in.view.linesize, 0, j.sh, out.view.data, out.view.linesize);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
  sws_freeContext(ctx);
}

void BM_Hd_To_Pal_Default(benchmark::State& s)
{
  RunOwn(s, kHdToPal, qv::SCALER_QEL_FASTLINEAR);
}
void BM_Hd_To_Pal_Lanczos(benchmark::State& s)
{
  RunOwn(s, kHdToPal, qv::SCALER_QEL_LANCZOS);
}
void BM_Hd_To_Pal_SwsFastBilinear(benchmark::State& s)
{
  RunSws(s, kHdToPal, SWS_FAST_BILINEAR);
}
void BM_Bgra_To_Yuv420_Default(benchmark::State& s)
{
  RunOwn(s, kBgraToYuv, qv::SCALER_QEL_FASTLINEAR);
}
void BM_Bgra_To_Yuv420_SwsFastBilinear(benchmark::State& s)
{
  RunSws(s, kBgraToYuv, SWS_FAST_BILINEAR);
}
void BM_Yuv422_To_Yuv420_Default(benchmark::State& s)
{
  RunOwn(s, k422To420, qv::SCALER_QEL_FASTLINEAR);
}
void BM_Yuv422_To_Yuv420_SwsFastBilinear(benchmark::State& s)
{
  RunSws(s, k422To420, SWS_FAST_BILINEAR);
}

// Range 1: one thread; 0: every thread the program would use.
BENCHMARK(BM_Hd_To_Pal_Default)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Hd_To_Pal_Lanczos)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Hd_To_Pal_SwsFastBilinear)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Bgra_To_Yuv420_Default)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Bgra_To_Yuv420_SwsFastBilinear)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Yuv422_To_Yuv420_Default)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Yuv422_To_Yuv420_SwsFastBilinear)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct ModeRow
{
  const char* name;
  qv::EScaler mode;
};
// FastLinear has to stay in this table under this name: the reporter looks it up as the base of
// the other modes' ratios.
constexpr ModeRow kModes[] = {
    {"FastLinear", qv::SCALER_QEL_FASTLINEAR},
    {"Linear", qv::SCALER_QEL_LINEAR},
    {"Cubic", qv::SCALER_QEL_CUBIC},
    {"Lanczos", qv::SCALER_QEL_LANCZOS},
};
struct ModeJob
{
  const char* name;
  const Job* job;
};
constexpr ModeJob kModeJobs[] = {{"720p_To_576", &k720pToPal}, {"1080p_To_480", &kHdToNtsc}};

// BM_Mode_<job>_<mode>/<threads>: the quality modes against the fast one. QV_SCALER_FRAMES=N
// runs each exactly N frames (for instruction counts under callgrind, see scaler_instructions.sh).
void RegisterModeTable()
{
  const char* frames = std::getenv("QV_SCALER_FRAMES");
  // An unset variable or text that is not a number gives 0, which leaves the number of iterations
  // to the library.
  const long fixed = frames ? std::atol(frames) : 0;
  for (const auto& j : kModeJobs)
    for (const auto& m : kModes) {
      // RatioReporter::Finalize builds the same name again to find the result, for example
      // BM_Mode_720p_To_576_Cubic/1/real_time, so both places must change together.
      const std::string name = std::string("BM_Mode_") + j.name + "_" + m.name;
      // The lambda runs long after this loop has ended, so it captures copies. The pointer stays
      // valid because the jobs are constants at namespace scope.
      const Job* job = j.job;
      const qv::EScaler mode = m.mode;
      auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                             [job, mode](benchmark::State& s) { RunOwn(s, *job, mode); })
                    ->Arg(1)
                    ->Arg(0)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
      if (fixed > 0) b->Iterations(fixed);
    }
}

// HD material re-matrixed to the DVD's matrix: as a pass of its own over the scaled picture, and
// inside the scaler's pass.
void RunRematrixed(benchmark::State& state, const Job& j, qv::EScaler mode, bool fused)
{
  const int threads =
      state.range(0) == 0 ? std::max(1, qv::MaxThreadCount()) : static_cast<int>(state.range(0));
  qv::TQelScaler scaler(j.sw, j.sh, j.sf, j.dw, j.dh, j.df, mode, threads);
  // The matrix is set before the first picture, so every timed call does the scaling and the
  // re-matrixing together.
  if (fused) scaler.SetSourceMatrix(qv::YUVSTD_ITU_709);
  const qv::TYUVtoYUVConverter separate(qv::PFMT_YUV420P, qv::PFMT_YUV420P, qv::YUVSTD_ITU_709);
  Frame in(j.sav, j.sw, j.sh), out(j.dav, j.dw, j.dh);
  qv::TQelPictureBase pic;
  // pic refers to the planes of out, so re-matrixing it in place changes the scaled picture
  // directly, with no copy back.
  pic.MapAvPicture(out.view, j.dw, j.dh, qv::PFMT_YUV420P);
  for (auto _ : state) {
    scaler.scale(&in.view, &out.view);
    // Both passes are inside the timed loop. The scaler rewrites the picture each time round, so
    // the re-matrixing does not pile up on its own earlier result.
    if (!fused) separate.RematrixInPlace(pic);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["threads"] = threads;
}
void BM_Rematrix_1080p_To_480_Cubic_Separate(benchmark::State& s)
{
  RunRematrixed(s, kHdToNtsc, qv::SCALER_QEL_CUBIC, false);
}
void BM_Rematrix_1080p_To_480_Cubic_Fused(benchmark::State& s)
{
  RunRematrixed(s, kHdToNtsc, qv::SCALER_QEL_CUBIC, true);
}
BENCHMARK(BM_Rematrix_1080p_To_480_Cubic_Separate)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Rematrix_1080p_To_480_Cubic_Fused)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints, after the table, how the default scaler on one thread compares with libswscale.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    // Failed runs and aggregates such as mean or median are left out. If a benchmark is repeated,
    // its last run replaces the earlier ones.
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override
  {
    // The base class finishes its table first, so the comparisons come below it.
    ConsoleReporter::Finalize();
    // These must match the registered names letter by letter, with the argument and the
    // "/real_time" that UseRealTime appends. A name that does not match drops its line without a
    // message.
    const struct
    {
      const char *own, *sws, *what;
    } pairs[] = {
        {"BM_Hd_To_Pal_Default/1/real_time", "BM_Hd_To_Pal_SwsFastBilinear/real_time",
         "1920x1080 -> 720x576"},
        {"BM_Bgra_To_Yuv420_Default/1/real_time", "BM_Bgra_To_Yuv420_SwsFastBilinear/real_time",
         "BGRA -> YUV420P"},
        {"BM_Yuv422_To_Yuv420_Default/1/real_time", "BM_Yuv422_To_Yuv420_SwsFastBilinear/real_time",
         "4:2:2 -> 4:2:0"},
    };
    for (auto p : pairs) {
      const auto own = times_.find(p.own), sws = times_.find(p.sws);
      // Either side may be absent, for example when a filter on the command line left it out.
      if (own == times_.end() || sws == times_.end() || own->second <= 0) continue;
      // The libswscale time over the own time, so above 1 the own scaler is faster: 900 us against
      // 600 us prints 1.50x.
      std::printf("%-22s default scaler, 1 thread, vs libswscale fast bilinear: %.2fx the speed\n", p.what,
                  sws->second / own->second);
    }
    // Each quality mode's time over the fast mode's on the same job and thread count.
    for (const auto& j : kModeJobs)
      for (const char* threads : {"1", "0"}) {
        // Gives the stored time of one mode for the current job and thread argument, or 0 if it
        // did not run. Such a mode is left out of the line, and without FastLinear the whole line
        // is skipped.
        auto at = [&](const char* mode) {
          const auto it =
              times_.find(std::string("BM_Mode_") + j.name + "_" + mode + "/" + threads + "/real_time");
          return it == times_.end() ? 0.0 : it->second;
        };
        const double fast = at("FastLinear");
        if (fast <= 0) continue;
        std::printf("%-13s %-11s", j.name, threads[0] == '1' ? "1 thread" : "all threads");
        // Here the ratio is time over the fast mode's time, the other way round from the lines
        // above: 2.00x means twice as slow.
        for (const auto& m : kModes)
          if (at(m.name) > 0) std::printf("  %s %.0f us (%.2fx)", m.name, at(m.name), at(m.name) / fast);
        std::printf("\n");
      }
  }

private:
  // Real time by full benchmark name, filled as results arrive and read in Finalize. Both sides of
  // each comparison are registered in microseconds, so the values can be divided directly.
  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  // The mode benchmarks are registered at run time and have to be in place before
  // RunSpecifiedBenchmarks selects what to run.
  RegisterModeTable();
  RatioReporter reporter;
  // Takes the place of the library's default console reporter; deriving from ConsoleReporter keeps
  // the usual table.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
