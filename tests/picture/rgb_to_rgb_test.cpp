/*
 * Converts tiny pictures between RGB layouts and compares the raw bytes. Repack sends a single
 * pixel through test::ConvertAll and returns the packed result, which serves both the table of
 * fixed byte patterns and the round trips through low-depth formats. Palettes are tested apart
 * with pictures of their own, because their colours live in a second plane.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "picture/color_converter.h"
#include "picture/picture_support.h"

namespace qv {
namespace {

using test::OwnedPicture;

// Returns an empty vector when the conversion is refused, so callers see a mismatch instead of
// stale bytes. The pixel bytes must fit the first line of a 1x1 picture in the source format.
std::vector<uint8_t> Repack(EPixelFormat from, const std::vector<uint8_t>& pixel, EPixelFormat to,
                            size_t out_bytes)
{
  OwnedPicture src(1, 1, from), dst(1, 1, to);
  std::memcpy(src.data[0], pixel.data(), pixel.size());
  if (!test::ConvertAll(src, dst)) return {};
  return std::vector<uint8_t>(dst.data[0], dst.data[0] + out_bytes);
}

TEST(RgbToRgb, ByteOrdersAndPacking)
{
  struct Case
  {
    EPixelFormat from;
    std::vector<uint8_t> in;
    EPixelFormat to;
    std::vector<uint8_t> out;
  };
  // Bytes in memory order, with four different values so that any swapped channel shows. Written
  // as BGRA this becomes 30, 20, 10, 255.
  const std::vector<uint8_t> argb = {255, 10, 20, 30};
  // Little-endian words appear low byte first: pure red in 5:6:5 is 0xF800, stored as 00 F8.
  // Sixteen-bit channels are scaled rather than cut: 0xFF00 / 257 is 254.0, hence 254 where the
  // high byte alone would give 255. Sources without alpha yield 255 in that place.
  const Case cases[] = {
      {PFMT_ARGB32, argb, PFMT_ABGR32, {255, 30, 20, 10}},
      {PFMT_ARGB32, argb, PFMT_BGRA32, {30, 20, 10, 255}},
      {PFMT_ARGB32, argb, PFMT_RGBA32, {10, 20, 30, 255}},
      {PFMT_ARGB32, argb, PFMT_RGB24, {10, 20, 30}},
      {PFMT_ARGB32, argb, PFMT_BGR24, {30, 20, 10}},
      {PFMT_ARGB32, {77, 10, 20, 30}, PFMT_BGRA32, {30, 20, 10, 77}},
      {PFMT_RGB24, {10, 20, 30}, PFMT_BGRA32, {30, 20, 10, 255}},
      {PFMT_RGB24, {10, 20, 30}, PFMT_ARGB32, {255, 10, 20, 30}},
      {PFMT_RGB24, {10, 20, 30}, PFMT_BGR24, {30, 20, 10}},
      {PFMT_RGB24, {255, 0, 0}, PFMT_RGB565LE, {0x00, 0xF8}},
      {PFMT_BGRA32, {0, 0, 255, 255}, PFMT_BGR565LE, {0x1F, 0x00}},
      {PFMT_RGB24, {255, 0, 0}, PFMT_RGB555LE, {0x00, 0x7C}},
      {PFMT_RGB24, {255, 0, 0}, PFMT_RGB555BE, {0x7C, 0x00}},
      {PFMT_RGB555LE, {0xFF, 0x7F}, PFMT_BGRA32, {255, 255, 255, 255}},
      {PFMT_RGB555LE, {0xFF, 0x7F}, PFMT_ARGB32, {255, 255, 255, 255}},
      {PFMT_RGB565LE, {0x00, 0xF8}, PFMT_RGB24, {255, 0, 0}},
      {PFMT_RGB48LE, {0xFF, 0xFF, 0x80, 0x80, 0x00, 0xFF}, PFMT_BGRA32, {254, 128, 255, 255}},
      {PFMT_RGB24, {255, 255, 0}, PFMT_RGB48BE, {255, 255, 255, 255, 0, 0}},
      {PFMT_RGB8, {0xE0}, PFMT_RGB24, {255, 0, 0}}, // red in the top three bits
      {PFMT_BGR8, {0xC0}, PFMT_RGB24, {0, 0, 255}}, // blue in the top two bits
      {PFMT_RGB4_BYTE, {0x08}, PFMT_RGB24, {255, 0, 0}},
      {PFMT_RGB4, {0x81}, PFMT_RGB24, {255, 0, 0}}, // first pixel in the high nibble
      {PFMT_BGRA32, {30, 20, 10, 99}, PFMT_BGRA32, {30, 20, 10, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatInfo(c.from).name) + " -> " + FormatInfo(c.to).name);
    EXPECT_EQ(Repack(c.from, c.in, c.to, c.out.size()), c.out);
  }
}

// 3:3:2 and 1:2:1 outputs keep their fields where the readers expect them.
TEST(RgbToRgb, LowDepthOutputsRoundTrip)
{
  // Only channels at 0 or 255 are used, since these survive even a one-bit field; a middle value
  // would come back changed.
  const uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  for (EPixelFormat f : {PFMT_RGB8, PFMT_BGR8, PFMT_RGB4_BYTE, PFMT_BGR4_BYTE, PFMT_RGB4, PFMT_BGR4,
                         PFMT_RGB444LE, PFMT_BGR444BE, PFMT_BGR555BE}) {
    SCOPED_TRACE(FormatInfo(f).name);
    for (const auto& c : colours) {
      // Bits are rounded up to whole bytes, so a 4-bit format still returns one byte and a 15-bit
      // format two.
      const auto packed = Repack(PFMT_RGB24, {c[0], c[1], c[2]}, f, (FormatInfo(f).bpp + 7) / 8);
      ASSERT_FALSE(packed.empty());
      EXPECT_EQ(Repack(f, packed, PFMT_RGB24, 3), (std::vector<uint8_t>{c[0], c[1], c[2]}));
    }
  }
}

TEST(RgbToRgb, PaletteExpansion)
{
  OwnedPicture pal(3, 1, PFMT_PAL8);
  // Entries not set below become transparent black, which is what index 0 must produce, alpha 0
  // included.
  std::memset(pal.data[1], 0, 1024);
  const uint32_t entry5 = 0x80C86432u; // native word: alpha 128, red 200, green 100, blue 50
  // An entry takes four bytes, so entry 5 starts at byte 20.
  std::memcpy(pal.data[1] + 20, &entry5, 4);
  pal.data[0][0] = 5, pal.data[0][1] = 0, pal.data[0][2] = 5;
  OwnedPicture bgra(3, 1, PFMT_BGRA32), rgb(3, 1, PFMT_RGB24);
  ASSERT_TRUE(test::ConvertAll(pal, bgra));
  ASSERT_TRUE(test::ConvertAll(pal, rgb));
  EXPECT_EQ(std::vector<uint8_t>(bgra.data[0], bgra.data[0] + 8),
            (std::vector<uint8_t>{50, 100, 200, 128, 0, 0, 0, 0}));
  // Offset 6 is the third pixel at three bytes each; it uses entry 5 again, and its alpha is
  // dropped.
  EXPECT_EQ(std::vector<uint8_t>(rgb.data[0] + 6, rgb.data[0] + 9), (std::vector<uint8_t>{200, 100, 50}));

  // indices beyond a small palette are masked to its size
  OwnedPicture pal2(2, 1, PFMT_PAL2);
  const uint32_t p2[4] = {0, 0x04010203u, 0x08050607u, 0x0C090A0Bu};
  std::memcpy(pal2.data[1], p2, 16);
  // With four entries the mask is 3, so index 6 reads entry 2, 0x08050607, which is 5, 6, 7, 8 in
  // RGBA order.
  pal2.data[0][0] = 6, pal2.data[0][1] = 1;
  OwnedPicture out(2, 1, PFMT_RGBA32);
  ASSERT_TRUE(test::ConvertAll(pal2, out));
  EXPECT_EQ(std::vector<uint8_t>(out.data[0], out.data[0] + 8),
            (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
}

} // namespace
} // namespace qv
