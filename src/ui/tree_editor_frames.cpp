/*
 * Builds the small widgets laid over a project tree line while it is edited, along with the spin
 * boxes that show or step time values. A frame's constructor adds its controls through AddControl
 * and ends with FinishRow, which puts the close button last. The frames tied to a model object
 * then take a plain pointer to it in their prepare step, fill the controls from it, and write the
 * choice back only when their apply step is called. They do not own that object, so it has to
 * outlive the edit. CloseClicked merely reports that the user wants to finish; applying and
 * closing are left to whoever receives it.
 */
#include "ui/tree_editor_frames.h"

#include "app/text_style_rules.h"
#include "foundation/log.h"
#include "input/av_time_text.h"
#include "picture/image_loader.h"
#include "ui/language_names.h"
#include "ui/template_combo.h"
#include "ui/text_style_editor.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>

#include <filesystem>

namespace qv {

namespace {

QString Tr(const char* text)
{
  return QString::fromStdString(LocalisedText(text));
}

// Entries go in exactly in the order of LanguageBoxItems(), because SelectLanguage picks one by
// its position. Sorting the box or adding an entry in front would select the wrong language.
void FillLanguages(QComboBox* box)
{
  for (const LanguageBoxItem& item : LanguageBoxItems())
    box->addItem(QString::fromStdString(DrawableLanguageText(item.text, item.row, MachineDrawsText)));
}

void SelectLanguage(QComboBox* box, const std::string& code)
{
  box->setCurrentIndex(LanguageBoxIndex(code));
}

} // namespace

// The close button is created here but not yet placed in the layout, so that FinishRow can put it
// after the controls a derived constructor adds.
TEditorFrame::TEditorFrame(const char* object_name, QWidget* parent) : QWidget(parent)
{
  setObjectName(object_name);
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  btClose_ = new QToolButton(this);
  btClose_->setObjectName("bt_close");
  btClose_->setText(QStringLiteral("\u2714"));
  btClose_->setToolTip(Tr("Apply the changes"));
  // Without this a click on the button would first take the focus from the edited control, and the
  // focus leaving already ends an edit.
  btClose_->setFocusPolicy(Qt::NoFocus);
  connect(btClose_, &QToolButton::clicked, this, &TEditorFrame::CloseClicked);
}

// The cast relies on the constructor having installed a QHBoxLayout. Call this before FinishRow,
// or the control lands to the right of the close button.
void TEditorFrame::AddControl(QWidget* control, int stretch)
{
  static_cast<QHBoxLayout*>(layout())->addWidget(control, stretch);
}

// Must be called from the derived constructor, after the control that FirstControl returns has
// been created. FirstControl is pure virtual in the base, so the call could not be made from the
// base constructor, where the derived override is not yet in force.
void TEditorFrame::FinishRow()
{
  static_cast<QHBoxLayout*>(layout())->addWidget(btClose_);
  // Focus moves among the frame's own controls; the close button only takes clicks.
  setFocusProxy(FirstControl());
}

// ---- Text frames -----------------------------------------------------------------

Tframe_globaltext_edit::Tframe_globaltext_edit(QWidget* parent)
    : TEditorFrame("frame_globaltext_edit", parent)
{
  edit_ = new QLineEdit(this);
  edit_->setObjectName("Ed_menu_text");
  edit_->setToolTip(Tr("Type here the text that will be used in menu(s)"));
  AddControl(edit_, 1);
  FinishRow();
}

QWidget* Tframe_globaltext_edit::FirstControl() const
{
  return edit_;
}

Tframe_text_edit::Tframe_text_edit(QWidget* parent) : TEditorFrame("frame_text_edit", parent)
{
  edit_ = new QLineEdit(this);
  edit_->setObjectName("Ed_Text");
  edit_->setToolTip(Tr("Enter the DVD volume (disc) name"));
  AddControl(edit_, 1);
  FinishRow();
}

QWidget* Tframe_text_edit::FirstControl() const
{
  return edit_;
}

// ---- Choice frame ----------------------------------------------------------------

Tframe_choice_edit::Tframe_choice_edit(QWidget* parent) : TEditorFrame("frame_choice_edit", parent)
{
  choice_ = new QComboBox(this);
  choice_->setObjectName("cb_choice");
  AddControl(choice_, 1);
  btResize_ = new QToolButton(this);
  btResize_->setObjectName("bt_resize_edit");
  btResize_->setText(QStringLiteral("..."));
  // Hidden until Prepare learns from the choice whether this line has a resize button.
  btResize_->hide();
  AddControl(btResize_);
  FinishRow();
}

// Clears the old entries first, so the frame can be prepared again. Items keep the order of
// choice.items, since both choice.selected and the result of Selected() are positions in that
// list.
void Tframe_choice_edit::Prepare(const VideoChoice& choice)
{
  choice_->clear();
  for (const std::string& item : choice.items)
    choice_->addItem(Tr(item.c_str()));
  choice_->setCurrentIndex(choice.selected);
  btResize_->setVisible(choice.resize_button);
}

int Tframe_choice_edit::Selected() const
{
  return choice_->currentIndex();
}

QWidget* Tframe_choice_edit::FirstControl() const
{
  return choice_;
}

// ---- Output stream button text ---------------------------------------------------

Tfrm_outstream_properties::Tfrm_outstream_properties(QWidget* parent)
    : TEditorFrame("frm_outstream_properties", parent)
{
  edit_ = new QLineEdit(this);
  edit_->setObjectName("Ed_Thumbnail_text");
  edit_->setToolTip(Tr("Type the text here to be used as button text in the DVD menu"));
  AddControl(edit_, 1);
  auto* reset = new QToolButton(this);
  reset->setObjectName("bt_reset_to_default");
  reset->setText(Tr("Reset to default"));
  reset->setToolTip(Tr("Reset to default"));
  reset->setFocusPolicy(Qt::NoFocus);
  // The reset works on the stream itself, at once and not in Apply_changes. The line is then
  // refilled from the stream, otherwise Apply_changes would write the former text back over the
  // default.
  connect(reset, &QToolButton::clicked, this, [this] {
    if (!FOut_Stream) return;
    ResetButtonText(*FOut_Stream);
    edit_->setText(QString::fromStdString(FOut_Stream->thumb_label));
  });
  AddControl(reset);
  FinishRow();
}

// A null stream empties the line, and both the reset button and Apply_changes then do nothing.
void Tfrm_outstream_properties::Prepare(Tbase_output_stream* stream)
{
  FOut_Stream = stream;
  edit_->setText(stream ? QString::fromStdString(stream->thumb_label) : QString());
}

void Tfrm_outstream_properties::Apply_changes()
{
  if (FOut_Stream) ApplyButtonText(*FOut_Stream, edit_->text().toStdString());
}

QWidget* Tfrm_outstream_properties::FirstControl() const
{
  return edit_;
}

// ---- Output audio stream ---------------------------------------------------------

Tframe_audioout_prop::Tframe_audioout_prop(QWidget* parent) : TEditorFrame("frame_audioout_prop", parent)
{
  cbLang_ = new QComboBox(this);
  cbLang_->setObjectName("cb_lang");
  cbLang_->setToolTip(Tr("Language (identifier) for this audio stream"));
  FillLanguages(cbLang_);
  cbFormat_ = new QComboBox(this);
  cbFormat_->setObjectName("cb_audio_choice");
  cbFormat_->setToolTip(Tr("Output format and number of channels of the audio"));
  // The position of an entry is the format value itself: prepare sets it from
  // OutAudioChoice::format and Apply reads it back, so the order must stay that of
  // AudioFormatItems().
  for (const std::string& item : AudioFormatItems())
    cbFormat_->addItem(Tr(item.c_str()));
  cbCompress_ = new QComboBox(this);
  cbCompress_->setObjectName("cb_compress");
  cbCompress_->setEditable(true);
  // Pressing Enter on a typed level must not add it to the list, because the custom entry is
  // recognised by being the last one.
  cbCompress_->setInsertPolicy(QComboBox::NoInsert);
  cbCompress_->setToolTip(Tr("Audio boost settings"));
  for (const std::string& item : AudioLevelItems())
    cbCompress_->addItem(Tr(item.c_str()));
  // The custom entry only opens the text for typing a value.
  connect(cbCompress_, &QComboBox::activated, this, [this](int index) {
    // The activated signal comes only from a choice by the user, so Setaudio_level can change the
    // entry without landing here.
    if (index != int(AudioLevelItems().size()) - 1) return;
    // With no entry selected, audio_level() has just the typed text to go by. The index is changed
    // before the text because changing it rewrites the line.
    cbCompress_->setCurrentIndex(-1);
    cbCompress_->setEditText(QString());
    cbCompress_->lineEdit()->setFocus();
  });
  ckDefault_ = new QCheckBox(Tr("Set as default"), this);
  ckDefault_->setObjectName("ck_default_stream");
  ckDefault_->setToolTip(
      Tr("Check this if you want this stream to be selected by default on the DVD player"));
  AddControl(cbLang_, 2);
  AddControl(cbFormat_, 1);
  AddControl(cbCompress_, 1);
  AddControl(ckDefault_);
  FinishRow();
  // The editable box contains a line edit that is a widget of its own, so it needs the filter as
  // well as the box around it.
  for (QWidget* w :
       {static_cast<QWidget*>(cbLang_), static_cast<QWidget*>(cbFormat_), static_cast<QWidget*>(cbCompress_),
        static_cast<QWidget*>(cbCompress_->lineEdit()), static_cast<QWidget*>(ckDefault_)})
    w->installEventFilter(this);
}

// A null stream leaves the controls as they were, and Apply then writes nothing.
void Tframe_audioout_prop::prepare(Tbase_output_stream* stream)
{
  FStream = stream;
  if (!stream) return;
  const OutAudioChoice c = OutAudioChoiceOf(*stream);
  SelectLanguage(cbLang_, stream->language);
  ckDefault_->setChecked(c.default_stream);
  cbFormat_->setCurrentIndex(c.format);
  Setaudio_level(c.level);
}

// Hands over both the entry and the text, since a typed level has no entry and its index is -1.
int Tframe_audioout_prop::audio_level() const
{
  return AudioLevelFromBox(cbCompress_->currentIndex(), cbCompress_->currentText().toStdString());
}

// Shows a level as a list entry where AudioLevelToBox names one, and otherwise as text with no
// entry selected. Also used to bring a typed level into its normal form, by passing it the result
// of audio_level().
void Tframe_audioout_prop::Setaudio_level(int level)
{
  const AudioLevelShown shown = AudioLevelToBox(level);
  cbCompress_->setCurrentIndex(shown.entry);
  if (shown.entry < 0) cbCompress_->setEditText(QString::fromStdString(shown.text));
  QPalette pal = cbCompress_->palette();
  // A level flagged with a warning colours the background. Any other level takes the application's
  // palette again, which removes the colour left by an earlier loud one.
  if (shown.warning)
    pal.setColor(QPalette::Base, QColor::fromRgb(kLoudLevelColor));
  else
    pal = QApplication::palette(cbCompress_);
  cbCompress_->setPalette(pal);
  // The inner line edit paints its own background, so it gets the palette too.
  cbCompress_->lineEdit()->setPalette(pal);
}

// Handles keys before the controls see them: Tab circles inside the frame, Enter and the arrows
// act on the level, and everything else goes on its usual way. Returning true swallows the key.
bool Tframe_audioout_prop::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Tab carries a modifier and is therefore not caught here.
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
      // Language, format and level in a ring; the check box leads back to the language.
      QWidget* next = cbLang_;
      if (watched == cbLang_)
        next = cbFormat_;
      else if (watched == cbFormat_)
        next = cbCompress_;
      next->setFocus(Qt::TabFocusReason);
      return true;
    }
    // From here on the keys concern only the level box and its line; the language box, format box
    // and check box keep their normal key handling.
    if (watched != cbCompress_ && watched != cbCompress_->lineEdit()) return false;
    QLineEdit* line = cbCompress_->lineEdit();
    // True when the whole text is selected; an empty line has no selection and so gives false.
    const bool whole = line->hasSelectedText() && line->selectedText() == line->text();
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (whole) {
        // Reads the typed level and shows it in its normal form first.
        Setaudio_level(audio_level());
        line->selectAll();
        return true;
      }
      // With nothing or just a part of the text selected, Enter ends the edit the same way as a
      // click on the close button.
      emit CloseClicked();
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // On the first entry the arrows are left to the box, which moves through its list. Elsewhere
      // they change the level by one: from 40, Up gives 39 and Down gives 41. The clamp keeps it
      // within 0 to 100, so Down at 100 stays at 100.
      if (cbCompress_->currentIndex() != 0) {
        const int step = key->key() == Qt::Key_Up ? -1 : 1;
        Setaudio_level(std::clamp(audio_level() + step, 0, 100));
        return true;
      }
      break;
    default:
      break;
    }
  }
  return TEditorFrame::eventFilter(watched, event);
}

