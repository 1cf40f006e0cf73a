// The window's frame around the project: the tree's tool bar, the docked panels' maximum
// sizes, the preview display that works only while shown, and the tray hint at the end of a
// conversion.
#include "app/window_state.h"
#include "foundation/log_component.h"
#include "foundation/log_global.h"
#include "ui/main_window.h"
#include "ui/main_window_preview.h"
#include "ui/main_window_preview_view.h"

#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include <algorithm>

namespace qv {

namespace {

// A green plus, with a bar beside it for the command that appends to a titleset.
QIcon AddIcon(bool append)
{
  QPixmap p(16, 16);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  const QColor green(40, 150, 60);
  g.setPen(Qt::NoPen);
  g.setBrush(green);
  const int x = append ? 6 : 2;
  g.drawRect(x + 4, 2, 4, 12);
  g.drawRect(x, 6, 12, 4);
  if (append) g.drawRect(0, 2, 3, 12);
  return QIcon(p);
}

// A panel's size across the docks of one orientation (heights at the top and bottom, widths
// at the sides); its default docked size is its own size hint.
TPanelSize PanelSizeOf(const QDockWidget* d, const TPanelPlace& p, bool vertical)
{
  TPanelSize s;
  s.docked_here = p.visible && (vertical ? p.side == TDockSide::Top || p.side == TDockSide::Bottom
                                         : p.side == TDockSide::Left || p.side == TDockSide::Right);
  s.minimum = vertical ? d->minimumSizeHint().height() : d->minimumSizeHint().width();
  s.default_size = vertical ? d->sizeHint().height() : d->sizeHint().width();
  return s;
}

} // namespace

QWidget* TFrm_LumveroMain::CreateTreeToolBar(QWidget* parent)
{
  auto* bar = new QToolBar(tr("Video segments"), parent);
  bar->setObjectName("Tb_Segments");
  bar->setIconSize(QSize(16, 16));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  Action("ActAddSegment")->setIcon(AddIcon(false));
  Action("ActAppendSegment")->setIcon(AddIcon(true));
  Action("ActSettings")->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  for (const char* n : {"ActAddSegment", "ActAppendSegment"})
    bar->addAction(Action(n));
  bar->addSeparator();
  bar->addAction(Action("ActSettings"));
  // The add button the first-start hint speaks of keeps its words; the others show their
  // picture (and their words as a hint), so that long translations fit.
  for (const char* n : {"ActAppendSegment", "ActSettings"})
    if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(Action(n))))
      b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  return bar;
}

void TFrm_LumveroMain::resizeEvent(QResizeEvent* event)
{
  QMainWindow::resizeEvent(event);
  ApplyDockMaxima();
}

void TFrm_LumveroMain::ApplyDockMaxima()
{
  const QWidget* segments = centralWidget();
  if (!segments || !dkpPreview_ || !dkpLog_) return;
  auto sizeOf = [this](QDockWidget* d, bool vertical) { return PanelSizeOf(d, PlaceOf(d), vertical); };
  // The room the segment window leaves; the menu bar and the status bar take their height.
  const int across = width() - segments->minimumWidth();
  int down = height() - segments->minimumHeight();
  if (menuBar()->isVisible()) down -= menuBar()->height();
  if (statusBar()->isVisible()) down -= statusBar()->height();
  const TPanelMaxima sides =
      DockedPanelMaxima(across, sizeOf(dkpPreview_, false), sizeOf(dkpLog_, false), false);
  const TPanelMaxima ends = DockedPanelMaxima(down, sizeOf(dkpPreview_, true), sizeOf(dkpLog_, true), true);
  auto size = [](int max) { return max == kNoPanelMaximum ? QWIDGETSIZE_MAX : max; };
  dkpPreview_->setMaximumSize(size(sides.preview), size(ends.preview));
  dkpLog_->setMaximumSize(size(sides.log), size(ends.log));
}

bool TFrm_LumveroMain::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::Resize && (watched == dkpPreview_ || watched == dkpLog_)) {
    auto* dock = static_cast<QDockWidget*>(watched);
    const auto* r = static_cast<QResizeEvent*>(event);
    const TPanelPlace p = PlaceOf(dock);
    const bool side = p.side == TDockSide::Left || p.side == TDockSide::Right;
    const bool end = p.side == TDockSide::Top || p.side == TDockSide::Bottom;
    if (p.visible && side && r->size().width() != r->oldSize().width()) FollowDockResize(dock, false);
    if (p.visible && end && r->size().height() != r->oldSize().height()) FollowDockResize(dock, true);
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFrm_LumveroMain::FollowDockResize(QDockWidget* dock, bool vertical)
{
  if (followingDockResize_ || !dkpPreview_ || !dkpLog_) return;
  if (dock != dkpPreview_ && dock != dkpLog_) return;
  followingDockResize_ = true;
  ApplyDockMaxima();
  const TPanelSize preview = PanelSizeOf(dkpPreview_, PlaceOf(dkpPreview_), vertical);
  const TPanelSize log = PanelSizeOf(dkpLog_, PlaceOf(dkpLog_), vertical);
  // Both panels share the dock's room: each goes back to its default docked size (within
  // its maximum); a panel alone there keeps the size it was given.
  if (preview.docked_here && log.docked_here)
    resizeDocks({dkpLog_, dkpPreview_}, {log.default_size, preview.default_size},
                vertical ? Qt::Vertical : Qt::Horizontal);
  followingDockResize_ = false;
}

void TFrm_LumveroMain::EnablePreviewWindow(bool enabled)
{
  // The producers ask the preview itself, not its widget, whether to post their pictures.
  previewDock_->View().SetEnabled(enabled);
}

void TFrm_LumveroMain::FollowTrayAtConversionEnd(TOperationState s)
{
  TCustomLog* log = log_ ? log_ : g_process_log.load();
  if (!log) return;
  if (s == OS_CONVERTING || s == OS_CANCELLING) {
    if (!trayEndWatch_) {
      trayEndWatch_ = true;
      const auto records = log->LogEvents();
      trayEndAfterId_ = records.empty() ? 0 : records.back()->Id;
    }
    return;
  }
  if (!trayEndWatch_) return;
  // The line may come a little after the worker's end: it is looked for until it came.
  const auto records = log->LogEvents();
  for (auto r = records.rbegin(); r != records.rend() && (*r)->Id > trayEndAfterId_; ++r)
    if (IsConversionEndLine((*r)->Unlocalised.empty() ? (*r)->localised : (*r)->Unlocalised)) {
      trayEndWatch_ = false;
      ShowTrayHint(QString::fromStdString((*r)->localised));
      return;
    }
  if (s == OS_IDLE && jobDepth_ == 0) trayEndWatch_ = false;
}

} // namespace qv
