#pragma once
// The widgets of the preview panel: the preview display and the position slider with its
// chapter marks. Kept apart from the project's headers, whose drawing names the preview
// control's headers use as well.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSlider;
class QWidget;

namespace qv {

class IPreviewPostBox;
class IPulseClock;
class TSourcePlayer;

class TPreviewView
{
public:
  // Creates the display "PreviewWindow" (the main window's preview settings) and the slider
  // "SlPreview" in panel.
  TPreviewView(QWidget* panel, std::shared_ptr<IPulseClock> clock);
  ~TPreviewView();
  TPreviewView(const TPreviewView&) = delete;
  TPreviewView& operator=(const TPreviewView&) = delete;

  QWidget* Display() const { return FDisplay; }
  QSlider* Slider() const { return FSlider; }
  // Where producers post the pictures to show.
  IPreviewPostBox* PostBox() const;
  // One mark per chapter start (seconds); the first one cannot be moved.
  void SetChapterMarks(const std::vector<int>& seconds);
  std::vector<int> ChapterMarks() const;
  // Whether mark i can be dragged.
  bool MarkEnabled(int i) const;
  // Stops what the display plays at once (the preview is closed).
  void StopDisplay();

  // Plays a source file from start_s seconds as it runs: the display shows its pictures at
  // their own rate, following the sound card when the system has a sound output. False when
  // the file has no video to play. StopFile returns the display to still pictures.
  bool PlayFile(const std::string& file, double start_s);
  void StopFile();
  // Between PlayFile and StopFile (also once the file has played to its end).
  bool PlayingFile() const;
  // A click on the picture.
  std::function<void()> OnClick;

private:
  QWidget* FDisplay = nullptr;
  QSlider* FSlider = nullptr;
  std::unique_ptr<TSourcePlayer> FPlayer;
  // Ends what the display plays and waits for its pulse, so that its engines can change.
  bool StopAndSettle();
};

} // namespace qv
