#pragma once
// The preview on screen: a widget that hosts the preview control, hands it its size, runs its
// notifications on the GUI thread and paints the picture the control composes.
#include "preview/preview_control.h"

#include <QEvent>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

namespace qv {

class TQelPreviewWindow : public QWidget
{
public:
  explicit TQelPreviewWindow(QWidget* parent = nullptr, std::shared_ptr<IPulseClock> clock = nullptr);
  ~TQelPreviewWindow() override;

  TBaseQelPreviewWindow& Control() { return *FControl; }
  // Mouse clicks on the picture.
  std::function<void(QMouseEvent*)> OnClick, OnDblClick;
  // The event type that carries the control's notifications.
  static QEvent::Type NotifyEventType();

protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  std::unique_ptr<TBaseQelPreviewWindow> FControl;
  QImage FCanvas;
};

} // namespace qv
