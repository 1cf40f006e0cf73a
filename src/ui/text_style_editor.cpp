/*
 * Edits a list of text styles in a modal dialog with a live preview. Execute copies the caller's
 * list into FTsList, runs the dialog on that copy and hands it back after OK, so Cancel drops the
 * edits. FWorkingTs points at the style being edited inside FTsList: ShowStyle loads it into the
 * controls, and a change in a control runs WriteStyle, which stores the controls in the style and
 * refreshes the preview. FUpdating is set while code fills the controls, so that their change
 * signals do not write back half-loaded values. The style box's entries stand in the order of
 * FTsList, and several methods use one index for both.
 */
#include "ui/text_style_editor.h"

#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "project/type_fonts.h"
#include "subtitles/subtitle_map32.h"
#include "ui/font_dialog.h"
#include "ui/text_style_preview.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

namespace qv {

namespace {

QString Tr(const char* text)
{
  return QString::fromStdString(LocalisedText(text));
}

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

// Drops the alpha byte. A style's colour carries its opacity there, and the dialog shows that in a
// separate spin box.
QColor RgbOf(TColor32 c)
{
  return QColor(int(RedComponent(c)), int(GreenComponent(c)), int(BlueComponent(c)));
}

// The alpha is left 0 as a placeholder; WriteStyle passes the result to StyleColorOf together with
// the opacity from the spin box.
TColor32 Rgb32(const QColor& c)
{
  return Color32(std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue()), 0);
}

// Row by row from the top left, so square i lies in row i / 3 and column i % 3. The names complete
// the object names of the buttons, as in "sa_topleft" and "ta_topleft".
constexpr const char* kSquareNames[9] = {"topleft",    "topcenter",    "topright",
                                         "middleleft", "middlecenter", "middleright",
                                         "bottomleft", "bottomcenter", "bottomright"};

// The picture of a square: its place in a 3 x 3 frame, filled when on.
QIcon SquareIcon(int image_index)
{
  // An image index packs the square and its state: twice the square, plus 1 when on. Index 9 is
  // square 4, the middle one, switched on; index 8 is the same square switched off.
  const int square = image_index / 2;
  const bool on = image_index % 2 == 1;
  QPixmap pm(18, 18);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(96, 96, 96));
  p.drawRect(0, 0, 17, 17);
  // Spots are 4 pixels wide at a pitch of 5, starting 2 pixels in. Square 5 (column 2, row 1)
  // lands at x = 12, y = 7 and ends at x = 15, inside the frame line at 17.
  const QRect spot(2 + (square % 3) * 5, 2 + (square / 3) * 5, 4, 4);
  p.fillRect(spot, on ? QColor(0, 120, 215) : QColor(200, 200, 200));
  return QIcon(pm);
}

// The range also limits values set from code: QSpinBox clamps setValue to lo..hi, so a style value
// outside it shows as the nearest limit.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi)
{
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  return s;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                        bool checkable = false)
{
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(text);
  b->setToolTip(hint);
  b->setCheckable(checkable);
  return b;
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& title)
{
  auto* g = new QGroupBox(title, parent);
  g->setObjectName(name);
  return g;
}

} // namespace

// The preview must exist before BuildControls, which puts it into the layout. Showing a null style
// at the end leaves the editing controls disabled until Execute supplies a list.
TFrm_TypeSettings::TFrm_TypeSettings(QWidget* parent, const QString& preview_state_file) : QDialog(parent)
{
  setObjectName("Frm_TypeSettings");
  preview_ = new Tstt_preview_frame(this, preview_state_file);
  fontDlg_ = new TfrmFont(this);
  BuildControls();
  ShowStyle(nullptr, true);
}

// Nothing to free by hand: the preview, the font dialog and the controls are Qt children of this
// dialog and go with it.
TFrm_TypeSettings::~TFrm_TypeSettings() = default;