// The language goes back as the text shown in the box, although prepare selected it by its code;
// ApplyOutAudioChoice takes the text.
void Tframe_audioout_prop::Apply()
{
  if (!FStream) return;
  OutAudioChoice c;
  c.language_text = cbLang_->currentText().toStdString();
  c.format = cbFormat_->currentIndex();
  c.level = audio_level();
  c.default_stream = ckDefault_->isChecked();
  ApplyOutAudioChoice(*FStream, c);
}

QWidget* Tframe_audioout_prop::FirstControl() const
{
  return cbLang_;
}

// ---- Output subtitle stream ------------------------------------------------------

Tframe_sttout_prop::Tframe_sttout_prop(QWidget* parent) : TEditorFrame("frame_sttout_prop", parent)
{
  cbLang_ = new QComboBox(this);
  cbLang_->setObjectName("cb_lang");
  cbLang_->setToolTip(Tr("Language (identifier) for this subtitle stream"));
  FillLanguages(cbLang_);
  ckDefault_ = new QCheckBox(Tr("Set as default"), this);
  ckDefault_->setObjectName("ck_default_stream");
  AddControl(cbLang_, 1);
  AddControl(ckDefault_);
  FinishRow();
  cbLang_->installEventFilter(this);
  ckDefault_->installEventFilter(this);
}

