/*
 * Builds the tree of a project without any widget, picks what the preview shows for a selection,
 * and holds the rules for the menu options. Rebuild makes an options root and one root per
 * titleset; BuildOptions and BuildTitleset fill them through AddChild, which links a node to its
 * parent and hands the project pointers down. Check and disabled states are computed while
 * building, so a later change in the project shows after the next Rebuild. PreviewForSelection
 * reads the built nodes, while the option rules read the project itself.
 */
#include "app/project_tree.h"

namespace qv {

namespace {

// The place in this table is the row's place under the options node, and MenuNodeKindAt looks it
// up by index. It differs from the kind's own number: index 2 gives MNK_LOOP, which is 3.
constexpr int kMenuKinds[] = {MNK_TEMPLATE,  MNK_AUTO_PLAY,    MNK_LOOP,          MNK_SEQUENTIAL,
                              MNK_SKIP_ROOT, MNK_RETURN_TITLE, MNK_TITLE_IF_NEED, MNK_CUSTOMIZATIONS,
                              MNK_DISC_NAME, MNK_TEXT_STYLES};
// Row order of a titleset's groups, again not the numeric order: index 2 gives TNK_AUDIO, which is
// 1.
constexpr int kTitlesetKinds[] = {TNK_ENTRY,    TNK_CUSTOMIZATIONS, TNK_AUDIO, TNK_SUBTITLE,
                                  TNK_CHAPTERS, TNK_VIDEO,          TNK_FILES};

// The returned pointer stays good while more children are added, because the vector holds
// unique_ptrs and growing it moves those, not the nodes.
TreeNode* AddChild(TreeNode& parent, TreeNodeRole role)
{
  auto node = std::make_unique<TreeNode>();
  node->parent = &parent;
  // Read before the node is pushed, so the first child gets 0.
  node->index = parent.ChildCount();
  node->level = parent.level + 1;
  node->role = role;
  // Hands down Full_DVD and titleSet. The row fields are cleared next, so a builder has to set
  // them again on a child that needs them.
  node->data = parent.data;
  // A child refers to the same titleset, never to its parent's row objects.
  node->data.input_File = nullptr;
  node->data.input_Stream = nullptr;
  node->data.output_streams = nullptr;
  node->data.output_index = -1;
  node->data.chapter = nullptr;
  node->data.cust = nullptr;
  parent.children.push_back(std::move(node));
  return parent.children.back().get();
}

// One node per customisation group; a group of two or more members lists them below.
void AddCustomizerGroups(TreeNode& parent, const TMenu_Customizers& snaps)
{
  const int groups = snaps.nb_groups();
  for (int g = 0; g < groups; ++g) {
    TreeNode* group = AddChild(parent, TreeNodeRole::Customizer);
    // The group's node points at its first member. A group of one is thus a single leaf, while a
    // group of three gives a node with three children, the first of which refers to the same
    // object as the group.
    group->data.cust = snaps.group_item(g, 0);
    const int members = snaps.group_count(g);
    if (members < 2) continue;
    for (int m = 0; m < members; ++m)
      AddChild(*group, TreeNodeRole::Customizer)->data.cust = snaps.group_item(g, m);
  }
}

void BuildOptions(TreeNode& options, Tinput_titlesets& project)
{
  for (int i = 0; i < int(std::size(kMenuKinds)); ++i) {
    TreeNode* child = AddChild(options, TreeNodeRole::OptionsChild);
    child->kind = kMenuKinds[i];
    // Worked out before the check state, which depends on it.
    child->disabled = Menu_Node_Disabled(project, child->kind);
    // Relies on the kinds from MNK_AUTO_PLAY (2) to MNK_TITLE_IF_NEED (7) being consecutive
    // numbers; a new kind put between them would get a check box too.
    if (child->kind >= MNK_AUTO_PLAY && child->kind <= MNK_TITLE_IF_NEED) {
      child->check = TreeCheckType::CheckBox;
      child->checked = MenuNodeCheckShown(project, child->kind, child->disabled);
    }
    if (child->kind == MNK_CUSTOMIZATIONS && !child->disabled) AddCustomizerGroups(*child, project.snaps);
  }
}

void BuildOutputStreams(TreeNode& group, Tbase_output_streams& list)
{
  // The group itself carries the list as well, even when the list is empty and no rows follow.
  group.data.output_streams = &list;
  for (int i = 0; i < list.Count(); ++i) {
    TreeNode* out = AddChild(group, TreeNodeRole::OutputStream);
    out->data.output_streams = &list;
    out->data.output_index = i;
    TreeNode* label = AddChild(*out, TreeNodeRole::OutputThumbLabel);
    // Set again because AddChild cleared what the parent row held.
    label->data.output_streams = &list;
    label->data.output_index = i;
    label->check = TreeCheckType::Button;
  }
}

void BuildChapters(TreeNode& group, TChapter_collection& chapters)
{
  for (int i = 0; i < chapters.Count(); ++i) {
    Tchapter* chapter = chapters.Chapter(i);
    TreeNode* node = AddChild(group, TreeNodeRole::Chapter);
    node->data.chapter = chapter;
    // The text must be added before the thumbnail: TreeNodeImage takes the child at index 0 as the
    // text when it marks an overflow.
    TreeNode* text = AddChild(*node, TreeNodeRole::ChapterText);
    text->data.chapter = chapter;
    text->check = TreeCheckType::Button;
    text->disabled = !chapter->have_text;
    TreeNode* thumb = AddChild(*node, TreeNodeRole::ChapterThumbnail);
    thumb->data.chapter = chapter;
    thumb->check = TreeCheckType::Button;
    thumb->disabled = !chapter->have_bg;
  }
}

void BuildVideo(TreeNode& group, Tinput_titleset& ts)
{
  for (int row = 0; row < 5; ++row) {
    TreeNode* node = AddChild(group, TreeNodeRole::VideoRow);
    node->row = row;
    // Rows 0 to 2 are plain lines; the two below list one entry per image processing.
    if (row < 3) continue;
    if (row == 4) node->check = TreeCheckType::CheckBox;
    // Starts false without entries, so an empty deinterlace row is not shown as checked. With two
    // entries, one of them set to IDM_NONE, the row ends unchecked too.
    bool all_deinterlaced = ts.img_processings.Count() > 0;
    for (int i = 0; i < ts.img_processings.Count(); ++i) {
      const TImageProcessing* proc = ts.img_processings.processors(i);
      TreeNode* entry =
          AddChild(*node, row == 3 ? TreeNodeRole::ResizeEntry : TreeNodeRole::DeinterlaceEntry);
      if (row == 3) {
        entry->check = TreeCheckType::Button;
      } else {
        entry->check = TreeCheckType::CheckBox;
        entry->checked = proc->deinterleave_method != IDM_NONE;
        all_deinterlaced = all_deinterlaced && entry->checked;
      }
    }
    if (row == 4) node->checked = all_deinterlaced;
  }
}

void BuildFiles(TreeNode& group, Tinput_titleset& ts)
{
  for (int i = 0; i < ts.FileSet.Count(); ++i) {
    TBase_av_file* file = ts.FileSet.av_Files(i);
    TreeNode* node = AddChild(group, TreeNodeRole::SourceFile);
    node->data.input_File = file;
    const int rows = file->Stream_info_count();
    for (int r = 0; r < rows; ++r) {
      TreeNode* info = AddChild(*node, TreeNodeRole::InfoRow);
      info->data.input_File = file;
      // The row type, not the position r, decides what the row is: 4 opens the subtitle style
      // editor and 100 upwards stands for a stream.
      info->row = file->Stream_info_type(r);
      if (info->row == 4) {
        auto* input = dynamic_cast<Tinput_file*>(file);
        info->check = TreeCheckType::Button;
        info->disabled = !input || input->TypeSettings.Count() == 0;
      } else if (info->row >= 100) {
        // Takes the position r, unlike the text, which goes by the row type.
        TBase_stream* stream = file->stream_by_info_index(r);
        info->data.input_Stream = stream;
        info->check = TreeCheckType::CheckBox;
        // Without a stream the row keeps its check box but stays unchecked, and MayChangeCheck
        // refuses it.
        if (stream) {
          info->disabled = stream->Unsupported;
          // Checked means the stream goes into an output: supported, not discarded, and with a
          // destination other than 0 and 255.
          info->checked = !stream->Unsupported && !stream->Discard && stream->dest_stream_index != 0 &&
                          stream->dest_stream_index != 255;
        }
      }
    }
  }
}

void BuildTitleset(TreeNode& root, Tinput_titleset& ts)
{
  for (int i = 0; i < int(std::size(kTitlesetKinds)); ++i) {
    TreeNode* group = AddChild(root, TreeNodeRole::TitlesetGroup);
    group->kind = kTitlesetKinds[i];
    switch (group->kind) {
    case TNK_ENTRY:
      group->data.cust = ts.title_menu.get();
      // A titleset without a title-menu entry keeps this group, with no children. With one, the
      // text comes first because TreeNodeImage looks for an overflowing text at index 0.
      if (ts.title_menu) {
        TreeNode* text = AddChild(*group, TreeNodeRole::EntryText);
        text->data.cust = ts.title_menu.get();
        text->disabled = !ts.title_menu->have_text;
        TreeNode* thumb = AddChild(*group, TreeNodeRole::EntryThumbnail);
        thumb->data.cust = ts.title_menu.get();
        thumb->disabled = !ts.title_menu->have_bg;
      }
      break;
    case TNK_CUSTOMIZATIONS:
      group->disabled = ts.snaps.Count() == 0;
      AddCustomizerGroups(*group, ts.snaps);
      break;
    case TNK_AUDIO:
      BuildOutputStreams(*group, ts.output.audio);
      break;
    case TNK_SUBTITLE:
      BuildOutputStreams(*group, ts.output.subtitle);
      break;
    case TNK_CHAPTERS:
      BuildChapters(*group, ts.Chapters);
      break;
    case TNK_VIDEO:
      BuildVideo(*group, ts);
      break;
    case TNK_FILES:
      BuildFiles(*group, ts);
      break;
    }
  }
}

} // namespace

int MenuNodeKindAt(int index)
{
  // An index outside the table, negative ones included, gives MNK_NONE.
  return index >= 0 && index < int(std::size(kMenuKinds)) ? kMenuKinds[index] : MNK_NONE;
}

int TitlesetNodeKindAt(int index)
{
  return index >= 0 && index < int(std::size(kTitlesetKinds)) ? kTitlesetKinds[index] : TNK_NONE;
}

int GetMenuNodeKind(const TreeNode* node)
{
  if (!node || node->level != 1 || !node->parent || node->parent->role != TreeNodeRole::Options)
    return MNK_NONE;
  // Goes by the node's place, not its stored kind, so the children must stand in the order of the
  // table.
  return MenuNodeKindAt(node->index);
}

int GetTitlesetNodeKind(const TreeNode* node)
{
  if (!node || node->level != 1 || !node->parent || node->parent->role != TreeNodeRole::Titleset)
    return TNK_NONE;
  return TitlesetNodeKindAt(node->index);
}

const TreeNode* GetRootNode(const TreeNode* node)
{
  while (node && node->parent)
    node = node->parent;
  return node;
}

Tbase_output_stream* FedAudioOutput(const TreeNode& node)
{
  if (node.role != TreeNodeRole::OutputStream && node.role != TreeNodeRole::OutputThumbLabel) return nullptr;
  // Looked up by place at the time of the call, so a list that has become shorter since the
  // rebuild is asked again rather than trusted from before.
  Tbase_output_stream* s = node.data.OutputStream();
  return s && s->media_type() == kMediaAudio && !s->input_sources.empty() ? s : nullptr;
}

ProjectTree::ProjectTree(Tinput_titlesets* project) : project_(project)
{
  Rebuild();
}

void ProjectTree::Rebuild()
{
  // Destroys the old nodes first, so nothing may still be using them when this is called.
  roots_.clear();
  // An empty project has no roots at all, not even the options node.
  if (!project_ || project_->Count() == 0) return;
  auto options = std::make_unique<TreeNode>();
  options->role = TreeNodeRole::Options;
  // Has to be set before the children are built, since AddChild copies it down to them.
  options->data.Full_DVD = project_;
  BuildOptions(*options, *project_);
  roots_.push_back(std::move(options));
  for (int i = 0; i < project_->Count(); ++i) {
    auto root = std::make_unique<TreeNode>();
    root->role = TreeNodeRole::Titleset;
    // Root 0 is the options node, so the first titleset gets 1, which is also the number its text
    // prints.
    root->index = i + 1;
    root->data.Full_DVD = project_;
    root->data.titleSet = project_->Segment(i);
    BuildTitleset(*root, *root->data.titleSet);
    roots_.push_back(std::move(root));
  }
}

// ---- What the preview shows for the selection --------------------------------------

TFocusPreview PreviewForSelection(const std::vector<const TreeNode*>& selected)
{
  TFocusPreview out;
  // A null entry counts like no selection.
  if (selected.size() != 1 || !selected.front()) {
    out.kind = TFocusPreviewKind::Logo;
    return out;
  }
  // "Template used" stands for the menu as its options node does.
  const TreeNode& picked = *selected.front();
  const bool templateRow = picked.level == 1 && picked.kind == MNK_TEMPLATE && picked.parent &&
                           picked.parent->role != TreeNodeRole::Titleset;
  const TreeNode& node = templateRow ? *picked.parent : picked;
  Tinput_titleset* ts = node.data.titleSet;
  // Decides by level first: roots show a titleset or the title menu, level 1 leaves the preview as
  // it is, and deeper rows go by the object they refer to.
  switch (node.level) {
  case 0:
    if (node.role == TreeNodeRole::Titleset) {
      out.kind = TFocusPreviewKind::Segment;
      out.titleset = ts;
      return out;
    }
    // The options node: the title menu with the disc's customisation of it, else as the
    // template draws it (a page of another style needs a titleset to be drawn).
    out.kind = TFocusPreviewKind::MenuMode;
    if (const Tinput_titlesets* p = node.data.Full_DVD)
      for (int i = 0; i < p->snaps.Count(); ++i)
        if (const TMenu_customizer* c = p->snaps.customizers(i); c && c->menu_style == MNUS_TITLE) {
          // The first customizer found for the title menu wins.
          out.kind = TFocusPreviewKind::MenuPage;
          out.customizer = c;
          break;
        }
    return out;
  case 1:
    return out;
  default:
    break;
  }
  if (node.role == TreeNodeRole::SourceFile) {
    const TBase_av_file* f = node.data.input_File;
    if (!f) return out;
    // A file without a picture gives the logo instead of a titleset's picture.
    if (f->av_file_type == AVF_AUDIO || f->av_file_type == AVF_SUBTITLE) {
      out.kind = TFocusPreviewKind::Logo;
    } else {
      out.kind = TFocusPreviewKind::Segment;
      out.titleset = ts;
    }
    return out;
  }
  if (node.level > 3) return out;
  // A chapter's rows carry the chapter, other menu rows a customizer. Stream, video and
  // information rows have neither, so the preview stays unchanged.
  const TMenu_customizer* page = node.data.chapter ? node.data.chapter : node.data.cust;
  if (!page) return out;
  out.kind = TFocusPreviewKind::MenuPage;
  // Null under the options node, which marks a page of the disc rather than of a titleset.
  out.titleset = ts;
  out.customizer = page;
  return out;
}

// ---- Menu option rules ------------------------------------------------------------

bool Menu_Node_Disabled(const Tinput_titlesets& project, int kind)
{
  const TMenu_Scenes& pages = project.menu_template.pages;
  const bool has_title = pages.getMenu_pages_count(MNUS_TITLE) > 0;
  switch (kind) {
  case MNK_AUTO_PLAY:
  case MNK_SEQUENTIAL:
  case MNK_RETURN_TITLE:
  case MNK_TITLE_IF_NEED:
    return !has_title;
  case MNK_LOOP:
    // Unlike the options above, loop stays free to choose while the template has no pages; it is
    // disabled when there are pages but none is a title page.
    return pages.Count() > 0 && !has_title;
  case MNK_SKIP_ROOT:
    return pages.getMenu_pages_count(MNUS_ROOT) == 0;
  case MNK_TEXT_STYLES:
    return project.menu_template.TypeSettings.Count() == 0;
  case MNK_CUSTOMIZATIONS:
    return project.snaps.Count() == 0;
  default:
    return false;
  }
}

bool MenuNodeCheckShown(const Tinput_titlesets& project, int kind, bool disabled)
{
  switch (kind) {
  case MNK_AUTO_PLAY:
    // A disabled auto play, loop or sequential row shows checked, which agrees with the value
    // ApplyMenuNodePresets stores for it.
    return disabled || project.auto_play;
  case MNK_LOOP:
    return disabled || project.loop_playback;
  case MNK_SEQUENTIAL:
    return disabled || project.sequential_play;
  case MNK_SKIP_ROOT:
    return disabled || project.direct_tt_play;
  case MNK_RETURN_TITLE:
    return !disabled && project.title_menu_return;
  case MNK_TITLE_IF_NEED:
    // Shows the stored choice whether or not the row is disabled.
    return project.title_menu_if_need;
  default:
    return false;
  }
}

bool ApplyMenuNodePresets(Tinput_titlesets& project)
{
  // Taken before the rules run, so an option that already had its forced value does not count as a
  // change.
  const bool before[] = {project.auto_play, project.loop_playback, project.sequential_play,
                         project.direct_tt_play};
  if (Menu_Node_Disabled(project, MNK_AUTO_PLAY)) project.auto_play = true;
  if (Menu_Node_Disabled(project, MNK_LOOP)) project.loop_playback = true;
  if (Menu_Node_Disabled(project, MNK_SEQUENTIAL)) project.sequential_play = true;
  if (Menu_Node_Disabled(project, MNK_SKIP_ROOT)) project.direct_tt_play = false;
  return before[0] != project.auto_play || before[1] != project.loop_playback ||
         before[2] != project.sequential_play || before[3] != project.direct_tt_play;
}

bool MayChangeCheck(const TreeNode& node, bool converting)
{
  if (converting) return false;
  // Stream rows have conditions of their own; for other nodes it is enough that no conversion
  // runs.
  if (node.role == TreeNodeRole::InfoRow && node.row >= 100) {
    const TBase_stream* s = node.data.input_Stream;
    return s && !s->Unsupported && s->dest_stream_index != 255;
  }
  return true;
}

} // namespace qv
