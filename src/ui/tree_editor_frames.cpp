#include "ui/tree_editor_frames.h"

#include "foundation/log.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

namespace qv {

namespace {

QString Tr(const char* text)
{
  return QString::fromStdString(LocalisedText(text));
}

void FillLanguages(QComboBox* box)
{
  for (const LanguageBoxItem& item : LanguageBoxItems())
    box->addItem(QString::fromStdString(item.text));
}

void SelectLanguage(QComboBox* box, const std::string& code)
{
  box->setCurrentIndex(LanguageBoxIndex(code));
}

} // namespace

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
  btClose_->setFocusPolicy(Qt::NoFocus);
  connect(btClose_, &QToolButton::clicked, this, &TEditorFrame::CloseClicked);
}

void TEditorFrame::AddControl(QWidget* control, int stretch)
{
  static_cast<QHBoxLayout*>(layout())->addWidget(control, stretch);
}

void TEditorFrame::FinishRow()
{
  static_cast<QHBoxLayout*>(layout())->addWidget(btClose_);
  // Focus moves among the frame's own controls; the close button only takes clicks.
  setFocusProxy(FirstControl());
}

// ---- Text frames -----------------------------------------------------------------

Tframe_globaltext_edit::Tframe_globaltext_edit(QWidget* parent) : TEditorFrame("frame_globaltext_edit", parent)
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
  btResize_->hide();
  AddControl(btResize_);
  FinishRow();
}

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
  connect(reset, &QToolButton::clicked, this, [this] {
    if (!FOut_Stream) return;
    ResetButtonText(*FOut_Stream);
    edit_->setText(QString::fromStdString(FOut_Stream->thumb_label));
  });
  AddControl(reset);
  FinishRow();
}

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
  for (const std::string& item : AudioFormatItems())
    cbFormat_->addItem(Tr(item.c_str()));
  cbCompress_ = new QComboBox(this);
  cbCompress_->setObjectName("cb_compress");
  cbCompress_->setEditable(true);
  cbCompress_->setInsertPolicy(QComboBox::NoInsert);
  cbCompress_->setToolTip(Tr("Audio boost settings"));
  for (const std::string& item : AudioLevelItems())
    cbCompress_->addItem(Tr(item.c_str()));
  // The custom entry only opens the text for typing a value.
  connect(cbCompress_, &QComboBox::activated, this, [this](int index) {
    if (index != int(AudioLevelItems().size()) - 1) return;
    cbCompress_->setCurrentIndex(-1);
    cbCompress_->setEditText(QString());
    cbCompress_->lineEdit()->setFocus();
  });
  ckDefault_ = new QCheckBox(Tr("Set as default"), this);
  ckDefault_->setObjectName("ck_default_stream");
  ckDefault_->setToolTip(Tr("Check this if you want this stream to be selected by default on the DVD player"));
  AddControl(cbLang_, 2);
  AddControl(cbFormat_, 1);
  AddControl(cbCompress_, 1);
  AddControl(ckDefault_);
  FinishRow();
  cbCompress_->installEventFilter(this);
  cbCompress_->lineEdit()->installEventFilter(this);
}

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

int Tframe_audioout_prop::audio_level() const
{
  return AudioLevelFromBox(cbCompress_->currentIndex(), cbCompress_->currentText().toStdString());
}

void Tframe_audioout_prop::Setaudio_level(int level)
{
  const AudioLevelShown shown = AudioLevelToBox(level);
  cbCompress_->setCurrentIndex(shown.entry);
  if (shown.entry < 0) cbCompress_->setEditText(QString::fromStdString(shown.text));
  QPalette pal = cbCompress_->palette();
  if (shown.warning)
    pal.setColor(QPalette::Base, QColor::fromRgb(kLoudLevelColor));
  else
    pal = QApplication::palette(cbCompress_);
  cbCompress_->setPalette(pal);
  cbCompress_->lineEdit()->setPalette(pal);
}

bool Tframe_audioout_prop::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* line = cbCompress_->lineEdit();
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
      emit CloseClicked();
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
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
}

void Tframe_sttout_prop::prepare(Tbase_output_stream* stream)
{
  FStream = stream;
  if (!stream) return;
  SelectLanguage(cbLang_, stream->language);
  ckDefault_->setChecked(stream->default_stream);
}

void Tframe_sttout_prop::Apply()
{
  if (FStream) ApplyOutSubtitleChoice(*FStream, cbLang_->currentText().toStdString(), ckDefault_->isChecked());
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
  setRange(kChapterMinSeconds, 2147483647);
  setSingleStep(kChapterStepSeconds);
}

QString TChapterSpin::textFromValue(int value) const
{
  return QString::fromStdString(ChapterSecondsText(value));
}

int TChapterSpin::valueFromText(const QString& text) const
{
  int seconds = value();
  ChapterTextToSeconds(text.toStdString(), seconds);
  return seconds;
}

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
  setRange(-kStreamDelayLimitMs, kStreamDelayLimitMs);
  setSingleStep(kStreamDelayStepMs);
  setSuffix("ms");
}

} // namespace qv
