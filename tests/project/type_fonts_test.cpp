// Font resolution of text styles and the private font collection.
#include "common/test_folder.h"
#include "project/type_fonts.h"
#include "project/type_settings.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qv {
namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

std::string FileName(const std::string& path)
{
  return std::filesystem::path(path).filename().string();
}

bool Listed(const std::string& family)
{
  std::vector<std::string> families;
  ListPrivateFontFamilies(families);
  return std::count(families.begin(), families.end(), family) == 1;
}

TEST(FontResolution, InstalledFacesByStyleBits)
{
  struct Case
  {
    int style;
    const char* file;
  } cases[] = {
      {0, "DejaVuSans.ttf"},
      {fsBold, "DejaVuSans-Bold.ttf"},
      {fsItalic, "DejaVuSans-Oblique.ttf"},
      {fsBold | fsItalic, "DejaVuSans-BoldOblique.ttf"},
      {fsUnderline | fsStrikeOut, "DejaVuSans.ttf"}, // decorations choose no face
  };
  for (const auto& c : cases) {
    TGPFont f = ResolveFont("DejaVu Sans", 14, c.style);
    ASSERT_TRUE(f.Valid()) << c.style;
    EXPECT_EQ(FileName(f.File), c.file) << c.style;
    EXPECT_EQ(f.ResolvedFamily, "DejaVu Sans");
    EXPECT_EQ(f.Style, c.style);
    EXPECT_FALSE(f.FromPrivate);
    EXPECT_FALSE(f.SyntheticBold);
    EXPECT_FALSE(f.SyntheticItalic);
  }
}

TEST(FontResolution, StyleFontKeepsSizeAndBitsAndFindsSubstitute)
{
  TFont font; // "Arial" is not installed here: fontconfig substitutes a face
  font.Style = fsBold | fsUnderline;
  font.Size = 20;
  TGPFont f = GPFontFromFont(font);
  EXPECT_TRUE(f.Valid());
  EXPECT_TRUE(std::filesystem::exists(f.File));
  EXPECT_EQ(f.Family, "Arial");
  EXPECT_DOUBLE_EQ(f.SizePt, 20.0);
  EXPECT_EQ(f.Style, fsBold | fsUnderline);
  EXPECT_NEAR(f.PixelSize(), 26.667, 0.001);
}

TEST(PrivateFonts, AddedFileResolvesFromTheCollection)
{
  EXPECT_FALSE(AddPrivateFontFile(kDejaVu + "NoSuchFont.ttf"));
  EXPECT_FALSE(AddPrivateFontFile(""));
  const std::string not_a_font = (test::TestFolder() / "not_a_font.ttf").string();
  std::ofstream(not_a_font) << "plain text, no font tables";
  EXPECT_FALSE(AddPrivateFontFile(not_a_font));

  const std::string mono = kDejaVu + "DejaVuSansMono.ttf";
  ASSERT_TRUE(AddPrivateFontFile(mono));
  EXPECT_TRUE(AddPrivateFontFile(mono)); // a second time is no error, and no second family
  EXPECT_TRUE(Listed("DejaVu Sans Mono"));

  TGPFont f = ResolveFont("dejavu sans mono", 12, 0);
  EXPECT_TRUE(f.FromPrivate);
  EXPECT_EQ(f.File, mono);
  // Only the regular face is private: bold comes from it, to be drawn emboldened.
  TGPFont bold = ResolveFont("DejaVu Sans Mono", 12, fsBold);
  EXPECT_TRUE(bold.FromPrivate);
  EXPECT_EQ(bold.File, mono);
  EXPECT_TRUE(bold.SyntheticBold);
  // Another family is not taken from the collection.
  TGPFont other = ResolveFont("DejaVu Serif", 12, 0);
  EXPECT_FALSE(other.FromPrivate);
  EXPECT_EQ(FileName(other.File), "DejaVuSerif.ttf");
}

TEST(PrivateFonts, FamilyNameOfAFile)
{
  EXPECT_EQ(GetFontFileFamilyName(kDejaVu + "DejaVuSerif-Bold.ttf"), "DejaVu Serif");
  // A face of a larger family goes by the name that sets it apart.
  EXPECT_EQ(GetFontFileFamilyName(kDejaVu + "DejaVuSans-ExtraLight.ttf"), "DejaVu Sans Light");
  EXPECT_EQ(GetFontFileFamilyName(kDejaVu + "missing.ttf"), "");
  EXPECT_EQ(GetFontFileFamilyName(kDejaVu), ""); // a folder
}

