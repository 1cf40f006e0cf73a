// Cell buttons of a tree view: painting after each row and following the mouse.
#include "ui/button_tree.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>

#include <cstdint>

namespace qv {

// QRect::right() is left + width - 1, the last pixel inside, while a TRect ends one past it, so
// the far edges come from the size. QRect(10, 5, 20, 8) becomes 10, 5, 30, 13; right() would have
// answered 29.
TRect ToRect(const QRect& r)
{
  return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QRect ToQRect(const TRect& r)
{
  return QRect(r.Left, r.Top, r.Width(), r.Height());
}

TQelVirtualButtonTree::TQelVirtualButtonTree(QWidget* parent) : QTreeView(parent)
{
  // Without tracking, Qt sends moves just while a button is held, and the tracker would not see
  // the mouse hover.
  setMouseTracking(true);
  tracker_.RepaintNode = [this](const void*) { viewport()->update(); };
}

const void* TQelVirtualButtonTree::NodeOf(const QModelIndex& index)
{
  if (!index.isValid()) return nullptr;
  const QModelIndex parent = index.parent();
  // The added ones keep row 0 apart from nullptr, which stands for no row. Child 2 of top row 3
  // becomes (4 << 16) | 3 = 0x40003; top row 3 itself is 4. Both row numbers must stay below 65535
  // to fit their 16 bits.
  std::uintptr_t key = parent.isValid()
                           ? ((std::uintptr_t(parent.row()) + 1) << 16) | (std::uintptr_t(index.row()) + 1)
                           : std::uintptr_t(index.row()) + 1;
  return reinterpret_cast<const void*>(key);
}

QModelIndex TQelVirtualButtonTree::IndexOfNode(const void* node, int column) const
{
  if (!node || !model()) return {};
  const auto key = reinterpret_cast<std::uintptr_t>(node);
  // 0x40003 splits into top 4 and low 3, giving child 2 of top row 3; a top half of 0 means that
  // the low half is a top row.
  const int top = int(key >> 16), low = int(key & 0xFFFF);
  if (top == 0) return model()->index(low - 1, column);
  return model()->index(low - 1, column, model()->index(top - 1, 0));
}

void TQelVirtualButtonTree::SetButtonImages(std::vector<QPixmap> images)
{
  images_ = std::move(images);
  viewport()->update();
}

void TQelVirtualButtonTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
  QTreeView::drawRow(painter, option, index);
  if (!tracker_.OnGetCellButtonCount || !model()) return;
  const void* node = NodeOf(index);
  const bool disabled = !(model()->flags(index) & Qt::ItemIsEnabled);
  for (int column = 0; column < model()->columnCount(index.parent()); ++column) {
    const QModelIndex cell = index.siblingAtColumn(column);
    const QRect r = visualRect(cell);
    // A hidden column has an empty rectangle and holds nothing to draw on.
    if (r.isEmpty()) continue;
    for (const auto& b : tracker_.ButtonsOf(node, column, ToRect(r), disabled, int(images_.size())))
      if (b.image >= 0 && b.image < int(images_.size()))
        painter->drawPixmap(QPoint(b.rect.Left, b.rect.Top), images_[std::size_t(b.image)]);
  }
}

void TQelVirtualButtonTree::TrackMouse(const QPoint& pos)
{
  const QModelIndex index = indexAt(pos);
  const TPoint p{pos.x(), pos.y()};
  if (!index.isValid()) {
    tracker_.MouseMoved(nullptr, -1, p, TRect{});
    return;
  }
  tracker_.MouseMoved(NodeOf(index), index.column(), p, ToRect(visualRect(index)));
}

void TQelVirtualButtonTree::mouseMoveEvent(QMouseEvent* event)
{
  TrackMouse(event->position().toPoint());
  QTreeView::mouseMoveEvent(event);
}

void TQelVirtualButtonTree::mousePressEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) {
    // The tracker is brought to the press position first, as no move need have come before the
    // press.
    TrackMouse(event->position().toPoint());
    tracker_.MouseDown();
  }
  QTreeView::mousePressEvent(event);
}

void TQelVirtualButtonTree::mouseReleaseEvent(QMouseEvent* event)
{
  QTreeView::mouseReleaseEvent(event);
  // The click goes out last: its handler may rebuild the model under the view.
  if (event->button() == Qt::LeftButton) tracker_.MouseUp();
}

void TQelVirtualButtonTree::focusOutEvent(QFocusEvent* event)
{
  tracker_.FocusLost();
  QTreeView::focusOutEvent(event);
}

void TQelVirtualButtonTree::leaveEvent(QEvent* event)
{
  // With no node and column -1 the tracker learns that the mouse is over no cell.
  tracker_.MouseMoved(nullptr, -1, TPoint{}, TRect{});
  QTreeView::leaveEvent(event);
}

} // namespace qv
