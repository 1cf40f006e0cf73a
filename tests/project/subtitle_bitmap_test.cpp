// Decoded bitmap subtitles drawn into 32-bit bitmaps.
#include "project/subtitle_bitmap.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

// A bitmap rectangle over buffers the test owns.
struct Rect
{
  AVSubtitleRect r{};
  std::vector<std::uint8_t> indices;
  std::vector<std::uint32_t> palette;

  // The vectors are moved in first, so the plane pointers taken below refer to storage this object
  // owns. A copied Rect would still point at the original's buffers.
  Rect(int x, int y, int w, int h, int linesize, std::vector<std::uint8_t> idx,
       std::vector<std::uint32_t> pal)
      : indices(std::move(idx)), palette(std::move(pal))
  {
    r.type = SUBTITLE_BITMAP;
    r.x = x, r.y = y, r.w = w, r.h = h;
    r.linesize[0] = linesize;
    r.data[0] = indices.data();
    r.data[1] = reinterpret_cast<std::uint8_t*>(palette.data());
    r.nb_colors = int(palette.size());
  }
};

// Points s at a list of the callers' rectangles without copying them, so the Rects must outlive
// it. The memory belongs to vectors, so s must not go to avsubtitle_free.
struct Subtitle
{
  AVSubtitle s{};
  std::vector<AVSubtitleRect*> list;
  explicit Subtitle(std::vector<Rect*> rects)
  {
    for (auto* r : rects)
      list.push_back(&r->r);
    s.num_rects = unsigned(list.size());
    s.rects = list.empty() ? nullptr : list.data();
  }
};

// The first rectangle covers 10..13 by 20..22 and the second 15..17 by 30..31, so the union is 7
// by 11. The bitmap starts at 5 by 5 to show that the call resizes it. Pixels are relative to the
// union's corner: the second rectangle begins at (15-10, 30-20) = (5, 10).
TEST(SubtitleBitmap, RectsLandAtTheirPlacesInTheUnion)
{
  // Palette words as decoders give them: alpha, red, green, blue from the top byte.
  Rect a(10, 20, 3, 2, 4,
         {0, 1, 2, 9, // the fourth byte is row padding
          3, 4, 255, 9},
         {0x00000000, 0xFFFF0000, 0x8000FF00, 0x400000FF, 0xFFFFFFFF});
  Rect b(15, 30, 2, 1, 2, {1, 3}, {0, 0xFF123456, 0, 0xFFABCDEF});
  Subtitle sub({&a, &b});
  Bitmap32 bmp(5, 5);
  TRect rect;
  ASSERT_TRUE(AVSubtitleToBitmap32(sub.s, bmp, rect));
  EXPECT_EQ(rect, (TRect{10, 20, 17, 31}));
  ASSERT_EQ(bmp.Width(), 7);
  ASSERT_EQ(bmp.Height(), 11);

  EXPECT_EQ(bmp.Pixel(0, 0), 0x00000000u);
  EXPECT_EQ(bmp.Pixel(1, 0), 0xFFFF0000u);
  EXPECT_EQ(RedComponent(bmp.Pixel(1, 0)), 0xFF);
  EXPECT_EQ(bmp.Pixel(2, 0), 0x8000FF00u);
  EXPECT_EQ(bmp.Pixel(0, 1), 0x400000FFu);
  EXPECT_EQ(BlueComponent(bmp.Pixel(0, 1)), 0xFF);
  EXPECT_EQ(bmp.Pixel(1, 1), 0u); // index 4: transparent, though the palette has it
  EXPECT_EQ(bmp.Pixel(2, 1), 0u);
  EXPECT_EQ(bmp.Pixel(3, 0), 0u); // padding is not drawn
  EXPECT_EQ(bmp.Pixel(5, 10), 0xFF123456u);
  EXPECT_EQ(bmp.Pixel(6, 10), 0xFFABCDEFu);
  // Everything between the rectangles stays clear.
  int painted = 0;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x)
      painted += bmp.Pixel(x, y) != 0;
  // Three pixels come from the first rectangle (indices 1, 2 and 3) and two from the second.
  EXPECT_EQ(painted, 5); // index 0 is transparent black
}