bool Tframe_sttout_prop::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
      // Tab goes between the two controls and never leaves the frame.
      (watched == cbLang_ ? static_cast<QWidget*>(ckDefault_) : cbLang_)->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  return TEditorFrame::eventFilter(watched, event);
}

// As in the audio frame, a null stream leaves the controls untouched and makes Apply do nothing.
void Tframe_sttout_prop::prepare(Tbase_output_stream* stream)
{
  FStream = stream;
  if (!stream) return;
  SelectLanguage(cbLang_, stream->language);
  ckDefault_->setChecked(stream->default_stream);
}

void Tframe_sttout_prop::Apply()
{
  if (FStream)
    ApplyOutSubtitleChoice(*FStream, cbLang_->currentText().toStdString(), ckDefault_->isChecked());
}

QWidget* Tframe_sttout_prop::FirstControl() const
{
  return cbLang_;
}

// ---- Spin editors ----------------------------------------------------------------

TChapterSpin::TChapterSpin(QWidget* parent) : QSpinBox(parent)
{
  setObjectName("Sp_Chap_duration");
  setToolTip(Tr("Chapter duration"));
  // The upper end is the largest 32-bit int, so in practice only the minimum limits a chapter
  // time.
  setRange(kChapterMinSeconds, 2147483647);
  setSingleStep(kChapterStepSeconds);
}

