// Opening an AVI and reading every packet: the own AVI reader against FFmpeg's "avi" demuxer
// on the same file, in the same run (no decoding on either side). The file is 10 minutes of
// small MPEG-4 video and MP3, about 45000 packets, so the index work shows.
#include "input/avi_demuxer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Shared by both benchmarks: main sets the path before they run, and the figures below carry their
// results back to the summary that main prints at the end.
std::string g_source;
// Starting from the largest double makes std::min take the first measured time whatever it is;
// later repetitions can only lower it.
double g_ours = std::numeric_limits<double>::max(), g_ffmpeg = std::numeric_limits<double>::max();
long g_ours_packets = 0, g_ffmpeg_packets = 0;

std::string Source()
{
  const std::string path = std::filesystem::temp_directory_path() / "qv_avi_read_bench_10min.avi";
  if (!std::filesystem::exists(path)) {
    // ffmpeg writes to a second name and the file is renamed only after a zero exit status, so an
    // interrupted encode is not mistaken for the finished source by the exists test on the next
    // run. The name still ends in .avi because ffmpeg picks the container from the extension.
    const std::string tmp = path + ".part.avi";
    const std::string cmd =
        "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=600 "
        "-f lavfi -i sine=r=44100:d=600 -c:v mpeg4 -q:v 10 -g 50 -c:a libmp3lame -b:a 64k '" +
        tmp + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::filesystem::rename(tmp, path);
  }
  return path;
}

void OwnAviReader(benchmark::State& state)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    AVIOContext* pb = nullptr;
    if (avio_open(&pb, g_source.c_str(), AVIO_FLAG_READ) < 0) {
      state.SkipWithError("cannot open the source");
      return;
    }
    AVFormatContext* s = avformat_alloc_context();
    s->pb = pb;
    // Marks pb as supplied by the caller. The context does not close it, which is why it is closed
    // separately below, after the context that points to it has been freed.
    s->flags |= AVFMT_FLAG_CUSTOM_IO;
    qv::TAviDemuxer demuxer;
    long packets = 0;
    if (demuxer.read_header(s, nullptr) >= 0) {
      AVPacket* pkt = av_packet_alloc();
      // A negative result ends the loop for end of file and for an error alike. The packet counts
      // in the summary show whether both readers got equally far.
      while (demuxer.read_packet(s, pkt) >= 0) {
        ++packets;
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
    }
    avformat_free_context(s);
    avio_closep(&pb);
    // The clock covers opening, header, packets and closing, the same span as on the FFmpeg side.
    g_ours = std::min(g_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    g_ours_packets = packets;
    state.counters["packets"] = double(packets);
  }
}

void FfmpegAviReader(benchmark::State& state)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    AVFormatContext* ic = nullptr;
    // Naming the demuxer skips the format probing. avformat_find_stream_info is not called either,
    // so no decoder probing enters the time.
    if (avformat_open_input(&ic, g_source.c_str(), av_find_input_format("avi"), nullptr) < 0) {
      state.SkipWithError("ffmpeg cannot open the source");
      return;
    }
    long packets = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
      ++packets;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    g_ffmpeg =
        std::min(g_ffmpeg, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    g_ffmpeg_packets = packets;
    state.counters["packets"] = double(packets);
  }
}

// Five runs each on the same cached file; the fastest of each counts.
BENCHMARK(OwnAviReader)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FfmpegAviReader)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  g_source = Source();
  if (g_source.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the source file\n");
    return 1;
  }
  av_log_set_level(AV_LOG_ERROR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ffmpeg > 0 && g_ours > 0)
    std::printf("AVI open and read: own %.3f s (%ld packets), ffmpeg avi %.3f s (%ld packets), ratio %.2f "
                "(goal: at most 1.0)\n",
                g_ours, g_ours_packets, g_ffmpeg, g_ffmpeg_packets, g_ours / g_ffmpeg);
  return 0;
}
