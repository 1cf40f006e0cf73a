/*
 * Checks the fill methods of a picture buffer by reading single bytes back from its planes. Most
 * tests first set the memory to a known value, fill a rectangle or its surroundings, and then look
 * both at what was written and at neighbours that must keep the old value. The expected numbers
 * follow limited-range YUV, where black is 16, white 235 and neutral chroma 128, except in the
 * full-range J format. The last test saves a picture and reads it back through ffmpeg.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "picture/color_converter.h"
#include "picture/picture_support.h"

namespace qv {
namespace {

using test::OwnedPicture;

// Reads a little-endian word whatever the byte order of the machine: 0xAC, 0x03 gives 940.
uint16_t Word16(const uint8_t* p)
{
  return uint16_t(p[0] | p[1] << 8);
}

TEST(PictureFill, PixelLayoutsOfOneColour)
{
  struct Case
  {
    EPixelFormat fmt;
    uint8_t r, g, b, a;
    std::vector<uint8_t> pixel;
  };
  // Bytes are listed in memory order. Red in RGB565 is 0xF800, stored as 00 F8 little-endian and
  // F8 00 big-endian; in BGR555 it sits in the low five bits, 0x001F. RGB8 keeps red in its top
  // three bits (0xE0), BGR8 blue in its top two (0xC0). Formats without alpha drop the 40.
  const Case cases[] = {
      {PFMT_BGRA32, 10, 20, 30, 40, {30, 20, 10, 40}},
      {PFMT_ARGB32, 10, 20, 30, 40, {40, 10, 20, 30}},
      {PFMT_RGBA32, 10, 20, 30, 40, {10, 20, 30, 40}},
      {PFMT_ABGR32, 10, 20, 30, 40, {40, 30, 20, 10}},
      {PFMT_RGB24, 10, 20, 30, 40, {10, 20, 30}},
      {PFMT_BGR24, 10, 20, 30, 40, {30, 20, 10}},
      {PFMT_RGB565LE, 255, 0, 0, 255, {0x00, 0xF8}},
      {PFMT_BGR555LE, 255, 0, 0, 255, {0x1F, 0x00}},
      {PFMT_RGB565BE, 255, 0, 0, 255, {0xF8, 0x00}},
      {PFMT_RGB8, 255, 0, 0, 255, {0xE0}},
      {PFMT_BGR8, 0, 0, 255, 255, {0xC0}},
      {PFMT_GRAY8, 255, 255, 255, 255, {235}},
      {PFMT_GRAY16LE, 255, 255, 255, 255, {235, 235}},
      {PFMT_Y400A, 0, 0, 0, 77, {16, 77}},
      {PFMT_RGB48LE, 255, 0, 0, 255, {255, 255, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatInfo(c.fmt).name);
    OwnedPicture p(5, 3, c.fmt);
    std::memset(p.data[0], 0x55, size_t(p.buffer_size));
    // Right and bottom are exclusive, so this covers columns 1 to 3 of row 1. The 0x55 bytes to
    // the left, above and to the right show whether the fill spills over.
    p.FillRGB(TRect{1, 1, 4, 2}, c.r, c.g, c.b, c.a);
    for (int x = 1; x < 4; ++x)
      EXPECT_EQ(std::vector<uint8_t>(p.At(0, x, 1), p.At(0, x, 1) + c.pixel.size()), c.pixel) << x;
    EXPECT_EQ(*p.At(0, 0, 1), 0x55);
    EXPECT_EQ(*p.At(0, 1, 0), 0x55);
    EXPECT_EQ(*p.At(0, 4, 1), 0x55);
  }
}

TEST(PictureFill, YuvPlanesAndAlpha)
{
  OwnedPicture p(6, 4, PFMT_YUV420P, true);
  p.FillColor32(Color32(0, 0, 0, 255));
  // At takes picture coordinates for the chroma planes as well: (5, 3) is the last luma pixel and
  // falls in chroma column 2, row 1.
  EXPECT_EQ(*p.At(0, 5, 3), 16);
  EXPECT_EQ(*p.At(1, 5, 3), 128);
  EXPECT_EQ(*p.At(2, 5, 3), 128);
  EXPECT_EQ(*p.At(3, 5, 3), 255);

  OwnedPicture j(4, 2, PFMT_YUVJ420P);
  j.FillRGB(255, 255, 255);
  EXPECT_EQ(*j.At(0, 3, 1), 255);

  // odd widths fill the last chroma column too
  OwnedPicture odd(5, 5, PFMT_YUV420P);
  std::memset(odd.data[0], 0, size_t(odd.buffer_size));
  odd.FillRGB(255, 0, 0);
  // Five columns need three chroma columns, and x = 4 falls in the third. Rounding 5 / 2 down
  // would leave the 0 from the memset here.
  EXPECT_EQ(*odd.At(2, 4, 4), 240);

  OwnedPicture nv(4, 2, PFMT_NV12), yuyv(4, 1, PFMT_YUYV422);
  nv.FillRGB(255, 0, 0);
  // NV12 interleaves U and V, so bytes 2 and 3 are the second pair: 90 and 240 for red.
  EXPECT_EQ(nv.data[1][2], 90);
  EXPECT_EQ(nv.data[1][3], 240);
  yuyv.FillRGB(255, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(yuyv.data[0], yuyv.data[0] + 4), (std::vector<uint8_t>{81, 90, 81, 240}));

  OwnedPicture y10(4, 2, PFMT_YUV420P10LE);
  y10.FillRGB(255, 255, 255);
  // Ten-bit codes are the eight-bit ones times four: 235 becomes 940 and 128 becomes 512.
  EXPECT_EQ(Word16(y10.At(0, 3, 1)), 235 << 2);
  EXPECT_EQ(Word16(y10.At(1, 3, 1)), 128 << 2);

  // FillYUV goes through RGB and comes back to the same codes
  OwnedPicture q(2, 2, PFMT_YUV420P);
  q.FillYUV(16, 128, 128, 255, false);
  EXPECT_EQ(*q.At(0, 1, 1), 16);
  q.FillColor(0x0000FF); // 0x00BBGGRR: red
  EXPECT_EQ(*q.At(0, 1, 1), 81);
}

TEST(PictureFill, AlphaOnly)
{
  OwnedPicture bgra(3, 2, PFMT_BGRA32);
  bgra.FillRGB(1, 2, 3, 4);
  bgra.FillAlpha(TRect{1, 0, 3, 1}, 200);
  EXPECT_EQ(std::vector<uint8_t>(bgra.At(0, 0, 0), bgra.At(0, 0, 0) + 12),
            (std::vector<uint8_t>{3, 2, 1, 4, 3, 2, 1, 200, 3, 2, 1, 200}));
  OwnedPicture argb(1, 1, PFMT_ARGB32);
  argb.FillRGB(1, 2, 3, 4);
  argb.FillAlpha(9);
  EXPECT_EQ(argb.data[0][0], 9);

  // With no alpha plane, FillAlpha must change nothing, least of all the luma.
  OwnedPicture plain(4, 2, PFMT_YUV420P);
  std::memset(plain.data[0], 7, size_t(plain.buffer_size));
  plain.FillAlpha(0);
  EXPECT_EQ(plain.data[0][0], 7);

  OwnedPicture pal(2, 2, PFMT_PAL8);
  std::memset(pal.data[0], 7, size_t(pal.buffer_size));
  pal.FillAlpha(0); // the palette is not an alpha plane
  EXPECT_EQ(pal.data[1][3], 7);
}

TEST(PictureFill, PaddingLeavesTheInsideAlone)
{
  OwnedPicture p(8, 6, PFMT_YUV420P, true);
  std::memset(p.data[0], 1, size_t(p.buffer_size));
  // The alpha plane is set separately, over its own line size and all six rows, so the later
  // checks for 1 have a known start.
  std::memset(p.data[3], 1, size_t(p.linesize[3]) * 6);
  // The inside is the whole picture here, so no padding is left to fill.
  p.FillPaddingRGB(p.GetBoundsRect(), 255, 255, 255);
  EXPECT_EQ(*p.At(0, 0, 0), 1);
  EXPECT_EQ(*p.At(1, 0, 0), 1);

  const TRect inside{2, 2, 6, 4};
  p.FillPaddingRGB(inside, 255, 255, 255, 90);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in = x >= 2 && x < 6 && y >= 2 && y < 4;
      EXPECT_EQ(*p.At(0, x, y), in ? 1 : 235) << x << "," << y;
      EXPECT_EQ(*p.At(3, x, y), in ? 1 : 90) << x << "," << y;
    }
  EXPECT_EQ(*p.At(1, 2, 2), 1);
  EXPECT_EQ(*p.At(1, 0, 2), 128);

  // an odd edge keeps the chroma it shares with the picture
  OwnedPicture q(8, 6, PFMT_YUV420P);
  std::memset(q.data[0], 1, size_t(q.buffer_size));
  q.FillPaddingColor32(TRect{3, 2, 8, 6}, Color32(0, 0, 0));
  // Luma column 2 lies outside the rectangle and is filled, although the chroma block it shares
  // with column 3 is kept.
  EXPECT_EQ(*q.At(0, 2, 3), 16);
  EXPECT_EQ(*q.At(1, 2, 3), 1); // block of columns 2-3 straddles the edge
  EXPECT_EQ(*q.At(1, 0, 3), 128);

  OwnedPicture r(4, 4, PFMT_BGRA32);
  std::memset(r.data[0], 0, size_t(r.buffer_size));
  r.FillPaddingRGB(TRect{1, 1, 3, 3}, 9, 8, 7, 6);
  // In row 1, pixel 0 is padding and pixel 1 is the first one inside, still zero.
  EXPECT_EQ(std::vector<uint8_t>(r.At(0, 0, 1), r.At(0, 0, 1) + 8),
            (std::vector<uint8_t>{7, 8, 9, 6, 0, 0, 0, 0}));
}

// The dump is a 32-bit bitmap that ffmpeg reads back to the same pixels.
TEST(PictureFill, SaveToFileWritesABitmap)
{
  OwnedPicture p(5, 3, PFMT_YUV420P);
  p.FillRGB(255, 255, 255);
  // The black block has even sides at an even origin, so it covers one whole chroma block and
  // shares none with the white area.
  p.FillRGB(TRect{0, 0, 2, 2}, 0, 0, 0);
  // The process id in the name keeps parallel runs from writing the same file.
  const std::string path = test::ScratchPath("dump" + std::to_string(::getpid())) + ".bmp";
  p.SaveToFile(path);
  const std::string raw = path + ".raw";
  ASSERT_TRUE(test::RunFfmpeg("-i \"" + path + "\" -pix_fmt bgra -f rawvideo \"" + raw + "\""));
  std::ifstream f(raw, std::ios::binary);
  const std::vector<uint8_t> px((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(px.size(), size_t(5 * 3 * 4));
  EXPECT_EQ(px[0], 0);                     // (0, 0) black
  // Byte (2 * 5 + 4) * 4 + 1 = 57 is the green channel of the last pixel.
  EXPECT_EQ(px[(2 * 5 + 4) * 4 + 1], 255); // (4, 2) white
  std::remove(path.c_str());
  std::remove(raw.c_str());

  const std::string none = path + ".none.bmp";
  OwnedPicture gray(2, 2, PFMT_GRAY8); // no converter to 32 bits: nothing is written
  gray.SaveToFile(none);
  EXPECT_FALSE(std::ifstream(none).good());
}

} // namespace
} // namespace qv
