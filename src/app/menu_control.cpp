/*
 * Turns user actions into page numbers, flags, texts and changes to the project, which the caller
 * then shows. Chapter times are judged by one bound, LatestChapterStartMs: adding, moving,
 * refusing and proposing a chapter all go by it. Those times arrive in milliseconds or slider
 * seconds and are stored as microseconds. ProcessMenuTemplate fills the project's template from
 * the settings, and ApplySettingsToProject runs it before it rebuilds the titlesets. Only
 * TTemplatesLoaded takes a lock, which guards its flag and its wake function.
 */
#include "app/menu_control.h"

#include "app/add_media.h"
#include "app/conversion_status.h"
#include "app/media_rules.h"
#include "app/menu_setup.h"
#include "app/project_tree.h"
#include "foundation/clock_text.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "preview/preview_stack.h"
#include "production/output_setup.h"
#include "project/dvd_project.h"
#include "project/menu_template.h"
#include "project/settings.h"

#include <filesystem>

#include <algorithm>
#include <utility>

namespace qv {

// ---- Settings ----------------------------------------------------------------------------

namespace {
// The -1 row names no page: SettingsPageOf passes it on, while SettingsPageActions leaves it out.
const std::vector<std::pair<std::string, int>>& PageTable()
{
  // The burning page (5) is opened by the burn control.
  static const std::vector<std::pair<std::string, int>> table = {
      {"ActSetGeneral", 0},  {"ActSetLanguage", 1},      {"ActSetChapters", 2}, {"ActSetMenu", 3},
      {"ActSetTvFormat", 4}, {"ActSetSubtitles", 6},     {"ActSetAudio", 7},    {"ActSetEncoding", 8},
      {"ActSetImgProc", 9},  {"ActSetVoicePrompts", 10}, {"ActSettings", -1},
  };
  return table;
}
} // namespace

int SettingsPageOf(const std::string& action)
{
  for (const auto& [name, page] : PageTable())
    if (name == action) return page;
  return -2;
}

const std::vector<std::string>& SettingsPageActions()
{
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& [name, page] : PageTable())
      if (page >= 0) v.push_back(name);
    return v;
  }();
  return names;
}

const char* const kResetSettingsCaption = "Update settings to project";
const char* const kResetSettingsText = "Do you want to apply the new settings to the current project?\nThis "
                                       "may override manually modified values";

// ---- Preview mode ------------------------------------------------------------------------

TPreviewModeEffect PreviewModeChange(TPreview_Mode current, TPreview_Mode next)
{
  TPreviewModeEffect e;
  switch (next) {
  case PM_NONE:
  case PM_LOGO:
    // The values follow the field order: hide_slider, clear_details, close_stack, stop_window.
    // Choosing the same mode again asks for nothing.
    if (current != next) e = {true, true, true, true};
    break;
  case PM_MENU:
    // There is no test against the current mode: a change from PM_MENU to PM_MENU still clears the
    // slider, details and stack.
    e = {true, true, true, false};
    break;
  case PM_SEGMENT:
    break; // the stack's own events show the slider
  case PM_CONVERSION:
    if (current != next) e.close_stack = true;
    break;
  }
  return e;
}

// ---- Slider ------------------------------------------------------------------------------

namespace {
std::string Clock(int s)
{
  // A negative position counts as 0. The 64-bit factor matters because 2148 seconds in
  // microseconds already exceed a 32-bit int.
  return DurationClockText(std::int64_t(std::max(s, 0)) * 1000000);
}
} // namespace

std::string TimeAtCursorText(int position_s, bool seek_disabled)
{
  // The same text as the preview's own details line.
  return PreviewDetailsText(position_s, seek_disabled);
}

std::string ChapterMarkText(int mark, int position_s)
{
  return SafeFormat(LocalisedText("Chapter #%d: %s"), {mark + 1, Clock(position_s)});
}

std::string ChapterMarkHint(int mark, int position_s, const std::string& button_text,
                            const std::string& thumbnail)
{
  std::string h = LocalisedText("<IMG src=\"idx:15\" align=\"middle\"><B>  Chapter settings</B><br><br>");
  h += SafeFormat(LocalisedText("<B>Chapter #</B><IND x=\"125\">: %d<br>"), {mark + 1});
  h += SafeFormat(LocalisedText("<B>Time start</B><IND x=\"125\">: %s<br>"), {Clock(position_s)});
  // Button texts and file names are the user's: they must not become markup.
  h += SafeFormat(LocalisedText("<B>Button text</B><IND x=\"125\">: %s<br>"), {HtmlEscaped(button_text)});
  h += SafeFormat(LocalisedText("<B>Thumbnail</B><IND x=\"125\">: %s<br><br>"), {HtmlEscaped(thumbnail)});
  h += mark == 0
           ? LocalisedText("The first chapter can't be moved")
           : LocalisedText("Drag and drop pin <IMG src=\"idx:16\" align=\"middle\"> to move the position "
                           "of this chapter");
  return h;
}

