#pragma once
// The settings dialog: eleven pages of controls named after the settings they show. It edits a
// working copy of the settings: Reset, the pages' editors and every control change only the
// copy, and only OK writes it back and saves it. Cancel leaves the program's settings as they
// were.
#include "app/settings_dialog_rules.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QSpinBox>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace qv {

class TBurningEngine;
class TMenu_Templates;
class TTemplateCombo;
class TLocaleListBox;
class TLocaliser;
class TLocale_file;
class TTypeSettingList;

// Gives the program the look of a theme the settings store ("Default": the system's own
// style); a name this system does not offer changes nothing.
void ApplyTheme(const QString& theme);

// What the dialog asks of the program and of the user; tests replace them.
struct TSettingsDialogHooks
{
  // The program's languages: the list offers the localiser's files beside English, and a
  // click switches the language at once. None: English only.
  TLocaliser* localiser = nullptr;
  // Called after the click switched the language.
  std::function<void()> language_changed;
  // The themes offered, and applying one (at once, as a preview; Cancel applies the stored one
  // again). Default: "Default" and the widget styles.
  std::function<QStringList()> themes;
  std::function<void(const QString& theme)> apply_theme;
  // The missing working folder question; true to go on.
  std::function<bool(const QString& folder)> confirm_create_folder;
  // The reset question; true for Yes.
  std::function<bool()> confirm_reset;
  // Folder and sound file pickers (an empty answer: cancelled).
  std::function<QString(const QString& start)> choose_folder;
  std::function<QString(const QString& title, const QString& start_file)> choose_sound;
  // Saves the confirmed settings; default: the settings' own Save.
  std::function<void(TLumveroSettings&)> save;
  // The menu labels and subtitle style editors, on the working copy; none: the buttons are off.
  std::function<void(TLumveroSettings& copy)> edit_menu_labels;
  std::function<void(TTypeSettingList& styles)> edit_subtitle_styles;
  // Plays a sound file for the play buttons; default: the settings' own player.
  std::function<void(const std::string& file)> play_sound;
};

// Minutes and seconds; a typed value below the minimum is refused.
class TMinSecSpin : public QSpinBox
{
  Q_OBJECT
public:
  explicit TMinSecSpin(QWidget* parent = nullptr);

protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;
};

class TFrm_Options : public QDialog
{
  Q_OBJECT
  // Settings that pass through a rule of the dialog on their way to and from the controls.
  Q_PROPERTY(QString Aud_default_language READ GetAud_default_language WRITE SetAud_default_language)
  Q_PROPERTY(QString Stt_default_language READ GetStt_default_language WRITE SetStt_default_language)
  Q_PROPERTY(int Aud_boost READ GetAud_boost WRITE SetAud_boost)
  Q_PROPERTY(QString menu_template_name READ Getmenu_template_name WRITE Setmenu_template_name)
  Q_PROPERTY(int menu_text_reduction READ Getmenu_text_reduction WRITE Setmenu_text_reduction)
  Q_PROPERTY(int burn_writer READ Getburn_writer WRITE Setburn_writer)
  Q_PROPERTY(QString burn_speed READ Getburn_speed WRITE Setburn_speed)
  Q_PROPERTY(int Enc_target_size READ GetEnc_target_size WRITE SetEnc_target_size)
  Q_PROPERTY(qlonglong Chap_Duration_Ms READ GetChap_Duration_Ms WRITE SetChap_Duration_Ms)
  Q_PROPERTY(qlonglong Chap_Minimum_Segment_Duration_Ms READ GetChap_Minimum_Segment_Duration_Ms WRITE
                 SetChap_Minimum_Segment_Duration_Ms)
  Q_PROPERTY(int Enc_Conversion_priority READ GetEnc_Conversion_priority WRITE SetEnc_Conversion_priority)
  Q_PROPERTY(int Enc_video_preset READ GetEnc_video_preset WRITE SetEnc_video_preset)
  Q_PROPERTY(int deinterleave_method READ Getdeinterleave_method WRITE Setdeinterleave_method)
  Q_PROPERTY(int img_output_resolution READ Getimg_output_resolution WRITE Setimg_output_resolution)
  Q_PROPERTY(bool Vp_PlaySoundEvents READ GetVp_PlaySoundEvents WRITE SetVp_PlaySoundEvents)
  Q_PROPERTY(int scaler READ Getscaler WRITE Setscaler)

public:
  explicit TFrm_Options(TSettingsDialogHooks hooks = {}, QWidget* parent = nullptr);
  ~TFrm_Options() override;

  // Shows the settings (on a page when force_page >= 0); true when the user confirmed, and the
  // settings are then written back and saved. engine: null when there is none. templates: null
  // while the templates are still being read (the template box is then off).
  bool Execute(TLumveroSettings& settings, TBurningEngine* engine, const TMenu_Templates* templates,
               int force_page);
  // Fills the default-template box again (a template was loaded).
  void Refresh_templates(const TMenu_Templates* templates);
  // The interface language changed: while the dialog is closed the texts follow the settings.
  void Update_Translation(const TLumveroSettings& settings);
  // Rebuilds the writer list; with preset the writer chosen before is chosen again.
  void update_dvd_writers_list(bool preset);

  // The copy the dialog edits while it is shown; null otherwise.
  TLumveroSettings* WorkingCopy() const { return copy_.get(); }
  bool Showing() const { return showing_; }

