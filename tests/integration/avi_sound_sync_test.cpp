// A film-rate AVI keeps its sound where FFmpeg's own reading of the file puts it: an MPEG-4
// video with MP3 sound, as such files are commonly made, with a white flash and a beep at
// every whole second, converted onto an NTSC disc; the beeps lie as far from their flashes as
// in the source, read by FFmpeg from the disc as from the source.
#include "convert_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qv {
namespace {

// The beeps' offsets from the flashes from the second flash on (the encoders' start-up blurs
// the first), in seconds.
std::vector<double> BeepOffsets(const test::Onsets& o)
{
  std::vector<double> offsets;
  for (double flash : o.flashes)
    if (flash - o.flashes.front() > 0.5) offsets.push_back(test::NearestBeepOffset(o, flash));
  return offsets;
}

TEST(AviSoundSync, Mp3SoundKeepsTheSourcesOwnTiming)
{
  const std::string src = test::MakeMedia(
      "flash_beep_xvid_mp3.avi",
      "-f lavfi -i "
      "color=c=black:size=640x360:rate=24000/1001,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)' "
      "-f lavfi -i aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000 -t 8 "
      "-c:v mpeg4 -vtag XVID -q:v 4 -c:a libmp3lame -b:a 160k -ac 2");
  ASSERT_FALSE(src.empty());
  // FFmpeg's own reading of the file: the beeps lie some milliseconds off their flashes (the
  // MP3 coder's delay, the pictures' 1.001 rate).
  const std::vector<double> own = BeepOffsets(test::FindOnsets(src));
  ASSERT_GE(own.size(), 6u);

  auto ts = test::TitleSetOf(src, 8, false);
  ts.audio.push_back({AV_CODEC_ID_MP2, 2, 224000, "en", 0});
  ts.output_audio_bitrate = 224000;
  auto c = test::Convert("avi_mp3_sync", {ts});
  ASSERT_TRUE(c.ok);
  const std::vector<double> disc =
      BeepOffsets(test::FindOnsets(c.work + "/VIDEO_TS/VTS_01_1.VOB", AV_CODEC_ID_MP2));
  // Every picture is kept (the disc shows the film rate with pulldown): flash for flash, each
  // within a quarter of the source's frame of where the source has it (the pulldown's fields
  // move a picture by up to half a field).
  ASSERT_EQ(disc.size(), own.size());
  for (std::size_t k = 0; k < disc.size(); ++k)
    EXPECT_LT(std::fabs(disc[k] - own[k]), 1.001 / 24 / 4)
        << "flash " << k + 2 << ": beep " << disc[k] * 1000 << " ms from it, " << own[k] * 1000
        << " ms in the source";
}

} // namespace
} // namespace qv
