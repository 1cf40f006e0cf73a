/*
 * Checks the preview engines without a running pulse: how posted stamps are joined into one time
 * line, which pictures are kept, skipped or refused, and how the raster engine composes picture,
 * fill colour and subtitles. The base engine is tried alone and through a subclass that accepts
 * each unit. The raster tests post through a control's post box, start the engine directly and
 * call RenderFrame themselves, so a test decides when a picture is due. Composed pixels are then
 * read inside WithDrawData.
 */
#include "preview/preview_engine.h"

#include "preview/preview_control.h"
#include "preview/raster_engine.h"
#include "preview_fixtures.h"
#include "subtitle_posting_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace qv {
namespace {

// Builds a video unit that carries a stamp and a group but no picture, which is enough for the
// time line tests.
TPreviewParam Stamp(std::int64_t ts, int group = 0)
{
  TPreviewParam p;
  p.Init(kPreviewVideo);
  p.source_ts.value = ts;
  p.source_ts.group = group;
  return p;
}

// An engine that takes every unit, so only the bookkeeping is seen.
class TTakingEngine final : public TBasePreviewEngine
{
public:
  TTakingEngine() : TBasePreviewEngine(nullptr) {}

protected:
  // The base engine refuses units, as the next test shows. Accepting them here lets PostStream
  // succeed, so the stamps it records can be checked.
  bool DoPost(const TPreviewParam&, IReceivedStream&) override { return true; }
};

TEST(PreviewEngineTest, NullEngineRefusesEverything)
{
  TBasePreviewEngine engine(nullptr);
  EXPECT_FALSE(engine.Start());
  EXPECT_FALSE(engine.Started());
  TReceivedStream rs(nullptr, &engine, Stamp(0));
  EXPECT_FALSE(engine.PostStream(Stamp(0), rs));
  EXPECT_TRUE(engine.Getbuffer_empty());
  EXPECT_EQ(engine.Getbuffered_duration(), 0);
  TGroupTimeStamp t;
  EXPECT_FALSE(engine.RenderFrame(t));
}

TEST(PreviewEngineTest, PostedStampsFollowOneContinuousTimeLine)
{
  TTakingEngine engine;
  engine.Post_begin();
  TReceivedStream rs(nullptr, &engine, Stamp(0));
  struct Step
  {
    std::int64_t ts;
    int group;
    bool no_stamp;
    std::int64_t relative;
  };
  // Three frames 40 ms apart, a new group that continues one frame later, then a unit
  // without a stamp that advances by the last frame duration.
  const Step steps[] = {{0, 0, false, 0},
                        {400000, 0, false, 400000},
                        {800000, 0, false, 800000},
                        {100, 1, false, 1200000},
                        {0, 0, true, 1600000}};
  for (const Step& s : steps) {
    // AV_NOPTS_VALUE is FFmpeg's mark for a missing time stamp.
    TPreviewParam p = Stamp(s.no_stamp ? AV_NOPTS_VALUE : s.ts, s.group);
    rs.Read_Params(p);
    // (A stream keeps its last stamp; an engine may still meet a stream without one.)
    if (s.no_stamp) rs.Setsource_ts(TGroupTimeStamp{});
    ASSERT_TRUE(engine.PostStream(p, rs));
    EXPECT_EQ(engine.Getrelative_ts(TS_POST), s.relative) << "stamp " << s.ts << " group " << s.group;
  }
  // TS_FIRST follows the group change: it now names the first unit of group 1, and its relative
  // stamp is that unit's place on the joined time line, not 0.
  EXPECT_EQ(engine.Getsource_ts(TS_FIRST).group, 1);
  EXPECT_EQ(engine.Getrelative_ts(TS_FIRST), 1200000);
  EXPECT_EQ(engine.Getsource_ts(TS_POST).value, 100 + 400000) << "the source stamp advances too";
}

// ---- raster engine ----

struct RasterFixture : ::testing::Test
{
  // The raster engine has to be chosen before engine() is used, since that casts without a check.
  // Posting is opened here too, so the tests can post at once.
  void SetUp() override
  {
    control.Setvideo_engine(VIDEO_ENGINE_GDI);
    control.SetClientSize(100, 100);
    control.SetFill_color(0x00332211); // B 0x33, G 0x22, R 0x11
    ASSERT_TRUE(control.PostBox().post_begin());
  }
  TGdiPreviewEngine& engine() { return static_cast<TGdiPreviewEngine&>(control.VideoEngine()); }
  TBaseQelPreviewWindow control;
};

TEST_F(RasterFixture, WithoutRealTimeAThirdPictureWaitsUntilTheFirstWasShown)
{
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  TPostBox& box = control.PostBox();
  EXPECT_TRUE(box.Post(test::PictureUnit(*pic, 0), false));
  EXPECT_TRUE(box.Post(test::PictureUnit(*pic, 400000), false));
  // Posting returns false when the queue is full, and the refused picture is not kept: the test
  // has to post it again once there is room.
  EXPECT_FALSE(box.Post(test::PictureUnit(*pic, 800000), false)) << "two pictures are queued";
  ASSERT_TRUE(engine().Start());
  TGroupTimeStamp t;
  ASSERT_TRUE(engine().RenderFrame(t));
  EXPECT_TRUE(t.discontinuous) << "the clock is anchored on the first picture";
  EXPECT_EQ(engine().PlaybackTs().value, 0);
  // RenderFrame set the flag to report the new anchor. It is cleared so that the second call
  // starts from an ordinary time stamp.
  t.discontinuous = false;
  ASSERT_TRUE(engine().RenderFrame(t));
  EXPECT_EQ(engine().PlaybackTs().value, 400000) << "the shown picture gives way to the next";
  // The first picture left the queue when the second was shown. The one on show still counts as
  // queued, which leaves room for one more.
  EXPECT_EQ(engine().QueuedPictures(), 1);
  EXPECT_TRUE(box.Post(test::PictureUnit(*pic, 800000), false));
}

TEST_F(RasterFixture, InRealTimeLatePicturesAreSkipped)
{
  control.SetReal_time(true);
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  for (std::int64_t ts : {0, 400000, 800000})
    ASSERT_TRUE(control.PostBox().Post(test::PictureUnit(*pic, ts), false));
  ASSERT_TRUE(engine().Start());
  TGroupTimeStamp t;
  // 1000000 is 100 ms, so the pictures at 0, 40 and 80 ms are all due. The latest of them is
  // picked, the two before it count as skipped, and the picked one stays in the queue.
  t.value = 1000000;
  const IImageHolder p = engine().PickImage(t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Getsource_ts().value, 800000);
  EXPECT_EQ(engine().Skipped_Frames(), 2);
  EXPECT_EQ(engine().QueuedPictures(), 1);
}

TEST_F(RasterFixture, BufferedDurationSpansAGroupChange)
{
  control.SetReal_time(true);
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  TPostBox& box = control.PostBox();
  ASSERT_TRUE(box.Post(test::PictureUnit(*pic, 100'000'000), false));
  ASSERT_TRUE(box.Post(test::PictureUnit(*pic, 100'400'000), false));
  // The producer jumps to a new group that starts at 0: raw stamps go backwards by 10 s.
  ASSERT_TRUE(box.Post(test::PictureUnit(*pic, 0, 1), false));
  // The group change counts as one more frame: 40 ms between the first two pictures and 40 ms on
  // to the third make 80. Subtracting raw stamps would give about minus 10 s.
  EXPECT_EQ(engine().Getbuffered_duration(), 80 + 33);
}

TEST(RasterGeometryTest, PictureSizeInsideTheOutput)
{
  struct Case
  {
    int W, H;
    float aspect;
    int dw, dh;
    TRect viewport;
  };
  // In the 400 x 100 row the width 133.3 is rounded up to 136 and centred at (400 - 136) / 2 =
  // 132. In the last row 300 x 1.34 = 402 would become 404, past the edge, so it stays at 402.
  const Case cases[] = {
      {400, 400, 16.0f / 9.0f, 400, 228, {0, 86, 400, 314}}, // 225 rounded up to a multiple of 4
      {400, 300, 4.0f / 3.0f, 400, 300, {0, 0, 400, 300}},
      {400, 100, 4.0f / 3.0f, 136, 100, {132, 0, 268, 100}},
      {401, 401, 1.0f, 401, 401, {0, 0, 401, 401}}, // rounding up would pass the edge
      {402, 300, 1.34f, 402, 300, {0, 0, 402, 300}},
  };
  for (const Case& c : cases) {
    int dw, dh;
    TRect vp;
    DisplayGeometry(c.W, c.H, c.aspect, dw, dh, vp);
    EXPECT_EQ(dw, c.dw) << c.W << "x" << c.H;
    EXPECT_EQ(dh, c.dh) << c.W << "x" << c.H;
    EXPECT_EQ(vp, c.viewport) << c.W << "x" << c.H;
  }
}

TEST_F(RasterFixture, AcceptsShownFormatsWithAKnownAspect)
{
  auto pic = test::SolidYuv(32, 24, 128, 128, 128);
  TPreviewParam p = test::PictureUnit(*pic, 0);
  EXPECT_TRUE(engine().Accept(p));
  // Just the unit's format field changes while the picture behind it stays YUV 4:2:0, so Accept is
  // seen to judge by the field.
  p.vid_pixel_format = AV_PIX_FMT_YUVJ444P;
  EXPECT_FALSE(engine().Accept(p));
  p.vid_pixel_format = AV_PIX_FMT_BGRA;
  EXPECT_TRUE(engine().Accept(p));
  p.vid_display_height = 0;
  EXPECT_FALSE(engine().Accept(p));
}

TEST_F(RasterFixture, ComposesThePictureLetterboxedInTheFillColour)
{
  // The odd width tests the rounding: a 60 x 60 picture leaves 41 columns over, and the left band
  // gets 20 of them while the right one gets 21. Columns 19 and 80 are therefore the last and
  // first of the bands.
  control.SetClientSize(101, 60);
  // A mid-grey picture without display aspect is shown with its coded aspect (1:1 here).
  auto pic = test::SolidYuv(40, 40, 126, 128, 128);
  TPreviewParam unit = test::PictureUnit(*pic, 0, 0, 0, 0, 0);
  ASSERT_TRUE(control.PostBox().Post(unit, false));
  ASSERT_TRUE(engine().Start());
  TGroupTimeStamp t;
  ASSERT_TRUE(engine().RenderFrame(t));
  int dw, dh;
  engine().GetDisplaySize(dw, dh);
  EXPECT_EQ(dw, 60);
  EXPECT_EQ(dh, 60);
  EXPECT_EQ(engine().GetViewPort(), (TRect{20, 0, 80, 60}));
  ASSERT_TRUE(engine().WithDrawData([&](const TDrawData& d) {
    const TQelPictureBase& img = d.Img->FPicture;
    ASSERT_EQ(img.width, 101);
    ASSERT_EQ(img.height, 60);
    auto px = [&](int x, int y) { return img.data[0] + y * img.linesize[0] + 4 * x; };
    for (int x : {0, 19, 80, 100}) {
      EXPECT_EQ(px(x, 30)[0], 0x33) << x;
      EXPECT_EQ(px(x, 30)[1], 0x22) << x;
      EXPECT_EQ(px(x, 30)[2], 0x11) << x;
      EXPECT_EQ(px(x, 30)[3], 255) << x;
    }
    for (int x : {20, 50, 79})
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(px(x, 30)[c], 128, 3) << x;
  }));
  // Nothing new to show: the same picture is not composed again.
  const void* first = nullptr;
  engine().WithDrawData([&](const TDrawData& d) { first = d.Img.get(); });
  ASSERT_TRUE(engine().RenderFrame(t));
  // The same image object is expected, which shows that the second RenderFrame did not build a new
  // one.
  engine().WithDrawData([&](const TDrawData& d) { EXPECT_EQ(d.Img.get(), first); });
}

TEST_F(RasterFixture, ASubtitleReplacingOneWithTheSameStampIsComposedAgain)
{
  auto pic = test::SolidYuv(40, 30, 16, 128, 128);
  ASSERT_TRUE(control.PostBox().Post(test::PictureUnit(*pic, 0), false));
  std::uint8_t indices[4 * 4];
  std::fill(std::begin(indices), std::end(indices), 1);
  // Palette entries are R, G, B, A bytes: transparent, then the colour asked for.
  std::uint8_t palette[2][4] = {};
  auto subtitle = [&](std::array<std::uint8_t, 4> colour) {
    // Both subtitles point at this one palette, so building the second also recolours the first.
    // The red one therefore has to be posted and rendered before the blue one is built.
    std::copy(colour.begin(), colour.end(), palette[1]);
    auto s = std::make_unique<TAVSubtitle>();
    EXPECT_TRUE(s->Alloc_rect(1));
    TAVSubtitleRect& r = *s->rects[0];
    r.x = 0;
    r.y = 0;
    r.w = 4;
    r.h = 4;
    r.nb_colors = 2;
    r.data[0] = indices;
    r.linesize[0] = 4;
    r.data[1] = &palette[0][0];
    s->end_display_time = 5000;
    return s;
  };
  TPreviewParam st;
  st.Init(kPreviewSubtitle);
  st.stream_id = 3;
  st.source_ts.value = 0;
  auto red = subtitle({255, 0, 0, 255});
  st.subtitle = red.get();
  st.subtitle_format = 30;
  control.PostBox().Post(st, false);
  // The selected id has to match the stream_id of the subtitle units, 3, for them to be shown.
  control.streams()->SetSelected_id(kPreviewSubtitle, 3);
  ASSERT_TRUE(engine().Start());
  TGroupTimeStamp t;
  ASSERT_TRUE(engine().RenderFrame(t));
  auto corner = [&] {
    std::uint8_t bgr[3] = {};
    engine().WithDrawData([&](const TDrawData& d) {
      const std::uint8_t* p =
          d.Img->FPicture.data[0] + d.RR.Top * d.Img->FPicture.linesize[0] + 4 * d.RR.Left;
      std::copy(p, p + 3, bgr);
    });
    return std::array<int, 3>{bgr[0], bgr[1], bgr[2]};
  };
  // The corner is read as B, G, R, so red appears as 0, 0, 255 and blue as 255, 0, 0.
  EXPECT_EQ(corner(), (std::array<int, 3>{0, 0, 255}));
  auto blue = subtitle({0, 0, 255, 255});
  st.subtitle = blue.get();
  control.PostBox().Post(st, false);
  // Picture, time and subtitle stamp are the same as before, so a check on stamps alone would keep
  // the old image and the corner would stay red.
  ASSERT_TRUE(engine().RenderFrame(t));
  EXPECT_EQ(corner(), (std::array<int, 3>{255, 0, 0}));
  // The subtitle record does not own the fixture's planes.
  for (auto* s : {red.get(), blue.get()}) {
    s->rects[0]->data[0] = nullptr;
    s->rects[0]->data[1] = nullptr;
  }
}

// Subtitles reach the preview from the text renderer and, decoded by the codec library, as
// bitmaps taken over into the subtitle record: red shows red from both.
TEST_F(RasterFixture, TextAndDecodedBitmapSubtitlesShowInTheirOwnColours)
{
  control.SetClientSize(720, 576);
  auto pic = test::SolidYuv(720, 576, 16, 128, 128); // black
  ASSERT_TRUE(control.PostBox().Post(test::PictureUnit(*pic, 0), false));
  // How much of the composed picture is clearly red, and how much clearly blue.
  auto shown = [&] {
    TGroupTimeStamp t;
    EXPECT_TRUE(engine().RenderFrame(t));
    std::array<int, 2> red_blue{0, 0};
    engine().WithDrawData([&](const TDrawData& d) {
      const TQelPictureBase& img = d.Img->FPicture;
      // Counts inside the picture's rectangle only, leaving out the fill colour. Each test adds 1
      // or 0, and the wide gap between 150 and 60 leaves out pixels blended at the edges of
      // letters. Swapped red and blue channels would move the count from the first number to the
      // second.
      for (int y = d.RR.Top; y < d.RR.Bottom; ++y)
        for (int x = d.RR.Left; x < d.RR.Right; ++x) {
          const std::uint8_t* px = img.data[0] + std::ptrdiff_t(y) * img.linesize[0] + 4 * x;
          red_blue[0] += px[2] > 150 && px[0] < 60;
          red_blue[1] += px[0] > 150 && px[2] < 60;
        }
    });
    return red_blue;
  };

  ASSERT_TRUE(test::PostRedTextSubtitle(control.PostBox()));
  control.streams()->SetSelected_id(kPreviewSubtitle, 0);
  ASSERT_TRUE(engine().Start());
  const auto text = shown();
  EXPECT_GT(text[0], 500) << "the red text is not shown red";
  EXPECT_EQ(text[1], 0) << "the red text is shown blue";

  // The same stamp: the bitmap replaces the text.
  ASSERT_TRUE(test::PostRedDecodedBitmap(control.PostBox()));
  const auto drawn = shown();
  // Asks for more than half of a 320 x 100 area, 16000 pixels, to be red.
  EXPECT_GT(drawn[0], 320 * 100 / 2) << "the red bitmap is not shown red";
  EXPECT_EQ(drawn[1], 0) << "the red bitmap is shown blue";
}

} // namespace
} // namespace qv