QString TChapterSpin::textFromValue(int value) const
{
  return QString::fromStdString(ChapterSecondsText(value));
}

// Starts from the present value, so a text that yields no time leaves the spin box where it was.
int TChapterSpin::valueFromText(const QString& text) const
{
  int seconds = value();
  ChapterTextToSeconds(text.toStdString(), seconds);
  return seconds;
}

// The seconds are read only to see whether the text is a time, then thrown away. Answering Invalid
// instead of Intermediate would make Qt refuse the keystroke, and a time could not be typed
// character by character.
QValidator::State TChapterSpin::validate(QString& text, int&) const
{
  int seconds = 0;
  if (ChapterTextToSeconds(text.toStdString(), seconds)) return QValidator::Acceptable;
  // Anything may be typed on the way to a valid time; only the final text must read.
  return QValidator::Intermediate;
}

TStreamDelaySpin::TStreamDelaySpin(QWidget* parent) : QSpinBox(parent)
{
  setObjectName("Sp_Chap_duration");
  // The range is symmetric around zero, so a stream can be moved either way. The suffix set below
  // belongs to the display alone; value() remains a plain number.
  setRange(-kStreamDelayLimitMs, kStreamDelayLimitMs);
  setSingleStep(kStreamDelayStepMs);
  setSuffix("ms");
}

