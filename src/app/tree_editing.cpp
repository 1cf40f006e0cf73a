/*
 * Decides what the project tree lets the user do: moving and removing titlesets and chapters,
 * ticking boxes, editing in place, dropping files, and which actions and menus apply to a node.
 * The functions keep no state of their own; they read a node's role, level, row and data pointers.
 * Simple changes are written straight into the project, while anything that needs a window comes
 * back as an enum value for the caller to act on. The last part builds the table of file
 * extensions, turns it into a dialog filter and picks or remembers the dialog's folder under a key
 * made from the file kinds.
 */
#include "app/tree_editing.h"

#include "app/media_rules.h"
#include "foundation/log.h"
#include "foundation/standard_folders.h"
#include "foundation/utils.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

namespace qv {

// ---- Titlesets -----------------------------------------------------------------------

bool MoveTitleset(Tinput_titlesets& project, int from, int to)
{
  // Both places must exist and differ, otherwise nothing is touched and the caller gets false.
  const int n = project.Count();
  if (from == to || from < 0 || to < 0 || from >= n || to >= n) return false;
  project.Segment(from)->SetIndex(to);
  // The menus number the titlesets by their place.
  for (int i = 0; i < n; ++i)
    if (Tinput_titleset* ts = project.Segment(i); ts && ts->title_menu) ts->title_menu->param = i;
  return true;
}

TAttachMode AttachModeFor(TDropPosition pos, int drop_node_level)
{
  switch (pos) {
  case TDropPosition::Viewport:
    return TAttachMode::None;
  case TDropPosition::Above:
    // Above a child the drop still lands after its titleset.
    return drop_node_level > 0 ? TAttachMode::InsertAfter : TAttachMode::InsertBefore;
  default:
    return TAttachMode::InsertAfter;
  }
}

// The pairs must be applied in the order given, since each start index already allows for the
// moves before it. The selection is expected in ascending order.
std::vector<std::pair<int, int>> TitlesetDragMoves(const std::vector<int>& selected, int drop_position,
                                                   TDropPosition where, int titleset_count)
{
  std::vector<std::pair<int, int>> moves;
  if (titleset_count <= 0 || where == TDropPosition::Viewport) return moves;
  int target = where == TDropPosition::Above ? drop_position - 1 : drop_position;
  // Dropping above the first place gives -1 and a drop below the end can pass the last index; both
  // are pulled back into the valid range.
  target = std::clamp(target, 0, titleset_count - 1);
  for (std::size_t j = 0; j < selected.size(); ++j) {
    int from = selected[j];
    if (from < 0 || from >= titleset_count) continue;
    // Each titleset moved from before the target pulled the later ones down by one.
    if (from < target) from -= int(j);
    moves.emplace_back(from, target);
  }
  return moves;
}

int RemoveTitlesets(Tinput_titlesets& project, std::vector<int> positions)
{
  // Deleting from the highest place down keeps the lower places valid. Duplicates go first, or a
  // repeated number would delete the titleset that had moved up into the gap. Positions {1, 3, 1}
  // of four titlesets delete 3, then 1, and return 2.
  std::sort(positions.begin(), positions.end(), std::greater<>());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  int removed = 0;
  for (int p : positions)
    if (p >= 0 && p < project.Count()) {
      project.Delete(p);
      ++removed;
    }
  // Runs only when this call removed the last titleset; a project that was empty before is left
  // alone.
  if (removed > 0 && project.Count() == 0) project.ClearProject();
  return removed;
}

int RemoveChapters(std::vector<TChapterRef> chapters)
{
  // Per titleset from the last chapter to the first, so that the indexes still hold.
  std::map<Tinput_titleset*, std::vector<int>> by_titleset;
  // Chapter 0 is skipped along with references that have no titleset, so a titleset keeps its
  // first chapter whatever was selected.
  for (const TChapterRef& c : chapters)
    if (c.titleset && c.index > 0) by_titleset[c.titleset].push_back(c.index);
  int removed = 0;
  for (auto& [ts, indexes] : by_titleset) {
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    // A chapter can be selected more than once; without this the second delete would hit its
    // successor.
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (int i : indexes)
      if (i < ts->Chapters.Count()) {
        ts->Chapters.Delete(i);
        ++removed;
      }
  }
  return removed;
}

// The references hold the chapter's index at this moment, so they have to be used before chapters
// are added or removed. Nodes of other roles, and nulls, are passed over.
std::vector<TChapterRef> SelectedChapters(const std::vector<const TreeNode*>& nodes)
{
  std::vector<TChapterRef> refs;
  for (const TreeNode* n : nodes)
    if (n && n->role == TreeNodeRole::Chapter && n->data.titleSet && n->data.chapter)
      refs.push_back({n->data.titleSet, n->data.chapter->Index()});
  return refs;
}

// ---- Check boxes -----------------------------------------------------------------------

namespace {

// Returns the address of the project's own flag, so a write through it changes the project
// directly. Null means that the row is no play option.
bool* PlayOption(Tinput_titlesets& p, int kind)
{
  switch (kind) {
  case MNK_AUTO_PLAY:
    return &p.auto_play;
  case MNK_LOOP:
    return &p.loop_playback;
  case MNK_SEQUENTIAL:
    return &p.sequential_play;
  case MNK_SKIP_ROOT:
    return &p.direct_tt_play;
  case MNK_RETURN_TITLE:
    return &p.title_menu_return;
  case MNK_TITLE_IF_NEED:
    return &p.title_menu_if_need;
  default:
    return nullptr;
  }
}

bool UnderTitleset(const TreeNode& node)
{
  const TreeNode* root = GetRootNode(&node);
  return root && root->role == TreeNodeRole::Titleset;
}

} // namespace

// Refused means the box may not change, None that there is nothing more to do. The new value is
// stored for play options, deinterlacing and streams; for the rows that open an editor or a
// dialog, checked is not used and the follow-up alone is returned. The node itself is const, so
// its own check mark is not set here.
TCheckFollowUp ApplyCheckChange(const TreeNode& node, bool checked, bool converting)
{
  if (converting || !MayChangeCheck(node, converting)) return TCheckFollowUp::Refused;
  if (node.disabled) return TCheckFollowUp::None;

  if (node.role == TreeNodeRole::OptionsChild) {
    // These rows hold a text or a choice rather than a flag, so ticking them leads to the editor.
    if (node.kind == MNK_DISC_NAME || node.kind == MNK_TEMPLATE) return TCheckFollowUp::StartEdit;
    if (node.kind == MNK_TEXT_STYLES) return TCheckFollowUp::EditTextStyles;
    if (!node.data.Full_DVD) return TCheckFollowUp::None;
    if (bool* option = PlayOption(*node.data.Full_DVD, node.kind)) {
      *option = checked;
      return TCheckFollowUp::Repaint;
    }
    return TCheckFollowUp::None;
  }
  // From here on the rows belong to a titleset, and the level decides which set of roles counts.
  if (!UnderTitleset(node)) return TCheckFollowUp::None;
  Tinput_titleset* ts = node.data.titleSet;

  if (node.level == 2) {
    switch (node.role) {
    case TreeNodeRole::EntryText:
    case TreeNodeRole::EntryThumbnail:
    case TreeNodeRole::OutputStream:
      return TCheckFollowUp::StartEdit;
    case TreeNodeRole::Customizer:
      return node.index < 5 ? TCheckFollowUp::StartEdit : TCheckFollowUp::None;
    case TreeNodeRole::VideoRow:
      if (node.row <= 2) return TCheckFollowUp::StartEdit;
      if (node.row == 3) return TCheckFollowUp::VideoParameters;
      if (node.row == 4 && ts) {
        // The row's box stands for all its entries.
        for (int i = 0; i < ts->img_processings.Count(); ++i)
          if (TImageProcessing* p = ts->img_processings.processors(i))
            p->deinterleave_method = checked ? IDM_FFMPEG : IDM_NONE;
        return TCheckFollowUp::Repaint;
      }
      return TCheckFollowUp::None;
    default:
      return TCheckFollowUp::None;
    }
  }
  if (node.level == 3) {
    switch (node.role) {
    case TreeNodeRole::OutputThumbLabel:
    case TreeNodeRole::ResizeEntry:
      return TCheckFollowUp::StartEdit;
    case TreeNodeRole::ChapterText:
    case TreeNodeRole::ChapterThumbnail:
      return node.index < 3 ? TCheckFollowUp::StartEdit : TCheckFollowUp::None;
    case TreeNodeRole::DeinterlaceEntry:
      // The condition covers both the titleset pointer and the index, so a row without a titleset
      // or with an index past the end yields null and changes nothing.
      if (TImageProcessing* p = ts && node.index < ts->img_processings.Count()
                                    ? ts->img_processings.processors(node.index)
                                    : nullptr) {
        p->deinterleave_method = checked ? IDM_FFMPEG : IDM_NONE;
        return TCheckFollowUp::Repaint;
      }
      return TCheckFollowUp::None;
    case TreeNodeRole::InfoRow:
      if (node.row == 4) return TCheckFollowUp::EditTextStyles;
      // Rows from 100 on stand for input streams. The streams are refreshed only if
      // Enable_by_input() reports true; otherwise the tree stays as it is.
      if (node.row >= 100 && ts && node.data.input_Stream)
        return ts->Enable_by_input(node.data.input_Stream, checked) ? TCheckFollowUp::RefreshStreams
                                                                    : TCheckFollowUp::None;
      return TCheckFollowUp::None;
    default:
      return TCheckFollowUp::None;
    }
  }
  return TCheckFollowUp::None;
}

// Works in one direction: it clears an option that is on and returns false for one that is off, so
// a double click cannot switch anything on. The flag is looked up in the project passed in, not
// through the node's own pointer.
bool DoubleClickClearsOption(const TreeNode& node, Tinput_titlesets& project)
{
  if (node.role != TreeNodeRole::OptionsChild || node.disabled) return false;
  bool* option = PlayOption(project, node.kind);
  if (!option || !node.checked) return false;
  *option = false;
  return true;
}

// ---- In-place editing ----------------------------------------------------------------------

TEditStart MayEditNode(const TreeNode& node, bool converting)
{
  if (converting) return TEditStart::No;
  if (node.level == 0) return TEditStart::Yes;
  const TreeNode* root = GetRootNode(&node);
  const bool options = root && root->role == TreeNodeRole::Options;
  if (node.level == 1) {
    // Of the group rows in a titleset just the video group reacts, and it opens the resize dialog
    // instead of a text editor.
    if (node.role == TreeNodeRole::TitlesetGroup)
      return node.kind == TNK_VIDEO ? TEditStart::ResizeDialog : TEditStart::No;
    if (node.kind == MNK_DISC_NAME || node.kind == MNK_TEMPLATE) return TEditStart::Yes;
    return node.kind == MNK_TEXT_STYLES ? TEditStart::TextStyles : TEditStart::No;
  }
  // The condition covers both tests before the "?": under the options, a second-level row can be
  // edited only if it is a Customizer, and deeper rows can be edited whatever their role.
  if (options)
    return node.level == 2 && node.role != TreeNodeRole::Customizer ? TEditStart::No : TEditStart::Yes;
  if (node.level == 2) {
    switch (node.role) {
    case TreeNodeRole::EntryText:
    case TreeNodeRole::EntryThumbnail:
    case TreeNodeRole::OutputStream:
    case TreeNodeRole::Customizer:
      return TEditStart::Yes;
    case TreeNodeRole::Chapter:
      return node.index > 0 ? TEditStart::Yes : TEditStart::No; // the first chapter stays at 0
    case TreeNodeRole::VideoRow:
      // The same limit as in ApplyCheckChange(), where ticking rows up to 2 starts the edit; the
      // two have to stay in step.
      return node.row <= 2 ? TEditStart::Yes : TEditStart::No;
    default:
      return TEditStart::No;
    }
  }
  if (node.level == 3) {
    switch (node.role) {
    case TreeNodeRole::OutputThumbLabel:
    case TreeNodeRole::ChapterText:
    case TreeNodeRole::ChapterThumbnail:
    case TreeNodeRole::Customizer:
    case TreeNodeRole::ResizeEntry:
      return TEditStart::Yes;
    case TreeNodeRole::InfoRow: {
      if (node.row == 4) {
        // The styles can be edited only for a file that has at least one. The cast gives null for
        // a missing file or another kind of file, and that ends in No as well.
        const auto* file = dynamic_cast<const Tinput_file*>(node.data.input_File);
        return file && file->TypeSettings.Count() > 0 ? TEditStart::TextStyles : TEditStart::No;
      }
      const TBase_stream* s = node.data.input_Stream;
      return node.row >= 100 && s && !s->Unsupported ? TEditStart::Yes : TEditStart::No;
    }
    default:
      return TEditStart::No;
    }
  }
  return TEditStart::No;
}

// ---- Drops from outside ------------------------------------------------------------------

TDropDescription DropDescriptionFor(bool converting, bool shift, int root_index, const std::string& app_title)
{
  // Replaces the first "%1" and does not look at the inserted value again, so a title that
  // contains "%1" itself does no harm.
  auto fill = [](std::string text, const std::string& value) {
    const auto at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
  };
  // An index of -1 means no titleset under the pointer and is allowed; anything lower refuses the
  // drop.
  if (converting || root_index < -1) return {TDropEffect::None, fill("Can't add file here %1", "  ")};
  const bool over = root_index >= 0;
  // Shift turns adding into merging, which the effect shows as a move instead of a copy.
  if (shift)
    return over ? TDropDescription{TDropEffect::Move,
                                   fill("Merge Video file(s) in titleset #%1", std::to_string(root_index))}
                : TDropDescription{TDropEffect::Move,
                                   fill("Merge Video file(s) to %1 in a single titleset", app_title)};
  return over ? TDropDescription{TDropEffect::Copy,
                                 fill("Add Video file(s) after titleset #%1", std::to_string(root_index))}
              : TDropDescription{TDropEffect::Copy, fill("Add Video file(s) to %1", app_title)};
}

// Subtitles are kept only when dropped onto a titleset without merging; in the other cases they
// appear in neither list, so the caller does not learn of them. The names are sorted by plain
// character order first, which puts "part10" before "part2".
TDropSplit SplitDroppedFiles(std::vector<std::string> files, bool onto_titleset, bool merge)
{
  std::sort(files.begin(), files.end());
  TDropSplit split;
  for (auto& f : files) {
    if (!ExtensionHasKind(f, MK_SUBTITLE))
      split.others.push_back(std::move(f));
    else if (onto_titleset && !merge)
      split.subtitles.push_back(std::move(f));
  }
  return split;
}

// ---- Actions ----------------------------------------------------------------------------

bool UpEnabled(bool converting, const TreeNode* first)
{
  return !converting && first && first->role == TreeNodeRole::Titleset && first->index > 1;
}

// Takes the last selected node, where UpEnabled() takes the first, so that a block of titlesets
// stops at the end of the list. With 4 root nodes, index 3 can go no lower.
bool DownEnabled(bool converting, const TreeNode* last, int root_count)
{
  return !converting && last && last->role == TreeNodeRole::Titleset && last->index < root_count - 1;
}

bool RemoveSegmentEnabled(bool converting, const TreeNode* first)
{
  return !converting && first && first->role == TreeNodeRole::Titleset;
}

// Goes by the node's chapter, not its role, so a row below a chapter counts too when its data
// names that chapter. Index 0 is excluded, as in RemoveChapters().
bool RemoveChapterEnabled(bool converting, const TreeNode* node)
{
  return !converting && node && node->data.chapter && node->data.chapter->Index() > 0 && UnderTitleset(*node);
}

// Climbs from the node to its first-level group, so a stream row and the group row itself give the
// same answer. A null node, or a group that is neither audio nor subtitle, gives -1.
int OutputGroupOf(const TreeNode* node)
{
  for (; node; node = node->parent)
    if (node->level == 1 && node->role == TreeNodeRole::TitlesetGroup)
      return node->kind == TNK_AUDIO || node->kind == TNK_SUBTITLE ? node->kind : -1;
  return -1;
}

bool AddStreamEnabled(bool converting, const TreeNode* node)
{
  return !converting && OutputGroupOf(node) >= 0;
}

// Any group other than subtitle gets the audio wording, including -1, so the text is defined even
// while the action is disabled.
TActionText AddStreamText(int group)
{
  if (group == TNK_SUBTITLE)
    return {LocalisedText("Add subtitle"),
            LocalisedText("Click here to add an extra subtitle stream in the title")};
  return {LocalisedText("Add audio"), LocalisedText("Click here to add an extra audio stream in the title")};
}

bool RemoveStreamEnabled(bool converting, const TreeNode* node)
{
  return !converting && node && node->role == TreeNodeRole::OutputStream && node->data.OutputStream();
}

TActionText RemoveStreamText(int group)
{
  if (group == TNK_SUBTITLE)
    return {LocalisedText("Remove subtitle stream"),
            LocalisedText("Remove this subtitle stream (all the matching input will be disabled)")};
  return {LocalisedText("Remove audio stream"),
          LocalisedText("Remove this audio stream (all the matching input will be disabled)")};
}

std::string PlayAudioCaption(bool playing)
{
  return playing ? LocalisedText("Stop Audio") : LocalisedText("Play Audio");
}

// A row of file information is judged by its own input stream; for other nodes the answer comes
// from FedAudioOutput().
bool NodeHasAudio(const TreeNode& node)
{
  if (node.role == TreeNodeRole::InfoRow)
    return node.data.input_Stream && node.data.input_Stream->st_stream_type == kMediaAudio;
  return FedAudioOutput(node) != nullptr;
}

TTreeMenu ContextMenuFor(const TreeNode* node, bool converting)
{
  // The player reads the user's project, never what the run makes: it plays during a run too.
  if (converting) return node && NodeHasAudio(*node) ? TTreeMenu::ConvPriorityAudio : TTreeMenu::ConvPriority;
  if (!node || !UnderTitleset(*node)) return TTreeMenu::None;
  switch (node->role) {
  case TreeNodeRole::Titleset:
    return TTreeMenu::Segments;
  case TreeNodeRole::TitlesetGroup:
    if (node->kind == TNK_AUDIO || node->kind == TNK_SUBTITLE) return TTreeMenu::StreamGroup;
    if (node->kind == TNK_CHAPTERS) return TTreeMenu::Chapters;
    if (node->kind == TNK_VIDEO) return TTreeMenu::VideoSettings;
    return TTreeMenu::None;
  case TreeNodeRole::Chapter:
    return TTreeMenu::Chapters;
  case TreeNodeRole::OutputStream:
    // The role alone does not tell audio from subtitle, so the group above the stream decides.
    return OutputGroupOf(node) == TNK_AUDIO ? TTreeMenu::AudioOutput : TTreeMenu::SubtitleOutput;
  case TreeNodeRole::InfoRow:
    return node->row >= 100 && node->data.input_Stream &&
                   node->data.input_Stream->st_stream_type == kMediaAudio
               ? TTreeMenu::InputAudio
               : TTreeMenu::None;
  default:
    return TTreeMenu::None;
  }
}

// ---- Open dialogs ------------------------------------------------------------------------

void BuildExtensionFilter(TExtensionFilter& filter)
{
  struct Ext
  {
    const char* ext;
    std::vector<int> kinds;  // owned: a list member would outlive the array behind it
    const char* description; // null: "EXT (long name)"
  };
  struct Group
  {
    const char* caption;
    const char* long_name;
    std::vector<Ext> exts;
  };
  const Group groups[] = {
      {"AVI (Audio Video Interleave)", "Windows video", {{"avi", {1}, nullptr}}},
      {"MPEG (Motion Picture Expert Group)",
       "MPEG video",
       {{"ifo", {1}, "IFO (DVD titleset)"},
        {"vob", {1}, "VOB (DVD raw MPEG)"},
        {"ps", {1}, nullptr},
        {"ts", {1}, "TS (MPEG transport stream) - dvb-S, dvb-T"},
        {"tod", {1}, "TS (MPEG transport stream) - video camera"},
        {"mpeg", {1}, "MPEG"},
        {"mpg", {1}, nullptr},
        {"m4v", {1}, nullptr},
        {"dat", {1}, "DAT (VCD, SVCD)"},
        {"m2p", {1}, nullptr}}},
      {"High definition video",
       "High definition video",
       {{"m2ts", {1}, "M2TS (Blu-Ray)"}, {"evo", {1}, "EVO (HD-DVD)"}, {"mts", {1}, "MTS (Sony HDR)"}}},
      {"Matroska", "Matroska", {{"mkv", {1}, nullptr}}},
      {"mpeg-4, quicktime",
       "mpeg-4, quicktime",
       {{"mov", {1}, nullptr}, {"mp4", {1}, nullptr}, {"m4a", {1, 2}, nullptr}, {"3gp", {1}, nullptr}}},
      {"Windows media",
       "Windows media",
       {{"wm", {1}, nullptr}, {"wmv", {1}, nullptr}, {"asf", {1}, nullptr}}},
      {"Digital Video Recorder",
       "Digital Video Recorder",
       {{"wmr", {1}, nullptr}, {"dvr-ms", {1}, nullptr}, {"tivo", {1}, nullptr}}},
      {"X-Video", "X-Video", {{"xvid", {1}, "XVID"}, {"Divx", {1}, "DIVX"}}},
      {"AviSynth script", "AviSynth script", {{"avs", {1}, nullptr}}},
      {"Ogg vorbis & theora", "Ogg vorbis & theora", {{"ogg", {1, 2}, nullptr}, {"ogm", {1}, nullptr}}},
      {"Macromedia Flash", "Macromedia Flash", {{"flv", {1}, nullptr}, {"swf", {1}, nullptr}}},
      {"Nullsoft Video", "Nullsoft Video", {{"nsv", {1}, nullptr}}},
      {"Real media [with support DLL]",
       "Real media",
       {{"rm", {1, 2}, nullptr},
        {"ram", {1, 2}, nullptr},
        {"rv", {1}, nullptr},
        {"rmv", {1}, nullptr},
        {"rmvb", {1}, nullptr}}},
      {"Audio files", "Audio file", {}},
      {"Text-based subtitles",
       "Text-based subtitles",
       {{"srt", {4}, nullptr}, {"ssa", {4}, nullptr}, {"ass", {4}, nullptr}}},
      {"Image-based subtitles",
       "Image-based subtitles",
       {{"idx", {4}, "IDX, SUB (DVD Subtitle)"}, {"sub", {4}, "SUB (OpenSubtitle)"}}},
      {"Still Image files", "Still Image file", {}},
  };
  static const char* audio[] = {"mp1", "mp2",  "mp3", "mpga", "mpu", "mpa", "aac", "ma4", "flac", "mpc",
                                "wav", "wave", "wma", "ac3",  "dts", "ape", "aif", "au",  "mka",  "ra"};
  static const char* pictures[] = {"jpg", "jpeg", "png", "bmp", "gif", "tiff", "tif", "pcx"};

  // Clearing first lets the filter be built again without doubling its entries.
  filter.Clear();
  filter.AllFilesString = "All supported files";
  filter.AnyFilesString = "Any file";
  for (const Group& g : groups) {
    TExtensiongroup* group = filter.RegisterExtensiongroup(g.caption, nullptr);
    // A null description is made from the extension and the group's long name: "avi" becomes "AVI
    // (Windows video)".
    auto add = [&](const char* ext, const std::vector<int>& kinds, const char* description) {
      const std::string d =
          description ? std::string(description) : AsciiUpper(ext) + " (" + g.long_name + ")";
      TExtensionTypes types;
      // Each kind adds its own bit, so {1, 2} ends with bits 1 and 2 set.
      for (int kind : kinds)
        types |= ExtensionTypes({kind});
      filter.RegisterExtension(ext, d, types, group, true);
    };
    for (const Ext& e : g.exts)
      add(e.ext, e.kinds, e.description);
    // These two groups have an empty list in the table and take their extensions from the arrays
    // above. They are found by caption, so changing the caption in one place only would leave the
    // group empty.
    if (std::string(g.caption) == "Audio files")
      for (const char* e : audio)
        add(e, {2}, nullptr);
    if (std::string(g.caption) == "Still Image files")
      for (const char* e : pictures)
        add(e, {0},
            std::string(e) == "tiff"  ? "TIFF (Targa Image File Format)"
            : std::string(e) == "tif" ? "TIF (Targa Image file Format)"
                                      : nullptr);
  }
}

// The parts are joined in a fixed order, so the same set of kinds gives the same key: bits 1 and 2
// give "audvid". No known kind gives an empty key, which both folder functions treat as nothing to
// remember.
std::string PromptFolderKey(const TExtensionTypes& kinds)
{
  std::string key;
  if (kinds.test(2)) key += "aud";
  if (kinds.test(1)) key += "vid";
  if (kinds.test(4)) key += "sub";
  if (kinds.test(0)) key += "img";
  return key;
}

std::string OpenDialogFilter(const TExtensionFilter& filter, const TExtensionTypes& kinds)
{
  std::vector<TFileTypeItem> items;
  // The dialog shows the masks it is given after each name: names come without theirs.
  filter.BuildExtFilterforVistaDlg(kinds, fstBoth,
                                   FilterOption(foIncludeAll) | FilterOption(foIncludeAnyFiles) |
                                       FilterOption(foCompactByGroup),
                                   nullptr, items);
  std::string out;
  for (const TFileTypeItem& item : items) {
    // "*.srt; *.ssa" becomes "*.srt *.ssa", the dialog's separator.
    std::string masks;
    std::istringstream parts(item.FileMask);
    for (std::string mask; std::getline(parts, mask, ';');) {
      // A part of blanks only becomes empty here, because a failed search removes the whole text;
      // the test below then drops it.
      mask.erase(0, mask.find_first_not_of(' '));
      mask.erase(mask.find_last_not_of(' ') + 1);
      if (mask.empty()) continue;
      if (!masks.empty()) masks += ' ';
      masks += mask;
    }
    // Qt separates the entries of a filter with ";;", giving for example "First (*.srt
    // *.ssa);;Second (*.idx)".
    if (!out.empty()) out += ";;";
    // The names are the program's texts, in the language it shows now.
    out += LocalisedText(item.DisplayName) + " (" + masks + ")";
  }
  return out;
}

// Tries the caller's folder, then the one remembered for these kinds, then the default path. The
// error code keeps the directory test from throwing on an unreachable path.
std::string PromptStartFolder(TLumveroSettings& settings, const TExtensionTypes& kinds,
                              const std::string& folder)
{
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder;
  const std::string key = PromptFolderKey(kinds);
  if (settings.Gen_RememberLastOpenedFolder && !key.empty())
    return settings.Gen_MRU_Pathes.GetPathEntryOf(key)->GetExistingPath();
  return ExistingFolderFor(settings.Gen_MRU_Pathes.DefaultPath);
}

// Counterpart of PromptStartFolder() and bound to the same setting and key, so the folder is found
// again for the same combination of kinds. Choosing "D:/clips/a.avi" stores "D:/clips".
void RememberPromptFolder(TLumveroSettings& settings, const TExtensionTypes& kinds,
                          const std::string& chosen_file)
{
  const std::string key = PromptFolderKey(kinds);
  if (!settings.Gen_RememberLastOpenedFolder || key.empty() || chosen_file.empty()) return;
  settings.Gen_MRU_Pathes.GetPathEntryOf(key)->SetExistingPath(
      std::filesystem::path(chosen_file).parent_path().string());
  // Saved at once, so the folder does not depend on a later save of the settings.
  settings.Save();
}

} // namespace qv