TEST(StyleFonts, FontFileOfAStyleJoinsTheCollection)
{
  TTypeSettingEntry style;
  EXPECT_TRUE(style.Init_private_font()); // no file: nothing to load
  style.font_file = kDejaVu + "missing.ttf";
  EXPECT_FALSE(style.Init_private_font());
  style.font_file = kDejaVu + "DejaVuSerifCondensed.ttf";
  EXPECT_TRUE(style.Init_private_font());
  EXPECT_TRUE(Listed("DejaVu Serif Condensed"));

  // Relative names made absolute go through the setter, which loads the file.
  TTypeSettingList list;
  list.Add();
  list.Settings(0)->font_file = "DejaVuSansCondensed-Oblique.ttf";
  list.Settings(0)->ClearChangeFlag();
  list.make_path_absolute("/usr/share/fonts/truetype/dejavu");
  EXPECT_EQ(list.Settings(0)->font_file, kDejaVu + "DejaVuSansCondensed-Oblique.ttf");
  EXPECT_TRUE(list.Settings(0)->Modified);
  EXPECT_TRUE(Listed("DejaVu Sans Condensed"));
  // The wider family of those faces is not taken over by them.
  EXPECT_EQ(FileName(ResolveFont("DejaVu Sans", 12, fsItalic).File), "DejaVuSans-Oblique.ttf");
  TGPFont condensed = ResolveFont("DejaVu Serif Condensed", 12, 0);
  EXPECT_TRUE(condensed.FromPrivate);
  EXPECT_EQ(FileName(condensed.File), "DejaVuSerifCondensed.ttf");

  TTypeSettingEntry missing;
  missing.Setfont_file(kDejaVu + "missing.ttf");
  EXPECT_EQ(missing.font_file, kDejaVu + "missing.ttf"); // kept, though nothing was loaded
}

TEST(StyleFonts, LoadingAStyleLoadsItsFontFile)
{
  TTypeSettingList saved;
  static_cast<TTypeSettingEntry*>(saved.Add())->font_file = kDejaVu + "DejaVuSerifCondensed-Bold.ttf";
  XmlStorage x("Configuration");
  x.WriteObject("styles", saved);
  TTypeSettingList loaded;
  x.ReadObject("styles", loaded);
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.Settings(0)->font_file, kDejaVu + "DejaVuSerifCondensed-Bold.ttf");
  TGPFont f = ResolveFont("DejaVu Serif Condensed", 12, fsBold);
  EXPECT_TRUE(f.FromPrivate);
  EXPECT_FALSE(f.SyntheticBold);
}

TEST(StyleFonts, NameWithCodePage)
{
  TTypeSettingEntry style;
  style.Name = "Caption";
  struct Case
  {
    std::uint32_t cp;
    const char* text;
  } cases[] = {
      {1252, "Caption, 01252 (ANSI - Latin I)"},
      {0, "Caption, 00000 (No code page)"},
      {12345, "Caption"},
  };
  for (const auto& c : cases) {
    style.SetCodePage(c.cp);
    EXPECT_EQ(style.GetNameWithCp(), c.text);
  }
}

TEST(StyleFonts, RecommendedCharacterCell)
{
  TTypeSettingEntry style;
  style.Font.Name = "DejaVu Sans";
  style.Font.Style = 0;
  style.Font.Size = 20; // 27 pixels
  style.Bitmap32Renderer = true;
  TCellSize cell = GetRecommendedSize(style);
  EXPECT_EQ(cell.Y, 28);
  EXPECT_GT(cell.X, 10);
  EXPECT_LT(cell.X, 27);

  style.ScaleX = 200;
  style.ScaleY = 50;
  TCellSize scaled = GetRecommendedSize(style);
  EXPECT_NEAR(scaled.X - 1, 2 * (cell.X - 1), 1);
  EXPECT_EQ(scaled.Y, 14);

  // The vector path measures the line height of the face (ascent plus descent).
  style.ScaleX = style.ScaleY = 100;
  style.Bitmap32Renderer = false;
  TCellSize vector = GetRecommendedSize(style);
  EXPECT_EQ(vector.Y, 32);
  EXPECT_NEAR(vector.X, cell.X, 1);
}

} // namespace
} // namespace qv