// ---- Template list -------------------------------------------------------------------

Tframe_list_template::Tframe_list_template(QWidget* parent) : TEditorFrame("frame_list_template", parent)
{
  auto* caption = new QLabel(Tr("Menu Templates"), this);
  cbTemplates_ = new TTemplateCombo(this);
  cbTemplates_->setObjectName("cb_templates");
  cbTemplates_->setMaxVisibleItems(4);
  cbTemplates_->setMinimumContentsLength(20);
  AddControl(caption);
  AddControl(cbTemplates_, 1);
  FinishRow();
  // Turns the close button inherited from the base into an "Ok" button. It still emits
  // CloseClicked, and the empty tooltip removes the base's hint.
  CloseButton()->setObjectName("bt_template_list_ok");
  CloseButton()->setText(Tr("Ok"));
  CloseButton()->setToolTip(QString());
}

// Refills the list and selects the named template. With an empty name the selection stays as
// ShowTemplates left it. A null list leaves the box empty and disabled, and Selected() then gives
// -1.
void Tframe_list_template::Init(const TMenu_Templates* templates, const std::string& template_name)
{
  FTemplates = templates;
  cbTemplates_->clear();
  // The cast is valid because the constructor created this box as a TTemplateCombo; the member is
  // merely declared as its base class.
  if (templates) static_cast<TTemplateCombo*>(cbTemplates_)->ShowTemplates(*templates);
  if (templates && !template_name.empty())
    cbTemplates_->setCurrentIndex(TemplateBoxSelection(*templates, template_name));
  cbTemplates_->setEnabled(cbTemplates_->count() > 0);
}

int Tframe_list_template::Selected() const
{
  return cbTemplates_->currentIndex();
}

QWidget* Tframe_list_template::FirstControl() const
{
  return cbTemplates_;
}

// ---- Start time spin ------------------------------------------------------------

TStartTimeSpin::TStartTimeSpin(QWidget* parent) : QSpinBox(parent)
{
  setObjectName("spin_start_pts");
  setToolTip(Tr("Select the starting time (min:sec.millisecond)"));
  // Values are milliseconds: the top is 10,000 seconds, or 2 h 46 min 40 s, and one step is 5
  // seconds.
  setRange(0, 10000000);
  setSingleStep(5000);
}

// The time text functions count in microseconds, hence the factor of 1000. The value is widened
// first, because 10,000,000 * 1000 does not fit in 32 bits.
QString TStartTimeSpin::textFromValue(int value) const
{
  return QString::fromStdString(AvTimeToText(std::int64_t(value) * 1000));
}

// Converts back to milliseconds and drops the rest: 12,345,678 microseconds become 12,345. The
// clamp runs in 64 bits before narrowing, so a huge time ends at the maximum and does not wrap.
// Unreadable text keeps the current value.
int TStartTimeSpin::valueFromText(const QString& text) const
{
  std::int64_t t = 0;
  return TextToAvTime(text.toStdString(), t) ? int(std::clamp<std::int64_t>(t / 1000, minimum(), maximum()))
                                             : value();
}

// Checks only that the text reads as a time. One outside the range is accepted too, since
// valueFromText brings it back within the limits.
QValidator::State TStartTimeSpin::validate(QString& text, int&) const
{
  std::int64_t t = 0;
  return TextToAvTime(text.toStdString(), t) ? QValidator::Acceptable : QValidator::Intermediate;
}

// ---- Picture, video and audio items ----------------------------------------------

