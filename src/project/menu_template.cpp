/*
 * Loads, checks, saves, copies and measures menu templates, and keeps the browsable list of them
 * with their thumbnails. A load reads the file into the object tree, then sets Path and turns
 * stored file names into full paths; a copy goes the other way, to relative names and then to full
 * ones under the new folder. The list can be filled by a worker thread that loads previews only,
 * without pages, and hands thumbnail work and notifications to Synchronize when one is set. The
 * pages of a listed template are read later, when a full load is asked for. Thumbnails are kept at
 * the same index as their templates, so the two lists have to change together.
 */
#include "project/menu_template.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "picture/image_loader.h"
#include "picture/picture_codecs.h"
#include "platform/file_replace.h"
#include "project/ini_storage.h"
#include "project/language_names.h"
#include "project/template_paths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace qv {

namespace {

// The template list names one file a line: a list larger than this is no list of ours.
constexpr std::size_t kMaxTemplateListBytes = 4 << 20;

// A static inside the function is constructed at the first call, so the handler can be set or used
// at any point of program start. The reference lets the setter replace it in place.
TemplateMessage& MessageHandler()
{
  static TemplateMessage handler;
  return handler;
}

void Message(const std::string& text)
{
  if (MessageHandler())
    MessageHandler()(text);
  else
    LogAdd(LK_WARNING, text);
}

// All reading and writing of templates here gets its store from this function, so files are saved
// and loaded with the same settings.
IniStorage TemplateStore()
{
  IniStorage ini; // blanks preserved, defaults left out, floats as text
  return ini;
}

} // namespace

// Passing an empty handler brings back the default, in which messages go to the log as warnings.
void SetTemplateMessageHandler(TemplateMessage handler)
{
  MessageHandler() = std::move(handler);
}

// Maps the user's two-letter language code to a Windows language identifier: "de" gives 0x407, and
// "nb" and "no" share 0x414. A language that is not in the table gives 0, the same value
// Getbest_name treats as the neutral entry.
int UserDefaultLocale()
{
  static const std::pair<const char*, int> ids[] = {
      {"ar", 0x401}, {"bg", 0x402}, {"ca", 0x403}, {"zh", 0x804}, {"cs", 0x405}, {"da", 0x406},
      {"de", 0x407}, {"el", 0x408}, {"en", 0x409}, {"es", 0x40A}, {"fi", 0x40B}, {"fr", 0x40C},
      {"he", 0x40D}, {"hu", 0x40E}, {"is", 0x40F}, {"it", 0x410}, {"ja", 0x411}, {"ko", 0x412},
      {"nl", 0x413}, {"nb", 0x414}, {"no", 0x414}, {"pl", 0x415}, {"pt", 0x416}, {"ro", 0x418},
      {"ru", 0x419}, {"hr", 0x41A}, {"sk", 0x41B}, {"sv", 0x41D}, {"th", 0x41E}, {"tr", 0x41F},
      {"uk", 0x422}, {"sl", 0x424}, {"et", 0x425}, {"lv", 0x426}, {"lt", 0x427}};
  const std::string code = UserLanguageCode2();
  for (const auto& [c, id] : ids)
    if (code == c) return id;
  return 0;
}

// ---- localized names -------------------------------------------------------------------

const PropTable& TLocalized_name::Props() const
{
  using T = TLocalized_name;
  // Built once, at the first call, and shared by all objects of the class; that is why the
  // accessors take the object as a parameter instead of capturing one.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "template_name", [](const T& o) { return o.template_name; },
              [](T& o, const std::string& v) { o.template_name = v; })
          .Str(
              "Description", [](const T& o) { return o.Description; },
              [](T& o, const std::string& v) { o.Description = v; })
          .Int(
              "locale", [](const T& o) { return o.locale; }, [](T& o, std::int64_t v) { o.locale = int(v); })
          .Default(std::int64_t{0})
          .Str(
              "locale_name", [](const T& o) { return o.locale_name; },
              [](T& o, const std::string& v) { o.locale_name = v; })
          .Str(
              "Thumbnail", [](const T& o) { return o.Thumbnail; },
              [](T& o, const std::string& v) { o.Thumbnail = v; })
          .Done();
  return t;
}

// A destination of another class is left untouched, without an error.
void TLocalized_name::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TLocalized_name*>(&dest)) {
    d->template_name = template_name, d->Description = Description, d->locale = locale;
    d->locale_name = locale_name, d->Thumbnail = Thumbnail;
  }
}

// Never returns null: an empty list first gets a blank entry, so the call can change the list.
// With entries 0x409, 0 and 0x407, asking for 0x407 gives the third and asking for 0x40C gives the
// neutral second. Without a neutral entry the first one is the answer.
TLocalized_name* Tlocalized_names::Getbest_name(int desired)
{
  if (Count() == 0) Add();
  for (int i = 0; i < Count(); ++i)
    if (localized(i)->locale == desired) return localized(i);
  // A separate pass, so that an exact match late in the list wins over a neutral entry that comes
  // before it.
  for (int i = 0; i < Count(); ++i)
    if (localized(i)->locale == 0) return localized(i);
  return localized(0);
}

