// The window's side of the project tree's editing: it lends the tree its actions, its add
// path and the busy test.
#include "app/main_job.h"
#include "app/project_tree.h"
#include "app/tree_editing.h"
#include "foundation/log.h"
#include "project/dvd_project.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/main_window_preview.h"
#include "ui/main_window_preview_view.h"
#include "ui/project_tree_model.h"
#include "ui/resize_dialog.h"
#include "ui/text_style_editor.h"
#include "ui/titleset_content_editor.h"
#include "ui/tree_editing_view.h"

#include <QtCore/QItemSelectionModel>
#include <QtGui/QAction>
#include <QtWidgets/QTreeView>

namespace qv {

void TFrm_LumveroMain::CreateTreeEditing()
{
  TTreeEditingHooks h;
  h.busy = [this] { return jobDepth_ > 0 || IsBusy(OperationState()); };
  h.add_files = [this](const QStringList& files) { AddFiles(files); };
  h.action = [this](const char* name) { return Action(name); };
  h.tell_busy = [this](const QPoint& at) { SayNotDuringRun(at); };
  // "Merge more files to this titleset" opens the titleset's content editor.
  h.edit_content = [this](Tinput_titleset& ts) {
    for (int i = 0; i < job_.Project().Count(); ++i)
      if (job_.Project().Segment(i) == &ts) return EditTitlesetContent(this, job_, i);
    return false;
  };
  treeEditing_ = new TTreeEditing(tvSegments_, treeModel_, job_, std::move(h), this);
  connect(Action("ActSetVideoParameters"), &QAction::triggered, this, &TFrm_LumveroMain::EditVideoResize);
  // The resize method is a titleset's: the command follows the tree's current line.
  connect(tvSegments_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { UpdateVideoResizeAction(); });
  // The menu's text styles and a subtitle file's styles are edited in the text-style editor.
  connect(tvSegments_, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { EditNodeTextStyles(index); });
}

bool TFrm_LumveroMain::EditTemplateStyles()
{
  // The styles are the project's: they change with the rest of it, not during a run.
  if (SayNotDuringRun()) return false;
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
    // The editor offers the user's subtitle styles beside the file's own; they become the
    // file's only on OK, so a cancelled editor leaves the project as it was.
    TTypeSettingList styles(file->TypeSettings.Usage, nullptr);
    styles.Assign(file->TypeSettings);
    styles.Merge(&job_.Settings().Stt_TypeSettings, false);
    std::string name = styles.Getdefault_style_name();
    std::string sample = LocalisedText("Sample text for subtitle settings");
    const std::string text_file = file->av_file_type == AVF_SUBTITLE ? file->file_name : std::string();
    if (!EditTextStyles(this, styles, name, sample, text_file)) return false;
    file->TypeSettings.Assign(styles);
    file->TypeSettings.Setdefault_style_name(name);
  }
  treeModel_->Refresh();
  if (treeEditing_) treeEditing_->UpdateActions();
  return true;
}

const TreeNode* TFrm_LumveroMain::ResizeTitlesetNode() const
{
  if (!treeEditing_) return nullptr;
  const TreeNode* root = GetRootNode(treeEditing_->ContextNode());
  return root && root->role == TreeNodeRole::Titleset && root->data.titleSet ? root : nullptr;
}

void TFrm_LumveroMain::UpdateVideoResizeAction()
{
  if (QAction* a = Action("ActSetVideoParameters"))
    a->setEnabled(job_.MediaAvailable() && !IsBusy(OperationState()) && ResizeTitlesetNode());
}

void TFrm_LumveroMain::EditVideoResize()
{
  // The dialog is modal, but the tree's check boxes can trigger the action again meanwhile.
  if (resizeRunning_ || IsBusy(OperationState())) return;
  const TreeNode* root = ResizeTitlesetNode();
  if (!root) return;
  if (ResizeTitleset(*root->data.titleSet)) treeModel_->Refresh();
}

bool TFrm_LumveroMain::ResizeTitleset(Tinput_titleset& ts)
{
  if (resizeRunning_ || IsBusy(OperationState())) return false;
  resizeRunning_ = true;
  // The dialog shows its own preview; the window's stops at once.
  SetPreview_Mode(PM_NONE);
  previewDock_->View().StopDisplay();
  if (!resizeDialog_) resizeDialog_ = new Tfrm_resize(this);
  const bool ok = resizeDialog_->Execute(ts, &job_.Project());
  resizeRunning_ = false;
  if (ok) previewDock_->UpdatePreviewAspectRatio();
  return ok;
}

} // namespace qv
