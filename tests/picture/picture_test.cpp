/*
 * Checks how TQelPicture takes in subtitle rectangles, bitmaps and other pictures, either by
 * copying and converting them or by mapping their planes. Sources are filled with a few known
 * pixels, and the tests read single bytes back from the planes to catch a wrong channel order,
 * lost alpha or a mixed-up palette. They also check ownership: an assigned picture has its own
 * buffer, while a mapped one shares the planes of its source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "picture/picture.h"

namespace qv {
namespace {

// A subtitle rectangle as FFmpeg's decoders hand it over: one byte per index and a
// palette of native 0xAARRGGBB words.
struct SubRect
{
  // Value-initialised, so the fields that the constructor leaves alone are zero or null.
  AVSubtitleRect rect{};
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;
  // The pixels start at index 1 and the palette starts fully transparent. The rectangle points
  // into both vectors, so neither may be resized afterwards, and a copied SubRect would still
  // point at the original's storage.
  SubRect(int w, int h, int colours) : indices(size_t(w) * h, 1), palette(size_t(colours), 0)
  {
    rect.w = w;
    rect.h = h;
    rect.nb_colors = colours;
    rect.data[0] = indices.data();
    rect.linesize[0] = w;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette.data());
    rect.linesize[1] = 4;
  }
};

TEST(Picture, SubtitleRectangles)
{
  // The odd size is deliberate: 4:2:0 needs even dimensions, so 71x33 becomes 72x34, and column 71
  // and row 33 are padding.
  SubRect s(71, 33, 16);
  s.palette[1] = 0xFFFFFFFF; // opaque white
  s.palette[2] = 0x800000FF; // half-transparent blue
  s.indices[1] = 2;
  TQelPicture pic(&s.rect, PFMT_YUV420P);
  EXPECT_EQ(pic.width(), 72);
  EXPECT_EQ(pic.height(), 34);
  ASSERT_TRUE(pic.FPicture.HasAlpha());
  const TQelPictureBase& p = pic.FPicture;
  // White is luma 235 in limited range. Plane 3 holds the alpha, which stays 0 to 255.
  EXPECT_EQ(*p.PixelAddress(0, 0, 0), 235);
  EXPECT_EQ(*p.PixelAddress(3, 0, 0), 255);
  EXPECT_EQ(*p.PixelAddress(0, 1, 0), 41); // blue, so the palette's bytes were read as ARGB
  EXPECT_EQ(*p.PixelAddress(3, 1, 0), 128);
  // the rounded-up edge is transparent black
  EXPECT_EQ(*p.PixelAddress(0, 71, 10), 16);
  EXPECT_EQ(*p.PixelAddress(3, 71, 10), 0);
  EXPECT_EQ(*p.PixelAddress(3, 10, 33), 0);

  TQelPicture bgra(&s.rect, PFMT_BGRA32);
  EXPECT_EQ(bgra.width(), 71);
  const uint8_t* px = bgra.FPicture.PixelAddress(0, 1, 0);
  // 0x800000FF splits into alpha 128, red 0, green 0 and blue 255, stored in the order B, G, R, A.
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{255, 0, 0, 128}));

  SubRect bad(4, 4, 8);
  TQelPicture none;
  EXPECT_FALSE(none.AssignAvSubtitleRect(&bad.rect, PFMT_YUV420P));
  EXPECT_FALSE(none.AssignAvSubtitleRect(nullptr, PFMT_YUV420P));
}

TEST(Picture, AssignFromBitmap)
{
  Bitmap32 bmp(4, 2);
  bmp.Clear(Color32(255, 255, 255, 200));
  bmp.SetMasterAlpha(77);
  TQelPicture pic(&bmp, PFMT_BGRA32, true);
  // The bitmap's master alpha goes to main_alpha and is not multiplied into the pixels, whose
  // alpha stays 200.
  EXPECT_EQ(pic.main_alpha(), 77);
  ASSERT_TRUE(pic.own_buffer());
  uint8_t* const first = pic.FPicture.data[0];
  EXPECT_EQ(pic.FPicture.data[0][3], 200);
  bmp.SetPixel(3, 1, Color32(1, 2, 3, 4));
  pic.Assign(&bmp, PFMT_BGRA32, true); // same size and alpha: rows copied in place
  EXPECT_EQ(pic.FPicture.data[0], first);
  // Byte 0 of a BGRA pixel is blue, the third argument of Color32(1, 2, 3, 4).
  EXPECT_EQ(pic.FPicture.PixelAddress(0, 3, 1)[0], 3);

  TQelPicture yuv(&bmp, PFMT_YUV420P, true);
  EXPECT_EQ(*yuv.FPicture.PixelAddress(0, 0, 0), 235);
  EXPECT_EQ(*yuv.FPicture.PixelAddress(3, 0, 0), 200);
  EXPECT_EQ(*yuv.FPicture.PixelAddress(3, 3, 1), 4);

  Bitmap32 back;
  yuv.AssignTo(back);
  ASSERT_EQ(back.Width(), 4);
  EXPECT_EQ(back.Pixel(0, 0), Color32(255, 255, 255, 200));
}

TEST(Picture, AssignFromPictureAndMap)
{
  TQelPicture pal(3, 2, PFMT_PAL8, false);
  std::memset(pal.FPicture.data[0], 0, size_t(pal.FPicture.buffer_size));
  const uint32_t entry = 0x280A141Eu; // alpha 40, red 10, green 20, blue 30
  // PAL8 keeps its indices in plane 0 and its palette in plane 1, at four bytes per entry, so
  // entry 7 starts at byte 28.
  std::memcpy(pal.FPicture.data[1] + 4 * 7, &entry, 4);
  pal.FPicture.data[0][2] = 7;
  TQelPicture copy(&pal, PFMT_PAL8, false);
  EXPECT_EQ(copy.FPicture.data[0][2], 7);
  EXPECT_EQ(std::memcmp(copy.FPicture.data[1] + 28, &entry, 4), 0); // the palette, not rows of it
  TQelPicture rgb(&pal, PFMT_RGB24, false);
  // Pixel 2 of an RGB24 row occupies bytes 6 to 8.
  EXPECT_EQ(std::vector<uint8_t>(rgb.FPicture.data[0] + 6, rgb.FPicture.data[0] + 9),
            (std::vector<uint8_t>{10, 20, 30}));
  copy.Assign(&copy, PFMT_YUV420P, false); // itself: nothing happens
  EXPECT_EQ(copy.pixel_format(), PFMT_PAL8);

  TQelPicture view;
  view.Map(&pal);
  EXPECT_FALSE(view.own_buffer());
  EXPECT_EQ(view.FPicture.data[0], pal.FPicture.data[0]);
  Bitmap32 bmp(2, 2);
  bmp.SetDrawMode(DrawMode::Blend);
  view.Map(&bmp);
  EXPECT_EQ(view.pixel_format(), PFMT_BGRA32);
  EXPECT_EQ(view.FPicture.blend_mode, BM_ALPHAOVER);
  // Mapping a null bitmap must leave the format of the previous mapping in place.
  view.Map(static_cast<Bitmap32*>(nullptr));
  EXPECT_EQ(view.pixel_format(), PFMT_BGRA32);

  uint8_t planes[64] = {};
  PlaneView pv;
  pv.data[0] = planes;
  // Two BGRA pixels of four bytes each make a row of 8 bytes. The reference does not own them, so
  // the array has to outlive it.
  pv.linesize[0] = 8;
  auto ref = TQelPicture::CreateRef(pv, 2, 2, PFMT_BGRA32);
  EXPECT_FALSE(ref->own_buffer());
  EXPECT_EQ(ref->main_alpha(), 0);
  EXPECT_EQ(ref->FPicture.blend_mode, BM_ALPHAIGNORE);
  EXPECT_EQ(ref->BoundsRect(), (TRect{0, 0, 2, 2}));
}

} // namespace
} // namespace qv
