// Page building: copies of the template pages, trimmed and filled for the title set's streams,
// chapters and titles.
#include "foundation/log.h"
#include "production/menu_builder.h"
#include "production/mux_title_set.h"
#include "project/dvd_project.h"

#include <algorithm>

namespace qv {

// What WalkTemplate hands back. The three lists run in step, one entry per built page, and the
// inner index is the location's position in the wanted list. The pointers refer to scenes in this
// encoder's own list and hold only until such a scene is deleted.
struct TAdvanced_menu_encoder::PageWalk
{
  std::vector<TVideo_Scene_Renderer*> pages;
  // Per page and wanted location: the item buttons the page places, and whether the template
  // page held more than a navigation pack allows.
  std::vector<std::vector<int>> placed;
  std::vector<std::vector<bool>> capped;

  // Item buttons of location index loc on the pages before page p.
  int earlier(std::size_t p, std::size_t loc) const
  {
    // Offset of the page's first item. With 6 buttons on each page, page index 2 starts at item
    // 12, so its button with parameter 0 stands for item 12.
    int n = 0;
    for (std::size_t i = 0; i < p; ++i)
      n += placed[i][loc];
    return n;
  }
  // A template item button the page cannot place (the rest flows onto the next page).
  bool beyond_cap(std::size_t p, std::size_t loc, int param) const
  {
    // param is still the template's own number within the page here, so callers test this before
    // they add the offset. With 20 item buttons and room for 18, parameters 18 and 19 go, and item
    // 18 becomes parameter 0 of the next page.
    return capped[p][loc] && param >= placed[p][loc];
  }
};

namespace {

template <class T, class Rule> void RemoveWhere(Collection& c, const Rule& remove)
{
  // A deletion moves the next item to index i, so i advances only past a kept one. Each item meets
  // the rule once, which matters because some rules renumber items as they go.
  for (int i = 0; i < c.Count();) {
    if (remove(*c.ItemAs<T>(i)))
      c.Delete(i);
    else
      ++i;
  }
}

bool IsPicture(EGraphicType t)
{
  return t == GT_BITMAP || t == GT_VIDEO;
}

} // namespace

// Goes round the template's pages, copying each one that still places a needed button, until the
// wanted counts are reached. For 14 chapters and a single template page of 6 buttons it builds
// three pages; the total reaches 18, and the caller's rules take out the last 4. With nothing
// wanted, or an empty template, it builds no page.
TAdvanced_menu_encoder::PageWalk
TAdvanced_menu_encoder::WalkTemplate(const TMenu_Template& aTemplate, EMenuStyle style,
                                     const std::vector<std::pair<EMenuLocation, int>>& wanted)
{
  PageWalk walk;
  const int count = aTemplate.pages.Count();
  if (count == 0) return walk;
  std::vector<int> total(wanted.size(), 0);
  auto needMore = [&] {
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (total[i] < wanted[i].second) return true;
    return false;
  };
  // Visits since a page last placed a button still needed: a whole pass without one means the
  // template cannot place the rest.
  int idle = 0;
  for (int visit = 0; needMore(); ++visit) {
    if (idle >= count) {
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (total[i] < wanted[i].second)
          LogAddFmt(LK_WARNING, "The menu template has no page for %d more \"%s\" buttons",
                    {wanted[i].second - total[i], MenuLocationNames()[std::size_t(wanted[i].first)]});
      break;
    }
    const TMenu_Scene* src = aTemplate.pages.scenes(visit % count);
    std::vector<int> take(wanted.size(), 0);
    std::vector<bool> capped(wanted.size(), false);
    // The kinds share one page's room in the order they are wanted. With a cap of 18, 10 audio and
    // 12 sub-picture buttons, audio takes 10, sub-pictures take 8 and are marked as capped.
    int budget = button_cap();
    bool any = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const int n = src->buttons.type_count(wanted[i].first);
      any = any || n > 0;
      take[i] = std::min(n, budget);
      capped[i] = take[i] < n;
      budget -= take[i];
    }
    // A page that would place only buttons no longer needed (or none) is not built.
    int gain = 0;
    // Counts only buttons still needed, as both sides stop at the wanted number. With 7 wanted, 6
    // placed and 6 on this page the gain is 7 - 6 = 1; with 6 wanted it is 0 and the page is
    // skipped.
    for (std::size_t i = 0; i < wanted.size(); ++i)
      gain += std::min(total[i] + take[i], wanted[i].second) - std::min(total[i], wanted[i].second);
    if (!any || gain == 0) {
      ++idle;
      continue;
    }
    idle = 0;
    auto* page = static_cast<TVideo_Scene_Renderer*>(Add());
    page->Assign(*src);
    page->style = style;
    page->kind_index = int(walk.pages.size());
    page->titleset_index = titleset_number();
    page->Menu_type = 0;
    walk.pages.push_back(page);
    for (std::size_t i = 0; i < wanted.size(); ++i)
      total[i] += take[i];
    walk.placed.push_back(std::move(take));
    walk.capped.push_back(std::move(capped));
  }
  return walk;
}