// Creates the controls group by group, then collects those that need a style in editing_, and
// connects the signals last. Filling the boxes with their entries therefore calls no handler.
void TFrm_TypeSettings::BuildControls()
{
  auto* panel = new QWidget(this);
  panel->setObjectName("Text profiles (Writing styles)");
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);

  // Style name
  gbStyleName_ = Group(panel, "gb_style_name", Tr("Style name"));
  cbStyleName_ = new QComboBox(gbStyleName_);
  cbStyleName_->setObjectName("cb_style_name");
  cbStyleName_->setEditable(true);
  // Enter in the edit field must not add an entry: entries have to match the styles of FTsList one
  // to one. New ones come from AddStyle.
  cbStyleName_->setInsertPolicy(QComboBox::NoInsert);
  mnuSetByDefault_ = new QAction(Tr("Click HERE to set as default"), cbStyleName_);
  mnuSetByDefault_->setObjectName("MnuSetByDefault");
  mnuSetByDefault_->setToolTip(Tr("Make this style used by default if no matching style can be found"));
  mnuSetByDefault_->setCheckable(true);
  // This policy makes the line edit's context menu show its actions, here the default-style one,
  // in place of the usual cut and paste menu.
  cbStyleName_->lineEdit()->setContextMenuPolicy(Qt::ActionsContextMenu);
  cbStyleName_->lineEdit()->addAction(mnuSetByDefault_);
  btNewStyle_ = ToolButton(gbStyleName_, "bt_newstyle", "+", Tr("Add a new style"));
  btDeleteStyle_ = ToolButton(gbStyleName_, "bt_deletestyle", "-", Tr("Remove this style"));
  btDefault_ = ToolButton(gbStyleName_, "bt_default", "R", Tr("Reset values to default"));
  auto* styleRow = new QHBoxLayout(gbStyleName_);
  styleRow->addWidget(cbStyleName_, 1);
  styleRow->addWidget(btNewStyle_);
  styleRow->addWidget(btDeleteStyle_);
  styleRow->addWidget(btDefault_);
  col->addWidget(gbStyleName_);

  // Font
  gbFont_ = Group(panel, "gb_font", Tr("Font"));
  cbFontName_ = new QComboBox(gbFont_);
  cbFontName_->setObjectName("cb_font_name");
  cbFontName_->setToolTip(Tr("Fonts"));
  cbFontName_->setEditable(true);
  cbFontName_->setInsertPolicy(QComboBox::NoInsert);
  cbFontName_->setMinimumWidth(140);
  cbFontName_->setItemDelegate(new TFontListDelegate(12, "LlPp", cbFontName_));
  cbFontName_->setEditText("Tahoma");
  cbFontSize_ = new QComboBox(gbFont_);
  cbFontSize_->setObjectName("cb_font_size");
  cbFontSize_->setToolTip(Tr("Sizes"));
  cbFontSize_->setEditable(true);
  cbFontSize_->setInsertPolicy(QComboBox::NoInsert);
  for (int s : StyleFontSizes())
    cbFontSize_->addItem(QString::number(s));
  btFontDlg_ = new QPushButton(Tr("Font ..."), gbFont_);
  btFontDlg_->setObjectName("bt_fontdlg");
  btFontDlg_->setAutoDefault(false);
  subMnuCodePage_ = new QLabel(Tr("Code Page"), gbFont_);
  subMnuCodePage_->setObjectName("SubMnu_CodePage");
  slCodePage_ = new QComboBox(gbFont_);
  slCodePage_->setObjectName("SlCodePage");
  // The code page number travels as item data, so WriteStyle and code_page() read it back without
  // depending on the order of the list.
  for (const TCodePageItem& item : CodePageList())
    slCodePage_->addItem(Q(item.text), item.code_page);
  btBold_ = ToolButton(gbFont_, "bt_bold", "B", Tr("Bold"), true);
  btItalic_ = ToolButton(gbFont_, "bt_italic", "I", Tr("Italic"), true);
  btUnderline_ = ToolButton(gbFont_, "bt_underline", "U", Tr("Underline"), true);
  btStrikeout_ = ToolButton(gbFont_, "bt_strikeout", "S", Tr("Strikeout"), true);
  fontFileBar_ = new QWidget(gbFont_);
  fontFileBar_->setObjectName("tb_fontfile");
  edFontFile_ = new QLineEdit(fontFileBar_);
  edFontFile_->setObjectName("ed_fontfile");
  edFontFile_->setToolTip(Tr("Path to an external font file"));
  btBrowseFont_ =
      ToolButton(fontFileBar_, "bt_browsefont", "...", Tr("Click here to browse an external font file"));
  auto* fileRow = new QHBoxLayout(fontFileBar_);
  fileRow->setContentsMargins(0, 0, 0, 0);
  fileRow->addWidget(edFontFile_, 1);
  fileRow->addWidget(btBrowseFont_);
  auto* fontGrid = new QGridLayout(gbFont_);
  fontGrid->addWidget(cbFontName_, 0, 0, 1, 3);
  fontGrid->addWidget(cbFontSize_, 0, 3);
  fontGrid->addWidget(btFontDlg_, 0, 4);
  auto* styleButtons = new QHBoxLayout;
  for (QToolButton* b : {btBold_, btItalic_, btUnderline_, btStrikeout_})
    styleButtons->addWidget(b);
  styleButtons->addStretch(1);
  fontGrid->addLayout(styleButtons, 1, 0, 1, 2);
  fontGrid->addWidget(subMnuCodePage_, 1, 2);
  fontGrid->addWidget(slCodePage_, 1, 3, 1, 2);
  fontGrid->addWidget(fontFileBar_, 2, 0, 1, 5);
  col->addWidget(gbFont_);

  // Colours and their opacities
  gbColors_ = Group(panel, "gb_colors", Tr("Colors - \"Contrast\""));
  auto* colorGrid = new QGridLayout(gbColors_);
  // Makes one column of the group: the colour box on top and its opacity below. The new widgets
  // are returned through the references b and s, which are the dialog's member pointers.
  auto colorPair = [&](const char* box, const char* spin, const char* label, TColorBox*& b, QSpinBox*& s,
                       int c) {
    b = new TColorBox(gbColors_);
    b->setObjectName(box);
    b->setText(Tr(label));
    s = Spin(gbColors_, spin, 0, 999);
    colorGrid->addWidget(b, 0, c);
    colorGrid->addWidget(s, 1, c);
  };
  colorPair("bt_colortext", "spe_contrasttext", "Text", btColorText_, speContrastText_, 0);
  colorPair("bt_coloroutline", "spe_contrastoutline", "Outline", btColorOutline_, speContrastOutline_, 1);
  colorPair("bt_colorshadow", "spe_contrastshadow", "Shadow", btColorShadow_, speContrastShadow_, 2);
  colorPair("bt_colorback", "spe_contrastbackground", "Background", btColorBack_, speContrastBackground_, 3);
  col->addWidget(gbColors_);

  // Margins
  gbMargins_ = Group(panel, "gb_margins", Tr("Margin  (borders of text field)"));
  speLeft_ = Spin(gbMargins_, "spe_left", 0, 400);
  speRight_ = Spin(gbMargins_, "spe_right", 0, 400);
  speVertical_ = Spin(gbMargins_, "spe_vertical", 0, 240);
  speLeft_->setToolTip(Tr("Left"));
  speRight_->setToolTip(Tr("Right"));
  speVertical_->setToolTip(Tr("Vertical"));
  auto* marginRow = new QHBoxLayout(gbMargins_);
  for (QSpinBox* s : {speLeft_, speRight_, speVertical_}) {
    marginRow->addWidget(new QLabel(s->toolTip(), gbMargins_));
    marginRow->addWidget(s, 1);
  }
  col->addWidget(gbMargins_);

  // Misc. formatting
  gbMisc_ = Group(panel, "gb_misc", Tr("Misc. formatting"));
  speAngle_ = new QDoubleSpinBox(gbMisc_);
  speAngle_->setObjectName("spe_Angle");
  speAngle_->setDecimals(1);
  speAngle_->setRange(-360.0, 360.0);
  speAngle_->setSuffix(QString::fromUtf8("\u00b0"));
  speAngle_->setToolTip(Tr("Text rotation in degree (CCW)"));
  cbAntiAlias_ = new QComboBox(gbMisc_);
  cbAntiAlias_->setObjectName("CbAntiAlias");
  // The entry's position is the value stored in the style's AntiAlias, so the order of the entries
  // matters.
  for (const std::string& e : AntiAliasEntries())
    cbAntiAlias_->addItem(Q(LocalisedText(e)));
  auto* miscRow = new QHBoxLayout(gbMisc_);
  miscRow->addWidget(speAngle_);
  miscRow->addWidget(cbAntiAlias_, 1);
  col->addWidget(gbMisc_);

  // Outline
  gbOutline_ = Group(panel, "gb_outline", Tr("Outline  (draw extra line around the character)"));
  speOutlineSize_ = Spin(gbOutline_, "spe_outline_size", 0, 12);
  ckFullConnexity_ = new QCheckBox(Tr("Square outline"), gbOutline_);
  ckFullConnexity_->setObjectName("ck_full_connexity");
  auto* outlineRow = new QHBoxLayout(gbOutline_);
  outlineRow->addWidget(speOutlineSize_);
  outlineRow->addWidget(ckFullConnexity_, 1);
  col->addWidget(gbOutline_);

  // Squares of the two alignment groups
  auto squares = [this](QGroupBox* g, const char* prefix, std::array<QToolButton*, 9>& grid) {
    // Lays out nine buttons and stores them in grid in the order of kSquareNames. The buttons are
    // not checkable; whether one is on is kept in its imageIndex property.
    auto* l = new QGridLayout;
    l->setSpacing(1);
    for (int i = 0; i < 9; ++i) {
      auto* b = new QToolButton(g);
      b->setObjectName(QString(prefix) + kSquareNames[i]);
      b->setAutoRaise(true);
      b->setIcon(SquareIcon(AlignSquareImage(i, false)));
      b->setProperty("imageIndex", AlignSquareImage(i, false));
      grid[std::size_t(i)] = b;
      l->addWidget(b, i / 3, i % 3);
      // grid refers to one of the dialog's member arrays, so the captured reference stays valid
      // after this lambda has returned.
      connect(b, &QToolButton::clicked, this, [this, &grid, b] { SquareClicked(grid, b); });
    }
    return l;
  };

  auto* row = new QHBoxLayout;
  gbShadow_ = Group(panel, "gb_shadow", Tr("Shadow direction"));
  auto* shadowLayout = new QGridLayout(gbShadow_);
  shadowLayout->addLayout(squares(gbShadow_, "sa_", shadowSquares_), 0, 0, 4, 1);
  ckOpaque_ = new QCheckBox(Tr("Opaque box"), gbShadow_);
  ckOpaque_->setObjectName("ck_opaque");
  speShadowOffset_ = Spin(gbShadow_, "spe_shadow_offset", 0, 50);
  speShadowOffset_->setToolTip(Tr("Shadow offset from the foreground text (0 = no shadow)"));
  lbRadius_ = new QLabel(Tr("Radius"), gbShadow_);
  speShadowThickness_ = Spin(gbShadow_, "spe_shadow_thickness", 0, 50);
  lbSpread_ = new QLabel(Tr("Spread"), gbShadow_);
  speShadowSharpness_ = Spin(gbShadow_, "spe_shadow_sharpness", 0, 100);
  shadowLayout->addWidget(ckOpaque_, 0, 1, 1, 2);
  shadowLayout->addWidget(speShadowOffset_, 1, 1, 1, 2);
  shadowLayout->addWidget(lbRadius_, 2, 1);
  shadowLayout->addWidget(speShadowThickness_, 2, 2);
  shadowLayout->addWidget(lbSpread_, 3, 1);
  shadowLayout->addWidget(speShadowSharpness_, 3, 2);
  row->addWidget(gbShadow_);
  gbTextAlign_ = Group(panel, "gb_text_align", Tr("Text Align"));
  auto* alignLayout = new QVBoxLayout(gbTextAlign_);
  alignLayout->addLayout(squares(gbTextAlign_, "ta_", alignSquares_));
  alignLayout->addStretch(1);
  row->addWidget(gbTextAlign_);
  col->addLayout(row);

  // Text rendering
  gbRendering_ = Group(panel, "gb_rendering", Tr("Text rendering"));
  cbWrapStyle_ = new QComboBox(gbRendering_);
  cbWrapStyle_->setObjectName("cb_wrap_style");
  cbWrapStyle_->setToolTip(Tr("Line wrapping style"));
  // As with anti-aliasing, the position of an entry is the number stored as the style's WrapStyle.
  for (const std::string& e : WrapStyleEntries())
    cbWrapStyle_->addItem(Q(LocalisedText(e)));
  speLineLength_ = Spin(gbRendering_, "spe_line_length", 0, 120);
  speLineLength_->setToolTip(Tr("Maximum line length, in characters. 0 = Automatic"));
  speCharSpacing_ = Spin(gbRendering_, "spe_char_spacing", 0, 255);
  speLineSpacing_ = Spin(gbRendering_, "spe_line_spacing", 0, 255);
  auto* renderGrid = new QGridLayout(gbRendering_);
  renderGrid->addWidget(cbWrapStyle_, 0, 0, 1, 6);
  renderGrid->addWidget(new QLabel(Tr("Max length"), gbRendering_), 1, 0);
  renderGrid->addWidget(speLineLength_, 1, 1);
  renderGrid->addWidget(new QLabel(Tr("Char. Spacing"), gbRendering_), 1, 2);
  renderGrid->addWidget(speCharSpacing_, 1, 3);
  renderGrid->addWidget(new QLabel(Tr("Line spacing"), gbRendering_), 1, 4);
  renderGrid->addWidget(speLineSpacing_, 1, 5);
  col->addWidget(gbRendering_);
  col->addStretch(1);

  btOk_ = new QPushButton(Tr("OK"), this);
  btOk_->setObjectName("BtOk");
  // OK answers the Enter key. Cancel and the font button have autoDefault switched off, so that
  // they do not take over that role when they get the focus.
  btOk_->setDefault(true);
  btCancel_ = new QPushButton(Tr("Cancel"), this);
  btCancel_->setObjectName("BtCancel");
  btCancel_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btOk_);
  buttons->addWidget(btCancel_);

  auto* right = new QVBoxLayout;
  right->addWidget(preview_, 1);
  right->addLayout(buttons);
  auto* main = new QHBoxLayout(this);
  main->addWidget(panel);
  main->addLayout(right, 1);

  // What SetEditingEnabled switches on and off with the presence of a style. The preview, OK and
  // Cancel stay out, so the dialog can still be closed without one. A new control that edits the
  // style belongs here and in ShowStyle and WriteStyle.
  editing_ = {cbStyleName_,
              btNewStyle_,
              btDeleteStyle_,
              btDefault_,
              cbFontName_,
              cbFontSize_,
              btFontDlg_,
              slCodePage_,
              btBold_,
              btItalic_,
              btUnderline_,
              btStrikeout_,
              edFontFile_,
              btBrowseFont_,
              btColorText_,
              btColorOutline_,
              btColorShadow_,
              btColorBack_,
              speContrastText_,
              speContrastOutline_,
              speContrastShadow_,
              speContrastBackground_,
              speLeft_,
              speRight_,
              speVertical_,
              speAngle_,
              cbAntiAlias_,
              speOutlineSize_,
              ckFullConnexity_,
              ckOpaque_,
              speShadowOffset_,
              speShadowThickness_,
              speShadowSharpness_,
              cbWrapStyle_,
              speLineLength_,
              speCharSpacing_,
              speLineSpacing_};
  for (QToolButton* b : shadowSquares_)
    editing_.push_back(b);
  for (QToolButton* b : alignSquares_)
    editing_.push_back(b);

  // Every control change goes into the style.
  auto write = [this] { WriteStyle(); };
  // These signals also fire when ShowStyle sets values from code; WriteStyle tells the two cases
  // apart by FUpdating.
  for (QSpinBox* s :
       {speContrastText_, speContrastOutline_, speContrastShadow_, speContrastBackground_, speLeft_,
        speRight_, speVertical_, speOutlineSize_, speShadowOffset_, speShadowThickness_, speShadowSharpness_,
        speLineLength_, speCharSpacing_, speLineSpacing_})
    connect(s, &QSpinBox::valueChanged, this, write);
  connect(speAngle_, &QDoubleSpinBox::valueChanged, this, write);
  for (TColorBox* b : {btColorText_, btColorOutline_, btColorShadow_, btColorBack_})
    connect(b, &TColorBox::colorChanged, this, write);
  for (QToolButton* b : {btBold_, btItalic_, btUnderline_, btStrikeout_})
    connect(b, &QToolButton::toggled, this, write);
  for (QCheckBox* b : {ckFullConnexity_, ckOpaque_})
    connect(b, &QCheckBox::toggled, this, write);
  connect(cbWrapStyle_, &QComboBox::currentIndexChanged, this, write);
  // The tool tip follows the entry even while a style is being loaded, when the WriteStyle call
  // after it does nothing.
  connect(cbAntiAlias_, &QComboBox::currentIndexChanged, this, [this](int i) {
    cbAntiAlias_->setToolTip(cbAntiAlias_->itemText(i));
    WriteStyle();
  });
  connect(cbFontName_, &QComboBox::currentTextChanged, this, write);
  // The size has no handler for each keystroke: typing 12 does not apply a size of 1 on the way.
  // It is taken when an entry is picked or the editing ends.
  connect(cbFontSize_, &QComboBox::activated, this, &TFrm_TypeSettings::FontSizeAccepted);
  // editingFinished comes on Enter and on loss of focus. A text that does not parse as a size is
  // passed over here.
  connect(cbFontSize_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    if (ParseFontSize(cbFontSize_->currentText().toStdString())) FontSizeAccepted();
  });
  connect(slCodePage_, &QComboBox::activated, this, &TFrm_TypeSettings::CodePageChosen);
  connect(edFontFile_, &QLineEdit::textChanged, this, &TFrm_TypeSettings::FontFileChanged);
  // choose_font_file, when set, stands in for the file dialog. An empty result means nothing was
  // picked and keeps the old path; otherwise setText triggers FontFileChanged, which loads the
  // font.
  connect(btBrowseFont_, &QToolButton::clicked, this, [this] {
    const QString file = choose_font_file ? choose_font_file()
                                          : QFileDialog::getOpenFileName(this, Tr("Select font file to load"),
                                                                         {}, Q(StyleFontFileFilter()));
    if (!file.isEmpty()) edFontFile_->setText(file);
  });
  connect(btFontDlg_, &QPushButton::clicked, this, &TFrm_TypeSettings::FontButton);
  // activated comes from a choice by the user, not from setCurrentIndex, so the code can move the
  // box without switching styles.
  connect(cbStyleName_, &QComboBox::activated, this, &TFrm_TypeSettings::StyleSelected);
  // textEdited, unlike textChanged, is silent on setText. StyleRenamed sets the text itself and
  // would otherwise call itself again.
  connect(cbStyleName_->lineEdit(), &QLineEdit::textEdited, this, &TFrm_TypeSettings::StyleRenamed);
  connect(btNewStyle_, &QToolButton::clicked, this, &TFrm_TypeSettings::AddStyle);
  connect(btDeleteStyle_, &QToolButton::clicked, this, &TFrm_TypeSettings::RemoveStyle);
  connect(btDefault_, &QToolButton::clicked, this, &TFrm_TypeSettings::ResetStyle);
  // triggered, unlike toggled, is not emitted by setChecked, so ShowStyle can show the flag
  // without making the style the default.
  connect(mnuSetByDefault_, &QAction::triggered, this, &TFrm_TypeSettings::SetAsDefault);
  connect(btOk_, &QPushButton::clicked, this, &TFrm_TypeSettings::OkClicked);
  connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);

  // The angle box is listed by hand because QDoubleSpinBox does not derive from QSpinBox and the
  // search below does not find it.
  QList<QWidget*> noDefault = {cbStyleName_, cbFontName_,  cbFontSize_, slCodePage_,
                               cbAntiAlias_, cbWrapStyle_, speAngle_};
  // findChildren descends through the whole tree of child widgets, not just the direct children,
  // so the spin boxes inside the groups are found.
  for (QSpinBox* s : findChildren<QSpinBox*>())
    noDefault.push_back(s);
  KeepDefaultButtonOutOf(btOk_, noDefault);
}

