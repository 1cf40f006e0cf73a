/*
 * Lets the user edit a TFont in a modal dialog and see the result at once. Execute copies the
 * caller's values in, sets the controls from them and writes back only when the dialog is
 * accepted. In between, changes to the font controls lead to FontUpdate, which reads them back
 * into FMyFont and asks the sample box to repaint; that paint calls PaintSample. InAssignFont
 * shuts this path while SetMyFont fills the controls. The free functions before the dialog serve
 * font lists and a default button and use nothing of the dialog.
 */
#include "ui/font_dialog.h"

#include "app/text_style_rules.h"
#include "foundation/log.h"
#include "project/type_fonts.h"
#include "subtitles/text_draw.h"
#include "ui/text_style_preview.h"

#include <QtCore/QEvent>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <set>

namespace qv {

namespace {

QString Tr(const char* text)
{
  return QString::fromStdString(LocalisedText(text));
}

QColor ToQColor(TColor32 rgb)
{
  return QColor(int(RedComponent(rgb)), int(GreenComponent(rgb)), int(BlueComponent(rgb)));
}

TColor32 FromQColor(const QColor& c)
{
  return Color32(std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue()));
}

} // namespace

// The paint box: draws the dialog's sample image centred.
class TSampleBox : public QWidget
{
public:
  explicit TSampleBox(TfrmFont* owner) : QWidget(owner), owner_(owner) { setMinimumHeight(60); }

protected:
  // The sample is drawn anew on each paint, so a change of font, text or rendering entry needs no
  // more than an update() of this widget.
  void paintEvent(QPaintEvent*) override
  {
    owner_->PaintSample();
    QPainter p(this);
    p.drawImage(QPoint(0, 0), owner_->sample_);
  }
  void resizeEvent(QResizeEvent*) override { update(); }

private:
  // Held apart from the Qt parent, because the dialog moves this widget into the sample group
  // after creating it.
  TfrmFont* owner_;
};

// ---- Font list -----------------------------------------------------------------------------

int TFontListDelegate::EntryHeight(const QString& family, const QString& text, int point_size)
{
  QFont f(family);
  f.setPointSize(point_size);
  // A text measured 18.4 high gives int(18.9) + 4 = 22; one of 12 gives 16 and is raised to 20.
  const double h = QFontMetricsF(f).boundingRect(text).height();
  return std::max(int(h + 0.5) + 4, 20);
}

void TFontListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
  const QString family = index.data(Qt::DisplayRole).toString();
  const bool hot = option.state & (QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
  p->save();
  p->fillRect(option.rect, hot ? QColor(94, 188, 248) : option.palette.color(QPalette::Base));
  QFont f(family);
  f.setPointSize(pointSize_);
  f.setHintingPreference(QFont::PreferFullHinting);
  p->setFont(f);
  p->setPen(Qt::black);
  p->drawText(option.rect.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, family);
  p->restore();
}

QSize TFontListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
  const QString family = index.data(Qt::DisplayRole).toString();
  return {QStyledItemDelegate::sizeHint(option, index).width(),
          EntryHeight(family, measureText_.isEmpty() ? family : measureText_, pointSize_)};
}

// Each file goes to Qt once per run: insert reports false for a name already in the set. The list
// rows draw with QFont(family), which needs the file to be known to Qt.
void RegisterPrivateFontWithQt(const std::string& file)
{
  static std::set<std::string> known;
  if (file.empty() || !known.insert(file).second) return;
  QFontDatabase::addApplicationFont(QString::fromStdString(file));
}

// The text of an editable box survives the refill. In any other box Qt makes the first entry added
// current, so the caller has to select the wanted one afterwards, as FillFonts does.
void FillPrivateFontFamilies(QComboBox* box)
{
  const QSignalBlocker quiet(box);
  const QString text = box->currentText();
  std::vector<std::string> families;
  ListPrivateFontFamilies(families);
  box->clear();
  for (const std::string& f : families)
    box->addItem(QString::fromStdString(f));
  if (box->isEditable()) box->setEditText(text);
}

