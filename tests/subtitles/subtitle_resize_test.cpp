// Subtitle pictures moved to other canvases: geometry, packets rebuilt against a reference
// scaled by libswscale, the letterbox and pan-scan variants, colour reduction and merging.
#include "project/type_settings.h"
#include "subtitles/spu_unit.h"
#include "subtitles/sub_picture_colors.h"
#include "subtitles/subtitle_rects.h"
#include "subtitles/subtitle_resize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace qv {
namespace {

using Pixels = std::function<std::uint8_t(int x, int y)>;

// Fills a tightly packed w x h index plane from f, which gets coordinates relative to the
// rectangle, not to the canvas. An empty pal leaves the colour fields as they were, for tests that
// look only at pixels.
void FillRect(TAVSubtitleRect& r, int x, int y, int w, int h, const Pixels& f,
              const std::vector<std::uint32_t>& pal)
{
  r.x = x, r.y = y, r.w = w, r.h = h;
  r.subt_type = SUBTITLE_BITMAP;
  r.linesize[0] = w;
  r.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(w) * std::size_t(h)));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      r.data[0][j * w + i] = f(i, j);
  if (!pal.empty()) {
    r.nb_colors = int(pal.size());
    r.data[1] = static_cast<std::uint8_t*>(av_malloc(pal.size() * 4));
    std::memcpy(r.data[1], pal.data(), pal.size() * 4);
    r.linesize[1] = r.nb_colors * 4;
  }
}

// Blocks of 7 x 5 pixels step diagonally through indexes 0 to 3, so a wrong shift or scale on
// either axis shows. At (21, 5) the sum is 3 + 1 = 4, which the mask wraps to 0.
std::uint8_t Pattern(int x, int y)
{
  return std::uint8_t(((x / 7) + (y / 5)) & 3);
}

struct Geometry
{
  int x, y, w, h;
};

Geometry Of(const TAVSubtitleRect& r)
{
  return {r.x, r.y, r.w, r.h};
}

