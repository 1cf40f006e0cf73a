/*
 * Draws a test text in a given style over a background and shows the result, together with the
 * colour button used to choose that background. Edits, box toggles, resizes and new styles don't
 * draw; they clear FRefreshed through AskRefresh, and a 10 ms timer that runs while the frame is
 * shown calls Render on its next tick. Render collects the style copy, the text lines and the box
 * states into a scene, draws it into FContext and hands a copy of the pixels to the picture view.
 * FBg, the background and aspect choice, is loaded in the constructor and saved in the destructor.
 */
#include "ui/text_style_preview.h"

#include "foundation/log.h"
#include "picture/picture_codecs.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>

namespace qv {

namespace {

QString Tr(const char* text)
{
  return QString::fromStdString(LocalisedText(text));
}

// An empty bitmap gives a null image, which TPreviewImage skips when painting.
QImage ToImage(const Bitmap32& bmp)
{
  if (bmp.Empty()) return {};
  // This constructor only wraps the bitmap's memory. The stride is width * 4 with no row padding,
  // so a 720-pixel row takes 2880 bytes.
  QImage img(reinterpret_cast<const uchar*>(bmp.Bits()), bmp.Width(), bmp.Height(), bmp.Width() * 4,
             QImage::Format_ARGB32);
  return img.copy(); // the bitmap is drawn again while the image is shown
}

} // namespace

// ---- Colour box ----------------------------------------------------------------------------

TColorBox::TColorBox(QWidget* parent) : QToolButton(parent)
{
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAutoFillBackground(true);
  auto* menu = new QMenu(this);
  static const QColor palette[] = {Qt::black,
                                   QColor(128, 0, 0),
                                   QColor(0, 128, 0),
                                   QColor(128, 128, 0),
                                   QColor(0, 0, 128),
                                   QColor(128, 0, 128),
                                   QColor(0, 128, 128),
                                   QColor(128, 128, 128),
                                   QColor(192, 192, 192),
                                   Qt::red,
                                   Qt::green,
                                   Qt::yellow,
                                   Qt::blue,
                                   Qt::magenta,
                                   Qt::cyan,
                                   Qt::white,
                                   QColor(192, 220, 192),
                                   QColor(166, 202, 240),
                                   QColor(255, 251, 240),
                                   QColor(160, 160, 164)};
  for (const QColor& c : palette) {
    QPixmap swatch(16, 16);
    swatch.fill(c);
    QAction* a = menu->addAction(QIcon(swatch), c.name(QColor::HexRgb).toUpper());
    // The first palette entry is kept as the anchor that AddLeadingEntry inserts in front of.
    if (!firstPalette_) firstPalette_ = a;
    connect(a, &QAction::triggered, this, [this, c] { Pick(c); });
  }
  menu->addSeparator();
  more_ = menu->addAction(Tr("More Colors..."));
  connect(more_, &QAction::triggered, this, [this] {
    // Stays empty when the choice is cancelled (QColorDialog then returns an invalid colour), so
    // neither the colour changes nor a signal goes out.
    std::optional<QColor> c;
    if (choose_color) {
      c = choose_color(color_);
    } else {
      const QColor picked = QColorDialog::getColor(color_, this);
      if (picked.isValid()) c = picked;
    }
    if (c) Pick(*c);
  });
  setMenu(menu);
  UpdateLook();
}

// True asks for a black caption. The test is the plain sum of the channels: (128, 0, 0) gives 128
// and a white caption, while pure blue gives 255 and a black one.
bool TColorBox::DarkCaption(const QColor& c)
{
  return c.red() + c.green() + c.blue() >= 160;
}

void TColorBox::SetColor(const QColor& c)
{
  color_ = c;
  UpdateLook();
}

// The separator goes in after the entry, also before the palette, so every call adds its own pair.
// Two calls give first entry, separator, second entry, separator, palette.
QAction* TColorBox::AddLeadingEntry(const QString& text)
{
  auto* a = new QAction(text, this);
  menu()->insertAction(firstPalette_, a);
  menu()->insertSeparator(firstPalette_);
  return a;
}

void TColorBox::SetMoreText(const QString& text)
{
  more_->setText(text);
}

// Emits even if the colour is the one already set, so picking the same colour again still replaces
// a loaded picture in the preview frame.
void TColorBox::Pick(const QColor& c)
{
  SetColor(c);
  emit colorChanged(c);
}

void TColorBox::UpdateLook()
{
  QPalette pal = palette();
  pal.setColor(QPalette::Button, color_);
  pal.setColor(QPalette::Window, color_);
  pal.setColor(QPalette::ButtonText, DarkCaption(color_) ? Qt::black : Qt::white);
  setPalette(pal);
  update();
}

// ---- Picture view --------------------------------------------------------------------------

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent)
{
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Half a PAL picture: small text and thin outlines stay readable.
  setMinimumSize(360, 288);
}

