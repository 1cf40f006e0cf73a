#pragma once
// The position slider under the preview: a horizontal slider with a row of chapter marks that
// can be hovered, pressed and dragged. What the marks do lives in TMarkTracker; this class
// draws them and feeds it the mouse.
#include "preview/track_bar_marks.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSlider>
#include <QTimer>

namespace qv {

// Pictures of the marks, shared by sliders; a slider stops drawing them once the list is gone.
class TMarkImageList : public QObject
{
  Q_OBJECT
public:
  explicit TMarkImageList(QObject* parent = nullptr) : QObject(parent) {}
  int Count() const { return int(FImages.size()); }
  const QPixmap& Image(int i) const { return FImages.at(i); }
  void Add(const QPixmap& image);
  void Clear();
  // Size of the first picture (all are drawn as if of that size); empty without pictures.
  QSize ImageSize() const;

signals:
  void changed();

private:
  QList<QPixmap> FImages;
};

class TQELAdvTrackBar : public QSlider
{
  Q_OBJECT
public:
  explicit TQELAdvTrackBar(QWidget* parent = nullptr);

  TQELTrackBarMarkItems& Marks() { return FMarks; }
  void SetMarks(const TQELTrackBarMarkItems& marks);
  TQELTrackBarMark& Mark() { return FMark; }
  TMarkImageList* MarksImages() const { return FImages; }
  void SetMarksImages(TMarkImageList* images);
  void SetCursorZone(bool enabled, int min, int max);

  // The mark row in widget coordinates and the slider's range.
  TMarkGeometry Geometry() const;
  // The mark under a point, -1 when none.
  int MarkAt(const QPoint& p) const;
  bool MouseTimerActive() const { return FMouseTimer.isActive(); }

  // shift is a TShiftState holding the first key or button found held.
signals:
  void markOver(int shift, int index, bool over);
  void markDown(Qt::MouseButton button, int shift, int index);
  void markUp(Qt::MouseButton button, int shift, int index);
  void markClick(Qt::MouseButton button, int shift, int index);
  // A change of the mark settings.
  void markSettingsChanged();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void Tick();
  void MoveToPoint(const QPoint& p);
  TPointerState Pointer() const;

  TQELTrackBarMarkItems FMarks;
  TQELTrackBarMark FMark;
  TMarkTracker FTracker{FMarks, FMark};
  QPointer<TMarkImageList> FImages;
  QTimer FMouseTimer;
  // The pointer as the last mouse event left it: buttons are followed through events, so a
  // release outside the widget is still seen.
  QPoint FPointer;
  Qt::MouseButtons FButtons;
  Qt::KeyboardModifiers FModifiers;
  bool FInside = false;
};

} // namespace qv
