#pragma once
// The project tree of the main window without any widget: which node shows which part of
// the project, and each node's text, images, check state and HTML hint. The tree owns no
// project data; every node only refers into the project, so it is rebuilt after a change.
#include "foundation/utils.h"
#include "project/dvd_project.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

// What a node refers to; the tree never owns these objects.
struct TNode_Data_Holder
{
  Tinput_titlesets* Full_DVD = nullptr;
  Tinput_titleset* titleSet = nullptr;
  TBase_av_file* input_File = nullptr;
  TBase_stream* input_Stream = nullptr;
  Tbase_output_streams* output_streams = nullptr;
  // An output stream is named by its place in `output_streams`, never held: every new
  // mapping of the titleset's streams deletes the output streams and makes them again.
  int output_index = -1;
  Tchapter* chapter = nullptr;
  TMenu_customizer* cust = nullptr;

  // The output stream at the node's place now; nil when there is none.
  Tbase_output_stream* OutputStream() const
  {
    return output_streams ? output_streams->ItemAs<Tbase_output_stream>(output_index) : nullptr;
  }
};

enum class TreeNodeRole : int
{
  Options,          // level 0, root 0
  Titleset,         // level 0, roots 1..n
  OptionsChild,     // level 1 under the options node; kind by MenuNodeKind
  TitlesetGroup,    // level 1 under a titleset; kind by TitlesetNodeKind
  EntryText,        // text of the titleset's title-menu entry
  EntryThumbnail,   // picture of the titleset's title-menu entry
  Customizer,       // a customisation group or a member of one
  OutputStream,     // audio or subtitle output stream
  OutputThumbLabel, // the menu button text of an output stream
  Chapter,
  ChapterText,
  ChapterThumbnail,
  VideoRow,         // resolution, standard, aspect, resize, deinterlace (row 0..4)
  ResizeEntry,      // one per image-processing entry under the resize row
  DeinterlaceEntry, // one per image-processing entry under the deinterlace row
  SourceFile,
  InfoRow, // an information row of a source file (row type in `row`)
};

enum class TreeCheckType : int
{
  None,
  CheckBox,
  Button
};

// Kinds of the options node's children and of a titleset's children.
enum : int
{
  MNK_DISC_NAME = 0,
  MNK_TEMPLATE = 1,
  MNK_AUTO_PLAY = 2,
  MNK_LOOP = 3,
  MNK_SEQUENTIAL = 4,
  MNK_SKIP_ROOT = 5,
  MNK_RETURN_TITLE = 6,
  MNK_TITLE_IF_NEED = 7,
  MNK_TEXT_STYLES = 8,
  MNK_CUSTOMIZATIONS = 9,
  MNK_NONE = 10,
};
enum : int
{
  TNK_ENTRY = 0,
  TNK_AUDIO = 1,
  TNK_SUBTITLE = 2,
  TNK_CHAPTERS = 3,
  TNK_CUSTOMIZATIONS = 4,
  TNK_VIDEO = 5,
  TNK_FILES = 6,
  TNK_NONE = 7,
};

struct TreeNode
{
  TreeNode* parent = nullptr;
  int index = 0; // position among the parent's children (or among the roots)
  int level = 0;
  TreeNodeRole role = TreeNodeRole::Options;
  int kind = -1; // the node kind of level-1 nodes
  int row = 0;   // video row 0..4, or the information row type of a file
  TNode_Data_Holder data;
  TreeCheckType check = TreeCheckType::None;
  bool checked = false;
  bool disabled = false;
  std::vector<std::unique_ptr<TreeNode>> children;

  int ChildCount() const { return int(children.size()); }
  TreeNode* Child(int i) const
  {
    return i >= 0 && i < ChildCount() ? children[std::size_t(i)].get() : nullptr;
  }
};

