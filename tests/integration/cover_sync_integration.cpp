// Sound files that carry a cover picture (album art), converted by the built program without a
// display: the title plays the sound with the cover on screen for as long as the sound lasts.
// The discs are judged by lsdvd and FFmpeg's own decoders.
#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

ProgramRun ConvertFile(const std::string& name, const std::string& file)
{
  const fs::path work = TestFolder("work_" + name);
  return RunProgramWithSettings(name, "file='" + file + "' auto=true overwrite=true close burn=false",
                                [&](TLumveroSettings& s) {
                                  s.menu_template_name.clear();
                                  s.SetGen_Workingfolder(work.string());
                                });
}

// Three seconds of a tone with a red 64x64 JPEG cover, in the given container and codec.
std::string SoundWithCover(const std::string& name, const std::string& audioCodec)
{
  const std::string cover = MakeMedia("red_cover_64.jpg", "-f lavfi -i color=c=red:size=64x64 -frames:v 1");
  if (cover.empty()) return {};
  return MakeMedia(name, "-f lavfi -i sine=f=440:r=44100 -i '" + cover + "' -t 3 -map 0:a -map 1:v -c:a " +
                             audioCodec + " -c:v mjpeg -disposition:v attached_pic");
}

// Length in seconds of the one title lsdvd finds; -1 without exactly one.
double TitleSeconds(const fs::path& videoTs)
{
  const std::string out = RunCommand("lsdvd '" + videoTs.string() + "' 2>/dev/null");
  const std::regex title(R"(Title: \d+, Length: (\d+):(\d+):([0-9.]+))");
  auto it = std::sregex_iterator(out.begin(), out.end(), title);
  if (std::distance(it, std::sregex_iterator()) != 1) return -1;
  const std::smatch& m = *it;
  return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]);
}

TEST(CoverPicture, SoundWithACoverPlaysTheCoverForTheWholeSound)
{
  for (const auto& [name, codec] :
       {std::pair{"tone_cover.mp3", "libmp3lame"}, std::pair{"tone_cover.m4a", "aac"}}) {
    SCOPED_TRACE(name);
    const std::string src = SoundWithCover(name, codec);
    ASSERT_FALSE(src.empty());
    const ProgramRun run = ConvertFile(std::string("cover_") + codec, src);
    ASSERT_EQ(run.status, 0) << run.out;
    const fs::path videoTs = run.dvd / "VIDEO_TS";
    EXPECT_NEAR(TitleSeconds(videoTs), 3.0, 0.3) << RunCommand("lsdvd '" + videoTs.string() + "' 2>&1");

    const std::string vob = (videoTs / "VTS_01_1.VOB").string();
    // Pictures for the whole sound, at the disc's rate.
    std::istringstream probe(RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                        "stream=nb_read_frames,avg_frame_rate -of default=nw=1 '" +
                                        vob + "'"));
    int frames = 0;
    double rate = 0;
    for (std::string line; std::getline(probe, line);) {
      if (line.rfind("nb_read_frames=", 0) == 0) frames = std::atoi(line.c_str() + 15);
      if (line.rfind("avg_frame_rate=", 0) == 0) {
        int num = 0, den = 1;
        std::sscanf(line.c_str() + 15, "%d/%d", &num, &den);
        rate = den > 0 ? double(num) / den : 0;
      }
    }
    ASSERT_GT(rate, 20.0);
    EXPECT_NEAR(frames / rate, 3.0, 0.3) << frames << " pictures at " << rate;
    // The sound is all there.
    const std::string sound =
        RunCommand("ffmpeg -v error -i '" + vob + "' -map 0:a:0 -f s16le -ac 1 -ar 48000 -");
    EXPECT_NEAR(double(sound.size()) / 2 / 48000, 3.0, 0.2);
    // The picture is the cover: red in the middle of a picture halfway through.
    const std::string rgb = RunCommand("ffmpeg -v error -ss 1.5 -i '" + vob +
                                       "' -frames:v 1 -vf crop=64:64,scale=1:1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_GT(std::uint8_t(rgb[0]), 180);
    EXPECT_LT(std::uint8_t(rgb[1]), 80);
    EXPECT_LT(std::uint8_t(rgb[2]), 80);
  }
}

} // namespace
} // namespace qv::test
