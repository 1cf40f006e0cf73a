// Opening a DVD folder as the program adds one: its title sets listed, then each title set's
// IFO opened as a source (IFO tables, the VOBs' start times, the first audio frames, the
// probing decode of the picture). The folder: three title sets of two minutes of PAL 16:9,
// each with two AC-3 streams and two sub-picture streams, authored by dvdauthor.
// Target: under one second for the whole folder.
#include "dvdvideo/ifo_file.h"
#include "input/av_input_file.h"
#include "input/ffmpeg_binding.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string g_folder;
double g_best = 1e9;

std::string Folder()
{
  const fs::path dir = fs::temp_directory_path() / "qv_dvd_open_bench";
  if (fs::exists(dir / "DVD" / "VIDEO_TS" / "VIDEO_TS.IFO")) return (dir / "DVD" / "VIDEO_TS").string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string cmd =
      "cd '" + dir.string() +
      "' && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
      "sine=f=440:sample_rate=48000 -f lavfi -i sine=f=880:sample_rate=48000 -t 120 -map 0 -map 1 -map 2 "
      "-target pal-dvd -aspect 16:9 a.mpg && ffmpeg -v error -f lavfi -i color=c=white:s=160x40 -frames:v 1 "
      "sub.png && echo '<subpictures><stream><spu start=\"00:00:01.00\" end=\"00:00:03.00\" "
      "image=\"sub.png\" "
      "xoffset=\"100\" yoffset=\"400\"/></stream></subpictures>' > s.xml && spumux -s 0 s.xml < a.mpg > "
      "a1.mpg "
      "2>/dev/null && spumux -s 1 s.xml < a1.mpg > a2.mpg 2>/dev/null && "
      "printf '<dvdauthor dest=\"DVD\"><vmgm/>%s%s%s</dvdauthor>' "
      "\"$(for i in 1 2 3; do printf '<titleset><titles><video format=\"pal\" aspect=\"16:9\" "
      "widescreen=\"nopanscan\"/><audio lang=\"en\"/><audio lang=\"fr\"/><subpicture lang=\"de\"/>"
      "<subpicture lang=\"es\"/><pgc><vob file=\"a2.mpg\" "
      "chapters=\"0,30,60,90\"/></pgc></titles></titleset>'; "
      "done)\" > dvd.xml && VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >author.log 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return (dir / "DVD" / "VIDEO_TS").string();
}

void OpenDvdFolder(benchmark::State& state)
{
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    qv::TTitleSetReAllocator dvd(g_folder);
    std::vector<std::string> files;
    dvd.BuildDvdfileList(files);
    int opened = 0;
    for (const auto& f : files) {
      if (fs::path(f).extension() != ".IFO" || fs::path(f).filename() == "VIDEO_TS.IFO") continue;
      qv::TAv_input_file source(nullptr);
      source.File_Cluster.AddFile(f, std::int64_t(fs::file_size(f)));
      if (!source.open() || !source.have_selectable_video()) {
        state.SkipWithError("a title set did not open");
        return;
      }
      ++opened;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_best = std::min(g_best, s);
    state.counters["title_sets"] = opened;
  }
}
BENCHMARK(OpenDvdFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
  qv::InitFFmpegLibraries(true, true);
  av_log_set_level(AV_LOG_QUIET);
  g_folder = Folder();
  if (g_folder.empty()) {
    std::fprintf(stderr, "cannot author the DVD folder\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("DVD folder of 3 title sets opened in %.3f s at best (target: under 1 s): %s\n", g_best,
              g_best < 1.0 ? "met" : "NOT met");
  return g_best < 1.0 ? 0 : 1;
}