// Rectangles are scaled in place by the ratio of the canvases: y 400 * 576 / 480 = 480, and height
// 40 becomes 48. A change as small as 704 to 720 returns false and must leave the rectangle alone.
TEST(SubtitleResize, RectanglesOnANewCanvas)
{
  struct Case
  {
    const char* name;
    TFrameSize from, to;
    Geometry in;
    bool rebuilt;
    Geometry out;
  };
  // In the edge case 701 + 20 would end at 721, so the position, the larger number, drops to 700
  // and the width stays 20. In the half-size case the exact values are 50.5, 100.5, 25.5 and 15.5;
  // the expected 50, 100, 26 and 16 are these halves rounded to even.
  const Case cases[] = {
      {"NTSC to PAL rebuilds", {720, 480}, {720, 576}, {100, 400, 200, 40}, true, {100, 480, 200, 48}},
      {"704 to 720 is left alone", {704, 576}, {720, 576}, {100, 400, 200, 40}, false, {100, 400, 200, 40}},
      {"the larger of position and width gives way at the edge",
       {720, 480},
       {720, 576},
       {701, 10, 20, 10},
       true,
       {700, 12, 20, 12}},
      {"half size", {1440, 1152}, {720, 576}, {101, 201, 51, 31}, true, {50, 100, 26, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAVSubtitle s;
    ASSERT_TRUE(s.Alloc_rect(1));
    FillRect(*s.rects[0], c.in.x, c.in.y, c.in.w, c.in.h, Pattern, {0, 0xFFFFFFFF});
    EXPECT_EQ(ScaleAvSubtitle(s, c.from, c.to), c.rebuilt);
    const Geometry g = Of(*s.rects[0]);
    EXPECT_EQ(g.x, c.out.x);
    EXPECT_EQ(g.y, c.out.y);
    EXPECT_EQ(g.w, c.out.w);
    EXPECT_EQ(g.h, c.out.h);
    EXPECT_EQ(s.rects[0]->nb_colors, 2) << "the palette stays";
    // Holds for the untouched case too, because FillRect packs its lines without padding.
    EXPECT_EQ(s.rects[0]->linesize[0], c.out.w);
  }
}

// Nearest-neighbour reference of an index picture by libswscale.
std::vector<std::uint8_t> SwsScale(const std::uint8_t* src, int sw, int sh, int sls, int dw, int dh)
{
  std::vector<std::uint8_t> out(std::size_t(dw) * std::size_t(dh));
  // Point sampling copies bytes and never blends them. These bytes are palette indexes, so an
  // average of 1 and 3 would name an unrelated colour, not one in between.
  SwsContext* sws = sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  const std::uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
  const int in_ls[4] = {sls, 0, 0, 0};
  std::uint8_t* o[4] = {out.data(), nullptr, nullptr, nullptr};
  const int o_ls[4] = {dw, 0, 0, 0};
  sws_scale(sws, in, in_ls, 0, sh, o, o_ls);
  sws_freeContext(sws);
  return out;
}

TEST(SubtitleResize, PacketsAreRebuiltForTheTargetCanvas)
{
  // A unit made for a 720 x 480 canvas, with its own colour and contrast words.
  TAVSubtitle s;
  ASSERT_TRUE(s.Alloc_rect(1));
  const std::vector<std::uint32_t> pal = {0x00000000, 0xFF0000FF, 0xFF00FF00, 0x80FF0000};
  FillRect(*s.rects[0], 120, 380, 300, 60, Pattern, pal);
  s.start_display_time = 0;
  s.end_display_time = 3000;
  TSub_Palette P;
  P.clear();
  TSPUH source;
  const int size = source.BuildFromAvSubtitle(s, &P);
  ASSERT_GT(size, 0);
  // The words of the source unit are the yardstick: resizing changes the picture and not its
  // colours, so the rebuilt unit must carry the same two.
  const std::uint16_t color = source.SP_DCSQT(0).CH().Color, contrast = source.SP_DCSQT(0).CH().Contrast;

  AVPacket* pkt = av_packet_alloc();
  ASSERT_EQ(av_new_packet(pkt, size), 0);
  std::memcpy(pkt->data, source.GetData(), std::size_t(size));
  pkt->pts = 123456;
  ASSERT_TRUE(ResizeSpuPacket(*pkt, {720, 480}, {720, 576}, true));
  EXPECT_EQ(pkt->pts, 123456);
  ASSERT_NE(pkt->buf, nullptr);

  TSPUH rebuilt;
  // The loader has to account for exactly the packet's size, so a rebuilt unit with missing or
  // trailing bytes fails here.
  ASSERT_EQ(rebuilt.LoadFromBuffer(pkt->data, pkt->size), pkt->size);
  EXPECT_EQ(rebuilt.SP_DCSQT(0).CH().Color, color);
  EXPECT_EQ(rebuilt.SP_DCSQT(0).CH().Contrast, contrast);
  TAVSubtitle out;
  ASSERT_EQ(rebuilt.StoreToAvSubtitle(out, nullptr), 1);
  const TAVSubtitleRect& r = *out.rects[0];
  EXPECT_EQ(r.x, 120);
  // Only the height of the canvas changes: 380 * 576 / 480 = 456 and 60 lines become 72, while x
  // and width stay.
  EXPECT_EQ(r.y, 456);
  EXPECT_EQ(r.w, 300);
  EXPECT_EQ(r.h, 72);
  // The delay tables count whole frames and truncate, so a rebuilt unit may lose up to two.
  EXPECT_NEAR(double(rebuilt.DurationMs()), 3000.0, 80.0);

  const auto ref = SwsScale(s.rects[0]->data[0], 300, 60, 300, r.w, r.h);
  // Pattern changes every column's index from one band of five lines to the next, so a line taken
  // from the neighbouring band differs in all 300 pixels. The limit of 300 * 72 / 10 = 2160 leaves
  // room for seven such lines.
  int differ = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x)
      differ += r.data[0][y * r.linesize[0] + x] != ref[std::size_t(y * r.w + x)];
  // Both pick nearest source lines; they may disagree on the lines where the choice is a tie.
  EXPECT_LT(differ, r.w * r.h / 10) << differ << " of " << r.w * r.h;
  av_packet_free(&pkt);
}

// ResizeSpuPacket returns false for three different reasons here, and each time the payload must
// come back byte for byte.
TEST(SubtitleResize, PacketsLeftAsTheyAre)
{
  TAVSubtitle s;
  ASSERT_TRUE(s.Alloc_rect(1));
  FillRect(*s.rects[0], 10, 10, 20, 10, Pattern, {});
  TSPUH unit;
  const int size = unit.BuildFromAvSubtitle(s, nullptr);
  const std::vector<std::uint8_t> bytes(unit.GetData(), unit.GetData() + size);

  // Within 10 %: untouched, but owned by the packet.
  AVPacket* pkt = av_packet_alloc();
  // The packet borrows the vector's bytes and has no buf, so freeing it would not release them.
  // After the call it must hold a buffer of its own with the same content.
  pkt->data = const_cast<std::uint8_t*>(bytes.data());
  pkt->size = size;
  EXPECT_FALSE(ResizeSpuPacket(*pkt, {704, 576}, {720, 576}, true));
  ASSERT_NE(pkt->buf, nullptr);
  EXPECT_NE(pkt->data, bytes.data());
  EXPECT_EQ(std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size), bytes);
  av_packet_free(&pkt);

  // A unit without an area (only a stop) keeps its bytes.
  const std::vector<std::uint8_t> stop_only = {0, 10, 0, 4, 0, 50, 0, 4, 0x02, 0xFF};
  pkt = av_packet_alloc();
  av_new_packet(pkt, int(stop_only.size()));
  std::memcpy(pkt->data, stop_only.data(), stop_only.size());
  // This canvas change does rebuild a unit that has a picture, so the false comes from the missing
  // area and not from canvases that are close.
  EXPECT_FALSE(ResizeSpuPacket(*pkt, {720, 480}, {720, 576}, false));
  EXPECT_EQ(std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size), stop_only);
  av_packet_free(&pkt);

  // A busy picture that would pass what a unit can address once scaled up keeps its unit.
  TAVSubtitle busy;
  ASSERT_TRUE(busy.Alloc_rect(1));
  // Neighbouring pixels always differ, so every run is one pixel long, the worst case for
  // run-length coding. The new canvas would need 408 lines instead of 340, a fifth more data.
  FillRect(*busy.rects[0], 0, 0, 720, 340, [](int x, int) { return std::uint8_t(1 + (x & 1)); }, {});
  TSPUH big;
  const int big_size = big.BuildFromAvSubtitle(busy, nullptr);
  ASSERT_GT(big_size, 60000);
  const std::vector<std::uint8_t> big_bytes(big.GetData(), big.GetData() + big_size);
  pkt = av_packet_alloc();
  av_new_packet(pkt, big_size);
  std::memcpy(pkt->data, big_bytes.data(), big_bytes.size());
  EXPECT_FALSE(ResizeSpuPacket(*pkt, {720, 480}, {720, 576}, true));
  EXPECT_EQ(std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size), big_bytes);
  av_packet_free(&pkt);
}

