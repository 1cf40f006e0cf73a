/*
 * Tests the drawing and sounding of disc menu pages, from single rules up to whole scenes. A scene
 * is filled with blocks, buttons or audio sources, given key frames, opened, and then rendered
 * into a YUV picture, a highlight sub-picture or a sample buffer; a test then compares the output
 * with hand-worked values. Opening loads pictures, films, texts and sounds, so it comes before
 * rendering, while key frame values are worked out per call from the part and time. Rule tests
 * call the small free functions directly. Input files are generated into the test folder, and
 * times are in microseconds.
 */
#include "production/menu_renderers.h"

#include "audio/audio_file_player.h"
#include "common/media_fixture.h"
#include "common/test_folder.h"
#include "picture/image_loader.h"
#include "production/menu_commands.h"
#include "production/mux_title_set.h"
#include "subtitles/spu_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace qv {
namespace {

// The path is returned even when saving fails: the failed expectation marks the test, and opening
// the file later then fails as well. Alpha has to survive the round trip through the file, since
// the scaler test relies on clear pixels.
std::string SaveBmp(const Bitmap32& bmp, const std::string& name)
{
  const std::string path = (test::TestFolder() / name).string();
  EXPECT_TRUE(bmp.SaveToFile(path));
  return path;
}

Bitmap32 Solid(int w, int h, TColor32 c)
{
  Bitmap32 b(w, h);
  b.Clear(c);
  return b;
}

// The rectangle is in scene coordinates with right and bottom exclusive, so {16, 20, 32, 36} gives
// a 16 x 16 block. The graphic is placed relative to its block, hence its origin of 0, 0, and it
// is stretched to fill the block whatever the size of the picture.
TScene_Item_Renderer* AddPictureBlock(TVideo_Scene_Renderer& scene, TRect r, const std::string& file)
{
  auto* block = dynamic_cast<TScene_Item_Renderer*>(scene.blocks.Add());
  EXPECT_NE(block, nullptr);
  block->SetBounds(r.Left, r.Top, r.Width(), r.Height());
  auto* g = dynamic_cast<TMenu_Graphic*>(block->Gfx.Add());
  g->gfx_type = GT_BITMAP;
  g->Setvalue(file);
  g->SetBounds(0, 0, r.Width(), r.Height());
  g->ScaleMode = smStretch;
  return block;
}

// Only left and alpha are set. Values a key frame leaves alone, such as the width, come from the
// block itself. The time counts from the start of the given part, not from the start of the scene.
TScene_Item_Animation* AddKeyFrame(TMenu_Block& block, EMenuPart part, std::int64_t ts, int left, int alpha)
{
  auto* k = dynamic_cast<TScene_Item_Animation*>(block.Anim.Add());
  k->Origin = part;
  k->TimeStamp = ts;
  k->left = left;
  k->alpha = alpha;
  return k;
}

// A builder stand-in: scenes of renderers, its own text styles and scaler.
class TestHost : public TMenu_Scenes, public IMenuRenderHost
{
public:
  // The factory makes each scene added to this collection a renderer, which is why tests can cast
  // the result of Add() to TVideo_Scene_Renderer. The scene finds its host through this owning
  // collection.
  TestHost() : TMenu_Scenes(nullptr, [](Collection* c) { return std::make_unique<TVideo_Scene_Renderer>(c); })
  {
  }
  // Returns the public field, so a test picks the scaler by setting it before the scene is opened.
  EScaler RenderScaler() const override { return scaler; }
  int RenderThreads() const override { return 2; }
  const TTypeSettingList* RenderTypeSettings() const override { return &styles; }
  TTypeSettingList styles{TSU_VIDEO};
  EScaler scaler = SCALER_QEL_LINEAR;
  // A menu text style: small margins, the text in the middle.
  TTypeSettingEntry* AddStyle(const std::string& name)
  {
    auto* s = static_cast<TTypeSettingEntry*>(styles.Add());
    // Graphics refer to a style by this name through their Style field.
    s->Name = name;
    s->LeftMargin = s->RightMargin = s->VertMargin = 2;
    s->Align = STTA_MIDDLE_CENTER;
    return s;
  }
};

// ---- key frames -------------------------------------------------------------------------

TEST(MenuRendererAnimation, BlockValuesFromKeyFrames)
{
  TVideo_Scene_Renderer scene(nullptr);
  scene.intro_duration = 1'000'000, scene.main_duration = 4'000'000;
  auto& block = dynamic_cast<TScene_Item_Renderer&>(*scene.blocks.Add());
  block.SetBounds(7, 8, 30, 40);
  block.Alpha = 200;
  auto& anim = block.Animator();

  // No key frame: the block's own values.
  anim.Compute_Interpolation(MNUP_MAIN, 500'000);
  // With no key frame to interpolate, the block's position and alpha are taken over and
  // Current_Anim stays null, which tells this state apart from a block that is animated.
  EXPECT_EQ(anim.Left, 7);
  EXPECT_EQ(anim.Alpha, 200);
  EXPECT_EQ(anim.Current_Anim, nullptr);

  // Added out of order: sorted before use.
  AddKeyFrame(block, MNUP_MAIN, 2'000'000, 100, 0);
  AddKeyFrame(block, MNUP_MAIN, 0, 0, 255);
  AddKeyFrame(block, MNUP_INTRO, 200'000, 20, 50);
  // The main part runs from (left 0, alpha 255) at 0 to (left 100, alpha 0) at 2'000'000. At
  // 500'000 a quarter has passed: left is 25 and alpha 255 * 0.75 = 191.25, rounded to 191. Values
  // are blended only between two key frames of the same part; from an intro key frame to a main
  // one the earlier values simply hold until the later one is reached.
  struct Case
  {
    EMenuPart part;
    std::int64_t ts;
    int left, alpha, width;
  } cases[] = {
      {MNUP_INTRO, 0, 20, 50, 30},         // before the first key frame: the next one holds
      {MNUP_INTRO, 200'000, 20, 50, 30},   // exact match
      {MNUP_INTRO, 900'000, 20, 50, 30},   // intro key frame then main key frame: parts differ
      {MNUP_MAIN, 0, 0, 255, 30},          // exact match
      {MNUP_MAIN, 1'000'000, 50, 128, 30}, // halfway: 127.5 rounds to 128
      {MNUP_MAIN, 500'000, 25, 191, 30},   // a quarter: 191.25
      {MNUP_MAIN, 3'000'000, 100, 0, 30},  // past the last key frame: it holds
      {MNUP_OUTRO, 100, 100, 0, 30},       // into the outro
  };
  for (const Case& c : cases) {
    anim.Compute_Interpolation(c.part, c.ts);
    // The part and time are printed on failure because the loop gives no other hint of which case
    // was running.
    EXPECT_EQ(anim.Left, c.left) << c.part << " " << c.ts;
    EXPECT_EQ(anim.Alpha, c.alpha) << c.part << " " << c.ts;
    EXPECT_EQ(anim.Width, c.width) << c.part << " " << c.ts; // never animated: the block's width
    EXPECT_NE(anim.Current_Anim, nullptr);
  }
}

TEST(MenuRendererAnimation, IntroKeyFramesHoldThroughTheMainPart)
{
  TVideo_Scene_Renderer scene(nullptr);
  scene.intro_duration = 1'000'000, scene.main_duration = 2'000'000;
  auto* block = dynamic_cast<TScene_Item_Renderer*>(scene.blocks.Add());
  AddKeyFrame(*block, MNUP_INTRO, 0, 0, 0);
  AddKeyFrame(*block, MNUP_INTRO, 1'000'000, 300, 255);
  // The main part has no key frame of its own, so the last one of the intro stays in force (300
  // and 255). The block's own values are not used again once a key frame has applied.
  block->Animator().Compute_Interpolation(MNUP_MAIN, 1'500'000);
  EXPECT_EQ(block->Animator().Left, 300);
  EXPECT_EQ(block->Animator().Alpha, 255);
}

TEST(MenuRendererAnimation, AudioGainAndPositionReset)
{
  TVideo_Scene_Renderer scene(nullptr);
  auto* source = dynamic_cast<TAudio_Source_Renderer*>(scene.audios.Add());
  ASSERT_NE(source, nullptr);
  auto& mixer = source->audio_mixes();
  mixer.Compute_Interpolation(MNUP_MAIN, 0);
  // Without key frames a source plays at 0 dB, its unchanged level.
  EXPECT_EQ(mixer.Gain_dB, 0.0f);

  auto* a = dynamic_cast<TScene_audio_processing*>(source->mixes.Add());
  // The gain is interpolated in decibels, not as a linear factor: from -20 at 0 to 0 at 1'000'000
  // it is -20 + 0.25 * 20 = -15 at 250'000. The position reset is a jump and is never blended, so
  // it still reads 250'000 there.
  a->Origin = MNUP_MAIN, a->TimeStamp = 0, a->Gain_dB = -20.0f, a->PTS_Reset = 250'000;
  auto* b = dynamic_cast<TScene_audio_processing*>(source->mixes.Add());
  b->Origin = MNUP_MAIN, b->TimeStamp = 1'000'000, b->Gain_dB = 0.0f, b->PTS_Reset = 40;

  mixer.Compute_Interpolation(MNUP_MAIN, 250'000);
  EXPECT_FLOAT_EQ(mixer.Gain_dB, -15.0f);
  EXPECT_EQ(mixer.PTS_Reset, 250'000);
  // The test plays the reader here, which marks a reset as used by writing -1. If the next
  // calculation under the same key frame put 250'000 back, the sound would jump to that position
  // again and again.
  mixer.PTS_Reset = -1; // taken by the reader
  mixer.Compute_Interpolation(MNUP_MAIN, 500'000);
  EXPECT_FLOAT_EQ(mixer.Gain_dB, -10.0f);
  EXPECT_EQ(mixer.PTS_Reset, -1) << "a key frame resets the position once";
  // Reaching the second key frame makes its own reset pending, although the first one was already
  // used.
  mixer.Compute_Interpolation(MNUP_MAIN, 1'000'000);
  EXPECT_EQ(mixer.PTS_Reset, 40);
}

// ---- copying a template page ------------------------------------------------------------

TEST(MenuRendererScene, CopyOfAPlainPageMakesRenderers)
{
  // The source is a page of plain items, none of them a renderer. Values are set at each level,
  // from the page down to a graphic inside a block, so that a level left out by the copy shows up.
  TMenu_Scene page(nullptr);
  page.Width = 720, page.Height = 576, page.main_duration = 5;
  // Add() returns the general item type; going through its index and the typed accessor gives the
  // menu type without a cast.
  auto* block = page.blocks.Scene_Items(page.blocks.Add()->Index());
  block->SetBounds(1, 2, 3, 4);
  block->mirror_size = 9;
  AddKeyFrame(*block, MNUP_MAIN, 0, 11, 255);
  auto* g = block->Gfx.Scene_Graphics(block->Gfx.Add()->Index());
  g->Setvalue("hello");
  g->Location = ML_PAGE_TITLE;
  auto* button = page.buttons.Scene_Buttons(page.buttons.Add()->Index());
  button->Setvalue("b.png");
  button->param = 3;
  // All eight bytes differ, so a command that was shortened or had its bytes swapped would not
  // compare equal.
  button->Command = 0x1122334455667788;
  auto* audio = page.audios.audio_sources(page.audios.Add()->Index());
  audio->Setvalue("a.wav");
  audio->src_start_pts = 77;

  TVideo_Scene_Renderer scene(nullptr);
  // The items are made by the receiving scene's own collections, so they become renderers although
  // the source items are plain. The non-null results of Block, Graphic, Button and Audio below
  // depend on this.
  scene.Assign(page);
  ASSERT_EQ(scene.blocks.Count(), 1);
  TScene_Item_Renderer* b = scene.Block(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Height, 4);
  EXPECT_EQ(b->mirror_size, 9);
  ASSERT_EQ(b->Anim.Count(), 1);
  EXPECT_EQ(b->Anim.Animations(0)->left, 11);
  ASSERT_NE(b->Graphic(0), nullptr);
  EXPECT_EQ(b->Graphic(0)->value(), "hello");
  EXPECT_EQ(b->Graphic(0)->Location, ML_PAGE_TITLE);
  ASSERT_NE(scene.Button(0), nullptr);
  EXPECT_EQ(scene.Button(0)->param, 3);
  EXPECT_EQ(scene.Button(0)->Command, 0x1122334455667788);
  ASSERT_NE(scene.Audio(0), nullptr);
  EXPECT_EQ(scene.Audio(0)->src_start_pts, 77);
  EXPECT_EQ(scene.main_duration, 5);
}

// ---- small rules ------------------------------------------------------------------------

TEST(MenuRendererRules, MirrorRowAlpha)
{
  // The alpha runs linearly from start on row 0 to end on row size - 1 and is then scaled by the
  // block's alpha. Row 2 of 5 from 200 to 0 gives 200 - 200 * 2 / 4 = 100. Row 1 of 4 from 0 to
  // 255 gives 85. With one row, size - 1 is zero, so that case must not reach the division.
  struct Case
  {
    int m, size, start, end, alpha, expected;
  } cases[] = {
      {0, 5, 200, 0, 255, 200},  {4, 5, 200, 0, 255, 0},     {2, 5, 200, 0, 255, 100},
      {1, 4, 0, 255, 255, 85},   {1, 4, 0, 255, 128, 43},    // (85 * 128 / 255) + 0.5 = 43.17
      {0, 1, 140, 10, 255, 140},                             // one row: the start alpha, no division
      {0, 1, 140, 10, 0, 0},     {0, 2, 400, 400, 255, 255}, // limited to 255
      {0, 2, -50, 0, 255, 0},                                // and to 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(MirrorRowAlpha(c.m, c.size, c.start, c.end, c.alpha), c.expected)
        << c.m << "/" << c.size << " " << c.start << ".." << c.end << " @" << c.alpha;
}

TEST(MenuRendererRules, PicturePlacement)
{
  // The smaller of the two ratios decides, so the whole picture fits. 400 x 200 in 100 x 100 is
  // scaled by 0.25 to 100 x 50, and 100 x 300 in 90 x 90 by 0.3 to 30 x 90.
  EXPECT_EQ(FitPictureSize(400, 200, 100, 100).X, 100);
  EXPECT_EQ(FitPictureSize(400, 200, 100, 100).Y, 50);
  EXPECT_EQ(FitPictureSize(100, 300, 90, 90).X, 30);
  EXPECT_EQ(FitPictureSize(100, 300, 90, 90).Y, 90);
  EXPECT_EQ(FitPictureSize(3, 2, 10, 10).Y, 7); // 6.67 rounds up
  // A picture without width gives a zero size; its ratio cannot be formed.
  EXPECT_EQ(FitPictureSize(0, 2, 10, 10).X, 0);
  struct Case
  {
    // The area is 100 x 80. Centring halves what is left over: 40 x 20 starts at (100 - 40) / 2 =
    // 30 and (80 - 20) / 2 = 30. The resize mode first fits the picture to 100 x 50 and then
    // centres it from row 15. For the 200 wide picture the left over width is negative, which
    // gives the left edge -50.
    int w, h;
    TScaleMode mode;
    TBitmapAlign align;
    TRect expected;
  } cases[] = {
      {40, 20, smStretch, baCenter, {0, 0, 100, 80}},    {40, 20, smNormal, baCenter, {30, 30, 70, 50}},
      {40, 20, smScale, baTopLeft, {0, 0, 40, 20}},      {40, 20, smNormal, baCustom, {0, 0, 40, 20}},
      {40, 20, smResize, baCenter, {0, 15, 100, 65}},    {40, 20, smResize, baTile, {0, 0, 100, 50}},
      {200, 40, smNormal, baCenter, {-50, 20, 150, 60}}, // larger than the area: centred, overhanging
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlacePicture(c.w, c.h, 100, 80, c.mode, c.align), c.expected) << c.mode << " " << c.align;
}

TEST(MenuRendererRules, HighlightCodes)
{
  // The index of a colour in this array is its code: 0 background, 1 pattern, 2 and 3 the two
  // emphasis colours. A colour without an exact match goes to the smallest sum of squared
  // component differences. Mid grey 808080 is 2 * 128^2 + 1 = 32769 from the green 007F00, but
  // 48387 from white and 49152 from black, hence code 3.
  const std::array<TColor32, 4> src{0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF007F00};
  struct Case
  {
    TColor32 c;
    std::uint8_t code;
  } cases[] = {
      {0xFFFFFFFF, 1}, {0xFF000000, 0}, {0xFFFF0000, 2},
      {0xFF007F00, 3}, {0x00FFFFFF, 1}, // alpha is not compared
      {0xFFFE0202, 2},                  // almost emphasis 1
      {0xFF10FF10, 3},                  // nearer the green than white: 0xEF^2*2 vs 0x80^2+2*0x10^2
      {0xFFC0C0C0, 1},                  // light grey: white is nearest
      {0xFF303030, 0},                  // dark grey: black is nearest
      {0xFF808080, 3},                  // mid grey: the dark green is nearer than white or black
  };
  for (const Case& c : cases)
    EXPECT_EQ(HighlightCode(c.c, src), c.code) << std::hex << c.c;
  // Exact matches are tried in the order 1, 2, 3, 0; distance ties take the lowest code.
  EXPECT_EQ(HighlightCode(0xFF123456, {0xFF123456, 0xFF123456, 0, 0}), 1);
  // Entries 0, 2 and 3 all match exactly. Entry 0 is tried last, so the answer is 2 and not 0.
  EXPECT_EQ(HighlightCode(0xFF123456, {0xFF123456, 0, 0xFF123456, 0xFF123456}), 2);
  // Blue 0x10 is equally far from 0x00 and 0x20, 16 steps each way. The tie is between codes 0, 2
  // and 3 here, and between 2 and 3 in the next check.
  EXPECT_EQ(HighlightCode(0xFF000010, {0xFF000000, 0xFFFFFFFF, 0xFF000020, 0xFF000020}), 0);
  EXPECT_EQ(HighlightCode(0xFF000010, {0xFFFFFFFF, 0xFFFFFFFF, 0xFF000020, 0xFF000000}), 2);
}

TEST(MenuRendererRules, TextTokens)
{
  TMenuTextTokens t;
  // The values differ where it matters, so a mixed up token is noticed: page 2 of 3, item 7 of 10.
  // Here the item range 7 to 10 is the one shown on the page.
  t.page = 2, t.page_count = 3, t.item = 7, t.item_count = 10, t.first_item = 7, t.last_item = 10;
  struct Case
  {
    const char* in;
    const char* out;
  } cases[] = {
      {"Page <p> of <pc>", "Page 2 of 3"},
      {"<c>/<cc> <c>", "7/10 7"},
      {"Chapters <fb> to <lb>", "Chapters 7 to 10"},
      {"<P> <p><p>", "<P> 22"}, // case-sensitive, every occurrence
      {"<pc<p>>", "<pc2>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceMenuTokens(c.in, t), c.out) << c.in;
  // By default the page is 1 and there is no item range. The range tokens then stay in the text as
  // written, while the page token is still replaced.
  TMenuTextTokens none;
  EXPECT_EQ(ReplaceMenuTokens("<fb>-<lb> <p>", none), "<fb>-<lb> 1"); // no item button: kept
}

TEST(MenuRendererRules, HighlightDuration)
{
  // The time left is cut to whole frames, divided into groups of 12 (PAL) or 15 (NTSC), and one
  // more group is added. One second of PAL is 25 frames, so 25 / 12 = 2 groups plus one: 36 frames
  // of 40 ms, or 1440 ms. The extra group keeps the highlight on the screen until after the part
  // has ended. A result that would be zero or negative becomes 100 ms.
  struct Case
  {
    bool pal;
    std::int64_t remaining;
    int ms;
  } cases[] = {
      {true, 1'000'000, 1440},  // 25 frames: 3 groups of 12
      {true, 0, 480},           // always one more group
      {true, 479'999, 480},     // 11 frames
      {true, 480'000, 960},     // 12 frames
      {false, 1'000'000, 1001}, // 29 frames: 2 groups of 15
      {false, 0, 500},          // 15 frames: 500.5 ms
      {true, -1'000'000, 100},  // nothing left: the floor
      {false, -600'000, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MenuSpuDurationMs(c.pal, c.remaining), c.ms) << c.pal << " " << c.remaining;
}

TEST(MenuRendererRules, SampleMixingAndGain)
{
  // Each sum must be formed in more than 16 bits and limited afterwards: 30000 + 30000 becomes
  // 32767, where a wrapped sum would turn into -5536. The last pair goes over the limit by just
  // one.
  std::int16_t dst[] = {30000, -30000, 100, -5, 32767};
  const std::int16_t src[] = {30000, -30000, -100, 5, 1};
  MixSamples16(dst, src, 5);
  EXPECT_EQ(std::vector<std::int16_t>(dst, dst + 5), (std::vector<std::int16_t>{32767, -32768, 0, 0, 32767}));

  // The factor is 10^(dB / 20): -20 dB is 0.1, so -1005 becomes -100.5 and is cut to -100. Large
  // results are limited like mixed ones, 5000 at +20 dB to 32767.
  struct Case
  {
    float gain;
    std::int16_t in, out;
  } cases[] = {
      {0.0f, 1234, 1234},    {-20.0f, 1000, 100},   {-20.0f, -1005, -100}, // truncated toward zero
      {20.0f, 1000, 10000},  {20.0f, 5000, 32767},  {20.0f, -5000, -32768},
      {6.0206f, 1000, 2000}, {-6.0206f, 1001, 500},
  };
  for (const Case& c : cases) {
    std::int16_t s = c.in;
    ApplyGain16(&s, 1, c.gain);
    // 6.0206 dB is only very nearly a factor of two, so these cases may be one step off after
    // truncation. The others must match exactly.
    EXPECT_NEAR(s, c.out, c.gain == 6.0206f || c.gain == -6.0206f ? 1 : 0) << c.gain << " " << c.in;
  }
}

// ---- drawing ----------------------------------------------------------------------------

struct YuvPicture
{
  TQelPictureBase pic;
  // The planes belong to this object: allocated here and released by the destructor when the test
  // ends, also when an ASSERT leaves it early.
  YuvPicture(int w, int h) { pic.alloc(w, h, PFMT_YUV420P); }
  ~YuvPicture() { pic.free(); }
  // Rows are found through linesize, which may be larger than the width of the picture.
  int Y(int x, int y) const { return pic.data[0][y * pic.linesize[0] + x]; }
  // In 4:2:0 one chroma sample covers 2 x 2 pixels, so luma coordinates are halved both ways.
  // Tests can thus ask for Y and U at the same point.
  int U(int x, int y) const { return pic.data[1][(y / 2) * pic.linesize[1] + x / 2]; }
};

TEST(MenuRendererScene, BlockDrawnIntoTheEncoderPicture)
{
  const std::string white = SaveBmp(Solid(16, 8, 0xFFFFFFFF), "white16x8.bmp");
  TVideo_Scene_Renderer scene(nullptr);
  scene.Width = 64, scene.Height = 48;
  AddPictureBlock(scene, {16, 20, 32, 36}, white); // drawn 16 x 16: the picture is stretched
  EXPECT_TRUE(scene.Open());
  // At twice the size the block covers columns 32 to 63 and rows 40 to 71, so (48, 56) is its
  // centre and the other three points lie to the left and above, to the right and below.
  YuvPicture out(128, 96); // the encoder's picture is twice the scene's size
  scene.Render_video(out.pic, MNUP_MAIN, 0);
  // In limited range video white is luma 235, black is 16 and a colourless chroma sample is 128.
  // The tolerance of 3 allows for rounding in scaling and colour conversion.
  EXPECT_NEAR(out.Y(48, 56), 235, 3); // inside the block
  EXPECT_NEAR(out.U(48, 56), 128, 3);
  EXPECT_NEAR(out.Y(10, 10), 16, 3); // the black scene around it
  EXPECT_NEAR(out.Y(100, 56), 16, 3);
  EXPECT_NEAR(out.Y(48, 80), 16, 3);
  EXPECT_EQ(scene.WorkSpace().Pixel(20, 25), 0xFFFFFFFF);
  // Columns 15 and 32 are the direct neighbours of the block, which shows that its right edge is
  // exclusive.
  EXPECT_EQ(scene.WorkSpace().Pixel(15, 25), 0xFF000000);
  EXPECT_EQ(scene.WorkSpace().Pixel(32, 25), 0xFF000000);

  // Half transparent through a key frame: a mid grey over black.
  AddKeyFrame(*scene.blocks.Scene_Items(0), MNUP_MAIN, 0, 16, 128);
  // The key frame is added while the scene is open and counts from the next rendering on. Its left
  // of 16 equals the block's, so only the alpha changes. The grey also proves that the workspace
  // starts black each time: half transparent white over the white of the first rendering would
  // have stayed white.
  scene.Render_video(out.pic, MNUP_MAIN, 0);
  const TColor32 grey = scene.WorkSpace().Pixel(20, 25);
  EXPECT_NEAR(RedComponent(grey), 128, 2);
  EXPECT_TRUE(scene.Close());
}

TEST(MenuRendererScene, BlocksBlendWithEveryScaler)
{
  // A white picture whose right half is clear, drawn at half strength and twice its size.
  Bitmap32 half(8, 8);
  // The clear half is still white in its colour components; only its alpha is zero. Any trace of
  // it in the scene would therefore show as brightness.
  half.Clear(0x00FFFFFF);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x)
      half.SetPixel(x, y, 0xFFFFFFFF);
  const std::string file = SaveBmp(half, "half_clear.bmp");
  for (EScaler mode : {SCALER_QEL_LINEAR, SCALER_SWS_BICUBIC, SCALER_SWS_POINT}) {
    SCOPED_TRACE(ScalerInfos[mode].shortname);
    TestHost host;
    host.scaler = mode;
    auto& scene = dynamic_cast<TVideo_Scene_Renderer&>(*host.Add());
    scene.Width = 32, scene.Height = 32;
    TMenu_Block* grey = AddPictureBlock(scene, {0, 0, 16, 16}, file);
    // Graphic and block are reduced to the picture's 8 x 8, so the off-screen bitmap is not
    // enlarged. The 16 x 16 size of the key frame below then makes the scene scale it while
    // blending, which is the step that depends on the scaler.
    grey->Gfx.Scene_Graphics(0)->SetBounds(0, 0, 8, 8);
    grey->SetBounds(0, 0, 8, 8);
    AddKeyFrame(*grey, MNUP_MAIN, 0, 0, 128)->width = 16;
    grey->Anim.Animations(0)->height = 16;
    ASSERT_TRUE(scene.Open());
    YuvPicture out(32, 32);
    scene.Render_video(out.pic, MNUP_MAIN, 0);
    // Column 2 comes from the opaque half and column 13 from the clear half. Both keep away from
    // the boundary at column 8, where a smoothing scaler mixes the two halves.
    EXPECT_NEAR(RedComponent(scene.WorkSpace().Pixel(2, 8)), 128, 3);
    EXPECT_EQ(scene.WorkSpace().Pixel(13, 8), 0xFF000000) << "the clear half leaves the scene as it was";
  }
}

TEST(MenuRendererScene, ReflectionIsClippedToTheScene)
{
  const std::string white = SaveBmp(Solid(16, 16, 0xFFFFFFFF), "white16.bmp");
  TVideo_Scene_Renderer scene(nullptr);
  // The reflection of the right block would cover rows 56 to 71 and columns 56 to 71, but the
  // scene ends at 63 in both directions.
  scene.Width = 64, scene.Height = 64;
  // Near the bottom-right corner: 8 reflection rows and 8 columns fall outside.
  TMenu_Block* right = AddPictureBlock(scene, {56, 40, 72, 56}, white);
  // Equal start and end values keep the reflection fully opaque on each row, so its pixels can be
  // compared exactly.
  right->mirror_size = 16, right->mirror_start_alpha = 255, right->mirror_end_alpha = 255;
  // Past the left edge: its reflection starts at the block picture's column 8.
  TMenu_Block* left = AddPictureBlock(scene, {-8, 0, 8, 16}, white);
  // The block ends at row 16. A distance of 2 leaves rows 16 and 17 empty, and four reflected rows
  // follow from 18 to 21. Only columns 0 to 7 are inside the scene.
  left->mirror_size = 4, left->mirror_start_alpha = 255, left->mirror_end_alpha = 255,
  left->mirror_distance = 2;
  // One row: drawn at its start alpha.
  TMenu_Block* one = AddPictureBlock(scene, {20, 0, 36, 16}, white);
  one->mirror_size = 1, one->mirror_start_alpha = 128, one->mirror_end_alpha = 0;
  ASSERT_TRUE(scene.Open());
  YuvPicture out(64, 64);
  scene.Render_video(out.pic, MNUP_MAIN, 0);
  const Bitmap32& ws = scene.WorkSpace();
  EXPECT_EQ(ws.Pixel(56, 56), 0xFFFFFFFF);
  EXPECT_EQ(ws.Pixel(63, 63), 0xFFFFFFFF);
  EXPECT_EQ(ws.Pixel(55, 60), 0xFF000000);
  // Rows lie one after the other in memory, so a pixel drawn beyond column 63 would appear at the
  // left edge of the next row. The right block starts at row 40, which puts such pixels in rows 41
  // and later, columns 0 to 7.
  for (int y = 41; y < 64; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(ws.Pixel(x, y), 0xFF000000) << "written past a row's end: " << x << "," << y;
  EXPECT_EQ(ws.Pixel(0, 17), 0xFF000000); // the gap of the mirror distance
  EXPECT_EQ(ws.Pixel(0, 18), 0xFFFFFFFF);
  EXPECT_EQ(ws.Pixel(7, 21), 0xFFFFFFFF);
  EXPECT_EQ(ws.Pixel(8, 21), 0xFF000000);
  EXPECT_EQ(ws.Pixel(0, 22), 0xFF000000);
  EXPECT_NEAR(RedComponent(ws.Pixel(25, 16)), 128, 1);
  EXPECT_EQ(ws.Pixel(25, 17), 0xFF000000);
}

TEST(MenuRendererGraphics, MaskIntensityBecomesAlpha)
{
  Bitmap32 mask(4, 2);
  const TColor32 shades[] = {0xFF000000, 0xFFFFFFFF, 0xFF4080C0, 0xFFFF0000,
                             0xFF00FF00, 0xFF0000FF, 0xFF102030, 0xFF808080};
  for (int i = 0; i < 8; ++i)
    mask.SetPixel(i % 4, i / 4, shades[i]);
  const std::string mask_file = SaveBmp(mask, "mask4x2.bmp");
  const std::string picture = SaveBmp(Solid(4, 2, 0xFF336699), "picture4x2.bmp");

  TVideo_Scene_Renderer scene(nullptr);
  TMenu_Block* block = AddPictureBlock(scene, {0, 0, 4, 2}, picture);
  auto* g = dynamic_cast<TScene_Graphic_renderer*>(block->Gfx.Scene_Graphics(0));
  // For a picture the Style field names the mask file; for a text it names the text style.
  g->Style = mask_file;
  // A graphic can be opened on its own, without opening its scene. Its off-screen bitmap is then
  // ready to be read.
  ASSERT_TRUE(g->Open());
  for (int i = 0; i < 8; ++i) {
    const TColor32 m = shades[i], p = g->OffScreen().Pixel(i % 4, i / 4);
    // The weights add up to 256, so the shift brings white to exactly 255 and black to 0. Pure red
    // gives 61 * 255 / 256, cut to 60.
    const unsigned intensity = (61 * RedComponent(m) + 174 * GreenComponent(m) + 21 * BlueComponent(m)) >> 8;
    EXPECT_EQ(AlphaComponent(p), intensity) << std::hex << m;
    // The mask replaces the alpha alone; the colour of the picture must come through unchanged.
    EXPECT_EQ(p & 0x00FFFFFF, 0x336699u);
  }
}

TEST(MenuRendererGraphics, PictureTiledAndCentred)
{
  // One red pixel in the corner marks where each copy of the tile begins.
  Bitmap32 tile(2, 2);
  tile.Clear(0xFF0000FF);
  tile.SetPixel(0, 0, 0xFFFF0000);
  const std::string file = SaveBmp(tile, "tile2.bmp");
  TVideo_Scene_Renderer scene(nullptr);
  // The size 5 is not a multiple of 2, so the last column and row are filled by tiles that are cut
  // off.
  TMenu_Block* block = AddPictureBlock(scene, {0, 0, 5, 5}, file);
  auto* g = dynamic_cast<TScene_Graphic_renderer*>(block->Gfx.Scene_Graphics(0));
  g->ScaleMode = smNormal, g->BitmapAlign = baTile;
  ASSERT_TRUE(g->Open());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(g->OffScreen().Pixel(x, y), x % 2 == 0 && y % 2 == 0 ? 0xFFFF0000 : 0xFF0000FF)
          << x << "," << y;

  g->BitmapAlign = baCenter, g->OuterColor = 0x00ABCDEF;
  // Opening again picks up the new alignment without a Close in between. The 2 x 2 picture leaves
  // 3 pixels, and half of that is cut to 1, so its red corner lands on (1, 1).
  ASSERT_TRUE(g->Open());
  EXPECT_EQ(g->OffScreen().Pixel(1, 1), 0xFFFF0000);
  EXPECT_EQ(g->OffScreen().Pixel(0, 0), 0x00ABCDEFu); // outside the picture: the outer colour, clear
}

TEST(MenuRendererGraphics, VideoFramesThroughTheirMask)
{
  // 0.2 seconds at 25 pictures a second make 5 pictures. The coding is lossy, so the colours are
  // compared with limits further down and not exactly.
  const std::string film = test::MakeMediaFile(test::TestFolder().string(), "blue32x16.mkv",
                                               "-f lavfi -i color=c=0x0000FF:size=32x16:rate=25:d=0.2 "
                                               "-c:v mpeg2video -q:v 2");
  ASSERT_FALSE(film.empty());
  Bitmap32 mask(32, 16);
  mask.Clear(0xFF000000);
  // White on the left 16 columns keeps that half of the film; the black rest hides it.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      mask.SetPixel(x, y, 0xFFFFFFFF);
  const std::string mask_file = SaveBmp(mask, "half_mask.bmp");

  TVideo_Scene_Renderer scene(nullptr);
  scene.Width = 64, scene.Height = 32;
  TMenu_Block* plain = AddPictureBlock(scene, {0, 0, 32, 16}, film); // named a picture, holds a film
  TMenu_Block* masked = AddPictureBlock(scene, {0, 16, 32, 32}, film);
  masked->Gfx.Scene_Graphics(0)->Style = mask_file;
  ASSERT_TRUE(scene.Open());
  // Opening looks at what the file holds and corrects the type, which AddPictureBlock had set to
  // GT_BITMAP.
  EXPECT_EQ(plain->Gfx.Scene_Graphics(0)->gfx_type, GT_VIDEO);
  YuvPicture out(64, 32);
  for (int frame = 0; frame < 7; ++frame) { // past the end of its 5 pictures: it starts again
    // 40000 microseconds are one picture at 25 a second, so each pass asks for the next picture.
    // Passes 5 and 6 lie beyond the last one.
    scene.Render_video(out.pic, MNUP_MAIN, frame * 40000);
    const Bitmap32& ws = scene.WorkSpace();
    // The first two points are in the unmasked block, the third in the visible half of the masked
    // one.
    for (TPoint p : {TPoint{4, 4}, TPoint{28, 12}, TPoint{4, 20}}) {
      EXPECT_GT(BlueComponent(ws.Pixel(p.X, p.Y)), 200) << frame << ": " << p.X << "," << p.Y;
      EXPECT_LT(RedComponent(ws.Pixel(p.X, p.Y)), 40) << frame << ": " << p.X << "," << p.Y;
    }
    EXPECT_EQ(ws.Pixel(28, 20), 0xFF000000) << "masked out";
    EXPECT_EQ(ws.Pixel(40, 4), 0xFF000000) << "beside the blocks";
  }
  scene.Close();
}

TEST(MenuRendererGraphics, TextTokensOfAChapterPage)
{
  TestHost scenes;
  scenes.AddStyle("menu");
  for (int page = 0; page < 3; ++page) {
    TMenu_Scene* s = scenes.scenes(scenes.Add()->Index());
    // Three chapter pages with two buttons each give the chapters 0 to 5. The renderer takes its
    // totals from all pages of the collection, so the other pages have to exist as well.
    s->style = MNUS_CHAPTER, s->kind_index = page;
    for (int i = 0; i < 2; ++i) {
      TMenu_Button* b = s->buttons.Scene_Buttons(s->buttons.Add()->Index());
      b->location = ML_PLAY_CHAPTER, b->param = page * 2 + i;
    }
  }
  auto* page2 = dynamic_cast<TVideo_Scene_Renderer*>(scenes.scenes(1));
  ASSERT_NE(page2, nullptr);
  auto* block = page2->blocks.Scene_Items(page2->blocks.Add()->Index());
  block->SetBounds(0, 0, 200, 60);
  auto* g = dynamic_cast<TScene_Graphic_renderer*>(block->Gfx.Scene_Graphics(block->Gfx.Add()->Index()));
  ASSERT_NE(g, nullptr);
  // The chapter number is that of the text itself, not of a button on its page: 4 counts from zero
  // and is shown as 5 of 6. The page has kind_index 1, shown as 2 of 3, and its buttons 2 and 3
  // are shown as 3-4.
  g->gfx_type = GT_TEXT, g->Location = ML_PLAY_CHAPTER, g->param = 4;
  g->SetBounds(0, 0, 200, 60);
  g->Setvalue("<p>/<pc> <c>/<cc> <fb>-<lb>");
  ASSERT_TRUE(g->Open());
  EXPECT_EQ(g->DrawnText(), "2/3 5/6 3-4");
  bool drawn = false;
  // The look of the letters depends on the fonts at hand, so it is enough that some pixel is no
  // longer clear.
  for (int y = 0; y < 60 && !drawn; ++y)
    for (int x = 0; x < 200 && !drawn; ++x)
      drawn = AlphaComponent(g->OffScreen().Pixel(x, y)) != 0;
  EXPECT_TRUE(drawn);
  TMenu_Graphic* empty = block->Gfx.Scene_Graphics(block->Gfx.Add()->Index());
  empty->gfx_type = GT_TEXT;
  EXPECT_FALSE(dynamic_cast<TScene_Graphic_renderer*>(empty)->Open()) << "an empty text stays closed";
}

// ---- buttons ----------------------------------------------------------------------------

TEST(MenuRendererButtons, CodeMapFromAPicture)
{
  Bitmap32 pic(8, 4);
  pic.Clear(0xFF000000);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      pic.SetPixel(x, y, 0xFFFFFFFF);
  const std::string two_colours = SaveBmp(pic, "button_bw.bmp");
  // The same bitmap is saved a second time with one corner pixel slightly off red, so the two
  // files differ in that pixel only.
  pic.SetPixel(7, 3, 0xFFFE0202);
  const std::string almost = SaveBmp(pic, "button_almost.bmp");

  TVideo_Scene_Renderer scene(nullptr);
  scene.Width = 720, scene.Height = 576;
  // The render size equals the scene size, so button coordinates are not scaled and an 8 x 4
  // button gets one code for each pixel of its picture.
  scene.Setstt_render_width(720), scene.Setstt_render_height(576);
  auto add = [&](const std::string& file, int w, int h) {
    auto* b = dynamic_cast<TScene_Button_Renderer*>(scene.buttons.Add());
    b->Setvalue(file);
    b->SetBounds(10, 10, w, h);
    return b;
  };
  TScene_Button_Renderer* exact = add(two_colours, 8, 4);
  TScene_Button_Renderer* near = add(almost, 8, 4);
  // At twice the size each source pixel covers 2 x 2 codes. Column 7 comes from source column 3,
  // which is white, and column 8 from source column 4, which is black.
  TScene_Button_Renderer* doubled = add(two_colours, 16, 8);
  TScene_Button_Renderer* missing = add((test::TestFolder() / "none.bmp").string(), 8, 4);
  EXPECT_TRUE(exact->Open());
  EXPECT_TRUE(near->Open());
  EXPECT_TRUE(doubled->Open());
  EXPECT_FALSE(missing->Open());
  EXPECT_FALSE(missing->Opened());

  std::vector<int> seen(4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      ++seen[exact->pixel_code(x, y)];
      EXPECT_EQ(exact->pixel_code(x, y), x < 4 ? 1 : 0);
    }
  EXPECT_EQ(seen[2] + seen[3], 0);
  EXPECT_EQ(near->pixel_code(7, 3), 2);
  EXPECT_EQ(near->pixel_code(6, 3), 0);
  EXPECT_EQ(doubled->Line_Length(), 16);
  EXPECT_EQ(doubled->Lines(), 8);
  EXPECT_EQ(doubled->pixel_code(7, 7), 1);
  EXPECT_EQ(doubled->pixel_code(8, 0), 0);
  EXPECT_EQ(exact->pixel_code(8, 0), 0); // outside the map
  EXPECT_EQ(exact->pixel_code(-1, 0), 0);
  // A code has two bits, so the highest that can be stored is 3.
  exact->set_pixel_code(5, 1, 7);
  EXPECT_EQ(exact->pixel_code(5, 1), 3);
  EXPECT_TRUE(exact->Close());
  // Closing gives up the code map, and a pointer taken from line_ptr earlier must not be used
  // after it.
  EXPECT_EQ(exact->line_ptr(0), nullptr);
}

TEST(MenuRendererButtons, TextButtonTakesTheShapeOfItsText)
{
  TestHost host;
  // A second style is put first in the list, so finding the right one proves that the lookup goes
  // by name and does not just take the first entry.
  host.AddStyle("other");
  TTypeSettingEntry* style = host.AddStyle("buttons");
  // Background, letters, outline and shadow each need a colour of their own, because the button's
  // codes are derived from the colours of the drawn text.
  style->BackGroundColor = 0x00102030, style->TextColor = 0xFFFFFFFF, style->OutlineColor = 0xFF000000;
  style->ShadowColor = 0xFF808080, style->OutlineSize = 2;
  auto& scene = dynamic_cast<TVideo_Scene_Renderer&>(*host.Add());
  EXPECT_EQ(scene.Host(), &host);
  scene.Width = 720, scene.Height = 576;
  scene.Setstt_render_width(720), scene.Setstt_render_height(576);
  auto* block = scene.blocks.Scene_Items(scene.blocks.Add()->Index());
  block->SetBounds(100, 100, 160, 40);
  TMenu_Graphic* g = block->Gfx.Scene_Graphics(block->Gfx.Add()->Index());
  // The text and the button belong together through their location: both say ML_PLAY. The second
  // button asks for ML_BACK, which no text in the scene has.
  g->gfx_type = GT_TEXT, g->Location = ML_PLAY, g->Setvalue("Play"), g->Style = "buttons";
  g->SetBounds(0, 0, 160, 40);
  EXPECT_EQ(g->used_typesetting(), style);
  auto* b = dynamic_cast<TScene_Button_Renderer*>(scene.buttons.Add());
  b->Setvalue("menus\\TEXT"); // only the file name part counts
  b->location = ML_PLAY;
  b->SetBounds(100, 100, 160, 40);
  auto* orphan = dynamic_cast<TScene_Button_Renderer*>(scene.buttons.Add());
  orphan->Setvalue("TEXT");
  orphan->location = ML_BACK;
  orphan->SetBounds(0, 0, 16, 16);
  // One item that fails makes the result false, but the others are opened all the same, as the
  // next check shows.
  EXPECT_FALSE(scene.Open()) << "a text button without its text does not open";
  ASSERT_TRUE(b->Opened());
  std::vector<int> seen(4);
  for (int y = 0; y < b->Lines(); ++y)
    for (int x = 0; x < b->Line_Length(); ++x)
      ++seen[b->pixel_code(x, y)];
  EXPECT_GT(seen[0], 0); // background
  EXPECT_GT(seen[1], 0); // letters
  EXPECT_GT(seen[2], 0); // outline
  EXPECT_GT(seen[3], 0); // shadow
  scene.Close();
}

// ---- highlight sub-picture --------------------------------------------------------------

struct HighlightScene
{
  tmux_titleset mux;
  TVideo_Scene_Renderer scene{nullptr};
  TScene_Button_Renderer* missing = nullptr;
  TScene_Button_Renderer* small = nullptr;
  TScene_Button_Renderer* wide = nullptr;

  HighlightScene()
  {
    // Must be set before rendering, as the length of a frame and the groups of 12 depend on it.
    mux.set_Pal(true);
    Bitmap32 pic(8, 4);
    pic.Clear(0xFF007F00); // emphasis 2: code 3
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        pic.SetPixel(x, y, 0xFFFFFFFF); // pattern: code 1
    const std::string file = SaveBmp(pic, "button_13.bmp");
    scene.Width = 720, scene.Height = 576;
    // The scene lasts 480'000 + 960'000 = 1'440'000 microseconds. The duration of the highlight is
    // worked out from what is left of this.
    scene.intro_duration = 480'000, scene.main_duration = 960'000;
    scene.Setstt_render_width(720), scene.Setstt_render_height(576);
    auto add = [&](const std::string& f, TRect r) {
      auto* b = dynamic_cast<TScene_Button_Renderer*>(scene.buttons.Add());
      b->Setvalue(f);
      b->SetBounds(r.Left, r.Top, r.Width(), r.Height());
      return b;
    };
    // The button without a picture comes first on purpose: an early exit at the first failure
    // would also lose the two buttons after it.
    missing = add((test::TestFolder() / "gone.bmp").string(), {300, 300, 320, 310});
    small = add(file, {100, 100, 108, 104});
    wide = add(file, {600, 200, 640, 220});
    small->Command = PackCommand({0x30, 0x02, 0, 0, 0, 1, 0, 0});
    small->color_scheme = 1;
    // A scheme with colours other than zero is needed for the check that the colour table is
    // filled.
    TColor_Scheme* cs = scene.buttons.color_schemes.Color_Scheme(scene.buttons.color_schemes.Add()->Index());
    cs->selection_pattern = 0xFFFFFF00, cs->action_pattern = 0xFF00FFFF;
  }
};

// Gives the rectangle where a display mode shows a button. It uses the same conversions of the
// title set that apply to letterbox and pan and scan, and leaves the clipped rectangle as it is
// for the other modes.
TMuxRect Shown(const tmux_titleset& mux, const TMenu_Button& b, SUBT_DISPLAY d)
{
  const TMuxRect r{b.scaled_left(), b.scaled_top(), b.Clipped_Right(), b.Clipped_Bottom()};
  TMuxRect s = r;
  if (d == SUBT_DISPLAY_LETTERBOX) mux.scale_letterbox_button(r, s);
  if (d == SUBT_DISPLAY_PANSCAN) mux.scale_panscan_button(r, s);
  return s;
}

TEST(MenuRendererHighlight, OneSubPicturePerDisplayPlacedLikeTheButtons)
{
  HighlightScene h;
  // The scene can be used in spite of the false result; the buttons that did open are rendered
  // below.
  EXPECT_FALSE(h.scene.Open()) << "one button has no picture";
  std::unique_ptr<TMenuSubPicture> spu;
  // The time counts from the start of the scene, intro included. 480'000 is the very end of the
  // intro and still gives nothing.
  EXPECT_FALSE(h.scene.Render_Subtitles(spu, SUBT_DISPLAY_NARROW, 480'000, h.mux)) << "still in the intro";
  EXPECT_EQ(spu, nullptr);

  for (SUBT_DISPLAY d : {SUBT_DISPLAY_NARROW, SUBT_DISPLAY_LETTERBOX, SUBT_DISPLAY_PANSCAN}) {
    SCOPED_TRACE(int(d));
    ASSERT_TRUE(h.scene.Render_Subtitles(spu, d, 600'000, h.mux));
    ASSERT_NE(spu, nullptr);
    ASSERT_FALSE(spu->data.empty());
    std::unique_ptr<TMenuSubPicture> again;
    // The opened scene remembers for each display type that its sub-picture was handed out, so a
    // caller can ask at every frame and gets it once.
    EXPECT_FALSE(h.scene.Render_Subtitles(again, d, 700'000, h.mux)) << "once per display type";

    TSPUH unit;
    ASSERT_GT(unit.LoadFromBuffer(spu->data.data(), int(spu->data.size())), 0);
    EXPECT_TRUE(unit.Forced());
    // Shown until past the end of the main part: 840 ms left, 21 frames, two groups of 12. The
    // unit itself never stops.
    EXPECT_EQ(spu->duration_ms, 960);
    EXPECT_EQ(unit.SP_DCSQT_Count(), 1);
    TAVSubtitle avs;
    ASSERT_EQ(unit.StoreToAvSubtitle(avs, &h.mux.palette), 1);
    const TAVSubtitleRect& r = *avs.rects[0];
    // The decoded bitmap covers only the area around the buttons that have a map. Points outside
    // it count as code 0, so all checks can use full picture coordinates.
    auto code = [&](int x, int y) -> int {
      if (x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) return 0;
      return r.data[0][(y - r.y) * r.linesize[0] + (x - r.x)];
    };
    const TMuxRect s = Shown(h.mux, *h.small, d), w = Shown(h.mux, *h.wide, d),
                   m = Shown(h.mux, *h.missing, d);
    // The area runs from the small button at the upper left to the right edge of the wide one. The
    // button without a picture lies between them and does not enlarge it.
    EXPECT_EQ(r.x, s.left);
    EXPECT_EQ(r.y, s.top);
    EXPECT_EQ(r.x + r.w, w.right);
    // The small button's edges land exactly on the rectangle the navigation pack holds.
    EXPECT_EQ(code(s.left, s.top), 1);
    // The left half of the picture has code 1 and the right half code 3, so opposite corners test
    // both the position and the scaling.
    EXPECT_EQ(code(s.right - 1, s.bottom - 1), 3);
    EXPECT_EQ(code(s.right, s.top), 0);
    EXPECT_EQ(code(s.left, s.bottom), 0);
    EXPECT_EQ(code(w.left, w.top), 1);
    EXPECT_EQ(code(w.right - 1, w.bottom - 1), 3);
    // The button without a map is left clear; the later ones still show.
    EXPECT_EQ(code((m.left + m.right) / 2, (m.top + m.bottom) / 2), 0);

    ASSERT_NE(spu->buttons, nullptr);
    // The button without a picture keeps its place in the list, so the numbers of the later ones
    // do not shift and the small button is item 1.
    ASSERT_EQ(spu->buttons->items.size(), 3u);
    const TMuxButton& b = spu->buttons->items[1];
    EXPECT_EQ(b.scaled_left, 100);
    EXPECT_EQ(b.Clipped_Bottom, 104);
    EXPECT_EQ(b.color_scheme, 1);
    EXPECT_EQ(b.Command, (std::array<std::uint8_t, 8>{0x30, 0x02, 0, 0, 0, 1, 0, 0}));
    EXPECT_NE(spu->buttons->color_table, (std::array<std::uint8_t, 24>{}));
  }
  // The wide display has its own mark, which the three types handed out in the loop have not used
  // up.
  EXPECT_TRUE(h.scene.Render_Subtitles(spu, SUBT_DISPLAY_WIDE, 600'000, h.mux));

  // A new opening allows one of each again.
  h.scene.Close();
  // The result is false again because of the same button, so it is not checked.
  h.scene.Open();
  EXPECT_TRUE(h.scene.Render_Subtitles(spu, SUBT_DISPLAY_NARROW, 600'000, h.mux));
}

TEST(MenuRendererHighlight, SceneWithoutButtonsHasNone)
{
  tmux_titleset mux;
  TVideo_Scene_Renderer scene(nullptr);
  scene.Width = 720, scene.Height = 576, scene.main_duration = 1'000'000;
  scene.Open();
  std::unique_ptr<TMenuSubPicture> spu;
  EXPECT_FALSE(scene.Render_Subtitles(spu, SUBT_DISPLAY_NARROW, 10, mux));
  EXPECT_EQ(spu, nullptr);
}

// ---- audio ------------------------------------------------------------------------------

std::string ShortTone()
{
  // 0.1 seconds of stereo with 16 bits at 48000 Hz are 4800 * 4 = 19200 bytes, short enough to be
  // looped in a small buffer.
  return test::MakeMediaFile(
      test::TestFolder().string(), "tone_100ms.wav",
      "-f lavfi -i sine=frequency=440:duration=0.1:sample_rate=48000 -ac 2 -c:a pcm_s16le");
}

int DecodedBytes(const std::string& file)
{
  // Reads the file once from start to end through the same player class and adds up the bytes, so
  // tests need not assume a length. Zero means that the file could not be opened or prepared.
  TAVAudioFile f;
  f.SetFileName(file);
  if (!f.Open() || !f.PrepareRead(0)) return 0;
  std::vector<std::uint8_t> buf(65536);
  int total = 0;
  for (int n; (n = f.Read(buf.data(), int(buf.size()))) > 0;)
    total += n;
  f.Close();
  return total;
}

TEST(MenuRendererAudio, ShortFileLoopsAndSourcesMix)
{
  const std::string tone = ShortTone();
  ASSERT_FALSE(tone.empty());
  const int length = DecodedBytes(tone);
  ASSERT_GT(length, 10000);

  TVideo_Scene_Renderer scene(nullptr);
  auto* a = dynamic_cast<TAudio_Source_Renderer*>(scene.audios.Add());
  a->Setvalue(tone);
  ASSERT_TRUE(scene.Open());
  EXPECT_TRUE(scene.has_audio());
  // Asking for 8000 bytes more than the file holds forces a second pass. Sizes are in bytes and
  // the vector counts 16-bit samples, hence the division by 2.
  const int size = length + 8000;
  std::vector<std::int16_t> one(std::size_t(size / 2));
  EXPECT_EQ(scene.Render_audio(one.data(), size, MNUP_MAIN, 0), size);
  // The 4000 samples after the end must equal the first 4000, so no gap and no lost sample is
  // allowed where the sound starts again.
  EXPECT_TRUE(std::equal(one.begin() + length / 2, one.end(), one.begin())) << "the sound starts again";
  EXPECT_NE(*std::max_element(one.begin(), one.end()), 0);

  // Two sources: their sum, limited to 16 bits (each +20 dB, so most samples clip).
  TVideo_Scene_Renderer two(nullptr);
  for (int i = 0; i < 2; ++i) {
    auto* s = dynamic_cast<TAudio_Source_Renderer*>(two.audios.Add());
    s->Setvalue(tone);
    auto* k = dynamic_cast<TScene_audio_processing*>(s->mixes.Add());
    k->Origin = MNUP_MAIN, k->Gain_dB = 20.0f;
  }
  ASSERT_TRUE(two.Open());
  std::vector<std::int16_t> mixed(4000);
  EXPECT_EQ(two.Render_audio(mixed.data(), 8000, MNUP_MAIN, 0), 8000);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    // The gain is applied and limited for each source before they are added, and the sum is
    // limited once more. A sample of 2000 becomes 20000 in each source, and 40000 is limited to
    // 32767. The samples of the first scene serve as the unamplified input.
    std::int16_t louder = one[i];
    ApplyGain16(&louder, 1, 20.0f);
    ASSERT_EQ(mixed[i], std::clamp(2 * int(louder), -32768, 32767)) << i;
  }
  EXPECT_EQ(*std::max_element(mixed.begin(), mixed.end()), 32767);

  // -100 dB or less is silence.
  TVideo_Scene_Renderer quiet(nullptr);
  auto* q = dynamic_cast<TAudio_Source_Renderer*>(quiet.audios.Add());
  q->Setvalue(tone);
  auto* k = dynamic_cast<TScene_audio_processing*>(q->mixes.Add());
  k->Origin = MNUP_MAIN, k->Gain_dB = -100.0f;
  ASSERT_TRUE(quiet.Open());
  // Filled with 5 so that a buffer left untouched cannot pass for silence; the zeros must have
  // been written.
  std::vector<std::int16_t> silent(1000, 5);
  EXPECT_EQ(quiet.Render_audio(silent.data(), 2000, MNUP_MAIN, 0), 2000);
  EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), 1000);
}

TEST(MenuRendererAudio, MissingFileSoundsNothing)
{
  TVideo_Scene_Renderer scene(nullptr);
  auto* a = dynamic_cast<TAudio_Source_Renderer*>(scene.audios.Add());
  a->Setvalue((test::TestFolder() / "absent.wav").string());
  EXPECT_FALSE(scene.Open());
  EXPECT_FALSE(scene.has_audio());
  std::vector<std::int16_t> buf(100, 9);
  // A source that did not open adds nothing, yet the full size is reported and the buffer is
  // cleared. The caller thus gets a complete block of sound in every case.
  EXPECT_EQ(scene.Render_audio(buf.data(), 200, MNUP_MAIN, 0), 200);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 100);
  TVideo_Scene_Renderer none(nullptr);
  // Even a scene with no sources that was never opened delivers the full length.
  EXPECT_EQ(none.Render_audio(buf.data(), 200, MNUP_MAIN, 0), 200);
}

} // namespace
} // namespace qv
