// Thumbnails of the template list: the picture scaled into the inset with a mask, a white
// picture for a file that does not decode, the "no preview" picture for a missing file.
#include "common/test_folder.h"
#include "picture/picture_codecs.h"
#include "project/menu_template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr TColor32 kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

void WritePng(const fs::path& file, const Bitmap32& bmp)
{
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(EncodePng(bmp, png));
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// A template file in its own folder whose one localized name shows the given thumbnail.
fs::path WriteTemplate(const fs::path& dir, const std::string& name, const std::string& thumb,
                       bool first = false)
{
  fs::create_directories(dir);
  TMenu_Template t;
  t.file_name = (dir / (name + ".ini")).string();
  auto* n = static_cast<TLocalized_name*>(t.localized_names.Add());
  n->template_name = name;
  n->Thumbnail = thumb;
  t.First = first;
  auto* p = static_cast<TMenu_Scene*>(t.pages.Add());
  p->Width = 720, p->Height = 576;
  EXPECT_TRUE(t.SaveToFile());
  return t.file_name;
}

int CountPixels(const Bitmap32& b, TColor32 c, const Rect32& r)
{
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      n += b.Pixel(x, y) == c;
  return n;
}

TEST(TemplateThumbnails, PictureIsScaledIntoTheInsetWithAMask)
{
  const fs::path dir = test::TestFolder("pic");
  Bitmap32 red(720, 576);
  red.Clear(0xFFC00000);
  WritePng(dir / "thumb.png", red);
  TMenu_Templates list;
  ASSERT_NE(list.Load_Template(WriteTemplate(dir, "Red", "thumb.png").string(), true), nullptr);

  ASSERT_EQ(list.Thumbnails.Count(), 1);
  const TThumbnailImage& t = list.Thumbnails.Image(0);
  ASSERT_EQ(t.image.Width(), 80);
  ASSERT_EQ(t.image.Height(), 60);
  ASSERT_TRUE(t.HasMask());
  const Rect32 inset{2, 2, 78, 58};
  EXPECT_EQ(CountPixels(t.image, 0xFFC00000, inset), 76 * 56);
  EXPECT_EQ(CountPixels(t.mask, kBlack, inset), 76 * 56);
  // The margins are white and masked out.
  EXPECT_EQ(CountPixels(t.mask, kWhite, {0, 0, 80, 60}), 80 * 60 - 76 * 56);
  EXPECT_EQ(t.image.Pixel(0, 0), kWhite);
  EXPECT_EQ(t.image.Pixel(79, 59), kWhite);
}

TEST(TemplateThumbnails, UndecodableAndMissingPictures)
{
  const fs::path dir = test::TestFolder("bad");
  std::ofstream(dir / "broken.png", std::ios::binary) << "not a picture";
  TMenu_Templates list;
  ASSERT_NE(
      list.Load_Template(WriteTemplate(dir / "a", "Broken", (dir / "broken.png").string()).string(), true),
      nullptr);
  ASSERT_NE(list.Load_Template(WriteTemplate(dir / "b", "Missing", "nothing.png").string(), true), nullptr);
  ASSERT_EQ(list.Thumbnails.Count(), 2);

  const TThumbnailImage& broken = list.Thumbnails.Image(0);
  EXPECT_FALSE(broken.HasMask());
  EXPECT_EQ(CountPixels(broken.image, kWhite, {0, 0, 80, 60}), 80 * 60);

  // "NO PREVIEW" on one line, centred: some dark pixels, all of them in a band around the middle.
  const TThumbnailImage& missing = list.Thumbnails.Image(1);
  EXPECT_FALSE(missing.HasMask());
  const int dark = 80 * 60 - CountPixels(missing.image, kWhite, {0, 0, 80, 60});
  EXPECT_GT(dark, 40);
  EXPECT_EQ(60 * 8 - CountPixels(missing.image, kWhite, {10, 26, 70, 34}), dark);
  int left = 80, right = -1;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x)
      if (missing.image.Pixel(x, y) != kWhite) left = std::min(left, x), right = std::max(right, x);
  EXPECT_LE(std::abs(left - (79 - right)), 1);
}

TEST(TemplateThumbnails, FollowTheTemplatesOrderAndAreClearedWithTheList)
{
  const fs::path dir = test::TestFolder("order");
  Bitmap32 blue(64, 48);
  blue.Clear(0xFF0000C0);
  WritePng(dir / "blue.png", blue);
  TMenu_Templates list;
  ASSERT_NE(list.Load_Template(WriteTemplate(dir / "a", "Missing", "none.png").string(), true), nullptr);
  // A template marked first goes to the front, and its thumbnail with it.
  ASSERT_NE(
      list.Load_Template(WriteTemplate(dir / "b", "Blue", (dir / "blue.png").string(), true).string(), true),
      nullptr);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Templates(0)->friendly_name(), "Blue");
  ASSERT_EQ(list.Thumbnails.Count(), 2);
  EXPECT_TRUE(list.Thumbnails.Image(0).HasMask());
  EXPECT_EQ(list.Thumbnails.Image(0).image.Pixel(40, 30), 0xFF0000C0);
  EXPECT_FALSE(list.Thumbnails.Image(1).HasMask());

  // A file that is no template adds neither a template nor a thumbnail.
  std::ofstream(dir / "empty.ini") << "";
  EXPECT_EQ(list.Load_Template((dir / "empty.ini").string(), true), nullptr);
  EXPECT_EQ(list.Thumbnails.Count(), 2);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Thumbnails.Count(), 0);
}

} // namespace
} // namespace qv
