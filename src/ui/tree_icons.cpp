/*
 * Draws the tree's small pictures with vector strokes and hands them out as images, as icons and
 * as images inside rich text. PainterFor maps an image index to a drawing function, and Draw runs
 * it on a scaled grid, with a second picture shrunk into the corner as a mark if one is asked for.
 * TreeImage and TreeIcon call Draw on a cache miss and keep the result, null results included.
 * TreeHintImagePrefix hooks a resource provider into Qt that serves rich-text images through
 * TreeImage. The caches are static maps without a lock, so calls belong on the GUI thread.
 */
#include "ui/tree_icons.h"

#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygon>
#include <QtGui/QTextDocument>

#include <map>
#include <utility>

namespace qv {

namespace {

const QColor kInk(0x33, 0x39, 0x44);
const QColor kBlue(0x2f, 0x6f, 0xd0);
const QColor kSky(0x8e, 0xc5, 0xf0);
const QColor kGreen(0x2e, 0x9d, 0x46);
const QColor kOrange(0xe8, 0x89, 0x1c);
const QColor kRed(0xd9, 0x30, 0x25);
const QColor kYellow(0xf4, 0xc2, 0x0d);
const QColor kPurple(0x8e, 0x44, 0xad);
const QColor kPaper(0xfb, 0xfb, 0xf7);
const QColor kSilver(0xc8, 0xcc, 0xd2);

// Serves both as the prefix of hint addresses and as the test in the resource provider. QUrl
// returns schemes in lower case, so this must stay lower case to match.
const char* const kScheme = "qvtree";

// Round caps reach half the pen's width past the end points, so strokes need that much room on the
// grid: a line of width 2 ending at x = 13 paints up to 14.
QPen Pen(const QColor& c, qreal width = 1.0)
{
  QPen p(c, width);
  p.setCapStyle(Qt::RoundCap);
  p.setJoinStyle(Qt::RoundJoin);
  return p;
}

// Every picture is drawn on a 16 x 16 grid; the painter scales it to the size asked for.

void FilmStrip(QPainter& p)
{
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawRoundedRect(QRectF(1, 2.5, 14, 11), 1.5, 1.5);
  p.setBrush(Qt::white);
  // The last pair of holes starts at 2.2 + 4 * 2.6 = 12.6 and ends at 14, inside the strip's right
  // edge at 15.
  for (int i = 0; i < 5; ++i) {
    p.drawRect(QRectF(2.2 + i * 2.6, 3.3, 1.4, 1.2));
    p.drawRect(QRectF(2.2 + i * 2.6, 11.5, 1.4, 1.2));
  }
  p.setBrush(kSky);
  p.drawRect(QRectF(2.5, 5.5, 4.8, 5));
  p.drawRect(QRectF(8.7, 5.5, 4.8, 5));
}

void Notes(QPainter& p)
{
  p.setPen(Pen(kPurple, 1.4));
  p.drawLine(QPointF(6, 12), QPointF(6, 3.5));
  p.drawLine(QPointF(13, 11), QPointF(13, 2.5));
  p.setPen(Pen(kPurple, 2.2));
  p.drawLine(QPointF(6, 3.5), QPointF(13, 2.5));
  p.setPen(Qt::NoPen);
  p.setBrush(kPurple);
  p.drawEllipse(QPointF(4.2, 12.3), 2.3, 1.8);
  p.drawEllipse(QPointF(11.2, 11.3), 2.3, 1.8);
}

void SpeechLines(QPainter& p)
{
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(1, 1.5, 14, 10), 2.5, 2.5);
  QPainterPath tail;
  tail.moveTo(4, 11);
  tail.lineTo(3.5, 15);
  tail.lineTo(8, 11);
  tail.closeSubpath();
  p.setPen(Pen(kInk));
  p.setBrush(kPaper);
  // Uniting the shapes gives one outline; drawn apart, the pen would leave a line between bubble
  // and tail. The tail starts at y = 11, half a unit above the bubble's lower edge, so that the
  // two overlap.
  p.drawPath(bubble.united(tail));
  p.setPen(Pen(kBlue, 1.4));
  p.drawLine(QPointF(3.5, 5), QPointF(12.5, 5));
  p.drawLine(QPointF(3.5, 8), QPointF(10, 8));
}

void Picture(QPainter& p)
{
  p.setPen(Pen(kInk));
  p.setBrush(kSky);
  p.drawRect(QRectF(1.5, 2.5, 13, 11));
  p.setPen(Qt::NoPen);
  p.setBrush(kYellow);
  p.drawEllipse(QPointF(11, 5.5), 1.6, 1.6);
  QPainterPath hills;
  hills.moveTo(2, 13);
  hills.lineTo(6, 7);
  hills.lineTo(9, 10.5);
  hills.lineTo(10.5, 9);
  hills.lineTo(14, 13);
  hills.closeSubpath();
  p.setBrush(kGreen);
  p.drawPath(hills);
}

void MenuPage(QPainter& p)
{
  p.setPen(Pen(kInk));
  p.setBrush(kPaper);
  p.drawRect(QRectF(1.5, 1.5, 13, 13));
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRect(QRectF(2, 2, 12, 3));
  p.setBrush(kOrange);
  for (int i = 0; i < 3; ++i)
    p.drawRoundedRect(QRectF(4, 6.5 + i * 2.6, 8, 1.8), 0.8, 0.8);
}

void Disc(QPainter& p)
{
  // The gradient's centre lies up and left of the disc's centre at (8, 8), which puts the
  // highlight off centre.
  QRadialGradient shine(QPointF(6, 6), 9);
  shine.setColorAt(0, Qt::white);
  shine.setColorAt(1, kSilver);
  p.setPen(Pen(kInk.lighter(140)));
  p.setBrush(shine);
  p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
  p.setPen(Qt::NoPen);
  p.setBrush(kSky);
  // Qt counts pie angles in sixteenths of a degree, counter-clockwise from three o'clock. The two
  // wedges start at 30 and 210 degrees, so they face each other across the disc.
  p.drawPie(QRectF(2.5, 2.5, 11, 11), 30 * 16, 50 * 16);
  p.setBrush(kPurple.lighter(150));
  p.drawPie(QRectF(2.5, 2.5, 11, 11), 210 * 16, 50 * 16);
  p.setBrush(kPaper);
  p.setPen(Pen(kInk.lighter(140)));
  // The hub comes last because it has to cover the tips of both wedges.
  p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
}

void Screen(QPainter& p)
{
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawRoundedRect(QRectF(1, 2, 14, 10), 1.2, 1.2);
  p.setBrush(kBlue);
  p.drawRect(QRectF(2.3, 3.3, 11.4, 7.4));
  p.setBrush(kInk);
  p.drawRect(QRectF(7, 12, 2, 1.5));
  p.drawRoundedRect(QRectF(4.5, 13.3, 7, 1.5), 0.6, 0.6);
}

void Sliders(QPainter& p)
{
  const QColor knobs[] = {kRed, kGreen, kBlue};
  const qreal at[] = {10, 5, 8};
  for (int i = 0; i < 3; ++i) {
    const qreal y = 3.5 + i * 4.5;
    // Set again in each round, since the knob below leaves a thinner pen behind.
    p.setPen(Pen(kInk, 1.2));
    p.drawLine(QPointF(2, y), QPointF(14, y));
    p.setPen(Pen(kInk, 0.8));
    p.setBrush(knobs[i]);
    p.drawRoundedRect(QRectF(at[i] - 1.5, y - 2, 3, 4), 0.8, 0.8);
  }
}

void Folder(QPainter& p)
{
  QPainterPath back;
  back.moveTo(1.5, 13.5);
  back.lineTo(1.5, 3);
  back.lineTo(6, 3);
  back.lineTo(7.5, 4.5);
  back.lineTo(14.5, 4.5);
  back.lineTo(14.5, 13.5);
  back.closeSubpath();
  p.setPen(Pen(kOrange.darker(130)));
  p.setBrush(kYellow.darker(110));
  p.drawPath(back);
  p.setBrush(kYellow);
  // The front covers the back from y = 6.5 down, leaving only the tab and the upper edge of the
  // back in view.
  p.drawRect(QRectF(1.5, 6.5, 13, 7));
}

void Clapperboard(QPainter& p)
{
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawRect(QRectF(1.5, 7.5, 13, 7));
  // The clapper, open, with its stripes.
  p.save();
  // Moving the origin first makes the clapper turn about its left end at (1.5, 7). With y pointing
  // down, a negative angle lifts the right end: 13.2 * sin(14°) is about 3.2 units, so its lower
  // corner comes to rest near y = 3.8.
  p.translate(1.5, 7);
  p.rotate(-14);
  p.drawRect(QRectF(0, -3, 13.2, 3));
  p.setBrush(Qt::white);
  for (int i = 0; i < 3; ++i) {
    QPolygonF stripe;
    stripe << QPointF(1.5 + i * 4, 0) << QPointF(3.5 + i * 4, -3) << QPointF(5 + i * 4, -3)
           << QPointF(3 + i * 4, 0);
    p.drawPolygon(stripe);
  }
  // Puts the transform back as well as the pen and brush; the lines below, and the badge that
  // Converting and Converted add, rely on the unrotated grid.
  p.restore();
  p.setBrush(kPaper);
  p.drawRect(QRectF(3, 9.5, 10, 1));
  p.drawRect(QRectF(3, 12, 6, 1));
}

// A round mark in the lower right corner, for the titleset being built and those done.
void Badge(QPainter& p, const QColor& colour)
{
  // The white rim sets the badge off from the dark board. Centre 11.5, radius 4 and half the pen's
  // width add up to 16, so the badge just touches the edge of the grid.
  p.setPen(Pen(Qt::white, 1.0));
  p.setBrush(colour);
  p.drawEllipse(QPointF(11.5, 11.5), 4, 4);
}

void Converting(QPainter& p)
{
  Clapperboard(p);
  Badge(p, kOrange);
  // Two arrows going round.
  p.setPen(Pen(Qt::white, 1.1));
  p.setBrush(Qt::NoBrush);
  // The arcs run from 20 to 160 and from 200 to 340 degrees. The gaps of 40 degrees at the right
  // and left hold the arrowheads drawn below.
  p.drawArc(QRectF(9.3, 9.3, 4.4, 4.4), 20 * 16, 140 * 16);
  p.drawArc(QRectF(9.3, 9.3, 4.4, 4.4), 200 * 16, 140 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygonF() << QPointF(13.9, 10.2) << QPointF(13.9, 12.2) << QPointF(12.3, 11.2));
  p.drawPolygon(QPolygonF() << QPointF(9.1, 12.8) << QPointF(9.1, 10.8) << QPointF(10.7, 11.8));
}

void Converted(QPainter& p)
{
  Clapperboard(p);
  Badge(p, kGreen);
  p.setPen(Pen(Qt::white, 1.5));
  p.drawPolyline(QPolygonF() << QPointF(9.6, 11.6) << QPointF(11, 13) << QPointF(13.5, 10));
}

void LetterA(QPainter& p)
{
  p.setPen(Pen(kRed, 2.0));
  p.drawPolyline(QPolygonF() << QPointF(3, 12) << QPointF(8, 2) << QPointF(13, 12));
  p.drawLine(QPointF(5.2, 8.2), QPointF(10.8, 8.2));
  p.setPen(Pen(kBlue, 1.6));
  p.drawLine(QPointF(2, 14.5), QPointF(14, 14.5));
}

void Flag(QPainter& p)
{
  p.setPen(Pen(kInk, 1.4));
  p.drawLine(QPointF(3, 15), QPointF(3, 1.5));
  QPainterPath flag;
  flag.moveTo(3.5, 2);
  flag.cubicTo(QPointF(7, 0.5), QPointF(9, 4), QPointF(14, 2.5));
  flag.lineTo(14, 9);
  flag.cubicTo(QPointF(9, 10.5), QPointF(7, 7), QPointF(3.5, 8.5));
  flag.closeSubpath();
  p.setPen(Pen(kGreen.darker(130), 0.8));
  p.setBrush(kGreen);
  p.drawPath(flag);
}

void Heading(QPainter& p)
{
  p.setPen(Pen(kBlue, 2.4));
  p.drawLine(QPointF(2.5, 3), QPointF(13.5, 3));
  p.drawLine(QPointF(8, 3), QPointF(8, 10));
  p.setPen(Pen(kInk, 1.3));
  p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 13.5));
}