// Without a matching customizer the page keeps the template's sounds. The lookup goes by the
// page's style, so the style must be set before this call.
void TAdvanced_menu_encoder::ApplyAudioCustomizer(TMenu_Scene& page, const TMenu_Customizers& snaps)
{
  TMenu_customizer* snap = nullptr;
  if (!snaps.Find(page.style, ML_AUDIO_BULLET, GT_AUDIO, snap)) return;
  RemoveWhere<Taudio_source>(page.audios, [&](Taudio_source& src) {
    bool remove = false;
    src.map_snap(*snap, remove);
    return remove;
  });
}

// Applies the customizer found for the graphic's style, location, type and parameter. An empty
// value removes the graphic even when no customizer matches.
bool TAdvanced_menu_encoder::MapGraphic(TMenu_Graphic& gfx, EMenuStyle style, const TMenu_Customizers& snaps)
{
  TMenu_customizer* snap = nullptr;
  bool remove = false;
  if (snaps.Find(style, gfx.Location, gfx.gfx_type, gfx.param, snap)) gfx.map_snap(*snap, remove);
  return remove || gfx.value().empty();
}

bool TAdvanced_menu_encoder::MapItemPicture(TMenu_Graphic& gfx, const TChapter_customizer* item)
{
  if (!item) return false; // nothing customized: the template's own content stays
  bool remove = false;
  gfx.map_chapter(*item, remove);
  // A replaced picture whose file is gone shows the default picture rather than a hole.
  if (remove && item->cust_action == SNAPACTION_REPLACE && IsPicture(gfx.gfx_type) && gfx.value().empty() &&
      !default_video.empty()) {
    // Reached for bitmaps and videos of a replace action only, and when a default_video is set; a
    // text marked for removal still goes.
    gfx.Setvalue(default_video);
    remove = false;
  }
  return remove;
}

// A block left without graphics goes too. Some rules add the page's offset to parameters in place,
// so a second run over the same page would shift them twice.
void TAdvanced_menu_encoder::FitPage(TMenu_Scene& page, const GraphicRule& gfxRule,
                                     const ButtonRule& buttonRule)
{
  RemoveWhere<TMenu_Block>(page.blocks, [&](TMenu_Block& block) {
    RemoveWhere<TMenu_Graphic>(block.Gfx, gfxRule);
    return block.Gfx.Count() == 0;
  });
  RemoveWhere<TMenu_Button>(page.buttons, buttonRule);
}

// With 20 buttons, a cap of 18 and 3 that are not items, the first pass deletes the last 2 of
// those and the second has nothing to do. Going from the end keeps the lower indexes valid during
// the deletions.
void TAdvanced_menu_encoder::TrimButtons(TMenu_Scene& page, const std::vector<EMenuLocation>& items)
{
  const int cap = button_cap();
  const int excess = page.buttons.Count() - cap;
  if (excess <= 0) return;
  auto isItem = [&](const TMenu_Button& b) {
    return std::find(items.begin(), items.end(), b.location) != items.end();
  };
  // Other buttons go first, from the end; item buttons only when they alone are too many.
  for (int pass = 0; pass < 2 && page.buttons.Count() > cap; ++pass)
    for (int i = page.buttons.Count() - 1; i >= 0 && page.buttons.Count() > cap; --i)
      if (pass == 1 || !isItem(*page.buttons.Scene_Buttons(i))) page.buttons.Delete(i);
  LogAddFmt(LK_WARNING, "Menu page \"%s\": %d buttons left out, a page holds at most %d",
            {page.name, excess, cap});
}