// Appends to the caller's list without clearing it, so several calls can fill one list. Pass null
// to get only the count; a file named twice counts twice.
int Tlocalized_names::Build_File_List(std::vector<std::string>* files) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (!localized(i)->Thumbnail.empty()) {
      ++n;
      if (files) files->push_back(localized(i)->Thumbnail);
    }
  return n;
}

void Tlocalized_names::make_path_absolute(const std::string& load_path)
{
  for (int i = 0; i < Count(); ++i)
    localized(i)->Thumbnail = UniExpandTemplatePath(load_path, localized(i)->Thumbnail);
}

void Tlocalized_names::make_path_relative(const std::string& load_path)
{
  for (int i = 0; i < Count(); ++i)
    localized(i)->Thumbnail = UniRelativeTemplatePath(load_path, localized(i)->Thumbnail);
}

// ---- template --------------------------------------------------------------------------

TMenu_Template::TMenu_Template(Collection* c)
    : CollectionItem(c), pages(this, [this](Collection* pc) { return PageClass(pc); }),
      locale(UserDefaultLocale())
{
}

const PropTable& TMenu_Template::Props() const
{
  using T = TMenu_Template;
  // The names "pages" and "TypeSettings" are also used by LoadFromFile to skip these parts, so a
  // rename has to be made in both places.
  static const PropTable t =
      PropBuilder<T>()
          .Coll("localized_names", [](T& o) { return &o.localized_names; })
          .Coll("TypeSettings", [](T& o) { return &o.TypeSettings; })
          .Coll("pages", [](T& o) { return &o.pages; })
          .Bool(
              "First", [](const T& o) { return o.First; }, [](T& o, bool v) { o.First = v; })
          .Done();
  return t;
}

// Copies Path and file_name too. GetTemplate relies on this: the copy knows which file to load in
// full.
void TMenu_Template::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TMenu_Template*>(&dest)) {
    d->pages.Assign(pages);
    d->localized_names.Assign(localized_names);
    d->TypeSettings.Assign(TypeSettings);
    d->Path = Path, d->file_name = file_name, d->locale = locale, d->First = First;
  }
}

// Leaves locale and First as they are; only the contents and the file's whereabouts are reset.
void TMenu_Template::Clear()
{
  pages.Clear();
  localized_names.Clear();
  TypeSettings.Clear();
  Path.clear();
  file_name.clear();
}

// Works against the current Path, so Path has to be set before the call.
void TMenu_Template::make_path_absolute()
{
  TypeSettings.make_path_absolute(Path);
  pages.make_path_absolute(Path);
  localized_names.make_path_absolute(Path);
}

// Has to run while Path is still the folder the names were expanded with. Moving a template
// therefore means relative names first, then the new Path, then absolute names.
void TMenu_Template::make_path_relative()
{
  localized_names.make_path_relative(Path);
  TypeSettings.make_path_relative(Path);
  pages.make_path_relative(Path);
}

namespace {

// Pages are drawn at their stored size before they are scaled to the disc's: a size far
// beyond any screen would only make the renderers allocate gigabytes.
void CheckPageSizes(const TMenu_Scenes& pages)
{
  // Negative values are allowed within the same limit because this one test serves positions as
  // well as sizes, and an item may start left of or above the page.
  auto fits = [](int v) { return v >= -kMaxMenuPageSide && v <= kMaxMenuPageSide; };
  for (int i = 0; i < pages.Count(); ++i) {
    const TMenu_Scene& page = *pages.scenes(i);
    bool ok = fits(page.Width) && fits(page.Height) && fits(page.render_width) && fits(page.render_height);
    // A generic lambda, since blocks, graphics and buttons all have these four fields and are all
    // passed to it.
    auto box_fits = [&](const auto& b) {
      return fits(b.Left) && fits(b.Top) && fits(b.Width) && fits(b.Height);
    };
    for (int k = 0; ok && k < page.blocks.Count(); ++k) {
      const TMenu_Block& b = *page.blocks.Scene_Items(k);
      ok = box_fits(b);
      for (int g = 0; ok && g < b.Gfx.Count(); ++g)
        ok = box_fits(*b.Gfx.Scene_Graphics(g));
    }
    for (int k = 0; ok && k < page.buttons.Count(); ++k)
      ok = box_fits(*page.buttons.Scene_Buttons(k));
    // Throws the same exception type as a failed read, so both callers handle an oversized page in
    // the handler they already have for unreadable values.
    if (!ok)
      throw StorageError(
          SafeFormat(LocalisedText("page %d is larger than a menu can show (%d pixels at most)"),
                     {i, kMaxMenuPageSide}));
  }
}

} // namespace