void TextLines(QPainter& p)
{
  p.setPen(Pen(kInk.lighter(130)));
  p.setBrush(kPaper);
  p.drawRect(QRectF(2.5, 1.5, 11, 13));
  p.setPen(Pen(kInk, 1.2));
  const qreal ends[] = {11.5, 10, 11.5, 8};
  for (int i = 0; i < 4; ++i)
    p.drawLine(QPointF(4.5, 4.3 + i * 2.6), QPointF(ends[i], 4.3 + i * 2.6));
}

void Warning(QPainter& p)
{
  QPolygonF triangle;
  triangle << QPointF(8, 1.2) << QPointF(15, 14.5) << QPointF(1, 14.5);
  p.setPen(Pen(kRed, 1.2));
  p.setBrush(kYellow);
  p.drawPolygon(triangle);
  p.setPen(Pen(kInk, 2.0));
  p.drawLine(QPointF(8, 5.5), QPointF(8, 9.8));
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawEllipse(QPointF(8, 12.3), 1.1, 1.1);
}

void Tag(QPainter& p)
{
  QPainterPath tag;
  tag.moveTo(1.5, 7.5);
  tag.lineTo(6, 3);
  tag.lineTo(14.5, 3);
  tag.lineTo(14.5, 12);
  tag.lineTo(6, 12);
  tag.closeSubpath();
  p.setPen(Pen(kOrange.darker(140)));
  p.setBrush(kOrange);
  p.drawPath(tag);
  p.setBrush(kPaper);
  p.drawEllipse(QPointF(5.3, 7.5), 1.2, 1.2);
  p.setPen(Pen(kPaper, 1.2));
  p.drawLine(QPointF(8.5, 6), QPointF(12.5, 6));
  p.drawLine(QPointF(8.5, 9), QPointF(11.5, 9));
}

