// A RealMedia source (RealVideo 1 with AC-3 in "dnet" form) read by the program's own reader
// and converted headless in two passes, so the second pass rewinds it.
#include "convert_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace qv {
namespace {

TEST(OwnReadersConvert, RealMediaSourceMakesAWholeDvd)
{
  const std::string src = test::MakeMedia(
      "own_rv10_ac3.rm",
      "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
      "-t 5 -c:v rv10 -g 25 -c:a ac3 -ac 2 -f rm");
  ASSERT_FALSE(src.empty());
  auto ts = test::TitleSetOf(src, 5, true, false);
  ts.audio.push_back({AV_CODEC_ID_AC3, 2, 192000, "en", 0});
  ts.output_audio_bitrate = 192000;
  ts.pass_count = 2;
  auto c = test::Convert("own_rm", {ts});
  ASSERT_TRUE(c.ok);
  const std::string dvd = c.work + "/VIDEO_TS";
  for (auto& m : test::DvdreadWarnings(dvd, 1))
    ADD_FAILURE() << m;
  const std::string lsdvd = test::Shell("lsdvd -x '" + dvd + "' 2>/dev/null");
  EXPECT_NE(lsdvd.find("Format: ac3"), std::string::npos) << lsdvd;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lsdvd, m, std::regex("Length: 00:00:(\\d+)\\.(\\d+)"))) << lsdvd;
  EXPECT_NEAR(std::stod(m[1].str()) + std::stod(m[2].str()) / 1000.0, 5.0, 0.5);
  // The sound runs as long as the pictures: no frame of it was lost between reader and decoder.
  std::istringstream audio(
      test::Shell("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 '" + dvd +
                  "/VTS_01_1.VOB'"));
  double last = 0;
  for (std::string line; std::getline(audio, line);)
    if (!line.empty()) last = std::max(last, std::stod(line));
  EXPECT_GT(last, 4.5);
}

} // namespace
} // namespace qv