// isAncestorOf matters for editable boxes, where the focus sits in the inner line edit and not in
// the box itself.
void KeepDefaultButtonOutOf(QPushButton* ok, const QList<QWidget*>& controls)
{
  QObject::connect(qApp, &QApplication::focusChanged, ok, [ok, controls](QWidget*, QWidget* now) {
    bool inside = false;
    for (QWidget* c : controls)
      if (now && (now == c || c->isAncestorOf(now))) inside = true;
    ok->setDefault(!inside);
  });
}

// ---- Dialog --------------------------------------------------------------------------------

TfrmFont::TfrmFont(QWidget* parent) : QDialog(parent)
{
  setObjectName("frmFont");
  setWindowTitle(Tr("Font"));
  setMinimumSize(390, 270);

  cbFont2_ = new QComboBox(this);
  cbFont2_->setObjectName("cbFont2");
  cbFont2_->setMinimumWidth(160);
  cbFont2_->setItemDelegate(new TFontListDelegate(11, {}, cbFont2_));
  btBrowseFont_ = new QToolButton(this);
  btBrowseFont_->setObjectName("BtBrowseFont");
  btBrowseFont_->setText("...");
  btBrowseFont_->setToolTip(Tr("Add font"));
  cbSize_ = new QComboBox(this);
  cbSize_->setObjectName("cbSize");
  cbSize_->setEditable(true);
  // The pattern lets an empty text through as well, so the box can hold something that is no size
  // while the user types; FontUpdate and SizeLeft deal with that.
  cbSize_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), cbSize_));
  for (int s : FontDialogSizes())
    cbSize_->addItem(QString::number(s));
  // Clicking the size box restores a text that is no number, as leaving it does.
  cbSize_->installEventFilter(this);
  if (cbSize_->lineEdit()) cbSize_->lineEdit()->installEventFilter(this);
  cbCharset_ = new QComboBox(this);
  cbCharset_->setObjectName("cbCharset");
  cxBold_ = new QCheckBox(Tr("Bold"), this);
  cxBold_->setObjectName("CxBold");
  cxItalic_ = new QCheckBox(Tr("Italic"), this);
  cxItalic_->setObjectName("CxItalic");
  cxUnderline_ = new QCheckBox(Tr("Underline"), this);
  cxUnderline_->setObjectName("cxUnderline");
  cxStrikeout_ = new QCheckBox(Tr("Strikeout"), this);
  cxStrikeout_->setObjectName("cxStrikeout");
  colorButton_ = new TColorBox(this);
  colorButton_->setObjectName("ColorButton");
  colorButton_->SetMoreText(Tr("&Other..."));
  colorButton_->setMinimumWidth(60);
  edHtmlColor_ = new QLineEdit(this);
  edHtmlColor_->setObjectName("edHtmlColor");
  // Seven characters are a # and six hex digits. The pattern accepts shorter beginnings too, so
  // that the code can be typed digit by digit.
  edHtmlColor_->setMaxLength(7);
  edHtmlColor_->setValidator(
      new QRegularExpressionValidator(QRegularExpression("#?[0-9A-Fa-f]{0,6}"), edHtmlColor_));
  cbAntiAlias_ = new QComboBox(this);
  cbAntiAlias_->setObjectName("CbAntiAlias");
  for (const std::string& e : AntiAliasEntries())
    cbAntiAlias_->addItem(QString::fromStdString(LocalisedText(e)));
  auto* sampleGroup = new QGroupBox(Tr("Sample"), this);
  edSampleText_ = new QLineEdit("AaBbYyZz", sampleGroup);
  edSampleText_->setObjectName("ed_sampleText");
  pb_ = new TSampleBox(this);
  pb_->setObjectName("Pb");
  pb_->setParent(sampleGroup);
  btOK_ = new QPushButton(Tr("OK"), this);
  btOK_->setObjectName("btOK");
  btOK_->setDefault(true);
  btCancel_ = new QPushButton(Tr("Cancel"), this);
  btCancel_->setObjectName("btCancel");

  auto* grid = new QGridLayout;
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(cbFont2_, 1);
  fontRow->addWidget(btBrowseFont_);
  grid->addWidget(new QLabel(Tr("Font:"), this), 0, 0);
  grid->addLayout(fontRow, 0, 1);
  grid->addWidget(new QLabel(Tr("Size:"), this), 0, 2);
  grid->addWidget(cbSize_, 0, 3);
  grid->addWidget(cxBold_, 1, 0);
  grid->addWidget(cxItalic_, 1, 1);
  grid->addWidget(cxUnderline_, 1, 2);
  grid->addWidget(cxStrikeout_, 1, 3);
  grid->addWidget(colorButton_, 2, 0);
  grid->addWidget(new QLabel(Tr("HTML Code:") + " #", this), 2, 1, Qt::AlignRight);
  grid->addWidget(edHtmlColor_, 2, 2);
  grid->addWidget(new QLabel(Tr("Anti Aliasing"), this), 3, 0);
  grid->addWidget(cbAntiAlias_, 3, 1, 1, 3);
  grid->addWidget(new QLabel(Tr("Sample character set"), this), 4, 0);
  grid->addWidget(cbCharset_, 4, 1, 1, 3);
  auto* sampleLayout = new QVBoxLayout(sampleGroup);
  sampleLayout->addWidget(edSampleText_);
  sampleLayout->addWidget(pb_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btOK_);
  buttons->addWidget(btCancel_);
  auto* main = new QVBoxLayout(this);
  main->addLayout(grid);
  main->addWidget(sampleGroup, 1);
  main->addLayout(buttons);

  // Connected only now that the controls exist and the size and anti-aliasing boxes are filled:
  // filling them selects an entry, and FontUpdate reads all the font controls.
  connect(btOK_, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbFont2_, &QComboBox::currentIndexChanged, this, &TfrmFont::FontUpdate);
  connect(cbSize_, &QComboBox::currentTextChanged, this, &TfrmFont::FontUpdate);
  for (QCheckBox* b : {cxBold_, cxItalic_, cxUnderline_, cxStrikeout_})
    connect(b, &QCheckBox::toggled, this, &TfrmFont::FontUpdate);
  connect(colorButton_, &TColorBox::colorChanged, this, &TfrmFont::ColorChanged);
  // textEdited, unlike textChanged, stays silent when code sets the text, so ColorChanged and
  // SetMyFont can write the field without starting HtmlChanged.
  connect(edHtmlColor_, &QLineEdit::textEdited, this, &TfrmFont::HtmlChanged);
  connect(cbAntiAlias_, &QComboBox::currentIndexChanged, pb_, qOverload<>(&QWidget::update));
  connect(edSampleText_, &QLineEdit::textChanged, pb_, qOverload<>(&QWidget::update));
  // The row serves as index into CharSetSamples(), in whose order Execute adds the entries.
  // activated comes from the user's choice only, so filling the box leaves the sample text alone.
  connect(cbCharset_, &QComboBox::activated, this, [this](int row) {
    if (row >= 0 && row < int(CharSetSamples().size()))
      edSampleText_->setText(QString::fromUtf8(CharSetSamples()[std::size_t(row)].Sample));
  });
  connect(btBrowseFont_, &QToolButton::clicked, this, [this] {
    const QString file = choose_font_file
                             ? choose_font_file()
                             : QFileDialog::getOpenFileName(this, Tr("Select font file to load"), {},
                                                            QString::fromStdString(FontDialogFileFilter()));
    if (!file.isEmpty()) AddFontFile(file);
  });
  KeepDefaultButtonOutOf(btOK_, {cbFont2_, cbSize_, cbCharset_, cbAntiAlias_, edHtmlColor_, edSampleText_});
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
    if (old && (old == cbSize_ || cbSize_->isAncestorOf(old))) SizeLeft();
  });
}

