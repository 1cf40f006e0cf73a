// A menu graphic's type corrected from its file: pictures versus videos.
#include "project/menu_graphic.h"

#include "common/media_fixture.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MenuGraphicType, CorrectedByTheFilesPictureLoader)
{
  const std::string dir = test::TestFolder().string();
  const std::string png = test::MakeMediaFile(dir, "red.png", "-f lavfi -i color=red:s=8x8 -frames:v 1");
  ASSERT_FALSE(png.empty());
  const std::string txt = test::MakeTextFile(dir, "notes.txt", "not a picture");
  const std::string clip = test::MakeTextFile(dir, "clip.mpg", "a video by its name");
  const std::string missing = dir + "/missing.png";

  struct Case
  {
    EGraphicType type;
    std::string file;
    EGraphicType expected;
  };
  const Case cases[] = {
      {GT_BITMAP, png, GT_BITMAP},     // a picture stays a picture
      {GT_BITMAP, txt, GT_VIDEO},      // no picture loader takes it
      {GT_BITMAP, missing, GT_BITMAP}, // a missing file keeps the type
      {GT_BITMAP, "", GT_BITMAP},      {GT_VIDEO, png, GT_BITMAP}, {GT_VIDEO, clip, GT_VIDEO},
      {GT_TEXT, png, GT_TEXT},         {GT_AUDIO, png, GT_AUDIO},
  };
  for (const Case& c : cases) {
    TMenu_Graphic g(nullptr);
    g.gfx_type = c.type;
    g.Setvalue(c.file);
    EXPECT_EQ(g.fix_gfx_type(), c.expected) << c.type << " " << c.file;
    EXPECT_EQ(g.gfx_type, c.type); // the item itself is unchanged
  }
}

} // namespace
} // namespace qv
