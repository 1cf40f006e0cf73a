// The window's side of the project tree's editing: it lends the tree its actions, its add
// path and the busy test.
#include "app/main_job.h"
#include "ui/main_window.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"

#include <QtWidgets/QTreeView>

namespace qv {

void TFrm_LumveroMain::CreateTreeEditing()
{
  TTreeEditingHooks h;
  h.busy = [this] { return jobDepth_ > 0 || IsBusy(OperationState()); };
  h.add_files = [this](const QStringList& files) { AddFiles(files); };
  h.action = [this](const char* name) { return Action(name); };
  treeEditing_ = new TTreeEditing(tvSegments_, treeModel_, job_, std::move(h), this);
}

} // namespace qv
