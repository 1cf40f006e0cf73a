#pragma once
// The widgets of the preview panel: the preview display and the position slider with its
// chapter marks. Kept apart from the project's headers, whose drawing names the preview
// control's headers use as well.
#include <memory>
#include <vector>

class QSlider;
class QWidget;

namespace qv {

class IPreviewPostBox;
class IPulseClock;

// How many streams the preview display "PreviewWindow" has been posted (pictures, sound,
// subtitles) since it was last cleared.
int PreviewReceivedStreams(QWidget* display);

class TPreviewView
{
public:
  // Creates the display "PreviewWindow" (the main window's preview settings) and the slider
  // "SlPreview" in panel.
  TPreviewView(QWidget* panel, std::shared_ptr<IPulseClock> clock);

  QWidget* Display() const { return FDisplay; }
  QSlider* Slider() const { return FSlider; }
  // Where producers post the pictures to show.
  IPreviewPostBox* PostBox() const;
  // The same box for a producer that keeps a counted reference (it does not own the box).
  std::shared_ptr<IPreviewPostBox> PostBoxPtr() const;
  // One mark per chapter start (seconds); the first one cannot be moved.
  void SetChapterMarks(const std::vector<int>& seconds);
  std::vector<int> ChapterMarks() const;
  // Whether mark i can be dragged.
  bool MarkEnabled(int i) const;
  // Stops what the display plays at once (the preview is closed).
  void StopDisplay();
  // A disabled preview takes no pictures: producers find its post box closed.
  void SetEnabled(bool enabled);

private:
  QWidget* FDisplay = nullptr;
  QSlider* FSlider = nullptr;
};

} // namespace qv
