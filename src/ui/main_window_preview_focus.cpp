// What the preview panel shows as the project tree's selection moves: the logo, a titleset
// under the slider, or a page of the DVD menu.
#include "app/project_tree.h"
#include "ui/main_window.h"
#include "ui/main_window_preview.h"

namespace qv {

void TFrm_LumveroMain::FollowTreeFocus(const TFocusPreview& focus)
{
  // The conversion owns the preview while it runs.
  if (IsBusy(OperationState())) return;
  switch (focus.kind) {
  case TFocusPreviewKind::Nothing:
    return;
  case TFocusPreviewKind::Logo:
    SetPreview_Mode(PM_LOGO);
    return;
  case TFocusPreviewKind::Segment:
    SetPreview_Mode(PM_SEGMENT);
    previewDock_->ShowTitleset(focus.titleset);
    return;
  case TFocusPreviewKind::MenuMode:
    ShowTitleMenuPreview();
    return;
  case TFocusPreviewKind::MenuPage:
    ShowMenuPreview(focus.titleset, focus.customizer);
    return;
  }
}

} // namespace qv
