// The style preview's stored background and the picture it draws: what is stored comes
// back in the next run (large pictures too), damaged files fall back to the default, and
// the picture follows the aspect area, the safe-area marks and the style.
#include "app/style_preview_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace qv {
namespace {

class TempDir
{
public:
  TempDir()
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("style_preview_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

bool IsDefaultBackground(const Bitmap32& b)
{
  return b.Width() == 320 && b.Height() == 256 && b.Pixel(0, 0) == (kMoneyGreen | 0xFF000000u) &&
         b.Pixel(319, 255) == (kMoneyGreen | 0xFF000000u);
}

// Noise, so that the stored text is large as well as the picture.
Bitmap32 NoisePicture(int w, int h, unsigned seed)
{
  Bitmap32 b(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, rng() | 0xFF000000u);
  return b;
}

bool SamePixels(const Bitmap32& a, const Bitmap32& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  return std::equal(a.Bits(), a.Bits() + std::size_t(a.Width()) * std::size_t(a.Height()), b.Bits());
}

TEST(StylePreviewStore, Base64RoundTripsAndRefusesOtherText)
{
  for (const std::string& s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                               std::string("\0\xFF\x10 binary", 10)})
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmE="), "fooba");
  for (const char* bad : {"Zm9", "Zm9v!mFy", "Zm==Zm9v", "===="})
    EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(StylePreviewStore, NewStateHoldsTheDefaultBackground)
{
  TBgState_saver s;
  EXPECT_TRUE(IsDefaultBackground(s.Bitmap));
  EXPECT_FALSE(s.WideScreen);
}

TEST(StylePreviewStore, BackgroundAndAspectComeBackInTheNextRun)
{
  TempDir dir;
  const std::string file = dir.File("qel_ts_preview.xml");
  const Bitmap32 picture = NoisePicture(97, 61, 7);
  {
    TBgState_saver s;
    s.Bitmap = picture;
    s.WideScreen = true;
    ASSERT_TRUE(SaveBgState(file, s));
  }
  TBgState_saver next;
  LoadBgState(file, next);
  EXPECT_TRUE(next.WideScreen);
  EXPECT_TRUE(SamePixels(next.Bitmap, picture));
}

TEST(StylePreviewStore, BackgroundsAboveTwoMegabytesSurvive)
{
  // 1024 x 600 at 32 bits inflates to about 2.46 MB, beyond a fixed 1.92 MB buffer.
  TempDir dir;
  const std::string file = dir.File("qel_ts_preview.xml");
  const Bitmap32 picture = NoisePicture(1024, 600, 11);
  {
    TBgState_saver s;
    s.Bitmap = picture;
    const std::string data = s.GetData();
    const auto inflated = ZlibInflate(*Base64Decode(data), std::size_t(1) << 30);
    ASSERT_TRUE(inflated);
    EXPECT_GT(inflated->size(), 1920000u);
    ASSERT_TRUE(SaveBgState(file, s));
  }
  TBgState_saver next;
  LoadBgState(file, next);
  EXPECT_TRUE(SamePixels(next.Bitmap, picture));
}

TEST(StylePreviewStore, DamagedDataFallsBack)
{
  TBgState_saver s;
  s.Bitmap = NoisePicture(10, 10, 3);
  // No Base64 at all: the picture stays.
  s.SetData("this is not base64!");
  EXPECT_EQ(s.Bitmap.Width(), 10);
  // Base64 of something that is no zlib stream, and a stream of no picture: the default.
  s.SetData(Base64Encode("plain bytes"));
  EXPECT_TRUE(IsDefaultBackground(s.Bitmap));
  s.Bitmap = NoisePicture(10, 10, 3);
  s.SetData(Base64Encode(ZlibCompress("BM but not really a bitmap")));
  EXPECT_TRUE(IsDefaultBackground(s.Bitmap));
  // A truncated stream is damaged too.
  TBgState_saver big;
  big.Bitmap = NoisePicture(64, 64, 5);
  const std::string packed = *Base64Decode(big.GetData());
  s.Bitmap = NoisePicture(10, 10, 3);
  s.SetData(Base64Encode(packed.substr(0, packed.size() / 2)));
  EXPECT_TRUE(IsDefaultBackground(s.Bitmap));
}

TEST(StylePreviewStore, MissingOrDamagedFileLeavesTheDefaults)
{
  TempDir dir;
  TBgState_saver s;
  LoadBgState(dir.File("missing.xml"), s);
  EXPECT_TRUE(IsDefaultBackground(s.Bitmap));
  const std::string bad = dir.File("bad.xml");
  std::ofstream(bad) << "<QuivandaDVD><background><data>";
  LoadBgState(bad, s);
  EXPECT_TRUE(IsDefaultBackground(s.Bitmap));
  EXPECT_FALSE(s.WideScreen);
  // A folder that cannot exist: a file stands in its place.
  EXPECT_FALSE(SaveBgState(bad + "/y.xml", s));
}

TEST(StylePreviewPicture, AspectAreaIsCentred)
{
  struct Case
  {
    int w, h;
    bool wide;
    Rect32 expected;
  } cases[] = {
      {720, 576, false, {0, 18, 720, 558}}, // narrower than 4:3: full width
      {800, 450, false, {100, 0, 700, 450}}, {800, 450, true, {0, 0, 800, 450}},
      {1000, 400, true, {144, 0, 855, 400}}, {640, 640, true, {0, 140, 640, 500}},
  };
  for (const Case& c : cases) {
    const Rect32 r = PreviewAspectRect(c.w, c.h, c.wide);
    EXPECT_EQ(r.Left, c.expected.Left) << c.w << "x" << c.h;
    EXPECT_EQ(r.Top, c.expected.Top) << c.w << "x" << c.h;
    EXPECT_EQ(r.Right, c.expected.Right) << c.w << "x" << c.h;
    EXPECT_EQ(r.Bottom, c.expected.Bottom) << c.w << "x" << c.h;
  }
}

TEST(StylePreviewPicture, WideBackgroundIsSqueezedIntoTheFourThreeArea)
{
  // A 1920 x 1080 background, red on the left half and blue on the right.
  Bitmap32 bg(1920, 1080);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x)
      bg.SetPixel(x, y, x < 960 ? 0xFFFF0000 : 0xFF0000FF);
  Bitmap32 ctx(800, 450);
  TStylePreviewScene scene;
  scene.lines = {""};
  ASSERT_TRUE(RenderStylePreview(ctx, bg, scene));
  EXPECT_EQ(ctx.Pixel(50, 225), 0xFF000000u); // outside the 4:3 area (x 100..699)
  EXPECT_EQ(ctx.Pixel(750, 225), 0xFF000000u);
  EXPECT_EQ(ctx.Pixel(105, 225), 0xFFFF0000u);
  EXPECT_EQ(ctx.Pixel(390, 10), 0xFFFF0000u);
  EXPECT_EQ(ctx.Pixel(410, 440), 0xFF0000FFu); // the halves meet at the area's middle
  EXPECT_EQ(ctx.Pixel(695, 225), 0xFF0000FFu);
}

TEST(StylePreviewPicture, SafeAreaTintsTheOuterTenth)
{
  Bitmap32 bg(4, 4);
  bg.Clear(0xFF404040);
  Bitmap32 ctx(400, 300);
  TStylePreviewScene scene;
  scene.lines = {""};
  scene.safe_area = true;
  ASSERT_TRUE(RenderStylePreview(ctx, bg, scene));
  const TColor32 inside = ctx.Pixel(200, 150);
  EXPECT_EQ(inside, 0xFF404040u);
  // Bands: x < 40 or x > 360, y < 30 or y > 270; tinted towards orange.
  for (auto [x, y] : {std::pair{10, 150}, {390, 150}, {200, 10}, {200, 290}, {5, 5}}) {
    const TColor32 p = ctx.Pixel(x, y);
    EXPECT_GT(RedComponent(p), 0x40) << x << "," << y;
    EXPECT_GT(RedComponent(p), BlueComponent(p)) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{40, 150}, {360, 150}, {200, 30}, {200, 270}})
    EXPECT_EQ(ctx.Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
  EXPECT_EQ(ctx.Pixel(41, 31), inside);
}

// Pixels that differ between two pictures of the same size.
int Differences(const Bitmap32& a, const Bitmap32& b)
{
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      n += a.Pixel(x, y) != b.Pixel(x, y);
  return n;
}

int PixelsNear(const Bitmap32& a, TColor32 c)
{
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TColor32 p = a.Pixel(x, y);
      n += std::abs(RedComponent(p) - RedComponent(c)) < 24 &&
           std::abs(GreenComponent(p) - GreenComponent(c)) < 24 &&
           std::abs(BlueComponent(p) - BlueComponent(c)) < 24;
    }
  return n;
}

// A style of the usage drawing white text over a plain background, and its pictures.
struct WhiteTextStyle
{
  explicit WhiteTextStyle(E_TypeSettingList_Usage usage) : list(usage)
  {
    style = static_cast<TTypeSettingEntry*>(list.Add());
    style->SetDefaults();
    style->TextColor = 0xFFFFFFFF;
    background.Clear(0xFF203040);
    scene.style = style;
    scene.usage = usage;
  }
  // The preview of the lines, 720 x 576.
  Bitmap32 Draw(std::vector<std::string> lines)
  {
    scene.lines = std::move(lines);
    Bitmap32 picture(720, 576);
    EXPECT_TRUE(RenderStylePreview(picture, background, scene));
    return picture;
  }

