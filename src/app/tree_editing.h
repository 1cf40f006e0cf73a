#pragma once
// What the user's edits of the project tree do to the project, without any widget: moving
// and removing titlesets, removing chapters, the effect of a check box, what a drop on the
// tree means, and the captions of the tree's actions.
#include "app/project_tree.h"
#include "foundation/extension_registry.h"

#include <string>
#include <utility>
#include <vector>

namespace qv {

class TLumveroSettings;

// ---- Titlesets -----------------------------------------------------------------------

// Moves titleset `from` to position `to`; every title-menu entry then carries its
// titleset's position. False (nothing changed) unless both are valid and differ.
bool MoveTitleset(Tinput_titlesets& project, int from, int to);

// Where a drop lands relative to the node under it.
enum class TDropPosition
{
  Above,
  On,
  Below,
  Viewport // over no node
};
enum class TAttachMode
{
  None,
  InsertBefore,
  InsertAfter
};
// The attach mode of a drop (the drop node is replaced by its level-0 node, which makes a
// drop below a child "after" its titleset).
TAttachMode AttachModeFor(TDropPosition pos, int drop_node_level);

// The moves (from, to) that a drag of the selected titlesets (positions in tree order) onto
// the titleset at `drop_position` makes, in the order they run.
std::vector<std::pair<int, int>> TitlesetDragMoves(const std::vector<int>& selected, int drop_position,
                                                   TDropPosition where, int titleset_count);

// Removes the titlesets at these positions (any order); a project left without titlesets
// is cleared as a whole. The number removed.
int RemoveTitlesets(Tinput_titlesets& project, std::vector<int> positions);

// Removes chapters, each from its own titleset (a selection may span titlesets). The first
// chapter of a titleset is where it starts and stays. The number removed.
struct TChapterRef
{
  Tinput_titleset* titleset = nullptr;
  int index = -1;
};
int RemoveChapters(std::vector<TChapterRef> chapters);
// The chapters the selected tree nodes stand for (chapter rows only).
std::vector<TChapterRef> SelectedChapters(const std::vector<const TreeNode*>& nodes);

// ---- Check boxes -----------------------------------------------------------------------

// What a check change leaves for the window to do once the project took it.
enum class TCheckFollowUp
{
  None,
  Refused,         // the box may not change; nothing was done
  Repaint,         // the project changed: read the tree again
  RefreshStreams,  // a source stream was switched: the titleset's stream nodes change
  StartEdit,       // the node opens its in-place editor
  EditTextStyles,  // the text-style editor opens (template or subtitle file styles)
  VideoParameters, // the resize dialog opens for the titleset
};
TCheckFollowUp ApplyCheckChange(const TreeNode& node, bool checked, bool converting);

// A double click on an enabled play option clears a checked box; it never sets one.
bool DoubleClickClearsOption(const TreeNode& node, Tinput_titlesets& project);

// ---- In-place editing ----------------------------------------------------------------------

enum class TEditStart
{
  No,
  Yes,
  ResizeDialog, // the resulting-video group opens the resize dialog instead
  TextStyles,   // the text-style editor opens instead (template or subtitle file styles)
};
// Whether a node opens its in-place editor.
TEditStart MayEditNode(const TreeNode& node, bool converting);

// ---- Drops from outside ------------------------------------------------------------------

enum class TDropEffect
{
  None,
  Copy,
  Move
};
struct TDropDescription
{
  TDropEffect effect = TDropEffect::None;
  std::string text; // with %1 filled in
};
// root_index: the level-0 index of the titleset under the point, -1 over no node, -2 over a
// node that takes no files (the options node and its children).
TDropDescription DropDescriptionFor(bool converting, bool shift, int root_index,
                                    const std::string& app_title);

// A plain drop: the subtitle files join the titleset dropped on (when there is one); the
// others are added as titlesets. A merge drop (Shift) ignores subtitle files.
struct TDropSplit
{
  std::vector<std::string> subtitles;
  std::vector<std::string> others;
};
TDropSplit SplitDroppedFiles(std::vector<std::string> files, bool onto_titleset, bool merge);

// ---- Actions ----------------------------------------------------------------------------

bool UpEnabled(bool converting, const TreeNode* first_selected);
bool DownEnabled(bool converting, const TreeNode* last_selected, int root_count);
bool RemoveSegmentEnabled(bool converting, const TreeNode* first_selected);
// Whether the node under the context menu carries a chapter that may be removed.
bool RemoveChapterEnabled(bool converting, const TreeNode* node);

struct TActionText
{
  std::string caption;
  std::string hint;
};
// The output-stream group a node belongs to: TNK_AUDIO, TNK_SUBTITLE, or -1.
int OutputGroupOf(const TreeNode* node);
// "Add audio" / "Add subtitle"; enabled when the node belongs to an output-stream group.
bool AddStreamEnabled(bool converting, const TreeNode* node);
TActionText AddStreamText(int group);
bool RemoveStreamEnabled(bool converting, const TreeNode* node);
TActionText RemoveStreamText(int group);
std::string PlayAudioCaption(bool playing);

// Whether the audio preview can play something of the node: a source's audio stream, or an
// output audio stream fed by a source.
bool NodeHasAudio(const TreeNode& node);

// The context menu a node shows.
enum class TTreeMenu
{
  None,
  ConvPriority,      // while a run goes on
  ConvPriorityAudio, // while a run goes on, on a row the audio preview plays
  Segments,
  StreamGroup, // stream actions without edit and play
  AudioOutput, // stream actions with edit and play
  SubtitleOutput,
  Chapters,
  VideoSettings,
  InputAudio,
};
// converting: a run goes on (a conversion or a burn), and the tree takes no edit.
TTreeMenu ContextMenuFor(const TreeNode* node, bool converting);

// ---- Open dialogs ------------------------------------------------------------------------

// Media kinds of the open dialogs: 0 picture, 1 video, 2 audio, 4 subtitle.
void BuildExtensionFilter(TExtensionFilter& filter);
// The key under which an open dialog of these kinds remembers its folder ("aud", "vid",
// "sub", "img" in that order).
std::string PromptFolderKey(const TExtensionTypes& kinds);
// The folder an open dialog starts in: `folder` when it exists, else the one remembered
// for the kinds (when folders are remembered), else the default path.
std::string PromptStartFolder(TLumveroSettings& settings, const TExtensionTypes& kinds,
                              const std::string& folder);
// Remembers the chosen file's folder for the kinds and saves the settings (when folders are
// remembered).
void RememberPromptFolder(TLumveroSettings& settings, const TExtensionTypes& kinds,
                          const std::string& chosen_file);
// The filter list of a Qt open dialog for these kinds ("name (*.a *.b);;..."): the
// supported files of those kinds first, then each group, then any file.
std::string OpenDialogFilter(const TExtensionFilter& filter, const TExtensionTypes& kinds);

} // namespace qv
