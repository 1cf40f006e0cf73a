/*
 * Shows the program's settings on tabbed pages and edits them in a copy, so that the caller's
 * settings change only after OK. Execute clones the settings, fills the lists, puts the copy into
 * the controls and runs the dialog; on OK it reads the controls back, restores the values the user
 * left alone, and saves. Hooks carry what reaches outside the dialog, such as questions, choosers,
 * themes, sounds and saving. Theme and language take effect while the dialog is open, so Cancel
 * has to undo them. The Get and Set methods translate between stored values and list entries.
 */
#include "ui/settings_dialog.h"

#include "app/posted_call.h"
#include "app/tree_editors.h"
#include "burn/burning_engine.h"
#include "foundation/log.h"
#include "foundation/standard_folders.h"
#include "foundation/thread_pool.h"
#include "project/menu_template.h"
#include "ui/dialog_binding.h"
#include "ui/language_list.h"
#include "ui/language_names.h"
#include "ui/template_combo.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace qv {

namespace {

// The theme of the system's own style, under the name the settings store.
const char* const kDefaultTheme = QT_TR_NOOP("Default");

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

// Names and captions share one index, 0 to 4, which also picks the row of edits and buttons on the
// sound page: event 1 is Vp_OnQuestion with the caption "Question". The two arrays must be kept in
// the same order.
const char* const kSoundNames[5] = {"Vp_OnCompletion", "Vp_OnQuestion", "Vp_OnMediaRequired",
                                    "Vp_OnProblemDetected", "Vp_OnUpdateAvailable"};
const char* const kSoundCaptions[5] = {QT_TRANSLATE_NOOP("qv::TFrm_Options", "Process Completed"),
                                       QT_TRANSLATE_NOOP("qv::TFrm_Options", "Question"),
                                       QT_TRANSLATE_NOOP("qv::TFrm_Options", "Writable DVD Required"),
                                       QT_TRANSLATE_NOOP("qv::TFrm_Options", "Problem Detected"),
                                       QT_TRANSLATE_NOOP("qv::TFrm_Options", "Update Available")};

// The captions in list order, as the user sees them. The readers of the audio level and of the
// target size get them together with the current text of the box.
std::vector<std::string> Texts(const QComboBox* box)
{
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i)
    out.push_back(box->itemText(i).toStdString());
  return out;
}

QComboBox* NewCombo(QWidget* parent, const char* name, const QStringList& items)
{
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->addItems(items);
  return box;
}

QCheckBox* NewCheck(QWidget* parent, QVBoxLayout* layout, const char* name, const QString& caption)
{
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  layout->addWidget(c);
  return c;
}

// A box kept for the settings file that nothing on this system acts on: greyed, with the
// reason as its hint, so that it never looks as if it worked.
void MarkInert(QCheckBox* box, const QString& why)
{
  box->setEnabled(false);
  box->setToolTip(why);
}

QWidget* NewPage(QTabWidget* tabs, const char* name, const QString& caption)
{
  auto* page = new QWidget(tabs);
  page->setObjectName(name);
  tabs->addTab(page, caption);
  return page;
}

// A label over its control, the label's mnemonic focusing the control.
void AddLabelled(QVBoxLayout* layout, QWidget* parent, const QString& caption, QWidget* control)
{
  auto* label = new QLabel(caption, parent);
  label->setBuddy(control);
  layout->addWidget(label);
  layout->addWidget(control);
}

void SetLoud(QComboBox* box, bool loud)
{
  // The colour constant holds red in its low byte, green in the second and blue in the third, so
  // 0x0000FF would be pure red. When loud is false the normal base colour comes back from the
  // application's palette. An editable box draws its text in a line edit of its own, which needs
  // the palette as well.
  QPalette pal = box->palette();
  const QColor color = loud ? QColor(kAudBoostLoudColor & 0xFF, (kAudBoostLoudColor >> 8) & 0xFF,
                                     (kAudBoostLoudColor >> 16) & 0xFF)
                            : QApplication::palette(box).color(QPalette::Base);
  pal.setColor(QPalette::Base, color);
  box->setPalette(pal);
  if (QLineEdit* e = box->lineEdit()) e->setPalette(pal);
}

// Empty until ApplyTheme runs for the first time, then kept as long as the program runs.
QString& OriginalStyle()
{
  static QString name;
  return name;
}

// The theme list: each theme under its stored name, the program's own shown in the user's
// language; a stored theme this system does not offer stays listed, so that OK keeps it.
void FillThemeList(QListWidget& list, QStringList themes, const QString& stored)
{
  list.clear();
  if (!stored.isEmpty() && !themes.contains(stored)) themes << stored;
  for (const QString& theme : themes) {
    const bool own = theme == QLatin1String(kDefaultTheme);
    // Giving the list as parent appends the item and hands it over, so the clear() of the next run
    // deletes it. ThemeClicked reads the name from the data role, because the visible text may be
    // translated.
    auto* item = new QListWidgetItem(own ? TFrm_Options::tr(kDefaultTheme) : theme, &list);
    item->setData(kStoredValueRole, theme);
  }
}

} // namespace

// ---- minute:second spin -------------------------------------------------------------------

TMinSecSpin::TMinSecSpin(QWidget* parent) : QSpinBox(parent)
{
  // The value counts whole seconds and only its text reads as minutes and seconds, which is why
  // the dialog can convert value() straight to milliseconds.
  setRange(kChapSpinMin, kChapSpinMax);
  setSingleStep(kChapSpinStep);
}

// Must stay the inverse of valueFromText: the spin reads its own text back, and a mismatch would
// change the value without the user doing anything.
QString TMinSecSpin::textFromValue(int value) const
{
  return Q(SpinSecondsText(value));
}

int TMinSecSpin::valueFromText(const QString& text) const
{
  return SpinTextSeconds(text.trimmed().toStdString());
}

// Measures against the current minimum() and not against the constant, since one of the dialog's
// spins is given a minimum of its own.
QValidator::State TMinSecSpin::validate(QString& input, int&) const
{
  // Below the minimum the text stays a draft; leaving the spin brings the last value back.
  return SpinTextAccepted(input.trimmed().toStdString(), minimum()) ? QValidator::Acceptable
                                                                    : QValidator::Intermediate;
}

// ---- the dialog ---------------------------------------------------------------------------