  TTypeSettingList list;
  TTypeSettingEntry* style = nullptr;
  Bitmap32 background{8, 8};
  TStylePreviewScene scene;
};

TEST(StylePreviewPicture, TextFollowsTheStyleInBothUsages)
{
  for (const E_TypeSettingList_Usage usage : {TSU_VIDEO, TSU_SUBTITLE}) {
    WhiteTextStyle drawn(usage);
    drawn.style->Font.Size = 40;
    const Bitmap32 empty = drawn.Draw({""});
    const Bitmap32 white = drawn.Draw({"Hello", "World"});
    drawn.style->TextColor = 0xFFFF0000;
    const Bitmap32 red = drawn.Draw({"Hello", "World"});
    EXPECT_EQ(PixelsNear(empty, 0xFFFFFF), 0) << usage;
    EXPECT_GT(PixelsNear(white, 0xFFFFFF), 200) << usage;
    EXPECT_EQ(PixelsNear(red, 0xFFFFFF), 0) << usage;
    EXPECT_GT(PixelsNear(red, 0xFF0000), 200) << usage;
    // The text sits in the lower part (bottom-centre alignment).
    int upper = 0;
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 720; ++x)
        upper += white.Pixel(x, y) != empty.Pixel(x, y);
    EXPECT_EQ(upper, 0) << usage;
    EXPECT_GT(Differences(white, empty), 0) << usage;
  }
}