Tframe_Thumbnail_settings::Tframe_Thumbnail_settings(QWidget* parent)
    : TEditorFrame("frame_Thumbnail_settings", parent)
{
  // Two rows: the kind with the close button, then file, start and opacity.
  auto* rows = new QWidget(this);
  // The base places its controls in a single line, so the grid lives in a widget of its own that
  // is added as one control.
  auto* grid = new QGridLayout(rows);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  cbKind_ = new QComboBox(rows);
  cbKind_->setObjectName("cb_thumbnail_kind");
  cbKind_->setToolTip(Tr("Select to customize thumbnail template"));
  edFile_ = new QLineEdit(rows);
  edFile_->setObjectName("ed_file");
  edFile_->setToolTip(Tr("Path to the file to use, if any"));
  btOpen_ = new QToolButton(rows);
  btOpen_->setObjectName("bt_open_av_file");
  btOpen_->setText(QStringLiteral("..."));
  btOpen_->setToolTip(Tr("Browse for a multimedia file"));
  spinStart_ = new TStartTimeSpin(rows);
  spAlpha_ = new QSpinBox(rows);
  spAlpha_->setObjectName("SpAlpha");
  spAlpha_->setRange(0, 999); // three digits; above 100 counts as full
  grid->addWidget(cbKind_, 0, 0, 1, 4);
  grid->addWidget(edFile_, 1, 0);
  grid->addWidget(btOpen_, 1, 1);
  grid->addWidget(spinStart_, 1, 2);
  grid->addWidget(spAlpha_, 1, 3);
  grid->setColumnStretch(0, 1);
  AddControl(rows, 1);
  FinishRow();
  // The activated signal is not sent when code changes the entry, so Prepare cannot open the file
  // prompt. It is sent when the user picks the current entry again, which allows another file to
  // be chosen that way.
  connect(cbKind_, &QComboBox::activated, this, [this](int entry) {
    UpdateEnabled();
    if (entry == ThumbnailCustomFileEntry(FTitle_Menu)) Browse();
  });
  connect(btOpen_, &QToolButton::clicked, this, &Tframe_Thumbnail_settings::Browse);
}

// The order matters: FTitle_Menu decides which kinds are listed and what each position means, so
// it is set before the box is filled. The file must be in its line before Setsnap_kind, which
// looks there to see whether it exists.
void Tframe_Thumbnail_settings::Prepare(TMenu_customizer* snap, TMenu_customizer* associated_audio)
{
  FSnap = snap;
  FAssociated_audio = associated_audio;
  FDo_Associate_Audio = false;
  if (!snap) return;
  const ThumbnailSettings s = ThumbnailSettingsOf(*snap);
  FTitle_Menu = s.title_menu;
  cbKind_->clear();
  for (const std::string& item : ThumbnailKindItems(FTitle_Menu, snap->gfx_type))
    cbKind_->addItem(Tr(item.c_str()));
  spAlpha_->setToolTip(Tr(ThumbnailOpacityHint(snap->gfx_type).c_str()));
  edFile_->setText(QString::fromStdString(s.file));
  Setsnap_kind(snap->cust_action);
  // The item stores microseconds and the spin box takes milliseconds: 90,500,000 becomes 90,500,
  // or 1 min 30.5 s. Clamping before the cast to int keeps an oversized start from wrapping and
  // turns a negative one into 0.
  spinStart_->setValue(int(std::clamp<std::int64_t>(snap->src_start_pts() / 1000, 0, spinStart_->maximum())));
  spAlpha_->setValue(s.opacity);
}

// The same position can stand for different actions in a title menu and in other menus, so
// FTitle_Menu is needed to translate it.
Esnap_action Tframe_Thumbnail_settings::snap_kind() const
{
  return ThumbnailKindAction(cbKind_->currentIndex(), FTitle_Menu);
}

void Tframe_Thumbnail_settings::Setsnap_kind(Esnap_action action)
{
  const std::string file = edFile_->text().toStdString();
  std::error_code ec;
  // The error_code form makes an unreadable path count as missing instead of throwing.
  const bool exists = !file.empty() && std::filesystem::is_regular_file(file, ec);
  cbKind_->setCurrentIndex(ThumbnailKindEntry(action, FTitle_Menu, exists));
  // Changing the entry from code sends no activated signal, so the fields have to be updated here.
  UpdateEnabled();
}

