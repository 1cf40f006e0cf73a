#pragma once
// The project tree's in-place editors without any widget: which editor serves which line,
// how each editor reads its value from the project, turns typed text into a value, and
// writes the value back. The widgets only show these values and hand back the user's.
#include "app/project_tree.h"
#include "foundation/iso639.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TLumveroSettings;

enum class TreeEditorKind : int
{
  None,
  GlobalText,       // level-0 line: page titles of the title menu or of a titleset's root menu
  DiscName,         // the disc name line
  TemplateSelector, // the menu template line
  CustomizerText,   // a text item of a menu, or a chapter's text
  CustomizerAVS,    // a picture, video or audio item of a menu
  VideoProcessing,  // resolution, standard, aspect ratio or resize method of a titleset
  OutStreamText,    // the menu button text of an output stream
  OutAudio,         // language, format, level and default flag of an output audio stream
  OutSubtitle,      // language and default flag of an output subtitle stream
  ChapterEntry,     // a chapter's start time
  StreamDelay,      // a source stream's time offset
};

// The editor for a node; None when the line has no in-place editor.
TreeEditorKind TreeEditorFor(const TreeNode& node);

// ---- Word jumps of the text editors (Ctrl+Left / Ctrl+Right) ---------------------

bool IsWordDelimiter(char c);
// The caret after a jump; the caret lands just before a delimiter or at an end.
int WordJumpLeft(std::string_view text, int caret);
int WordJumpRight(std::string_view text, int caret);

// ---- Chapter start (whole seconds) -----------------------------------------------

inline constexpr int kChapterMinSeconds = 15;
inline constexpr int kChapterStepSeconds = 15;
// "%.2d:%.2d" of total minutes and seconds; minutes may exceed 59.
std::string ChapterSecondsText(int seconds);
// Minutes and seconds split at the first ":" (else ",", else ".", else "'"); no separator
// means minutes. False when the value is below the minimum.
bool ChapterTextToSeconds(std::string_view text, int& seconds);
// The value the editor starts with for a chapter.
int ChapterEditStartValue(const Tchapter& chapter);
// Moves the chapter at `index` to `seconds` when the user changed the value shown at the
// start (an untouched editor never moves a chapter); re-sorts the collection. Answers the
// chapter's index afterwards.
int ApplyChapterEdit(TChapter_collection& chapters, int index, int start_value, int seconds);

// ---- Source stream offset (milliseconds) ----------------------------------------

inline constexpr int kStreamDelayLimitMs = 30000;
inline constexpr int kStreamDelayStepMs = 100;
// The stream's total offset (its own start offset plus the user's delay), clamped.
int StreamDelayStartValue(const TBase_stream& stream);
// Stores a changed total offset as the user's delay; false when nothing changed.
bool ApplyStreamDelay(TBase_stream& stream, int start_value, int milliseconds);

// ---- Output audio stream --------------------------------------------------------

// The level box's entries and their values.
std::vector<std::string> AudioLevelItems();
inline constexpr int kAudioLevelWarning = 90;
// The level read from the box: a chosen entry, a text equal to an entry, or the number
// at the start of the text (0 when none).
int AudioLevelFromBox(int entry, std::string_view text);
struct AudioLevelShown
{
  int entry = -1; // -1 when the text stands alone
  std::string text;
  bool warning = false; // shown on light red with the loudness note
};
AudioLevelShown AudioLevelToBox(int level);
inline constexpr unsigned kLoudLevelColor = 0xFF9898; // red 255, green 152, blue 152
std::vector<std::string> AudioFormatItems();

// ---- Languages ------------------------------------------------------------------

struct LanguageBoxItem
{
  std::string text; // native name, " (", two-letter code, ")"
  PISO639_Table row;
};
// Every language of the table, sorted by its text.
const std::vector<LanguageBoxItem>& LanguageBoxItems();
// The entry of a stored language code; -1 when the code is in no entry.
int LanguageBoxIndex(std::string_view code);
// The row named by a box text: the first row whose native name occurs in the text, else the
// row whose name in the program's language and code the text is; "Unspecified" when none.
PISO639_Table LanguageFromBoxText(std::string_view text);
// What a list shows for a language it lists as `listed`: its own name when the machine can
// draw it (can_draw), else its name in the program's language, so that no name shows as
// empty boxes.
std::string DrawableLanguageText(const std::string& listed, PISO639_Table row,
                                 const std::function<bool(const std::string&)>& can_draw);

struct OutAudioChoice
{
  std::string language_text;
  int format = 0; // entry of the format box, -1 for none
  int level = 0;
  bool default_stream = false;
};
OutAudioChoice OutAudioChoiceOf(const Tbase_output_stream& stream);
void ApplyOutAudioChoice(Tbase_output_stream& stream, const OutAudioChoice& choice);
void ApplyOutSubtitleChoice(Tbase_output_stream& stream, std::string_view language_text, bool default_stream);

