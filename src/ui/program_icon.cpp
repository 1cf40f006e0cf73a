/*
 * Draws the program's picture in code, once for each icon size instead of scaling one bitmap, and
 * installs it as the application's window icon.
 */
#include "ui/program_icon.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QRadialGradient>

#include <algorithm>

namespace qv {

namespace {

QPixmap DiscPicture(int size)
{
  QPixmap p(size, size);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the outline inside the pixmap: for size 16 the square is 15 wide,
  // with its centre at 8 and a radius of 7.5.
  const QRectF all(0.5, 0.5, size - 1.0, size - 1.0);
  const QPointF centre = all.center();
  const double r = all.width() / 2;
  // The disc: silver with a rainbow sheen, a dark rim, and the hole in its middle.
  QRadialGradient silver(centre, r, centre - QPointF(r / 3, r / 3));
  silver.setColorAt(0.0, QColor(250, 250, 255));
  silver.setColorAt(0.45, QColor(200, 210, 230));
  silver.setColorAt(0.7, QColor(225, 200, 235));
  silver.setColorAt(1.0, QColor(150, 160, 185));
  QPainterPath disc;
  disc.addEllipse(centre, r, r);
  // A path fills by the odd-even rule unless told otherwise, so this inner ellipse becomes a hole,
  // not more silver.
  disc.addEllipse(centre, r * 0.16, r * 0.16);
  // The rim grows with the picture but stays at least one pixel: 8 at size 256, 1 at size 16.
  g.setPen(QPen(QColor(70, 80, 105), std::max(1.0, size / 32.0)));
  g.setBrush(silver);
  g.drawPath(disc);
  // The play mark over the disc's lower right part.
  const double s = r * 0.95;
  const QPointF o = centre + QPointF(r * 0.18, r * 0.12);
  QPainterPath play;
  play.moveTo(o + QPointF(-s * 0.42, -s * 0.55));
  play.lineTo(o + QPointF(s * 0.62, 0));
  play.lineTo(o + QPointF(-s * 0.42, s * 0.55));
  play.closeSubpath();
  g.setPen(QPen(QColor(255, 255, 255), std::max(1.0, size / 24.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  g.setBrush(QColor(30, 110, 210));
  g.drawPath(play);
  return p;
}

} // namespace

QIcon ProgramIcon()
{
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(DiscPicture(size));
  return icon;
}

void UseProgramIcon()
{
  // Needs a living application object, and leaves an icon that was set earlier alone.
  if (!qGuiApp || !QGuiApplication::windowIcon().isNull()) return;
  QGuiApplication::setWindowIcon(ProgramIcon());
}

} // namespace qv