  QString GetAud_default_language() const;
  void SetAud_default_language(const QString& code);
  QString GetStt_default_language() const;
  void SetStt_default_language(const QString& code);
  int GetAud_boost() const;
  void SetAud_boost(int level);
  QString Getmenu_template_name() const;
  void Setmenu_template_name(const QString& name);
  int Getmenu_text_reduction() const;
  void Setmenu_text_reduction(int v);
  int Getburn_writer() const;
  void Setburn_writer(int letter);
  QString Getburn_speed() const;
  void Setburn_speed(const QString& speed);
  int GetEnc_target_size() const;
  void SetEnc_target_size(int mb);
  qlonglong GetChap_Duration_Ms() const;
  void SetChap_Duration_Ms(qlonglong ms);
  qlonglong GetChap_Minimum_Segment_Duration_Ms() const;
  void SetChap_Minimum_Segment_Duration_Ms(qlonglong ms);
  int GetEnc_Conversion_priority() const;
  void SetEnc_Conversion_priority(int v);
  int GetEnc_video_preset() const;
  void SetEnc_video_preset(int v);
  int Getdeinterleave_method() const;
  void Setdeinterleave_method(int v);
  int Getimg_output_resolution() const;
  void Setimg_output_resolution(int v);
  bool GetVp_PlaySoundEvents() const;
  void SetVp_PlaySoundEvents(bool on);
  int Getscaler() const;
  void Setscaler(int v);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void RestoreLanguageAtOpen();
  void BuildPages();
  void OkClicked();
  void ResetClicked();
  void BrowseWorkingFolder();
  void IsoDestinationClicked(bool checked);
  void WriterChanged();
  void ShowSpeedNote();
  void NoteShownValues();
  void AudBoostActivated(int entry);
  void ShowAudBoostFromKey(int level, bool from_edit);
  void ThemeClicked();
  void RefreshPlayButtons(bool enable);
  void PlaySound(int event);
  void BrowseSound(int event);
  void NoSound(int event);
  void SoundFinished();

  TSettingsDialogHooks hooks_;
  std::unique_ptr<TLumveroSettings> copy_;
  // The values the controls were given, and what they read right after: OK keeps the first
  // wherever the controls still read the second.
  std::unique_ptr<TLumveroSettings> opened_, shown_;
  TLumveroSettings* settings_ = nullptr;
  TBurningEngine* engine_ = nullptr;
  const TMenu_Templates* templates_ = nullptr;
  bool showing_ = false;
  bool lastPlaySoundEnable_ = false;
  QString themeAtOpen_;
  QString themeShown_;
  std::vector<TIso639ListItem> languages_;
  std::vector<TScalerEntry> scalers_;
  std::vector<char> writerLetters_;
  std::vector<char> drives_;

  QTabWidget* pages_ = nullptr;
  QLineEdit* workingFolder_ = nullptr;
  QString folderAtOpen_; // the working folder the dialog opened with
  QListWidget* themeList_ = nullptr;
  TLocaleListBox* localeList_ = nullptr;
  const void* languageShown_ = nullptr; // the localiser's file last seen
  TLocale_file* languageAtOpen_ = nullptr; // the language when the dialog opened
  TMinSecSpin* chapDuration_ = nullptr;
  TMinSecSpin* minChapDuration_ = nullptr;
  QLineEdit* chapNameFormat_ = nullptr;
  TTemplateCombo* templateBox_ = nullptr;
  QComboBox* textReduction_ = nullptr;
  QComboBox* dvdRes_ = nullptr;
  QLineEdit* defaultLabel_ = nullptr;
  QCheckBox* isoDestination_ = nullptr;
  QComboBox* writers_ = nullptr;
  QComboBox* speeds_ = nullptr;
  QLabel* speedNote_ = nullptr; // says that the stored speed is none of the list's
  QString speedStored_;         // the speed the list was given
  QLabel* writerNote_ = nullptr; // says that the stored writer is none of the computer's drives
  char writerStored_ = 0;        // the writer the list was given
  QComboBox* sttLanguage_ = nullptr;
  QComboBox* audLanguage_ = nullptr;
  QComboBox* audCompress_ = nullptr;
  QComboBox* targetSize_ = nullptr;
  QComboBox* convPriority_ = nullptr;
  QComboBox* encQuality_ = nullptr;
  QComboBox* deinterleave_ = nullptr;
  QComboBox* scalerBox_ = nullptr;
  QSpinBox* maxThreads_ = nullptr;
  QCheckBox* playSoundEvents_ = nullptr;
  QLineEdit* soundEdits_[5] = {};
  QPushButton* soundBrowse_[5] = {};
  QPushButton* soundPlay_[5] = {};
  QPushButton* soundNone_[5] = {};
  QPushButton* menuLabels_ = nullptr;
  QPushButton* sttStyles_ = nullptr;
  std::function<void()> soundFinishedBefore_;
};

// Opens the window's settings dialog (made at the first call, kept as the window's child) on
// a page; true when the user confirmed.
bool ExecSettingsDialog(QWidget* window, TLumveroSettings& settings, const TMenu_Templates* templates,
                        int page, TSettingsDialogHooks hooks = {}, TBurningEngine* engine = nullptr);

} // namespace qv
