#pragma once
// The preview panel of the main window: the preview display, the position slider with the
// chapter marks and the details label under it. Selecting a titleset in the project tree shows
// its picture at the slider's second through the preview stack.
#include "preview/preview_stack.h"

#include <QObject>

#include <functional>
#include <memory>

class QLabel;
class QSlider;
class QTreeView;
class QVBoxLayout;
class QWidget;

namespace qv {

class IPulseClock;
class ProjectTreeModel;
class TPreviewView;
class Tinput_titleset;
struct TFocusPreview;

class TPreviewDock : public QObject
{
  Q_OBJECT
public:
  // Puts the display, slider and label into layout (at its top) and follows the tree.
  TPreviewDock(QWidget* panel, QVBoxLayout* layout, QTreeView* tree, ProjectTreeModel* model,
               std::shared_ptr<IPulseClock> clock = nullptr);
  ~TPreviewDock() override;

  // Shows the titleset at the slider (null: closes the preview).
  void ShowTitleset(const Tinput_titleset* titleset);
  void ClosePreviewStack();
  // Picture settings of the shown titleset changed.
  void UpdatePreviewAspectRatio();
  void BuildSliderChapterMarks();

  // What the tree's selection asks the preview to show goes to handler; without one the dock
  // shows a selected titleset itself and closes the preview for anything else it can show.
  void SetFocusHandler(std::function<void(const TFocusPreview&)> handler) { focus_ = std::move(handler); }
  // The tree's selection now (the handler runs once the selection has settled).
  TFocusPreview SelectionPreview() const;
  // The preview follows the selection once the events have run, as after a click.
  void FollowSelectionSoon();

  TPreview_stack& Stack() { return *stack_; }
  TPreviewView& View() { return *view_; }
  QLabel* Details() const { return details_; }

private:
  void StateChanged(EPreview_state state);
  void FollowSelection();
  void SliderChanged(int position);
  // A floating panel takes the size of the preview's pictures.
  void FitFloatingPanel();

  std::unique_ptr<TPreviewView> view_;
  QSlider* slider_ = nullptr;
  QLabel* details_ = nullptr;
  QWidget* panel_ = nullptr;
  QTreeView* tree_ = nullptr;
  ProjectTreeModel* model_ = nullptr;
  std::unique_ptr<TPreview_stack> stack_;
  std::function<void(const TFocusPreview&)> focus_;
  bool followPending_ = false;
};

} // namespace qv