int SliderMarkToRemove(const std::vector<int>& marks_s, int position_s)
{
  // Walks back from the last mark, so with marks in rising order the first hit is the nearest.
  // With marks 0, 300 and 600, position 450 gives 1, and position 200 gives -1 because the loop
  // stops before mark 0.
  for (int i = int(marks_s.size()) - 1; i >= 1; --i)
    if (marks_s[std::size_t(i)] <= position_s) return i;
  return -1;
}

// ---- Chapters ------------------------------------------------------------------------------

bool ChapterListFull(const Tinput_titleset& ts)
{
  // A maximum of 0 or less means the list sets no limit of its own. ChapterLimitText works out the
  // same number, so the two must change together.
  const int limit = ts.Chapters.max_chapters() > 0 ? std::min(ts.Chapters.max_chapters(), kMaxDvdChapters)
                                                   : kMaxDvdChapters;
  return ts.Chapters.Count() >= limit;
}

std::string ChapterLimitText(const Tinput_titleset& ts)
{
  const int limit = ts.Chapters.max_chapters() > 0 ? std::min(ts.Chapters.max_chapters(), kMaxDvdChapters)
                                                   : kMaxDvdChapters;
  return SafeFormat(
      LocalisedText("Unable to add another chapter: The maximum number of chapters (%d) has been reached."),
      {limit});
}

std::int64_t TitlesetLengthMs(const Tinput_titleset& ts)
{
  // A negative total becomes 0, which LatestChapterStartMs takes as an unknown length.
  return std::max<std::int64_t>(ts.FileSet.TotalDuration() / 1000, 0);
}

std::int64_t LatestChapterStartMs(const Tinput_titleset& ts)
{
  const std::int64_t length = TitlesetLengthMs(ts);
  // The value is divided by 1000 so that a time within this bound can still be turned into
  // microseconds without overflow.
  if (length == 0) return INT64_MAX / 1000;
  // The encoder starts a chapter at the first key picture from its time on; key pictures come
  // one group of pictures apart, and the last pictures out of the coder (two B pictures and
  // their reference, taken a second time for reordering) start none. NTSC film is coded at its
  // own rate, whose pictures last longer.
  std::int64_t margin = 0;
  // ts.Pal() does not tell the two NTSC rates apart, so both are tried and the longer margin is
  // kept.
  const std::vector<AVRational> rates =
      ts.Pal() ? std::vector<AVRational>{{25, 1}} : std::vector<AVRational>{{30000, 1001}, {24000, 1001}};
  for (const AVRational rate : rates) {
    const int frames = GopSizeForTimeBase(AVRational{rate.den, rate.num}) + 6;
    // Adding num - 1 rounds up to a whole millisecond. If the group had 15 pictures, frames would
    // be 21: 840 ms for PAL, 701 ms at 30000/1001 and 876 ms at 24000/1001, so NTSC would keep
    // 876.
    margin = std::max(margin, (std::int64_t(frames) * 1000 * rate.den + rate.num - 1) / rate.num);
  }
  // Negative when the video is shorter than the margin; ChapterTimeInside then refuses every time.
  return length - margin;
}

bool ChapterTimeInside(const Tinput_titleset& ts, std::int64_t ms)
{
  return ms > 0 && ms <= LatestChapterStartMs(ts);
}

std::string ChapterPastEndText(const Tinput_titleset& ts, std::int64_t ms)
{
  const std::int64_t length = TitlesetLengthMs(ts);
  return SafeFormat(LocalisedText("The chapter time %s is past the end of the video (%s)."),
                    {ClockTextMs(ms), ClockTextMs(length)});
}

