/*
 * Shows the update checker's state through a tray icon, a sliding panel and a yes/no dialog.
 * TUpdateTray takes the checker's calls, turns a timer into icon frames while active, passes HTML
 * to TUpdatePanel and reports clicks and links back through the callbacks it was given.
 * TUpdatePanel runs its fades on a single animation object, so a new request first stops the
 * running fade and drops its handlers. New text waits in pending_ until the old text has faded
 * out, and FadeIn then measures, places and shows it.
 */
#include "ui/update_panel.h"

#include "app/window_state.h"
#include "foundation/format.h"
#include "foundation/log.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// Must agree with PanelImage: cases 0 to 4 and the default, which draws index 5.
constexpr int kPanelImages = 6;
// Should divide 360 evenly, as TrayFrame uses whole degrees: 12 frames give steps of 30 degrees.
// At the timer's 100 ms a full turn takes 1.2 seconds.
constexpr int kTrayFrames = 12;

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

// The panel's pictures, 18 x 18: unchosen and chosen period, close, download, up to date,
// no connection.
QPixmap PanelImage(int index)
{
  QPixmap p(18, 18);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(60, 60, 60), 1.6);
  g.setPen(pen);
  switch (index) {
  case 0:
    g.drawEllipse(QRectF(3, 3, 12, 12));
    break;
  case 1:
    g.drawEllipse(QRectF(3, 3, 12, 12));
    g.setBrush(QColor(30, 120, 220));
    g.setPen(Qt::NoPen);
    g.drawEllipse(QRectF(6, 6, 6, 6));
    break;
  case 2:
    g.setPen(QPen(QColor(150, 30, 30), 2));
    g.drawLine(5, 5, 13, 13);
    g.drawLine(13, 5, 5, 13);
    break;
  case 3: {
    g.setPen(QPen(QColor(30, 120, 220), 2.2));
    g.drawLine(9, 2, 9, 12);
    g.drawLine(5, 8, 9, 12);
    g.drawLine(13, 8, 9, 12);
    g.drawLine(3, 15, 15, 15);
    break;
  }
  case 4:
    g.setPen(QPen(QColor(40, 160, 60), 2.4));
    g.drawLine(3, 9, 7, 13);
    g.drawLine(7, 13, 15, 4);
    break;
  default: {
    QPainterPath triangle;
    triangle.moveTo(9, 2);
    triangle.lineTo(16, 15);
    triangle.lineTo(2, 15);
    triangle.closeSubpath();
    g.setBrush(QColor(250, 190, 0));
    g.drawPath(triangle);
    g.drawLine(9, 7, 9, 11);
    g.drawPoint(9, 13);
    break;
  }
  }
  return p;
}

// One frame of the icon's animation, 16 x 16: an arc that turns.
QIcon TrayFrame(int frame)
{
  QPixmap p(16, 16);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(QColor(180, 180, 180), 2));
  g.drawEllipse(QRectF(2, 2, 12, 12));
  g.setPen(QPen(QColor(30, 120, 220), 2.5));
  // Angles are in sixteenths of a degree and count counter-clockwise, so the minus sign turns the
  // arc clockwise. Frame 3 starts at -3 * 30 * 16 = -1440, which is 90 degrees past the start of
  // frame 0.
  g.drawArc(QRectF(2, 2, 12, 12), -frame * (360 / kTrayFrames) * 16, 120 * 16);
  return QIcon(p);
}

} // namespace

TUpdatePanel::TUpdatePanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
  setObjectName("UpdatePanel");
  // The panel appears on its own, so it must not take the keyboard focus from the window the user
  // is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  label_ = new QTextBrowser(this);
  label_->setObjectName("HTMLLabel");
  // With this off the browser does not try to load a clicked link, which would replace the panel's
  // text; it only emits anchorClicked, passed on below.
  label_->setOpenLinks(false);
  label_->setOpenExternalLinks(false);
  label_->setFrameShape(QFrame::NoFrame);
  // Scroll bars are not needed because FadeIn sizes the panel to its text.
  label_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  label_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The label has to stay see-through, or it would cover the gradient that paintEvent draws on the
  // panel behind it.
  label_->viewport()->setAutoFillBackground(false);
  label_->setAttribute(Qt::WA_TranslucentBackground);
  label_->setStyleSheet("QTextBrowser { background: transparent; }");
  // Registers the pictures under addresses made of the scheme and the index, so the panel's HTML
  // can name them as image sources.
  for (int i = 0; i < kPanelImages; ++i)
    label_->document()->addResource(QTextDocument::ImageResource,
                                    QUrl(QString("%1:%2").arg(kPanelImageScheme).arg(i)), PanelImage(i));
  layout->addWidget(label_);
  connect(label_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { emit AnchorClicked(url.toString()); });
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
}

