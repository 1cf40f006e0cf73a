// Converts one source into a VIDEO_TS folder the way the program does (one pass, default
// settings, one AC-3 stereo track) and prints the wall time; used by convert_vs_ffmpeg.sh.
// A fourth argument names the scaler mode of the source's picture settings ("-": the
// default); a fifth sets the project size in bytes (default: a 4.3 GB disc).
#include "production/transcode.h"
#include "project/image_processing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE WORKING_FOLDER [pal|ntsc] [SCALER_...|-] [PROJECT_BYTES]\n",
                 argv[0]);
    return 2;
  }
  std::string source = argv[1], work = argv[2];
  bool pal = argc < 4 || std::string(argv[3]) != "ntsc";

  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, source.c_str(), nullptr, nullptr) < 0) {
    std::fprintf(stderr, "cannot open %s\n", source.c_str());
    return 1;
  }
  avformat_find_stream_info(fmt, nullptr);
  std::int64_t duration = fmt->duration > 0 ? fmt->duration : 0;
  avformat_close_input(&fmt);

  qv::TConversionTitleSet ts;
  ts.name = source;
  ts.files = {source};
  ts.duration = duration;
  ts.pal = pal;
  ts.wide = true;
  ts.physical_size = static_cast<std::int64_t>(std::filesystem::file_size(source));
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  ts.output_audio_size = 192000 / 8 * duration / 1000000;
  if (argc >= 5 && std::string(argv[4]) != "-") {
    const auto& names = qv::ScalerNames();
    const auto it = std::find(names.begin(), names.end(), std::string(argv[4]));
    if (it == names.end()) {
      std::fprintf(stderr, "unknown scaler %s\n", argv[4]);
      return 2;
    }
    auto settings = std::make_shared<qv::TImageProcessing>();
    settings->scaler = qv::EScaler(it - names.begin());
    settings->padding_method = qv::IPM_AUTO;
    ts.picture_settings = {settings};
  }

  std::filesystem::remove_all(work);
  qv::AvConverter cnv;
  qv::TTranscodeStages stages;
  cnv.titlesets.push_back(ts);
  cnv.stages = &stages;
  cnv.SetWorking_folder(work);
  // As the settings give it: the smallest slice a decoder thread takes.
  cnv.min_dec_slice = 60;
  if (argc >= 6) cnv.project_size = std::atoll(argv[5]);
  auto start = std::chrono::steady_clock::now();
  bool ok = cnv.Build_DVD_sync();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %.3f\n", ok ? "ok" : "failed", seconds);
  return ok ? 0 : 1;
}