std::string ChapterRefusalText(const Tinput_titleset& ts, std::int64_t ms)
{
  // A time of 0 or less also gives an empty text although AddChapterAtMs refuses it, so empty
  // means acceptance only for times above 0.
  if (ms <= 0 || ChapterTimeInside(ts, ms)) return {};
  const std::int64_t length = TitlesetLengthMs(ts);
  // The end is tested before the margin. In a 60000 ms video with a margin of 840 ms, 60000 is
  // past the end, 59500 is too near it and 59160 is accepted.
  if (ms >= length) return ChapterPastEndText(ts, ms);
  const std::int64_t latest = LatestChapterStartMs(ts);
  return SafeFormat(LocalisedText("The chapter time %s cannot be on the disc: a chapter starts at a key "
                                  "picture, and the video (%s) has none after %s."),
                    {ClockTextMs(ms), ClockTextMs(length), ClockTextMs(latest)});
}

std::int64_t ProposedChapterMs(const Tinput_titleset& ts)
{
  const TChapter_collection& c = ts.Chapters;
  const std::int64_t last = c.Count() > 0 ? c.Chapter(c.Count() - 1)->start_pts() : 0;
  // kNoPts marks a period that is not set and must not enter the sum as a number.
  const std::int64_t period = c.Auto_add_period == kNoPts ? 0 : c.Auto_add_period;
  const std::int64_t proposed = (last + period) / 1000;
  const std::int64_t latest = LatestChapterStartMs(ts);
  // With the last chapter at 600000 ms, a period of 300000 ms and a latest start of 800000 ms, the
  // proposal of 900000 is too late and becomes 700000.
  if (proposed > latest) return (last / 1000 + latest) / 2;
  return proposed;
}

int AddChapterAtMs(Tinput_titleset& ts, const Tinput_titlesets& project, std::int64_t ms)
{
  if (!ChapterTimeInside(ts, ms)) return -1;
  // A chapter already there is the one asked for: two chapters never start together.
  for (int i = 0; i < ts.Chapters.Count(); ++i)
    if (ts.Chapters.Chapter(i)->start_pts() == ms * 1000) return i;
  // Tested only after the search above, so a full list still gives the index of a chapter that
  // already starts at this time.
  if (ChapterListFull(ts)) return -1;
  Tchapter* c = ts.Chapters.Insert_chapter(ms * 1000);
  if (!c) return -1;
  ts.apply_chapter_template(project.menu_template);
  // The insertion gives a pointer and not a position, so the index is found by comparing pointers.
  for (int i = 0; i < ts.Chapters.Count(); ++i)
    if (ts.Chapters.Chapter(i) == c) return i;
  return -1;
}

int AddChapterAtSecond(Tinput_titleset& ts, const Tinput_titlesets& project, int position_s)
{
  return AddChapterAtMs(ts, project, std::int64_t(position_s) * 1000);
}

bool MoveChapterToSecond(Tinput_titleset& ts, int chapter, int position_s)
{
  // The first chapter is where the title starts.
  if (chapter < 1 || chapter >= ts.Chapters.Count() || !ChapterTimeInside(ts, std::int64_t(position_s) * 1000))
    return false;
  // Sorting can change the index of a chapter dragged past its neighbour, so an index the caller
  // holds may name another chapter afterwards.
  ts.Chapters.Chapter(chapter)->Setstart_pts(std::int64_t(position_s) * 1000000);
  ts.Chapters.Sort(); // the list stays in time order
  return true;
}

// ---- Status label links ------------------------------------------------------------------

TAnchorEffect FollowStatusAnchor(Tinput_titlesets& project, const std::string& anchor,
                                 const std::function<bool()>& confirm_dual_layer)
{
  if (anchor == "preset_automatic_video") {
    project.video_encoder_preset = VEP_AUTOMATIC;
    return TAnchorEffect::TrafficLight;
  }
  if (anchor == "dvd_5") {
    project.target_size_mb = kDvd5TargetMb;
    return TAnchorEffect::TargetSize;
  }
  if (anchor == "dvd_9") {
    // A missing callback counts as a refusal, and the target size stays as it was.
    if (!confirm_dual_layer || !confirm_dual_layer()) return TAnchorEffect::None;
    project.target_size_mb = kDvd9TargetMb;
    return TAnchorEffect::TargetSize;
  }
  return TAnchorEffect::None;
}

// ---- Template list -------------------------------------------------------------------------

void TTemplatesLoaded::Started()
{
  std::lock_guard<std::mutex> g(lock_);
  loaded_ = false;
}

void TTemplatesLoaded::Finished()
{
  {
    // The wake runs under the lock: once OnFinished(nullptr) returned, it is never called.
    std::lock_guard<std::mutex> g(lock_);
    loaded_ = true;
    if (wake_) {
      // Swapped out before the call, so a second Finished does not call it again. The mutex is not
      // recursive: a wake that called Loaded or OnFinished on this object would block itself.
      std::function<void()> wake;
      wake.swap(wake_);
      wake();
    }
  }
  done_.notify_all();
}