// Replaces the way a colour is picked in the four style colour boxes and in the preview's
// background box. Each box gets its own copy of the function.
void TFrm_TypeSettings::SetColorChooser(std::function<std::optional<QColor>(const QColor&)> choose)
{
  for (TColorBox* b : {btColorText_, btColorOutline_, btColorShadow_, btColorBack_})
    b->choose_color = choose;
  preview_->BackgroundBox()->choose_color = choose;
}

// ---- Execute -------------------------------------------------------------------------------

bool TFrm_TypeSettings::Execute(TTypeSettingList& aTsList, std::string& aTsName, std::string& SampleText,
                                const std::string& aTxtFile)
{
  // From here on the dialog works on its own copy. Pointers to styles, FWorkingTs included, refer
  // to entries of FTsList and never to the caller's list.
  FTsList.Assign(aTsList);
  FTxtFile = aTxtFile;
  const bool subtitles = FTsList.Usage == TSU_SUBTITLE;
  setWindowTitle(subtitles
                     ? Tr("Subtitle text style editor  (HOW the TEXT will be DISPLAYED AND at what POSITION)")
                     : Tr("Title / Button text style editor   (HOW the TEXT will be DISPLAYED AND at what "
                          "POSITION)"));
  // The list's usage decides which controls show. Hidden ones are still filled by ShowStyle and
  // read by WriteStyle, so hiding a control does not reset its value in the style.
  gbMisc_->setVisible(!subtitles);
  fontFileBar_->setVisible(!subtitles);
  ckFullConnexity_->setVisible(subtitles);
  preview_->SetSubtitleBoxesVisible(subtitles);
  for (QWidget* w :
       std::initializer_list<QWidget*>{lbRadius_, lbSpread_, speShadowThickness_, speShadowSharpness_})
    w->setVisible(!subtitles);

  FillStyleBox();
  int index = -1;
  if (FTsList.FindSettingIndex(aTsName, index)) {
    // found
  } else if (FTsList.Count() > 0) {
    // A name that is not in the list falls back to the first style. The caller's name is changed
    // at once, before the dialog runs.
    index = 0;
    aTsName = FTsList.Settings(0)->Name;
  }
  {
    const QSignalBlocker quiet(cbStyleName_);
    cbStyleName_->setCurrentIndex(index);
  }
  // The box has to stand on the style's entry before this call, because ShowStyle rewrites the
  // text of the current entry.
  ShowStyle(index >= 0 ? FTsList.Settings(index) : nullptr, true);
  // Has to follow ShowStyle, which enables all of editing_, the delete button included, even when
  // the list holds a single style.
  UpdateDeleteButton();
  // An empty sample keeps the text the preview already has.
  if (!SampleText.empty()) preview_->SetText(Q(SampleText));

  const bool ok = exec() == QDialog::Accepted;
  if (ok) {
    // The results are taken while FWorkingTs still points at the chosen style; the lines after
    // this block drop it.
    aTsList.Assign(FTsList);
    aTsName = FWorkingTs ? FWorkingTs->Name : std::string();
    SampleText = preview_->Text().toStdString();
  }
  // FWorkingTs points into FTsList, so it is cleared before the entries are. With it null, a late
  // change signal makes WriteStyle return at once.
  ShowStyle(nullptr, false);
  FTsList.Clear();
  return ok;
}