// The menu button text of an output stream; an unchanged text keeps the user flag as it was.
void ApplyButtonText(Tbase_output_stream& stream, const std::string& text);
void ResetButtonText(Tbase_output_stream& stream);

// ---- Titleset video lines -------------------------------------------------------

struct VideoChoice
{
  std::vector<std::string> items;
  int selected = -1;
  bool resize_button = false;
};
// The choice for a video line (resolution, standard, aspect, or a resize entry); no items
// when the node is no such line.
VideoChoice VideoChoiceFor(const TreeNode& node);
// Writes the chosen entry; nothing when none is chosen. Standard and aspect go to every
// titleset when the settings keep them constant. True when anything was written.
bool ApplyVideoChoice(const TreeNode& node, int selected, const TLumveroSettings& settings);

// ---- Level-0 page titles and the disc name --------------------------------------

// The page-title texts a level-0 line edits: the project's title-menu titles, or the
// titleset's title-menu entry and root-menu titles. Empty refuses the edit.
std::vector<TMenu_customizer*> GlobalTextSnaps(const TreeNode& node);
std::string GlobalTextOf(const TreeNode& node);
// Writes the text to every item (and to the disc name on the options line).
void ApplyGlobalText(const TreeNode& node, const std::string& text);
void ApplyDiscName(Tinput_titlesets& project, const std::string& text);

// ---- Menu template -----------------------------------------------------------------

// The template box: the templates' names in list order, and the entry of a name (the
// first entry when the name is not in the list, -1 for an empty name).
std::vector<std::string> TemplateBoxItems(const TMenu_Templates& templates);
int TemplateBoxSelection(const TMenu_Templates& templates, const std::string& name);
// Puts template `index` on the project and dresses every titleset's menus for it; nothing
// for an index outside the list or for the template already in use. True when applied.
bool ApplyTemplateChoice(Tinput_titlesets& project, const TMenu_Templates& templates, int index,
                         TLumveroSettings& settings);

// ---- Menu items: pictures, video and audio ---------------------------------------

// The kind box of a picture, video or audio item: in the title menu there is no clip of
// the conversion to choose.
std::vector<std::string> ThumbnailKindItems(bool title_menu, EGraphicType gfx);
Esnap_action ThumbnailKindAction(int entry, bool title_menu);
// A replace shows the custom-file entry only when the item's file exists (not a folder).
int ThumbnailKindEntry(Esnap_action action, bool title_menu, bool file_exists);
// The entry that opens the browse prompt.
int ThumbnailCustomFileEntry(bool title_menu);
// The opacity (or volume) hint for the item's kind; empty for none.
std::string ThumbnailOpacityHint(EGraphicType gfx);
// Whether the file, start and opacity controls are enabled for a kind.
bool ThumbnailFileEnabled(Esnap_action action);

struct ThumbnailSettings
{
  bool title_menu = false;
  int kind_entry = 0;
  std::string file;
  std::string start_text; // the start time as typed time text
  int opacity = 100;      // 0..100
};
ThumbnailSettings ThumbnailSettingsOf(const TMenu_customizer& snap);
// Writes the frame's choice: the kind always, the rest only for a replace. An unreadable
// start stores 0; an opacity text that is no number keeps the old opacity. With
// `associate_audio` the linked audio item takes the same file and start. A picture file the
// program cannot draw changes nothing: the answer is the user's message, empty when applied.
std::string ApplyThumbnailSettings(TMenu_customizer& snap, TMenu_customizer* audio, bool associate_audio,
                                   const ThumbnailSettings& choice, std::string_view opacity_text);
// Whether a file chosen for a menu item is a video that carries audio too (the user may
// then use that audio in the menu); false for anything that cannot be opened.
bool VideoFileHasAudio(const std::string& file_name);
// The audio item that goes with a page's background video: same collection and menu
// style, at the audio bullet; nil when there is none.
TMenu_customizer* AssociatedAudio(const TMenu_customizer& snap);

// ---- Menu items: texts ------------------------------------------------------------

std::string SnapTextStyle(const TMenu_customizer& snap);
std::vector<std::string> StyleNames(const TTypeSettingList& styles);
// Whether the text in that style fits the item's zone.
bool SnapTextFits(TMenu_customizer& snap, TTypeSettingList& styles, const std::string& text,
                  const std::string& style);
// Writes text and style; re-fits every menu text of the project when the styles were
// edited, else only this item.
void ApplySnapText(TMenu_customizer& snap, Tinput_titlesets& project, const std::string& text,
                   const std::string& style, bool styles_changed);
// After an edit of a line with children, every menu of the collection gets the item.
void CopyToAllMenusIfGrouped(const TreeNode& node, TMenu_customizer* snap);

} // namespace qv