void TPreviewImage::SetImage(QImage image)
{
  image_ = std::move(image);
  update();
}

void TPreviewImage::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  // Clears the whole widget first, because the image can be smaller than the view between a resize
  // and the next drawing.
  p.fillRect(rect(), palette().window());
  if (!image_.isNull()) p.drawImage(QPoint(0, 0), image_);
}

void TPreviewImage::resizeEvent(QResizeEvent* e)
{
  QWidget::resizeEvent(e);
  emit resized();
}

// ---- Preview frame -------------------------------------------------------------------------

Tstt_preview_frame::Tstt_preview_frame(QWidget* parent, QString state_file)
    : QWidget(parent),
      stateFile_(state_file.isEmpty() ? QString::fromStdString(DefaultBgStateFile()) : state_file)
{
  setObjectName("stt_preview_frame");
  // Must come before the widescreen box is built, which takes its initial state from FBg.
  LoadBgState(stateFile_.toStdString(), FBg);
  // A provisional size; ViewResized replaces it once the view has a real one.
  FContext.SetSize(720, 576);

  imDraw_ = new TPreviewImage(this);
  imDraw_->setObjectName("im_draw");
  edSubtitle_ = new QPlainTextEdit(this);
  edSubtitle_->setObjectName("ed_subtitle");
  edSubtitle_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edSubtitle_->setPlainText(Tr("Multi-line subtitle test zone. Type your text here."));
  edSubtitle_->setMaximumHeight(72);
  btClear_ = new TColorBox(this);
  btClear_->setObjectName("bt_clear");
  btClear_->setText(Tr("Test Background ..."));
  btClear_->SetColor(QColor(192, 220, 192));
  QAction* load = btClear_->AddLeadingEntry(Tr("Load background"));
  cbWidescreen_ = new QCheckBox(Tr("4:3(off) / 16:9(on)"), this);
  cbWidescreen_->setObjectName("cb_widescreen");
  cbWidescreen_->setChecked(FBg.WideScreen);
  ckSafeView_ = new QCheckBox(Tr("Show safe area"), this);
  ckSafeView_->setObjectName("CkSafeView");
  tRefresh_ = new QTimer(this);
  tRefresh_->setObjectName("t_refresh");
  tRefresh_->setInterval(10);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(imDraw_, 0, 0, 1, 3);
  grid->addWidget(edSubtitle_, 1, 0, 1, 3);
  grid->addWidget(btClear_, 2, 0);
  grid->addWidget(cbWidescreen_, 2, 1);
  grid->addWidget(ckSafeView_, 2, 2);
  grid->setRowStretch(0, 1);

  connect(edSubtitle_, &QPlainTextEdit::textChanged, this, &Tstt_preview_frame::AskRefresh);
  connect(ckSafeView_, &QCheckBox::toggled, this, &Tstt_preview_frame::AskRefresh);
  // Connected after setChecked above, so restoring the saved state doesn't run this handler.
  connect(cbWidescreen_, &QCheckBox::toggled, this, [this](bool on) {
    FBg.WideScreen = on;
    AskRefresh();
  });
  connect(btClear_, &TColorBox::colorChanged, this, [this](const QColor& c) {
    FillColorBackground(FBg.Bitmap,
                        Color32(std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())));
    AskRefresh();
  });
  connect(load, &QAction::triggered, this, [this] {
    // An empty name means the prompt was cancelled, and the current background stays.
    const QString file = choose_picture ? choose_picture()
                                        : QFileDialog::getOpenFileName(this, {}, {},
                                                                       Tr("Pictures") +
                                                                           " (*.bmp *.png *.jpg *.jpeg *.gif "
                                                                           "*.tif *.tiff);;" +
                                                                           Tr("Any (*.*) ") + " (*)");
    if (!file.isEmpty()) LoadBackground(file);
  });
  connect(imDraw_, &TPreviewImage::resized, this, &Tstt_preview_frame::ViewResized);
  connect(tRefresh_, &QTimer::timeout, this, [this] {
    if (!FRefreshed) FRefreshed = Render();
  });
  AskRefresh();
}