void TFrm_TypeSettings::OkClicked()
{
  // Takes over a margin that is still being typed. If the value changes, valueChanged runs
  // WriteStyle, so the style is up to date before accept() ends exec().
  for (QSpinBox* s : {speLeft_, speRight_, speVertical_})
    s->interpretText(); // a text that is no number keeps the value
  QToolTip::hideText();
  accept();
}

// ---- Showing a style ---------------------------------------------------------------------------

void TFrm_TypeSettings::SetEditingEnabled(bool enabled)
{
  for (QWidget* w : editing_)
    w->setEnabled(enabled);
  // An action is no widget, so it cannot stand in editing_ and is switched separately.
  mnuSetByDefault_->setEnabled(enabled);
}

// Runs whenever the name, the default flag or the style itself changes. FWorkingTs may be null
// here, which StyleCaption has to accept.
void TFrm_TypeSettings::UpdateCaption()
{
  gbStyleName_->setTitle(Q(StyleCaption(FWorkingTs)));
}

// Picks the family in the list, or shows a substitute when it is not listed: the font of the
// parent's window, or the application's font without a parent. The style is not changed here, but
// the text shown is what the next WriteStyle stores.
void TFrm_TypeSettings::SelectFontName(const std::string& name)
{
  const int i = cbFontName_->findText(Q(name));
  if (i >= 0) {
    cbFontName_->setCurrentIndex(i);
  } else {
    const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    cbFontName_->setCurrentIndex(-1);
    cbFontName_->setEditText(main ? main->font().family() : QApplication::font().family());
  }
}