// The box of the pixels that differ between two pictures of the same size.
Rect32 ChangedBox(const Bitmap32& a, const Bitmap32& b)
{
  Rect32 box{a.Width(), a.Height(), 0, 0};
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) {
        box.Left = std::min(box.Left, x);
        box.Top = std::min(box.Top, y);
        box.Right = std::max(box.Right, x + 1);
        box.Bottom = std::max(box.Bottom, y + 1);
      }
  return box;
}

// A subtitle style drawn for an NTSC frame sits where the same style drawn for a PAL frame
// does, at its own size: the preview places the sub-picture in the frame it was drawn for.
TEST(StylePreviewPicture, ASubtitleStyleOfEitherFrameSizeSitsInTheSamePlace)
{
  Rect32 boxes[2];
  const int heights[] = {576, 480};
  for (int i = 0; i < 2; ++i) {
    WhiteTextStyle drawn(TSU_SUBTITLE);
    drawn.style->ScaleRenderResolution(720, heights[i]);
    boxes[i] = ChangedBox(drawn.Draw({"Hello", "World"}), drawn.Draw({""}));
    ASSERT_LT(boxes[i].Top, boxes[i].Bottom) << heights[i];
  }
  const Rect32 area = PreviewAspectRect(720, 576, false);
  const int tolerance = (area.Bottom - area.Top) / 25;
  EXPECT_NEAR(boxes[1].Top, boxes[0].Top, tolerance);
  EXPECT_NEAR(boxes[1].Bottom, boxes[0].Bottom, tolerance);
  EXPECT_LE(boxes[1].Bottom, area.Bottom) << "the text runs off the frame";
}

} // namespace
} // namespace qv