void Expander(QPainter& p)
{
  p.setPen(Pen(kInk));
  p.setBrush(kPaper);
  p.drawRect(QRectF(3.5, 3.5, 9, 9));
  p.setPen(Pen(kInk, 1.4));
  p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
  p.drawLine(QPointF(8, 5.5), QPointF(8, 10.5));
}

void CheckBox(QPainter& p)
{
  p.setPen(Pen(kInk));
  p.setBrush(kPaper);
  p.drawRect(QRectF(2.5, 2.5, 11, 11));
  p.setPen(Pen(kGreen, 2.0));
  p.drawPolyline(QPolygonF() << QPointF(4.8, 8.2) << QPointF(7.2, 10.6) << QPointF(11.5, 5.2));
}

// Shifts by half of what the pin leaves free: (16 - 11) / 2 = 2.5 across and (16 - 10) / 2 = 3
// down.
void Pin(QPainter& p)
{
  // The pin's 11 x 10 grid, centred.
  p.translate(2.5, 3);
  DrawChapterPin(p, kChapterPinColour);
}

// The painter of each image index; null where an index stands for no picture.
using Painter = void (*)(QPainter&);

// Indexes without a case, such as 5, 17 or a negative number, give null. Callers use this to pass
// -1 for "no overlay".
Painter PainterFor(int index)
{
  switch (index) {
  case 0: // a titleset in hints
  case 11:
    return Clapperboard;
  case 1:
    return FilmStrip;
  case 2:
    return Notes;
  case 3:
    return SpeechLines;
  case 4:
    return Picture;
  case 6:
    return MenuPage;
  case 7:
    return Disc;
  case 8:
    return Screen;
  case 9:
    return Sliders;
  case 10:
    return Folder;
  case 12:
    return Converting;
  case 13:
    return Converted;
  case 14:
    return LetterA;
  case 15:
    return Flag;
  case 16: // in hints only
    return Pin;
  case 19:
    return Heading;
  case 20:
    return TextLines;
  case 21:
    return Warning;
  case 22:
    return Tag;
  case 23:
    return Expander;
  case 24:
    return CheckBox;
  default:
    return nullptr;
  }
}