void TFrm_TypeSettings::ShowCodePage(unsigned cp)
{
  // A code page without an entry shows as the first one, while the hint is still made from the
  // real number and the text file.
  const std::optional<int> entry = CodePageEntryOf(cp);
  slCodePage_->setCurrentIndex(entry.value_or(0));
  subMnuCodePage_->setToolTip(Q(CodePageHint(cp, FTxtFile)));
}

// Reads the present state of the nine squares, lets WriteAlignGrid change it for value, and puts
// the result back into properties and icons. Both must change together: the icon is what the user
// sees, the property is what ReadGrid reads.
void TFrm_TypeSettings::SetGrid(std::array<QToolButton*, 9>& grid, int value)
{
  TAlignGrid state{};
  for (int i = 0; i < 9; ++i)
    state[std::size_t(i)] = grid[std::size_t(i)]->property("imageIndex").toInt() % 2 == 1;
  WriteAlignGrid(state, value);
  for (int i = 0; i < 9; ++i) {
    const int image = AlignSquareImage(i, state[std::size_t(i)]);
    grid[std::size_t(i)]->setProperty("imageIndex", image);
    grid[std::size_t(i)]->setIcon(SquareIcon(image));
  }
}

// The reverse of SetGrid. An odd imageIndex is a lit square; the nine states together give the
// alignment.
E_Subtitle_Align TFrm_TypeSettings::ReadGrid(const std::array<QToolButton*, 9>& grid) const
{
  TAlignGrid state{};
  for (int i = 0; i < 9; ++i)
    state[std::size_t(i)] = grid[std::size_t(i)]->property("imageIndex").toInt() % 2 == 1;
  return ReadAlignGrid(state);
}

