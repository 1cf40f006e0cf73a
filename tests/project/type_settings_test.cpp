// Text styles, style lists, the sub-picture palette and menu customizer lists.
#include "project/color_histogram.h"
#include "project/menu_customizer.h"
#include "project/type_settings.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// An exact lookup answers -1 for an absent colour, but the nearest-colour lookup answers 0 even
// when the palette is empty. A result of 0 from the latter therefore does not prove that an entry
// exists.
TEST(Palette, PushLookupAndNearest)
{
  TSub_Palette p;
  EXPECT_EQ(p.getcolor_index(0xFF112233), -1);
  EXPECT_EQ(p.getnearest_color_index(0xFF112233), 0);
  EXPECT_EQ(p.push(0xFF112233), 0);
  EXPECT_EQ(p.push(0x00112233), 0); // alpha is not part of the colour
  // Lowering the limit to 2 makes the next new colour fill the palette. F0F0F0 then differs from
  // white by only 15 per channel and from 112233 by far more, so push returns 1 and color_used
  // stays at 2.
  p.color_limit = 2;
  EXPECT_EQ(p.push(0xFFFFFFFF), 1);
  EXPECT_EQ(p.push(0xFFF0F0F0), 1); // full: nearest
  EXPECT_EQ(p.color_used, 2);
}

TEST(Palette, TextFormRoundTrip)
{
  TSub_Palette p;
  p.Load_default_16_colors();
  const std::string text = p.GetPalette_String();
  EXPECT_NE(text.find("RGB[10]=00 00 FF"), std::string::npos);
  EXPECT_NE(text.back(), ' ');
  TSub_Palette q;
  q.SetPalette_String(text);
  EXPECT_EQ(q.color_used, 16);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(q.Getcolor(i) & 0xFFFFFF, p.Getcolor(i) & 0xFFFFFF) << i;
  TSub_Palette broken;
  // Reading counts no entry from the malformed RGB[x] onward, so the well-formed RGB[2] after it
  // is lost as well. The first byte of the text is the lowest byte of the colour word: 01 02 03
  // becomes 0x030201.
  broken.SetPalette_String("RGB[0]=01 02 03 RGB[x]=04 05 06 RGB[2]=07 08 09");
  EXPECT_EQ(broken.color_used, 1);
  EXPECT_EQ(broken.Getcolor(0) & 0xFFFFFF, 0x030201u);
}

TEST(Palette, YuvTablesAcceptLegalRangesAndUnusedEntries)
{
  // Sixteen entries of four bytes: byte 1 is Y, byte 2 is Cr and byte 3 is Cb, while byte 0 stays
  // zero here. The loop makes all of them video black before single entries are changed.
  std::uint8_t d[64] = {};
  for (int i = 0; i < 16; ++i)
    d[i * 4 + 1] = 16, d[i * 4 + 2] = 128, d[i * 4 + 3] = 128;
  d[1 * 4 + 1] = 235, d[1 * 4 + 2] = 128, d[1 * 4 + 3] = 128; // white
  d[2 * 4 + 2] = 240, d[2 * 4 + 3] = 16;                      // strong red: Cr 240 is legal
  d[3 * 4 + 1] = 0, d[3 * 4 + 2] = 0, d[3 * 4 + 3] = 0;       // an unused entry
  TSub_Palette p;
  ASSERT_TRUE(p.load_YUV32(d, sizeof d));
  EXPECT_EQ(p.color_used, 16);
  EXPECT_EQ(p.Getcolor(1), 0xFFFFFFFFu);
  EXPECT_EQ(p.Getcolor(0), 0xFF000000u);
  // All-zero samples have to give plain black. Merely clamping the chroma to 16 and converting
  // would give a green, since low Cr and Cb both raise the green channel.
  EXPECT_EQ(p.Getcolor(3), 0xFF000000u);
  // Y is 16, so luma adds nothing and red comes from Cr alone: 240 - 128 = 112, and 1.596 * 112 =
  // 178.75, which rounds to 179.
  EXPECT_EQ((p.Getcolor(2) >> 16) & 0xFF, 179u); // 1.596 * 112
  // Out-of-range samples are clamped, not refused.
  d[5 * 4 + 1] = 250;
  ASSERT_TRUE(p.load_YUV32(d, sizeof d));
  EXPECT_EQ(p.Getcolor(5), 0xFFFFFFFFu);
  // 32 bytes hold only eight entries, and a table short of sixteen is refused.
  EXPECT_FALSE(p.load_YUV32(d, 32));
}

