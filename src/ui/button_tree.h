#pragma once
// A tree view that draws small image buttons inside its cells and reports clicks on them.
// The owner answers, per cell, how many buttons there are, where each lies and which image it
// shows (through the tracker's callbacks); the view follows the mouse and paints them.
#include "app/cell_buttons.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QTreeView>

#include <vector>

namespace qv {

class TQelVirtualButtonTree : public QTreeView
{
  Q_OBJECT
public:
  explicit TQelVirtualButtonTree(QWidget* parent = nullptr);

  // The tracker's node handles stand for rows of a two-level model: a top row r is r + 1, a
  // child k of top row r is ((r + 1) << 16) | (k + 1).
  static const void* NodeOf(const QModelIndex& index);
  QModelIndex IndexOfNode(const void* node, int column) const;

  CellButtonTracker& Buttons() { return tracker_; }
  // The button images, drawn at each button's top-left corner; not owned by the tracker.
  void SetButtonImages(std::vector<QPixmap> images);
  int ButtonImageCount() const { return int(images_.size()); }

protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void TrackMouse(const QPoint& pos);
  CellButtonTracker tracker_;
  std::vector<QPixmap> images_;
};

TRect ToRect(const QRect& r);
QRect ToQRect(const TRect& r);

} // namespace qv