void TFrm_TypeSettings::SquareClicked(std::array<QToolButton*, 9>& grid, QToolButton* square)
{
  // Positions and alignment values are numbered differently. AlignSquareOf maps value to position,
  // so the reverse is found by trying the values 0 to 8 until one maps to the clicked square.
  for (int i = 0; i < 9; ++i)
    if (grid[std::size_t(i)] == square) {
      // The square's place gives the value it stands for.
      for (int value = 0; value < 9; ++value)
        if (AlignSquareOf(value) == i) SetGrid(grid, value);
    }
  // Changing icons and properties emits none of the connected signals, so the style has to be
  // written explicitly.
  WriteStyle();
}

// A null ts means no style: editing is disabled and the method ends early. A different style, or
// force, loads all controls. The same style without force leaves them alone and just passes it to
// the preview again.
void TFrm_TypeSettings::ShowStyle(TTypeSettingEntry* ts, bool force)
{
  // FWorkingTs becomes the new style before the controls are filled. Without this flag the first
  // setter that changes a control would run WriteStyle and store the previous style's remaining
  // values in the new one.
  FUpdating = true;
  if (!ts) {
    FWorkingTs = nullptr;
    SetEditingEnabled(false);
    UpdateCaption();
    FUpdating = false;
    return;
  }
  if (ts != FWorkingTs || force) {
    FWorkingTs = ts;
    SetEditingEnabled(true);
    mnuSetByDefault_->setChecked(ts->Default_style);
    UpdateCaption();
    // Names the program knows show in the user's language; the style keeps its own.
    cbStyleName_->setEditText(Q(ShownStyleName(ts->Name)));
    // setEditText changes the edit field but not the entry in the list, so the entry is updated
    // too. This relies on the callers having moved the box to this style's entry.
    if (cbStyleName_->currentIndex() >= 0)
      cbStyleName_->setItemText(cbStyleName_->currentIndex(), Q(ShownStyleName(ts->Name)));
    // FontFileChanged ignores this text change because FUpdating is set; the font file is
    // therefore loaded right below.
    edFontFile_->setText(Q(ts->font_file));
    if (!ts->font_file.empty()) {
      AddPrivateFontFile(ts->font_file);
      RegisterPrivateFontWithQt(ts->font_file);
    }
    // The order matters: load the font file, refill the family list, then select. Selecting
    // earlier would miss a family that comes from the file and show the substitute.
    FillPrivateFontFamilies(cbFontName_);
    SelectFontName(ts->Font.Name);
    ShowCodePage(ts->CodePage);
    cbFontSize_->setEditText(QString::number(ts->Font.Size));
    btBold_->setChecked(ts->Font.Style & fsBold);
    btItalic_->setChecked(ts->Font.Style & fsItalic);
    btUnderline_->setChecked(ts->Font.Style & fsUnderline);
    btStrikeout_->setChecked(ts->Font.Style & fsStrikeOut);
    const std::pair<TColorBox*, QSpinBox*> boxes[] = {{btColorText_, speContrastText_},
                                                      {btColorOutline_, speContrastOutline_},
                                                      {btColorShadow_, speContrastShadow_},
                                                      {btColorBack_, speContrastBackground_}};
    const TColor32 colors[] = {ts->TextColor, ts->OutlineColor, ts->ShadowColor, ts->BackGroundColor};
    // Each stored colour is split in two: red, green and blue go to the colour box, the opacity to
    // the spin box beside it. WriteStyle joins them again.
    for (int i = 0; i < 4; ++i) {
      boxes[i].first->SetColor(RgbOf(colors[i]));
      boxes[i].second->setValue(OpacityOfColor(colors[i]));
    }
    cbWrapStyle_->setCurrentIndex(int(ts->WrapStyle));
    speLineLength_->setValue(ts->LineBreak);
    speCharSpacing_->setValue(ts->CharSpacing);
    speLineSpacing_->setValue(ts->LineSpacing);
    speLeft_->setValue(ts->LeftMargin);
    speRight_->setValue(ts->RightMargin);
    speVertical_->setValue(ts->VertMargin);
    speOutlineSize_->setValue(ts->OutlineSize);
    ckFullConnexity_->setChecked(ts->FullConnexity);
    cbAntiAlias_->setCurrentIndex(ClampAntiAlias(ts->AntiAlias));
    speAngle_->setValue(AngleFromStyle(ts->Angle));
    SetGrid(alignSquares_, ts->Align);
    SetGrid(shadowSquares_, ts->ShadowAlign);
    speShadowOffset_->setValue(ts->ShadowOffset);
    speShadowThickness_->setValue(ts->ShadowRadius);
    speShadowSharpness_->setValue(ts->ShadowSharpness);
    ckOpaque_->setChecked(ts->OpaqueBox);
  }
  preview_->SetTypeSetting(ts);
  FUpdating = false;
}

