#pragma once
// The rules behind the settings dialog's controls: how a setting shows in a box and how the
// box's entry or typed text reads back, without any widget. The dialog edits a working copy
// of the settings; CopySettings makes it and writes it back on OK.
#include "foundation/iso639.h"
#include "picture/scaler.h"
#include "project/image_processing.h"
#include "project/settings.h"
#include "project/stored_ranges.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Page indexes of the dialog's page control (the page the window asks for).
enum TSettingsPage : int
{
  SP_GENERAL,
  SP_LANGUAGE,
  SP_CHAPTERS,
  SP_AUTHORING,
  SP_TV_FORMAT,
  SP_BURNING,
  SP_SUBTITLES,
  SP_AUDIO,
  SP_ENCODING,
  SP_IMG_PROCESSING,
  SP_SOUND_EVENTS,
  SP_PAGE_COUNT
};

// ---- working copy -------------------------------------------------------------------------

// Every published value of from (nested objects and lists included) into to, through the
// setters, so that to's Changed tells whether anything differed. Silent and the run's drive
// address travel along; the sound player and its events do not.
void CopySettings(TLumveroSettings& from, TLumveroSettings& to);
// A new object over the same store and program folder holding the same values.
std::unique_ptr<TLumveroSettings> CloneSettings(TLumveroSettings& from);
// OK keeps what the user left alone: every value (nested objects included, lists aside) that
// the controls read now (read) as they read it when they were shown (shown) takes the value
// the dialog was opened with (opened) again. A control that cannot show its value exactly
// (a speed written "x8", a level past 100, a language code the list names otherwise) so
// changes nothing unless the user changes it.
void KeepUntouchedValues(Persistent& read, Persistent& shown, Persistent& opened);

// ---- audio level box ----------------------------------------------------------------------

// Levels of the first four entries; the fifth entry is the custom value.
inline constexpr int kAudBoostLevels[4] = {0, 45, 67, 89};
inline constexpr int kAudBoostCustomEntry = 4;
inline constexpr int kAudBoostLoud = 90;
// The box's colour while the level is loud (0x00BBGGRR, a light red).
inline constexpr std::uint32_t kAudBoostLoudColor = 10000639;

struct TAudBoostView
{
  int entry = 0;    // -1: the box is editable and shows text
  std::string text; // the custom level as text ("50 %")
  bool loud = false;
};
TAudBoostView AudBoostView(int level);
// entries: the box's texts (a typed text equal to one of the first four gives its level).
int AudBoostRead(int entry, const std::string& text, const std::vector<std::string>& entries);
// Up and Down on the box: one step within 0..100.
int AudBoostStep(int level, int delta);

// ---- target size box ----------------------------------------------------------------------

struct TTargetSizeView
{
  int entry = -1;   // -1: no entry, the text is shown
  std::string text; // "3000 MB"
};
TTargetSizeView TargetSizeView(int mb);
// entries: the box's three texts (DVD-5, DVD-9, custom).
int TargetSizeRead(const std::string& text, const std::vector<std::string>& entries);

// ---- minute:second spins ------------------------------------------------------------------

inline constexpr int kChapSpinMin = 15;
inline constexpr int kMinSegmentSpinMin = 0;
inline constexpr int kChapSpinMax = 86400;
inline constexpr int kChapSpinStep = 15;
std::int64_t SpinSecondsToMs(double seconds);
int MsToSpinSeconds(std::int64_t ms);
std::string SpinSecondsText(int seconds);
int SpinTextSeconds(const std::string& text);
// A typed value below the spin's minimum is refused (the spin keeps its value).
bool SpinTextAccepted(const std::string& text, int minimum);

// ---- list boxes with a rule of their own ---------------------------------------------------

EOutputResolutionMode ResolutionOfEntry(int entry);
int ResolutionEntry(EOutputResolutionMode mode);
TVideoEncoderPreset PresetOfEntry(int entry);
// None: a preset the box does not list leaves the selection as it is.
std::optional<int> PresetEntry(TVideoEncoderPreset preset);
EImgDeinterleaveMethod DeinterleaveOfEntry(int entry);
int DeinterleaveEntry(EImgDeinterleaveMethod method);
TMenuTextRedux TextReductionOfEntry(int entry);

// The scalers whose provider is present, in table order; each entry holds its scaler, so a
// missing provider in the middle of the table shifts no value.
struct TScalerEntry
{
  std::string name;
  EScaler scaler;
};
std::vector<TScalerEntry> AvailableScalerEntries();
EScaler ScalerOfEntry(const std::vector<TScalerEntry>& entries, int entry);
// A scaler the list lacks is replaced by its built-in alternative; still missing: entry 0.
int ScalerEntry(const std::vector<TScalerEntry>& entries, int scaler);

// Language boxes: the ISO 639 table sorted, native name with its two-letter code.
std::vector<TIso639ListItem> LanguageEntries();
std::string LanguageCodeOfEntry(const std::vector<TIso639ListItem>& entries, int entry);
int LanguageEntry(const std::vector<TIso639ListItem>& entries, const std::string& code);

// ---- writers and speeds -------------------------------------------------------------------

inline constexpr char kImageWriter = '@';
// Letters of the writer list, in list order ('@' for the image destination).
char WriterOfEntry(const std::vector<char>& letters, int entry);
// drives: the computer's optical drives. No writer chosen yet, or none to choose from: the
// first drive. A writer that is none of the computer's drives (one unplugged): -1, so that
// nothing is chosen for the user.
int WriterEntry(const std::vector<char>& letters, char writer, const std::vector<char>& drives);

const std::vector<std::string>& BurnSpeedCaptions();
std::string SpeedOfEntry(const std::vector<std::string>& captions, int entry);
// The entry of a stored speed: the caption of the same speed however it is written ("x8",
// "8x" and "8 X" are one choice, "max" is "Max"); -1 when the text names none of them.
int SpeedEntry(const std::vector<std::string>& captions, const std::string& speed);

// What the writer list's selection shows: the speed list, or the image folder hint.
struct TWriterListView
{
  bool speed_visible = false;
  bool iso_hint = false;
};
TWriterListView WriterListView(bool has_image_entry, int selected);

// ---- general and sound pages --------------------------------------------------------------

// The working folder as typed, stored without one trailing separator.
std::string NormaliseWorkingFolder(std::string folder);
// The core spin's value for the number of usable processors.
int CoreSpinValue(int stored, int max_threads);
// A play button is live while sounds are on and its event has a file.
bool PlayButtonEnabled(bool last_enable, const std::string& file);
// Up and Down on the sound edits: the previous or next of the five, round the end.
int NextSoundEdit(int current, int delta);

} // namespace qv
