/*
 * Converts tiny palette pictures to YUV and compares single samples with values worked out by
 * hand. Each test clears the palette in data[1], sets the entries it needs, writes indices into
 * data[0] and then converts. The cases cover limited and full range, alpha taken from the entries,
 * index masking, and planar and packed destinations.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "picture/color_converter.h"
#include "picture/picture_support.h"

namespace qv {
namespace {

using test::OwnedPicture;

void SetEntry(OwnedPicture& p, int i, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
  // FFmpeg's layout: one native 0xAARRGGBB word per entry
  const uint32_t argb = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
  std::memcpy(p.data[1] + 4 * i, &argb, 4);
}

TEST(PaletteToYuv, EntriesBlocksAndAlpha)
{
  OwnedPicture src(2, 2, PFMT_PAL8), dst(2, 2, PFMT_YUV420P, true);
  std::memset(src.data[1], 0, 1024);
  SetEntry(src, 0, 0, 0, 0, 0);
  SetEntry(src, 1, 255, 255, 255, 255);
  src.data[0][0] = 0, src.data[0][1] = 1;
  // Both rows hold indices 0 and 1, so the single chroma sample covers two black and two white
  // pixels and stays neutral at 128.
  src.At(0, 0, 1)[0] = 0, src.At(0, 1, 1)[0] = 1;
  ASSERT_TRUE(test::ConvertAll(src, dst));
  EXPECT_EQ(*dst.At(0, 0, 0), 16);
  EXPECT_EQ(*dst.At(0, 1, 0), 235);
  EXPECT_EQ(*dst.At(3, 0, 0), 0);
  EXPECT_EQ(*dst.At(3, 1, 1), 255);
  EXPECT_EQ(dst.data[1][0], 128);
  EXPECT_EQ(dst.data[2][0], 128);

  // The full-range format keeps red's luma at 0.299 * 255, about 76; V would come to about 255.5
  // and is held at 255.
  OwnedPicture full(2, 2, PFMT_YUVJ420P);
  SetEntry(src, 0, 255, 0, 0, 255);
  SetEntry(src, 1, 255, 0, 0, 255);
  ASSERT_TRUE(test::ConvertAll(src, full));
  EXPECT_EQ(*full.At(0, 0, 0), 76);
  EXPECT_EQ(full.data[2][0], 255);
}

TEST(PaletteToYuv, SmallPalettesMaskTheirIndices)
{
  OwnedPicture src(2, 1, PFMT_PAL2), dst(2, 1, PFMT_YUV444P, true);
  // Four entries of four bytes make the whole palette, so clearing more would run past it.
  std::memset(src.data[1], 0, 16);
  SetEntry(src, 2, 255, 255, 255, 200);
  src.data[0][0] = 2, src.data[0][1] = 6; // 6 & 3 = 2
  ASSERT_TRUE(test::ConvertAll(src, dst));
  EXPECT_EQ(*dst.At(0, 0, 0), 235);
  EXPECT_EQ(*dst.At(0, 1, 0), 235);
  EXPECT_EQ(*dst.At(3, 1, 0), 200);
}

TEST(PaletteToYuv, Destinations)
{
  OwnedPicture src(2, 2, PFMT_PAL4);
  std::memset(src.data[1], 0, 64);
  SetEntry(src, 3, 255, 0, 0, 99);
  std::memset(src.data[0], 3, size_t(src.linesize[0]) * 2);
  OwnedPicture ayuv(2, 2, PFMT_AYUV), yuv422(2, 2, PFMT_YUV422P);
  ASSERT_TRUE(test::ConvertAll(src, ayuv));
  // Bytes lie in the order A, Y, U, V; opaque or not, red gives 81, 90, 240 in limited range, and
  // 99 is the entry's own alpha.
  EXPECT_EQ(std::vector<uint8_t>(ayuv.data[0], ayuv.data[0] + 4), (std::vector<uint8_t>{99, 81, 90, 240}));
  ASSERT_TRUE(test::ConvertAll(src, yuv422));
  EXPECT_EQ(*yuv422.At(0, 1, 1), 81);
  EXPECT_EQ(*yuv422.At(2, 1, 1), 240);
  EXPECT_FALSE(TColorConverters::Serves(PFMT_YUVPAL8, PFMT_YUV420P));
}

} // namespace
} // namespace qv
