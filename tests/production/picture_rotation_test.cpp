/*
 * Checks RotatePicture on small synthetic frames whose samples encode their own position, so a
 * misplaced sample shows up as a wrong value. One test builds such a frame, turns it and looks up
 * each source sample at the place the turn should have moved it to. The other passes unsupported
 * formats and angles and expects a refusal that leaves the output frame's width untouched.
 */
#include "picture/rotate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace qv {
namespace {

struct FrameFree
{
  // av_frame_free wants the address of a pointer so that it can null it; here that is the local
  // copy, and the frame's buffer references go with it.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A picture whose every sample tells its plane and place: plane * 10000 + y * 100 + x.
FramePtr Numbered(AVPixelFormat format, int width, int height)
{
  FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  f->sample_aspect_ratio = AVRational{4, 3};
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // comp[0].step is the distance in bytes between luma samples, so 2 means samples stored in
  // 16-bit words, as in the 10-bit format.
  const bool wide = d->comp[0].step == 2;
  for (int p = 0; p < 3; ++p) {
    // Chroma sizes round up: a 7x5 picture in 4:2:0 has 4x3 chroma planes.
    const int w = p ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
    const int h = p ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows are found through linesize, which counts bytes and may exceed the visible width.
        std::uint8_t* line = f->data[p] + y * f->linesize[p];
        const int v = p * 10000 + y * 100 + x;
        if (wide)
          reinterpret_cast<std::uint16_t*>(line)[x] = std::uint16_t(v);
        else
          line[x] = std::uint8_t(v);
      }
  }
  return f;
}

int Sample(const AVFrame& f, int plane, int x, int y)
{
  const std::uint8_t* line = f.data[plane] + y * f.linesize[plane];
  return av_pix_fmt_desc_get(AVPixelFormat(f.format))->comp[0].step == 2
             ? reinterpret_cast<const std::uint16_t*>(line)[x]
             : line[x];
}

// Every sample of every plane lands where a clockwise turn puts it, odd sizes' last chroma
// samples included; a quarter turn swaps the size and the pixel shape.
TEST(PictureRotationTest, TurnsEveryPlaneClockwise)
{
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV444P})
    for (int degrees : {90, 180, 270}) {
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(degrees));
      const int width = 7, height = 5;
      FramePtr in = Numbered(format, width, height);
      ASSERT_TRUE(in);
      FramePtr out(av_frame_alloc());
      ASSERT_TRUE(RotatePicture(*in, degrees, *out));
      const bool quarter = degrees != 180;
      EXPECT_EQ(out->width, quarter ? height : width);
      EXPECT_EQ(out->height, quarter ? width : height);
      EXPECT_EQ(out->sample_aspect_ratio.num, quarter ? 3 : 4);
      EXPECT_EQ(out->sample_aspect_ratio.den, quarter ? 4 : 3);
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
      // Numbered cuts values to the sample's storage size, so the expectation is cut alike: plane
      // 1 at 3,2 gives 10203, stored as 219 in 8 bits.
      const int mask = d->comp[0].step == 2 ? 0xFFFF : 0xFF;
      for (int p = 0; p < 3; ++p) {
        const int w = p ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
        const int h = p ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // In a 4x3 chroma plane, sample 3,2 goes to 0,3 at 90 degrees, 0,0 at 180 and 2,0 at
            // 270.
            const int ox = degrees == 90 ? h - 1 - y : degrees == 180 ? w - 1 - x : y;
            const int oy = degrees == 90 ? x : degrees == 180 ? h - 1 - y : w - 1 - x;
            ASSERT_EQ(Sample(*out, p, ox, oy), (p * 10000 + y * 100 + x) & mask)
                << "plane " << p << " at " << x << "," << y;
          }
      }
    }
}

// Formats a turn cannot keep as they are, and angles that are no quarter turn, are left alone.
TEST(PictureRotationTest, RefusesWhatItCannotTurn)
{
  FramePtr out(av_frame_alloc());
  FramePtr nv12 = Numbered(AV_PIX_FMT_YUV420P, 8, 4);
  // Only the format tag changes; the buffers stay three-plane, so the refusal has to come from the
  // format.
  nv12->format = AV_PIX_FMT_NV12;
  EXPECT_FALSE(RotatePicture(*nv12, 90, *out));
  FramePtr packed(av_frame_alloc());
  packed->format = AV_PIX_FMT_RGB24;
  packed->width = 4;
  packed->height = 4;
  ASSERT_GE(av_frame_get_buffer(packed.get(), 0), 0);
  EXPECT_FALSE(RotatePicture(*packed, 90, *out));
  // 4:2:2 halves chroma in width only, and a quarter turn would leave it halved in height instead.
  FramePtr yuv422 = Numbered(AV_PIX_FMT_YUV422P, 8, 4);
  EXPECT_FALSE(RotatePicture(*yuv422, 270, *out));
  FramePtr yuv420 = Numbered(AV_PIX_FMT_YUV420P, 8, 4);
  EXPECT_FALSE(RotatePicture(*yuv420, 45, *out));
  EXPECT_FALSE(RotatePicture(*yuv420, 0, *out));
  // A fresh frame has width 0, so this one check covers all the refusals above.
  EXPECT_EQ(out->width, 0);
}

} // namespace
} // namespace qv