TfrmFont::~TfrmFont()
{
  // Taking the controls down moves the focus: the dialog's own part is gone by then.
  if (qApp) disconnect(qApp, nullptr, this, nullptr);
}

// The press is looked at but not consumed: it goes on to the base class, and the box reacts to it
// as usual.
bool TfrmFont::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::MouseButtonPress && (watched == cbSize_ || watched == cbSize_->lineEdit()))
    SizeLeft();
  return QDialog::eventFilter(watched, event);
}

void TfrmFont::FillFonts()
{
  // Refilling changes the current entry, and with signals let through FontUpdate would store that
  // passing entry as the font's name. The blocker inside FillPrivateFontFamilies restores the
  // state it found, so signals stay off to the end of this method.
  const QSignalBlocker quiet(cbFont2_);
  FillPrivateFontFamilies(cbFont2_);
  // findText gives -1 for a family that is not in the list; the box then shows no choice.
  cbFont2_->setCurrentIndex(cbFont2_->findText(QString::fromStdString(FMyFont.Name)));
}

// InAssignFont must stay set until the last control is written. Otherwise the first change, say of
// the Bold mark, would run FontUpdate while the size box still shows the previous font's size, and
// that size would go into FMyFont.
void TfrmFont::SetMyFont(const TFont& font)
{
  InAssignFont = true;
  FMyFont = font;
  cbFont2_->setCurrentIndex(cbFont2_->findText(QString::fromStdString(font.Name)));
  cxBold_->setChecked(font.Style & fsBold);
  cxItalic_->setChecked(font.Style & fsItalic);
  cxUnderline_->setChecked(font.Style & fsUnderline);
  cxStrikeout_->setChecked(font.Style & fsStrikeOut);
  cbSize_->setEditText(QString::number(font.Size));
  colorButton_->SetColor(ToQColor(font.ResolvedRGB()));
  edHtmlColor_->setText(QString::fromStdString(HtmlColorText(RgbToFontColor(font.ResolvedRGB()))));
  InAssignFont = false;
  pb_->update();
}