TEST(TypeSettings, NamesDefaultsAndLookups)
{
  TTypeSettingList l(TSU_SUBTITLE);
  // Asking an empty list for its default adds an entry, which is why the style added next is
  // numbered 2.
  auto* d = l.GetDefaultSetting();
  EXPECT_EQ(d->Name, "qel default");
  EXPECT_TRUE(d->Bitmap32Renderer);
  auto* two = static_cast<TTypeSettingEntry*>(l.Add());
  EXPECT_EQ(two->Name, "qel default style #2");
  two->SetName("Big");
  auto* three = static_cast<TTypeSettingEntry*>(l.Add());
  three->SetName("Big");
  int index;
  // Entries 1 and 2 were both given this name in turn, and the lookup yields the later one.
  // Setting the default by name further down picks the same entry.
  ASSERT_TRUE(l.FindSettingIndex("Big", index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(l.GetUsedSetting("nope"), l.Settings(0));
  l.Setdefault_style_name("nope");
  EXPECT_EQ(l.Getdefault_style_name(), "");
  // This was the second entry's name until it was renamed, so it now matches nothing and no
  // default is recorded.
  l.Setdefault_style_name("qel default style #2");
  EXPECT_EQ(l.Getdefault_style_name(), "");
  l.Setdefault_style_name("Big");
  EXPECT_TRUE(three->Default_style);
  EXPECT_EQ(l.GetDefaultSetting(), three);

  TTypeSettingList video(TSU_VIDEO);
  EXPECT_FALSE(static_cast<TTypeSettingEntry*>(video.Add())->Bitmap32Renderer);
  // The flag is cleared first so that Modified shows the effect of SetWrapStyle alone: the value 5
  // is not taken over and does not count as a change.
  three->ClearChangeFlag();
  three->SetWrapStyle(5);
  EXPECT_EQ(three->WrapStyle, WS_SMART_EVEN);
  EXPECT_FALSE(three->Modified);
  // 1256 is the Arabic Windows code page. The setter writes the reading order in both directions,
  // so going back to 1252 switches it off again.
  three->SetCodePage(1256);
  EXPECT_TRUE(three->RTLReadingOrder);
  three->SetCodePage(1252);
  EXPECT_FALSE(three->RTLReadingOrder);
}

TEST(TypeSettings, RescaleAndStoredRoundTrip)
{
  TTypeSettingEntry s;
  // The factors come from the style's starting resolution of 720x576: 1920 / 720 = 2.6667 across
  // and 1080 / 576 = 1.875 down. A left margin of 75 thus becomes 200, while the font height
  // follows the vertical factor.
  s.ScaleRenderResolution(1920, 1080);
  EXPECT_NEAR(s.RescaleX, 2.6667, 1e-3);
  EXPECT_EQ(s.LeftMargin, 200);
  EXPECT_EQ(s.RenderResX, 1920);
  EXPECT_EQ(s.Font.Height(), -51); // 27 px * 1.875, rounded

  TTypeSettingList l(TSU_SUBTITLE);
  auto* e = static_cast<TTypeSettingEntry*>(l.Add());
  e->SetName("Caption \xC3\xA9");
  e->TextColor = 0x80FF8000;
  e->Font.Name = "DejaVu Sans";
  e->Font.Style = fsItalic | fsUnderline;
  e->Align = STTA_TOPRIGHT;
  XmlStorage x("Configuration");
  // With defaults left out, the untouched Pitch gets no value in the storage, and with booleans as
  // numbers a set style bit is written as -1.
  x.options.store_default_values = false;
  x.options.boolean_as_string = false;
  x.WriteObject("menu_typesettings", l);
  EXPECT_EQ(x.ReadText("menu_typesettings\\Item0\\Font\\Style\\fsItalic"), "-1");
  EXPECT_FALSE(x.ValueExists("menu_typesettings\\Item0\\Font\\Pitch"));
  // The list is created for the other usage on purpose, so the check on Usage proves that the
  // stored value replaces the constructor's.
  TTypeSettingList r(TSU_VIDEO);
  x.ReadObject("menu_typesettings", r);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Usage, TSU_SUBTITLE);
  EXPECT_EQ(r.Settings(0)->Name, e->Name);
  EXPECT_EQ(r.Settings(0)->TextColor, 0x80FF8000u);
  EXPECT_EQ(r.Settings(0)->Font, e->Font);
  EXPECT_EQ(r.Settings(0)->Align, STTA_TOPRIGHT);
}

TEST(Customizers, FindMergeCleanupAndGroups)
{
  TMenu_Customizers list;
  auto add = [&list](EMenuStyle st, EMenuLocation loc, EGraphicType t, int param) {
    auto* c = static_cast<TMenu_customizer*>(list.Add());
    c->menu_style = st, c->Location = loc, c->original_type = t, c->gfx_type = t, c->param = param;
    return c;
  };
  add(MNUS_ROOT, ML_PAGE_BACKGROUND, GT_BITMAP, 0);
  auto* title = add(MNUS_ROOT, ML_PAGE_TITLE, GT_TEXT, 0);
  add(MNUS_ROOT, ML_PLAY, GT_TEXT, 0);
  add(MNUS_ROOT, ML_PLAY, GT_TEXT, 0);
  TMenu_customizer* found = nullptr;
  EXPECT_TRUE(list.Find(MNUS_ROOT, ML_PAGE_TITLE, GT_TEXT, found));
  EXPECT_EQ(found, title);
  EXPECT_FALSE(list.Find(MNUS_CHAPTER, ML_PAGE_TITLE, GT_TEXT, found));
  // No output list is passed; the return value alone gives the number of matches.
  EXPECT_EQ(list.GetSnapList(0, ML_PLAY, nullptr), 2);
  // Two text groups: the title alone, the two plays together; one bitmap group.
  EXPECT_EQ(list.nb_groups(), 3);
  EXPECT_EQ(list.group_count(1), 2);
  EXPECT_EQ(list.group_item(9, 0), nullptr);
  // The two play entries agree in every field that add sets, so one of them is surplus.
  EXPECT_EQ(list.Cleanup(), 1);

  TMenu_Customizers old;
  auto* o = static_cast<TMenu_customizer*>(old.Add());
  o->menu_style = MNUS_ROOT, o->Location = ML_PAGE_TITLE, o->original_type = GT_TEXT;
  o->Setvalue("Holiday");
  o->Setsrc_start_pts(5);
  // The old entry finds its partner through menu style, location and original type, then hands
  // over its value and turns the partner's action into a replacement.
  EXPECT_EQ(list.merge(old), 1);
  EXPECT_EQ(title->value(), "Holiday");
  EXPECT_EQ(title->cust_action, SNAPACTION_REPLACE);

  title->gfx_type = GT_TEXT;
  title->Setsrc_start_pts(3); // recommended length of a text item
  EXPECT_EQ(list.Shorten_text(), 1);
  EXPECT_EQ(title->value(), "Hol");
}

TEST(Customizers, TimeSlices)
{
  TTime_Slices s;
  // Three slices of 100 starting 500 apart: 1000-1100, 1500-1600 and 2000-2100. The duration adds
  // up the slices without the gaps, and the end of a slice is exclusive, so 1100 lies outside.
  s.Build_time_slices(1000, 100, 3, 500);
  EXPECT_EQ(s.start_pts(), 1000);
  EXPECT_EQ(s.end_pts(), 2100);
  EXPECT_EQ(s.duration(), 300);
  EXPECT_TRUE(s.In_Time_Slice(1550));
  EXPECT_FALSE(s.In_Time_Slice(1100));
  // Both variables are rewritten by the search: 750 is two full rounds of 300 plus 150, of which
  // the first slice uses up 100, leaving 50 in the second.
  std::int64_t off = 750;
  int loops = 0;
  TTime_Slice* slice = s.find_offset(off, loops);
  EXPECT_EQ(loops, 2);
  EXPECT_EQ(off, 50);
  EXPECT_EQ(slice, s.Fragments(1)); // 150 into the looped slices
  // Moving the start shifts every slice by the same -1000. InOffset counts in played time without
  // gaps, so the second slice covers offset 150.
  s.Setstart_pts(0);
  EXPECT_EQ(s.Fragments(2)->start_pts, 1000);
  EXPECT_TRUE(s.Fragments(1)->InOffset(150));
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(Histograms, CountsOrderAndNearest)
{
  TColor_Histogram h;
  const TColor32 px[] = {0xFF000000, 0x00000000, 0xFF000000, 0x7F123456, 0xFF000000, 0x00000000};
  // Entries end up in rising order of occurrence: one, two, then three pixels.
  h.Init(px);
  ASSERT_EQ(h.Count(), 3);
  EXPECT_EQ(h.Color_entries(0).Occurence, 1);
  EXPECT_EQ(h.Color_entries(2).color, 0xFF000000u);
  TColor_Histogram ordered;
  for (TColor32 c : {0x10u, 0xFF000000u, 0x7Fu})
    ordered.AddColor(c);
  EXPECT_EQ(ordered.Color_entries(0).color, 0xFF000000u); // negative as a signed word
  int at = -1;
  // A failed search still reports where the colour would be inserted: after 0xFF000000 and 0x10,
  // before 0x7F.
  EXPECT_FALSE(ordered.Find(0x20, at));
  EXPECT_EQ(at, 2);

  const std::uint8_t idx[] = {0, 2, 2, 9, 1, 1, 2, 0}; // two rows of four, linesize 4
  const std::uint32_t pal[4] = {0x00000000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00};
  int nb = 2;
  TRGBA_Color_Histogram r;
  // The width is 3 and the linesize 4, so the last byte of each row is padding. The 9 there, which
  // lies outside the palette, is not counted. Values 0, 1 and 2 occur once, twice and three times.
  r.Init({idx, 4, 3, 2, pal, 4, &nb});
  ASSERT_EQ(r.Count(), 3);
  EXPECT_EQ(nb, 3);
  EXPECT_EQ(r.Color_entries(2).count, 3);
  EXPECT_EQ(r.Color_entries(2).index, 1);
  r.Sort_By_Count();
  EXPECT_EQ(r.Color_entries(0).RGBA, 0xFF0000FFu);
  EXPECT_EQ(r.Getnearest(0xFF0000FF), 0);
  r.Sort_By_brigthness(true);
  EXPECT_EQ(r.Color_entries(0).RGBA, 0x00000000u);
  EXPECT_EQ(r.Color_entries(1).RGBA, 0xFFFFFFFFu);
  // Below an entry counts four times as far as above it.
  TRGBA_Color_Histogram n;
  // For 110, the entry 100 lies 10 below and counts as 40, while 130 lies 20 above and counts as
  // 20, so the plainly farther entry wins.
  n.AddColor(100);
  n.AddColor(130);
  EXPECT_EQ(n.Getnearest(110), 1);
  EXPECT_EQ(TRGBA_Color_Histogram().Getnearest(5), 0);
}

} // namespace
} // namespace qv