TEST(SubtitleResize, LetterboxAndPanScanVariants)
{
  const TFrameSize frame{720, 576};
  {
    TAVSubtitle s;
    ASSERT_TRUE(s.Alloc_rect(1));
    FillRect(*s.rects[0], 100, 400, 200, 60, [](int, int y) { return std::uint8_t(y < 30 ? 1 : 2); },
             {0, ~0u});
    ASSERT_TRUE(AdaptAvSubtitleToLetterbox(s, frame));
    const TAVSubtitleRect& r = *s.rects[0];
    // Three quarters of 576 is 432, which leaves a bar of 72 lines above, so y is 72 + 400 * 3 / 4
    // = 372. Three quarters of 60 lines is 45; the expected height is one more, which makes row 45
    // the last. The horizontal geometry stays.
    EXPECT_EQ(r.y, 372);
    EXPECT_EQ(r.h, 46);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.w, 200);
    EXPECT_EQ(r.data[0][0], 1);
    EXPECT_EQ(r.data[0][45 * r.linesize[0]], 2);
    EXPECT_EQ(r.nb_colors, 2);
  }
  // Pan-scan: both edges move away from the centre by 4/3, as the menu buttons do, and the
  // picture is cut at the frame.
  struct Case
  {
    int x, w;
    bool drawn;
    int x2, w2;
  };
  const Case cases[] = {
      {270, 180, true, 240, 240}, // centred: 360 -/+ 120
      {600, 100, true, 680, 40},  // right edge cut at 720
      {60, 120, true, 0, 120},    // left edge cut at 0: 360 - 300 * 4 / 3 = -40
      {700, 20, false, 720, 0},   // wholly outside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    TAVSubtitle s;
    ASSERT_TRUE(s.Alloc_rect(1));
    FillRect(*s.rects[0], c.x, 500, c.w, 4, [](int x, int) { return std::uint8_t(1 + x * 3 / 1000); }, {});
    const int half = 360;
    // For x 600 and width 100 the left edge goes to 360 + 240 * 4 / 3 = 680 and the right to 360 +
    // 340 * 4 / 3 = 813, cut to 720. Integer division drops fractions toward zero, and the width
    // check below allows one pixel for rounding.
    const int left = std::clamp(half - (half - c.x) * 4 / 3, 0, 720);
    const int right = std::clamp(half - (half - (c.x + c.w)) * 4 / 3, 0, 720);
    EXPECT_EQ(AdaptAvSubtitleToPanScan(s, frame), c.drawn);
    const TAVSubtitleRect& r = *s.rects[0];
    EXPECT_EQ(r.x, left);
    if (c.drawn) {
      EXPECT_NEAR(r.w, right - left, 1);
      ASSERT_NE(r.data[0], nullptr);
      EXPECT_EQ(r.y, 500);
      EXPECT_EQ(r.h, 4);
    } else {
      // A picture pushed wholly out is emptied, not removed: its rectangle stays in the subtitle
      // without width or plane, at the clamped left edge.
      EXPECT_EQ(r.w, 0);
      EXPECT_EQ(r.data[0], nullptr);
    }
  }
}

