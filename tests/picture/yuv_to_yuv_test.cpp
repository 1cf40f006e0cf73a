/*
 * Converts between YUV layouts and checks the planes that come out. Small pictures with
 * hand-picked samples go through test::ConvertAll, and the expected values follow from averaging,
 * repeating or range narrowing. Chroma resampling, full-range sources, the alpha plane and odd
 * sizes are each tested apart.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "picture/color_converter.h"
#include "picture/picture_support.h"

namespace qv {
namespace {

using test::OwnedPicture;

// Copies the given lines to the top of a plane, at most rows of them. A line must fit the plane's
// width; samples it does not cover keep their value.
void SetPlane(OwnedPicture& p, int plane, int rows, std::initializer_list<std::vector<uint8_t>> lines)
{
  int r = 0;
  for (const auto& l : lines) {
    if (r >= rows) break;
    std::memcpy(p.data[plane] + r++ * p.linesize[plane], l.data(), l.size());
  }
}

TEST(YuvToYuv, ChromaResampling)
{
  // 4:2:2, chroma lines (10, 20) above (30, 41): vertical average, truncated
  OwnedPicture s422(4, 2, PFMT_YUV422P), d(4, 2, PFMT_YUV420P);
  SetPlane(s422, 1, 2, {{10, 20}, {30, 41}});
  SetPlane(s422, 2, 2, {{10, 20}, {30, 41}});
  ASSERT_TRUE(test::ConvertAll(s422, d));
  // (10 + 30) / 2 is 20, and (20 + 41) / 2 = 30.5 drops to 30.
  EXPECT_EQ(d.data[1][0], 20);
  EXPECT_EQ(d.data[1][1], 30);

  // 4:4:4 block (1, 2 / 3, 5) gives 2
  OwnedPicture s444(2, 2, PFMT_YUV444P), d2(2, 2, PFMT_YUV420P);
  SetPlane(s444, 1, 2, {{1, 2}, {3, 5}});
  SetPlane(s444, 2, 2, {{1, 2}, {3, 5}});
  ASSERT_TRUE(test::ConvertAll(s444, d2));
  // The sum is 11, and 11 / 4 = 2.75 is cut to 2, not rounded to 3.
  EXPECT_EQ(d2.data[1][0], 2);

  // 4:1:0: one sample covers two destination samples in two lines
  OwnedPicture s410(4, 4, PFMT_YUV410P), d3(4, 4, PFMT_YUV420P);
  s410.data[1][0] = 77, s410.data[2][0] = 99;
  ASSERT_TRUE(test::ConvertAll(s410, d3));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(d3.data[1][y * d3.linesize[1] + x], 77);
      EXPECT_EQ(d3.data[2][y * d3.linesize[2] + x], 99);
    }

  // NV21 holds V first
  OwnedPicture nv21(2, 2, PFMT_NV21), d4(2, 2, PFMT_YUV420P);
  // The first byte of the pair must end up in plane 2 and the second in plane 1.
  nv21.data[1][0] = 200, nv21.data[1][1] = 60;
  ASSERT_TRUE(test::ConvertAll(nv21, d4));
  EXPECT_EQ(d4.data[1][0], 60);
  EXPECT_EQ(d4.data[2][0], 200);
}

TEST(YuvToYuv, FullRangeSourcesAreNarrowed)
{
  OwnedPicture src(4, 2, PFMT_YUVJ420P), dst(4, 2, PFMT_YUV420P);
  SetPlane(src, 0, 2, {{0, 255, 128, 1}, {0, 255, 128, 1}});
  SetPlane(src, 1, 1, {{0, 255}});
  SetPlane(src, 2, 1, {{128, 128}});
  ASSERT_TRUE(test::ConvertAll(src, dst));
  // Luma becomes 16 + y * 219 / 255, rounded: 128 gives 125.9 and so 126, and 1 gives 16.9 and so
  // 17.
  EXPECT_EQ(std::vector<uint8_t>(dst.data[0], dst.data[0] + 4), (std::vector<uint8_t>{16, 235, 126, 17}));
  EXPECT_EQ(dst.data[1][0], 16);
  // Chroma is scaled by 224 / 255 around 128, so 255 gives 239.6 and is rounded to 240.
  EXPECT_EQ(dst.data[1][1], 240);
  EXPECT_EQ(dst.data[2][0], 128);
}

TEST(YuvToYuv, AlphaPlane)
{
  OwnedPicture with(2, 2, PFMT_YUVJ420P, true), without(2, 2, PFMT_YUV422P), dst(2, 2, PFMT_YUV420P, true);
  SetPlane(with, 3, 2, {{0, 77}, {255, 3}});
  ASSERT_TRUE(test::ConvertAll(with, dst));
  // Narrowing like luma would have made this 82.
  EXPECT_EQ(dst.At(3, 1, 0)[0], 77); // copied, not range-converted
  EXPECT_EQ(dst.At(3, 0, 1)[0], 255);
  ASSERT_TRUE(test::ConvertAll(without, dst));
  // The pixel held 3 after the first conversion; a source without alpha must overwrite it with
  // 255.
  EXPECT_EQ(dst.At(3, 1, 1)[0], 255);
}

// An odd stripe that ends the picture converts its last line and the chroma under it.
TEST(YuvToYuv, OddHeightsAndWidthsAreConverted)
{
  OwnedPicture src(3, 3, PFMT_YUV444P), dst(3, 3, PFMT_YUV420P);
  // Each line of a plane has its own value: luma 50 to 52, then 60 to 62 and 70 to 72 for chroma,
  // so a result tells which lines went into it.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 3; ++y)
      std::memset(src.data[p] + y * src.linesize[p], 50 + 10 * p + y, 3);
  std::memset(dst.data[0], 0, size_t(dst.buffer_size));
  ASSERT_TRUE(test::ConvertAll(src, dst));
  EXPECT_EQ(*dst.At(0, 2, 2), 52);
  EXPECT_EQ(*dst.At(1, 2, 2), 62); // the bottom block has one line
  EXPECT_EQ(*dst.At(2, 2, 0), 70); // (70 + 70 + 71 + 71) / 4
}

} // namespace
} // namespace qv