namespace {

// A leading UTF-8 byte order mark is ignored, so a file that holds nothing else still counts as
// blank. Only the local view is shortened, not the caller's text.
bool IsBlank(std::string_view text)
{
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool AnyPageHoldsButton(const TMenu_Scenes& pages, EMenuLocation loc)
{
  return pages.Getbutton_count(loc) > 0;
}

// Pages without a name are numbered from 1 for the user: index 0 becomes "1".
std::string PageName(const TMenu_Scene& page, int index)
{
  return page.name.empty() ? std::to_string(index + 1) : page.name;
}

// The first file a page shows, plays or masks with that is not there; empty when all are.
std::string MissingPageFile(const TMenu_Scene& page)
{
  // Looks through blocks, then buttons, then audio, and stops at the first gap. File names have to
  // be absolute by now; WhyNoMenus expands them before it calls this.
  for (int b = 0; b < page.blocks.Count(); ++b) {
    const TMenu_Graphics& gfx = page.blocks.Scene_Items(b)->Gfx;
    for (int k = 0; k < gfx.Count(); ++k) {
      const TMenu_Graphic& g = *gfx.Scene_Graphics(k);
      if (g.gfx_type != GT_BITMAP && g.gfx_type != GT_VIDEO) continue;
      // The value "TEXT" stands in the place of a file name without being one, so it is never
      // reported as missing.
      if (!g.value().empty() && g.value() != "TEXT" && g.Getlocalized_file_name().empty()) return g.value();
      // On a video, Style is taken as a file name, while on a text graphic it names a text style,
      // which MissingPageStyle looks up.
      if (g.gfx_type == GT_VIDEO && !g.Style.empty() && g.Get_TypeSetting_As_FileName().empty()) return g.Style;
    }
  }
  for (int k = 0; k < page.buttons.Count(); ++k) {
    const TMenu_Button& b = *page.buttons.Scene_Buttons(k);
    if (!b.value().empty() && b.value() != "TEXT" && b.Getlocalized_file_name().empty()) return b.value();
  }
  for (int k = 0; k < page.audios.Count(); ++k) {
    const Taudio_source& a = *page.audios.audio_sources(k);
    if (!a.value().empty() && a.Getlocalized_file_name().empty()) return a.value();
  }
  return {};
}

// The first text style a page's texts name that the template does not hold; empty when none.
std::string MissingPageStyle(const TMenu_Scene& page, const TTypeSettingList& styles)
{
  for (int b = 0; b < page.blocks.Count(); ++b) {
    const TMenu_Graphics& gfx = page.blocks.Scene_Items(b)->Gfx;
    for (int k = 0; k < gfx.Count(); ++k) {
      const TMenu_Graphic& g = *gfx.Scene_Graphics(k);
      if (g.gfx_type == GT_TEXT && !g.Style.empty() && !styles.GetSettingOf(g.Style)) return g.Style;
    }
  }
  return {};
}

} // namespace

// Returns the reason in the user's language, or an empty string when no objection is found. It
// works on a template of its own, and the tests go from the file as a whole to its pages and then
// to the files they name, so the first and most basic fault is the one reported.
std::string TMenu_Template::WhyNoMenus(const std::string& file)
{
  std::string why;
  const std::optional<std::string> text = ReadRegularFile(file, kMaxIniFileBytes, &why);
  if (!text) return SafeFormat(LocalisedText("the file cannot be read: %s"), {LocalisedText(why)});
  if (IsBlank(*text)) return LocalisedText("the file is empty");
  IniStorage ini = TemplateStore();
  ini.LoadFromText(*text);
  TMenu_Template t;
  t.file_name = file;
  // Set by hand because ReadObject is called directly here, not through LoadFromFile; the
  // expansion of file names further down depends on it.
  t.Path = UniIncludeBackslash(UniExtractFilePath(file));
  try {
    ini.ReadObject("QWT", t, true);
    CheckPageSizes(t.pages);
  } catch (const StorageError& e) {
    return SafeFormat(LocalisedText("a value cannot be read: %s"), {std::string(e.what())});
  }
  if (t.localized_names.Count() == 0) return LocalisedText("it is not a template file: it names no template");
  // The page list closes the file: a file cut short has lost it.
  if (t.pages.Count() == 0) return LocalisedText("it has no menu page (a file cut short loses them)");
  if (!AnyPageHoldsButton(t.pages, ML_PLAY_EPISODE))
    return LocalisedText("no page holds buttons that play the titles: there is no title menu");
  if (!AnyPageHoldsButton(t.pages, ML_GO_CHAPTER_MENU))
    return LocalisedText("no page holds a button to the chapter menu: there is no main menu");
  // From here on the checks look at files on disk, which needs full paths.
  t.make_path_absolute();
  for (int i = 0; i < t.pages.Count(); ++i) {
    const TMenu_Scene& page = *t.pages.scenes(i);
    if (const std::string style = MissingPageStyle(page, t.TypeSettings); !style.empty())
      return SafeFormat(LocalisedText("its page \"%s\" uses the text style \"%s\", which it does not hold"),
                        {PageName(page, i), style});
    if (const std::string missing = MissingPageFile(page); !missing.empty())
      return SafeFormat(LocalisedText("the file \"%s\" of its page \"%s\" does not exist"),
                        {missing, PageName(page, i)});
  }
  for (int i = 0; i < t.TypeSettings.Count(); ++i) {
    const TTypeSettingEntry& style = *t.TypeSettings.Settings(i);
    // With an error code the file test does not throw. A path that cannot be examined is then
    // reported like a missing one.
    std::error_code ec;
    if (!style.font_file.empty() && !std::filesystem::is_regular_file(style.font_file, ec))
      return SafeFormat(LocalisedText("the font file \"%s\" of its text style \"%s\" does not exist"),
                        {style.font_file, style.Name});
  }
  return {};
}

namespace {

// A template picture the program cannot draw would leave its place empty: it is dropped with
// the user's message in the log.
void RefuseUndrawablePictures(TMenu_Scenes& pages)
{
  for (int i = 0; i < pages.Count(); ++i)
    for (int b = 0; b < pages.scenes(i)->blocks.Count(); ++b) {
      TMenu_Graphics& gfx = pages.scenes(i)->blocks.Scene_Items(b)->Gfx;
      for (int k = 0; k < gfx.Count(); ++k) {
        TMenu_Graphic* g = gfx.Scene_Graphics(k);
        // Only bitmaps are tested, and those without a picture have nothing to refuse.
        if (g->gfx_type != GT_BITMAP || g->value().empty()) continue;
        if (const std::string why = StoredPictureRefusalMessage(g->value()); !why.empty()) {
          LogAdd(LK_WARNING, why);
          // Only the value is emptied. The graphic stays in its block, so the indexes of the
          // others do not shift while the loop runs.
          g->Setvalue("");
        }
      }
    }
}

} // namespace

// Reads either the preview part, which is everything but the pages, or the whole template. Success
// means more than a clean read: a preview needs at least one localized name, a full load at least
// one page.
bool TMenu_Template::LoadFromFile(bool OnlyForPreview)
{
  // A request for a preview does not take this shortcut and reads the file again.
  if (Fully_loaded() && !OnlyForPreview) return true;
  IniStorage ini = TemplateStore();
  bool ok = false;
  std::string why;
  if (const auto text = ReadRegularFile(file_name, kMaxIniFileBytes, &why)) {
    ini.LoadFromText(*text);
    std::vector<std::string> skip;
    // A full load usually follows a preview that has already read the text styles. In that case
    // they are skipped and the ones held are kept.
    if (OnlyForPreview)
      skip.push_back("pages");
    else if (TypeSettings.Count() > 0)
      skip.push_back("TypeSettings");
    // Remembers whether this call reads the text styles, so that a failure clears only styles it
    // may have half read and not those held from before.
    const bool styles_read = std::find(skip.begin(), skip.end(), "TypeSettings") == skip.end();
    try {
      ini.ReadObject("QWT", *this, true, skip);
      if (!OnlyForPreview) CheckPageSizes(pages);
      // Without this test a file that parses but holds none of the expected parts would pass for a
      // template.
      ok = OnlyForPreview ? localized_names.Count() > 0 : pages.Count() > 0;
    } catch (const StorageError& e) {
      LogAddFmt(LK_ERROR, "Menu template \"%s\" cannot be read: %s", {file_name, std::string(e.what())});
      // What was read before the fault is no template: nothing of it is used.
      if (!OnlyForPreview) pages.Clear();
      if (styles_read) TypeSettings.Clear();
    }
  } else {
    LogAddFmt(LK_ERROR, "Menu template \"%s\" cannot be read: %s", {file_name, LocalisedText(why)});
  }
  // Path comes first because the expansion on the next line uses it. After a failed read Path
  // keeps its earlier value.
  if (ok) Path = UniIncludeBackslash(UniExtractFilePath(file_name));
  make_path_absolute();
  // Runs after the expansion, since the check is given the stored value as the picture to examine.
  if (ok && !OnlyForPreview) RefuseUndrawablePictures(pages);
  return ok;
}

// File names are written as they stand in memory. CopyTemplate makes them relative beforehand so
// that the saved copy does not depend on its folder.
bool TMenu_Template::SaveToFile()
{
  try {
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the save below fails and
    // reports it through its result.
    if (!Path.empty()) std::filesystem::create_directories(Path, ec);
    IniStorage ini = TemplateStore();
    ini.WriteObject("QWT", *this);
    return ini.SaveToFile(file_name);
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Menu template \"%s\" cannot be written: %s", {file_name, std::string(e.what())});
    return false;
  }
}

