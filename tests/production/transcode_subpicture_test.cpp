// Decoded subtitles on their way to DVD sub-picture units: display times, the bitmaps and
// colours taken from FFmpeg's decoders, text events drawn, and pictures fitted to the frame.
#include "production/transcode_spu.h"

#include "common/open_post_box.h"

#include "input/preview_param.h"
#include "production/encoder_post_box.h"
#include "production/subtitle_preview_post.h"

#include "project/type_settings.h"
#include "subtitles/av_subtitle.h"
#include "subtitles/spu_unit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace qv {
namespace {

TEST(SubtitleDisplayTimes, ShownTimeSetsTheStreamDurationAndOpenOnesTakeIt)
{
  struct Case
  {
    std::uint32_t start, end;
    std::int64_t duration; // the stream's current duration before
    std::uint32_t want_start, want_end;
    std::int64_t want_duration;
  };
  const Case cases[] = {
      {0, 2000, 0, 0, 2000, 1968000},     // 32 ms shorter
      {100, 150, 0, 100, 150, 32000},     // never below 32 ms
      {0, 0, 1500000, 0, 1500, 1500000},  // no shown time: the current duration
      {700, 300, 800000, 0, 800, 800000}, // an end before the start counts as none
      {0, 0, 0, 0, 0, 0},                 // nothing known
  };
  for (const auto& c : cases) {
    std::uint32_t start = c.start, end = c.end;
    std::int64_t duration = c.duration;
    SettleDisplayTimes(start, end, duration);
    EXPECT_EQ(start, c.want_start) << c.start << "-" << c.end;
    EXPECT_EQ(end, c.want_end) << c.start << "-" << c.end;
    EXPECT_EQ(duration, c.want_duration) << c.start << "-" << c.end;
  }
}

TEST(SubtitleDisplayTimes, FlashesAreShownLongEnoughToRead)
{
  struct Case
  {
    std::uint32_t start, end;
    std::int64_t duration;
    int w, h;
    std::uint32_t want;
  };
  const Case cases[] = {
      {0, 20, 20000, 100, 50, 1000},      // by the picture's area
      {0, 20, 20000, 720, 100, 5000},     // at most 5 s
      {500, 520, 3000000, 100, 50, 3500}, // the packet's longer duration
      {0, 2000, 0, 100, 50, 2000},        // long enough already
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShortDisplayEnd(c.start, c.end, c.duration, c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(SubtitleEvents, StyleAndTextOfADecoderLine)
{
  std::string style, text;
  ASSERT_TRUE(SplitAssEvent("3,0,Top,Anna,0,0,0,,Hello, world\\Nsecond\r\n", style, text));
  EXPECT_EQ(style, "Top");
  EXPECT_EQ(text, "Hello, world\\Nsecond");
  EXPECT_FALSE(SplitAssEvent("0,0,Default,text", style, text));
  EXPECT_FALSE(SplitAssEvent(nullptr, style, text));
}

// A decoder's subtitle, freed with FFmpeg's own call.
struct Decoded
{
  AVSubtitle s{};
  ~Decoded() { avsubtitle_free(&s); }
  AVSubtitleRect& add()
  {
    s.rects =
        static_cast<AVSubtitleRect**>(av_realloc_array(s.rects, s.num_rects + 1, sizeof(AVSubtitleRect*)));
    s.rects[s.num_rects] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    return *s.rects[s.num_rects++];
  }
  // A w x h bitmap at (x, y): a box of index 1 inside a border of index 0.
  AVSubtitleRect& bitmap(int x, int y, int w, int h, std::uint32_t inside, std::uint32_t outside,
                         int linesize)
  {
    AVSubtitleRect& r = add();
    r.type = ::SUBTITLE_BITMAP;
    r.x = x, r.y = y, r.w = w, r.h = h;
    r.nb_colors = 4;
    r.linesize[0] = linesize;
    r.data[0] = static_cast<std::uint8_t*>(av_mallocz(std::size_t(linesize) * std::size_t(h)));
    for (int j = 1; j < h - 1; ++j)
      std::memset(r.data[0] + j * linesize + 1, 1, std::size_t(w - 2));
    r.data[1] = static_cast<std::uint8_t*>(av_mallocz(4 * 4));
    std::memcpy(r.data[1], &outside, 4);
    std::memcpy(r.data[1] + 4, &inside, 4);
    return r;
  }
};

TEST(SubtitleBitmaps, PixelsAndColoursComeOverInTheSystemsOrder)
{
  Decoded d;
  d.bitmap(10, 20, 6, 4, 0xFF102030u, 0x00000000u, 16); // padded lines
  AVSubtitleRect& text = d.add();
  text.type = ::SUBTITLE_ASS;
  text.ass = av_strdup("0,0,Default,,0,0,0,,skipped");
  d.s.end_display_time = 1200;

  TAVSubtitle avs;
  ASSERT_EQ(AvSubtitleFromBitmaps(d.s, avs), 1);
  const TAVSubtitleRect& r = *avs.rects[0];
  EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h, r.linesize[0]}), (std::vector<int>{10, 20, 6, 4, 6}));
  EXPECT_EQ(r.data[0][0], 0);
  EXPECT_EQ(r.data[0][6 + 1], 1); // second line, unpadded
  // 0xAARRGGBB words become R, G, B, A bytes.
  EXPECT_EQ((std::vector<int>{r.data[1][4], r.data[1][5], r.data[1][6], r.data[1][7]}),
            (std::vector<int>{0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(avs.end_display_time, 1200u);

  Decoded none;
  none.add().type = ::SUBTITLE_TEXT;
  TAVSubtitle empty;
  EXPECT_EQ(AvSubtitleFromBitmaps(none.s, empty), 0);
}

// Where the unit puts its picture, decoded back.
TSpuCoord Placed(const std::vector<std::uint8_t>& unit)
{
  TSPUH spu;
  EXPECT_GT(spu.LoadFromBuffer(unit.data(), int(unit.size())), 0);
  const TRect b = spu.GetBounds();
  return {b.Left, b.Top, b.Right, b.Bottom};
}

TEST(SubtitleBitmaps, PicturesOfAnotherFrameAreScaledToTheSubPictureFrame)
{
  struct Case
  {
    const char* what;
    int source_w, source_h;
    TSpuCoord want; // inclusive corners, within two pixels
  };
  const Case cases[] = {
      {"same frame", 720, 576, {360, 480, 559, 539}},
      {"full HD", 1920, 1080, {135, 256, 209, 287}},
      {"size unknown: kept", 0, 0, {360, 480, 559, 539}},
  };
  for (const auto& c : cases) {
    Decoded d;
    d.bitmap(360, 480, 200, 60, 0xFFFFFFFFu, 0x00000000u, 200);
    d.s.end_display_time = 2000;
    TAVSubtitle avs;
    ASSERT_EQ(AvSubtitleFromBitmaps(d.s, avs), 1);
    TSub_Palette palette;
    const auto unit = EncodeSubPicture(avs, c.source_w, c.source_h, 720, 576, palette);
    ASSERT_FALSE(unit.empty()) << c.what;
    const TSpuCoord got = Placed(unit);
    EXPECT_NEAR(got.x1, c.want.x1, 2) << c.what;
    EXPECT_NEAR(got.y1, c.want.y1, 2) << c.what;
    EXPECT_NEAR(got.x2, c.want.x2, 2) << c.what;
    EXPECT_NEAR(got.y2, c.want.y2, 2) << c.what;
    EXPECT_NE(palette.getcolor_index(0xFFFFFFFFu), -1) << c.what;
  }
}

TEST(SubtitleText, EventsAreDrawnOnTheFrame)
{
  Decoded d;
  AVSubtitleRect& r = d.add();
  r.type = ::SUBTITLE_ASS;
  r.ass = av_strdup("0,0,Unknown style,,0,0,0,,Hello\\Nworld");
  d.s.end_display_time = 1500;
  TTypeSettingList styles(TSU_SUBTITLE, nullptr);
  styles.Add();
  TAVSubtitle avs;
  ASSERT_TRUE(RenderTextSubtitle(d.s, &styles, 720, 576, avs));
  ASSERT_EQ(avs.num_rects, 1u);
  const TAVSubtitleRect& drawn = *avs.rects[0];
  EXPECT_GT(drawn.w, 20);
  EXPECT_GT(drawn.h, 20);
  EXPECT_LE(drawn.x + drawn.w, 720);
  EXPECT_LE(drawn.y + drawn.h, 576);
  EXPECT_EQ(avs.end_display_time, 1500u);

  Decoded blank;
  blank.add().type = ::SUBTITLE_ASS;
  TAVSubtitle nothing;
  EXPECT_FALSE(RenderTextSubtitle(blank.s, &styles, 720, 576, nothing));
}

// The conversion's preview box, keeping the times of what is posted to it.
class TimesBox final : public test::TOpenPostBox
{
public:
  std::vector<std::int64_t> times;
  bool Post(const TPreviewParam& param, bool) override
  {
    times.push_back(param.source_ts.value);
    return true;
  }
};

// A subtitle file's unit reaches the conversion's preview at the time the disc shows it: the
// user's delay of its stream included, on the clock of the pictures (100 ns).
TEST(SubtitlePreview, AUnitIsShownAtTheTimeTheDiscShowsIt)
{
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 20000000}, {1500000, 35000000}, {-500000, 15000000}}; // delay (us), time (100 ns)
  for (const auto& [delay_us, expected] : cases) {
    SCOPED_TRACE(delay_us);
    TimesBox box;
    TAVSubtitle unit;
    MakeSubtitlePostBox(&box, delay_us)->PostSubtitle(unit, 0, 2000);
    ASSERT_EQ(box.times.size(), 1u);
    EXPECT_EQ(box.times[0], expected);
  }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A unit with two display control sequences: shown at once, hidden 100 steps (of 1024 ticks)
// later.
std::vector<std::uint8_t> ShownThenHidden()
{
  return {0, 16, 0, 4, 0, 0, 0, 10, 0x01, 0xFF, 0, 100, 0, 10, 0x02, 0xFF};
}

// The delays of the unit's two sequences.
std::pair<int, int> Delays(const std::vector<std::uint8_t>& u)
{
  return {u[4] << 8 | u[5], u[10] << 8 | u[11]};
}

TEST(SubPictureCuts, HeadAndTailMoveEverySequenceAndNoneOutOfTheUnit)
{
  const struct
  {
    const char* what;
    bool tail;
    std::int64_t ticks;
    std::pair<int, int> want;
  } cases[] = {
      {"a head cut brings the end sooner", false, 30 * 1024, {0, 70}},
      {"a head cut never before the start", false, 200 * 1024, {0, 0}},
      {"a tail cut ends it sooner", true, 50 * 1024 + 7, {0, 50}},
      {"a tail cut past its end changes nothing", true, 200 * 1024, {0, 100}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> unit = ShownThenHidden();
    EXPECT_TRUE(c.tail ? CutSpuTail(unit, c.ticks) : CutSpuHead(unit, c.ticks)) << c.what;
    EXPECT_EQ(Delays(unit), c.want) << c.what;
  }
  // A unit whose size word disagrees, or whose sequences run backwards, is left as it was.
  std::vector<std::uint8_t> wrongSize = ShownThenHidden(), backwards = ShownThenHidden();
  wrongSize[1] = 17;
  backwards[13] = 4;
  for (auto* unit : {&wrongSize, &backwards}) {
    const std::vector<std::uint8_t> before = *unit;
    EXPECT_FALSE(CutSpuTail(*unit, 0));
    EXPECT_EQ(*unit, before);
  }
}

} // namespace
} // namespace qv