// Copies the template's transition pages as they are, without customizers or trimming. BuildVOBS
// trims them later and drops those with no reference.
bool TAdvanced_menu_encoder::BuildTransition(const TMenu_Template& aTemplate)
{
  bool any = false;
  for (int i = 0; i < aTemplate.pages.Count(); ++i) {
    const TMenu_Scene* src = aTemplate.pages.scenes(i);
    if (src->style != MNUS_TRANSITION) continue;
    auto* page = static_cast<TVideo_Scene_Renderer*>(Add());
    page->Assign(*src);
    page->titleset_index = titleset_number();
    any = true;
  }
  return any;
}

// Unless forced, a single audio stream without sub-pictures builds nothing, as there is nothing to
// choose between.
bool TAdvanced_menu_encoder::BuildAudioSttMenu(const TMenu_Template& aTemplate, TMenu_Customizers& SnapList,
                                               const std::vector<std::string>& Audio_streams,
                                               const std::vector<std::string>& Subtitle_streams,
                                               bool Force_generate)
{
  if (!Force_generate && Audio_streams.size() < 2 && Subtitle_streams.empty()) return false;
  // A kind for which the template has no button counts as 0; otherwise WalkTemplate would look for
  // places that do not exist.
  const int A = aTemplate.pages.Getbutton_count(ML_SET_AUD) > 0 ? int(Audio_streams.size()) : 0;
  const int S = aTemplate.pages.Getbutton_count(ML_SET_STT) > 0 ? int(Subtitle_streams.size()) : 0;
  if (aTemplate.pages.Count() == 0 || (!Force_generate && A + S == 0)) return false;

  // The order here fixes the location indexes used below: 0 for audio, 1 for sub-pictures.
  const PageWalk walk = WalkTemplate(aTemplate, MNUS_SETTINGS, {{ML_SET_AUD, A}, {ML_SET_STT, S}});
  const bool vmg = video_manager_domain();
  for (std::size_t p = 0; p < walk.pages.size(); ++p) {
    TVideo_Scene_Renderer& page = *walk.pages[p];
    const bool first = p == 0, last = p + 1 == walk.pages.size();
    const int a = walk.earlier(p, 0), s = walk.earlier(p, 1);
    // Set on the first page only; WalkTemplate left the others at 0. Three audio and two
    // sub-picture streams give 0x85, equal numbers give 0x84.
    if (first) page.Menu_type = S < A ? 0x85 : 0x84;
    ApplyAudioCustomizer(page, SnapList);

    // The graphic of stream item k of a kind: its parameter, and the stream's label as text.
    auto streamItem = [&](TMenu_Graphic& g, std::size_t loc, int earlier, int count,
                          const std::vector<std::string>& labels) {
      if (walk.beyond_cap(p, loc, g.param)) return true;
      // k is the stream's number in the whole title set. With 6 buttons on the page before,
      // parameter 1 becomes stream 7. A slot with no stream left is removed, which also keeps the
      // label index below the list's size.
      const int k = g.param + earlier;
      if (k >= count) return true;
      g.param = k;
      if (!g.customizable()) return false;
      if (g.gfx_type == GT_TEXT) g.Setvalue(labels[std::size_t(k)]);
      return g.value().empty();
    };
    auto gfxRule = [&](TMenu_Graphic& g) {
      switch (g.Location) {
      case ML_PAGE_TITLE:
      case ML_PAGE_BACKGROUND:
      case ML_PAGE_INDEX:
      case ML_GO_CHAPTER_MENU:
      case ML_GO_SETTINGS_MENU:
      case ML_GO_TITLE_MENU:
        return MapGraphic(g, page.style, SnapList);
      case ML_RESUME:
      case ML_BACK:
        return vmg || MapGraphic(g, page.style, SnapList);
      case ML_NEXT:
        return last || MapGraphic(g, page.style, SnapList);
      case ML_PREV:
        return first || MapGraphic(g, page.style, SnapList);
      case ML_RESET_STT:
        // Goes from pages with no sub-picture stream left to show. With 4 streams and 6 buttons
        // per page, the second page starts at 6 and loses it; with no streams even the first page
        // does.
        return s >= S || MapGraphic(g, page.style, SnapList);
      case ML_PLAY_EPISODE:
      case ML_PLAY_CHAPTER:
        return true;
      case ML_SET_AUD:
        return streamItem(g, 0, a, A, Audio_streams);
      case ML_SET_STT:
        return streamItem(g, 1, s, S, Subtitle_streams);
      default:
        return false;
      }
    };
    // Stream buttons get the same offset and limits as their graphics, so a picture and its button
    // name the same stream.
    auto buttonRule = [&](TMenu_Button& b) {
      switch (b.location) {
      case ML_GO_CHAPTER_MENU:
      case ML_GO_SETTINGS_MENU:
      case ML_PLAY_EPISODE:
      case ML_PLAY_CHAPTER:
        return true;
      case ML_RESUME:
      case ML_BACK:
        return vmg;
      case ML_NEXT:
        return last;
      case ML_PREV:
        return first;
      case ML_RESET_STT:
        return s >= S;
      case ML_SET_AUD:
        if (walk.beyond_cap(p, 0, b.param)) return true;
        b.param += a;
        return b.param >= A;
      case ML_SET_STT:
        if (walk.beyond_cap(p, 1, b.param)) return true;
        b.param += s;
        return b.param >= S;
      default:
        return false;
      }
    };
    FitPage(page, gfxRule, buttonRule);
    TrimButtons(page, {ML_SET_AUD, ML_SET_STT});
    page.Realign();
  }
  return !walk.pages.empty();
}