Tstt_preview_frame::~Tstt_preview_frame()
{
  // Losing the test background is no reason to bother anyone.
  SaveBgState(stateFile_.toStdString(), FBg);
}

// The preview draws from its own copy, so later edits to the caller's style show up only after
// another call. Null gives the default style with video usage.
void Tstt_preview_frame::SetTypeSetting(const TTypeSettingEntry* style)
{
  if (style)
    FTypeSetting.Assign(*style);
  else
    FTypeSetting.SetDefaults();
  const auto* list = style ? dynamic_cast<const TTypeSettingList*>(style->GetCollection()) : nullptr;
  FUsage = list ? list->Usage : TSU_VIDEO;
  AskRefresh();
}

QString Tstt_preview_frame::Text() const
{
  return edSubtitle_->toPlainText();
}

void Tstt_preview_frame::SetText(const QString& text)
{
  edSubtitle_->setPlainText(text);
}

void Tstt_preview_frame::SetSubtitleBoxesVisible(bool visible)
{
  // Unchecking runs the toggled handlers, so FBg.WideScreen turns false as well and is what the
  // destructor saves. Showing the boxes again doesn't bring the earlier choices back.
  if (!visible) {
    ckSafeView_->setChecked(false);
    cbWidescreen_->setChecked(false);
  }
  ckSafeView_->setVisible(visible);
  cbWidescreen_->setVisible(visible);
}

void Tstt_preview_frame::LoadBackground(const QString& file)
{
  QFile f(file);
  Bitmap32 loaded;
  bool ok = false;
  if (f.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = f.readAll();
    // DecodePicture reports success with an empty result; a decoded picture without pixels is
    // still refused.
    ok = DecodePicture(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                     std::size_t(bytes.size())),
                       loaded)
             .empty() &&
         !loaded.Empty();
  }
  if (ok)
    FBg.Bitmap = std::move(loaded);
  else
    FillDefaultBackground(FBg.Bitmap);
  AskRefresh();
}

// Only marks the drawing as due, so several changes between two ticks cost one Render. SetColor
// sends no signal; if it did, the colorChanged handler, which calls this, would loop.
void Tstt_preview_frame::AskRefresh()
{
  FRefreshed = false;
  // Keep the caption readable on the chosen colour.
  btClear_->SetColor(btClear_->Color());
}

void Tstt_preview_frame::RefreshNow()
{
  if (!FRefreshed) FRefreshed = Render();
}

void Tstt_preview_frame::showEvent(QShowEvent* e)
{
  QWidget::showEvent(e);
  tRefresh_->start();
}

void Tstt_preview_frame::hideEvent(QHideEvent* e)
{
  QWidget::hideEvent(e);
  tRefresh_->stop();
}

const QImage& Tstt_preview_frame::Picture() const
{
  return imDraw_->Image();
}

void Tstt_preview_frame::ViewResized()
{
  const QSize s = imDraw_->size();
  // A collapsed view keeps the last size, so FContext is never given a zero dimension here.
  if (s.width() > 0 && s.height() > 0) FContext.SetSize(s.width(), s.height());
  AskRefresh();
}

bool Tstt_preview_frame::Render()
{
  // Returning false leaves FRefreshed false, so the drawing stays due and is tried again once the
  // frame is visible.
  if (!isVisible() || FContext.Empty()) return false;
  TStylePreviewScene scene;
  scene.style = &FTypeSetting;
  scene.usage = FUsage;
  scene.wide = FBg.WideScreen;
  scene.safe_area = ckSafeView_->isChecked();
  // Empty parts are kept: an empty text yields one empty line, and "a" followed by a line break
  // yields "a" and an empty line.
  for (const QString& line : edSubtitle_->toPlainText().split('\n'))
    scene.lines.push_back(line.toStdString());
  RenderStylePreview(FContext, FBg.Bitmap, scene);
  imDraw_->SetImage(ToImage(FContext));
  return true;
}

} // namespace qv