// No rectangles at all is a success with an empty result, and the old bitmap and rect contents
// must not survive it.
TEST(SubtitleBitmap, NoRectsGivesAnEmptyPicture)
{
  Subtitle sub({});
  Bitmap32 bmp(4, 4);
  TRect rect{1, 2, 3, 4};
  EXPECT_TRUE(AVSubtitleToBitmap32(sub.s, bmp, rect));
  EXPECT_EQ(rect, TRect{});
  EXPECT_TRUE(bmp.Empty());
}

// Unlike an empty list, a bitmap rectangle of zero width makes the call return false.
TEST(SubtitleBitmap, ZeroSizedRectsPaintNothing)
{
  Rect a(5, 5, 0, 3, 0, {}, {0});
  Subtitle sub({&a});
  Bitmap32 bmp;
  TRect rect;
  EXPECT_FALSE(AVSubtitleToBitmap32(sub.s, bmp, rect));
  EXPECT_TRUE(bmp.Empty());
}

// nb_colors is 2 here and the palette buffer holds just two words, so looking up index 2 or 3
// would read past its end.
TEST(SubtitleBitmap, ShortPaletteLeavesUndeclaredIndicesClear)
{
  Rect a(0, 0, 4, 1, 4, {0, 1, 2, 3}, {0xFF000001, 0xFF000002});
  Subtitle sub({&a});
  Bitmap32 bmp;
  TRect rect;
  ASSERT_TRUE(AVSubtitleToBitmap32(sub.s, bmp, rect));
  EXPECT_EQ(bmp.Pixel(0, 0), 0xFF000001u);
  EXPECT_EQ(bmp.Pixel(1, 0), 0xFF000002u);
  EXPECT_EQ(bmp.Pixel(2, 0), 0u);
  EXPECT_EQ(bmp.Pixel(3, 0), 0u);
}

// Each case spoils one field of a valid second rectangle. The first stays drawable, so the test
// shows that one bad rectangle refuses the whole subtitle and leaves no partial picture. For
// example, x = 0x7FFFFFFE plus a width of 4 does not fit in an int.
TEST(SubtitleBitmap, RectsClaimingMoreThanTheirPlanesAreRefused)
{
  const std::vector<std::uint32_t> pal{0, 0xFFFFFFFF, 0, 0};
  struct Case
  {
    const char* what;
    void (*spoil)(AVSubtitleRect&);
  } cases[] = {
      {"rows wider than their stride", [](AVSubtitleRect& r) { r.w = 9; }},
      {"no index plane", [](AVSubtitleRect& r) { r.data[0] = nullptr; }},
      {"no palette", [](AVSubtitleRect& r) { r.data[1] = nullptr; }},
      {"negative width", [](AVSubtitleRect& r) { r.w = -4; }},
      {"negative stride", [](AVSubtitleRect& r) { r.linesize[0] = -4; }},
      {"position past the integer range", [](AVSubtitleRect& r) { r.x = 0x7FFFFFFE; }},
      {"union larger than any picture", [](AVSubtitleRect& r) { r.y = -2000000000; }},
  };
  for (const auto& c : cases) {
    Rect good(0, 0, 4, 2, 4, std::vector<std::uint8_t>(8, 1), pal);
    Rect bad(8, 8, 4, 2, 4, std::vector<std::uint8_t>(8, 1), pal);
    c.spoil(bad.r);
    Subtitle sub({&good, &bad});
    Bitmap32 bmp(3, 3);
    TRect rect;
    EXPECT_FALSE(AVSubtitleToBitmap32(sub.s, bmp, rect)) << c.what;
    EXPECT_TRUE(bmp.Empty()) << c.what;
    EXPECT_EQ(rect, TRect{}) << c.what;
  }
}

TEST(SubtitleBitmap, TextRectsAreSkipped)
{
  Rect text(0, 0, 0, 0, 0, {}, {});
  text.r.type = SUBTITLE_ASS;
  // Null planes would refuse a bitmap rectangle, so the type has to be looked at first. The text's
  // place at 0,0 must not stretch the union either, which starts at 2,3.
  text.r.data[0] = text.r.data[1] = nullptr;
  Rect a(2, 3, 1, 1, 1, {1}, {0, 0xFF00FF00});
  Subtitle sub({&text, &a});
  Bitmap32 bmp;
  TRect rect;
  ASSERT_TRUE(AVSubtitleToBitmap32(sub.s, bmp, rect));
  EXPECT_EQ(rect, (TRect{2, 3, 3, 4}));
  EXPECT_EQ(bmp.Pixel(0, 0), 0xFF00FF00u);
}

} // namespace
} // namespace qv
