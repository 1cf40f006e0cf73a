// A drawn text map handed over as a decoded four-colour subtitle.
#include "subtitles/av_subtitle_map.h"
#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_resize.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv {
namespace {

// A map whose drawing the test sets by hand: the indices of a box in the frame.
class HandDrawnMap : public TAvSubtitleMap
{
public:
  using TAvSubtitleMap::TAvSubtitleMap;
  // Fills the index frame and the final rectangle directly, bypassing text layout. The high bits
  // of each pixel are set so that a conversion must take the index from the low byte. Right and
  // Bottom are exclusive, and box must lie within the frame.
  void Draw(const TRect& box, int frame_w, int frame_h)
  {
    frame_.SetSize(frame_w, frame_h);
    for (int y = box.Top; y < box.Bottom; ++y)
      for (int x = box.Left; x < box.Right; ++x)
        frame_.SetPixel(x, y, 0xAB000000u | std::uint32_t((x + y) % 5)); // 4 is no index
    final_rect = box;
  }
};

// The resolution equals the frame size that the tests draw in, so a 720x576 target needs no
// rescaling. The distinct bytes of most colours make a swapped channel or palette entry show up.
void SetStyle(TTypeSettingEntry& style)
{
  style.RenderResX = 720, style.RenderResY = 576;
  style.BackGroundColor = 0x00102030;
  style.TextColor = 0xFFF0E0D0;
  style.OutlineColor = 0xFF000000;
  style.ShadowColor = 0x7F112233;
}

TEST(AvSubtitleMap, DrawnBoxBecomesOneFourColourRectangle)
{
  TTypeSettingEntry style;
  SetStyle(style);
  HandDrawnMap map(&style);
  map.Draw({101, 451, 300, 480}, 720, 576); // 199 x 29, odd corner
  TAVSubtitle avs;
  ASSERT_TRUE(avs.Alloc_rect(3)); // replaced by exactly one
  ASSERT_TRUE(map.Build_AvSubtitle(avs, 720, 576));
  ASSERT_EQ(avs.num_rects, 1u);
  const TAVSubtitleRect& r = *avs.rects[0];
  // The odd corner is raised, not lowered, to even numbers: 101 to 102 and 451 to 452. The size
  // grows from 199x29 to 200x30.
  EXPECT_EQ(r.x, 102);
  EXPECT_EQ(r.y, 452);
  EXPECT_EQ(r.w, 200);
  EXPECT_EQ(r.h, 30);
  EXPECT_EQ(r.linesize[0], 200);
  ASSERT_EQ(r.nb_colors, 4);
  // Entries stand in index order: background, text, outline, shadow. The alpha byte moves from the
  // top of the word to the end: 0x7F112233 is stored as 11 22 33 7F.
  const std::uint8_t want_palette[16] = {0x10, 0x20, 0x30, 0x00, 0xF0, 0xE0, 0xD0, 0xFF,
                                         0x00, 0x00, 0x00, 0xFF, 0x11, 0x22, 0x33, 0x7F};
  // R, G, B, A bytes of the style's colour words.
  EXPECT_EQ(0, std::memcmp(r.data[1], want_palette, 16));
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 199; ++x) {
      // The first pixel of the rectangle is still the first of the drawn box, although the corner
      // was raised: (101 + 451) % 5 = 2. Raising the corner moves the picture by a pixel and cuts
      // nothing off.
      const int v = (101 + x + 451 + y) % 5;
      ASSERT_EQ(r.data[0][y * r.linesize[0] + x], v < 4 ? v : 0) << x << "," << y;
    }
  EXPECT_EQ(r.data[0][29 * r.linesize[0]], 0) << "the even row added is background";

  // It encodes as a sub-picture with the style's colours in the palette.
  TSub_Palette P;
  P.clear();
  TSPUH spu;
  EXPECT_GT(spu.BuildFromAvSubtitle(avs, &P), 0);
  EXPECT_EQ(P.color_used, 4);
}

TEST(AvSubtitleMap, RescaledOnlyForAnotherResolution)
{
  TTypeSettingEntry style;
  SetStyle(style);
  HandDrawnMap map(&style);
  map.Draw({100, 400, 300, 460}, 720, 576);
  TAVSubtitle same, ntsc;
  ASSERT_TRUE(map.Build_AvSubtitle(same, 720, 576));
  EXPECT_EQ(same.rects[0]->y, 400);
  EXPECT_EQ(same.rects[0]->h, 60);
  // Only the height differs, so x and width stay as they are while rows shrink by 480 / 576: 60
  // rows become 50.
  ASSERT_TRUE(map.Build_AvSubtitle(ntsc, 720, 480));
  EXPECT_EQ(ntsc.rects[0]->x, 100);
  EXPECT_EQ(ntsc.rects[0]->w, 200);
  EXPECT_EQ(ntsc.rects[0]->y, 334); // 400 * 480 / 576 = 333.3, raised to even
  EXPECT_EQ(ntsc.rects[0]->h, 50);
  EXPECT_EQ(ntsc.rects[0]->nb_colors, 4);
}