int TMenu_Template::Build_File_List(std::vector<std::string>* files) const
{
  int n = localized_names.Build_File_List(files);
  for (int i = 0; i < pages.Count(); ++i)
    n += pages.scenes(i)->Build_File_List(files);
  return n + TypeSettings.Build_File_List(files);
}

// Saves a copy of the template under dest, copies the files it uses and adds them to the folder's
// list. All path changes are made on a local copy, so this template stays as it was. A failed file
// makes the result false but does not stop the rest.
bool TMenu_Template::CopyTemplate(const std::string& dest)
{
  TMenu_Template a;
  a.Assign(*this);
  std::vector<std::string> l1v;
  a.Build_File_List(&l1v);
  // A set drops repeated names, so a picture used on several pages is copied once, and it puts the
  // names in sorted order for the walk below.
  std::set<std::string> l1(l1v.begin(), l1v.end());

  a.make_path_relative();
  // Both relative steps have to come before Path is replaced, because they are measured from the
  // old folder.
  const std::string rel_name = UniRelativePath(a.Path, a.file_name);
  const std::string dest_dir = UniIncludeBackslash(dest);
  a.Path = dest_dir;
  a.file_name = UniExpandPath(dest_dir, rel_name);
  bool ok = a.SaveToFile();

  // Only after the save, so that the file on disk holds relative names while the second list gets
  // the full target paths.
  a.make_path_absolute();
  std::vector<std::string> l2v;
  a.Build_File_List(&l2v);
  std::set<std::string> l2(l2v.begin(), l2v.end());

  auto i1 = l1.begin();
  auto i2 = l2.begin();
  // The two sorted sets are walked in step, and the names at the same position are taken as source
  // and target: /a/x.png goes with /b/x.png, /a/y.png with /b/y.png. This relies on the change of
  // folder leaving the sort order as it was.
  for (; i1 != l1.end() && i2 != l2.end(); ++i1, ++i2) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*i1, ec)) {
      // A file may sit in a subfolder of the template, which has to exist before the copy is made.
      std::filesystem::create_directories(UniExtractFilePath(*i2), ec);
      if (*i1 != *i2 && !CopyRegularFile(*i1, *i2, false)) ok = false;
    } else if (UniExtractFileName(*i1) != "TEXT") {
      Message(SafeFormat("File \"%s\" doesn't exist", {*i1}));
      ok = false;
    }
  }
  // The template file is not part of Build_File_List, so it is added to the list by hand.
  l2.insert(a.file_name);
  const std::string list_file = dest_dir + "filelist.txt";
  // The list of earlier copies, read only from a regular file (never through a link).
  if (std::string old; ReadRegularFile(list_file, kMaxTemplateListBytes, old) == FileReadResult::Read) {
    std::istringstream lines(old);
    std::string line;
    while (std::getline(lines, line)) {
      // The list is written with CR LF line ends and getline removes only the LF. With the CR left
      // on, an old entry would not match its new twin in the set and would be listed twice.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) l2.insert(line);
    }
  }
  std::string list;
  for (const auto& f : l2)
    list += f + "\r\n";
  // The list is written first and ok is tested after it, so the files are recorded even when one
  // of them could not be copied.
  return ReplaceFileContent(list_file, list, 0644) && ok;
}