TFrm_Options::TFrm_Options(TSettingsDialogHooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks))
{
  setObjectName("Frm_Options");
  setWindowTitle(tr("Settings"));
  // Hooks left empty by the caller get a default here, and later code calls these without testing
  // them. The localiser, language_changed and the two edit hooks have no default and are tested
  // where they are used, so a new hook needs one treatment or the other.
  if (!hooks_.themes)
    hooks_.themes = [] {
      QStringList names{QLatin1String(kDefaultTheme)};
      names += QStyleFactory::keys();
      return names;
    };
  if (!hooks_.apply_theme) hooks_.apply_theme = ApplyTheme;
  if (!hooks_.confirm_create_folder)
    hooks_.confirm_create_folder = [this](const QString& folder) {
      const QString text = tr("The folder \"%1\" doesn't exist.").arg(folder) + "\r\n" +
                           tr("If you continue, this folder will be created when the conversion starts.") +
                           "\r\n" + tr("Are you sure?");
      return QMessageBox::question(this, tr("Creating folder..."), text,
                                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
  if (!hooks_.confirm_reset)
    hooks_.confirm_reset = [this] {
      return QMessageBox::question(this, QApplication::applicationName(),
                                   tr("This will reset all settings to their default values. Do you want to "
                                      "continue?"),
                                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
  if (!hooks_.choose_folder)
    hooks_.choose_folder = [this](const QString& start) {
      // An empty string stands for a cancelled choice; BrowseWorkingFolder then leaves the edit as
      // it is.
      QFileDialog dlg(this, tr("Select folder"), start);
      dlg.setFileMode(QFileDialog::Directory);
      dlg.setOption(QFileDialog::ShowDirsOnly);
      dlg.setLabelText(QFileDialog::LookIn, tr("Please select the working folder:"));
      return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first()
                                                                               : QString();
    };
  if (!hooks_.choose_sound)
    hooks_.choose_sound = [this](const QString& title, const QString& start) {
      // The question mark matches one character, so "*.mp?" covers mp1, mp2, mp3 and mpa in one
      // pattern. Qt expects the filters to be separated by two semicolons and offers the first one
      // when the chooser opens.
      const QString filter = QStringList{tr("All supported audio formats") +
                                             " (*.mp? *.ogg *.aac *.m4a *.wav *.wma *.asf *.ape *.ac3 *.mpc)",
                                         tr("Mpeg audio (mp3, mp2, mp1, mpa)") + " (*.mp?)",
                                         tr("Ogg Vorbis (ogg)") + " (*.ogg)",
                                         tr("Mpeg4-AAC (aac, m4a)") + " (*.aac *.m4a)",
                                         tr("Wave (wav)") + " (*.wav)",
                                         tr("Windows Media (wma, asf)") + " (*.wma *.asf)",
                                         tr("Monkey's Audio (ape)") + " (*.ape)",
                                         tr("DVD audio (ac3)") + " (*.ac3)",
                                         tr("Musepack (mpc)") + " (*.mpc)",
                                         tr("Any files (*.*)") + " (*)"}
                                 .join(";;");
      return QFileDialog::getOpenFileName(this, title, start, filter);
    };
  if (!hooks_.save) hooks_.save = [](TLumveroSettings& s) { s.Save(); };
  if (!hooks_.play_sound)
    hooks_.play_sound = [this](const std::string& file) {
      // settings_ is set only while Execute runs; a request outside of a run is dropped.
      if (settings_) settings_->PlayAudioFile(false, file);
    };
  // The boxes must exist before the loops below fill them. Scalers and languages are added once
  // for the life of the dialog, and an entry's index is its index in scalers_ or languages_, so
  // these boxes must not be sorted or filtered on their own.
  BuildPages();
  scalers_ = AvailableScalerEntries();
  for (const TScalerEntry& s : scalers_)
    scalerBox_->addItem(Q(s.name), int(s.scaler));
  languages_ = LanguageEntries();
  for (const TIso639ListItem& l : languages_) {
    // The text shown may differ from the one in the entry, so a language is later found by its row
    // and not by its text. Both boxes get the same rows in the same order and can share
    // languages_.
    const std::string shown = DrawableLanguageText(l.text, l.row, MachineDrawsText);
    sttLanguage_->addItem(Q(shown));
    audLanguage_->addItem(Q(shown));
  }
}

TFrm_Options::~TFrm_Options()
{
  // settings_ is null outside of Execute. If the dialog goes away during a run, the settings get
  // back the handler they had before it.
  if (settings_) settings_->OnSoundPlayFinished = soundFinishedBefore_;
  // The language list outlives this part of the dialog: its rows leaving must not call back.
  if (localeList_) localeList_->disconnect(this);
}

void TFrm_Options::BuildPages()
{
  // Many controls below are created without keeping a pointer, so the object name is the only
  // thing that identifies them afterwards. Renaming one cuts it off from whatever looks it up.
  auto* root = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("PgCtrl_settings");
  root->addWidget(pages_);

  // General
  {
    QWidget* p = NewPage(pages_, "Pg_General", tr("General"));
    auto* l = new QVBoxLayout(p);
    workingFolder_ = new QLineEdit(p);
    workingFolder_->setObjectName("Gen_WorkingFolder");
    auto* browse = new QPushButton(tr("..."), p);
    browse->setObjectName("Bt_Browse_WorkingFolder");
    auto* row = new QHBoxLayout;
    row->addWidget(workingFolder_, 1);
    row->addWidget(browse);
    auto* label = new QLabel(tr("Working &Folder:"), p);
    label->setBuddy(workingFolder_);
    l->addWidget(label);
    l->addLayout(row);
    themeList_ = new QListWidget(p);
    themeList_->setObjectName("Gen_Theme");
    AddLabelled(l, p, tr("&Theme (color background of main window)"), themeList_);
    NewCheck(p, l, "Gen_CheckForUpdate", tr("Check internet for updates regularly"));
    MarkInert(NewCheck(p, l, "Gen_BypassPromptForUpdateDialog", tr("Do not prompt for updates")),
              tr("The program never asks before it looks for updates: this box changes nothing."));
    MarkInert(NewCheck(p, l, "Gen_FlipPreview", tr("Flip preview")),
              tr("The preview is never flipped: this box changes nothing."));
    NewCheck(p, l, "Gen_RememberLastOpenedFolder", tr("Remember last opened folder"));
    l->addStretch();
    connect(browse, &QPushButton::clicked, this, &TFrm_Options::BrowseWorkingFolder);
    // Only a click applies a theme. Changing the row from code sends no itemClicked, so
    // ResetClicked has to call ThemeClicked itself.
    connect(themeList_, &QListWidget::itemClicked, this, &TFrm_Options::ThemeClicked);
  }
  // Language
  {
    QWidget* p = NewPage(pages_, "Pg_Language", tr("Language"));
    auto* l = new QVBoxLayout(p);
    localeList_ = new TLocaleListBox(p);
    localeList_->setObjectName("LocaleListBox");
    localeList_->SetBuiltInLanguage(QStringLiteral("English"));
    localeList_->set_localiser(hooks_.localiser);
    l->addWidget(localeList_);
    // The list hands the choice to the localiser first; the program then follows.
    connect(localeList_, &QListWidget::currentRowChanged, this, [this] {
      if (!hooks_.localiser) return;
      // The row can change without a change of language, for example while the list is being
      // filled. The localiser's selection is therefore compared with the one last seen, and the
      // program is told only when they differ.
      const TLocale_file* now = hooks_.localiser->selected();
      if (now != languageShown_ && hooks_.language_changed) hooks_.language_changed();
      languageShown_ = now;
    });
  }
  // Chapters
  {
    QWidget* p = NewPage(pages_, "Pg_Chapters", tr("Chapters"));
    auto* l = new QVBoxLayout(p);
    auto* grid = new QGridLayout;
    auto* every = new QCheckBox(tr("Create Chapter every"), p);
    every->setObjectName("chap_autoinsertchapter");
    chapDuration_ = new TMinSecSpin(p);
    chapDuration_->setObjectName("sp_chap_duration");
    auto* longer = new QCheckBox(tr("For titleset longer than"), p);
    longer->setObjectName("Chap_dont_insert_in_small_segments");
    minChapDuration_ = new TMinSecSpin(p);
    minChapDuration_->setObjectName("sp_min_chap_duration");
    // Replaces the minimum set in the constructor for this spin only; validate picks it up through
    // minimum().
    minChapDuration_->setMinimum(kMinSegmentSpinMin);
    grid->addWidget(every, 0, 0);
    grid->addWidget(chapDuration_, 0, 1);
    grid->addWidget(new QLabel(tr("M:S"), p), 0, 2);
    grid->addWidget(longer, 1, 0);
    grid->addWidget(minChapDuration_, 1, 1);
    grid->addWidget(new QLabel(tr("M:S"), p), 1, 2);
    l->addLayout(grid);
    chapNameFormat_ = new QLineEdit(p);
    chapNameFormat_->setObjectName("Chap_name_format");
    // The text is escaped first, or Qt would take <c> and the others for markup. The line breaks
    // are turned into tags after that, so that they are not escaped too.
    chapNameFormat_->setToolTip(
        tr("<c> : chapter number\n<cc> : chapter count\n<p> : page number\n<pp> : page count\n"
           "<fb> : first chapter number in page\n<lb> : last chapter number in page")
            .toHtmlEscaped()
            .replace('\n', "<br>"));
    AddLabelled(l, p, tr("&Automatic chapter button text naming"), chapNameFormat_);
    l->addStretch();
  }
  // DVD menus
  {
    QWidget* p = NewPage(pages_, "Pg_Authoring", tr("DVD menus"));
    auto* l = new QVBoxLayout(p);
    templateBox_ = new TTemplateCombo(p);
    templateBox_->setObjectName("cb_default_menu_template");
    templateBox_->view()->setTextElideMode(Qt::ElideRight);
    // Sizes the box by its minimum contents length instead of by its longest entry, so a long
    // template name cannot widen the dialog; the view above shortens such names with an ellipsis.
    templateBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    AddLabelled(l, p, tr("&Default template"), templateBox_);
    // The position of an entry is the stored number: Setmenu_text_reduction uses the value as an
    // index, so 2 selects the entry that crops the text. New entries can only go at the end.
    textReduction_ = NewCombo(p, "cb_text_reduction",
                              {tr("Ask (a messagebox will pop to ask you what to do)"),
                               tr("Reduce the text (the size of the font will be reduced)"),
                               tr("Crop the text (letters will be removed)"),
                               tr("Ignore (do nothing, some part of the text may not appear)"),
                               tr("Fail (cancel the conversion and highlight the problematic text)")});
    AddLabelled(l, p, tr("If a text &label is too large in the menu, then"), textReduction_);
    NewCheck(p, l, "Auth_Loop_Playback", tr("Loop playback"));
    NewCheck(p, l, "Auth_Auto_Start", tr("Auto-start playback"));
    NewCheck(p, l, "Auth_Sequential_Playback", tr("Play titles one after the other"));
    NewCheck(p, l, "Auth_direct_tt_play", tr("Skip root menu initially"));
    NewCheck(p, l, "Auth_title_menu_if_needed", tr("Don't create title menu for single title"));
    NewCheck(p, l, "Auth_title_menu_return", tr("Return to title menu after titleset playback"));
    menuLabels_ = new QPushButton(tr("Edit DVD menu labels"), p);
    menuLabels_->setObjectName("Bt_Edit_Menu_Labels");
    menuLabels_->setEnabled(bool(hooks_.edit_menu_labels));
    l->addWidget(menuLabels_);
    l->addStretch();
    connect(menuLabels_, &QPushButton::clicked, this, [this] {
      // The hook is given the working copy, so what it changes there is dropped with the copy on
      // Cancel. Outside of a run there is no copy, and the click does nothing.
      if (copy_ && hooks_.edit_menu_labels) hooks_.edit_menu_labels(*copy_);
    });
  }
  // TV format of new titlesets
  {
    QWidget* p = NewPage(pages_, "Pg_TvFormat", tr("DVD-Video standard"));
    auto* l = new QVBoxLayout(p);
    AddLabelled(l, p, tr("&Format (Video standard)"),
                NewCombo(p, "TvFmt_video_standard",
                         {tr("Automatic (Program decides format by source data)"), tr("PAL (Europe)"),
                          tr("NTSC (US, Asia)")}));
    dvdRes_ =
        NewCombo(p, "cb_DvdRes",
                 {tr("Full D1 [720*480 (NTSC) or 720*576 (PAL)]"),
                  tr("Broadcast D1 [704*480 (NTSC) or 704*576 (PAL)]"),
                  tr("Half D1 [352*480 (NTSC) or 352*576 (PAL)]"),
                  tr("SIF [352*240 (NTSC) or 352*288 (PAL)]"), tr("Automatic (Based on input resolution)")});
    AddLabelled(l, p, tr("&DVD Resolution"), dvdRes_);
    AddLabelled(l, p, tr("&Aspect ratio"),
                NewCombo(p, "TvFmt_tv_screen",
                         {tr("Automatic (Program decides AR by source data)"), tr("4:3 (Full screen)"),
                          tr("16:9 (Wide screen)")}));
    l->addStretch();
  }
  // Burning
  {
    QWidget* p = NewPage(pages_, "PG_Burning", tr("Burning"));
    auto* l = new QVBoxLayout(p);
    NewCheck(p, l, "Burn_On_Dvd", tr("Burn result to DVD or as an ISO file in working folder"));
    writers_ = new QComboBox(p);
    writers_->setObjectName("dvd_writers_list");
    speeds_ = new QComboBox(p);
    speeds_->setObjectName("dvd_speed_list");
    // The entries come from the same function that Getburn_speed and Setburn_speed ask for their
    // captions, which keeps index and caption in step.
    for (const std::string& s : BurnSpeedCaptions())
      speeds_->addItem(Q(s));
    auto* row = new QHBoxLayout;
    row->addWidget(writers_, 1);
    row->addWidget(speeds_);
    l->addLayout(row);
    writerNote_ = new QLabel(p);
    writerNote_->setObjectName("Lb_writer_note");
    writerNote_->setWordWrap(true);
    writerNote_->hide();
    l->addWidget(writerNote_);
    speedNote_ = new QLabel(p);
    speedNote_->setObjectName("Lb_speed_note");
    speedNote_->setWordWrap(true);
    speedNote_->hide();
    l->addWidget(speedNote_);
    connect(speeds_, &QComboBox::currentIndexChanged, this, &TFrm_Options::ShowSpeedNote);
    AddLabelled(l, p, tr("&SAO options on DVD-R"),
                NewCombo(p, "Burn_SAO_Options",
                         {tr("Automatic (recommended)"), tr("Force SAO (will stop in case of failure)"),
                          tr("Force packet writing (will stop in case of failure)"),
                          tr("Prefer SAO (try SAO, then packet writing)"),
                          tr("Prefer packet writing (try packet writing, then SAO)")}));
    defaultLabel_ = new QLineEdit(p);
    defaultLabel_->setObjectName("Gen_Default_Project_Name");
    defaultLabel_->setToolTip(
        tr("Type here the text to use as default for the Title of the DVD menu, and for the "
           "Disc  name. <br>Leave this field empty to use the First file name."));
    AddLabelled(l, p, tr("&Default DVD Label"), defaultLabel_);
    NewCheck(p, l, "Burn_Delete_Files", tr("Delete folder after successful burn"));
    MarkInert(NewCheck(p, l, "Burn_Send_Stats", tr("Send burn statistics to the online database")),
              tr("This program sends no statistics anywhere: this box changes nothing."));
    NewCheck(p, l, "Burn_Dont_Eject_At_Completion",
             tr("Do not eject disc nor open explorer at the end of conversion"));
    NewCheck(p, l, "Burn_Always_Erase_RW", tr("Always erase rewritable disc without warning"));
    isoDestination_ =
        NewCheck(p, l, "Burn_Add_Iso_Destination", tr("Add \"ISO File\" destination to drive list"));
    l->addStretch();
    // clicked comes from the user alone, while toggled would also answer the setChecked at the end
    // of IsoDestinationClicked and start it again.
    connect(isoDestination_, &QCheckBox::clicked, this, &TFrm_Options::IsoDestinationClicked);
    connect(writers_, &QComboBox::currentIndexChanged, this, &TFrm_Options::WriterChanged);
  }
  // Subtitles
  {
    QWidget* p = NewPage(pages_, "Pg_Subtitles", tr("Subtitles"));
    auto* l = new QVBoxLayout(p);
    sttLanguage_ = new QComboBox(p);
    sttLanguage_->setObjectName("cb_stt_language");
    AddLabelled(l, p, tr("&Default Subtitle language  (identifier)"), sttLanguage_);
    QCheckBox* auto_select = NewCheck(p, l, "Stt_auto_select_on_dvd", tr("Auto-select default subtitle "));
    auto_select->setEnabled(false);
    auto_select->setVisible(false);
    sttStyles_ = new QPushButton(tr("Subtitle text rendering settings"), p);
    sttStyles_->setObjectName("Bt_Stt_TypeSettings");
    sttStyles_->setEnabled(bool(hooks_.edit_subtitle_styles));
    l->addWidget(sttStyles_);
    l->addStretch();
    connect(sttStyles_, &QPushButton::clicked, this, [this] {
      // Only the text styles of the working copy are handed over, so these edits too wait for OK.
      if (copy_ && hooks_.edit_subtitle_styles) hooks_.edit_subtitle_styles(copy_->Stt_TypeSettings);
    });
  }
  // Audio
  {
    QWidget* p = NewPage(pages_, "Pg_Audio", tr("Audio"));
    auto* l = new QVBoxLayout(p);
    audLanguage_ = new QComboBox(p);
    audLanguage_->setObjectName("cb_aud_language");
    AddLabelled(l, p, tr("&Default audio language (identifier)"), audLanguage_);
    AddLabelled(
        l, p, tr("&Convert Audio to format:"),
        NewCombo(p, "Aud_out_format",
                 {tr("Automatic"), tr("AC-3, 5.1 Channels"), tr("AC-3, 2 Channels"), tr("MPEG, Stereo")}));
    audCompress_ =
        NewCombo(p, "cb_aud_compress",
                 {tr("Keep source level (0)"), tr("Soft (Level at 45%)"), tr("Average (Level at 67%)"),
                  tr("Loud (Level at 89%)"), tr("Custom value (+0..100%)")});
    // This filter sees the keys while the box is a closed list. Once it is editable the keys go to
    // its line edit, which gets the same filter where it is created.
    audCompress_->installEventFilter(this);
    AddLabelled(l, p, tr("&Audio level - normalization (0..100)"), audCompress_);
    NewCheck(p, l, "Aud_no_fix_gaps", tr("Do not fix audio discontinuities"));
    NewCheck(p, l, "Aud_no_DTS_output", tr("Convert DTS to AC-3 (better compatibility)"));
    QCheckBox* auto_select =
        NewCheck(p, l, "Aud_auto_select_on_dvd", tr("Auto-select DVD player's default audio"));
    auto_select->setVisible(false);
    l->addStretch();
    // activated reports a choice by the user, even of the entry already shown, but not
    // setCurrentIndex. SetAud_boost can therefore move the box without ending up here, and
    // choosing the custom entry again still opens the edit.
    connect(audCompress_, &QComboBox::activated, this, &TFrm_Options::AudBoostActivated);
  }
  // Encoding
  {
    QWidget* p = NewPage(pages_, "Pg_Encoding", tr("Encoding"));
    auto* l = new QVBoxLayout(p);
    targetSize_ = NewCombo(p, "cb_target_size",
                           {tr("DVD-5 (4300 MB)"), tr("DVD-9 (8100 MB)"), tr("Custom (enter value in MB)")});
    targetSize_->setEditable(true);
    // Without this, Enter would add the typed number to the list as a new entry, while the size
    // presets are known by their index.
    targetSize_->setInsertPolicy(QComboBox::NoInsert);
    AddLabelled(l, p, tr("&Target size"), targetSize_);
    // Leaving the edit reads the typed size and sets it again, so the box shows the size as the
    // program understood it.
    connect(targetSize_->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { SetEnc_target_size(GetEnc_target_size()); });
    // The entry number is the stored priority, so the order of these captions must not change.
    convPriority_ = NewCombo(p, "cb_conv_priority",
                             {tr("Idle"), tr("Lowest"), tr("Below normal"), tr("Normal"), tr("Higher"),
                              tr("Highest"), tr("Time Critical")});
    AddLabelled(l, p, tr("&Conversion priority"), convPriority_);
    encQuality_ = NewCombo(p, "cb_enc_quality",
                           {tr("Automatic (recommended)"), tr("SP (Short Projects) --> Up to 80 min."),
                            tr("MP (Medium Projects) --> Up to 160 min."),
                            tr("LP (Long Projects) --> 160 min or more.")});
    AddLabelled(l, p, tr("&Encoding options"), encQuality_);
    NewCheck(p, l, "enc_twopass", tr("Two-pass encoding"));
    NewCheck(p, l, "enc_Log_Engine_Messages", tr("Log engine messages"));
    l->addStretch();
  }
  // Video processing
  {
    QWidget* p = NewPage(pages_, "Pg_ImgProcessing", tr("Video processing"));
    auto* l = new QVBoxLayout(p);
    deinterleave_ =
        NewCombo(p, "cb_deinterleave_method",
                 {tr("Automatic (Recommended)"), tr("Never Deinterlace"), tr("Always Deinterlace")});
    AddLabelled(l, p, tr("De-&Interlacing"), deinterleave_);
    AddLabelled(
        l, p, tr("&Video resize method"),
        NewCombo(
            p, "padding_method",
            {tr("Automatic: Medium crop/pad values are applied to keep source AR"),
             tr("Stretch: Video resized to TV screen size (AR might change)"),
             tr("Letterbox (Recommended): Video reduced (no image data lost, black bars might be added)"),
             tr("Pan-Scan: Video cropped (image data might be lost)"),
             tr("User: cropping and padding values are user-defined (AR might change)")}));
    scalerBox_ = new QComboBox(p);
    scalerBox_->setObjectName("cb_scaler");
    AddLabelled(l, p, tr("&Resize filter"), scalerBox_);
    maxThreads_ = new QSpinBox(p);
    maxThreads_->setObjectName("max_threads");
    // A provisional range: Execute replaces the maximum with the thread count of the machine.
    maxThreads_->setRange(1, 99);
    AddLabelled(l, p, tr("&Multicore processor: Max number of used core(s)"), maxThreads_);
    // Kept for the translations; they name no setting.
    const std::pair<const char*, QString> unused[] = {
        {"ck_deblock", tr("Deblock (Coding artifact removal)")},
        {"ck_dering", tr("Dering (Edge artifact removal)")},
        {"ck_auto_brightness", tr("Automatic brigthness/contrast")},
        {"ck_denoise", tr("Video Noise reduction")},
        {"ck_add_original_files", tr("Add original files to DVD (if possible)")}};
    for (const auto& [name, caption] : unused)
      NewCheck(p, l, name, caption)->setVisible(false);
    l->addStretch();
  }
  // Sound events
  {
    QWidget* p = NewPage(pages_, "Pg_SoundEvents", tr("Sound events"));
    p->setToolTip(tr("Enter: play the sound (or choose one)\nInsert: choose a sound file\nDelete: no sound\n"
                     "Up, Down: previous or next event"));
    auto* l = new QVBoxLayout(p);
    playSoundEvents_ = NewCheck(p, l, "ckPlaySoundEvents", tr("Play Sound Events"));
    auto* grid = new QGridLayout;
    const QIcon playIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    const QIcon noneIcon = style()->standardIcon(QStyle::SP_DialogDiscardButton);
    for (int i = 0; i < 5; ++i) {
      // "Vp_OnQuestion" gives "OnQuestion", which makes the label "Lb_OnQuestion" and the browse
      // button "Bt_Browse_OnQuestion".
      const QString name = QString::fromLatin1(kSoundNames[i]).mid(3); // without "Vp_"
      auto* label = new QLabel(tr(kSoundCaptions[i]), p);
      label->setObjectName("Lb_" + name);
      soundEdits_[i] = new QLineEdit(p);
      soundEdits_[i]->setObjectName(kSoundNames[i]);
      // A path cannot be typed here. The edit still takes the focus, and the event filter turns
      // its keys into commands: Enter plays or browses, Insert browses, Delete clears.
      soundEdits_[i]->setReadOnly(true);
      soundEdits_[i]->installEventFilter(this);
      label->setBuddy(soundEdits_[i]);
      soundBrowse_[i] = new QPushButton(tr("..."), p);
      soundBrowse_[i]->setObjectName("Bt_Browse_" + name);
      soundPlay_[i] = new QPushButton(playIcon, QString(), p);
      soundPlay_[i]->setObjectName("Bt_Play_" + name);
      soundNone_[i] = new QPushButton(noneIcon, QString(), p);
      soundNone_[i]->setObjectName("Bt_NoSound_" + name);
      grid->addWidget(label, i, 0);
      grid->addWidget(soundEdits_[i], i, 1);
      grid->addWidget(soundBrowse_[i], i, 2);
      grid->addWidget(soundPlay_[i], i, 3);
      grid->addWidget(soundNone_[i], i, 4);
      // The index is captured by value, because the click comes long after the loop variable is
      // gone.
      connect(soundBrowse_[i], &QPushButton::clicked, this, [this, i] { BrowseSound(i); });
      connect(soundPlay_[i], &QPushButton::clicked, this, [this, i] { PlaySound(i); });
      connect(soundNone_[i], &QPushButton::clicked, this, [this, i] { NoSound(i); });
    }
    l->addLayout(grid);
    l->addStretch();
    // SetVp_PlaySoundEvents sets the box again, which is harmless here, as setChecked sends no
    // clicked.
    connect(playSoundEvents_, &QCheckBox::clicked, this, [this](bool on) { SetVp_PlaySoundEvents(on); });
  }

  auto* buttons = new QHBoxLayout;
  auto* reset = new QPushButton(tr("Reset to defaults"), this);
  reset->setObjectName("BtReset");
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName("BtOk");
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("BtCancel");
  buttons->addWidget(reset);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TFrm_Options::OkClicked);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(reset, &QPushButton::clicked, this, &TFrm_Options::ResetClicked);
}

// One run of the dialog. The order of the steps matters: a value can be selected only in a list
// that already holds it, so the lists are filled before PutSettingsToComp, and NoteShownValues
// comes last because it records the controls in their final state. The dialog object is used again
// for later runs, so each run must replace what the one before it left behind.
bool TFrm_Options::Execute(TLumveroSettings& settings, TBurningEngine* engine,
                           const TMenu_Templates* templates, int force_page)
{
  templates_ = templates;
  engine_ = engine;
  Refresh_templates(templates);
  settings_ = &settings;
  copy_ = CloneSettings(settings);
  // A page out of range, such as -1, leaves the tab that was open last.
  if (force_page >= 0 && force_page < pages_->count()) pages_->setCurrentIndex(force_page);

  // Lists that follow the program's state.
  themeAtOpen_ = themeShown_ = Q(settings.Gen_Theme);
  FillThemeList(*themeList_, hooks_.themes(), themeAtOpen_);
  // languageShown_ moves with each change and serves to notice the next one; languageAtOpen_ stays
  // fixed for the whole run and is where Cancel returns to.
  languageShown_ = hooks_.localiser ? hooks_.localiser->selected() : nullptr;
  languageAtOpen_ = hooks_.localiser ? hooks_.localiser->selected() : nullptr;

  writers_->clear(); // the writer chosen before belongs to the last run
  // With false the list is left without a selection, since what the box showed before must not
  // carry over into this run.
  update_dvd_writers_list(false);
  PutSettingsToComp(*copy_, *this);
  // Taken once the edit is filled, and normalised in the same way as in OkClicked, so that the
  // comparison there is between two paths of the same form.
  folderAtOpen_ = Q(NormaliseWorkingFolder(workingFolder_->text().toStdString()));
  // Called directly because the box may have sent no signal: its signals are blocked during the
  // refill, and setting an index it already has sends none. The notes and the speed box would
  // otherwise keep their state from the last run.
  WriterChanged();

  // The maximum goes first, as setValue cuts a value down to the maximum in force at that moment.
  maxThreads_->setMaximum(std::max(1, MaxThreadCount()));
  maxThreads_->setValue(CoreSpinValue(copy_->img_processing.Getmax_threads(), maxThreads_->maximum()));

  // The handler found in the settings is kept and put back once the dialog closes. The new one
  // holds a QPointer instead of a bare this, as a QPointer turns null when the dialog is
  // destroyed.
  soundFinishedBefore_ = settings.OnSoundPlayFinished;
  QPointer<TFrm_Options> self(this);
  settings.OnSoundPlayFinished = [self] {
    // The player's thread reports; the buttons change on the dialog's own thread.
    PostCall(self.data(), [self] { self->SoundFinished(); });
  };
  // These two texts are translated after the controls got the stored ones and before
  // NoteShownValues. A text that differs from the stored one only by its translation thus counts
  // as shown by the program, not as typed by the user.
  chapNameFormat_->setText(Q(LocalisedText(chapNameFormat_->text().toStdString())));
  defaultLabel_->setText(Q(LocalisedText(defaultLabel_->text().toStdString())));
  showing_ = true;
  RefreshPlayButtons(true);
  NoteShownValues();

  const bool ok = exec() == QDialog::Accepted;
  showing_ = false;
  settings.OnSoundPlayFinished = soundFinishedBefore_;
  if (ok) {
    // GetFromComp takes over everything the controls hold, including what they had to round.
    // KeepUntouchedValues therefore gets both snapshots, to put back the stored value of a control
    // nobody changed. Say a chapter length is stored as 300500 ms: the spin holds whole seconds,
    // so without this step a plain OK would alter it.
    GetFromComp(*copy_, *this);
    KeepUntouchedValues(*copy_, *shown_, *opened_);
    // The caller's settings first take on the edits here, and are saved right after.
    CopySettings(*copy_, settings);
    hooks_.save(settings);
  } else {
    if (themeShown_ != themeAtOpen_) hooks_.apply_theme(themeAtOpen_); // the preview of another theme ends
    RestoreLanguageAtOpen();
  }
  // Dropped after OK and Cancel alike: a null copy_ or settings_ is how the other methods know
  // that no run is going on.
  copy_.reset();
  opened_.reset();
  shown_.reset();
  settings_ = nullptr;
  return ok;
}

void TFrm_Options::NoteShownValues()
{
  // Both snapshots start from the same copy. opened_ keeps the exact stored values, while shown_
  // is overwritten with what the controls give back for them. A control that later still reads as
  // in shown_ was not touched. The call is valid only once the controls are completely filled, and
  // a refill such as the one after a reset needs a new call.
  opened_ = CloneSettings(*copy_);
  shown_ = CloneSettings(*copy_);
  GetFromComp(*shown_, *this);
}

void TFrm_Options::RestoreLanguageAtOpen()
{
  // Cancel takes a language tried in the dialog back, and the choice remembered with it.
  if (!hooks_.localiser || hooks_.localiser->selected() == languageAtOpen_) return;
  // The localiser is set directly and not by way of the list, so the program is told here.
  hooks_.localiser->SetSelected(languageAtOpen_);
  languageShown_ = hooks_.localiser->selected();
  if (hooks_.language_changed) hooks_.language_changed();
}

void TFrm_Options::Refresh_templates(const TMenu_Templates* templates)
{
  templates_ = templates;
  // Filling the box anew loses the selection, so index and name are noted first. The name is what
  // gets looked up again, because the index may point to another template afterwards.
  const int before = templateBox_->currentIndex();
  const QString kept = templateBox_->currentText();
  if (templates)
    templateBox_->ShowTemplates(*templates);
  else
    templateBox_->clear();
  if (before >= 0 && templateBox_->count() > 0) {
    // The search runs from the end, so of two templates with the same name the later one is taken.
    // If the name is gone, found stays 0 and the first template is selected.
    int found = 0;
    for (int i = templateBox_->count() - 1; i >= 0; --i)
      if (templateBox_->itemText(i) == kept) {
        found = i;
        break;
      }
    templateBox_->setCurrentIndex(found);
  }
  templateBox_->setToolTip(templateBox_->currentText());
  templateBox_->setEnabled(templateBox_->count() > 0);
}

void TFrm_Options::Update_Translation(const TLumveroSettings& settings)
{
  // While the dialog is open the edits hold the user's text: a new language does not replace it.
  if (!showing_) {
    chapNameFormat_->setText(Q(LocalisedText(settings.Chap_name_format)));
    defaultLabel_->setText(Q(LocalisedText(settings.Gen_Default_Project_Name)));
  }
}

// Rebuilds the list with the ISO entry first, if the copy asks for it, and then the engine's
// drives. writerLetters_ runs parallel to the entries of the box, while drives_ holds the real
// drives alone: with the ISO entry and the drives D and E the first has three letters and the
// second two. With preset the writer shown before is selected again; without it the caller has to
// see to the selection.
void TFrm_Options::update_dvd_writers_list(bool preset)
{
  // A writer shown as none of the drives stays the one remembered.
  const char remembered =
      writers_->currentIndex() < 0 ? writerStored_ : WriterOfEntry(writerLetters_, writers_->currentIndex());
  // Clearing and adding would each report a new index while the box and writerLetters_ are out of
  // step, and WriterChanged reads both.
  const QSignalBlocker block(writers_);
  writers_->clear();
  writerLetters_.clear();
  drives_.clear();
  if (copy_ && copy_->Burn_Add_Iso_Destination()) {
    writers_->addItem(style()->standardIcon(QStyle::SP_FileIcon), tr("ISO Image in working folder"));
    writerLetters_.push_back(kImageWriter);
  }
  if (engine_) {
    TEngineList list;
    engine_->GetWriterList(&list);
    const QIcon disc = style()->standardIcon(QStyle::SP_DriveCDIcon);
    for (const TEngineListItem& w : list) {
      // The ISO entry is governed by the setting above, so one from the engine would appear twice.
      // The letter 0 means no writer in this dialog and cannot be offered.
      if (w.Object == kImageWriter || w.Object == 0) continue;
      writers_->addItem(disc, Q(w.Text));
      writerLetters_.push_back(char(w.Object));
      drives_.push_back(char(w.Object));
    }
  }
  // A list with nothing to choose says so rather than showing an empty box.
  writers_->setEnabled(engine_ && writers_->count() > 0);
  writers_->setPlaceholderText(writers_->count() > 0 ? QString() : tr("No DVD writer found"));
  // A combo box selects the first item added to it by itself. That is taken back, so that no drive
  // looks chosen before the settings or the user have named it.
  writers_->setCurrentIndex(-1);
  if (preset) {
    Setburn_writer(static_cast<unsigned char>(remembered));
    WriterChanged();
  }
}

// ---- dialog properties --------------------------------------------------------------------

QString TFrm_Options::GetAud_default_language() const
{
  return Q(LanguageCodeOfEntry(languages_, audLanguage_->currentIndex()));
}

void TFrm_Options::SetAud_default_language(const QString& code)
{
  audLanguage_->setCurrentIndex(LanguageEntry(languages_, code.toStdString()));
}

QString TFrm_Options::GetStt_default_language() const
{
  return Q(LanguageCodeOfEntry(languages_, sttLanguage_->currentIndex()));
}

void TFrm_Options::SetStt_default_language(const QString& code)
{
  sttLanguage_->setCurrentIndex(LanguageEntry(languages_, code.toStdString()));
}

int TFrm_Options::GetAud_boost() const
{
  // An editable box holds a custom level, so its index is not used: -1 is passed, and the text is
  // what remains to go by.
  const int entry = audCompress_->isEditable() ? -1 : audCompress_->currentIndex();
  return AudBoostRead(entry, audCompress_->currentText().toStdString(), Texts(audCompress_));
}

void TFrm_Options::SetAud_boost(int level)
{
  // A level with an entry of its own is shown as that entry in a closed list, and any other in an
  // editable box. Making the box editable creates a new line edit, hence the filter is installed
  // again here; installing it twice on the same edit has no further effect.
  const TAudBoostView v = AudBoostView(level);
  if (v.entry >= 0) {
    audCompress_->setEditable(false);
    audCompress_->setCurrentIndex(v.entry);
  } else {
    audCompress_->setEditable(true);
    audCompress_->setInsertPolicy(QComboBox::NoInsert);
    audCompress_->lineEdit()->installEventFilter(this);
    // The index is cleared before the text is set, since a change of index overwrites the text of
    // an editable box.
    audCompress_->setCurrentIndex(-1);
    audCompress_->setEditText(Q(v.text));
  }
  SetLoud(audCompress_, v.loud);
}

QString TFrm_Options::Getmenu_template_name() const
{
  if (templateBox_->currentIndex() >= 0) return templateBox_->currentText();
  // Templates still being read, or the stored one is not among them: OK keeps the stored name.
  return copy_ ? Q(copy_->menu_template_name) : QString();
}

void TFrm_Options::Setmenu_template_name(const QString& name)
{
  // No selection is a meaningful state here: Getmenu_template_name then answers with the name
  // stored in the copy.
  if (!templateBox_->SelectName(name.toStdString())) templateBox_->setCurrentIndex(-1);
  templateBox_->setToolTip(templateBox_->currentText());
}

int TFrm_Options::Getmenu_text_reduction() const
{
  return TextReductionOfEntry(textReduction_->currentIndex());
}

void TFrm_Options::Setmenu_text_reduction(int v)
{
  // A number outside the list is shown as no selection and is not moved to the nearest entry: with
  // five entries 4 selects the last one and 5 selects none.
  textReduction_->setCurrentIndex(v >= 0 && v < textReduction_->count() ? v : -1);
}

int TFrm_Options::Getburn_writer() const
{
  // Without a burning engine or a drive there is nothing to choose from: the stored writer stays.
  if ((!engine_ || writerLetters_.empty()) && copy_) return static_cast<unsigned char>(copy_->Burn_Writer);
  // The letter passes through unsigned char so that a code above 127 does not become negative
  // where char is signed.
  return static_cast<unsigned char>(WriterOfEntry(writerLetters_, writers_->currentIndex()));
}

void TFrm_Options::Setburn_writer(int letter)
{
  // Kept even when no entry matches. WriterChanged names this letter in its note, and
  // update_dvd_writers_list falls back on it while nothing is selected.
  writerStored_ = char(letter);
  writers_->setCurrentIndex(WriterEntry(writerLetters_, char(letter), drives_));
}

QString TFrm_Options::Getburn_speed() const
{
  return Q(SpeedOfEntry(BurnSpeedCaptions(), speeds_->currentIndex()));
}

void TFrm_Options::Setburn_speed(const QString& speed)
{
  speedStored_ = speed;
  // A speed the list does not hold is shown as it is stored, and kept until the user chooses.
  speeds_->setPlaceholderText(speed);
  speeds_->setCurrentIndex(SpeedEntry(BurnSpeedCaptions(), speed.toStdString()));
  // Called directly, since a box that stays at -1 sends no signal although the stored speed named
  // in the note has changed.
  ShowSpeedNote();
}

void TFrm_Options::ShowSpeedNote()
{
  // isHidden reports only whether the box itself was hidden, as WriterChanged does. isVisible
  // would also be false while another page is in front or the dialog is not open yet, and the note
  // would be lost.
  const bool unknown = speeds_->currentIndex() < 0 && !speeds_->isHidden();
  speedNote_->setText(
      unknown ? tr("The stored speed \"%1\" is none of this list: it is kept unless you choose one.")
                    .arg(speedStored_)
              : QString());
  speedNote_->setVisible(unknown);
}

int TFrm_Options::GetEnc_target_size() const
{
  return TargetSizeRead(targetSize_->currentText().toStdString(), Texts(targetSize_));
}

void TFrm_Options::SetEnc_target_size(int mb)
{
  // The index is set first because it replaces the text of the edit. A size that is no preset
  // comes with entry -1, and its own text is written after that.
  const TTargetSizeView v = TargetSizeView(mb);
  targetSize_->setCurrentIndex(v.entry);
  if (v.entry < 0) targetSize_->setEditText(Q(v.text));
}

qlonglong TFrm_Options::GetChap_Duration_Ms() const
{
  return SpinSecondsToMs(chapDuration_->value());
}

void TFrm_Options::SetChap_Duration_Ms(qlonglong ms)
{
  // The spin shows whole seconds within its range, so the time on display can differ from the
  // stored one. That is one of the differences NoteShownValues records.
  chapDuration_->setValue(MsToSpinSeconds(ms));
}

qlonglong TFrm_Options::GetChap_Minimum_Segment_Duration_Ms() const
{
  return SpinSecondsToMs(minChapDuration_->value());
}

void TFrm_Options::SetChap_Minimum_Segment_Duration_Ms(qlonglong ms)
{
  minChapDuration_->setValue(MsToSpinSeconds(ms));
}

int TFrm_Options::GetEnc_Conversion_priority() const
{
  const int i = convPriority_->currentIndex();
  // With nothing selected the priority reads as normal, so -1 never reaches the settings.
  return i >= 0 ? i : int(tpNormal);
}

void TFrm_Options::SetEnc_Conversion_priority(int v)
{
  convPriority_->setCurrentIndex(v >= 0 && v < convPriority_->count() ? v : -1);
}

int TFrm_Options::GetEnc_video_preset() const
{
  return PresetOfEntry(encQuality_->currentIndex());
}

void TFrm_Options::SetEnc_video_preset(int v)
{
  // A preset that has no entry leaves the selection as it is.
  if (auto entry = PresetEntry(TVideoEncoderPreset(v))) encQuality_->setCurrentIndex(*entry);
}

int TFrm_Options::Getdeinterleave_method() const
{
  return DeinterleaveOfEntry(deinterleave_->currentIndex());
}

void TFrm_Options::Setdeinterleave_method(int v)
{
  deinterleave_->setCurrentIndex(DeinterleaveEntry(EImgDeinterleaveMethod(v)));
}

int TFrm_Options::Getimg_output_resolution() const
{
  return ResolutionOfEntry(dvdRes_->currentIndex());
}

void TFrm_Options::Setimg_output_resolution(int v)
{
  dvdRes_->setCurrentIndex(ResolutionEntry(EOutputResolutionMode(v)));
}

bool TFrm_Options::GetVp_PlaySoundEvents() const
{
  return playSoundEvents_->isChecked();
}

void TFrm_Options::SetVp_PlaySoundEvents(bool on)
{
  // Serves the user's click, where the box already has the new state, as well as calls from code,
  // where it does not. The edits and browse buttons follow the box directly; the play buttons also
  // depend on the file of their row.
  playSoundEvents_->setChecked(on);
  for (int i = 0; i < 5; ++i) {
    soundEdits_[i]->setEnabled(on);
    soundBrowse_[i]->setEnabled(on);
  }
  RefreshPlayButtons(true);
}

int TFrm_Options::Getscaler() const
{
  return ScalerOfEntry(scalers_, scalerBox_->currentIndex());
}

void TFrm_Options::Setscaler(int v)
{
  // An empty list has no entry to fall back on, so the lookup is skipped and nothing is selected.
  scalerBox_->setCurrentIndex(scalers_.empty() ? -1 : ScalerEntry(scalers_, v));
}

// ---- buttons and keys ---------------------------------------------------------------------

void TFrm_Options::OkClicked()
{
  // Normalised before it is compared, so another spelling of the same folder does not count as a
  // new one. A new path is also written back to the edit before any question is asked; if the user
  // answers no, the dialog stays open with that path.
  const QString folder = Q(NormaliseWorkingFolder(workingFolder_->text().toStdString()));
  // The folder the dialog opened with keeps the spelling it is stored with.
  if (folder != folderAtOpen_) workingFolder_->setText(folder);
  // Only a folder the user has just named is questioned: the one the settings held is made
  // when a conversion starts, as the answer to the question said the first time.
  if (folder == folderAtOpen_ || QFileInfo(folder).isDir() || hooks_.confirm_create_folder(folder)) accept();
}

void TFrm_Options::ResetClicked()
{
  if (!copy_ || !hooks_.confirm_reset()) return;
  // Only the copy goes back to the defaults: Cancel still leaves the program's settings alone.
  copy_->SetDefaults();
  // Repeats the refill of Execute in the same order. The writer list comes first because it
  // depends on the ISO setting in the copy, which the defaults may have changed.
  update_dvd_writers_list(false);
  PutSettingsToComp(*copy_, *this);
  folderAtOpen_ = Q(NormaliseWorkingFolder(workingFolder_->text().toStdString()));
  WriterChanged();
  maxThreads_->setValue(CoreSpinValue(copy_->img_processing.Getmax_threads(), maxThreads_->maximum()));
  SetVp_PlaySoundEvents(copy_->Vp_PlaySoundEvents);
  // Applies the default theme to the program at once. themeAtOpen_ is left alone, so Cancel after
  // a reset still returns to the theme in use when the dialog opened.
  ThemeClicked();
  NoteShownValues(); // OK now keeps the defaults the controls cannot show exactly
}

void TFrm_Options::BrowseWorkingFolder()
{
  // The edit shows the separators of the system while Qt works with forward slashes, so the path
  // is converted on the way to the chooser and again on the way back.
  const QString current = workingFolder_->text();
  // A working folder not made yet: the dialog opens on the nearest folder that is.
  const QString chosen = hooks_.choose_folder(
      QString::fromStdString(ExistingFolderFor(QDir::fromNativeSeparators(current).toStdString())));
  if (!chosen.isEmpty()) workingFolder_->setText(QDir::toNativeSeparators(chosen));
}

void TFrm_Options::IsoDestinationClicked(bool checked)
{
  if (!copy_) return;
  // The image writer cannot stay chosen once its entry goes. Both the shown and the stored choice
  // are set to 0, because without an engine or a drive Getburn_writer answers from the copy and
  // would bring the image back.
  if (!checked && char(Getburn_writer()) == kImageWriter) Setburn_writer(0);
  if (!checked && copy_->Burn_Writer == kImageWriter) copy_->Burn_Writer = 0;
  // The copy must hold the new value before the list is rebuilt, as update_dvd_writers_list reads
  // it from there.
  if (const PropInfo* p = FindProp(copy_->Props(), "Burn_Add_Iso_Destination"))
    p->set(*copy_, PropValue(std::int64_t(checked ? 1 : 0)));
  update_dvd_writers_list(true);
  // Read back from the copy, so that the box agrees with the setting the list was just built from.
  isoDestination_->setChecked(copy_->Burn_Add_Iso_Destination());
}

void TFrm_Options::WriterChanged()
{
  // The ISO entry is added before the drives, so the first letter alone tells whether the list has
  // one.
  const bool image = !writerLetters_.empty() && writerLetters_[0] == kImageWriter;
  const TWriterListView v = WriterListView(image, writers_->currentIndex());
  speeds_->setVisible(v.speed_visible);
  // Must follow setVisible, because the note appears only while the speed box is not hidden.
  ShowSpeedNote();
  // True for a stored drive letter that is missing from the drives found, for example E when only
  // D is present. No stored writer, the image writer and a computer without drives give no note.
  const bool gone =
      writers_->currentIndex() < 0 && !drives_.empty() && writerStored_ != 0 && writerStored_ != kImageWriter;
  writerNote_->setText(
      gone ? tr("The stored writer \"%1\" is none of this computer's drives: it is kept unless "
                "you choose one.")
                 .arg(QChar::fromLatin1(writerStored_))
           : QString());
  writerNote_->setVisible(gone);
  writers_->setToolTip(
      v.iso_hint && !gone ? tr("The ISO file will be stored in the folder \"%1\"").arg(workingFolder_->text())
                          : QString());
}

void TFrm_Options::AudBoostActivated(int entry)
{
  // The custom entry is no level itself: it turns the box into an edit, with the number fully
  // selected so that typing replaces it. The number offered is the copy's level, which does not
  // follow the box during the run.
  if (entry == kAudBoostCustomEntry) {
    audCompress_->setEditable(true);
    audCompress_->setInsertPolicy(QComboBox::NoInsert);
    audCompress_->lineEdit()->installEventFilter(this);
    audCompress_->setCurrentIndex(-1);
    audCompress_->setEditText(QString::number(copy_ ? copy_->Aud_boost() : 0));
    audCompress_->lineEdit()->selectAll();
  } else {
    audCompress_->setEditable(false);
    audCompress_->setCurrentIndex(entry);
    SetLoud(audCompress_, false);
  }
}

void TFrm_Options::ThemeClicked()
{
  const QListWidgetItem* item = themeList_->currentItem();
  if (!item) return;
  // Execute compares this name with themeAtOpen_ on Cancel to see whether there is a theme to take
  // back.
  themeShown_ = item->data(kStoredValueRole).toString();
  hooks_.apply_theme(themeShown_);
}

void TFrm_Options::ShowAudBoostFromKey(int level, bool from_edit)
{
  // The level is captured by value, since the queued call runs after this function has returned.
  // Selecting the text again lets the next digit typed replace the level.
  auto show = [this, level] {
    SetAud_boost(level);
    if (QLineEdit* e = audCompress_->lineEdit()) e->selectAll();
  };
  // A level with an entry of its own removes the edit the key is still being delivered to.
  if (from_edit && AudBoostView(level).entry >= 0)
    QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
  else
    show();
}

bool TFrm_Options::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // The level box: Enter normalises a selected text, Up and Down step the level.
  if (watched == audCompress_ || (audCompress_->lineEdit() && watched == audCompress_->lineEdit())) {
    QLineEdit* edit = audCompress_->lineEdit();
    // The arrow keys step the level except on a closed list standing at its first entry, where
    // they move through the list as usual.
    const bool step = (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
                      !(!audCompress_->isEditable() && audCompress_->currentIndex() == 0);
    if (step) {
      ShowAudBoostFromKey(AudBoostStep(GetAud_boost(), key->key() == Qt::Key_Up ? 1 : -1), watched == edit);
      return true;
    }
    // Enter is taken only when the whole text is selected; with a part of it or nothing selected
    // the key is handled as usual.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && edit && edit->hasSelectedText() &&
        edit->selectedText() == edit->text()) {
      ShowAudBoostFromKey(GetAud_boost(), watched == edit);
      return true;
    }
    return QDialog::eventFilter(watched, event);
  }
  for (int i = 0; i < 5; ++i) {
    if (watched != soundEdits_[i]) continue;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter plays the sound when the row has one that can be played, and asks for a file
      // otherwise. Returning true ends the key here; it would otherwise go on to the dialog, where
      // OK is the default button.
      if (soundPlay_[i]->isEnabled())
        PlaySound(i);
      else
        BrowseSound(i);
      return true;
    case Qt::Key_Insert:
      BrowseSound(i);
      return true;
    case Qt::Key_Delete:
      NoSound(i);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      soundEdits_[NextSoundEdit(i, key->key() == Qt::Key_Up ? -1 : 1)]->setFocus();
      return true;
    default:
      return QDialog::eventFilter(watched, event);
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- sound events -------------------------------------------------------------------------

void TFrm_Options::RefreshPlayButtons(bool enable)
{
  // The request is combined with the check box, so the end of a sound brings no button back while
  // sound events are switched off. Each button then also depends on the file of its own row.
  lastPlaySoundEnable_ = enable && playSoundEvents_->isChecked();
  for (int i = 0; i < 5; ++i)
    soundPlay_[i]->setEnabled(PlayButtonEnabled(lastPlaySoundEnable_, soundEdits_[i]->text().toStdString()));
}

void TFrm_Options::PlaySound(int event)
{
  const std::string file = soundEdits_[event]->text().toStdString();
  // Play buttons of all events are greyed before the sound starts. SoundFinished brings them back
  // when the player reports the end.
  for (QPushButton* b : soundPlay_)
    b->setEnabled(false);
  hooks_.play_sound(file);
}

void TFrm_Options::SoundFinished()
{
  RefreshPlayButtons(true);
}

void TFrm_Options::BrowseSound(int event)
{
  // A relative path counts from the program's folder, and absoluteFilePath leaves an absolute one
  // unchanged. If the file is not there, the chooser starts in the common sounds folder with the
  // same file name: "old/ding.wav" becomes "../../common/sounds/ding.wav", seen from the program's
  // folder.
  const QString program = settings_ ? Q(settings_->AppPath()) : QApplication::applicationDirPath();
  const QString text = soundEdits_[event]->text();
  const QString absolute = QDir(program).absoluteFilePath(text);
  const QString start = !text.isEmpty() && QFileInfo(absolute).isFile()
                            ? absolute
                            : QDir(QDir(program).absoluteFilePath("../../common/sounds"))
                                  .absoluteFilePath(QFileInfo(text).fileName());
  const QString title = tr("Select a sound file for %1").arg(tr(kSoundCaptions[event]));
  const QString chosen = hooks_.choose_sound(title, start);
  // A cancelled choice keeps the sound the event had.
  if (chosen.isEmpty()) return;
  soundEdits_[event]->setText(QFileInfo(chosen).absoluteFilePath());
  RefreshPlayButtons(true);
}

void TFrm_Options::NoSound(int event)
{
  // An empty text is how an event without a sound is recorded.
  soundEdits_[event]->clear();
  RefreshPlayButtons(true);
}

// ---- the window's dialog ------------------------------------------------------------------

void ApplyTheme(const QString& theme)
{
  // The name is noted before the first setStyle, as the application does not remember the style it
  // started with. The default theme leads back to this name.
  if (OriginalStyle().isEmpty()) OriginalStyle() = QApplication::style()->name();
  const QString name = theme.compare(kDefaultTheme, Qt::CaseInsensitive) == 0 ? OriginalStyle() : theme;
  // A theme this system does not offer changes nothing, and the current style stays. Case is
  // ignored, so "Fusion" and "fusion" name the same style.
  if (QStyleFactory::keys().contains(name, Qt::CaseInsensitive)) QApplication::setStyle(name);
}

bool ExecSettingsDialog(QWidget* window, TLumveroSettings& settings, const TMenu_Templates* templates,
                        int page, TSettingsDialogHooks hooks, TBurningEngine* engine)
{
  // The dialog is found by the object name its constructor sets and is used again, so the page
  // last open is kept between runs. The hooks are taken only when the dialog is created; those
  // passed with a later call have no effect.
  auto* dlg = window->findChild<TFrm_Options*>("Frm_Options", Qt::FindDirectChildrenOnly);
  if (!dlg) dlg = new TFrm_Options(std::move(hooks), window);
  return dlg->Execute(settings, engine, templates, page);
}

} // namespace qv
