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

TEST(VariableFrameRate, PicturesKeepInStepWithTheSoundInBothHalves)
{
  const std::string src = VariableRateSource();
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 8);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  auto c = test::Convert("vfr_sync", {ts});
  ASSERT_TRUE(c.ok);
  const test::Onsets o = test::FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB", AV_CODEC_ID_AC3);
  ASSERT_GE(o.flashes.size(), 7u);
  ASSERT_GE(o.beeps.size(), 7u);
  int constant = 0, variable = 0;
  for (double flash : o.flashes) {
    const double offset = test::NearestBeepOffset(o, flash);
    const bool secondHalf = flash - o.flashes.front() > 3.5;
    EXPECT_LT(std::fabs(offset), 0.040)
        << (secondHalf ? "15 fps" : "25 fps") << " flash at " << flash << " offset " << offset;
    ++(secondHalf ? variable : constant);
  }
  EXPECT_GE(constant, 3);
  EXPECT_GE(variable, 3);
}

} // namespace
} // namespace qv
