/*
 * Checks how the subtitle store picks, closes, replaces and drops subtitles, and how a holder
 * turns palette indices into pixels. A fixture owns the planes and makes holders with chosen
 * stamps; the store tests add these and query by stream and time, while the drawing tests call the
 * holder directly.
 */
#include "preview/subtitle_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace qv {
namespace {

// Stamps count 100 ns units while display times are in milliseconds, so a gap of 3 * kSecond reads
// as 3000.
constexpr std::int64_t kSecond = 10'000'000;

TGroupTimeStamp At(std::int64_t value, int group = 0)
{
  TGroupTimeStamp ts;
  ts.value = value;
  ts.group = group;
  return ts;
}

// A palette entry as the subtitle record holds it: R, G, B, A bytes.
std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
  // Copying bytes rather than shifting keeps R first in memory whatever the machine's byte order.
  const std::uint8_t bytes[4] = {r, g, b, a};
  std::uint32_t entry;
  std::memcpy(&entry, bytes, 4);
  return entry;
}

// A one-rectangle subtitle whose planes live in the fixture (the holder copies them).
struct Fixture
{
  std::vector<std::uint8_t> indices;
  std::vector<std::uint32_t> palette;
  TAVSubtitle sub;

  Fixture(int w, int h, int colors, std::uint32_t start_ms = 0, std::uint32_t end_ms = kOpenEnd)
      : indices(std::size_t(w * h), 0), palette(std::size_t(colors), 0)
  {
    sub.Alloc_rect(1);
    TAVSubtitleRect& r = *sub.rects[0];
    r.x = 2;
    r.y = 3;
    r.w = w;
    r.h = h;
    r.nb_colors = colors;
    r.data[0] = indices.data();
    r.linesize[0] = w;
    r.data[1] = reinterpret_cast<std::uint8_t*>(palette.data());
    sub.start_display_time = start_ms;
    sub.end_display_time = end_ms;
  }
  // The planes belong to the vectors, so the rectangle lets go of them before sub is destroyed and
  // its cleanup cannot meet their memory.
  ~Fixture()
  {
    sub.rects[0]->data[0] = nullptr;
    sub.rects[0]->data[1] = nullptr;
  }
  // Each call makes a new holder from the same record. Fill indices and palette before calling,
  // since later changes do not reach the holder's copy.
  ISubttHolder Holder(std::int64_t ts, int stream = 0, int group = 0)
  {
    return std::make_shared<TThreadSafeSubTTHolder>(&sub, 0, 0, stream, At(ts, group), 0, 0);
  }
};

TEST(SubtitleStoreTest, AnOpenSubtitleEndsWhereTheNextBegins)
{
  Fixture f(4, 2, 4);
  TGlobalSubTTList store;
  bool replaced = false;
  store.Add_subtt(f.Holder(10 * kSecond), replaced);
  EXPECT_FALSE(replaced);
  ISubttHolder shown;
  ASSERT_TRUE(store.Select(0, At(500 * kSecond), shown)) << "open: shown until the next one";

  // Closing acts on the last subtitle of the stream, so it must come before the next one is added.
  // From 10 s to 13 s gives an end of 3000 ms.
  ASSERT_TRUE(store.Complete_Last(0, 13 * kSecond));
  store.Add_subtt(f.Holder(13 * kSecond), replaced);
  std::shared_ptr<TSubTTList> list;
  ASSERT_TRUE(store.GetList(0, list));
  EXPECT_EQ(list->Get(0)->EndDisplayTime(), 3000u);
  struct Case
  {
    std::int64_t at;
    std::int64_t expect_on; // -1: nothing
  };
  // At 13 s both subtitles cover the time, and the one that begins there must win.
  const Case cases[] = {{9 * kSecond, -1},
                        {10 * kSecond, 10 * kSecond},
                        {12 * kSecond, 10 * kSecond},
                        {13 * kSecond, 13 * kSecond},
                        {20 * kSecond, 13 * kSecond}};
  for (const Case& c : cases) {
    ISubttHolder s;
    const bool found = store.Select(0, At(c.at), s);
    EXPECT_EQ(found, c.expect_on >= 0) << c.at;
    if (found) {
      EXPECT_EQ(s->Geton_ts(), c.expect_on) << c.at;
    }
  }
  // The end is inclusive: the first subtitle alone covers 13 s too.
  EXPECT_EQ(list->Get(0)->ts_position(At(13 * kSecond)), 0);
  EXPECT_EQ(list->Get(0)->ts_position(At(0, 1)), 1) << "a later group is after it";
}