TEST(SubtitleResize, CopiesOnAnotherCanvasReduceTheirColours)
{
  // Transparent black, white and black most frequent (in an order the counts choose), then
  // ten anti-aliasing greys, the first of them the most frequent.
  std::vector<std::uint32_t> pal = {0xFFFFFFFF, 0x00000000, 0xFF000000};
  for (int g = 0; g < 10; ++g) {
    const std::uint32_t v = std::uint32_t(40 + 18 * g);
    pal.push_back(0xFF000000 | v << 16 | v << 8 | v);
  }
  // Of the 40 * 34 = 1360 pixels, 700 are transparent, 300 white, 200 black and 90 the first grey.
  // The other 70 spread over nine greys at seven or eight each, so the four most frequent colours
  // are never in doubt.
  auto f = [](int x, int y) -> std::uint8_t {
    const int i = y * 40 + x;
    if (i < 700) return 1;  // transparent: most
    if (i < 1000) return 0; // white
    if (i < 1200) return 2; // black
    if (i < 1290) return 3; // the most frequent grey
    return std::uint8_t(4 + (i - 1290) % 9);
  };
  TAVSubtitle src;
  ASSERT_TRUE(src.Alloc_rect(1));
  FillRect(*src.rects[0], 40, 80, 40, 34, f, pal);
  src.start_display_time = 10, src.end_display_time = 900, src.pts = 77, src.ForceDisplay = true;
  TAVSubtitle dst;
  ASSERT_TRUE(ResizeAvSubtitle(src, {720, 480}, dst, 4, {720, 576}));
  ASSERT_EQ(dst.num_rects, 1u);
  EXPECT_EQ(dst.end_display_time, 900u);
  EXPECT_EQ(dst.pts, 77);
  EXPECT_TRUE(dst.ForceDisplay);
  const TAVSubtitleRect& r = *dst.rects[0];
  EXPECT_EQ(r.x, 40);
  EXPECT_EQ(r.y, 96);
  EXPECT_EQ(r.w, 40);
  // 34 * 576 / 480 = 40.8, which rounds to 41.
  EXPECT_EQ(r.h, 41);
  ASSERT_EQ(r.nb_colors, 4);
  std::uint32_t got[4];
  std::memcpy(got, r.data[1], 16);
  // The kept colours come out by frequency, so transparent moves from index 1 to 0 and white from
  // 0 to 1. The pixels have to be renumbered with them, or the picture would swap the two.
  EXPECT_EQ(got[0], 0x00000000u);
  EXPECT_EQ(got[1], 0xFFFFFFFFu);
  EXPECT_EQ(got[2], 0xFF000000u);
  EXPECT_EQ(got[3], pal[3]);
  for (int i = 0; i < r.w * r.h; ++i)
    ASSERT_LT(r.data[0][i], 4);
  // A greyer pixel went to its nearest kept colour; the first row is transparent.
  EXPECT_EQ(r.data[0][0], 0);

  // Zero sizes are refused before anything is replaced.
  TAVSubtitle untouched;
  EXPECT_FALSE(ResizeAvSubtitle(src, {0, 480}, untouched, 4, {720, 576}));
  EXPECT_EQ(untouched.num_rects, 0u);
}