TEST(AvSubtitleMap, RenderedTextTravelsThroughASubPictureUnit)
{
  auto style = test::DejaVuStyle();
  TAvSubtitleMap map(style.get());
  map.SetText("Quivanda 42");
  map.Render(true);
  const TRect box = map.FinalRect();
  ASSERT_FALSE(box.IsEmpty());
  TAVSubtitle avs;
  ASSERT_TRUE(map.Build_AvSubtitle(avs, 720, 576));
  const TAVSubtitleRect& r = *avs.rects[0];
  int text_pixels = 0;
  for (int y = 0; y < box.Height(); ++y)
    for (int x = 0; x < box.Width(); ++x) {
      // The cast drops everything above the low byte of the map's pixel, and values past the four
      // colours are expected as background.
      const std::uint8_t want = std::uint8_t(map.Bitmap().Pixel(box.Left + x, box.Top + y));
      ASSERT_EQ(r.data[0][y * r.linesize[0] + x], want < 4 ? want : 0) << x << "," << y;
      text_pixels += want == 1;
    }
  EXPECT_GT(text_pixels, 50);

  TSub_Palette P;
  P.clear();
  TSPUH spu;
  const int size = spu.BuildFromAvSubtitle(avs, &P);
  ASSERT_GT(size, 0);
  TSPUH back;
  // The return value is the number of bytes read, so equality means that the unit was consumed
  // whole.
  ASSERT_EQ(back.LoadFromBuffer(spu.GetData(), size), size);
  TAVSubtitle decoded;
  // Decoding needs the palette that encoding filled, since the unit refers to its colours through
  // it.
  ASSERT_EQ(back.StoreToAvSubtitle(decoded, &P), 1);
  const TAVSubtitleRect& d = *decoded.rects[0];
  ASSERT_EQ(d.w, r.w);
  ASSERT_EQ(d.h, r.h);
  // Rows are compared one by one because the two bitmaps need not share a linesize. Equal bytes
  // mean that the encoding lost no pixel and kept the order of the four indices.
  for (int y = 0; y < r.h; ++y)
    ASSERT_EQ(0, std::memcmp(d.data[0] + y * d.linesize[0], r.data[0] + y * r.linesize[0], std::size_t(r.w)));
}

// Text against an edge (small margins with any alignment, or placed there with \pos) has its
// area raised to even numbers and must still end inside the frame, every drawn pixel kept.
TEST(AvSubtitleMap, AreasStayInsideTheFrame)
{
  struct Layout
  {
    std::string text;
    int margin;
    E_Subtitle_Align align;
  };
  // Small margins, odd and even, are combined with every alignment from STTA_BOTTOM_LEFT to
  // STTA_TOPRIGHT, and with a wide and a narrow text, so that boxes meet the edges at different
  // parities.
  std::vector<Layout> layouts;
  for (int margin : {0, 1, 2, 3, 4, 5})
    for (int align = STTA_BOTTOM_LEFT; align <= STTA_TOPRIGHT; ++align)
      for (const char* text : {"Quivanda 42", "Il"})
        layouts.push_back({text, margin, E_Subtitle_Align(align)});
  // These anchors sit on or near the last column or row, 719 and 575 in a 720x576 frame, where
  // raising an odd corner could push the area outside.
  for (const char* at : {"\\an3\\pos(719,575)", "\\an3\\pos(718,574)", "\\an3\\pos(717,573)",
                         "\\an9\\pos(719,1)", "\\an6\\pos(719,288)", "\\an1\\pos(1,575)",
                         "\\an2\\pos(700,575)", "\\pos(715,571)", "\\pos(360,575)"})
    layouts.push_back({std::string("{") + at + "}Il 42", 75, STTA_BOTTOM_CENTER});

  const TFrameSize frames[] = {{720, 576}, {720, 480}, {704, 576}};
  auto style = test::DejaVuStyle();
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.text + ", margin " + std::to_string(l.margin) + ", alignment " + std::to_string(l.align));
    // The style object is shared by all layouts and the map holds on to a pointer to it, so
    // margins and alignment are set before the map is made and rendered.
    style->LeftMargin = style->RightMargin = style->VertMargin = l.margin;
    style->Align = l.align;
    TAvSubtitleMap map(style.get());
    map.SetText(l.text);
    map.Render(true);
    ASSERT_FALSE(map.FinalRect().IsEmpty());
    for (const TFrameSize& frame : frames) {
      SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
      TAVSubtitle avs;
      ASSERT_TRUE(map.Build_AvSubtitle(avs, frame.width, frame.height));
      const TAVSubtitleRect& r = *avs.rects[0];
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.w, frame.width);
      EXPECT_LE(r.y + r.h, frame.height);
      // One sum checks four values for evenness. It relies on x and y not being negative, as
      // checked above, because a remainder of -1 could cancel a 1.
      EXPECT_EQ(r.x % 2 + r.w % 2 + r.y % 2 + r.h % 2, 0);
      // The 480-line frame merges rows, so its pixel count may differ. The 704-wide frame keeps
      // its height and must still hold every text pixel.
      if (frame.height != 576) continue;
      // Not rescaled: the text pixels are all there.
      int text = 0;
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
          text += r.data[0][y * r.linesize[0] + x] == 1;
      EXPECT_EQ(text, test::CountIndex(map, 1));
    }
  }
}

TEST(AvSubtitleMap, NothingDrawnGivesNoSubtitle)
{
  TTypeSettingEntry style;
  SetStyle(style);
  HandDrawnMap map(&style);
  // Left equals Right, so the box is 60 rows high but has no width, and the build must fail
  // without leaving a rectangle behind.
  map.Draw({100, 400, 100, 460}, 720, 576);
  TAVSubtitle avs;
  EXPECT_FALSE(map.Build_AvSubtitle(avs, 720, 576));
  EXPECT_EQ(avs.num_rects, 0u);
}

} // namespace
} // namespace qv