bool TTemplatesLoaded::Loaded() const
{
  std::lock_guard<std::mutex> g(lock_);
  return loaded_;
}

void TTemplatesLoaded::OnFinished(std::function<void()> wake)
{
  std::lock_guard<std::mutex> g(lock_);
  // Nothing is called here even when the list is already loaded, so a caller that may come late
  // has to look at Loaded as well.
  wake_ = std::move(wake);
}

bool TTemplatesLoaded::WaitFor(std::chrono::milliseconds limit) const
{
  std::unique_lock<std::mutex> g(lock_);
  // The predicate is tested before waiting and after each wake-up: an earlier finish returns true
  // at once, and a spurious wake-up goes on waiting. On timeout the result is the flag's value at
  // that moment.
  return done_.wait_for(g, limit, [this] { return loaded_; });
}

// ---- Template and settings -------------------------------------------------------------------

TTemplateOutcome ProcessMenuTemplate(Tinput_titlesets& p, TLumveroSettings& s, const TMenu_Templates* templates)
{
  p.auto_play = s.Auth_Auto_Start;
  p.loop_playback = s.Auth_Loop_Playback;
  p.sequential_play = s.Auth_Sequential_Playback;
  p.direct_tt_play = s.Auth_direct_tt_play;
  p.title_menu_if_need = s.Auth_title_menu_if_needed;
  p.title_menu_return = s.Auth_title_menu_return;
  // None and NotFound leave the project's present template as it is, but the play options above
  // have already been copied.
  if (!templates || s.menu_template_name.empty()) return TTemplateOutcome::None;
  if (!templates->FindTemplate(s.menu_template_name)) return TTemplateOutcome::NotFound;
  if (!templates->GetTemplate(s.menu_template_name, &p.menu_template, true) ||
      !p.menu_template.Fully_loaded()) {
    // A template without a readable page is no template: the DVD is made without menus.
    p.menu_template.Clear();
    p.menu_template_file.clear();
    return TTemplateOutcome::Unreadable;
  }
  // A result of 0 leaves the template's own locale in place.
  if (const int locale = UserDefaultLocale()) p.menu_template.locale = locale;
  p.menu_template_file = p.menu_template.file_name;
  ApplyMenuLabels(p.menu_template, s);
  MergeProjectCustomizations(p);
  return TTemplateOutcome::Set;
}

bool ReloadProjectTemplate(Tinput_titlesets& p, TLumveroSettings& s,
                           const std::function<const TMenu_Templates*()>& list)
{
  const std::string stored = p.menu_template_file;
  std::string from;
  std::error_code ec;
  // With the error_code a failed file query gives false instead of throwing, and the search goes
  // on in the list.
  if (!stored.empty() && std::filesystem::is_regular_file(stored, ec)) {
    from = stored;
  } else if (const TMenu_Templates* templates = list && !stored.empty() ? list() : nullptr) {
    if (TMenu_Template* t = nullptr; templates->FindByFileName(stored, t)) from = t->file_name;
  }
  // The project's own text styles were read with it; the template keeps them.
  TTypeSettingList styles(TSU_VIDEO, nullptr);
  // A copy is needed because the template is cleared next. It is put back before the load, so the
  // styles remain even when there is no file to load.
  styles.Assign(p.menu_template.TypeSettings);
  p.menu_template.Clear();
  p.menu_template.TypeSettings.Assign(styles);
  bool ok = false;
  if (!from.empty()) {
    p.menu_template.file_name = from;
    ok = p.menu_template.LoadFromFile(false) && p.menu_template.pages.Count() > 0;
  }
  if (!ok) {
    // Removes pages a failed load may have left. menu_template_file keeps the stored name, since
    // only the successful path below writes it.
    p.menu_template.pages.Clear();
    LogAddFmt(LK_WARNING,
              LocalisedText("The menu template \"%s\" cannot be loaded. No menu will be generated"),
              {stored});
    return false;
  }
  // Dressed as a template chosen now is: the program's language and the user's labels.
  if (const int locale = UserDefaultLocale()) p.menu_template.locale = locale;
  ApplyMenuLabels(p.menu_template, s);
  p.menu_template_file = from;
  p.update_text_fit();
  return true;
}