void TMenu_Template::Select_Locale()
{
  for (int i = 0; i < pages.Count(); ++i)
    pages.scenes(i)->Select_with_locale(locale);
}

// Walks the pages round and round, as often as it takes to place all chapters, audio tracks and
// subtitles, and adds up the durations. With a root page of 5 and a chapter page of 10 that has 6
// buttons, 14 chapters go 14, 8, 2, -4: three chapter pages and the root make 35.
std::int64_t TMenu_Template::Estimate_duration(int nChapters, int nAudio, int nStt) const
{
  const int n = pages.Count();
  if (n == 0) return 0;
  // One audio track and no subtitles leave nothing to choose, so no settings page is counted.
  if (nAudio == 1 && nStt == 0) nAudio = 0;
  // Besides the single chapter, this covers templates without chapter buttons. The count could
  // never go down then, and the loop below would not end; the next two lines do the same for audio
  // and subtitles.
  if (nChapters == 1 || getLocation_count(ML_PLAY_CHAPTER) == 0) nChapters = 0;
  if (getLocation_count(ML_SET_AUD) == 0) nAudio = 0;
  if (getLocation_count(ML_SET_STT) == 0) nStt = 0;
  std::int64_t total = 0;
  int i = 0;
  auto take = [&](const TMenu_Scene* p) {
    total += p->total_duration();
    // Counts may drop below zero when the last page has spare buttons; the loop only asks whether
    // they are above zero.
    nChapters -= p->buttons.type_count(ML_PLAY_CHAPTER);
    nAudio -= p->buttons.type_count(ML_SET_AUD);
    nStt -= p->buttons.type_count(ML_SET_STT);
  };
  while (nChapters > 0 || nAudio > 0 || nStt > 0) {
    const TMenu_Scene* p = pages.scenes(i % n);
    if (nChapters > 0 && p->buttons.type_count(ML_PLAY_CHAPTER) > 0) {
      take(p);
      ++i;
    }
    // Fetched again because a chapter page that was just taken has moved i on to the following
    // page.
    p = pages.scenes(i % n);
    if ((nAudio > 0 || nStt > 0) &&
        (p->buttons.type_count(ML_SET_AUD) > 0 || p->buttons.type_count(ML_SET_STT) > 0))
      take(p);
    ++i;
  }
  for (int k = 0; k < n; ++k) {
    // Pages of these three styles are added once each, on top of whatever the loop has taken.
    const EMenuStyle s = pages.scenes(k)->style;
    if (s == MNUS_ROOT || s == MNUS_TRANSITION || s == MNUS_BONUS) total += pages.scenes(k)->total_duration();
  }
  return total;
}

// Repeats the title pages until their buttons cover all titles. With one such page of duration 20
// and 4 buttons, 10 titles go 10, 6, 2, -2, which makes 60.
std::int64_t TMenu_Template::Estimate_VMG_menus_duration(int nTitles) const
{
  const int n = pages.Count();
  if (n == 0) return 0;
  bool any = false;
  for (int k = 0; k < n; ++k)
    if (pages.scenes(k)->style == MNUS_TITLE && pages.scenes(k)->buttons.type_count(ML_PLAY_EPISODE) > 0)
      any = true;
  // Without a title page that has play buttons nTitles would never go down, and the loop below
  // would run forever.
  if (!any) return 0;
  std::int64_t total = 0;
  for (int i = 0; nTitles > 0; i = (i + 1) % n) {
    const TMenu_Scene* p = pages.scenes(i);
    if (p->style != MNUS_TITLE) continue;
    total += p->total_duration();
    nTitles -= p->buttons.type_count(ML_PLAY_EPISODE);
  }
  return total;
}

