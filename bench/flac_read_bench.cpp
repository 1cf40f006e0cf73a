// Reading a 10-minute stereo FLAC file to the end, packet by packet, with the program's own
// reader (through the input layer, as a conversion reads it) and with FFmpeg's flac demuxer
// (av_read_frame, which runs FFmpeg's parser), in the same run; prints the wall-time ratio.
// usage: flac_read_bench [--benchmark_...]   (configured with -DQV_BUILD_BENCH=ON)
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_source;
// Zero means not measured; main prints the ratio only when the FFmpeg time is above zero, as it is
// the divisor.
double g_ours = 0, g_ffmpeg = 0;

std::string Source()
{
  const std::string path = std::filesystem::temp_directory_path() / "qv_flac_read_bench.flac";
  if (!std::filesystem::exists(path)) {
    const std::string tmp = path + ".part.flac";
    // Both generated inputs are endless, so -t 600 is what ends the file at ten minutes.
    const std::string cmd =
        "ffmpeg -nostdin -y -v error -f lavfi -i anoisesrc=sample_rate=44100:amplitude=0.2 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -filter_complex amix=inputs=2 "
        "-t 600 -ac 2 -c:a flac '" +
        tmp + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::filesystem::rename(tmp, path);
  }
  return path;
}

void OwnReader(benchmark::State& state)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    qv::TAv_input_file f(nullptr);
    f.File_Cluster.AddFile(g_source, std::int64_t(std::filesystem::file_size(g_source)));
    // The three calls run in this order and stop at the first that fails. own_format() is tested
    // last, so a file that opens without it is reported as an error instead of being timed as the
    // own reader.
    if (!f.open() || !f.re_open() || !f.own_format()) {
      state.SkipWithError("the own reader did not open the file");
      return;
    }
    qv::AvPacketPtr pkt(av_packet_alloc());
    long packets = 0, bytes = 0;
    while (f.read_packet(pkt.get())) {
      ++packets;
      // The size has to be added before the unref, which resets the packet's fields, size
      // included.
      bytes += pkt->size;
      av_packet_unref(pkt.get());
    }
    g_ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["packets"] = double(packets);
    state.counters["bytes"] = double(bytes);
  }
}

void FFmpegReader(benchmark::State& state)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    AVFormatContext* ctx = nullptr;
    // The stream probing may read packets ahead. FFmpeg keeps those and av_read_frame hands them
    // out first, so the counts below still cover the file from its start.
    if (avformat_open_input(&ctx, g_source.c_str(), av_find_input_format("flac"), nullptr) < 0 ||
        avformat_find_stream_info(ctx, nullptr) < 0) {
      state.SkipWithError("FFmpeg did not open the file");
      return;
    }
    AVPacket* pkt = av_packet_alloc();
    long packets = 0, bytes = 0;
    while (av_read_frame(ctx, pkt) >= 0) {
      ++packets;
      bytes += pkt->size;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    // A plain assignment is enough here, since each benchmark is registered for a single iteration
    // without repetitions; with more, the last run would win.
    g_ffmpeg = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["packets"] = double(packets);
    state.counters["bytes"] = double(bytes);
  }
}

// One iteration is one pass over the whole file. UseRealTime reports wall time, the same kind of
// figure as the ratio printed by main, instead of the CPU time of the calling thread.
BENCHMARK(OwnReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FFmpegReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  qv::InitFFmpegLibraries(true, false);
  g_source = Source();
  if (g_source.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the source file\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ffmpeg > 0)
    std::printf("FLAC reading: own %.3f s, FFmpeg %.3f s, ratio %.2f (goal: at most 1.0)\n", g_ours, g_ffmpeg,
                g_ours / g_ffmpeg);
  return 0;
}