void ApplySettingsToProject(TAddMediaEngine& engine, Tinput_titlesets& p, const TMenu_Templates* templates)
{
  TLumveroSettings& s = engine.Settings();
  std::string name = LocalisedText(s.Gen_Default_Project_Name);
  // Without a default name the first source's base name is used: "holiday.mpg" gives "holiday".
  // With neither, the name is empty.
  if (name.empty() && p.Count() > 0 && p.Segment(0)->FileSet.Count() > 0)
    if (auto* f = dynamic_cast<Tinput_file*>(p.Segment(0)->FileSet.Item(0)))
      name = std::filesystem::path(f->file_name).stem().string();
  p.SetProject_Name(name);
  p.video_encoder_preset = s.Enc_video_preset;
  p.target_size_mb = s.Enc_target_size;
  // Must come before the loop, because each titleset's menus are dressed from p.menu_template.
  ProcessMenuTemplate(p, s, templates);
  p.default_audio_language = s.Aud_default_language;
  p.default_subtitle_language = s.Stt_default_language;
  p.No_DTS = s.Aud_no_DTS_output;
  p.audio_boost = s.Aud_boost();
  p.audio_format = s.Aud_out_format;

  // The order matters: later titlesets may copy the standard and shape of titleset 0, which must
  // be set by then.
  for (int t = 0; t < p.Count(); ++t) {
    Tinput_titleset& ts = *p.Segment(t);
    ts.img_processings.Clear();
    ts.Setpass_count(s.enc_twopass ? 2 : 1);
    Tinput_file* first_video = nullptr;
    for (int i = 0; i < ts.FileSet.Count(); ++i) {
      auto* f = dynamic_cast<Tinput_file*>(ts.FileSet.Item(i));
      if (!f || (f->av_file_type != AVF_AUDIOVIDEO && f->av_file_type != AVF_VIDEO)) continue;
      if (!first_video) first_video = f;
      for (int k = 0; k < f->video_stream_count(); ++k)
        if (Tinput_stream* v = f->video_stream(k))
          ts.img_processings.add_processor(v->stream_uid, s.img_processing, f->has_interlaced_video());
    }
    // A titleset without a video file keeps the standard and shape it had.
    if (first_video) {
      Tinput_stream* v = first_video->video_stream(0);
      // The stream's own rate comes first, and the file's fills in when it is missing or 0. The
      // aspect ratio is chosen the same way.
      const double fps = v && v->frame_rate > 0 ? v->frame_rate : first_video->frame_rate;
      const double aspect = v && v->aspect_ratio() > 0 ? v->aspect_ratio() : first_video->aspect_ratio;
      Tinput_titleset* head = p.Segment(0);
      // The first titleset has nothing to follow. If it is PAL and the constant standard is on, a
      // 29.97 fps titleset becomes PAL too; otherwise ChooseStandardPal decides from 29.97.
      const bool follows = head != &ts;
      ts.SetPal(follows && s.TvFmt_Constant_video_Standard ? head->Pal()
                                                           : ChooseStandardPal(s.TvFmt_Video_Standard, fps));
      ts.SetWide(follows && s.TvFmt_Constant_TV_Screen ? head->Wide()
                                                       : ChooseShapeWide(s.TvFmt_TV_Screen, aspect));
    }
    ts.FileSet.select_best_video();
    ts.Setoutput_resolution(s.img_output_resolution);
    ts.FileSet.map_dvd_output();
    // Emptied first, so that old chapters do not mix with those the settings lay out.
    ts.Chapters.Clear();
    engine.ApplyChapterSettings(ts);
    DressTitlesetMenus(ts, p.menu_template, s);
  }
  p.update_text_fit();
}

const TMenu_customizer* SameStyleMenuPage(const Tinput_titlesets& project, const Tinput_titleset* titleset,
                                          EMenuStyle style)
{
  auto first = [style](const TMenu_Customizers& list) -> const TMenu_customizer* {
    for (int i = 0; i < list.Count(); ++i)
      if (const TMenu_customizer* c = list.customizers(i); c && c->menu_style == style) return c;
    return nullptr;
  };
  if (titleset) {
    if (const TMenu_customizer* c = first(titleset->snaps)) return c;
    // A chapter is itself a menu customizer, so the first one can stand for the chapter page when
    // snaps holds none.
    if (style == MNUS_CHAPTER && titleset->Chapters.Count() > 0) return titleset->Chapters.Chapter(0);
  }
  return first(project.snaps);
}

} // namespace qv
