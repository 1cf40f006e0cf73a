#pragma once
// The small frames the project tree shows over a line while it is edited in place. Each
// fills itself from one model object and writes the user's choice back; the rules behind
// both directions live in the program's logic (app/tree_editors.h).
#include "app/tree_editors.h"

#include <QtWidgets/QSpinBox>
#include <QtWidgets/QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace qv {

// Common shape: a row of controls ending with the close button ("Apply the changes").
class TEditorFrame : public QWidget
{
  Q_OBJECT
public:
  explicit TEditorFrame(const char* object_name, QWidget* parent = nullptr);
  QToolButton* CloseButton() const { return btClose_; }
  // The control that takes the focus when editing starts.
  virtual QWidget* FirstControl() const = 0;

signals:
  void CloseClicked();

protected:
  void AddControl(QWidget* control, int stretch = 0);
  void FinishRow();

private:
  QToolButton* btClose_ = nullptr;
};

// A single text line: the level-0 page titles, or the disc name.
class Tframe_globaltext_edit : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_globaltext_edit(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return edit_; }
  QWidget* FirstControl() const override;

private:
  QLineEdit* edit_;
};

class Tframe_text_edit : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_text_edit(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return edit_; }
  QWidget* FirstControl() const override;

private:
  QLineEdit* edit_;
};

class Tframe_choice_edit : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_choice_edit(QWidget* parent = nullptr);
  void Prepare(const VideoChoice& choice);
  int Selected() const;
  QComboBox* Choice() const { return choice_; }
  QToolButton* ResizeButton() const { return btResize_; }
  QWidget* FirstControl() const override;

private:
  QComboBox* choice_;
  QToolButton* btResize_;
};

class Tfrm_outstream_properties : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tfrm_outstream_properties(QWidget* parent = nullptr);
  void Prepare(Tbase_output_stream* stream);
  void Apply_changes();
  QLineEdit* Edit() const { return edit_; }
  QWidget* FirstControl() const override;

private:
  Tbase_output_stream* FOut_Stream = nullptr;
  QLineEdit* edit_;
};

class Tframe_audioout_prop : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_audioout_prop(QWidget* parent = nullptr);
  void prepare(Tbase_output_stream* stream);
  void Apply();
  int audio_level() const;
  void Setaudio_level(int level);
  QComboBox* Language() const { return cbLang_; }
  QComboBox* Format() const { return cbFormat_; }
  QComboBox* Level() const { return cbCompress_; }
  QCheckBox* DefaultStream() const { return ckDefault_; }
  QWidget* FirstControl() const override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  Tbase_output_stream* FStream = nullptr;
  QComboBox* cbLang_;
  QComboBox* cbFormat_;
  QComboBox* cbCompress_;
  QCheckBox* ckDefault_;
};

class Tframe_sttout_prop : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_sttout_prop(QWidget* parent = nullptr);
  void prepare(Tbase_output_stream* stream);
  void Apply();
  QComboBox* Language() const { return cbLang_; }
  QCheckBox* DefaultStream() const { return ckDefault_; }
  QWidget* FirstControl() const override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  Tbase_output_stream* FStream = nullptr;
  QComboBox* cbLang_;
  QCheckBox* ckDefault_;
};

// The menu template list with its "Ok" button.
class Tframe_list_template : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_list_template(QWidget* parent = nullptr);
  void Init(const TMenu_Templates* templates, const std::string& template_name);
  int Selected() const;
  QComboBox* Templates() const { return cbTemplates_; }
  QWidget* FirstControl() const override;

private:
  const TMenu_Templates* FTemplates = nullptr;
  QComboBox* cbTemplates_;
};

// A start time in milliseconds, shown and typed as time text.
class TStartTimeSpin : public QSpinBox
{
  Q_OBJECT
public:
  explicit TStartTimeSpin(QWidget* parent = nullptr);

protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& pos) const override;
};

// A picture, video or audio item of a menu: its kind, file, start and opacity.
class Tframe_Thumbnail_settings : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_Thumbnail_settings(QWidget* parent = nullptr);
  void Prepare(TMenu_customizer* snap, TMenu_customizer* associated_audio);
  void Apply();
  Esnap_action snap_kind() const;
  bool AssociatesAudio() const { return FDo_Associate_Audio; }
  void Setsnap_kind(Esnap_action action);
  // Asks for a file (audio files for an audio item); empty when none was chosen.
  void SetBrowse(std::function<QString(bool audio)> browse) { browse_ = std::move(browse); }
  // Asks whether the sound of a chosen video goes to the menu too; true for Yes.
  void SetAskUseAudio(std::function<bool()> ask) { askAudio_ = std::move(ask); }
  void Browse();
  QComboBox* Kind() const { return cbKind_; }
  QLineEdit* File() const { return edFile_; }
  QSpinBox* Start() const { return spinStart_; }
  QSpinBox* Opacity() const { return spAlpha_; }
  QWidget* FirstControl() const override;

private:
  void UpdateEnabled();

  TMenu_customizer* FSnap = nullptr;
  TMenu_customizer* FAssociated_audio = nullptr;
  bool FDo_Associate_Audio = false;
  bool FTitle_Menu = false;
  std::function<QString(bool)> browse_;
  std::function<bool()> askAudio_;
  QComboBox* cbKind_;
  QLineEdit* edFile_;
  QToolButton* btOpen_;
  TStartTimeSpin* spinStart_;
  QSpinBox* spAlpha_;
};

// A text item of a menu, or a chapter's text, with its style and whether it fits.
class Tframe_snaptext_edit : public TEditorFrame
{
  Q_OBJECT
public:
  explicit Tframe_snaptext_edit(QWidget* parent = nullptr);
  void Prepare(TMenu_customizer* snap, Tinput_titlesets* titlesets);
  void Apply();
  void update_tslist(const std::vector<std::string>& names, const std::string& selected);
  bool Fits() const { return fits_; }
  QLineEdit* Edit() const { return edit_; }
  QComboBox* Styles() const { return cbStyles_; }
  QWidget* FirstControl() const override;

private:
  void CheckFit();
  // Opens the text-style editor on the template's styles, the chosen style and the typed text.
  void EditStyles();

  Tinput_titlesets* FTitleSets = nullptr;
  TMenu_customizer* FSnap = nullptr;
  bool FTs_Changed = false;
  bool fits_ = true;
  QLineEdit* edit_;
  QLabel* led_;
  QComboBox* cbStyles_;
  QToolButton* btStyles_;
};

// A chapter's start in minutes and seconds; texts below the minimum are not accepted.
class TChapterSpin : public QSpinBox
{
  Q_OBJECT
public:
  explicit TChapterSpin(QWidget* parent = nullptr);

protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& pos) const override;
};

// A source stream's offset in milliseconds.
class TStreamDelaySpin : public QSpinBox
{
  Q_OBJECT
public:
  explicit TStreamDelaySpin(QWidget* parent = nullptr);
};

} // namespace qv
