#pragma once
// Raw pictures made and scaled by the ffmpeg command-line tool, as independent references.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "picture/picture_base.h"

namespace qv::testmedia {

inline std::string BuildPath(const std::string& name)
{
  return std::string(QV_TEST_BUILD_DIR) + "/" + name;
}

inline bool Run(const std::string& cmd)
{
  return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0;
}

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// One frame of testsrc2 as raw `pix_fmt`, made once per build folder.
inline std::vector<uint8_t> TestSource(int w, int h, const std::string& pix_fmt)
{
  const std::string path =
      BuildPath("p2_testsrc2_" + std::to_string(w) + "x" + std::to_string(h) + "_" + pix_fmt + ".raw");
  if (ReadAll(path).empty()) {
    // Made under a private name and renamed, so test programs running side by side never
    // read a half-written file.
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".part";
    if (Run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
            std::to_string(h) + ":rate=1 -frames:v 1 -pix_fmt " + pix_fmt + " -f rawvideo " + tmp))
      std::rename(tmp.c_str(), path.c_str());
  }
  return ReadAll(path);
}

// The same frame scaled and converted by ffmpeg's scale filter.
inline std::vector<uint8_t> FfmpegScaled(int w, int h, const std::string& pix_fmt, int dw, int dh,
                                         const std::string& dst_fmt, const std::string& flags)
{
  TestSource(w, h, pix_fmt);
  const std::string in =
      BuildPath("p2_testsrc2_" + std::to_string(w) + "x" + std::to_string(h) + "_" + pix_fmt + ".raw");
  const std::string out =
      BuildPath("p2_ref_" + std::to_string(w) + "x" + std::to_string(h) + "_" + pix_fmt + "_" +
                std::to_string(dw) + "x" + std::to_string(dh) + "_" + dst_fmt + "_" + flags + ".raw");
  if (!ReadAll(out).empty()) return ReadAll(out);
  const std::string tmp = out + "." + std::to_string(::getpid()) + ".part";
  if (Run("ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt " + pix_fmt + " -s " + std::to_string(w) + "x" +
          std::to_string(h) + " -i " + in + " -vf scale=" + std::to_string(dw) + ":" + std::to_string(dh) +
          ":flags=" + flags + " -pix_fmt " + dst_fmt + " -f rawvideo " + tmp))
    std::rename(tmp.c_str(), out.c_str());
  return ReadAll(out);
}

// Plane geometry of the 8-bit planar formats the tests use: {width, height} of planes 0..2.
struct PlaneDims
{
  int w[3], h[3];
  int count;
};

inline PlaneDims Planar8Dims(int w, int h, int xs, int ys)
{
  const int cw = -((-w) >> xs), ch = -((-h) >> ys);
  return PlaneDims{{w, cw, cw}, {h, ch, ch}, 3};
}

// Copies tightly packed planes into a picture's planes (which have their own line sizes).
inline void LoadPlanes(const std::vector<uint8_t>& raw, const TQelPictureBase& pic, const PlaneDims& d,
                       const int bytes_per_pixel[3])
{
  size_t at = 0;
  for (int p = 0; p < d.count; ++p) {
    const size_t row = static_cast<size_t>(d.w[p]) * bytes_per_pixel[p];
    for (int y = 0; y < d.h[p]; ++y, at += row)
      std::memcpy(pic.data[p] + static_cast<std::ptrdiff_t>(y) * pic.linesize[p], raw.data() + at, row);
  }
}

inline std::vector<uint8_t> SavePlanes(const TQelPictureBase& pic, const PlaneDims& d,
                                       const int bytes_per_pixel[3])
{
  std::vector<uint8_t> raw;
  for (int p = 0; p < d.count; ++p) {
    const size_t row = static_cast<size_t>(d.w[p]) * bytes_per_pixel[p];
    for (int y = 0; y < d.h[p]; ++y) {
      const uint8_t* r = pic.data[p] + static_cast<std::ptrdiff_t>(y) * pic.linesize[p];
      raw.insert(raw.end(), r, r + row);
    }
  }
  return raw;
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * n / se);
}

} // namespace qv::testmedia
