// Reading, decoding and the picture chain (to 720x576 YUV 4:2:0) of a 60 s 1280x720 H.264
// file, against ffmpeg decoding and scaling the same file to nothing, in the same run.
#include "input/av_input_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_source;
// Seconds of the latest run of each side; a zero g_ffmpeg means it was not timed and keeps main
// from dividing by it.
double g_ours = 0, g_ffmpeg = 0;

std::string Source()
{
  const std::string path = std::filesystem::temp_directory_path() / "qv_input_read_bench_720p.mp4";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 "
        "-c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
        path + "'";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return path;
}

void ReadDecodeAndScale(benchmark::State& state)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    qv::TAv_input_file f(nullptr);
    f.File_Cluster.AddFile(g_source, std::int64_t(std::filesystem::file_size(g_source)));
    // Opening, reopening and opening the decoders happen in this order, each only if the one
    // before it succeeded. All of it counts in the measured time.
    if (!f.open() || !f.re_open() || !f.open_decoders()) {
      state.SkipWithError("cannot open the source");
      return;
    }
    qv::TImageProcessing vp;
    vp.padding_method = qv::IPM_STRETCH;
    vp.scaler = qv::SCALER_SWS_BICUBIC;
    vp.set_output_resolution(720, 576);
    qv::TAV_Input_Stream* video = f.av_input_stream(f.video_stream_index());
    qv::AvPacketPtr pkt(av_packet_alloc());
    qv::AvFramePtr frame(av_frame_alloc()), out(av_frame_alloc());
    qv::TAV_Input_Stream* s = nullptr;
    bool chain = false;
    long pictures = 0;
    // Empties the decoder after each packet. One packet may give no picture or several, so this
    // loops until avcodec_receive_frame returns a negative value, either because it needs more
    // input or because the stream has ended.
    auto take = [&]() {
      while (avcodec_receive_frame(video->codec(), frame.get()) >= 0) {
        // The picture chain is set up at the first decoded picture. If that fails, it is tried
        // again at the next one, and pictures decoded meanwhile are not counted.
        if (!chain) chain = video->init_video_processing(vp, false, false, false);
        if (chain && video->process_video(frame.get(), out.get())) ++pictures;
        av_frame_unref(frame.get());
      }
    };
    while (f.read_frame(pkt.get(), s)) {
      // read_frame reports through s which stream a packet belongs to; only the video stream's
      // packets go to the decoder.
      if (s != video) continue;
      avcodec_send_packet(video->codec(), pkt.get());
      take();
    }
    // A null packet puts the decoder into draining, so the pictures it still holds back for
    // reordering come out in the last take(). Without it the count would fall short of the 60 x 25
    // = 1500 pictures in the file.
    avcodec_send_packet(video->codec(), nullptr);
    take();
    g_ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["pictures"] = double(pictures);
  }
}

void FfmpegSameJob(benchmark::State& state)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The time includes starting the ffmpeg process. The null output drops the scaled pictures, so
    // no encoding or writing is measured.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + g_source + "' -vf scale=720:576 -f null -";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    g_ffmpeg = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}

BENCHMARK(ReadDecodeAndScale)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FfmpegSameJob)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  g_source = Source();
  if (g_source.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the source file\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ffmpeg > 0)
    std::printf("input read+decode+picture chain: %.2f s, ffmpeg: %.2f s, ratio %.2f (goal: at most 1.1)\n",
                g_ours, g_ffmpeg, g_ours / g_ffmpeg);
  return 0;
}
