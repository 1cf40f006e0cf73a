#include "preview/widgets/preview_display.h"
#include "foundation/posted_hand_over.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>

namespace qv {

namespace {

class TPreviewNotifyEvent final : public QEvent
{
public:
  TPreviewNotifyEvent(std::intptr_t w, std::intptr_t l, IReceivedStreamPtr s)
      : QEvent(TQelPreviewWindow::NotifyEventType()), wparam(w), lparam(l), stream(std::move(s))
  {
  }
  std::intptr_t wparam, lparam;
  IReceivedStreamPtr stream;
};

} // namespace

QEvent::Type TQelPreviewWindow::NotifyEventType()
{
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType(QEvent::User + 157));
  return type;
}

TQelPreviewWindow::TQelPreviewWindow(QWidget* parent, std::shared_ptr<IPulseClock> clock)
    : QWidget(parent), FControl(std::make_unique<TBaseQelPreviewWindow>(std::move(clock)))
{
  // Every pixel is painted each time: no background erase between pictures.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  FControl->PostNotify = [this](std::intptr_t w, std::intptr_t l, IReceivedStreamPtr s) {
    auto* e = new TPreviewNotifyEvent(w, l, std::move(s));
    HandOverPosted();
    QCoreApplication::postEvent(this, e);
    return true;
  };
  FControl->OnInvalidate = [this] {
    if (QThread::currentThread() == thread())
      update();
    else
      // By name: Qt alone keeps the queued call, nothing of the program's goes across.
      QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
  };
  // The monitors are read on this thread only; the control keeps a copy for the pulse.
  auto monitors = [this] {
    std::vector<TRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect g = screen->geometry();
      rects.push_back(TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
    }
    FControl->SetMonitors(std::move(rects));
  };
  monitors();
  connect(qApp, &QGuiApplication::screenAdded, this, monitors);
  connect(qApp, &QGuiApplication::screenRemoved, this, monitors);
}

TQelPreviewWindow::~TQelPreviewWindow()
{
  // Nothing is posted to a widget on its way out; pending events go with the object.
  FControl->BeginDestroy();
  FControl.reset();
}

bool TQelPreviewWindow::event(QEvent* e)
{
  // Before anything of a posted event is read, its type included.
  HandOverReceived();
  if (e->type() == NotifyEventType()) {
    auto* n = static_cast<TPreviewNotifyEvent*>(e);
    if (FControl) FControl->HandleNotify(n->wparam, n->lparam, n->stream);
    return true;
  }
  return QWidget::event(e);
}

void TQelPreviewWindow::resizeEvent(QResizeEvent* e)
{
  FControl->SetClientSize(e->size().width(), e->size().height());
  QWidget::resizeEvent(e);
}

void TQelPreviewWindow::moveEvent(QMoveEvent* e)
{
  QWidget::moveEvent(e);
  // An engine that keeps a window of its own beside the control follows it.
  FControl->VideoEngine().DoSafeCallback(0);
}

void TQelPreviewWindow::mousePressEvent(QMouseEvent* e)
{
  if (OnClick)
    OnClick(e);
  else
    QWidget::mousePressEvent(e);
}

void TQelPreviewWindow::mouseDoubleClickEvent(QMouseEvent* e)
{
  if (OnDblClick)
    OnDblClick(e);
  else
    QWidget::mouseDoubleClickEvent(e);
}

void TQelPreviewWindow::paintEvent(QPaintEvent*)
{
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  if (FCanvas.width() != w || FCanvas.height() != h) FCanvas = QImage(w, h, QImage::Format_ARGB32);
  // The canvas's bytes are B, G, R, A on this platform: the composed picture's layout.
  PlaneView planes;
  planes.data[0] = FCanvas.bits();
  planes.linesize[0] = int(FCanvas.bytesPerLine());
  TQelPictureBase canvas;
  canvas.MapAvPicture(planes, w, h, PFMT_BGRA32);
  if (!FControl->Paint(canvas)) return;
  QPainter painter(this);
  painter.drawImage(0, 0, FCanvas);
}

} // namespace qv