// Sets every chapter's flag anew: of 8 chapters with 5 cells, 0 to 4 become active and 5 to 7
// inactive. Taking the smaller count covers a title with more cells than chapters.
// BuildChapterMenu goes by these flags, so they must be set before it runs.
int TAdvanced_menu_encoder::MarkStartedChapters(TChapter_collection& Chapters, const tmux_titleset& titles)
{
  // The title holds one cell per chapter the encoder started, in chapter order; a chapter point
  // the title ended before has none, and no part of title on the disc to play.
  const int started = std::min(titles.Build_Cell_List(nullptr, nullptr), Chapters.Count());
  for (int i = 0; i < Chapters.Count(); ++i)
    Chapters.Chapter(i)->Active = i < started;
  return started;
}

bool TAdvanced_menu_encoder::BuildChapterMenu(const TMenu_Template& aTemplate, TMenu_Customizers& SnapList,
                                              TChapter_collection& Chapters)
{
  if (aTemplate.pages.Getbutton_count(ML_PLAY_CHAPTER) == 0) return false;
  // Button k shows and plays the k-th chapter in use, whatever the chapter shows (a picture
  // or its text alone): a chapter left out moves none of the later buttons onto the wrong
  // chapter.
  std::vector<int> active;
  // The position in this list is the button's place, the value is the chapter's number. With
  // chapters 0, 1 and 3 in use, the third button gets parameter 3.
  for (int i = 0; i < Chapters.Count(); ++i)
    if (Chapters.Chapter(i)->Active) active.push_back(i);
  const int N = int(active.size());
  if (N <= 1) return false;

  const PageWalk walk = WalkTemplate(aTemplate, MNUS_CHAPTER, {{ML_PLAY_CHAPTER, N}});
  const bool vmg = video_manager_domain();
  for (std::size_t p = 0; p < walk.pages.size(); ++p) {
    TVideo_Scene_Renderer& page = *walk.pages[p];
    const bool first = p == 0, last = p + 1 == walk.pages.size();
    const int c = walk.earlier(p, 0);
    if (first) page.Menu_type = 0x87;
    ApplyAudioCustomizer(page, SnapList);

    auto gfxRule = [&](TMenu_Graphic& g) {
      switch (g.Location) {
      case ML_PLAY_CHAPTER: {
        if (walk.beyond_cap(p, 0, g.param)) return true;
        // k counts chapters in use, while the parameter stored below is the index in Chapters. The
        // button rule makes the same conversion, so both must change together.
        const int k = c + g.param;
        if (k >= N) return true;
        g.param = active[std::size_t(k)];
        return MapItemPicture(g, Chapters.Chapter(g.param));
      }
      case ML_PLAY_EPISODE:
      case ML_SET_AUD:
      case ML_SET_STT:
      case ML_RESET_STT:
      case ML_GO_CHAPTER_MENU:
        return true;
      case ML_NEXT:
        return last || MapGraphic(g, page.style, SnapList);
      case ML_PREV:
        return first || MapGraphic(g, page.style, SnapList);
      case ML_RESUME:
      case ML_BACK:
        return vmg || MapGraphic(g, page.style, SnapList);
      case ML_GO_SETTINGS_MENU:
      case ML_PAGE_TITLE:
      case ML_PAGE_BACKGROUND:
      case ML_PAGE_INDEX:
      case ML_PLAY:
      case ML_PLAY_ALL:
      case ML_GO_TITLE_MENU:
        return MapGraphic(g, page.style, SnapList);
      default:
        return false;
      }
    };
    auto buttonRule = [&](TMenu_Button& b) {
      switch (b.location) {
      case ML_PLAY_CHAPTER: {
        if (walk.beyond_cap(p, 0, b.param)) return true;
        const int k = c + b.param;
        if (k >= N) return true;
        b.param = active[std::size_t(k)];
        return false;
      }
      case ML_PLAY_EPISODE:
      case ML_SET_AUD:
      case ML_SET_STT:
      case ML_RESET_STT:
      case ML_GO_CHAPTER_MENU:
      case ML_GO_SETTINGS_MENU:
        return true;
      case ML_NEXT:
        return last;
      case ML_PREV:
        return first;
      case ML_RESUME:
      case ML_BACK:
        return vmg;
      default:
        return false;
      }
    };
    FitPage(page, gfxRule, buttonRule);
    TrimButtons(page, {ML_PLAY_CHAPTER});
    page.Realign();
  }
  return !walk.pages.empty();
}

