// A menu page rendered as a still for the preview: which page a customizer asks for, pages that
// need a titleset and have none, and the chapters' state left as it was.
#include "app/menu_preview.h"

#include "common/open_post_box.h"

#include "production/encoder_post_box.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

class StillBox final : public test::TOpenPostBox
{
public:
  bool Post(const TPreviewParam& param, bool) override
  {
    sizes.emplace_back(param.vid_width, param.vid_height);
    return true;
  }

  std::vector<std::pair<int, int>> sizes;
};

TMenu_Scene& AddPage(TMenu_Template& t, EMenuStyle style, int width)
{
  auto* page = static_cast<TMenu_Scene*>(t.pages.Add());
  page->style = style;
  page->Width = width;
  page->Height = 576;
  page->main_duration = 480'000;
  return *page;
}

void AddItem(TMenu_Scene& page, EMenuLocation loc, int param)
{
  auto* block = static_cast<TMenu_Block*>(page.blocks.Add());
  block->SetBounds(10, 10 + 40 * page.blocks.Count(), 200, 30);
  auto* g = static_cast<TMenu_Graphic*>(block->Gfx.Add());
  g->Location = loc;
  g->param = param;
  g->gfx_type = GT_TEXT;
  g->SetBounds(0, 0, 200, 30);
  auto* b = static_cast<TMenu_Button*>(page.buttons.Add());
  b->location = loc;
  b->param = param;
  b->Setvalue("TEXT");
  b->SetBounds(10, 10 + 20 * page.buttons.Count(), 100, 16);
}

// A title page 720 wide and a chapter page 704 wide (pages told apart by their widths), and a
// titleset of two chapters.
Tinput_titleset& AddTitleAndChapterPages(Tinput_titlesets& project)
{
  AddItem(AddPage(project.menu_template, MNUS_TITLE, 720), ML_PLAY_EPISODE, 0);
  AddItem(AddPage(project.menu_template, MNUS_CHAPTER, 704), ML_PLAY_CHAPTER, 0);
  auto* ts = static_cast<Tinput_titleset*>(project.Add());
  ts->Chapters.Add_New_Chapter(0);
  ts->Chapters.Add_New_Chapter(10'000'000);
  return *ts;
}

TEST(MenuPreview, TheCustomizersPageIsRendered)
{
  Tinput_titlesets project;
  Tinput_titleset* ts = &AddTitleAndChapterPages(project);
  AddItem(AddPage(project.menu_template, MNUS_ROOT, 352), ML_RESUME, 0);

  StillBox box;
  EXPECT_EQ(RenderMenuPreview(project, nullptr, nullptr, &box, "/nonexistent"), TMenuPreviewOutcome::Nothing);
  // A titleset without a customizer shows the title menu.
  EXPECT_EQ(RenderMenuPreview(project, ts, nullptr, &box, "/nonexistent"), TMenuPreviewOutcome::Rendered);
  // A chapter shows its chapter page; the chapters are inactive again afterwards.
  EXPECT_EQ(RenderMenuPreview(project, ts, ts->Chapters.Chapter(1), &box, "/nonexistent"),
            TMenuPreviewOutcome::Rendered);
  EXPECT_FALSE(ts->Chapters.Chapter(0)->Active);
  EXPECT_FALSE(ts->Chapters.Chapter(1)->Active);
  ASSERT_EQ(box.sizes.size(), 2u);
  EXPECT_EQ(box.sizes[0].first, 720);
  EXPECT_EQ(box.sizes[1].first, 704);

  // A root page without its titleset shows nothing.
  TMenu_customizer root(nullptr);
  root.menu_style = MNUS_ROOT;
  root.Location = ML_RESUME;
  EXPECT_EQ(RenderMenuPreview(project, nullptr, &root, &box, "/nonexistent"), TMenuPreviewOutcome::Nothing);
  EXPECT_EQ(box.sizes.size(), 2u);
}

TEST(MenuPreview, ARememberedPageGoesWithItsTitleset)
{
  Tinput_titlesets project;
  auto* a = static_cast<Tinput_titleset*>(project.Add());
  auto* b = static_cast<Tinput_titleset*>(project.Add());
  b->Chapters.Add_New_Chapter(0);
  const Tchapter* chapter = b->Chapters.Chapter(0);
  EXPECT_TRUE(MenuPageStillInProject(project, nullptr, nullptr));
  EXPECT_TRUE(MenuPageStillInProject(project, b, chapter));
  EXPECT_TRUE(MenuPageStillInProject(project, a, a->title_menu.get()));
  TMenu_customizer stray(nullptr);
  EXPECT_FALSE(MenuPageStillInProject(project, a, &stray));
  project.Delete(1);
  EXPECT_FALSE(MenuPageStillInProject(project, b, nullptr));
  EXPECT_TRUE(MenuPageStillInProject(project, a, nullptr));
}

// A display that paints only as fast as it can: it holds at most two pictures it has not
// shown and refuses the next one, as the preview's display does outside real time.
class SlowDisplayBox final : public test::TOpenPostBox
{
public:
  bool Post(const TPreviewParam& param, bool) override
  {
    if (unshown.size() > 1) return false;
    unshown.push_back(param.vid_width);
    return true;
  }
  void Flush(bool) override { unshown.clear(); }

  std::vector<int> unshown;
};

// Pages drawn faster than the display paints them: the newest page is the one left on screen.
TEST(MenuPreview, TheNewestPageReachesADisplayBehindOnItsPainting)
{
  Tinput_titlesets project;
  Tinput_titleset* ts = &AddTitleAndChapterPages(project);

  SlowDisplayBox box;
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(RenderMenuPreview(project, ts, nullptr, &box, "/nonexistent"), TMenuPreviewOutcome::Rendered);
  ASSERT_EQ(RenderMenuPreview(project, ts, ts->Chapters.Chapter(1), &box, "/nonexistent"),
            TMenuPreviewOutcome::Rendered);
  EXPECT_EQ(box.unshown, std::vector<int>{704}) << "the chapter page drawn last is not the one shown";
}

} // namespace
} // namespace qv