TEST(SubtitleResize, RectanglesMergeIntoTheirBoundingBox)
{
  TAVSubtitle src;
  ASSERT_TRUE(src.Alloc_rect(2));
  // The rectangles span x 100 to 130 and 151 to 160, y 400 to 410 and 430 to 435, which makes a
  // box of 60 x 35 at (100, 400).
  FillRect(*src.rects[0], 100, 400, 30, 10, [](int, int) { return std::uint8_t(1); }, {0, ~0u, 0xFF000000});
  FillRect(*src.rects[1], 151, 430, 9, 5, [](int, int) { return std::uint8_t(2); }, {0x12345678});
  src.end_display_time = 1500;
  src.Pal = true;
  TAVSubtitle dst;
  const int bytes = MergeAvSubtitleRects(src, dst);
  ASSERT_EQ(dst.num_rects, 1u);
  const TAVSubtitleRect& r = *dst.rects[0];
  EXPECT_EQ(r.x, 100);
  EXPECT_EQ(r.y, 400);
  EXPECT_EQ(r.w, 60);
  EXPECT_EQ(r.h, 35);
  EXPECT_EQ(r.linesize[0], 60);
  // The result counts the plane and the palette: 2100 pixels and three colours of four bytes, 2112
  // in all. The second rectangle's single colour adds nothing.
  EXPECT_EQ(bytes, 60 * 35 + 4 * 3);
  EXPECT_EQ(r.nb_colors, 3);
  EXPECT_EQ(dst.end_display_time, 1500u);
  EXPECT_TRUE(dst.Pal);
  EXPECT_EQ(r.data[0][0], 1);
  EXPECT_EQ(r.data[0][9 * 60 + 29], 1);
  EXPECT_EQ(r.data[0][10 * 60], 0) << "uncovered pixels are background";
  // The second rectangle begins at column 151 - 100 = 51 and row 430 - 400 = 30, and its index 2
  // is copied unchanged. Column 50, checked last, lies just outside it.
  EXPECT_EQ(r.data[0][30 * 60 + 51], 2);
  EXPECT_EQ(r.data[0][34 * 60 + 59], 2);
  EXPECT_EQ(r.data[0][34 * 60 + 50], 0);
}

} // namespace
} // namespace qv
