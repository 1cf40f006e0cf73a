/*
 * Couples the project tree's selection, the position slider and the preview stack. Tree signals
 * collapse into one queued FollowSelection, which hands the result to the focus handler or,
 * without one, opens and closes the stack itself. The stack reports back through StateChanged,
 * which prepares the slider, its marks and the label, while slider moves go the other way through
 * SliderChanged into the stack's position.
 */
#include "ui/main_window_preview.h"

#include "app/posted_call.h"
#include "app/project_tree.h"
#include "ui/main_window_preview_view.h"
#include "ui/project_tree_model.h"

#include <QDockWidget>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QSlider>
#include <QTreeView>
#include <QVBoxLayout>

namespace qv {

TPreviewDock::TPreviewDock(QWidget* panel, QVBoxLayout* layout, QTreeView* tree, ProjectTreeModel* model,
                           std::shared_ptr<IPulseClock> clock)
    : QObject(panel), panel_(panel), tree_(tree), model_(model)
{
  // The view comes first: the slider and the display for the layout are taken from it, and the
  // stack below is built on its post box.
  view_ = std::make_unique<TPreviewView>(panel, std::move(clock));
  slider_ = view_->Slider();
  slider_->setRange(0, 1);
  slider_->hide();
  slider_->setEnabled(false);
  details_ = new QLabel(panel);
  details_->setObjectName("LbpreviewDetails");
  layout->insertWidget(0, view_->Display(), 1);
  layout->insertWidget(1, slider_);
  layout->insertWidget(2, details_);

  stack_ = std::make_unique<TPreview_stack>(view_->PostBox());
  // The worker's state change comes back on this thread; a call for a dock that has gone is
  // dropped with it.
  QPointer<TPreviewDock> self(this);
  stack_->PostToMainThread = [self](std::function<void()> call) { PostCall(self.data(), std::move(call)); };
  stack_->OnPreviewStateChange = [this](TPreview_stack&, EPreview_state s) { StateChanged(s); };
  connect(slider_, &QSlider::valueChanged, this, &TPreviewDock::SliderChanged);

  if (tree_ && model_) {
    // A click changes both the current row and the selection: the preview follows once,
    // when both have settled.
    auto follow = [this] { FollowSelectionSoon(); };
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, follow);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, follow);
    // The project was read again: a titleset shown that has gone closes the preview.
    connect(model_, &QAbstractItemModel::modelReset, this, &TPreviewDock::ClosePreviewStack);
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] {
      const Tinput_titleset* shown = stack_->Titleset();
      Tinput_titlesets* project = model_->Tree().Project();
      if (!shown || !project) return;
      // Only addresses are compared; shown is not dereferenced, so the search does not depend on
      // the titleset still existing.
      for (int i = 0; i < project->Count(); ++i)
        if (project->Segment(i) == shown) return;
      ClosePreviewStack();
    });
  }
}

TPreviewDock::~TPreviewDock()
{
  // The worker posts into the display's control: it ends first.
  stack_->OnPreviewStateChange = nullptr;
  // With the handler cleared first, a state change during this close no longer reaches
  // StateChanged and the widgets it touches.
  stack_->ClosePreview();
}

void TPreviewDock::ShowTitleset(const Tinput_titleset* titleset)
{
  if (!titleset) {
    ClosePreviewStack();
    return;
  }
  if (stack_->InitPreview(titleset)) stack_->Start();
}

TFocusPreview TPreviewDock::SelectionPreview() const
{
  std::vector<const TreeNode*> nodes;
  if (tree_ && model_) {
    // selectedRows gives one index per fully selected row, so a node shown in several columns is
    // counted once.
    for (const QModelIndex& i : tree_->selectionModel()->selectedRows())
      if (const TreeNode* n = model_->NodeAt(i)) nodes.push_back(n);
  }
  return PreviewForSelection(nodes);
}

void TPreviewDock::FollowSelectionSoon()
{
  // When a click emits both signals, the first queues the call and the second returns here, so
  // FollowSelection runs once.
  if (followPending_) return;
  followPending_ = true;
  QMetaObject::invokeMethod(this, &TPreviewDock::FollowSelection, Qt::QueuedConnection);
}

void TPreviewDock::FollowSelection()
{
  // Cleared before any handling, so a selection change caused by the handler queues a new pass
  // instead of being lost.
  followPending_ = false;
  const TFocusPreview f = SelectionPreview();
  if (focus_) {
    focus_(f);
    return;
  }
  if (f.kind == TFocusPreviewKind::Segment)
    ShowTitleset(f.titleset);
  else if (f.kind != TFocusPreviewKind::Nothing)
    ClosePreviewStack();
}

void TPreviewDock::ClosePreviewStack()
{
  stack_->ClosePreview();
}

void TPreviewDock::UpdatePreviewAspectRatio()
{
  if (stack_->Preview_state() != PS_CLOSED) stack_->ReInitPreview();
}

void TPreviewDock::BuildSliderChapterMarks()
{
  const TChapter_collection* chapters = stack_->chapters();
  view_->SetChapterMarks(chapters ? ChapterMarkSeconds(*chapters) : std::vector<int>{});
}

void TPreviewDock::StateChanged(EPreview_state state)
{
  switch (state) {
  case PS_CLOSED:
    slider_->hide();
    slider_->setEnabled(false);
    view_->SetChapterMarks({});
    slider_->setValue(0);
    // Comes after setValue, whose valueChanged can run SliderChanged and write text here.
    details_->clear();
    break;
  case PS_INITIALIZED: {
    // setRange can clamp the old value and setValue resets it; unblocked, either could run
    // SliderChanged and write a position into the stack during initialisation. The braces lift the
    // block before the marks are set.
    const QSignalBlocker quiet(slider_);
    slider_->setRange(0, PreviewSliderMax(stack_->slider_max()));
    slider_->setValue(0);
  }
    BuildSliderChapterMarks();
    slider_->hide();
    slider_->setEnabled(PreviewSliderEnabled(stack_->slider_max()));
    break;
  case PS_STARTED:
    if (stack_->Count() > 0) FitFloatingPanel();
    slider_->show();
    slider_->setEnabled(PreviewSliderEnabled(stack_->slider_max()));
    break;
  }
}

void TPreviewDock::FitFloatingPanel()
{
  auto* dock = qobject_cast<QDockWidget*>(panel_->parentWidget());
  if (!dock || !dock->isFloating()) return;
  int w = 0, h = 0;
  PreviewPictureSize(stack_->Wide(), w, h);
  // The picture at its size, with the panel's margins, the slider and the label under it.
  const QMargins m = panel_->layout() ? panel_->layout()->contentsMargins() : QMargins();
  const int spacing = panel_->layout() ? panel_->layout()->spacing() : 0;
  // Three stacked items have two gaps, hence twice the spacing. StateChanged calls this before
  // showing the slider, so size hints stand in for current heights.
  const QSize inner(w + m.left() + m.right(), h + m.top() + m.bottom() + slider_->sizeHint().height() +
                                                  details_->sizeHint().height() + 2 * spacing);
  // Dock minus panel is the dock's own frame and title. A 340x300 dock around a 330x270 panel has
  // 10x30 of its own, so an inner size of 740x650 makes it 750x680.
  dock->resize(dock->size() - panel_->size() + inner);
}

void TPreviewDock::SliderChanged(int position)
{
  if (stack_->Preview_state() == PS_CLOSED) return;
  stack_->Setslider_pos(position);
  details_->setText(QString::fromStdString(PreviewDetailsText(position, stack_->Seek_disabled())));
  slider_->setToolTip(QString());
}

} // namespace qv
