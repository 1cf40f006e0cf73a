// Menu pages: layout, language variants, key frames, program chains, buttons and colours.
#include "project/menu_scene.h"
#include "project/menu_template.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr std::int64_t S = 1000000;

TMenu_Block* AddBlock(TMenu_Scene& page, int l, int t, int w, int h)
{
  // Add() returns a more general type, and the unchecked cast is right only because this
  // collection creates blocks. The two helpers below depend on the same match between collection
  // and type.
  auto* b = static_cast<TMenu_Block*>(page.blocks.Add());
  b->SetBounds(l, t, w, h);
  return b;
}

// A locale of 0 marks an item that belongs to no particular language. The box is 20 by 10 at the
// origin, so a test that moves a graphic can read the shift straight from its position.
TMenu_Graphic* AddGraphic(TMenu_Block* b, EMenuLocation loc, EGraphicType type, int param, int locale = 0)
{
  auto* g = static_cast<TMenu_Graphic*>(b->Gfx.Add());
  g->Location = loc, g->gfx_type = type, g->param = param, g->Locale = locale;
  g->SetBounds(0, 0, 20, 10);
  return g;
}

TMenu_Button* AddButton(TMenu_Scene& page, EMenuLocation loc, int param, int l, int t, int w, int h)
{
  auto* b = static_cast<TMenu_Button*>(page.buttons.Add());
  b->location = loc, b->param = param;
  b->SetBounds(l, t, w, h);
  return b;
}

TEST(Realign, GroupsOfItems)
{
  struct Case
  {
    EVisualItemAlignment align;
    int modulo;
    std::vector<int> params;
    std::vector<int> want_x; // centre X of each item after realignment
  };
  // The group spans X from 100 to 600 and the items start with centres 50 apart. Alignment places
  // centres, not edges: top left puts the first centre on 100, bottom right the last on 600, and
  // centre puts the middle of the pair on 350, giving 325 and 375. Spacing equally puts the outer
  // centres on both ends, while the margin variant sets a lone item at 350.
  const Case cases[] = {
      {ALIGN_TOPLEFT, 4, {0, 1}, {100, 150}},
      {ALIGN_BOTTOMRIGHT, 4, {0, 1}, {550, 600}},
      {ALIGN_CENTER, 4, {0, 1}, {325, 375}},
      {ALIGN_SPACE_EQUALLY, 4, {0, 1, 2}, {100, 350, 600}},
      {ALIGN_SPACE_EQUALLY_WITH_MARGIN, 4, {0}, {350}},
      {ALIGN_SPACE_EQUALLY, 4, {0}, {10}},  // a single slot is left alone
      {ALIGN_TOPLEFT, 2, {0, 1}, {10, 60}}, // a full row stays as drawn
      {ALIGN_TOPLEFT, 0, {0}, {100}},       // a modulo below 1 is taken as 1... and a full row
  };
  for (const auto& c : cases) {
    TMenu_Scenes pages;
    auto* page = static_cast<TMenu_Scene*>(pages.Add());
    page->Width = 720, page->Height = 576;
    auto* g = static_cast<TAlign_Group*>(page->aligns.Add());
    g->Align = c.align, g->Modulo = c.modulo;
    g->SetBounds(100, 50, 500, 0);
    std::vector<TMenu_Block*> blocks;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      auto* b = AddBlock(*page, int(i) * 50, 20, 20, 20);
      // Param is the item's place in the group, and align_group is the index of the group in the
      // page's list, here the only one.
      b->Param = c.params[i];
      b->align_group = 0;
      blocks.push_back(b);
    }
    page->Realign();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // With modulo 0 the one item fills its row and stays where it was drawn, so its centre is 0
      // + 20 / 2 = 10 and the table's value does not apply.
      const int want = c.modulo == 0 ? 10 : c.want_x[i];
      EXPECT_EQ(blocks[i]->GetCenter().X, want) << int(c.align) << " item " << i;
      EXPECT_EQ(blocks[i]->GetCenter().Y, 30) << "vertical layout is off";
    }
  }
}