// Each axis is maximised by itself, so the result may match no single bullet: 100 x 50 and 60 x 80
// give 100 x 80.
TPoint TMenu_Template::Getmax_video_bullet_size(EMenuLocation loc) const
{
  TPoint p;
  for (int i = 0; i < pages.Count(); ++i) {
    const TPoint q = pages.scenes(i)->Getmax_video_bullet_size(loc);
    p.X = std::max(p.X, q.X), p.Y = std::max(p.Y, q.Y);
  }
  return p;
}

// Counts the customizable graphics and audio sources of all pages; buttons are not part of it.
int TMenu_Template::cust_count() const
{
  int n = 0;
  for (int i = 0; i < pages.Count(); ++i) {
    const TMenu_Scene* s = pages.scenes(i);
    for (int b = 0; b < s->blocks.Count(); ++b)
      for (int g = 0; g < s->blocks.Scene_Items(b)->Gfx.Count(); ++g)
        n += s->blocks.Scene_Items(b)->Gfx.Scene_Graphics(g)->customizable();
    for (int a = 0; a < s->audios.Count(); ++a)
      n += s->audios.audio_sources(a)->customizable();
  }
  return n;
}

namespace {
// One page has to hold every location in the set; locations spread over several pages do not
// count.
bool AnyPageHas(const TMenu_Scenes& pages, EMenuLocations set)
{
  for (int i = 0; i < pages.Count(); ++i)
    if ((pages.scenes(i)->content() & set) == set) return true;
  return false;
}
} // namespace

bool TMenu_Template::has_main_menu() const
{
  // Both buttons have to be on the same page. WhyNoMenus asks for less: there the chapter menu
  // button alone is enough.
  return AnyPageHas(pages, (1u << ML_GO_CHAPTER_MENU) | (1u << ML_GO_SETTINGS_MENU));
}

bool TMenu_Template::has_chapter_menu() const
{
  return AnyPageHas(pages, 1u << ML_PLAY_CHAPTER);
}

bool TMenu_Template::has_audio_menu() const
{
  return AnyPageHas(pages, (1u << ML_SET_AUD) | (1u << ML_SET_STT));
}

// Getbest_name is not const because it adds an entry to an empty list. The test for an empty list
// comes first, so the cast never leads to a change here.
std::string TMenu_Template::friendly_name() const
{
  if (localized_names.Count() == 0) return {};
  return const_cast<Tlocalized_names&>(localized_names).Getbest_name(locale)->template_name;
}

// Not const, unlike friendly_name: on an empty list this call adds a blank entry and returns its
// empty thumbnail.
std::string TMenu_Template::thumbnail()
{
  return localized_names.Getbest_name(locale)->Thumbnail;
}

// The list receives pointers to entries the template owns, so they are good only as long as those
// entries exist. The count is returned even when list is null.
int TMenu_Template::get_available_locales(std::vector<std::pair<std::string, TLocalized_name*>>* list) const
{
  if (list) {
    list->clear();
    for (int i = 0; i < localized_names.Count(); ++i)
      list->emplace_back(localized_names.localized(i)->locale_name, localized_names.localized(i));
  }
  return localized_names.Count();
}

// Null when the graphic is on no page or its page belongs to no template, so callers have to test
// the result.
TTypeSettingEntry* TMenu_Graphic::used_typesetting() const
{
  TMenu_Scene* s = owner_scene();
  TMenu_Template* t = s ? s->Owner_Template() : nullptr;
  return t ? t->TypeSettings.GetUsedSetting(Style) : nullptr;
}

// ---- thumbnails --------------------------------------------------------------------------

void TThumbnailList::Insert(int index, TThumbnailImage image)
{
  // An index out of range is moved to the nearest end: -1 becomes 0, and 9 in a list of 3 becomes
  // 3. Negative values are raised before the cast, which would otherwise make them huge.
  const std::size_t at = std::min(std::size_t(std::max(index, 0)), images_.size());
  images_.insert(images_.begin() + std::ptrdiff_t(at), std::move(image));
}