int TfrmFont::RenderingEntry() const
{
  // currentIndex() is -1 while nothing is selected; that counts as entry 0.
  return std::max(cbAntiAlias_->currentIndex(), 0);
}

bool TfrmFont::Execute(TFont& aFont, int& AntiAlias, std::string& aFontFileName)
{
  FFontFileName = aFontFileName;
  // FillFonts selects by FMyFont.Name, so the font has to be stored before it runs. The list is
  // filled on each call, so families added to the collection since the last one appear.
  FMyFont = aFont;
  FillFonts();
  SetMyFont(aFont);
  {
    const QSignalBlocker quiet(cbCharset_);
    cbCharset_->clear();
    for (const TCharSetRec& r : CharSetSamples())
      cbCharset_->addItem(r.Name);
    cbCharset_->setCurrentIndex(0);
  }
  cbAntiAlias_->setCurrentIndex(ClampAntiAlias(AntiAlias));
  btOK_->setDefault(true);
  if (exec() != QDialog::Accepted) return false;
  // OK may be pressed with an unfinished size in the box. SizeLeft puts the last valid size back
  // and reads the controls once more before the results are copied.
  SizeLeft();
  aFont = FMyFont;
  aFontFileName = FFontFileName;
  AntiAlias = RenderingEntry();
  return true;
}

void TfrmFont::FontUpdate()
{
  if (InAssignFont) return;
  // A font that is not in the list keeps its name until the user picks one.
  if (cbFont2_->currentIndex() >= 0) FMyFont.Name = cbFont2_->currentText().toStdString();
  FMyFont.Style = (cxBold_->isChecked() ? fsBold : 0) | (cxItalic_->isChecked() ? fsItalic : 0) |
                  (cxUnderline_->isChecked() ? fsUnderline : 0) |
                  (cxStrikeout_->isChecked() ? fsStrikeOut : 0);
  // While the text is no valid size, for instance empty between two entries, the last valid size
  // stays in force.
  if (const std::optional<int> size = ParseFontSize(cbSize_->currentText().toStdString()))
    FMyFont.Size = *size;
  FMyFont.Color = RgbToFontColor(FromQColor(colorButton_->Color()));
  pb_->update();
}