TEST(Realign, BlocksTakeGraphicsAndKeyFramesAlong)
{
  TMenu_Scene page(nullptr);
  auto* g = static_cast<TAlign_Group*>(page.aligns.Add());
  g->Align = ALIGN_TOPLEFT, g->Modulo = 4;
  g->SetBounds(100, 0, 200, 0);
  auto* b = AddBlock(page, 0, 0, 20, 20);
  b->align_group = 0;
  auto* gfx = AddGraphic(b, ML_UNSPECIFIED, GT_BITMAP, 0);
  auto* key = static_cast<TScene_Item_Animation*>(b->Anim.Add());
  key->left = 5;
  // The block's centre moves from 10 to 100, and the shift of 90 goes to everything attached to
  // it: the graphic goes from 0 to 90 and the key frame from 5 to 95. The key frame's top was left
  // unset, and that marker must not be shifted, or it would turn into a real coordinate.
  ASSERT_TRUE(page.Realign());
  EXPECT_EQ(b->Left, 90);
  EXPECT_EQ(gfx->GetBoundRect().Left, 90);
  EXPECT_EQ(key->left, 95);
  EXPECT_EQ(key->top, kStaticValue);
  EXPECT_EQ(TMenu_Scene::Center_Rect({}), TRect{});
}

TEST(MenuScene, SelectWithLocale)
{
  struct Case
  {
    int locale;
    std::vector<int> locales;
    std::vector<int> kept;
  };
  // The choice runs in order: an exact language match, then the neutral 0, then 0x409 when neither
  // exists. Items that share the chosen locale are all kept, as the last row shows with two
  // neutral ones.
  const Case cases[] = {{0x40C, {0x409, 0, 0x40C}, {0x40C}},
                        {0x407, {0x409, 0, 0x40C}, {0}},
                        {0x407, {0x409, 0x40A}, {0x409}},
                        {0x407, {0, 0}, {0, 0}}};
  for (const auto& c : cases) {
    TMenu_Scene page(nullptr);
    auto* b = AddBlock(page, 0, 0, 10, 10);
    for (int l : c.locales)
      AddGraphic(b, ML_PAGE_TITLE, GT_TEXT, 0, l);
    AddGraphic(b, ML_PLAY, GT_TEXT, 0, 0x409); // another item: never a variant
    // These buttons share a location and param, which makes them variants of one button, and they
    // follow the same rule as the graphics.
    for (int l : c.locales)
      AddButton(page, ML_PLAY, 1, 0, 0, 1, 1)->Locale = l;
    page.Select_with_locale(c.locale);
    std::vector<int> got;
    for (int i = 0; i < b->Gfx.Count(); ++i)
      if (b->Gfx.Scene_Graphics(i)->Location == ML_PAGE_TITLE)
        got.push_back(b->Gfx.Scene_Graphics(i)->Locale);
    EXPECT_EQ(got, c.kept) << c.locale;
    EXPECT_EQ(b->Gfx.Count(), int(c.kept.size()) + 1);
    std::vector<int> buttons;
    for (int i = 0; i < page.buttons.Count(); ++i)
      buttons.push_back(page.buttons.Scene_Buttons(i)->Locale);
    EXPECT_EQ(buttons, c.kept);
  }
}

