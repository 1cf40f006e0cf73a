// Picture quality of the DVD down-conversion, plane by plane, against ffmpeg's scale filter on
// frames with strong colour edges: a chroma phase or matrix error shows in U and V first.
#include "picture/scaler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "scaler_media.h"

namespace qv {
namespace {

// One frame of a lavfi source as raw yuv420p, made once per build folder.
std::vector<uint8_t> LavfiFrame(const std::string& source, int w, int h)
{
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string path = testmedia::BuildPath("q_" + source + "_" + size + "_yuv420p.raw");
  if (testmedia::ReadAll(path).empty()) {
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".part";
    if (testmedia::Run("ffmpeg -nostdin -y -v error -f lavfi -i " + source + "=size=" + size +
                       ":rate=1 -frames:v 1 -pix_fmt yuv420p -f rawvideo " + tmp))
      std::rename(tmp.c_str(), path.c_str());
  }
  return testmedia::ReadAll(path);
}

std::vector<uint8_t> FfmpegFrame(const std::string& source, int w, int h, int dw, int dh,
                                 const std::string& flags)
{
  const std::string in = testmedia::BuildPath("q_" + source + "_" + std::to_string(w) + "x" +
                                              std::to_string(h) + "_yuv420p.raw");
  const std::string out =
      testmedia::BuildPath("q_" + source + "_" + std::to_string(w) + "x" + std::to_string(h) + "_to_" +
                           std::to_string(dw) + "x" + std::to_string(dh) + "_" + flags + ".raw");
  if (testmedia::ReadAll(out).empty()) {
    const std::string tmp = out + "." + std::to_string(::getpid()) + ".part";
    if (testmedia::Run("ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) +
                       "x" + std::to_string(h) + " -i " + in + " -vf scale=" + std::to_string(dw) + ":" +
                       std::to_string(dh) + ":flags=" + flags + " -pix_fmt yuv420p -f rawvideo " + tmp))
      std::rename(tmp.c_str(), out.c_str());
  }
  return testmedia::ReadAll(out);
}

struct Planes420
{
  std::vector<uint8_t> bytes;
  PlaneView view;
  int w, h;
  Planes420(int w_, int h_, std::vector<uint8_t> content = {}) : w(w_), h(h_)
  {
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
    bytes = std::move(content);
    bytes.resize(static_cast<size_t>(size) + 64);
    int ls[4];
    av_image_fill_arrays(view.data, ls, bytes.data(), AV_PIX_FMT_YUV420P, w, h, 1);
    for (int i = 0; i < 4; ++i)
      view.linesize[i] = ls[i];
  }
  size_t PlaneSize(int p) const { return p ? size_t(w / 2) * (h / 2) : size_t(w) * h; }
  size_t PlaneOffset(int p) const { return p == 0 ? 0 : p == 1 ? PlaneSize(0) : PlaneSize(0) + PlaneSize(1); }
};

// The modes that match a library filter must follow it in every plane: a chroma phase or
// chroma-kernel error would leave luma intact and show in U and V at the colour edges.
TEST(ScalerQuality, DvdReductionMatchesLibraryPlaneByPlane)
{
  const struct
  {
    EScaler mode;
    const char* flags;
  } modes[] = {
      {SCALER_QEL_LINEAR, "bilinear+accurate_rnd+full_chroma_int"},
      {SCALER_QEL_CUBIC, "bicubic+accurate_rnd+full_chroma_int"},
      {SCALER_QEL_LANCZOS, "lanczos+accurate_rnd+full_chroma_int"},
  };
  const struct
  {
    int sw, sh, dw, dh;
  } sizes[] = {{1280, 720, 720, 576}, {1920, 1080, 720, 480}};
  for (const char* source : {"smptehdbars", "testsrc2"})
    for (const auto& z : sizes)
      for (const auto& m : modes) {
        SCOPED_TRACE(std::string(source) + " " + std::to_string(z.sw) + "x" + std::to_string(z.sh) + " " +
                     m.flags);
        Planes420 in(z.sw, z.sh, LavfiFrame(source, z.sw, z.sh));
        const auto want = FfmpegFrame(source, z.sw, z.sh, z.dw, z.dh, m.flags);
        ASSERT_EQ(want.size() + 64, Planes420(z.dw, z.dh).bytes.size()) << "ffmpeg reference missing";
        TQelScaler scaler(z.sw, z.sh, PFMT_YUV420P, z.dw, z.dh, PFMT_YUV420P, m.mode, 3);
        ASSERT_TRUE(scaler.Initialized());
        Planes420 out(z.dw, z.dh);
        scaler.scale(&in.view, &out.view);
        for (int p = 0; p < 3; ++p)
          EXPECT_GE(testmedia::Psnr(out.bytes.data() + out.PlaneOffset(p), want.data() + out.PlaneOffset(p),
                                    out.PlaneSize(p)),
                    40.0)
              << "plane " << p;
      }
}

} // namespace
} // namespace qv
