// Pictures of a source whose frame rate drops halfway stay in step with the sound: a picture
// is shown from its own time on, the one before it filling the gaps.
#include "convert_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qv {
namespace {

// Eight seconds with a white flash and a beep at every whole second; the pictures run at
// 25 fps for four seconds, then at 15 fps.
std::string VariableRateSource()
{
  return test::MakeMedia(
      "flash_beep_25_then_15.mkv",
      "-f lavfi -i color=c=black:size=640x360:rate=25,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)' "
      "-f lavfi -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000 "
      "-filter_complex '[0:v]trim=0:8,split[a][b];[a]trim=0:4[a1];[b]trim=4:8,setpts=PTS-STARTPTS,fps=15[b1];"
      "[a1][b1]concat=n=2:v=1:a=0[v]' -map '[v]' -map 1:a -t 8 -fps_mode vfr "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

// Ten seconds of them whose pictures run at 25 fps for six seconds; then, of every five
// pictures, the first three are kept with their own times (each flash comes after a gap of
// two pictures).
std::string ThreeOfFiveSource()
{
  return test::MakeMedia(
      "flash_beep_25_then_3_of_5.mkv",
      "-f lavfi -i color=c=black:size=640x360:rate=25,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)' "
      "-f lavfi -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000 "
      "-vf select='lt(t\\,6)+lt(mod(n\\,5)\\,3)' -t 10 -fps_mode vfr "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

// Every picture is shown within half a frame of its own time, before and after the rate
// changes: never early where the picture before it is missing.
TEST(VariableFrameRate, PicturesKeepInStepWithTheSoundInBothHalves)
{
  const struct
  {
    std::string file;
    double seconds, changes; // where the rate changes
  } sources[] = {{VariableRateSource(), 8, 4}, {ThreeOfFiveSource(), 10, 6}};
  for (const auto& source : sources) {
    ASSERT_FALSE(source.file.empty());
    SCOPED_TRACE(source.file);
    auto ts = test::TitleSetOf(source.file, source.seconds);
    ts.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "en", 0});
    ts.output_audio_bitrate = 224000;
    auto c = test::Convert("vfr_sync_" + std::to_string(int(source.seconds)), {ts});
    ASSERT_TRUE(c.ok);
    const test::Onsets o = test::FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB", AV_CODEC_ID_MP2);
    ASSERT_GE(o.flashes.size(), std::size_t(source.seconds) - 1);
    ASSERT_GE(o.beeps.size(), std::size_t(source.seconds) - 1);
    int constant = 0, variable = 0;
    for (double flash : o.flashes) {
      if (flash - o.flashes.front() < 0.5) continue; // the encoders' start-up blurs the first beep
      const double offset = test::NearestBeepOffset(o, flash);
      const bool secondPart = flash - o.flashes.front() > source.changes - 0.5;
      EXPECT_LE(std::fabs(offset), 0.020)
          << (secondPart ? "after" : "before") << " the change, flash at " << flash << " offset " << offset;
      ++(secondPart ? variable : constant);
    }
    EXPECT_GE(constant, 3);
    EXPECT_GE(variable, 3);
  }
}

} // namespace
} // namespace qv
