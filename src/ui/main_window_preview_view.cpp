/*
 * Builds the preview display and the chapter-marked slider inside a panel and forwards calls to
 * them. The view keeps both as plain QWidget and QSlider pointers, and DisplayOf and SliderOf turn
 * them back into their concrete types when a call needs the control or the marks. The marks are
 * held by the slider alone and are replaced as a whole.
 */
#include "ui/main_window_preview_view.h"

#include "preview/widgets/adv_track_bar.h"
#include "preview/widgets/preview_display.h"
#include "ui/tree_icons.h"

#include <QtGui/QPainter>

namespace qv {

namespace {

// The chapter pins in the order the marks name them: at rest, under the mouse, pressed and
// the first chapter's, which cannot be moved.
TMarkImageList* ChapterPinImages(QObject* owner)
{
  auto* images = new TMarkImageList(owner);
  // This order fixes the image indexes 0 to 3 that SetChapterMarks assigns for rest, hover,
  // pressed and disabled.
  for (const QColor& c :
       {kChapterPinColour, QColor(240, 150, 0), QColor(210, 30, 30), QColor(150, 150, 150)}) {
    QPixmap pm(11, 10);
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    DrawChapterPin(g, c);
    images->Add(pm);
  }
  return images;
}

// The cast is unchecked: w must really be a TQelPreviewWindow, which also binds callers of
// PreviewReceivedStreams.
TQelPreviewWindow& DisplayOf(QWidget* w)
{
  return *static_cast<TQelPreviewWindow*>(w);
}

TQELAdvTrackBar& SliderOf(QSlider* s)
{
  return *static_cast<TQELAdvTrackBar*>(s);
}

} // namespace

int PreviewReceivedStreams(QWidget* display)
{
  IReceivedStreams* s = DisplayOf(display).Control().streams();
  return s ? s->Count() : 0;
}

TPreviewView::TPreviewView(QWidget* panel, std::shared_ptr<IPulseClock> clock)
{
  auto* display = new TQelPreviewWindow(panel, std::move(clock));
  display->setObjectName("PreviewWindow");
  display->setMinimumSize(160, 120);
  SetUpMainWindowPreview(display->Control(), nullptr);
  FDisplay = display;
  auto* slider = new TQELAdvTrackBar(panel);
  slider->setObjectName("SlPreview");
  slider->setOrientation(Qt::Horizontal);
  // The pins sit along the top edge; a dragged pin carries the cursor and cannot pass its
  // neighbours.
  slider->SetMarksImages(ChapterPinImages(slider));
  slider->Mark().SetMarkSpacing(0);
  slider->Mark().SetBindCursor(true);
  slider->Mark().RestricToAdjacent = true;
  // Needs the images already set, since their height is added: a size hint of 22 with pins 10 high
  // gives 32.
  slider->setMinimumHeight(slider->sizeHint().height() + slider->MarksImages()->ImageSize().height());
  FSlider = slider;
}

IPreviewPostBox* TPreviewView::PostBox() const
{
  return DisplayOf(FDisplay).Control().PostBoxIntf();
}

std::shared_ptr<IPreviewPostBox> TPreviewView::PostBoxPtr() const
{
  return DisplayOf(FDisplay).Control().PostBoxPtr();
}

// Seconds are used directly as slider positions: {0, 300, 720} gives three pins, of which the one
// at 0 is disabled. An empty list leaves the slider without pins.
void TPreviewView::SetChapterMarks(const std::vector<int>& seconds)
{
  TQELTrackBarMarkItems marks;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    TQELTrackBarMarkItem& m = marks.Add();
    m.SetPosition(seconds[i]);
    m.SetImageIndex(0);
    m.SetHotIndex(1);
    m.SetDownIndex(2);
    m.SetDisabledIndex(3);
    if (i == 0) m.SetEnabled(false);
  }
  SliderOf(FSlider).SetMarks(marks);
}

std::vector<int> TPreviewView::ChapterMarks() const
{
  std::vector<int> out;
  TQELTrackBarMarkItems& marks = SliderOf(FSlider).Marks();
  for (int i = 0; i < marks.Count(); ++i)
    out.push_back(marks.Marks(i).Position());
  return out;
}

bool TPreviewView::MarkEnabled(int i) const
{
  TQELTrackBarMarkItems& marks = SliderOf(FSlider).Marks();
  // The bounds are tested before Marks(i) is reached, so an index outside the list gives false.
  return i >= 0 && i < marks.Count() && marks.Marks(i).Enabled();
}

void TPreviewView::SetEnabled(bool enabled)
{
  FDisplay->setEnabled(enabled);
  DisplayOf(FDisplay).Control().SetEnabled(enabled);
}

void TPreviewView::StopDisplay()
{
  DisplayOf(FDisplay).Control().Stop_Immediate();
}

} // namespace qv