// Either index may be without a picture: a mark alone is still drawn in its corner, and only when
// both are missing is the result a null image. TreeIcon relies on that null.
QImage Draw(int image, int overlay, int size)
{
  const Painter normal = PainterFor(image);
  const Painter mark = PainterFor(overlay);
  if (!normal && !mark) return {};
  QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto it.
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  // From here on one unit is size / 16 pixels, for example 1.5 pixels at size 24.
  p.scale(size / 16.0, size / 16.0);
  if (normal) normal(p);
  if (mark) {
    // The mark takes the lower right corner, over the picture.
    p.translate(7, 7);
    // Applied on top of the shift to (7, 7), this maps the mark's 16 units onto 9, so it fills 7
    // to 16 of the grid. At size 32 that is pixels 14 to 32.
    p.scale(9 / 16.0, 9 / 16.0);
    mark(p);
  }
  return out;
}

} // namespace

// Draws at the painter's current origin, so the caller places the pin by moving the painter. The
// pen and brush are left changed.
void DrawChapterPin(QPainter& p, const QColor& colour)
{
  p.setPen(colour.darker(140));
  p.setBrush(colour);
  p.drawPolygon(QPolygon({QPoint(0, 0), QPoint(10, 0), QPoint(5, 9)}));
}

// The key holds the size too, because pictures are drawn afresh for a size rather than scaled from
// another. An index without a picture is cached as a null image.
QImage TreeImage(int index, int size)
{
  static std::map<std::pair<int, int>, QImage> cache;
  const auto key = std::make_pair(index, size);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  return cache[key] = Draw(index, -1, size);
}