// With size 24 in force and the box emptied, the text becomes 24 again. The blocker keeps that
// write from starting FontUpdate, which runs once below in either case.
void TfrmFont::SizeLeft()
{
  if (!ParseFontSize(cbSize_->currentText().toStdString())) {
    const QSignalBlocker quiet(cbSize_);
    cbSize_->setEditText(QString::number(FMyFont.Size));
  }
  FontUpdate();
  btOK_->setDefault(true);
}

void TfrmFont::ColorChanged()
{
  edHtmlColor_->setText(
      QString::fromStdString(HtmlColorText(RgbToFontColor(FromQColor(colorButton_->Color())))));
  FontUpdate();
}

void TfrmFont::HtmlChanged()
{
  const std::optional<std::int32_t> c = ParseHtmlColor(edHtmlColor_->text().toStdString());
  // An unfinished code that cannot be parsed changes nothing: button, font and sample keep the
  // last colour, and the typed text stays for the user to complete.
  if (!c) return;
  colorButton_->SetColor(ToQColor(FontColorToRgb(*c)));
  FontUpdate();
}

bool TfrmFont::AddFontFile(const QString& file)
{
  FFontFileName = file.toStdString();
  const std::string family = GetFontFileFamilyName(FFontFileName);
  // A file without a family name is turned down before it reaches the private collection, since ||
  // stops at the first true operand.
  if (family.empty() || !AddPrivateFontFile(FFontFileName)) {
    const QString text =
        Tr("This font format is not supported.") + "\r\n" + Tr("Only TrueType fonts (TTF) are supported.");
    if (show_error)
      show_error(text);
    else
      QMessageBox::critical(this, QApplication::applicationName(), text);
    return false;
  }
  // The order counts: Qt must know the file before the list draws a row in its face, and FillFonts
  // selects by the name stored just before it. As FillFonts blocks the box's signals, FontUpdate
  // is called by hand to refresh the sample.
  RegisterPrivateFontWithQt(FFontFileName);
  FMyFont.Name = family;
  FillFonts();
  FontUpdate();
  return true;
}

void TfrmFont::PaintSample()
{
  const QSize s = pb_->size();
  if (s.width() <= 0 || s.height() <= 0) return;
  Bitmap32 bmp(s.width(), s.height());
  const QColor bg = palette().color(QPalette::Window);
  // The bitmap starts in the window's background colour, so that smoothed edges blend into what
  // surrounds the sample.
  bmp.Clear(Color32(std::uint8_t(bg.red()), std::uint8_t(bg.green()), std::uint8_t(bg.blue())));
  const std::string text = edSampleText_->text().toStdString();
  const int entry = RenderingEntry();
  // Entries 1 and 2 draw whole pixels; the others smooth the edges.
  const bool smooth = entry != 1 && entry != 2;
  const TTextExtent ext = MeasureText(FMyFont, text, 0);
  // Centred both ways: in a box 300 wide a text of 120 starts at 90 and one of 500 at -100, losing
  // as much on the left as on the right. The OR sets the alpha byte to fully opaque.
  DrawText(bmp, (s.width() - ext.Width) / 2, (s.height() - ext.FullHeight) / 2, text, FMyFont, 0,
           FMyFont.ResolvedRGB() | 0xFF000000u, TTextPaint::Solid, smooth);
  // This QImage constructor only borrows the pixels, and bmp ends with the method, so copy() gives
  // sample_ its own. A line takes four bytes per pixel.
  sample_ = QImage(reinterpret_cast<const uchar*>(bmp.Bits()), bmp.Width(), bmp.Height(), bmp.Width() * 4,
                   QImage::Format_ARGB32)
                .copy();
}

} // namespace qv