// Stores the controls in the current style, whichever of them changed. It does nothing while
// controls are being filled or when no style is shown. The name and the default flag are not
// written here; StyleRenamed and SetAsDefault handle those.
void TFrm_TypeSettings::WriteStyle()
{
  if (FUpdating || !FWorkingTs) return;
  TTypeSettingEntry& ts = *FWorkingTs;
  ts.Setfont_file(edFontFile_->text().toStdString());
  // Starts from a copy of the style's font, so that parts without a control here, such as its
  // Color, are kept, and hands the whole font over in one call.
  TFont font = ts.Font;
  font.Name = cbFontName_->currentText().toStdString();
  // The old size goes along as the value to use when the text is not a valid size, as can happen
  // in the middle of typing.
  font.Size = FontSizeOrCurrent(cbFontSize_->currentText().toStdString(), font.Size);
  font.Style = (btBold_->isChecked() ? fsBold : 0) | (btItalic_->isChecked() ? fsItalic : 0) |
               (btUnderline_->isChecked() ? fsUnderline : 0) | (btStrikeout_->isChecked() ? fsStrikeOut : 0);
  ts.SetFont(font);
  ts.SetField(ts.TextColor, StyleColorOf(Rgb32(btColorText_->Color()), speContrastText_->value()));
  ts.SetField(ts.OutlineColor, StyleColorOf(Rgb32(btColorOutline_->Color()), speContrastOutline_->value()));
  ts.SetField(ts.ShadowColor, StyleColorOf(Rgb32(btColorShadow_->Color()), speContrastShadow_->value()));
  ts.SetField(ts.BackGroundColor,
              StyleColorOf(Rgb32(btColorBack_->Color()), speContrastBackground_->value()));
  // currentIndex() is -1 when nothing is selected; max turns that into entry 0.
  ts.SetWrapStyle(std::max(cbWrapStyle_->currentIndex(), 0));
  ts.SetField(ts.LineBreak, SpinToStyle(speLineLength_->value()));
  ts.SetField(ts.CharSpacing, SpinToStyle(speCharSpacing_->value()));
  ts.SetField(ts.LineSpacing, SpinToStyle(speLineSpacing_->value()));
  ts.SetField(ts.LeftMargin, SpinToStyle(speLeft_->value()));
  ts.SetField(ts.RightMargin, SpinToStyle(speRight_->value()));
  ts.SetField(ts.VertMargin, SpinToStyle(speVertical_->value()));
  ts.SetField(ts.OutlineSize, SpinToStyle(speOutlineSize_->value()));
  ts.SetField(ts.ShadowOffset, SpinToStyle(speShadowOffset_->value()));
  ts.SetField(ts.ShadowRadius, SpinToStyle(speShadowThickness_->value()));
  ts.SetField(ts.ShadowSharpness, SpinToStyle(speShadowSharpness_->value()));
  ts.SetField(ts.FullConnexity, ckFullConnexity_->isChecked());
  ts.SetField(ts.OpaqueBox, ckOpaque_->isChecked());
  ts.SetField(ts.Angle, AngleToStyle(speAngle_->value()));
  ts.SetField(ts.AntiAlias, std::max(cbAntiAlias_->currentIndex(), 0));
  ts.SetField(ts.Align, ReadGrid(alignSquares_));
  ts.SetField(ts.ShadowAlign, ReadGrid(shadowSquares_));
  ts.SetCodePage(slCodePage_->currentIndex() >= 0 ? slCodePage_->currentData().toUInt() : 0u);
  // Comes last, so the preview gets the style with all its fields already stored.
  preview_->SetTypeSetting(&ts);
}

// ---- Style list ----------------------------------------------------------------------------

void TFrm_TypeSettings::FillStyleBox()
{
  // Entry i is style i of FTsList. StyleSelected and RemoveStyle depend on that, so a change to
  // the one has to be made to the other as well.
  const QSignalBlocker quiet(cbStyleName_);
  cbStyleName_->clear();
  for (int i = 0; i < FTsList.Count(); ++i)
    cbStyleName_->addItem(Q(ShownStyleName(FTsList.Settings(i)->Name)));
}

void TFrm_TypeSettings::UpdateDeleteButton()
{
  // The last remaining style cannot be removed. RemoveStyle checks the same condition itself.
  btDeleteStyle_->setEnabled(FWorkingTs && FTsList.Count() > 1);
}

void TFrm_TypeSettings::StyleSelected(int index)
{
  if (index < 0 || index >= FTsList.Count()) return;
  // FWorkingTs is still the style being left here, so input not stored yet, such as a typed font
  // size, goes to that style and not to the one chosen.
  WriteStyle();
  ShowStyle(FTsList.Settings(index), false);
  // ShowStyle has just enabled all the editing controls, so the limit on deleting is applied
  // again.
  btDeleteStyle_->setEnabled(FTsList.Count() > 1);
}

// Follows the typing in the name field: each edit renames the style, the caption and the entry in
// the list.
void TFrm_TypeSettings::StyleRenamed(const QString& text)
{
  if (!FWorkingTs) return;
  FWorkingTs->SetName(text.toStdString());
  UpdateCaption();
  const int i = cbStyleName_->currentIndex();
  if (i >= 0) {
    const QSignalBlocker quiet(cbStyleName_);
    // Setting the texts below moves the cursor to the end. It is saved and restored so that typing
    // in the middle of a name goes on where it was.
    const int cursor = cbStyleName_->lineEdit()->cursorPosition();
    cbStyleName_->setItemText(i, text);
    cbStyleName_->lineEdit()->setText(text);
    cbStyleName_->lineEdit()->setCursorPosition(cursor);
  }
}

void TFrm_TypeSettings::AddStyle()
{
  // Stores pending input first, so that the copy made below contains it.
  WriteStyle();
  auto* added = static_cast<TTypeSettingEntry*>(FTsList.Add());
  // These defaults remain only when there is no current style to copy; otherwise Assign replaces
  // them.
  added->SetDefaults();
  if (FWorkingTs) {
    added->Assign(*FWorkingTs);
    added->SetName(LocalisedText("Copy of ") + ShownStyleName(FWorkingTs->Name));
    // One default style per list: the copy is an ordinary one.
    added->Default_style = false;
  }
  {
    const QSignalBlocker quiet(cbStyleName_);
    cbStyleName_->addItem(Q(added->Name));
    // The new entry goes to the end of the box, which fits the list because the added style is
    // expected last in FTsList as well.
    cbStyleName_->setCurrentIndex(cbStyleName_->count() - 1);
  }
  ShowStyle(added, false);
  UpdateDeleteButton();
}

void TFrm_TypeSettings::RemoveStyle()
{
  if (!FWorkingTs || FTsList.Count() <= 1) return;
  const int index = FTsList.IndexOf(FWorkingTs);
  // Cleared before Delete, so nothing can write through a pointer to a removed style. It also
  // makes the ShowStyle call below load the neighbour in full without force.
  FWorkingTs = nullptr;
  FTsList.Delete(index);
  // Moves to the style before the removed one, or stays at the front. Removing index 2 shows 1;
  // removing index 0 shows the style that has moved up to 0.
  const int shown = index > 0 ? index - 1 : 0;
  {
    const QSignalBlocker quiet(cbStyleName_);
    cbStyleName_->removeItem(index);
    cbStyleName_->setCurrentIndex(shown);
  }
  ShowStyle(FTsList.Settings(shown), false);
  WriteStyle();
  btDeleteStyle_->setEnabled(FTsList.Count() >= 2 && cbStyleName_->currentIndex() > 0);
}

void TFrm_TypeSettings::ResetStyle()
{
  if (!FWorkingTs) return;
  FWorkingTs->SetDefaults();
  // force is needed because the pointer is the same as before; without it the controls would keep
  // the old values and the next WriteStyle would put them back.
  ShowStyle(FWorkingTs, true);
}

