#pragma once
// The main window's menu, settings, chapter and preview decisions without any widget: which
// settings page an action opens, what a change of the preview mode does, the slider's texts
// and chapter marks, chapters added from the tree or the slider, the status label's links,
// and the wait for the template list.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "project/menu_graphic.h"

namespace qv {

class Tinput_titleset;
class Tinput_titlesets;
class TLumveroSettings;
class TMenu_customizer;

// ---- Settings ----------------------------------------------------------------------------

// The settings page an action opens (-1: the dialog's own choice); -2 for other actions.
int SettingsPageOf(const std::string& action);
// The settings actions that share the "not converting" update rule (all but "ActSettings").
const std::vector<std::string>& SettingsPageActions();

// The question before settings are applied to a project.
extern const char* const kResetSettingsCaption;
extern const char* const kResetSettingsText;

// ---- Preview mode ------------------------------------------------------------------------

enum TPreview_Mode
{
  PM_NONE,
  PM_LOGO,
  PM_MENU,
  PM_SEGMENT,
  PM_CONVERSION
};
// What the window does before it stores a new preview mode.
struct TPreviewModeEffect
{
  bool hide_slider = false;
  bool clear_details = false;
  bool close_stack = false;
  bool stop_window = false;
  bool operator==(const TPreviewModeEffect&) const = default;
};
TPreviewModeEffect PreviewModeChange(TPreview_Mode current, TPreview_Mode next);

// ---- Slider ------------------------------------------------------------------------------

// "Time at cursor: hh:nn:ss", with the note when the preview cannot seek.
std::string TimeAtCursorText(int position_s, bool seek_disabled);
// The label over chapter mark n (0-based): "Chapter #n+1: hh:nn:ss".
std::string ChapterMarkText(int mark, int position_s);
// The slider's rich hint over chapter mark n (0-based).
std::string ChapterMarkHint(int mark, int position_s, const std::string& button_text,
                            const std::string& thumbnail);
// The mark the slider's "Remove chapter" takes at a position: the last one at or before it,
// never the first (-1: none).
int SliderMarkToRemove(const std::vector<int>& marks_s, int position_s);

// ---- Chapters ------------------------------------------------------------------------------

// Whether a titleset's chapter list is full.
bool ChapterListFull(const Tinput_titleset& ts);
// "Unable to add another chapter: ..." with the list's limit.
std::string ChapterLimitText(const Tinput_titleset& ts);
// The titleset's length in milliseconds; 0 when it is not known.
std::int64_t TitlesetLengthMs(const Tinput_titleset& ts);
// The latest time in milliseconds a chapter can start at and be on the disc: a group of
// pictures and the coder's delay before the end of the video (no bound while its length is not
// known).
std::int64_t LatestChapterStartMs(const Tinput_titleset& ts);
// Whether a chapter may start at ms: after the start of the title, and early enough to find a
// key picture on the disc.
bool ChapterTimeInside(const Tinput_titleset& ts, std::int64_t ms);
// "The chapter time ... is past the end of the video (...).", the two times as precise as it
// takes to tell them apart (00:00:12,4 and 00:00:12,0).
std::string ChapterPastEndText(const Tinput_titleset& ts, std::int64_t ms);
// Why no chapter can start at ms (a time after the title's start), for the user: past the end,
// or too near it to be on the disc; empty when one can.
std::string ChapterRefusalText(const Tinput_titleset& ts, std::int64_t ms);
// The add-chapter prompt's proposal in milliseconds: the last chapter's start plus the
// automatic chapter period; halfway from the last chapter to the latest start a chapter can
// have when that is past it.
std::int64_t ProposedChapterMs(const Tinput_titleset& ts);
// Inserts a chapter at a time (milliseconds, or slider seconds below) and dresses the list
// with the project's template; the new chapter's index, -1 when none was inserted (a full
// list, or a time at or before the start or too near the end to be on the disc). A time that
// has a chapter gives
// that one.
int AddChapterAtMs(Tinput_titleset& ts, const Tinput_titlesets& project, std::int64_t ms);
int AddChapterAtSecond(Tinput_titleset& ts, const Tinput_titlesets& project, int position_s);
// A dragged mark moves chapter n to a slider position; false when n is not a chapter or no
// chapter can start there.
bool MoveChapterToSecond(Tinput_titleset& ts, int chapter, int position_s);

// ---- Status label links ------------------------------------------------------------------

enum class TAnchorEffect
{
  None,         // unknown link, or the user declined
  TrafficLight, // the project changed: update the traffic light
  TargetSize,   // the target size changed: repaint the options node too
};
// Follows a link of the status label; confirm_dual_layer asks before a dual-layer target.
TAnchorEffect FollowStatusAnchor(Tinput_titlesets& project, const std::string& anchor,
                                 const std::function<bool()>& confirm_dual_layer);

// ---- Template list -------------------------------------------------------------------------

// Whether the template list is complete. The browse reports its end from its own thread or
// from the event loop; a waiter is woken then, without polling.
class TTemplatesLoaded
{
public:
  void Started();
  void Finished();
  bool Loaded() const;
  // Called once on the next Finished, on the thread that finishes and under the gate's lock
  // (it must only post); replaces the last. Cleared with nullptr.
  void OnFinished(std::function<void()> wake);
  // Waits up to limit on this thread (for callers without an event loop).
  bool WaitFor(std::chrono::milliseconds limit) const;

private:
  mutable std::mutex lock_;
  mutable std::condition_variable done_;
  bool loaded_ = true; // nothing browsing: the list is what it is
  std::function<void()> wake_;
};

} // namespace qv

namespace qv {

class TAddMediaEngine;
class TMenu_Templates;

// ---- Template and settings -------------------------------------------------------------------

// What became of the template the settings name.
enum class TTemplateOutcome
{
  None,       // no name, or no list to look in
  NotFound,   // the list has no template of that name
  Unreadable, // it has no readable menu page: the project keeps no template
  Set,
};
// The disc-level play options from the settings, and the template they name (from the list)
// copied into the project with its disc-level customizations.
TTemplateOutcome ProcessMenuTemplate(Tinput_titlesets& project, TLumveroSettings& settings,
                                     const TMenu_Templates* templates);
// Takes up a loaded project's menu template: from its file when it exists, else from the
// template of the same file name in the list (asked for only then); the project's own text
// styles stay, and the template's texts take the program's language and the user's labels
// as a template chosen now does. False (with a warning line naming the template) when no
// template could be loaded: the disc is made without menus.
bool ReloadProjectTemplate(Tinput_titlesets& project, TLumveroSettings& settings,
                           const std::function<const TMenu_Templates*()>& templates);
// The settings applied again to the whole project (after the user agreed): name, encoder,
// template, languages, and for each titleset its picture settings, outputs, chapters (those
// added by hand are lost) and menu texts.
void ApplySettingsToProject(TAddMediaEngine& engine, Tinput_titlesets& project,
                            const TMenu_Templates* templates);
// After the template changed, the page that stands for a page of that style shown before:
// the titleset's own (its first chapter for a chapter page), else the disc's; nil when the
// template has none.
const TMenu_customizer* SameStyleMenuPage(const Tinput_titlesets& project, const Tinput_titleset* titleset,
                                          EMenuStyle style);

} // namespace qv