void Tframe_Thumbnail_settings::UpdateEnabled()
{
  const bool on = ThumbnailFileEnabled(snap_kind());
  edFile_->setEnabled(on);
  btOpen_->setEnabled(on);
  spinStart_->setEnabled(on);
  spAlpha_->setEnabled(on);
}

// Lets the user choose a file, through the prompt given to SetBrowse or else Qt's own dialog. Only
// the controls and the audio flag change here; the menu item is written in Apply.
void Tframe_Thumbnail_settings::Browse()
{
  const bool audio = FSnap && FSnap->gfx_type == GT_AUDIO;
  const QString file =
      browse_ ? browse_(audio) : QFileDialog::getOpenFileName(this, Tr("Browse for a multimedia file"));
  // A cancelled prompt keeps the former file and the former answer about its sound.
  if (file.isEmpty()) return;
  // A picture that cannot be drawn would leave its place in the menu empty: it is refused
  // here, where the user can choose another.
  if (const std::string why = PictureRefusalMessage(file.toStdString()); !why.empty()) {
    QMessageBox::warning(this, Tr("Browse for a multimedia file"), QString::fromStdString(why));
    return;
  }
  edFile_->setText(file);
  // An answer given for the previous file must not carry over to this one.
  FDo_Associate_Audio = false;
  // The file is examined for sound only when there is an audio item to receive it and the edited
  // item is not itself audio.
  if (FAssociated_audio && !audio && VideoFileHasAudio(file.toStdString())) {
    FDo_Associate_Audio =
        askAudio_
            ? askAudio_()
            : QMessageBox::question(this, Tr("Video/Audio file loaded"),
                                    Tr("This file also contains audio track. Do you want to use the audio "
                                       "track in the menu?"),
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
}

// Gathers the controls into one settings record and lets ApplyThumbnailSettings do the writing.
// Start goes over as text, opacity both as a number and as the text shown. A returned message
// means the file was refused.
void Tframe_Thumbnail_settings::Apply()
{
  if (!FSnap) return;
  ThumbnailSettings s;
  s.title_menu = FTitle_Menu;
  s.kind_entry = cbKind_->currentIndex();
  s.file = edFile_->text().toStdString();
  s.start_text = spinStart_->text().toStdString();
  s.opacity = spAlpha_->value();
  // A typed or pasted file is refused as a browsed one is; the item keeps what it had.
  const std::string why =
      ApplyThumbnailSettings(*FSnap, FAssociated_audio, FDo_Associate_Audio, s, spAlpha_->text().toStdString());
  if (!why.empty()) QMessageBox::warning(this, Tr("Browse for a multimedia file"), QString::fromStdString(why));
}

QWidget* Tframe_Thumbnail_settings::FirstControl() const
{
  return cbKind_;
}

// ---- Menu texts --------------------------------------------------------------------

Tframe_snaptext_edit::Tframe_snaptext_edit(QWidget* parent) : TEditorFrame("frame_snaptext_edit", parent)
{
  edit_ = new QLineEdit(this);
  edit_->setObjectName("ed_snap_text");
  edit_->setToolTip(Tr("Text to be shown in the menu"));
  led_ = new QLabel(this);
  led_->setObjectName("Led");
  led_->setToolTip(Tr("Text fit: Green if the text fits in the dedicated menu zone"));
  led_->setFixedSize(12, 12);
  // The colour is set as the label's window background, which is painted only with this switched
  // on.
  led_->setAutoFillBackground(true);
  cbStyles_ = new QComboBox(this);
  cbStyles_->setObjectName("cb_typesetting_list");
  cbStyles_->setToolTip(Tr("Text style"));
  btStyles_ = new QToolButton(this);
  btStyles_->setObjectName("bt_edit_typesettings");
  btStyles_->setText(QStringLiteral("\u2026"));
  btStyles_->setToolTip(Tr("Edit text style settings"));
  btStyles_->setFocusPolicy(Qt::NoFocus);
  AddControl(edit_, 2);
  AddControl(led_);
  AddControl(cbStyles_, 1);
  AddControl(btStyles_);
  FinishRow();
  connect(edit_, &QLineEdit::textChanged, this, &Tframe_snaptext_edit::CheckFit);
  // This signal, unlike activated, also comes when code changes the entry; update_tslist blocks it
  // for that reason.
  connect(cbStyles_, &QComboBox::currentIndexChanged, this, &Tframe_snaptext_edit::CheckFit);
  connect(btStyles_, &QToolButton::clicked, this, &Tframe_snaptext_edit::EditStyles);
}

void Tframe_snaptext_edit::Prepare(TMenu_customizer* snap, Tinput_titlesets* titlesets)
{
  // The flag and both pointers are set before the text, because setText can run CheckFit straight
  // away through textChanged.
  FTs_Changed = false;
  FSnap = snap;
  FTitleSets = titlesets;
  if (!snap || !titlesets) return;
  edit_->setText(QString::fromStdString(snap->Gettext_value()));
  update_tslist(StyleNames(titlesets->menu_template.TypeSettings), SnapTextStyle(*snap));
  // Needed even if setText has already run the check: at that moment the style list was not yet
  // filled for this item, and filling it sends no signal.
  CheckFit();
}

void Tframe_snaptext_edit::update_tslist(const std::vector<std::string>& names, const std::string& selected)
{
  // Clearing and refilling would otherwise run CheckFit for half-built lists. Callers therefore
  // run CheckFit themselves afterwards.
  const QSignalBlocker quiet(cbStyles_);
  cbStyles_->clear();
  // Names the program knows show in the user's language; each entry keeps the style's own.
  for (const std::string& name : names)
    cbStyles_->addItem(QString::fromStdString(ShownStyleName(name)), QString::fromStdString(name));
  // Looks up the style's own name in the entry data, not the translated text. An unknown name
  // gives -1, so no style is selected and currentData() is empty.
  cbStyles_->setCurrentIndex(cbStyles_->findData(QString::fromStdString(selected)));
}

// Measures the typed text in the chosen style, keeps the result for Fits() and colours the marker
// green or red. It only informs; Apply does not depend on it. Before Prepare has supplied both
// objects it does nothing.
void Tframe_snaptext_edit::CheckFit()
{
  if (!FSnap || !FTitleSets) return;
  fits_ = SnapTextFits(*FSnap, FTitleSets->menu_template.TypeSettings, edit_->text().toStdString(),
                       cbStyles_->currentData().toString().toStdString());
  QPalette pal = led_->palette();
  pal.setColor(QPalette::Window, fits_ ? Qt::green : Qt::red);
  led_->setPalette(pal);
}

void Tframe_snaptext_edit::EditStyles()
{
  if (!FSnap || !FTitleSets) return;
  // A reference to the project's own list, so what the style editor changes there does not wait
  // for Apply.
  TTypeSettingList& styles = FTitleSets->menu_template.TypeSettings;
  std::string name = cbStyles_->currentData().toString().toStdString();
  std::string sample = edit_->text().toStdString();
  // The editor belongs to the window, not to this frame, which lives only for one edit.
  QPointer<Tframe_snaptext_edit> self(this);
  // The edit may end while the style editor is open, and this frame may be destroyed with it. The
  // pointer is therefore tested after the call and before any member is touched. A false result
  // also stops here, leaving the list and the flag alone.
  if (!EditTextStyles(window(), styles, name, sample, "") || !self) return;
  update_tslist(StyleNames(styles), name);
  CheckFit();
  // Another style may change how every menu text of the project fits.
  FTs_Changed = true;
}

// Passes the style's own name from the entry data, since the visible text may be translated, and
// FTs_Changed to tell whether the styles were edited during this edit.
void Tframe_snaptext_edit::Apply()
{
  if (FSnap && FTitleSets)
    ApplySnapText(*FSnap, *FTitleSets, edit_->text().toStdString(),
                  cbStyles_->currentData().toString().toStdString(), FTs_Changed);
}

QWidget* Tframe_snaptext_edit::FirstControl() const
{
  return edit_;
}

} // namespace qv
