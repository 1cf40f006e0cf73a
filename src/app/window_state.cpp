/*
 * Turns the operation state, the encoder choice and the docking figures into plain values for a
 * window to show: captions, enabled flags, messages, colours and size limits. A close request goes
 * through CloseStepFor, which decides whether to ask, wait or close, while CancelQuestionFor
 * supplies the question and TCloseWait holds the waiting time. WindowStateFor gives the look for a
 * state, and TrafficLightFor judges the encoder preset against the recommended one. The rest
 * formats progress and log details and computes minimum and maximum sizes for docked panels. Only
 * TCloseWait keeps anything between calls; the other functions work from their arguments, passing
 * many of their texts through LocalisedText.
 */
#include "app/window_state.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "project/disc_room.h"

#include <algorithm>
#include <cmath>

namespace qv {

// A state that is neither running nor cancelling, idle included, closes at once.
TCloseStep CloseStepFor(TOperationState s)
{
  switch (s) {
  case OS_CONVERTING:
  case OS_BURNING:
    return TCloseStep::AskCancel;
  case OS_CANCELLING:
    // Asking again would change nothing; the close follows the worker's end.
    return TCloseStep::WaitForStop;
  default:
    return TCloseStep::Close;
  }
}

// Has text for exactly the two states in which CloseStepFor answers AskCancel; the result is empty
// for the others.
std::string CancelQuestionFor(TOperationState s)
{
  if (s == OS_CONVERTING) return "Conversion in progress, do you want to cancel it?";
  if (s == OS_BURNING) return "Burning in progress, do you want to cancel it?";
  return {};
}

// The caller supplies the clock value, so nothing here reads a clock. Start(1000, 5000) followed
// by Start(4000, 5000) still counts from 1000.
void TCloseWait::Start(std::int64_t now_ms, int limit_ms)
{
  if (active_) return; // a second close keeps the first deadline
  active_ = true;
  start_ = now_ms;
  limit_ = limit_ms;
}

// Starts from a default-built view, which is the idle look apart from the caption, and then
// overrides what a run changes. A new field therefore needs a default that suits idle.
TWindowStateView WindowStateFor(TOperationState s, bool project_has_subtitles)
{
  TWindowStateView v;
  if (s == OS_IDLE) {
    v.button_caption = "Convert";
    return v;
  }
  // From here on the state is some kind of run, and these values are common to converting, burning
  // and cancelling.
  v.traffic_light_visible = false;
  v.progress_visible = true;
  v.button_caption = "Cancel";
  v.action_image = 4;
  v.button_image = 1;
  v.button_hint_shown = false;
  // Nothing changes the project or its settings while a run goes on (app/actions_during_run.h).
  v.add_video_enabled = false;
  v.settings_enabled = false;
  if (s == OS_BURNING) {
    v.action_desc = "Burning...";
  } else {
    // Cancelling shares this branch with converting, so the priority control stays enabled and the
    // slider hidden until the state changes; only the description differs.
    v.subtitle_note_visible = project_has_subtitles;
    v.slider_visible = false;
    v.priority_enabled = true;
    v.action_desc = s == OS_CANCELLING ? "Cancelling operation. Please wait..." : "Converting...";
  }
  // A second cancel cannot be asked for; closing still can.
  v.convert_enabled = s != OS_CANCELLING;
  return v;
}

namespace {

// Texts of the traffic light. Those with %s are formatted after translation, so a translated text
// must keep its %s for the project label. This one has none and is joined with a piece of advice
// instead.
const char* const kImpossible = "With selected <b>Encoding option</b> setting:<br><FONT "
                                "color=\"clred\"><b>Conversion is IMPOSSIBLE</b></FONT>.";
const char* const kBest = "Selected <b>Encoding option</b> setting gives:<br><b>Best possible</b> result %s";
const char* const kGood = "Selected <b>Encoding option</b> setting gives:<br><b>Good</b> result %s. Use <A "
                          "href=\"preset_automatic_video\">automatic</A> for Best possible result.";
const char* const kDvd9 =
    "Selected <b>Encoding option</b> setting gives:<br><b>Good</b> result %s, however using a "
    "<A href=\"dvd_9\">DVD-9 as target size</A> may improve video.";

bool ShortOrMedium(TVideoEncoderPreset p)
{
  return p == VEP_SHORT_PROJECT || p == VEP_MEDIUM_PROJECT;
}

bool LongOrVeryLong(TVideoEncoderPreset p)
{
  return p == VEP_LONG_PROJECT || p == VEP_VERYLONG_PROJECT;
}

// Translates first and fills in the label second; the label must arrive already translated.
TTrafficLight Light(ETraffic_Light_Color c, const char* fmt, const std::string& label)
{
  return {c, SafeFormat(LocalisedText(fmt), {label})};
}

} // namespace

// Three kinds of answer: a default-built light while busy or with an empty project, nullopt when
// the chosen preset is itself VEP_IMPOSSIBLE, and otherwise a colour with its message. A preset
// picked by hand is compared with the recommendation, while the automatic preset is judged by the
// recommendation and the target size.
std::optional<TTrafficLight> TrafficLightFor(const TTrafficLightInput& in)
{
  if (in.busy || in.project_empty) return TTrafficLight{};
  const TVideoEncoderPreset P = in.preset, R = in.recommended;
  if (P != VEP_AUTOMATIC) {
    // Tested before the preset itself, so an impossible recommendation gives red whatever preset
    // was picked by hand.
    if (R == VEP_IMPOSSIBLE)
      return TTrafficLight{TLC_RED,
                           LocalisedText(kImpossible) + " " +
                               LocalisedText("Use <A href=\"preset_automatic_video\">automatic</A> for optimal result.")};
    if (P == VEP_IMPOSSIBLE) return std::nullopt;
    std::string label;
    if (P == VEP_MEDIUM_PROJECT)
      label = LocalisedText("(Medium project)");
    else if (LongOrVeryLong(P))
      label = LocalisedText("(Long project)");
    else
      label = LocalisedText("(Short project)");
    // Presets count in two groups, so an exact match is not needed. A medium preset with a short
    // recommendation is green, while a long preset with a medium recommendation is orange and
    // points to the automatic preset.
    const bool fits = (P == VEP_SHORT_PROJECT || P == VEP_MEDIUM_PROJECT || P == VEP_VERY_SHORT_PROJECT)
                          ? ShortOrMedium(R)
                          : LongOrVeryLong(R);
    return fits ? Light(TLC_GREEN, kBest, label) : Light(TLC_ORANGE, kGood, label);
  }
  // Automatic preset from here on: the label names what was recommended, and the second switch
  // picks colour and advice.
  std::string label;
  switch (R) {
  case VEP_SHORT_PROJECT:
    label = LocalisedText("(Auto Short project)");
    break;
  case VEP_MEDIUM_PROJECT:
    label = LocalisedText("(Auto Medium project)");
    break;
  case VEP_LONG_PROJECT:
    label = LocalisedText("(Auto Long project)");
    break;
  case VEP_VERY_SHORT_PROJECT:
    label = LocalisedText("(Auto Very short project)");
    break;
  case VEP_VERYLONG_PROJECT:
    label = LocalisedText("(Auto Very long project)");
    break;
  case VEP_IMPOSSIBLE:
    label = LocalisedText("(Impossible project)");
    break;
  default:
    break;
  }
  const std::int64_t T = in.target_mb;
  switch (R) {
  case VEP_LONG_PROJECT:
    // Below the DVD-9 target size a larger disc can still be suggested; at that size or above
    // there is nothing larger to offer, so the plain best text is used.
    return T < kDvd9TargetMb ? Light(TLC_GREEN, kDvd9, label) : Light(TLC_GREEN, kBest, label);
  case VEP_VERY_SHORT_PROJECT:
    // The smaller disc is suggested only when the target exceeds DVD-5 and the recommendation at
    // DVD-5 would still be short or very short. If it would drop to medium there, the light stays
    // green without the advice.
    if (T > kDvd5TargetMb &&
        (in.recommended_at_dvd5 == VEP_SHORT_PROJECT || in.recommended_at_dvd5 == VEP_VERY_SHORT_PROJECT))
      return TTrafficLight{TLC_ORANGE,
                           SafeFormat(LocalisedText(kBest) + ", " +
                                          LocalisedText("however a <A href=\"dvd_5\">DVD-5 as target size</A> will "
                                                        "produce equivalent quality with a more affordable disc."),
                                      {label})};
    return Light(TLC_GREEN, kBest, label);
  case VEP_VERYLONG_PROJECT:
    // Same DVD-9 advice as for a long project, but once the target is that large the result counts
    // only as acceptable and the light turns orange.
    if (T < kDvd9TargetMb) return Light(TLC_GREEN, kDvd9, label);
    return Light(
        TLC_ORANGE,
        "Selected <b>Encoding option</b> setting gives:<br><b>Acceptable</b> result %s, however, consider "
        "reducing project duration or removing audio tracks to improve video experience.",
        label);
  case VEP_IMPOSSIBLE:
    // DVD-9 is advised only if the target is smaller and the project would be possible on it;
    // otherwise the user is told to shrink the project or raise the target.
    if (T < kDvd9TargetMb && in.recommended_at_dvd9 != VEP_IMPOSSIBLE)
      return TTrafficLight{TLC_RED, LocalisedText(kImpossible) + " " +
                                        LocalisedText("Use a <A href=\"dvd_9\">DVD-9 as target size</A>.")};
    return TTrafficLight{TLC_RED, LocalisedText(kImpossible) + " " +
                                      LocalisedText("Reduce project length, remove audio tracks or increase target size.")};
  default: // short or medium
    return Light(TLC_GREEN, kBest, label);
  }
}

// Progress arrives as a fraction scaled by 65536, so 65536 is 100 percent and 32768 gives 50.0.
// Converting to double before multiplying keeps the fraction and avoids integer overflow.
double PercentOf(std::int64_t scaled)
{
  return double(scaled) * 100.0 / 65536.0;
}

// One decimal is shown, and the doubled percent sign prints a single one: 12.34 ends the caption
// with "12.3%".
std::string ConversionCaption(double percent)
{
  return SafeFormat("%s - %2.1f%%", {std::string(kProductName), percent});
}

std::string MenuCaption(double percent)
{
  return SafeFormat(LocalisedText("%s - Menu %2.1f%%"), {std::string(kProductName), percent});
}

std::string BuildingTrayHint(const std::string& project_name, double percent)
{
  return SafeFormat(LocalisedText("%s - Building DVD, %2.1f%% completed"), {project_name, percent});
}

std::string MenuTrayHint(const std::string& project_name, double percent)
{
  return SafeFormat(LocalisedText("%s - Building menu, %2.1f%% completed"), {project_name, percent});
}

std::string BurningTrayHint(double percent)
{
  return SafeFormat(LocalisedText("Burning, %2.1f%% completed"), {percent});
}

// Recognises a closing log line by the words before its %s, trying both the untranslated and the
// translated form, so either wording matches. "Conversion completed in 00:10:05" matches on
// "Conversion completed in ". Rewording these messages where they are logged means changing them
// here as well.
bool IsConversionEndLine(const std::string& text)
{
  for (const char* line :
       {"Conversion completed in %s", "Conversion failed after %s", "Conversion cancelled after %s"})
    for (const std::string& f : {std::string(line), LocalisedText(line)}) {
      const std::string lead = f.substr(0, f.find("%s"));
      // An empty lead, from a translation that begins with %s, would match every line and is
      // skipped. The text must also be longer than the lead, so a line with nothing after it does
      // not count.
      if (!lead.empty() && text.size() > lead.size() && text.compare(0, lead.size(), lead) == 0) return true;
    }
  return false;
}

std::string MenuSceneText(EMenuStyle style, int kind_index)
{
  // The index counts from 0 and the page shown from 1, so index 0 reads "#1". The language and
  // root menu texts carry no number.
  const int page = kind_index + 1;
  switch (style) {
  case MNUS_LANGUAGE:
    return LocalisedText("Rendering menu language selection menu");
  case MNUS_TITLE:
    return SafeFormat(LocalisedText("Rendering <b>Title</b> menu, Page <b>#%d</b>"), {page});
  case MNUS_ROOT:
    return LocalisedText("Rendering <b>root</b> menu");
  case MNUS_SETTINGS:
    return SafeFormat(LocalisedText("Rendering <b>audio/subtitle settings</b> menu, Page <b>#%d</b>"), {page});
  case MNUS_CHAPTER:
    return SafeFormat(LocalisedText("Rendering <b>chapter</b> menu, Page <b>#%d</b>"), {page});
  case MNUS_INTRO:
    return SafeFormat(LocalisedText("Rendering <b>DVD introduction</b>, Page <b>#%d</b>"), {page});
  case MNUS_TRANSITION:
    return SafeFormat(LocalisedText("Rendering <b>inter-scene</b> transition <b>#%d</b>"), {page});
  case MNUS_BONUS:
    return SafeFormat(LocalisedText("Rendering <b>bonus</b> menu, Page <b>#%d</b>"), {page});
  default:
    return LocalisedText("Rendering menu...");
  }
}

// Names what pressing the button does next, not the present state.
std::string PauseCaption(bool paused)
{
  return paused ? "Resume" : "Pause";
}

namespace {

// Rounds to three significant digits, then prints two decimals: 23.976 has scale 10 and becomes
// 24.0, shown as "24.00", and 123.456 becomes "123.00".
std::string Significant3(double v)
{
  // Zero has no logarithm, and infinities and NaN cannot be scaled, so these go straight to the
  // formatter.
  if (v != 0 && std::isfinite(v)) {
    const double scale = std::pow(10.0, 2 - std::floor(std::log10(std::fabs(v))));
    v = std::round(v * scale) / scale;
  }
  return SafeFormat("%.2f", {v});
}

} // namespace

// Without a positive frame rate the short text with frame numbers alone is used. The frame index
// counts from 0, hence the added 1: index 0 of 250 shows "1 / 250". The values must follow the
// order of the names in the leading braces.
std::string MenuEncodingDetails(int current_frame, int total_frames, double fps, double video_load,
                                double audio_load)
{
  if (fps > 0)
    return ComposeText(
        LocalisedText("{frame_num,frame_total,fps,video_percent,audio_percent}Encoding frame {frame_num} / "
                      "{frame_total}, at {fps} Fps, avg CPU load (video) {video_percent}%, avg CPU load (audio) "
                      "{audio_percent}%"),
        {std::to_string(current_frame + 1), std::to_string(total_frames), Significant3(fps),
         Significant3(video_load), Significant3(audio_load)});
  return ComposeText(LocalisedText("{frame_num,frame_total}Encoding {frame_num} / {frame_total}"),
                     {std::to_string(current_frame + 1), std::to_string(total_frames)});
}

// Log kinds as the log numbers them: decoration 0, warning 5, error 6, critical 7.
std::optional<TRgb> LogKindBackground(int kind)
{
  switch (kind) {
  case 0:
    return TRgb{254, 255, 195};
  case 5:
    return TRgb{255, 204, 0};
  case 6:
    return TRgb{227, 92, 47};
  default:
    return std::nullopt;
  }
}

// Covers critical as well, although LogKindBackground has no colour for it.
bool LogKindShowsPanel(int kind)
{
  return kind == 5 || kind == 6 || kind == 7;
}

// Gives the description what the time column leaves, less a fixed 18: 400 and 120 give 262. A view
// too narrow for both yields 0 instead of a negative width.
int LogDescriptionWidth(int view_width, int when_width)
{
  return std::max(0, view_width - when_width - 18);
}

int LogPanelMinClientHeight(int panel_default_size, int status_bar_height, int menu_bar_height)
{
  return panel_default_size + status_bar_height + menu_bar_height + 228;
}

int LogPanelMinClientWidth(int panel_default_size)
{
  return panel_default_size + 180;
}

namespace {

// True for a visible panel that takes up height; a hidden panel counts neither here nor in
// Horizontal.
bool Vertical(const TPanelPlace& p)
{
  return p.visible && (p.side == TDockSide::Top || p.side == TDockSide::Bottom);
}

bool Horizontal(const TPanelPlace& p)
{
  return p.visible && (p.side == TDockSide::Left || p.side == TDockSide::Right);
}

} // namespace

// Adds the heights of panels docked at the top or bottom. Those at the left or right add nothing
// here and count in MinFormWidth instead.
int MinFormHeight(int frame_extra_height, int segments_min_height, const TPanelPlace& preview,
                  const TPanelPlace& log, const TPanelPlace& menu_bar)
{
  int h = frame_extra_height + segments_min_height;
  for (const TPanelPlace* p : {&preview, &log, &menu_bar})
    if (Vertical(*p)) h += p->height;
  return h;
}

int MinFormWidth(int frame_extra_width, int segments_min_width, const TPanelPlace& preview,
                 const TPanelPlace& log, const TPanelPlace& menu_bar)
{
  int w = frame_extra_width + segments_min_width;
  for (const TPanelPlace* p : {&preview, &log, &menu_bar})
    if (Horizontal(*p)) w += p->width;
  return w;
}

// Largest size each panel may take along one axis. A lone panel may use the whole space, a panel
// not docked here keeps the default of TPanelMaxima, and a computed maximum is never below that
// panel's minimum, even when the space is too small.
TPanelMaxima DockedPanelMaxima(int space, const TPanelSize& preview, const TPanelSize& log, bool vertical)
{
  TPanelMaxima m;
  if (preview.docked_here && log.docked_here) {
    // The panel that gets the half, and the one that takes the rest.
    const TPanelSize& half = vertical ? log : preview;
    const TPanelSize& rest = vertical ? preview : log;
    // With space 600, a half panel of minimum 100 and default 150, and a rest panel of minimum
    // 120, free is 500, so the half panel may reach 250 and the other 500 - 150 = 350. With space
    // 300, free is 200 and the limits become 100 and, as 50 is under its minimum, 120.
    const int free = std::max(0, space - half.minimum);
    const int half_max = std::max(half.minimum, free / 2);
    const int rest_max = free - half.default_size >= rest.minimum ? free - half.default_size : rest.minimum;
    // Maps the roles back to the panels; this must mirror the choice of half and rest above.
    m.preview = vertical ? rest_max : half_max;
    m.log = vertical ? half_max : rest_max;
  } else if (preview.docked_here) {
    m.preview = std::max(preview.minimum, space);
  } else if (log.docked_here) {
    m.log = std::max(log.minimum, space);
  }
  return m;
}

} // namespace qv
