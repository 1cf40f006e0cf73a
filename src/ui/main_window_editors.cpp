// The main window's side of editing the project tree in place.
#include "app/main_job.h"
#include "ui/main_window.h"
#include "ui/main_window_preview.h"
#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"
#include "ui/tree_editor_delegate.h"

#include <QtCore/QMetaObject>
#include <QtWidgets/QTreeView>

namespace qv {

void TFrm_LumveroMain::InstallTreeEditors()
{
  treeEditors_ = new TTreeEditorDelegate(tvSegments_, treeModel_, tvSegments_);
  treeEditors_->SetSettings([this] { return &job_.Settings(); });
  treeEditors_->SetTemplates([this] { return &job_.MenuTemplates(); });
  // The video lines' resize button opens the resize dialog on their titleset; the menu
  // items' file prompts are the program's own open dialogs.
  treeEditors_->SetResizeDialog([this](Tinput_titleset& ts) { return ResizeTitleset(ts); });
  treeEditors_->SetBrowse([this](bool audio) {
    return audio ? PromptForFile(this, job_.Settings(), ExtensionTypes({2}), {}, tr("Select an audio file"))
                 : PromptForFile(this, job_.Settings(), ExtensionTypes({0, 1}), {},
                                 tr("Select a video or still image file"));
  });
  // An edited picture setting (aspect, resize) shows in the preview at once, and so does a
  // menu page after its template or its items changed.
  connect(treeEditors_, &QAbstractItemDelegate::commitData, this, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          previewDock_->UpdatePreviewAspectRatio();
          RefreshMenuPreview();
        },
        Qt::QueuedConnection);
  });
  tvSegments_->setItemDelegate(treeEditors_);
  tvSegments_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

void TFrm_LumveroMain::EndTreeEdit()
{
  if (treeEditors_) treeEditors_->EndEdit();
}

} // namespace qv