namespace {

// 5 x 7 glyphs of the few characters the "no preview" picture needs; bit 4 is the left column.
struct Glyph
{
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'.', {0, 0, 0, 0, 0, 0, 0x04}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
};
// The advance is the glyph width plus one blank column between letters.
constexpr int kGlyphW = 5, kGlyphH = 7, kGlyphAdvance = 6;

// The last letter has no gap after it, hence the -1: ten characters take 10 * 6 - 1 = 59 pixels.
int TextWidth(const std::string& text)
{
  return text.empty() ? 0 : int(text.size()) * kGlyphAdvance - 1;
}

// Shortens the text in its middle with an ellipsis until it fits.
std::string FitOneLine(std::string text, int width)
{
  if (TextWidth(text) <= width) return text;
  std::string head = text.substr(0, text.size() / 2), tail = text.substr(text.size() / 2);
  // Cuts from the longer half, and from the head when both are equal. "NO PREVIEW" at a width of
  // 50 ends as "NO...IEW", which takes 47. The three dots alone need 17 pixels; anything narrower
  // gives an empty text.
  while (!head.empty() || !tail.empty()) {
    if (head.size() >= tail.size())
      head.pop_back();
    else
      tail.erase(tail.begin());
    if (TextWidth(head + "..." + tail) <= width) return head + "..." + tail;
  }
  return {};
}

void DrawGlyphText(Bitmap32& bmp, const std::string& text, int x, int y, TColor32 color)
{
  for (char c : text) {
    for (const Glyph& g : kGlyphs) {
      if (g.c != c) continue;
      for (int r = 0; r < kGlyphH; ++r)
        for (int k = 0; k < kGlyphW; ++k)
          if ((g.rows[r] >> (kGlyphW - 1 - k)) & 1) {
            const int px = x + k, py = y + r;
            // Pixels outside the bitmap are dropped, so text may run over an edge or start at a
            // negative position.
            if (px >= 0 && py >= 0 && px < bmp.Width() && py < bmp.Height()) bmp.SetPixel(px, py, color);
          }
    }
    // Also done for a character that has no glyph, which leaves a gap of one letter instead of
    // closing up the text.
    x += kGlyphAdvance;
  }
}

} // namespace

// Has three outcomes: a "no preview" text when there is no file, a plain white image when the file
// cannot be read or decoded, and otherwise the picture inside its margins. Only the last one gets
// a mask.
TThumbnailImage MakeTemplateThumbnail(const std::string& file, int width, int height, int margin_x,
                                      int margin_y)
{
  TThumbnailImage t;
  t.image.SetSize(width, height);
  t.image.Clear(0xFFFFFFFF);
  std::error_code ec;
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
    const std::string text = FitOneLine("NO PREVIEW", width - 2 * margin_x);
    DrawGlyphText(t.image, text, (width - TextWidth(text)) / 2, (height - kGlyphH) / 2, 0xFF606060);
    return t;
  }
  std::vector<std::uint8_t> data;
  Bitmap32 picture;
  if (!ReadWholeFile(file, data) || !DecodePicture(data, picture).empty() || picture.Empty()) return t;
  picture.SetDrawMode(DrawMode::Blend);
  picture.SetCombineMode(CombineMode::Blend);
  const Rect32 inset{margin_x, margin_y, width - margin_x, height - margin_y};
  picture.StretchDrawTo(t.image, inset, StretchFilter::Linear);
  t.mask.SetSize(width, height);
  t.mask.Clear(0xFFFFFFFF);
  // Black marks the area inside the margins where the picture was drawn; the margins stay white.
  for (int y = inset.Top; y < inset.Bottom; ++y)
    for (int x = inset.Left; x < inset.Right; ++x)
      t.mask.SetPixel(x, y, 0xFF000000);
  return t;
}

// ---- template list ---------------------------------------------------------------------

TMenu_Templates::TMenu_Templates() : locale_(UserDefaultLocale()) {}

// The worker uses this object, so it has to be finished before the members go away. The handlers
// are removed first, so that they are not called for a list that is being destroyed; the flag then
// makes the browse stop early.
TMenu_Templates::~TMenu_Templates()
{
  OnBrowseProgress = nullptr;
  OnBrowseFinished = nullptr;
  Canceled = true;
  WaitBrowse();
}

// Only the browse thread goes through Synchronize. Any other caller runs the work directly, as
// does the worker when no Synchronize is set.
void TMenu_Templates::RunOnMain(const std::function<void()>& work)
{
  if (Synchronize && std::this_thread::get_id() == browse_id_)
    Synchronize(work);
  else
    work();
}

// Joining a thread that was never started or is already joined would throw, so this may be called
// at any time and more than once.
void TMenu_Templates::WaitBrowse()
{
  if (browse_.joinable()) browse_.join();
}

// Stops the browse that may be running, empties the list and starts a new worker. The flag may be
// lowered only after the wait; sooner, the old worker could miss it and go on adding to the list.
// The path is captured by value because the thread outlives this call.
void TMenu_Templates::AsyncBrowseForFolder(const std::string& path)
{
  Canceled = true;
  WaitBrowse();
  Canceled = false;
  Clear();
  if (OnBrowseStart) OnBrowseStart(*this);
  browse_ = std::thread([this, path] {
    // Written by the worker itself before it loads anything, so RunOnMain can recognise the thread
    // from the first template on.
    browse_id_ = std::this_thread::get_id();
    BrowseFolder(path, 0);
    if (!Canceled)
      RunOnMain([this] {
        if (OnBrowseFinished) OnBrowseFinished(*this);
      });
  });
}

void TMenu_Templates::Setlocale(int v)
{
  locale_ = v;
  for (int i = 0; i < Count(); ++i)
    Templates(i)->locale = v;
}

