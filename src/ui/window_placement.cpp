#include "ui/window_placement.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace qv {

namespace {

QRect AvailableArea(const QWidget& window, const QWidget* owner)
{
  const QScreen* s = owner && owner->isVisible() ? owner->screen() : window.screen();
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect();
}

// The height a window manager's title bar is likely to take above the window's contents.
int TitleBarAllowance(const QWidget& window)
{
  return std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 24);
}

// The frame's rectangle, with room for a title bar when the frame is not known yet.
QRect FrameOf(const QWidget& window)
{
  QRect r = window.frameGeometry();
  if (r.height() == window.height()) r.setTop(r.top() - TitleBarAllowance(window));
  return r;
}

} // namespace

QRect KeptInside(QRect r, const QRect& area)
{
  if (area.isEmpty()) return r;
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

void PlaceOverOwner(QWidget& window, const QWidget* owner)
{
  const QRect area = AvailableArea(window, owner);
  QRect frame = FrameOf(window);
  frame.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
  window.move(KeptInside(frame, area).topLeft());
}

void CascadeWindow(QWidget& window, int steps)
{
  if (steps <= 0) return;
  const int d = TitleBarAllowance(window) * steps;
  const QRect frame = window.frameGeometry();
  const QRect area = AvailableArea(window, nullptr);
  QRect moved = KeptInside(frame.translated(d, d), area);
  // At the area's lower right corner the window steps up and left instead.
  if (moved.topLeft() == frame.topLeft()) moved = KeptInside(frame.translated(-d, -d), area);
  window.move(moved.topLeft());
}

} // namespace qv
