#pragma once
// The project tree's pictures: drawn by the program itself, one per image index the tree
// logic hands out, and reachable from the tree's hints.
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>

class QPainter;

namespace qv {

// The picture of an image index at a square size in pixels; a null image for an index that
// stands for no picture.
QImage TreeImage(int index, int size = 16);
// The icon of a node: its picture, with the overlay mark (a text that does not fit, a
// missing file) drawn over its lower right corner. The same picture serves the selected
// state. A null icon when neither index has a picture.
QIcon TreeIcon(int image, int overlay = -1);
// The chapter pin of the position slider in a colour, on an 11 x 10 grid: the slider's marks
// and the hints that show the pin draw it alike.
void DrawChapterPin(QPainter& p, const QColor& colour);
// The pin at rest, as the slider shows it.
inline const QColor kChapterPinColour(30, 90, 200);

// The prefix hints put before an image index; the rich-text documents of Qt (tool tips
// included) find the pictures through it.
QString TreeHintImagePrefix();

} // namespace qv