QIcon TreeIcon(int image, int overlay)
{
  static std::map<std::pair<int, int>, QIcon> cache;
  const auto key = std::make_pair(image, overlay);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QIcon icon;
  // These are the sizes drawn exactly; for others QIcon works from one of these pixmaps.
  for (int size : {16, 24, 32}) {
    const QImage drawn = Draw(image, overlay, size);
    // Whether there is a picture does not depend on the size, so this can only happen in the first
    // round, and the icon is then still null.
    if (drawn.isNull()) break;
    const QPixmap pixmap = QPixmap::fromImage(drawn);
    // A selected node shows the same picture, not the style's tinted one.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
  }
  return cache[key] = icon;
}

// Asking for the prefix is what installs the provider, so hints must get it from here rather than
// spell it out. With index 16 appended the address is "qvtree:16", which QUrl splits into the
// scheme and the path "16", and the provider answers with the pin.
QString TreeHintImagePrefix()
{
  static const bool installed = [] {
    // Rich-text documents ask this for their images; other addresses go on to whatever
    // answered before.
    const QTextDocument::ResourceProvider before = QTextDocument::defaultResourceProvider();
    // The static initialiser runs once, so the provider is not chained onto itself by later calls.
    // The earlier provider is captured by value because it must outlive this function.
    QTextDocument::setDefaultResourceProvider([before](const QUrl& url) -> QVariant {
      if (url.scheme() == QLatin1String(kScheme)) {
        bool ok = false;
        const int index = url.path().toInt(&ok);
        const QImage image = ok ? TreeImage(index) : QImage();
        if (!image.isNull()) return image;
        // A path that is not a number, or an index without a picture, ends here with an empty
        // answer; the earlier provider is not asked about this scheme.
        return {};
      }
      return before ? before(url) : QVariant();
    });
    return true;
  }();
  (void)installed;
  return QString::fromLatin1(kScheme) + ':';
}

} // namespace qv