void TUpdatePanel::paintEvent(QPaintEvent*)
{
  QPainter g(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, Qt::white);
  gradient.setColorAt(1, QColor(192, 192, 192));
  g.fillRect(rect(), gradient);
  g.setPen(QColor(120, 120, 120));
  // An outline one pixel wide is drawn one pixel beyond the rectangle's size, so it is shrunk to
  // keep the right and lower edges visible.
  g.drawRect(rect().adjusted(0, 0, -1, -1));
}

// shown runs from 0, just below the work area, to 1, resting on its lower edge. QRect::bottom() is
// the last row inside, hence the + 1: in an area 600 high starting at 0, a panel 100 high has its
// top at 600, 550 and 500 for 0, 0.5 and 1.
void TUpdatePanel::Place(double shown)
{
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  // Rises from the bottom of the work area as it becomes opaque.
  const int top = area.bottom() + 1 - int(std::lround(height() * shown));
  move(area.right() + 1 - width() - 2, top);
}

// A call during a running fade replaces the waiting text, so only the latest is shown. A hidden
// panel, or a fade time of 0, goes straight to FadeIn.
void TUpdatePanel::ShowHtml(const QString& html, bool resize_width)
{
  pending_ = html;
  pendingResize_ = resize_width;
  fade_->stop();
  // Without this, a handler left from an earlier FadeOut would hide the panel when the new fade
  // ends.
  disconnect(fade_, nullptr, this, nullptr);
  if (isVisible() && fadeMs_ > 0) {
    fade_->setDuration(fadeMs_);
    // Starting from the present opacity avoids a jump when a fade is interrupted halfway.
    fade_->setStartValue(windowOpacity());
    fade_->setEndValue(0.0);
    connect(fade_, &QPropertyAnimation::finished, this, [this] { FadeIn(); });
    fade_->start();
    return;
  }
  FadeIn();
}

void TUpdatePanel::FadeIn()
{
  // When reached from the end of a fade-out, that handler is still connected and would call FadeIn
  // again once the fade-in finished.
  disconnect(fade_, nullptr, this, nullptr);
  label_->setHtml(pending_);
  QTextDocument* doc = label_->document();
  // The first text is measured whatever the caller asked. A width of -1 turns wrapping off so that
  // idealWidth gives the natural width; 200.3 then becomes 201 + 2 = 203. Otherwise the text is
  // wrapped at the viewport's present width.
  if (!sized_ || pendingResize_) {
    doc->setTextWidth(-1);
    doc->setTextWidth(std::ceil(doc->idealWidth()) + 2);
    sized_ = true;
  } else {
    doc->setTextWidth(label_->viewport()->width());
  }
  // The height depends on the wrapping, so it can only be read after the text width is set.
  const QSize text(int(std::ceil(doc->textWidth())), int(std::ceil(doc->size().height())));
  const QMargins m = layout()->contentsMargins();
  resize(text.width() + m.left() + m.right() + 2, text.height() + m.top() + m.bottom() + 2);
  if (fadeMs_ <= 0) {
    setWindowOpacity(1.0);
    Place(1.0);
    show();
    return;
  }
  // Opacity and position are set before show(), so the panel does not flash up at its former
  // place.
  setWindowOpacity(0.0);
  Place(0.0);
  show();
  fade_->setDuration(fadeMs_);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  // The opacity also drives the position, which keeps slide and fade in step. The fade-outs have
  // no such handler, so the panel fades where it stands.
  connect(fade_, &QPropertyAnimation::valueChanged, this, [this](const QVariant& v) { Place(v.toDouble()); });
  fade_->start();
}

// Also cancels a ShowHtml whose old text is still fading: its handler is dropped, and the waiting
// text does not appear.
void TUpdatePanel::FadeOut()
{
  fade_->stop();
  disconnect(fade_, nullptr, this, nullptr);
  if (!isVisible()) return;
  if (fadeMs_ <= 0) {
    hide();
    return;
  }
  fade_->setDuration(fadeMs_);
  fade_->setStartValue(windowOpacity());
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::finished, this, [this] { hide(); });
  fade_->start();
}

