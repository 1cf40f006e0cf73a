#include "app/menu_setup.h"

#include "app/menu_labels.h"
#include "app/text_style_rules.h"
#include "foundation/log.h"
#include "project/chapters.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/type_settings.h"

#include <algorithm>
#include <vector>

namespace qv {

namespace {

constexpr EMenuStyles Styles(std::initializer_list<EMenuStyle> styles)
{
  EMenuStyles set = 0;
  for (EMenuStyle s : styles)
    set |= 1u << s;
  return set;
}

// Every style: 0 matches them all.
constexpr EMenuStyles kAnyStyle = 0;

void Replace(TMenu_customizer& c, const std::string& text)
{
  c.Setvalue(text);
  c.cust_action = SNAPACTION_REPLACE;
}

void PresetTexts(TMenu_Customizers& snaps, EMenuStyles styles, EMenuLocation location,
                 const std::string& text, int param = -1)
{
  std::vector<TMenu_customizer*> list;
  snaps.GetSnapList(styles, location, GT_TEXT, &list);
  for (TMenu_customizer* c : list)
    if (param < 0 || c->param == param) Replace(*c, text);
}

} // namespace

void MergeProjectCustomizations(Tinput_titlesets& project)
{
  project.menu_template.pages.merge_global_customizations(project.snaps,
                                                          Styles({MNUS_LANGUAGE, MNUS_TITLE, MNUS_INTRO}));
  for (EMenuStyle page : {MNUS_TITLE, MNUS_INTRO}) {
    TMenu_customizer* title = nullptr;
    if (project.snaps.Find(page, ML_PAGE_TITLE, GT_TEXT, title) && title &&
        title->cust_action != SNAPACTION_REPLACE)
      Replace(*title, project.Project_Name);
  }
}

void RenameDisc(Tinput_titlesets& project, const std::string& name)
{
  const std::string old = project.Project_Name;
  project.SetProject_Name(name);
  for (EMenuStyle page : {MNUS_TITLE, MNUS_INTRO}) {
    TMenu_customizer* title = nullptr;
    if (!project.snaps.Find(page, ML_PAGE_TITLE, GT_TEXT, title) || !title || title->Gettext_value() != old)
      continue;
    title->Settext_value(name);
    title->fit(project.menu_template.TypeSettings);
  }
}

void DressTitlesetMenus(Tinput_titleset& ts, const TMenu_Template& tmpl, TLumveroSettings& settings)
{
  // The titleset's pages are the template's alone: another template's items (and a second
  // copy of this one's) would stay in the tree and on the disc.
  ts.snaps.Clear();
  ts.apply_chapter_template(tmpl);
  // The title-menu entry takes its text style from the template's entry too.
  ts.apply_title_template(tmpl);
  tmpl.pages.build_global_customizations(
      ts.snaps, Styles({MNUS_ROOT, MNUS_SETTINGS, MNUS_CHAPTER, MNUS_TRANSITION, MNUS_BONUS}));
  PresetSnaps(ts, settings);
}

void PresetSnaps(Tinput_titleset& ts, TLumveroSettings& settings)
{
  if (settings.menu_defaults.size() < 9) settings.Set_Menu_Defaults(false);
  // Labels the user left as they were are the program's defaults, in the user's language.
  std::vector<std::string> d;
  for (const std::string& line : settings.menu_defaults)
    d.push_back(ShownMenuLabel(int(d.size()), line));
  TMenu_Customizers& snaps = ts.snaps;
  PresetTexts(snaps, Styles({MNUS_ROOT}), ML_PAGE_TITLE, ts.title_menu->Gettext_value());
  PresetTexts(snaps, Styles({MNUS_SETTINGS}), ML_PAGE_TITLE, d[5]);
  PresetTexts(snaps, Styles({MNUS_CHAPTER}), ML_PAGE_TITLE, d[6]);
  PresetTexts(snaps, kAnyStyle, ML_RESUME, d[0]);
  PresetTexts(snaps, kAnyStyle, ML_BACK, d[1]);
  PresetTexts(snaps, kAnyStyle, ML_GO_CHAPTER_MENU, d[2]);
  PresetTexts(snaps, kAnyStyle, ML_GO_SETTINGS_MENU, d[3]);
  PresetTexts(snaps, Styles({MNUS_SETTINGS}), ML_RESET_STT, d[4]);
  PresetTexts(snaps, Styles({MNUS_SETTINGS}), ML_PAGE_BACKGROUND, d[7], 6);
  PresetTexts(snaps, Styles({MNUS_SETTINGS}), ML_PAGE_BACKGROUND, d[8], 7);
}

namespace {

// The label of the settings' menu default list a fixed text takes; -1 for none. The same
// places as PresetSnaps gives the customised texts.
int LabelIndexFor(EMenuStyle style, EMenuLocation location, int param)
{
  switch (location) {
  case ML_RESUME:
    return 0;
  case ML_BACK:
    return 1;
  case ML_GO_CHAPTER_MENU:
    return 2;
  case ML_GO_SETTINGS_MENU:
    return 3;
  case ML_RESET_STT:
    return style == MNUS_SETTINGS ? 4 : -1;
  case ML_PAGE_TITLE:
    return style == MNUS_SETTINGS ? 5 : style == MNUS_CHAPTER ? 6 : -1;
  case ML_PAGE_BACKGROUND:
    return style != MNUS_SETTINGS ? -1 : param == 6 ? 7 : param == 7 ? 8 : -1;
  default:
    return -1;
  }
}

} // namespace

void ApplyMenuLabels(TMenu_Template& tmpl, TLumveroSettings& settings)
{
  // The labels as the settings start them.
  static const char* const kStandard[9] = {"Play",     "Menu",     "Chapters", "Settings", "No subtitle",
                                           "Settings", "Chapters", "Audio",    "Subtitles"};
  if (settings.menu_defaults.size() < 9) settings.Set_Menu_Defaults(false);
  const std::vector<std::string>& d = settings.menu_defaults;
  for (int p = 0; p < tmpl.pages.Count(); ++p) {
    TMenu_Scene* page = tmpl.pages.scenes(p);
    for (int b = 0; b < page->blocks.Count(); ++b)
      for (int g = 0; g < page->blocks.Scene_Items(b)->Gfx.Count(); ++g) {
        TMenu_Graphic* x = page->blocks.Scene_Items(b)->Gfx.Scene_Graphics(g);
        if (x->gfx_type != GT_TEXT || x->stored_customizable()) continue;
        const int i = LabelIndexFor(page->style, x->Location, x->param);
        const std::string label = i < 0 ? std::string() : d[std::size_t(i)];
        const bool edited = !label.empty() && label != kStandard[i] && label != LocalisedText(kStandard[i]);
        // A label the user never edited is the template's own text, in the user's language.
        x->Setvalue(edited ? label : LocalisedText(x->value()));
      }
  }
}

namespace {

std::string Quoted(const std::string& text)
{
  return "\"" + text + "\"";
}

// Every text too large for its place shrinks its style until it fits. A text that fits at no
// size in one of its places is not reduced anywhere: the styles its places use are left as
// they were, since shrinking them would make every other text of those styles tiny while
// that text still does not fit. It goes on as it is, and the log says so.
void ReduceTexts(const std::vector<TMenu_customizer*>& items, TTypeSettingList& styles)
{
  std::vector<std::pair<TTypeSettingEntry*, TTypeSettingEntry>> before(std::size_t(styles.Count()));
  for (int i = 0; i < styles.Count(); ++i) {
    before[std::size_t(i)].first = styles.Settings(i);
    before[std::size_t(i)].second.Assign(*styles.Settings(i));
  }
  struct TTried
  {
    std::string text;
    TTypeSettingEntry* style;
    bool fits;
  };
  std::vector<TTried> tried;
  for (TMenu_customizer* c : items) {
    TTypeSettingEntry* style = nullptr;
    int from = 0, to = 0;
    const bool fits = c->text_reduce(styles, style, from, to);
    tried.push_back({c->Gettext_value(), style, fits});
  }
  std::vector<std::string> failed;
  for (const TTried& t : tried)
    if (!t.fits && std::find(failed.begin(), failed.end(), t.text) == failed.end()) failed.push_back(t.text);
  for (const std::string& text : failed) {
    for (const TTried& t : tried)
      if (t.text == text)
        for (auto& [style, saved] : before)
          if (style == t.style && style->Font.Size != saved.Font.Size) style->Assign(saved);
    LogAddFmt(LK_WARNING,
              "Menu fit: Text reduction failed (Too much text ?): %s fits at no size, its styles keep their "
              "size and the text may not fit.",
              {Quoted(text)});
  }
  for (auto& [style, saved] : before)
    if (style->Font.Size != saved.Font.Size)
      LogAddFmt(LK_INFO, "Menu fit: Text size reduced from %d to %d in style %s",
                {saved.Font.Size, style->Font.Size, Quoted(ShownStyleName(style->Name))});
}

} // namespace

bool FitMenuTexts(Tinput_titlesets& project, TMenuTextRedux answer)
{
  return FitMenuTexts(project, answer, nullptr, nullptr);
}

bool FitMenuTexts(Tinput_titlesets& project, TMenuTextRedux answer,
                  const std::function<TMenuTextRedux()>& ask, TMenu_customizer** first)
{
  project.update_text_fit();
  std::vector<TMenu_customizer*> items;
  auto collect = [&](TMenu_customizer* c) {
    if (c && c->Gettext_overflow()) items.push_back(c);
  };
  for (int i = 0; i < project.Count(); ++i) {
    Tinput_titleset& ts = *project.Segment(i);
    for (int k = 0; k < ts.snaps.Count(); ++k)
      collect(ts.snaps.customizers(k));
    for (int k = 0; k < ts.Chapters.Count(); ++k)
      collect(ts.Chapters.Chapter(k));
    collect(ts.title_menu.get());
  }
  for (int k = 0; k < project.snaps.Count(); ++k)
    collect(project.snaps.customizers(k));
  if (items.empty()) return true;
  if (first) *first = items.front();
  if (answer == MTR_ASK && ask) answer = ask();

  TTypeSettingList& styles = project.menu_template.TypeSettings;
  switch (answer) {
  case MTR_REDUCE:
    ReduceTexts(items, styles);
    break;
  case MTR_CROP:
    for (TMenu_customizer* c : items) {
      std::string before, after;
      if (c->text_truncate(styles, before, after))
        LogAddFmt(LK_INFO, "Menu fit: text truncated from %s to %s", {Quoted(before), Quoted(after)});
      else
        LogAdd(LK_WARNING, "Menu fit: Text truncation and reduction failed (Too much text ?)");
    }
    break;
  case MTR_IGNORE:
    for (TMenu_customizer* c : items)
      LogAddFmt(LK_WARNING, "Menu fit: Text %s may not fit.", {Quoted(c->Gettext_value())});
    break;
  case MTR_FAIL:
    LogAddFmt(LK_INFO, "Menu fit: Conversion cancelled because %s doesn't fit in menu.",
              {Quoted(items.front()->Gettext_value())});
    return false;
  case MTR_ASK:
    break;
  }
  return true;
}

} // namespace qv
