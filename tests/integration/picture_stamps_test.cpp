// Every picture of a converted title can be placed in time: the video pack in which a
// picture starts carries a presentation time stamp, the last picture of the VOB included,
// and with pulldown the stamps follow the pictures' fields.
#include "convert_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qv {
namespace {

struct VideoPacket
{
  std::size_t sector;
  bool pts;
  std::size_t begin; // position of its first payload byte in the video stream
};

// The video PES packets of a VOB, and the elementary stream they carry.
void Walk(const std::string& vob, std::vector<VideoPacket>& packets, std::vector<std::uint8_t>& es)
{
  std::ifstream in(vob, std::ios::binary);
  std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t s = 0; (s + 1) * 2048 <= d.size(); ++s) {
    const std::uint8_t* p = d.data() + s * 2048;
    if (p[0] || p[1] || p[2] != 1 || p[3] != 0xBA) continue;
    std::size_t at = 14 + (p[13] & 7);
    while (at + 9 <= 2048 && !p[at] && !p[at + 1] && p[at + 2] == 1) {
      const std::size_t end = std::min<std::size_t>(2048, at + 6 + (std::size_t(p[at + 4]) << 8 | p[at + 5]));
      if (p[at + 3] == 0xE0) {
        packets.push_back({s, (p[at + 7] & 0x80) != 0, es.size()});
        const std::size_t payload = at + 9 + p[at + 8];
        if (payload < end) es.insert(es.end(), p + payload, p + end);
      }
      at = end;
    }
  }
}

// Pictures whose start code begins in a packet without a time stamp.
int UnstampedPictures(const std::string& vob, int& pictures)
{
  std::vector<VideoPacket> packets;
  std::vector<std::uint8_t> es;
  Walk(vob, packets, es);
  int missing = 0;
  pictures = 0;
  for (std::size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1 || es[i + 3] != 0) continue;
    ++pictures;
    const auto it = std::upper_bound(packets.begin(), packets.end(), i,
                                     [](std::size_t pos, const VideoPacket& p) { return pos < p.begin; });
    if (!std::prev(it)->pts) ++missing;
  }
  return missing;
}

TEST(PictureStamps, EveryPictureStartIsStamped)
{
  const struct
  {
    const char* name;
    const char* args;
    bool pal;
    double rate;
  } cases[] = {
      {"stamps_pal",
       "-f lavfi -i testsrc2=size=720x576:rate=25 -t 4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", true,
       25},
      {"stamps_film",
       "-f lavfi -i testsrc2=size=640x480:rate=24000/1001 -t 4 -c:v libx264 -preset ultrafast -pix_fmt "
       "yuv420p",
       false, 24000.0 / 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = test::MakeMedia(std::string(c.name) + ".mp4", c.args);
    ASSERT_FALSE(src.empty());
    auto ts = test::TitleSetOf(src, 4, c.pal, false);
    ts.source_frame_rate = c.rate;
    auto conversion = test::Convert(c.name, {ts});
    ASSERT_TRUE(conversion.ok);
    const std::string vob = conversion.work + "/VIDEO_TS/VTS_01_1.VOB";
    int pictures = 0;
    EXPECT_EQ(UnstampedPictures(vob, pictures), 0);
    EXPECT_GE(pictures, 95);

    // The stamps put the pictures in display order one after another, each for its fields.
    std::vector<double> times;
    const std::string out = test::Shell(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + vob + "'");
    std::size_t from = 0;
    int missing = 0;
    while (from < out.size()) {
      const std::size_t eol = out.find('\n', from);
      const std::string line = out.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
      from = eol == std::string::npos ? out.size() : eol + 1;
      if (line.empty()) continue;
      if (line.rfind("N/A", 0) == 0)
        ++missing;
      else
        times.push_back(std::stod(line));
    }
    // Every picture here fills packs of its own, so each reaches FFmpeg with its stamp.
    EXPECT_EQ(missing, 0);
    std::sort(times.begin(), times.end());
    ASSERT_GE(times.size(), 90u);
    for (std::size_t i = 1; i < times.size(); ++i) {
      const double step = times[i] - times[i - 1];
      if (c.pal)
        EXPECT_NEAR(step, 0.040, 0.001) << i;
      else
        EXPECT_TRUE(std::abs(step - 0.0334) < 0.001 || std::abs(step - 0.0501) < 0.001) << i << ": " << step;
    }
  }
}

} // namespace
} // namespace qv
