// The window's side of the project tree's editing: it lends the tree its actions, its add
// path and the busy test.
#include "app/main_job.h"
#include "app/tree_editing.h"
#include "foundation/log.h"
#include "project/dvd_project.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/text_style_editor.h"
#include "ui/titleset_content_editor.h"
#include "ui/tree_editing_view.h"

#include <QtWidgets/QTreeView>

namespace qv {

void TFrm_LumveroMain::CreateTreeEditing()
{
  TTreeEditingHooks h;
  h.busy = [this] { return jobDepth_ > 0 || IsBusy(OperationState()); };
  h.add_files = [this](const QStringList& files) { AddFiles(files); };
  h.action = [this](const char* name) { return Action(name); };
  // "Merge more files to this titleset" opens the titleset's content editor.
  h.edit_content = [this](Tinput_titleset& ts) {
    for (int i = 0; i < job_.Project().Count(); ++i)
      if (job_.Project().Segment(i) == &ts) return EditTitlesetContent(this, job_, i);
    return false;
  };
  treeEditing_ = new TTreeEditing(tvSegments_, treeModel_, job_, std::move(h), this);
  // The menu's text styles and a subtitle file's styles are edited in the text-style editor.
  connect(tvSegments_, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { EditNodeTextStyles(index); });
}

bool TFrm_LumveroMain::EditTemplateStyles()
{
  TFrm_TypeSettings& editor = TextStyleEditor(this);
  if (editor.isVisible()) return false;
  Tinput_titlesets& p = job_.Project();
  std::string name = LocalisedText("title");
  std::string sample = p.Project_Name;
  if (!editor.Execute(p.menu_template.TypeSettings, name, sample, "")) return false;
  if (p.snaps.Count() > 0) ShowMenuPreview(nullptr, p.snaps.customizers(0));
  return true;
}

bool TFrm_LumveroMain::EditNodeTextStyles(const QModelIndex& index)
{
  const TreeNode* node = treeModel_->NodeAt(index);
  const bool busy = jobDepth_ > 0 || IsBusy(OperationState());
  if (!node || node->disabled || MayEditNode(*node, busy) != TEditStart::TextStyles) return false;
  if (node->role == TreeNodeRole::OptionsChild) {
    if (!EditTemplateStyles()) return false;
  } else {
    auto* file = dynamic_cast<Tinput_file*>(node->data.input_File);
    if (!file) return false;
    file->TypeSettings.Merge(&job_.Settings().Stt_TypeSettings, false);
    std::string name = file->TypeSettings.Getdefault_style_name();
    std::string sample = LocalisedText("Sample text for subtitle settings");
    const std::string text_file = file->av_file_type == AVF_SUBTITLE ? file->file_name : std::string();
    if (!EditTextStyles(this, file->TypeSettings, name, sample, text_file)) return false;
    file->TypeSettings.Setdefault_style_name(name);
  }
  treeModel_->Refresh();
  if (treeEditing_) treeEditing_->UpdateActions();
  return true;
}

} // namespace qv