// The subtitle would appear at 10.5 s, its stamp plus 500 ms, but is closed at 9 s. Once it is
// removed the stream has no last subtitle, so a second closing returns false.
TEST(SubtitleStoreTest, ClosedBeforeItsStartItIsRemoved)
{
  Fixture f(4, 2, 4, 500);
  TGlobalSubTTList store;
  bool replaced = false;
  store.Add_subtt(f.Holder(10 * kSecond), replaced);
  ASSERT_TRUE(store.Complete_Last(0, 9 * kSecond));
  EXPECT_EQ(store.Count(), 0) << "start and end both at 500 ms: nothing to show";
  EXPECT_FALSE(store.Complete_Last(0, 11 * kSecond));
}

// The list keeps the order of adding, not of time: after 1 s, 5 s and 1 s again it holds two
// entries, with the new 1 s holder at index 1.
TEST(SubtitleStoreTest, SameStampReplacesAndMovesToTheEnd)
{
  Fixture f(4, 2, 4, 0, 1000);
  TGlobalSubTTList store;
  bool replaced = false;
  store.Add_subtt(f.Holder(1 * kSecond), replaced);
  store.Add_subtt(f.Holder(5 * kSecond), replaced);
  auto again = f.Holder(1 * kSecond);
  store.Add_subtt(again, replaced);
  EXPECT_TRUE(replaced);
  std::shared_ptr<TSubTTList> list;
  ASSERT_TRUE(store.GetList(0, list));
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Get(1), again);
  ISubttHolder s;
  EXPECT_FALSE(store.Select(0, At(1 * kSecond, 1), s)) << "a later group than every subtitle";
  EXPECT_FALSE(store.Select(7, At(1 * kSecond), s)) << "no such stream";
}

// Rectangles are read with their own colour count: the palette holds nb_colors words and
// nothing past them; indices beyond the count are transparent.
TEST(SubtitleStoreTest, RectanglesUseTheirOwnColourCount)
{
  for (int colors : {2, 4, 8, 16, 256}) {
    Fixture f(4, 1, colors);
    f.palette[0] = Rgba(0x10, 0x20, 0x30, 0x80);
    f.palette[std::size_t(colors - 1)] = Rgba(0x40, 0x50, 0x60, 0xFF);
    // With 4 colours the indices are 0, 3, 4 and 255: first entry, last entry, and two past the
    // end. With 256 colours the third is capped to 255, a valid entry, so the transparency check
    // below is skipped.
    f.indices = {0, std::uint8_t(colors - 1), std::uint8_t(std::min(colors, 255)), 255};
    auto holder = f.Holder(0);
    std::array<std::uint8_t, 16> bgra{};
    ASSERT_TRUE(holder->render_rect(0, bgra.data(), 16, kSurfaceA8R8G8B8)) << colors;
    // The surface stores B, G, R, A, so red and blue change places against the palette entry. Each
    // pixel takes four bytes, which makes bgra[11] the alpha of the third pixel.
    EXPECT_EQ((std::array<int, 4>{bgra[0], bgra[1], bgra[2], bgra[3]}),
              (std::array<int, 4>{0x30, 0x20, 0x10, 0x80}))
        << colors;
    EXPECT_EQ((std::array<int, 4>{bgra[4], bgra[5], bgra[6], bgra[7]}),
              (std::array<int, 4>{0x60, 0x50, 0x40, 0xFF}))
        << colors;
    if (colors < 256) {
      EXPECT_EQ(bgra[11], 0) << "index " << colors << " is past the palette";
    }
    EXPECT_FALSE(holder->render_rect(1, bgra.data(), 16, kSurfaceA8R8G8B8)) << "no such rectangle";
    EXPECT_FALSE(holder->render_rect(0, bgra.data(), 16, 12345)) << "unknown surface";
  }
}

TEST(SubtitleStoreTest, DrawsScaledIntoTheViewport)
{
  Fixture f(2, 2, 2);
  f.palette[1] = Rgba(0, 255, 0, 255);
  f.indices = {1, 1, 1, 1};
  auto holder = f.Holder(0);
  TQelPicture image(40, 40, PFMT_BGRA32, true);
  image.FPicture.FillRGB(0, 0, 0, 255);
  // Rendered for a 20 x 20 frame into a viewport twice that size at (0, 0): the rectangle
  // at (2, 3) size 2 x 2 lands at (4, 6) size 4 x 4.
  ASSERT_TRUE(holder->Render(image.FPicture, 20, 20, TRect{0, 0, 40, 40}));
  EXPECT_EQ(holder->Getrender_width(), 20) << "the video size is taken at the first drawing";
  // Byte 1 of a BGRA pixel is green; rows are stepped by linesize, which may exceed the width. The
  // drawn box covers x 4 to 7 and y 6 to 9, so (3, 7) lies just left of it and (5, 10) just below.
  auto green = [&](int x, int y) {
    return image.FPicture.data[0][y * image.FPicture.linesize[0] + 4 * x + 1];
  };
  EXPECT_EQ(green(5, 7), 255);
  EXPECT_EQ(green(3, 7), 0);
  EXPECT_EQ(green(5, 10), 0);
}

} // namespace
} // namespace qv
