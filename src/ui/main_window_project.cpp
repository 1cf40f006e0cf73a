// The window's project commands: new, open, save and save as, and the question about
// unsaved work before anything replaces the project.
#include "app/main_job.h"
#include "app/project_actions.h"
#include "app/project_files.h"
#include "project/dvd_project.h"
#include "ui/main_window.h"
#include "ui/main_window_preview.h"
#include "ui/project_tree_model.h"

#include <QtCore/QItemSelectionModel>
#include <QtGui/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTreeView>

namespace qv {
namespace {

// The project dialogs' kinds of files: the names are translated, the masks are not.
QString ProjectFilter()
{
  return TFrm_LumveroMain::tr("QuivandaDVD projects") + " (*.Quivproj);;" + TFrm_LumveroMain::tr("Any file") +
         " (*)";
}

} // namespace

void TFrm_LumveroMain::CreateProjectActions()
{
  if (!hooks_.ask_save)
    hooks_.ask_save = [this](const QString& q) {
      switch (QMessageBox::question(this, "QuivandaDVD", q,
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                    QMessageBox::Yes)) {
      case QMessageBox::Yes:
        return TSaveAnswer::Yes;
      case QMessageBox::No:
        return TSaveAnswer::No;
      default:
        return TSaveAnswer::Cancel;
      }
    };
  if (!hooks_.choose_save_file)
    hooks_.choose_save_file = [this](const QString&, const QString& proposed) {
      return QFileDialog::getSaveFileName(this, tr("Save QuivandaDVD project"), proposed, ProjectFilter());
    };
  if (!hooks_.choose_open_file)
    hooks_.choose_open_file = [this](const QString&, const QString& proposed) {
      return QFileDialog::getOpenFileName(this, tr("Open QuivandaDVD project"), proposed, ProjectFilter());
    };

  auto pick = [](const std::function<QString(const QString&, const QString&)>& dialog) {
    return [dialog](const std::string& folder, const std::string& proposed) -> std::optional<std::string> {
      const QString chosen = dialog(QString::fromStdString(folder), QString::fromStdString(proposed));
      if (chosen.isEmpty()) return std::nullopt;
      return chosen.toStdString();
    };
  };
  TProjectActionHooks h;
  h.ask_save = [this](const std::string& q) { return hooks_.ask_save(tr(q.c_str())); };
  h.choose_save = pick(hooks_.choose_save_file);
  h.choose_open = pick(hooks_.choose_open_file);
  h.error = [this](const std::string& text) { QMessageBox::critical(this, "QuivandaDVD", tr(text.c_str())); };
  projectActions_ = std::make_unique<TProjectActions>(job_, job_.Settings(), std::move(h));

  connect(Action("ActNewProject"), &QAction::triggered, this, [this] {
    if (IsBusy(OperationState())) return;
    // The audio preview reads a stream of the project that goes.
    StopAudioPreview();
    if (projectActions_->NewProject()) ProjectReplaced();
  });
  connect(Action("ActLoadProject"), &QAction::triggered, this, [this] {
    if (IsBusy(OperationState())) return;
    StopAudioPreview();
    projectActions_->OpenProject();
    ProjectReplaced();
  });
  connect(Action("ActSaveProject"), &QAction::triggered, this, [this] {
    projectActions_->SaveProject(false);
    UpdateProjectActions();
  });
  connect(Action("ActSaveProjectAs"), &QAction::triggered, this, [this] {
    projectActions_->SaveProject(true);
    UpdateProjectActions();
  });
}

bool TFrm_LumveroMain::SaveChangedProject()
{
  return projectActions_->SaveChangedProject();
}

void TFrm_LumveroMain::UpdateProjectActions()
{
  if (!projectActions_) return;
  const TOperationState s = OperationState();
  Action("ActLoadProject")->setEnabled(projectActions_->OpenEnabled(s));
  // A conversion reads the project on its own thread, and files being added leave it half
  // made: no comparison meanwhile.
  if (IsBusy(s) || jobDepth_ > 0) {
    Action("ActNewProject")->setEnabled(projectActions_->NewEnabled(s));
    return;
  }
  // An empty project nobody touched is already a new one.
  const bool changed = projectActions_->SaveEnabled();
  const bool replaceable =
      job_.Project().Count() > 0 || changed || !projectActions_->SavedProjectFileName().empty();
  Action("ActNewProject")->setEnabled(projectActions_->NewEnabled(s) && replaceable);
  Action("ActSaveProject")->setEnabled(changed);
  Action("ActSaveProjectAs")->setEnabled(projectActions_->SaveAsEnabled());
}

// The preview shows the root row as a click on it would: the row may have been current
// already, and then no change tells the preview.
void TFrm_LumveroMain::ShowRootRow()
{
  if (const QModelIndex root = treeModel_->index(0, 0); root.isValid()) {
    tvSegments_->setCurrentIndex(root);
    tvSegments_->selectionModel()->select(root,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  previewDock_->FollowSelectionSoon();
}

void TFrm_LumveroMain::ProjectReplaced()
{
  treeModel_->Refresh();
  tvSegments_->expandToDepth(0);
  // Another project starts at its root row.
  ShowRootRow();
  Update_Traffic_Light();
  UpdateProjectActions();
}

} // namespace qv