TEST(MenuScene, TimeChecksAndCustomizations)
{
  TMenu_Scene page(nullptr);
  // A page without durations accepts any time, even a negative one.
  EXPECT_TRUE(page.TimeStamp_Check(-5 * S, MNUP_MAIN));
  page.intro_duration = S, page.main_duration = 2 * S, page.outro_duration = S;
  // Times count from the start of the named part. One S before the main part is exactly where the
  // intro begins and is accepted; 2.5 S is past the main part's 2 S and is refused, although the
  // outro is still running then.
  EXPECT_TRUE(page.TimeStamp_Check(-S, MNUP_MAIN));
  EXPECT_FALSE(page.TimeStamp_Check(5 * S / 2, MNUP_MAIN));
  page.style = MNUS_ROOT;
  auto* b = AddBlock(page, 0, 0, 10, 10);
  auto* bg = AddGraphic(b, ML_PAGE_BACKGROUND, GT_BITMAP, 0);
  bg->Setvalue("/t/bg.png");
  bg->Setcustomizable(true);
  AddGraphic(b, ML_PLAY_CHAPTER, GT_VIDEO, 0); // chapter items are customized per chapter
  auto* audio = static_cast<Taudio_source*>(page.audios.Add());
  audio->Setcustomizable(true);
  TMenu_Customizers list;
  // Two entries are expected, the background and the audio source. The background's time slices
  // cover the whole page, 1 + 2 + 1 = 4 S.
  EXPECT_EQ(page.build_customizations(list), 2);
  EXPECT_EQ(list.customizers(0)->original_type, GT_BITMAP);
  EXPECT_EQ(list.customizers(0)->menu_style, MNUS_ROOT);
  EXPECT_EQ(list.customizers(0)->time_slices.duration(), 4 * S);
  EXPECT_EQ(list.customizers(1)->Location, ML_AUDIO_BULLET);

  // A customization replaces a picture; an empty value means the caller removes the item.
  bool remove = false;
  auto* snap = list.customizers(0);
  snap->Setvalue("/u/mine.jpg");
  bg->map_snap(*snap, remove);
  EXPECT_FALSE(remove);
  EXPECT_EQ(bg->value(), "/u/mine.jpg");
  // Deleting empties the value and sets the flag, but the item itself stays in its block: taking
  // it out is left to the caller.
  snap->cust_action = SNAPACTION_DELETE;
  bg->map_snap(*snap, remove);
  EXPECT_TRUE(remove);
  EXPECT_TRUE(bg->value().empty());
  EXPECT_FALSE(AddGraphic(b, ML_UNSPECIFIED, GT_AUDIO, 0)->Valid());
  // A picture with no file counts as customizable even though nobody called Setcustomizable on it.
  auto* empty = AddGraphic(b, ML_UNSPECIFIED, GT_BITMAP, 0);
  EXPECT_TRUE(empty->customizable());
}

