#pragma once
// The picture of the HDR tests, coded in standard range and in both HDR transfers, so that the
// program's HDR conversion can be held against the pattern coded straight to standard range.
#include "common/media_fixture.h"
#include "common/picture_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

inline constexpr int kPatternW = 1280, kPatternH = 720;

enum class PatternCoding
{
  Sdr,       // BT.709, 8 bits
  Pq,        // BT.2020 PQ, 10 bits, with a 1000 cd/m2 mastering display and content light level
  PqToWhite, // the same whose content light level tells it goes no higher than the reference white
  Hlg        // BT.2020 HLG, 10 bits
};

namespace pattern {

// 75% colour bars over the top half, a grey ramp from black to white, and two skin tones;
// one RGB picture, as ffmpeg arguments for a .png output.
inline std::string PictureArgs()
{
  return "-f lavfi -i pal75bars=size=1280x360:rate=25 "
         "-f lavfi -i \"nullsrc=size=1280x180:rate=25,format=gbrp,geq=r='255*X/W':g='255*X/W':b='255*X/W'\" "
         "-f lavfi -i color=c=0xE0AC69:size=640x180:rate=25 -f lavfi -i "
         "color=c=0x8D5524:size=640x180:rate=25 "
         "-filter_complex \"[0]format=gbrp[bars];[2]format=gbrp[light];[3]format=gbrp[dark];"
         "[light][dark]hstack=2[skin];[bars][1][skin]vstack=3,format=rgb24\" -frames:v 1";
}

inline const char* kHevc = "-c:v libx265 -preset ultrafast -x265-params 'lossless=1:log-level=error:";

// One HLG picture of the pattern by the transfer's own formulas: the standard-range light
// (gamma 2.4, white at the 203 cd/m2 reference white), BT.2020 primaries, the inverse of the
// luminance-driven system gamma of a 1000 cd/m2 display, then the HLG curve; yuv420p10le.
// (FFmpeg's HLG output applies the system gamma to each component alone, which shifts
// saturated colours; the pictures here follow the transfer as it is defined.)
inline std::string HlgFrame(const std::vector<std::uint8_t>& rgb)
{
  const int w = kPatternW, h = kPatternH;
  const double to2020[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
  std::vector<double> yp(std::size_t(w) * h), cb(yp.size()), cr(yp.size());
  for (std::size_t i = 0; i < yp.size(); ++i) {
    double sdr[3], e[3];
    for (int c = 0; c < 3; ++c)
      sdr[c] = std::pow(rgb[i * 3 + std::size_t(c)] / 255.0, 2.4) * 203.0;
    double nits[3];
    for (int c = 0; c < 3; ++c)
      nits[c] = to2020[c][0] * sdr[0] + to2020[c][1] * sdr[1] + to2020[c][2] * sdr[2];
    const double yd = 0.2627 * nits[0] + 0.6780 * nits[1] + 0.0593 * nits[2];
    for (int c = 0; c < 3; ++c) {
      const double scene = yd > 0 ? nits[c] / 1000.0 / std::pow(yd / 1000.0, 0.2 / 1.2) : 0.0;
      e[c] = scene <= 1.0 / 12 ? std::sqrt(3 * scene)
                               : 0.17883277 * std::log(12 * scene - 0.28466892) + 0.55991073;
    }
    yp[i] = 0.2627 * e[0] + 0.6780 * e[1] + 0.0593 * e[2];
    cb[i] = (e[2] - yp[i]) / 1.8814;
    cr[i] = (e[0] - yp[i]) / 1.4746;
  }
  std::string out(std::size_t(w) * h * 3, '\0'); // 10-bit luma plane and two quarter planes
  auto put = [&out](std::size_t at, double v) {
    const auto code = std::uint16_t(std::clamp(std::lround(v), 0L, 1023L));
    out[at * 2] = char(code & 0xff);
    out[at * 2 + 1] = char(code >> 8);
  };
  for (std::size_t i = 0; i < yp.size(); ++i)
    put(i, 64 + 876 * yp[i]);
  const std::size_t luma = yp.size(), quarter = luma / 4;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      const std::size_t a = std::size_t(2 * y) * w + 2 * x, b = a + std::size_t(w);
      const std::size_t at = std::size_t(y) * (w / 2) + x;
      put(luma + at, 512 + 896 * (cb[a] + cb[a + 1] + cb[b] + cb[b + 1]) / 4);
      put(luma + quarter + at, 512 + 896 * (cr[a] + cr[a + 1] + cr[b] + cr[b + 1]) / 4);
    }
  return out;
}

} // namespace pattern

// Makes (once, in folder) the pattern coded as given, whole seconds of lossless HEVC in
// Matroska; empty when a step failed. The standard-range white goes to the HDR reference white
// (203 cd/m2), as HDR productions place it.
inline std::string PatternVideo(const std::string& folder, PatternCoding coding, int seconds)
{
  const std::string png = MakeMediaFile(folder, "hdr_pattern.png", pattern::PictureArgs());
  if (png.empty()) return {};
  const std::string length = " -t " + std::to_string(seconds) + " ";
  const std::string still = "-loop 1 -framerate 25 -i '" + png + "'" + length;
  const std::string from = "-vf zscale=tin=bt709:pin=bt709:min=gbr:rin=full:r=limited:d=none:npl=203:";
  const std::string name = "hdr_pattern_" + std::to_string(seconds) + "s";
  switch (coding) {
  case PatternCoding::Sdr:
    return MakeMediaFile(folder, name + "_sdr.mkv",
                         still + from + "t=bt709:p=bt709:m=bt709,format=yuv420p " + pattern::kHevc +
                             "colorprim=bt709:transfer=bt709:colormatrix=bt709' -color_primaries bt709 "
                             "-color_trc bt709 -colorspace bt709 -f matroska");
  case PatternCoding::Pq:
  case PatternCoding::PqToWhite: {
    const bool to_white = coding == PatternCoding::PqToWhite;
    return MakeMediaFile(
        folder, name + (to_white ? "_pq_to_white.mkv" : "_pq.mkv"),
        still + from + "t=smpte2084:p=2020:m=2020_ncl,format=yuv420p10le " + pattern::kHevc +
            "hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
            "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=" +
            (to_white ? "203,100" : "1000,400") +
            "' -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -f matroska");
  }
  case PatternCoding::Hlg: {
    const std::string rgb =
        MakeMediaFile(folder, "hdr_pattern.rgb", "-i '" + png + "' -f rawvideo -pix_fmt rgb24");
    const auto bytes = rgb.empty() ? std::vector<std::uint8_t>() : ReadFileBytes(rgb);
    if (bytes.size() != std::size_t(kPatternW) * kPatternH * 3) return {};
    const std::string frame = MakeTextFile(folder, "hdr_pattern_hlg.yuv", pattern::HlgFrame(bytes));
    if (frame.empty()) return {};
    return MakeMediaFile(folder, name + "_hlg.mkv",
                         "-f rawvideo -pix_fmt yuv420p10le -s 1280x720 -framerate 25 -stream_loop -1 -i '" +
                             frame + "'" + length + pattern::kHevc +
                             "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc' -color_primaries "
                             "bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -f matroska");
  }
  }
  return {};
}

} // namespace qv::test