// The window owns both this object and the panel, while the icon and the timer belong to this
// object. Without a system tray icon_ stays null, so its uses are guarded.
TUpdateTray::TUpdateTray(QWidget* window, std::function<void()> click,
                         std::function<void(const std::string&)> anchor,
                         std::function<void(const std::string&)> open_url)
    : QObject(window), click_(std::move(click)), openUrl_(std::move(open_url))
{
  setObjectName("QELTrayUpdater1");
  panel_ = new TUpdatePanel(window);
  connect(panel_, &TUpdatePanel::AnchorClicked, this, [anchor = std::move(anchor)](const QString& a) {
    if (anchor) anchor(a.toStdString());
  });
  animation_ = new QTimer(this);
  animation_->setInterval(100);
  connect(animation_, &QTimer::timeout, this, &TUpdateTray::NextFrame);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_ = new QSystemTrayIcon(TrayFrame(0), this);
    icon_->setObjectName("UpdaterTray");
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      // Trigger is the plain click; other reasons, such as a double click or the context menu, are
      // ignored.
      if (r == QSystemTrayIcon::Trigger && click_) click_();
    });
    connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
      if (click_) click_();
    });
  }
}

// The icon is a child and is deleted only after the members, click_ among them, are gone. Cutting
// its signals first keeps a late click from reaching them.
TUpdateTray::~TUpdateTray()
{
  animation_->stop();
  if (icon_) {
    icon_->disconnect(this);
    icon_->hide();
  }
}

void TUpdateTray::NextFrame()
{
  frame_ = (frame_ + 1) % kTrayFrames;
  if (icon_) icon_->setIcon(TrayFrame(frame_));
}

// frame_ is not reset, so the animation resumes where it stopped.
void TUpdateTray::SetActive(bool active)
{
  active_ = active;
  if (active)
    animation_->start();
  else
    animation_->stop();
  if (icon_) icon_->setVisible(active);
}

void TUpdateTray::SetHint(const std::string& text)
{
  hint_ = Q(text);
  if (icon_) icon_->setToolTip(hint_);
}

void TUpdateTray::ShowBalloon(const std::string& title, const std::string& text, TBalloonKind kind,
                              int duration_ms)
{
  // Without an icon the balloon is dropped, not stored as the hint is.
  if (!icon_) return;
  icon_->showMessage(Q(title), Q(text),
                     kind == TBalloonKind::Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                     duration_ms);
}

void TUpdateTray::HideBalloon()
{
  // Desktop notifications cannot be taken back; they go when their time is up, and an
  // empty one in their place would only show a blank notice.
}

void TUpdateTray::ShowPanel(const std::string& html, TPanelMode mode)
{
  HideBalloon();
  // Status texts have the panel measured anew; other modes do so only for the first text shown.
  panel_->ShowHtml(Q(html), mode == TPanelMode::Status);
}

void TUpdateTray::HidePanel()
{
  panel_->FadeOut();
}

void TUpdateTray::OpenUrl(const std::string& url)
{
  if (openUrl_) openUrl_(url);
}

// The answer is the dialog's result, accepted for Yes and rejected for No. The check box is not
// acted on here; its state is there for the caller to read.
TFrm_SearchUpdate::TFrm_SearchUpdate(QWidget* parent) : QDialog(parent, Qt::Tool)
{
  setObjectName("Frm_SearchUpdate");
  setWindowTitle(tr("Search for update"));
  auto* layout = new QVBoxLayout(this);
  question_ = new QLabel(this);
  question_->setObjectName("Label1");
  question_->setWordWrap(true);
  layout->addWidget(question_);
  dontAsk_ = new QCheckBox(tr("Do not ask again"), this);
  dontAsk_->setObjectName("CkDontAskAgain");
  layout->addWidget(dontAsk_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* yes = new QPushButton(tr("Yes"), this);
  yes->setObjectName("BtYes");
  yes->setDefault(true);
  auto* no = new QPushButton(tr("No"), this);
  no->setObjectName("BtNo");
  buttons->addWidget(yes);
  buttons->addWidget(no);
  layout->addLayout(buttons);
  connect(yes, &QPushButton::clicked, this, &QDialog::accept);
  connect(no, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrm_SearchUpdate::showEvent(QShowEvent* event)
{
  // Filled in at showing time, so the question is looked up afresh on each show, while the title
  // and buttons keep the texts set in the constructor.
  question_->setText(QString::fromStdString(SafeFormat(
      LocalisedText("Do you allow %s to connect to the internet to search for an update?"), {kProductName})));
  QDialog::showEvent(event);
}

} // namespace qv