// The index of a node position within the options node, and within a titleset.
int MenuNodeKindAt(int index);
int TitlesetNodeKindAt(int index);
// The kind of a level-1 node: options children give their menu kind (10 for anything
// else, nil included), titleset children their titleset kind (7 otherwise).
int GetMenuNodeKind(const TreeNode* node);
int GetTitlesetNodeKind(const TreeNode* node);
// The level-0 node a node belongs to; nil for nil.
const TreeNode* GetRootNode(const TreeNode* node);
// The output audio stream a stream row or its label stands for, when a source feeds it; nil
// for any other node.
Tbase_output_stream* FedAudioOutput(const TreeNode& node);

class ProjectTree
{
public:
  explicit ProjectTree(Tinput_titlesets* project);
  // Reads the whole project again; every node pointer handed out before becomes invalid.
  void Rebuild();
  Tinput_titlesets* Project() const { return project_; }
  int RootCount() const { return int(roots_.size()); }
  TreeNode* Root(int i) const { return i >= 0 && i < RootCount() ? roots_[std::size_t(i)].get() : nullptr; }
  // The root of titleset `index`, nil when there is none.
  TreeNode* TitlesetRoot(int index) const { return Root(index + 1); }

private:
  Tinput_titlesets* project_;
  std::vector<std::unique_ptr<TreeNode>> roots_;
};

// ---- What the preview shows for the selection --------------------------------------

enum class TFocusPreviewKind
{
  Nothing,  // the preview stays as it is
  Logo,     // the idle logo
  Segment,  // the titleset's picture under the slider
  MenuMode, // the title menu as the template draws it (no customisation to show)
  MenuPage, // one page of the DVD menu
};
struct TFocusPreview
{
  TFocusPreviewKind kind = TFocusPreviewKind::Nothing;
  Tinput_titleset* titleset = nullptr;          // Segment; MenuPage (null for disc-level pages)
  const TMenu_customizer* customizer = nullptr; // MenuPage
};
// The preview for the tree's selected nodes (in any order): a single node decides; none or
// several show the logo.
TFocusPreview PreviewForSelection(const std::vector<const TreeNode*>& selected);

// ---- Menu option rules ------------------------------------------------------------

// Whether an options child of the given kind is disabled by the project's template.
bool Menu_Node_Disabled(const Tinput_titlesets& project, int kind);
// The check state shown by an options child with its disabled state.
bool MenuNodeCheckShown(const Tinput_titlesets& project, int kind, bool disabled);
// Forces the options that a disabled node stands for (auto play, loop and sequential on,
// skip-root off); true when anything changed.
bool ApplyMenuNodePresets(Tinput_titlesets& project);
// Whether the user may change a node's check box now.
bool MayChangeCheck(const TreeNode& node, bool converting);

// ---- Texts, images and hints -----------------------------------------------------

struct TreeViewState
{
  bool converting = false;
  int converted_titleset = -1; // the titleset being converted (0-based), -1 for none
};

struct TreeNodeImages
{
  int normal = -1; // the selected image is the same
  int overlay = -1;
};

inline constexpr int kImageTextOverflow = 21;
// The warning mark over a titleset whose file is missing (the same mark as an overflow).
inline constexpr int kImageWarning = kImageTextOverflow;

std::string TreeNodeText(const TreeNode& node);
TreeNodeImages TreeNodeImage(const TreeNode& node, const TreeViewState& state);
// The HTML hint of a node; user texts (file names, menu texts, names and descriptions)
// are escaped, so they show as typed and cannot break the markup.
std::string TreeNodeHint(const TreeNode& node);
// The hint markup for Qt's rich text: indents become blanks, the colour name "clred" red,
// and image n of the tree's list the URL `image_url_prefix` + n (no image when the prefix
// is empty).
std::string HintAsRichText(std::string_view hint, std::string_view image_url_prefix);
// The window's status line for the project.
std::string ProjectStatusText(const Tinput_titlesets& project);

// Microseconds as "hh:nn:ss".
std::string DurationClockText(std::int64_t microseconds);

} // namespace qv
