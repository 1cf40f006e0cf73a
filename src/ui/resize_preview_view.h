#pragma once
// The resize dialog's preview display, kept apart from the project's headers, whose drawing
// names the preview control's headers use as well.
#include <memory>

class QWidget;

namespace qv {

class IPreviewPostBox;
class IPulseClock;

// The display "QelPW": the picture engine without sound, 15 pictures a second, playing at
// once, no logo, and the TV safe area as a layer over the video (hidden while playing until
// asked for).
QWidget* CreateResizePreview(QWidget* parent, std::shared_ptr<IPulseClock> clock);
IPreviewPostBox* ResizePreviewPostBox(QWidget* display);
void ShowResizeSafeArea(QWidget* display, bool show);
bool ResizeSafeAreaShown(QWidget* display);
// Stops what the display plays at once.
void StopResizePreview(QWidget* display);

} // namespace qv
