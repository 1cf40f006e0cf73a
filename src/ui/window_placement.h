#pragma once
// Where the program's windows open, so that the user sees them whole: a dialog over the window
// it belongs to, a further main window beside the one already there. Positions are those of
// the window's frame; before a window is first shown its frame is not known, so room for a
// title bar is kept below the area's top edge.
#include <QtCore/QRect>

class QWidget;

namespace qv {

// r moved (not resized) into area; when it is larger than area, its top-left corner is kept
// inside.
QRect KeptInside(QRect r, const QRect& area);

// Moves window so that it is centred over owner's frame (over owner's screen when owner is
// hidden or none), whole inside that screen's available area.
void PlaceOverOwner(QWidget& window, const QWidget* owner);

// Moves window steps title-bar heights right and down from where it is, inside its screen's
// available area: the main window of a further start, placed so that it does not hide the
// first one exactly.
void CascadeWindow(QWidget& window, int steps);

} // namespace qv
