// The main window's side of editing the project tree in place.
#include "app/main_job.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editor_delegate.h"

#include <QtWidgets/QTreeView>

namespace qv {

void TFrm_LumveroMain::InstallTreeEditors()
{
  treeEditors_ = new TTreeEditorDelegate(tvSegments_, treeModel_, tvSegments_);
  treeEditors_->SetSettings([this] { return &job_.Settings(); });
  treeEditors_->SetTemplates([this] { return &job_.MenuTemplates(); });
  tvSegments_->setItemDelegate(treeEditors_);
  tvSegments_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

void TFrm_LumveroMain::EndTreeEdit()
{
  if (treeEditors_) treeEditors_->EndEdit();
}

} // namespace qv