// Copies the first template page with a button to the chapter menu; without such a page there is
// no root menu. Call it after the settings and chapter menus are built, because notBuilt counts
// the pages present at this moment.
bool TAdvanced_menu_encoder::BuildRootMenu(const TMenu_Template& aTemplate, TMenu_Customizers& SnapList,
                                           bool NoTitleMenu)
{
  const TMenu_Scene* src = nullptr;
  for (int i = 0; i < aTemplate.pages.Count() && !src; ++i)
    if (aTemplate.pages.scenes(i)->buttons.type_count(ML_GO_CHAPTER_MENU) > 0)
      src = aTemplate.pages.scenes(i);
  if (!src) return false;

  auto* page = static_cast<TVideo_Scene_Renderer*>(Add());
  page->Assign(*src);
  // The new page is at the end of the list; moving it to the front makes the root page the first
  // scene although others were built before it.
  Move(Count() - 1, 0);
  page->style = MNUS_ROOT;
  page->kind_index = 0; // the one root page, as the commands and the IFO builder look it up
  page->Menu_type = 0;
  page->titleset_index = titleset_number();
  ApplyAudioCustomizer(*page, SnapList);

  // With Remove_unused_entries off, links stay even if the menu they lead to has no pages.
  auto notBuilt = [&](EMenuLocation loc) {
    if (!Remove_unused_entries) return false;
    if (loc == ML_GO_SETTINGS_MENU) return getMenu_pages_count(MNUS_SETTINGS) == 0;
    if (loc == ML_GO_CHAPTER_MENU) return getMenu_pages_count(MNUS_CHAPTER) == 0;
    return false;
  };
  auto gfxRule = [&](TMenu_Graphic& g) {
    switch (g.Location) {
    case ML_PLAY_EPISODE:
    case ML_PLAY_CHAPTER:
    case ML_SET_AUD:
    case ML_SET_STT:
    case ML_RESET_STT:
    case ML_NEXT:
    case ML_PREV:
      return true;
    case ML_GO_CHAPTER_MENU:
    case ML_GO_SETTINGS_MENU:
      return notBuilt(g.Location) || MapGraphic(g, page->style, SnapList);
    case ML_BACK:
      return (Remove_unused_entries && NoTitleMenu) || MapGraphic(g, page->style, SnapList);
    case ML_PAGE_TITLE:
    case ML_PAGE_BACKGROUND:
    case ML_PAGE_INDEX:
    case ML_RESUME:
    case ML_GO_TITLE_MENU:
      return MapGraphic(g, page->style, SnapList);
    default:
      return false;
    }
  };
  auto buttonRule = [&](TMenu_Button& b) {
    switch (b.location) {
    case ML_PLAY_EPISODE:
    case ML_PLAY_CHAPTER:
    case ML_SET_AUD:
    case ML_SET_STT:
    case ML_RESET_STT:
    case ML_NEXT:
    case ML_PREV:
      return true;
    case ML_GO_CHAPTER_MENU:
    case ML_GO_SETTINGS_MENU:
      return notBuilt(b.location);
    case ML_BACK:
      return NoTitleMenu;
    default:
      return false;
    }
  };
  FitPage(*page, gfxRule, buttonRule);
  // The root page has no item buttons to spare, so with an empty list the trimming simply takes
  // from the end.
  TrimButtons(*page, {});
  return true;
}