// The template is added to the list before it is read and taken out again if that fails. The list
// owns the result, so callers must not delete it; null means the file was no usable template.
TMenu_Template* TMenu_Templates::Load_Template(const std::string& file_name, bool OnlyForPreview)
{
  auto* t = static_cast<TMenu_Template*>(Add());
  t->file_name = file_name;
  if (!t->LoadFromFile(OnlyForPreview)) {
    Delete(t->Index());
    return nullptr;
  }
  // The move comes before the thumbnail is built, because the picture is inserted at the
  // template's index at that time. In the reverse order pictures and templates would no longer
  // match.
  if (t->First) t->SetIndex(0);
  t->locale = locale_;
  RunOnMain([this, t] {
    Build_Thumbnail(*t);
    if (OnBrowseProgress) OnBrowseProgress(*t);
  });
  return t;
}

void TMenu_Templates::Build_Thumbnail(TMenu_Template& t)
{
  const std::string file = t.localized_names.Getbest_name(locale_)->Thumbnail;
  Thumbnails.Insert(t.Index(),
                    MakeTemplateThumbnail(file, Thumbnails.Width, Thumbnails.Height, Margin_X, Margin_Y));
}

// Both lists are emptied together, since a thumbnail is found by the index of its template.
void TMenu_Templates::Clear()
{
  Collection::Clear();
  Thumbnails.Clear();
}

// Returns how many templates were loaded from this folder and the folders below it. A folder that
// cannot be opened simply yields no entries.
int TMenu_Templates::BrowseFolder(const std::string& path, int level)
{
  int n = 0;
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& e : std::filesystem::directory_iterator(path, ec))
    entries.push_back(e);
  // Directory iteration has no fixed order; sorting makes the list come out the same way each
  // time.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path() < b.path(); });
  for (const auto& e : entries) {
    if (Canceled) break;
    const std::string name = e.path().filename().string();
    if (e.is_directory(ec)) {
      // Skips folders whose name has a dot in first or second place, such as ".x" or "a.b".
      const bool dotted = (!name.empty() && name[0] == '.') || (name.size() > 1 && name[1] == '.');
      // The top folder is level 0, so the search goes at most Max_level folders deep.
      if (!dotted && level < Max_level) n += BrowseFolder(e.path().string(), level + 1);
      continue;
    }
    const std::string lower = AsciiLower(name);
    // The extension is looked for anywhere in the name and in any case, so "A.INI" and "a.ini.bak"
    // are both tried; files that do not load as a preview are not counted.
    if (lower.find(".ini") != std::string::npos && Load_Template(UniIncludeBackslash(path) + name, true)) ++n;
  }
  return n;
}

int TMenu_Templates::get_templates_list(std::vector<std::pair<std::string, TMenu_Template*>>* list) const
{
  if (list) {
    list->clear();
    for (int i = 0; i < Count(); ++i)
      list->emplace_back(Templates(i)->localized_names.Getbest_name(locale_)->template_name, Templates(i));
  }
  return Count();
}

// Compares bare file names and ignores the folder and ASCII case, so the first of two equally
// named files in different folders is found. On failure t is set to null.
bool TMenu_Templates::FindByFileName(const std::string& fn, TMenu_Template*& t) const
{
  t = nullptr;
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(UniExtractFileName(Templates(i)->file_name),
                      UniExtractFileName(PathFromStoredText(fn)))) {
      t = Templates(i);
      return true;
    }
  return false;
}

// The name may be in any of a template's languages, but it has to match exactly, case included.
// The first match in list order wins.
TMenu_Template* TMenu_Templates::FindTemplate(const std::string& name) const
{
  for (int i = 0; i < Count(); ++i)
    for (int k = 0; k < Templates(i)->localized_names.Count(); ++k)
      if (Templates(i)->localized_names.localized(k)->template_name == name) return Templates(i);
  return nullptr;
}

// Fills the caller's template and leaves the listed one as it is, so a full load does not add
// pages to the list's preview. True says that the name was found; the result of the full load is
// not part of it.
bool TMenu_Templates::GetTemplate(const std::string& name, TMenu_Template* into, bool LoadInFull) const
{
  TMenu_Template* t = FindTemplate(name);
  if (!t) return false;
  if (into) {
    into->Assign(*t);
    if (LoadInFull) into->LoadFromFile(false);
  }
  return true;
}

int TMenu_Templates::SaveToFolder(const std::string& path, [[maybe_unused]] bool CleanBefore) const
{
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  int n = 0;
  for (int i = 0; i < Count(); ++i) {
    // The whole stored path becomes one flat name, dots included: "/t/a.ini" is saved as
    // "_t_a_ini.ini".
    std::string name = Templates(i)->file_name;
    for (char& c : name)
      if (std::string_view("\"*.:<>?|/").find(c) != std::string_view::npos) c = '_'; // '/' would make folders
    const std::string file = UniIncludeBackslash(path) + name + ".ini";
    // Every save replaces the file whole, in one step, whether CleanBefore asks for a clean
    // file or not: nothing of the old one stays, and nothing is removed first.
    IniStorage ini = TemplateStore();
    ini.WriteObject("QWT", *Templates(i));
    // Counts the files that were written; one that fails does not stop the others.
    if (ini.SaveToFile(file)) ++n;
  }
  return n;
}

} // namespace qv
