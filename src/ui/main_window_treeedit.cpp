// The window's side of the project tree's editing: it lends the tree its actions, its add
// path and the busy test.
#include "app/main_job.h"
#include "ui/main_window.h"
#include "project/dvd_project.h"
#include "ui/project_tree_model.h"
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
}

} // namespace qv
