/*
 * Holds the pixel format table to two outside contracts: ordinals that stored data relies on, and
 * the layouts FFmpeg reports for its own formats. One test pins chosen ordinals and names, the
 * next walks the table and compares each row that names an FFmpeg format with its descriptor, and
 * the last checks the reverse mapping, in which the colour range can change the result.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "picture/color_lines.h"
#include "picture/pixel_format.h"

namespace qv {
namespace {

// Stored tables are indexed by these ordinals: they must never move.
TEST(PixelFormat, OrdinalsAreFixed)
{
  // With 75 entries the last ordinal is 74, so a format inserted in the middle shows up as a
  // shifted value below.
  EXPECT_EQ(PFMT_COUNT, 75);
  EXPECT_EQ(PFMT_YUV420P, 1);
  EXPECT_EQ(PFMT_YUVJ420P, 13);
  EXPECT_EQ(PFMT_BGRA32, 27);
  EXPECT_EQ(PFMT_PAL8, 50);
  EXPECT_EQ(PFMT_DXVA2_VLD, 63);
  EXPECT_EQ(PFMT_YUV420P10BE, 74);
  EXPECT_STREQ(PixelFormatInfos[PFMT_NV12].name, "YUV420 NV12");
  EXPECT_STREQ(PixelFormatInfos[PFMT_RGB4_BYTE].name, "RGB4 BYTE");
  EXPECT_STREQ(PixelFormatInfos[PFMT_PAL2].name, "RGBPAL2");
}

// Every row that names an FFmpeg format must describe the layout FFmpeg's own
// descriptor gives for it.
TEST(PixelFormat, RowsAgreeWithFfmpegDescriptors)
{
  int checked = 0;
  for (int i = 1; i < PFMT_COUNT; ++i) {
    const auto f = EPixelFormat(i);
    const TPixelFormatInformation& fi = PixelFormatInfos[i];
    if (fi.ff_pixfmt == AV_PIX_FMT_NONE) continue;
    SCOPED_TRACE(fi.name);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fi.ff_pixfmt);
    ASSERT_NE(d, nullptr);
    // The mapping has to lead back to the same row, so two rows must not name the same FFmpeg
    // format.
    EXPECT_EQ(AvToPixelFormat(fi.ff_pixfmt), f);
    EXPECT_EQ(fi.pixel_type == PT_HW, (d->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0);
    // Hardware surfaces have no plane layout in memory to compare.
    if (fi.pixel_type == PT_HW) continue;
    ++checked;
    // Both sides are base-2 logarithms: 4:2:0 has shifts 1 and 1, 4:1:1 has 2 and 0.
    EXPECT_EQ(fi.x_chroma_shift, d->log2_chroma_w);
    EXPECT_EQ(fi.y_chroma_shift, d->log2_chroma_h);
    EXPECT_EQ(fi.pixel_type == PT_PALETTE, (d->flags & AV_PIX_FMT_FLAG_PAL) != 0);
    EXPECT_EQ(fi.pixel_type == PT_PLANAR, (d->flags & AV_PIX_FMT_FLAG_PLANAR) != 0);
    if (fi.pixel_type != PT_PALETTE) {
      EXPECT_EQ(fi.color_space == CS_RGB, (d->flags & AV_PIX_FMT_FLAG_RGB) != 0);
    }
    // FFmpeg does not count the palette as a plane
    EXPECT_EQ(fi.nb_planes, av_pix_fmt_count_planes(fi.ff_pixfmt) + (fi.pixel_type == PT_PALETTE ? 1 : 0));
    if (fi.pixel_type == PT_PACKED) {
      // Padding bits count: a 555 RGB pixel has 15 significant bits but fills 16.
      EXPECT_EQ(fi.bpp, av_get_padded_bits_per_pixel(d));
    }
    if (fi.pixel_type == PT_PLANAR) {
      EXPECT_EQ(color::SampleDepth(f), d->comp[0].depth);
      // The step is the distance in bytes between samples of a plane, so a ten-bit sample has
      // depth 10 and step 2.
      EXPECT_EQ(fi.sample_bytes, d->comp[0].step);
    }
    if (fi.color_space == CS_YUVJ) {
      EXPECT_NE(std::string(d->name).find("yuvj"), std::string::npos);
    }
  }
  // Guards against a loop that skips nearly every row and so passes without checking much.
  EXPECT_GT(checked, 50);
}

TEST(PixelFormat, FfmpegFormatsMapByRange)
{
  struct Case
  {
    AVPixelFormat ff;
    AVColorRange range;
    EPixelFormat want;
  };
  // Full range selects the YUVJ twin where one exists, and an unspecified range counts as limited.
  // YUVA420P maps to plain YUV420P, so the format value does not tell that there is alpha. NONE
  // and NB lie just outside FFmpeg's list and test both bounds.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, PFMT_YUV420P},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, PFMT_YUV420P},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, PFMT_YUVJ420P},
      {AV_PIX_FMT_YUV422P, AVCOL_RANGE_JPEG, PFMT_YUVJ422P},
      {AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, PFMT_YUVJ444P},
      {AV_PIX_FMT_YUV440P, AVCOL_RANGE_JPEG, PFMT_YUVJ440P},
      {AV_PIX_FMT_YUV411P, AVCOL_RANGE_JPEG, PFMT_YUVJ411P},
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, PFMT_YUVJ420P},
      {AV_PIX_FMT_YUVA420P, AVCOL_RANGE_MPEG, PFMT_YUV420P},
      {AV_PIX_FMT_NV21, AVCOL_RANGE_JPEG, PFMT_NV21}, // no full-range twin
      {AV_PIX_FMT_GBRP, AVCOL_RANGE_MPEG, PFMT_UNKNOWN},
      {AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, PFMT_UNKNOWN},
      {AV_PIX_FMT_NONE, AVCOL_RANGE_MPEG, PFMT_UNKNOWN},
      {AV_PIX_FMT_NB, AVCOL_RANGE_MPEG, PFMT_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ff);
    EXPECT_EQ(AvToPixelFormat(c.ff, c.range), c.want);
  }
}

} // namespace
} // namespace qv