// Places one item per title set, spread over pages like the chapters, but here the parameter is
// the title set's index directly. Page graphics are looked up in the title sets' snaps, sounds in
// Titles. Menu_type stays at 0 on these pages.
bool TAdvanced_menu_encoder::BuildTitleMenu(const TMenu_Template& aTemplate, TMenu_Customizers& Titles,
                                            Tinput_titlesets& Input_TitleSets)
{
  if (aTemplate.pages.Count() == 0 || Input_TitleSets.Count() == 0) return false;
  const int T = Input_TitleSets.Count();
  const PageWalk walk = WalkTemplate(aTemplate, MNUS_TITLE, {{ML_PLAY_EPISODE, T}});
  const bool vmg = video_manager_domain();
  const TMenu_Customizers& snaps = Input_TitleSets.snaps;
  for (std::size_t p = 0; p < walk.pages.size(); ++p) {
    TVideo_Scene_Renderer& page = *walk.pages[p];
    const bool first = p == 0, last = p + 1 == walk.pages.size();
    const int t = walk.earlier(p, 0);
    ApplyAudioCustomizer(page, Titles);

    auto gfxRule = [&](TMenu_Graphic& g) {
      switch (g.Location) {
      case ML_PLAY_EPISODE: {
        if (walk.beyond_cap(p, 0, g.param)) return true;
        const int k = t + g.param;
        g.param = k;
        if (k >= T) return true;
        // A title set without title_menu gives a null item, and the template's own content stays.
        return MapItemPicture(g, Input_TitleSets.Segment(k)->title_menu.get());
      }
      case ML_PAGE_TITLE:
      case ML_PAGE_BACKGROUND:
      case ML_PAGE_INDEX:
        return MapGraphic(g, page.style, snaps);
      case ML_NEXT:
        return last || MapGraphic(g, page.style, snaps);
      case ML_PREV:
        return first || MapGraphic(g, page.style, snaps);
      case ML_PLAY_CHAPTER:
      case ML_SET_AUD:
      case ML_SET_STT:
      case ML_RESET_STT:
      case ML_GO_CHAPTER_MENU:
      case ML_GO_SETTINGS_MENU:
      case ML_GO_TITLE_MENU:
        return true;
      case ML_RESUME:
      case ML_BACK:
        return vmg;
      default:
        return false;
      }
    };
    auto buttonRule = [&](TMenu_Button& b) {
      switch (b.location) {
      case ML_PLAY_EPISODE:
        if (walk.beyond_cap(p, 0, b.param)) return true;
        // With 6 titles on the page before, parameter 2 becomes title 8, which is removed when T
        // is 8 or less.
        b.param += t;
        return b.param >= T;
      case ML_NEXT:
        return last;
      case ML_PREV:
        return first;
      case ML_PLAY_CHAPTER:
      case ML_SET_AUD:
      case ML_SET_STT:
      case ML_RESET_STT:
      case ML_GO_CHAPTER_MENU:
      case ML_GO_SETTINGS_MENU:
        return true;
      case ML_RESUME:
      case ML_BACK:
        return vmg;
      default:
        return false;
      }
    };
    FitPage(page, gfxRule, buttonRule);
    TrimButtons(page, {ML_PLAY_EPISODE});
    page.Realign();
  }
  return !walk.pages.empty();
}

} // namespace qv