TEST(Animations, ResolvingBuildingAndSearching)
{
  TMenu_Scenes pages;
  auto* page = static_cast<TMenu_Scene*>(pages.Add());
  page->intro_duration = 2 * S, page->main_duration = 10 * S;
  auto* b = AddBlock(*page, 40, 30, 100, 50);
  auto& anim = b->Anim;
  auto* k0 = static_cast<TScene_Item_Animation*>(anim.Add());
  auto* k1 = static_cast<TScene_Item_Animation*>(anim.Add());
  k1->left = 7;
  auto* k2 = static_cast<TScene_Item_Animation*>(anim.Add());
  // A key frame without its own value takes the one from an earlier key frame, or from the block
  // if none has it. The first resolves to the block's left of 40, and the third to the 7 set on
  // the second. Alpha is set nowhere and resolves to fully opaque.
  EXPECT_EQ(k0->left_R(), 40);
  EXPECT_EQ(k2->left_R(), 7);
  EXPECT_EQ(k2->Alpha_R(), 255);

  struct FixCase
  {
    std::int64_t t;
    EMenuPart origin, want_origin;
    std::int64_t want_t;
  };
  // With no origin the time counts from the start of the page and is turned into a part and a time
  // within it. With an intro of 2 S and a main part of 10 S, 5 S becomes 3 S into the main part
  // and 13 S becomes 1 S into the outro. A time that already names its part is left alone.
  for (const FixCase& c :
       {FixCase{S, MNUP_NONE, MNUP_INTRO, S}, FixCase{5 * S, MNUP_NONE, MNUP_MAIN, 3 * S},
        FixCase{13 * S, MNUP_NONE, MNUP_OUTRO, S}, FixCase{5 * S, MNUP_MAIN, MNUP_MAIN, 5 * S}}) {
    k0->Origin = c.origin, k0->TimeStamp = c.t;
    k0->Fix_TimeStamp();
    EXPECT_EQ(k0->Origin, c.want_origin);
    EXPECT_EQ(k0->TimeStamp, c.want_t);
  }

  anim.Clear();
  anim.BuildFade(MNUP_MAIN, 0, S, true);
  EXPECT_EQ(anim.Count(), 2);
  anim.Clear();
  // A fade that starts later than 0 needs an extra key frame at 0 to hold the starting alpha until
  // the fade begins, hence three frames instead of two.
  anim.BuildFade(MNUP_MAIN, 2 * S, S, true);
  ASSERT_EQ(anim.Count(), 3);
  EXPECT_EQ(anim.Animations(0)->TimeStamp, 0);
  EXPECT_EQ(anim.Animations(2)->alpha, 255);
  anim.Clear();
  // The duration is divided into sixths of 200000, and the first movement takes two of them. The
  // zoom grows from the block's centre, 40 + 100 / 2 = 90, and overshoots the width of 100 to 116
  // before it settles.
  anim.BuildSpringZoomIn(MNUP_MAIN, 0, 1200000);
  std::vector<std::int64_t> times;
  for (int i = 0; i < anim.Count(); ++i)
    times.push_back(anim.Animations(i)->TimeStamp);
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 400000, 600000, 800000, 1000000, 1200000}));
  EXPECT_EQ(anim.Animations(0)->left, 90); // the centre point
  EXPECT_EQ(anim.Animations(1)->width, 116);
  anim.Clear();
  anim.FastMove(MNUP_MAIN, 0, 10, 9);
  ASSERT_EQ(anim.Count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(anim.Animations(i)->left, 40);

  anim.Clear();
  int index = -1;
  // When nothing matches, the index still tells where such a key frame would go: 0 in an empty
  // list, and the count for a time after the last one.
  EXPECT_FALSE(anim.Find(MNUP_MAIN, 0, index));
  EXPECT_EQ(index, 0);
  anim.BuildTranslation(MNUP_OUTRO, 0, S, 2, true);
  anim.BuildFade(MNUP_INTRO, 0, S, false);
  // The outro frames were added first, but sorting puts the parts in playing order. The two intro
  // frames take indexes 0 and 1, so the outro frame at S is found at 3.
  anim.SetSorted(true);
  EXPECT_EQ(anim.Animations(0)->Origin, MNUP_INTRO);
  EXPECT_TRUE(anim.Find(MNUP_OUTRO, S, index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(anim.Find(MNUP_OUTRO, 9 * S, index));
  EXPECT_EQ(index, anim.Count());

  auto* src = static_cast<Taudio_source*>(page->audios.Add());
  EXPECT_EQ(src->src_stream_index, -1);
  // A sound fade changes the gain, starting from -20 dB, and leaves the read rate at normal speed.
  src->mixes.BuildFade(MNUP_MAIN, 0, S, true);
  EXPECT_EQ(src->mixes.mix(0)->Gain_dB, -20.0f);
  EXPECT_EQ(src->mixes.mix(1)->read_rate, 1.0f);
  EXPECT_EQ(src->mixes.GetOwner_Scene(), page);
}

TEST(ProgramChains, LinksAndCells)
{
  TMenu_Scene page(nullptr);
  page.intro_duration = S, page.main_duration = 2 * S, page.outro_duration = S;
  page.Base_VobID = 3;
  int id = 10;
  // Cells are numbered over the parts the page has, so the main part is cell 2 after an intro. The
  // main chain does not depend on the link target, which is why the request for title 4 gets the
  // same object back.
  TInternal_PGC* main = page.PGC_List.Get_Link_PGC(MNUP_MAIN, PGCA_LINKPGC, 1, id);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->cells, (std::vector<TVobCellrecord>{{3, 2}}));
  EXPECT_EQ(page.PGC_List.Get_Link_PGC(MNUP_MAIN, PGCA_LINKTITLE, 4, id), main);
  // The intro chain holds the main cell too, so playback runs from one into the other.
  auto* intro = page.PGC_List.Get_Link_PGC(MNUP_INTRO, PGCA_LINKPGC, 1, id);
  EXPECT_EQ(intro->cells, (std::vector<TVobCellrecord>{{3, 1}, {3, 2}}));
  // An outro chain belongs to one link target, so titles 5 and 6 need a chain each, numbered one
  // after the other from the running id.
  auto* o5 = page.PGC_List.Get_Link_PGC(MNUP_OUTRO, PGCA_LINKTITLE, 5, id);
  auto* o6 = page.PGC_List.Get_Link_PGC(MNUP_OUTRO, PGCA_LINKTITLE, 6, id);
  EXPECT_NE(o5, o6);
  EXPECT_EQ(o6->PGC_Number, o5->PGC_Number + 1);
  EXPECT_EQ(o5->cells, (std::vector<TVobCellrecord>{{3, 3}}));
  EXPECT_EQ(o5->Command_count(), 6);
  EXPECT_EQ(main->Command_count(), 3);

  TMenu_Scene bare(nullptr);
  bare.main_duration = S;
  int id2 = 1;
  // With no intro the main part becomes cell 1. Asking for the intro chain of such a page gives a
  // chain that carries the requested number 42 and does not join the list, whose count stays at 1.
  EXPECT_EQ(bare.PGC_List.Get_Link_PGC(MNUP_MAIN, PGCA_LINKPGC, 0, id2)->cells,
            (std::vector<TVobCellrecord>{{0, 1}}));
  auto* absent = bare.PGC_List.Get_Link_PGC(MNUP_INTRO, PGCA_LINKPGC, 42, id2);
  EXPECT_EQ(absent->PGC_Number, 42);
  EXPECT_EQ(bare.PGC_List.Count(), 1);
  EXPECT_EQ(bare.PGC_List.Get_PGC_Number(MNUP_OUTRO), 1);
}

TEST(Buttons, NavigationGeometryAndLinks)
{
  TMenu_Scene page(nullptr);
  page.Width = 720, page.Height = 576;
  auto* a = AddButton(page, ML_PLAY, 0, 0, 101, 100, 41);
  auto* b = AddButton(page, ML_PLAY, 1, 200, 0, 100, 600);
  auto* c = AddButton(page, ML_PLAY, 2, 650, 0, 80, 20);
  a->navh_index = 3, b->navh_index = 1, c->navh_index = 2;
  EXPECT_EQ(a->btn_right(), b);
  EXPECT_EQ(b->btn_left(), a);
  // The link gives the one-based place in the collection. The button to the right is second there,
  // although its navh_index is 1.
  EXPECT_EQ(a->link_right(), 2); // collection number, not the navigation index
  // The render size equals the page size, so the scale is 1 and the differences come from rounding
  // down to even values: 101 becomes 100 and 41 becomes 40. Buttons that reach past the page are
  // cut back, the 600 high one to 574 and the right edge of 730 to 720.
  page.Setstt_render_width(720);
  page.Setstt_render_height(576);
  EXPECT_EQ(a->scaled_top(), 100);
  EXPECT_EQ(a->scaled_height(), 40);
  EXPECT_EQ(b->Clipped_Bottom(), 574);
  EXPECT_EQ(c->Clipped_Right(), 720);
  b->SetDefault(true);
  // A page has at most one default button, so choosing this one clears the other.
  a->SetDefault(true);
  EXPECT_FALSE(b->Default);
  TMenu_Button lone(nullptr);
  EXPECT_EQ(lone.btn_up(), &lone);
  EXPECT_EQ(lone.Clipped_Bottom(), 0 + 0);

  TMenu_Button p(nullptr), q(nullptr);
  EXPECT_EQ(p.relative_position(q), SIRP_EQUAL);
  // The second button is equally far to the right and down, and the vertical direction decides.
  q.Left = 10, q.Top = 10;
  EXPECT_EQ(p.relative_position(q), SIRP_BELOW);

  TMenu_Scene links(nullptr);
  auto* z1 = AddButton(links, ML_PLAY_EPISODE, 1, 0, 0, 1, 1);
  auto* five = AddButton(links, ML_PLAY, 0, 0, 0, 1, 1);
  auto* z0 = AddButton(links, ML_PLAY_EPISODE, 0, 0, 0, 1, 1);
  five->navh_index = 5;
  // A number that is already set is kept and new ones continue above the highest, here from 6. The
  // episode buttons are numbered by param, not by the order they were added.
  ASSERT_TRUE(links.buttons.Auto_Build_Links(false));
  EXPECT_EQ(five->navh_index, 5);
  EXPECT_EQ(z0->navh_index, 6);
  EXPECT_EQ(z1->navh_index, 7);
}

TEST(ColourSchemes, ButtonColourTable)
{
  TColor_Schemes schemes;
  auto* s0 = static_cast<TColor_Scheme*>(schemes.Add());
  s0->selection_background = 0x00000000, s0->selection_pattern = 0xFFFFFFFF;
  s0->selection_emphasis1 = 0x80FF0000, s0->selection_emphasis2 = 0x0F00FF00;
  s0->action_background = 0x00000000, s0->action_pattern = 0xFF0000FF;
  s0->action_emphasis1 = 0xFFFF0000, s0->action_emphasis2 = 0xFF00FF00;
  auto* s1 = static_cast<TColor_Scheme*>(schemes.Add());
  s1->Assign(*s0);
  s1->selection_pattern = 0xF0FFFF00;
  TSub_Palette pal;
  // Each group takes eight bytes, four for selection and four for action. Two bytes hold palette
  // indexes, from emphasis 2 down to background: 0x32 0x10 is green, red, white, black. The next
  // two hold the top four bits of each alpha in the same order: 0x0F, 0x80, 0xFF and 0x00 give
  // 0x08 0xF0.
  std::uint8_t bcit[24];
  // The table is filled even though the result is false: the third group repeats the last scheme.
  EXPECT_FALSE(schemes.FillColorTable(bcit, pal)); // two schemes for three groups
  // Palette: 0 black, 1 white, 2 red, 3 green, 4 blue, 5 yellow.
  const std::uint8_t want[24] = {0x32, 0x10, 0x08, 0xF0, 0x32, 0x40, 0xFF, 0xF0, 0x32, 0x50, 0x08, 0xF0,
                                 0x32, 0x40, 0xFF, 0xF0, 0x32, 0x50, 0x08, 0xF0, 0x32, 0x40, 0xFF, 0xF0};
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(bcit[i], want[i]) << "byte " << i;
  // Alpha plays no part in matching colours, so half-transparent and opaque red share one palette
  // entry and six entries serve both schemes.
  EXPECT_EQ(pal.color_used, 6);
  TColor_Schemes none;
  EXPECT_FALSE(none.FillColorTable(bcit, pal));

  TMenu_Buttons buttons(nullptr);
  const auto& rgba = buttons.RGBA_Palette();
  EXPECT_EQ(rgba[1], 0x00FFFFFFu);
  // The palette swaps the red and blue bytes, so 0x112233 comes out as 0x332211. A changed colour
  // shows up on the next call to RGBA_Palette().
  buttons.emphasis1 = 0x00112233;
  EXPECT_EQ(buttons.RGBA_Palette()[2], 0x00332211u);
}

} // namespace
} // namespace qv
