// The window's side of the project tree's editing: it lends the tree its actions, its add
// path and the busy test.
#include "app/main_job.h"
#include "ui/main_window.h"
#include "project/dvd_project.h"
#include "app/project_tree.h"
#include "ui/main_window_preview.h"
#include "ui/main_window_preview_view.h"
#include "ui/project_tree_model.h"
#include "ui/resize_dialog.h"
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
  connect(Action("ActSetVideoParameters"), &QAction::triggered, this, &TFrm_LumveroMain::EditVideoResize);
}

void TFrm_LumveroMain::EditVideoResize()
{
  // The dialog is modal, but the tree's check boxes can trigger the action again meanwhile.
  if (resizeRunning_ || IsBusy(OperationState()) || !treeEditing_) return;
  const TreeNode* root = GetRootNode(treeEditing_->ContextNode());
  if (!root || root->role != TreeNodeRole::Titleset || !root->data.titleSet) return;
  Tinput_titleset* ts = root->data.titleSet;
  resizeRunning_ = true;
  // The dialog shows its own preview; the window's stops at once.
  SetPreview_Mode(PM_NONE);
  previewDock_->View().StopDisplay();
  if (!resizeDialog_) resizeDialog_ = new Tfrm_resize(this);
  const bool ok = resizeDialog_->Execute(*ts, &job_.Project());
  resizeRunning_ = false;
  if (ok) treeModel_->Refresh();
}

} // namespace qv
