#pragma once
// The main window's decisions, without widgets: what the window shows while idle,
// converting or burning, the traffic light that judges the encoding before a conversion,
// the caption and tray texts of a running build, whether the window may close, and the
// rules of the log panel and of the layout minima. The window only draws the answers.
#include "project/image_processing.h"
#include "project/menu_graphic.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kProductName = "QuivandaDVD";

// What the program is doing: every "is it busy" and "may it close" reads this, never the
// state of a button.
enum TOperationState : int
{
  OS_IDLE,
  OS_CONVERTING,
  OS_BURNING,
  // A cancel was asked for and the worker has not stopped yet.
  OS_CANCELLING
};

inline bool IsBusy(TOperationState s)
{
  return s != OS_IDLE;
}

// ---- Closing -------------------------------------------------------------------------

enum class TCloseStep
{
  Close,       // nothing runs: close now
  AskCancel,   // a conversion or burn runs: ask whether to cancel it
  WaitForStop, // a cancel is under way: close once the worker has stopped
};
TCloseStep CloseStepFor(TOperationState s);

// The question asked before a running operation is cancelled; empty when idle.
std::string CancelQuestionFor(TOperationState s);

// How long a close waits for a cancelled worker before it offers to halt the program.
inline constexpr int kCloseWaitMs = 15000;

// A bounded wait for the worker to stop after a close asked to cancel it.
class TCloseWait
{
public:
  void Start(std::int64_t now_ms, int limit_ms = kCloseWaitMs);
  void Stop() { active_ = false; }
  bool Active() const { return active_; }
  // True once the limit has passed while still waiting: time to offer Halt.
  bool Expired(std::int64_t now_ms) const { return active_ && now_ms - start_ >= limit_; }

private:
  bool active_ = false;
  std::int64_t start_ = 0;
  int limit_ = kCloseWaitMs;
};

// ---- Window state while idle, converting or burning ----------------------------------

struct TWindowStateView
{
  bool traffic_light_visible = true;
  bool add_video_enabled = true;
  bool settings_enabled = true;
  bool subtitle_note_visible = false;
  bool slider_visible = true;
  bool progress_visible = false;
  bool priority_enabled = false;
  bool convert_enabled = true;
  std::string button_caption; // "Convert" or "Cancel"
  int action_image = 16;
  int button_image = 0;
  bool button_hint_shown = true;
  std::string action_desc;
};
TWindowStateView WindowStateFor(TOperationState s, bool project_has_subtitles);

// ---- Traffic light -------------------------------------------------------------------

enum ETraffic_Light_Color : int
{
  TLC_RED = 0,
  TLC_ORANGE = 1,
  TLC_GREEN = 2,
  TLC_OFF = 3
};

struct TTrafficLight
{
  ETraffic_Light_Color color = TLC_OFF;
  std::string html;
};

struct TTrafficLightInput
{
  bool busy = false;
  bool project_empty = false;
  TVideoEncoderPreset preset = VEP_AUTOMATIC;      // the project's choice
  TVideoEncoderPreset recommended = VEP_AUTOMATIC; // at the project's target size
  std::int64_t target_mb = 0;
  // at the two DVD sizes (kDvd5TargetMb, kDvd9TargetMb)
  TVideoEncoderPreset recommended_at_dvd5 = VEP_AUTOMATIC;
  TVideoEncoderPreset recommended_at_dvd9 = VEP_AUTOMATIC;
};

// Nothing when the light stays as it is (a preset chosen as impossible).
std::optional<TTrafficLight> TrafficLightFor(const TTrafficLightInput& in);

// ---- Captions and status texts -------------------------------------------------------

// progress scaled 0..65536 to a percentage.
double PercentOf(std::int64_t scaled);
std::string ConversionCaption(double percent); // "QuivandaDVD - 12.5%"
std::string MenuCaption(double percent);       // "QuivandaDVD - Menu 12.5%"
std::string BuildingTrayHint(const std::string& project_name, double percent);
std::string MenuTrayHint(const std::string& project_name, double percent);
// The tray hint while a burn writes its disc.
std::string BurningTrayHint(double percent);
// Whether a log line (English or in the language shown) is the one a conversion ends with:
// completed, failed or cancelled after its time.
bool IsConversionEndLine(const std::string& text);
// The action text while a menu scene renders; page = the scene's kind index + 1.
std::string MenuSceneText(EMenuStyle style, int kind_index);
std::string PauseCaption(bool paused);
// The status line while a menu encodes: the frame shown 1-based, the rates with three
// significant digits.
std::string MenuEncodingDetails(int current_frame, int total_frames, double fps, double video_load,
                                double audio_load);

// ---- Log panel -----------------------------------------------------------------------

struct TRgb
{
  int r = 0, g = 0, b = 0;
  bool operator==(const TRgb&) const = default;
};
// The cell background of an entry of this kind; nothing for the window colour.
std::optional<TRgb> LogKindBackground(int kind);
// Warnings, errors and critical entries bring the log panel up.
bool LogKindShowsPanel(int kind);
// Width of the description column.
int LogDescriptionWidth(int view_width, int when_width);
// The client size the form grows to (at least) when an entry shows the log panel docked at
// the top or bottom (vertical) or at a side.
int LogPanelMinClientHeight(int panel_default_size, int status_bar_height, int menu_bar_height);
int LogPanelMinClientWidth(int panel_default_size);

// ---- Layout minima -------------------------------------------------------------------

enum class TDockSide
{
  Floating,
  Top,
  Bottom,
  Left,
  Right
};
struct TPanelPlace
{
  bool visible = false;
  TDockSide side = TDockSide::Floating;
  int width = 0, height = 0;
};
// Form height (width) needed to keep the segment window at its minimum client size with the
// panels docked at the top or bottom (left or right).
int MinFormHeight(int frame_extra_height, int segments_min_height, const TPanelPlace& preview,
                  const TPanelPlace& log, const TPanelPlace& menu_bar);
int MinFormWidth(int frame_extra_width, int segments_min_width, const TPanelPlace& preview,
                 const TPanelPlace& log, const TPanelPlace& menu_bar);

// ---- Docked panels' maximum sizes ----------------------------------------------------

inline constexpr int kNoPanelMaximum = -1;
// The maximum size across the docks of one orientation (widths for the left and right docks,
// heights for the top and bottom ones) of each panel docked there; kNoPanelMaximum for a
// panel that is not. space: the form's client size minus the segment window's minimum (and
// minus the menu bar when it is docked there too). With both panels there, the free space is
// shared: at the sides the preview takes at most half, at the top and bottom the log does,
// and the other one the rest beside the first one's default size.
struct TPanelSize
{
  bool docked_here = false;
  int minimum = 0;
  int default_size = 0;
};
struct TPanelMaxima
{
  int preview = kNoPanelMaximum;
  int log = kNoPanelMaximum;
  bool operator==(const TPanelMaxima&) const = default;
};
TPanelMaxima DockedPanelMaxima(int space, const TPanelSize& preview, const TPanelSize& log, bool vertical);

} // namespace qv