void TFrm_TypeSettings::SetAsDefault()
{
  // A click on a checkable action toggles it, so clicking on the default style would clear the
  // mark. It is set again: the default can be given here but not taken away.
  mnuSetByDefault_->setChecked(true);
  if (!FWorkingTs) return;
  FWorkingTs->SetDefault_style(true);
  UpdateCaption();
}

// ---- Font ----------------------------------------------------------------------------------

void TFrm_TypeSettings::FontSizeAccepted()
{
  // The advice below is worked out from the style's font, so the new size has to be stored first.
  WriteStyle();
  if (!FWorkingTs) return;
  const TFont& f = FWorkingTs->Font;
  const int recommended = RecommendedLineLength(f.Name, f.Size, f.Style & fsBold, f.Style & fsItalic);
  const QString hint = Q(LineLengthHint(recommended));
  speLineLength_->setToolTip(hint);
  // The hint also pops up just below the line length box for 15 seconds (15000 ms), but not when
  // that box is out of sight; the tool tip set above stays.
  if (speLineLength_->isVisible())
    QToolTip::showText(speLineLength_->mapToGlobal(QPoint(0, speLineLength_->height())),
                       Tr("Suggestion") + "\n" + hint, speLineLength_, {}, 15000);
}

// Runs on each change of the path, typed characters included. While no family name can be read
// from the file, just the path is stored; once one is found, the font is loaded and selected.
void TFrm_TypeSettings::FontFileChanged(const QString& text)
{
  if (FUpdating) return;
  const std::string file = text.toStdString();
  const std::string family = GetFontFileFamilyName(file);
  if (!family.empty() && AddPrivateFontFile(file)) {
    RegisterPrivateFontWithQt(file);
    // Refilling and selecting change the font box's text several times. Its signal is blocked so
    // that the passing texts do not reach the style; the single WriteStyle at the end stores the
    // result.
    const QSignalBlocker quiet(cbFontName_);
    FillPrivateFontFamilies(cbFontName_);
    SelectFontName(family);
  }
  WriteStyle();
}

void TFrm_TypeSettings::FontButton()
{
  TFont font;
  // The style's font supplies what the controls do not show; the lines below replace the rest with
  // the current state of the controls.
  if (FWorkingTs) font = FWorkingTs->Font;
  font.Name = cbFontName_->currentText().toStdString();
  font.Size = FontSizeOrCurrent(cbFontSize_->currentText().toStdString(), font.Size);
  font.Style = (btBold_->isChecked() ? fsBold : 0) | (btItalic_->isChecked() ? fsItalic : 0) |
               (btUnderline_->isChecked() ? fsUnderline : 0) | (btStrikeout_->isChecked() ? fsStrikeOut : 0);
  font.Color = RgbToFontColor(Rgb32(btColorText_->Color()));
  std::string file = edFontFile_->text().toStdString();
  int aa = std::max(cbAntiAlias_->currentIndex(), 0);
  // font, aa and file are both input and result. exec_font, when set, runs in place of the font
  // dialog.
  const bool ok = exec_font ? exec_font(font, aa, file) : fontDlg_->Execute(font, aa, file);
  if (ok) {
    // The results are put into the controls as one batch; the WriteStyle at the end then stores
    // them together.
    FUpdating = true;
    edFontFile_->setText(Q(file));
    if (!file.empty()) {
      AddPrivateFontFile(file);
      RegisterPrivateFontWithQt(file);
    }
    FillPrivateFontFamilies(cbFontName_);
    const int i = cbFontName_->findText(Q(font.Name));
    // Unlike SelectFontName, a family that is not listed is kept: the index becomes -1 and the
    // name is shown as plain text.
    cbFontName_->setCurrentIndex(i);
    if (i < 0) cbFontName_->setEditText(Q(font.Name));
    cbFontSize_->setEditText(QString::number(font.Size));
    // Changes the colour box but not the opacity beside it, so the text keeps its opacity when the
    // dialog returns a new colour.
    btColorText_->SetColor(RgbOf(FontColorToRgb(font.Color)));
    btBold_->setChecked(font.Style & fsBold);
    btItalic_->setChecked(font.Style & fsItalic);
    btUnderline_->setChecked(font.Style & fsUnderline);
    btStrikeout_->setChecked(font.Style & fsStrikeOut);
    cbAntiAlias_->setCurrentIndex(ClampAntiAlias(aa));
    FUpdating = false;
  }
  WriteStyle();
}

void TFrm_TypeSettings::CodePageChosen(int)
{
  // Writes first, because the hint is then made from the code page as stored in the style.
  WriteStyle();
  if (FWorkingTs) ShowCodePage(FWorkingTs->CodePage);
}

// ---- Read-outs -------------------------------------------------------------------------------

E_Subtitle_Align TFrm_TypeSettings::TextAlign() const
{
  // Read from the squares on screen rather than from the style, so it gives an answer without a
  // current style too.
  return ReadGrid(alignSquares_);
}

E_Subtitle_Align TFrm_TypeSettings::ShadowAlign() const
{
  return ReadGrid(shadowSquares_);
}

int TFrm_TypeSettings::WrapStyle() const
{
  return std::max(cbWrapStyle_->currentIndex(), 0);
}

int TFrm_TypeSettings::font_size() const
{
  // 24 is the size reported when the text in the box is not a valid one.
  return FontSizeOrCurrent(cbFontSize_->currentText().toStdString(), 24);
}

unsigned TFrm_TypeSettings::code_page() const
{
  return slCodePage_->currentIndex() >= 0 ? slCodePage_->currentData().toUInt() : 0u;
}

// ---- The program's editor ----------------------------------------------------------------------

TFrm_TypeSettings& TextStyleEditor(QWidget* parent)
{
  // One editor serves all calls. The QPointer turns null when the dialog is destroyed along with
  // its parent, and the next call makes a new one. While it lives, the parent given by later calls
  // has no effect.
  static QPointer<TFrm_TypeSettings> editor;
  if (!editor) editor = new TFrm_TypeSettings(parent);
  return *editor;
}

// Returns true after OK, with the edited list, the name of the style last shown and the sample
// text written back through the references.
bool EditTextStyles(QWidget* parent, TTypeSettingList& list, std::string& style_name,
                    std::string& sample_text, const std::string& text_file)
{
  return TextStyleEditor(parent).Execute(list, style_name, sample_text, text_file);
}

} // namespace qv
