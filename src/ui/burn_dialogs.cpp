/*
 * Holds the dialogs around a disc burn: a notice while a medium is examined, two questions about
 * rewritable discs, an explanation of write errors, and the burn window that ties the choice
 * together. Picking a destination there informs the engine, whose events come back through the
 * pump timer to EngineNotify. A medium that passes the checks in MediaPresent starts a countdown,
 * and the window accepts itself when that runs out. countdown_on_ is the shared switch: refusals
 * clear it, ShowMediumReady sets it, and the timer counts down only while it is set. Execute
 * borrows the engine for one run and gives its event handler back at the end.
 */
#include "ui/burn_dialogs.h"

#include "burn/burning_engine.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "project/settings.h"
#include "ui/window_placement.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace qv {

namespace {

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

QString Quoted(const std::string& s)
{
  return "\"" + Q(s) + "\"";
}

// A "do not ask again" answer goes into the settings, which are saved at once.
void StoreFlag(TLumveroSettings& settings, const char* name)
{
  // The setting is found by its name. A name that matches nothing, or a property without a setter,
  // stores nothing and saves nothing.
  for (const PropInfo& p : settings.Props())
    if (p.name == name && p.set) {
      p.set(settings, PropValue(std::int64_t(1)));
      settings.Save();
      return;
    }
}

constexpr int kWaitSeconds = 15;     // countdown once a usable disc is in
constexpr int kLongWaitSeconds = 30; // after the user touched the speed, or a disc without speeds

// The profile of a medium that is a file: the image destination, or a file standing in for a drive.
constexpr int kFileProfile = 0xffff;

} // namespace

// ---- media parsing --------------------------------------------------------------------------

TFrm_ParseMediaNotification::TFrm_ParseMediaNotification(QWidget* parent) : QDialog(parent)
{
  setObjectName("Frm_ParseMediaNotification");
  setWindowTitle(tr("New media inserted ..."));
  // With CustomizeWindowHint only the listed parts are drawn, so the title bar has no close
  // button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* v = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setObjectName("LbTitle");
  v->addWidget(title_);
  auto* eject = new QPushButton(tr("&Eject this disc"), this);
  eject->setObjectName("BtEject");
  v->addWidget(eject, 0, Qt::AlignRight);
  connect(eject, &QPushButton::clicked, this, &QDialog::close);
  animation_ = new QTimer(this);
  animation_->setInterval(200);
  connect(animation_, &QTimer::timeout, this, &TFrm_ParseMediaNotification::Tick);
}

void TFrm_ParseMediaNotification::showEvent(QShowEvent* e)
{
  counter_ = 0;
  // Shows the first text at once instead of leaving the label as it was for the first 200 ms.
  Tick();
  animation_->start();
  QDialog::showEvent(e);
}

void TFrm_ParseMediaNotification::hideEvent(QHideEvent* e)
{
  // The timer runs only while the notice is on screen; showEvent starts it again from step 0.
  animation_->stop();
  QDialog::hideEvent(e);
}

void TFrm_ParseMediaNotification::Tick()
{
  // The text depends on the step number alone, so the animation is simply this counter going up.
  title_->setText(Q(MediaParsingText(counter_)));
  ++counter_;
}

// ---- rewritable disc questions --------------------------------------------------------------

TRewritableQuestion::TRewritableQuestion(QWidget* parent, const char* name, const QString& text,
                                         const QString& ok, const QString& dont_ask, bool ok_is_default)
    : QDialog(parent)
{
  // Common body of both rewritable questions. ok_is_default decides what Enter does: the erase
  // question passes false so that Enter does not erase, the playback warning passes true.
  setObjectName(name);
  setWindowTitle(tr("Rewritable disc inserted"));
  auto* v = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setObjectName("LbText");
  label->setWordWrap(true);
  v->addWidget(label);
  dontAsk_ = new QCheckBox(dont_ask, this);
  dontAsk_->setObjectName("CkDontAsk");
  v->addWidget(dontAsk_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* okButton = buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  okButton->setObjectName("BtOk");
  // This button only rejects the dialog; it is RefusedAsRewritable that opens the tray when the
  // answer is no.
  QPushButton* eject = buttons->addButton(tr("&Eject this disc"), QDialogButtonBox::RejectRole);
  eject->setObjectName("BtEject");
  (ok_is_default ? okButton : eject)->setDefault(true);
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Returns true when the burn may go on. A stored answer skips the dialog, and the check box starts
// clear on each run. The box counts only together with OK, so ejecting with it ticked does not
// silence the question for good.
bool TRewritableQuestion::Run(TLumveroSettings& settings, bool stored, const char* setting)
{
  dontAsk_->setChecked(false);
  if (stored) return true;
  const bool ok = exec() == QDialog::Accepted;
  if (ok && dontAsk_->isChecked()) StoreFlag(settings, setting);
  return ok;
}

TFrm_RewritableMediaPrompt::TFrm_RewritableMediaPrompt(QWidget* parent)
    : TRewritableQuestion(parent, "Frm_RewritableMediaPrompt",
                          tr("This disc is not empty. Do you want to erase it (All data will be lost)?"),
                          tr("Erase and &Continue"), tr("Always erase rewritable disc without warning"),
                          false)
{
}

bool TFrm_RewritableMediaPrompt::Execute(TLumveroSettings& settings)
{
  // The quoted name must be that of the setting read beside it, as StoreFlag finds the property by
  // this text.
  return Run(settings, settings.Burn_Always_Erase_RW(), "Burn_Always_Erase_RW");
}

TFrm_Rewritable_warn::TFrm_Rewritable_warn(QWidget* parent)
    : TRewritableQuestion(
          parent, "Frm_Rewritable_warn",
          tr("You have inserted a Rewritable (RW) disc. Some DVD players have playback issues with "
             "Rewritable discs."),
          tr("&Ok"), tr("Don't warn me again about Rewritable Disc"), true)
{
}

bool TFrm_Rewritable_warn::Execute(TLumveroSettings& settings)
{
  return Run(settings, settings.Burn_Dont_Warn_On_RW(), "Burn_Dont_Warn_On_RW");
}

// ---- write-error explanation ----------------------------------------------------------------

TFrm_Warn_Burn_Error::TFrm_Warn_Burn_Error(QWidget* parent) : QDialog(parent)
{
  setObjectName("Frm_Warn_Burn_Error");
  setWindowTitle(tr("Writing Issue"));
  auto* v = new QVBoxLayout(this);
  html_ = new QLabel(this);
  html_->setObjectName("HtmlText");
  // Rich text and external links go together: a link in the explanation opens outside the program.
  html_->setTextFormat(Qt::RichText);
  html_->setWordWrap(true);
  html_->setOpenExternalLinks(true);
  v->addWidget(html_);
  dontWarn_ = new QCheckBox(tr("Don't warn next time"), this);
  dontWarn_->setObjectName("CkDontWarn");
  v->addWidget(dontWarn_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("BtOk");
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

// With the warning switched off this returns true without showing anything. Closing the window by
// other means than OK returns false and leaves the setting alone, even if the box is ticked.
bool TFrm_Warn_Burn_Error::Execute(TLumveroSettings& settings, E_BURN_ERROR kind)
{
  dontWarn_->setChecked(false);
  if (settings.Burn_No_Failure_Warning()) return true;
  html_->setText(Q(BurnErrorExplanation(kind)));
  const bool ok = exec() == QDialog::Accepted;
  if (ok && dontWarn_->isChecked()) StoreFlag(settings, "Burn_No_Failure_Warning");
  return ok;
}

// ---- the burn window ------------------------------------------------------------------------

namespace {

// A status bar draws its message from 6 pixels in to 12 before its end.
constexpr int kStatusMessageMargins = 18;

// The status bar is at least as wide as its message: the window widens with it.
void FitStatusMessage(QStatusBar& status, const QString& text)
{
  // A message 200 pixels wide in a bar without margins asks for at least 218.
  const QMargins m = status.contentsMargins();
  status.setMinimumWidth(status.fontMetrics().horizontalAdvance(text) + kStatusMessageMargins + m.left() +
                         m.right());
}

// The field is wide enough for its whole text, and shows it from its start, greyed or not.
void FitWholeText(QLineEdit& field)
{
  // The frame differs between styles, so the style itself is asked how large a field must be
  // around the text. A text 100 pixels wide without extra margins needs 100 + 4 + 1 = 105 inside
  // the frame.
  QStyleOptionFrame opt;
  opt.initFrom(&field);
  opt.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &field);
  const QMargins text = field.textMargins(), own = field.contentsMargins();
  // The text's width, the field's inner margins (2 pixels a side) and its cursor.
  const int inner = field.fontMetrics().horizontalAdvance(field.text()) + 2 * 2 + 1 + text.left() +
                    text.right() + own.left() + own.right();
  const QSize need = field.style()->sizeFromContents(QStyle::CT_LineEdit, &opt,
                                                     QSize(inner, field.sizeHint().height()), &field);
  field.setMinimumWidth(need.width());
  // setText leaves the cursor at the end, which would scroll a long text away from its start.
  field.setCursorPosition(0);
}

} // namespace

// A writer of 0 leaves the choice to the settings, and pump may be empty. The widgets must be
// built before ConnectControls, which uses their pointers.
TFrm_CheckMedia::TFrm_CheckMedia(QWidget* parent, int writer, std::function<void()> pump)
    : QDialog(parent), initialWriter_(writer), pump_(std::move(pump))
{
  setObjectName("Frm_CheckMedia");
  setWindowTitle(tr("Burn DVD"));
  auto* v = new QVBoxLayout(this);
  BuildWriterRow(*v);
  BuildChoices(*v);
  BuildButtons(*v);
  ConnectControls();
  SetDefaultPrompts();
}

// The writers and, beside them, their speeds.
void TFrm_CheckMedia::BuildWriterRow(QVBoxLayout& v)
{
  // Kept as a member because FitWriterNames has to invalidate this row later.
  auto* grid = writerRow_ = new QGridLayout;
  writers_ = new QComboBox(this);
  writers_->setObjectName("writers_list");
  // The destinations' names are read whole, however long they are in the language shown.
  writers_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  speeds_ = new QComboBox(this);
  speeds_->setObjectName("speed_list");
  speeds_->setVisible(false);
  grid->addWidget(writers_, 0, 0);
  grid->addWidget(speeds_, 0, 1);
  // The speeds take only their own width, and none while hidden.
  grid->setColumnStretch(0, 1);
  v.addLayout(grid);
}

// The hint, the title, the volume name and the two check boxes.
void TFrm_CheckMedia::BuildChoices(QVBoxLayout& v)
{
  hint_ = new QLabel(this);
  hint_->setObjectName("BHint");
  hint_->setWordWrap(true);
  // File and disc names end up in this text; as plain text, a "<" in one is shown and not read as
  // markup.
  hint_->setTextFormat(Qt::PlainText);
  hint_->setFrameShape(QFrame::StyledPanel);
  hint_->setVisible(false);
  v.addWidget(hint_);
  title_ = new QLabel(this);
  title_->setObjectName("LbTitle");
  title_->setWordWrap(true);
  title_->setTextFormat(Qt::PlainText);
  v.addWidget(title_);
  volumeName_ = new QLineEdit(this);
  volumeName_->setObjectName("Ed_Volume_Name");
  v.addWidget(volumeName_);
  deleteFolder_ = new QCheckBox(tr("Delete DVD folder after successful burn"), this);
  deleteFolder_->setObjectName("ck_DeleteFolder");
  v.addWidget(deleteFolder_);
  dontEject_ = new QCheckBox(tr("Don't eject disc at completion"), this);
  dontEject_->setObjectName("Ck_DontEject");
  v.addWidget(dontEject_);
}

// The buttons and the status bar.
void TFrm_CheckMedia::BuildButtons(QVBoxLayout& v)
{
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  burn_ = new QPushButton(tr("&Burn"), this);
  burn_->setObjectName("BtBurn");
  // Stays disabled until ShowMediumReady has accepted a medium.
  burn_->setEnabled(false);
  burn_->setDefault(true);
  cancel_ = new QPushButton(tr("&Cancel"), this);
  cancel_->setObjectName("BtCancel");
  buttons->addWidget(burn_);
  buttons->addWidget(cancel_);
  v.addLayout(buttons);
  status_ = new QStatusBar(this);
  status_->setObjectName("StatusBar");
  status_->setSizeGripEnabled(false);
  v.addWidget(status_);
  // The signal also comes with an empty text when the message is cleared, so the minimum width
  // shrinks back.
  connect(status_, &QStatusBar::messageChanged, this,
          [this](const QString& text) { FitStatusMessage(*status_, text); });
}

// The controls' signals, the countdown, the engine's pump and the parsing notice.
void TFrm_CheckMedia::ConnectControls()
{
  connect(burn_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // activated comes only from the user's own picks. Code that sets the index, such as
  // FillWriterList, has to call WriterSelected itself.
  connect(writers_, &QComboBox::activated, this, [this] {
    replaceAsked_ = false; // a destination the user picks is asked about afresh
    WriterSelected();
  });
  connect(speeds_, &QComboBox::activated, this, [this] { SpeedSelected(); });
  // Typing restarts a running countdown, so the burn does not begin in the middle of a name.
  // textEdited ignores setText, so filling the field from code has no such effect.
  connect(volumeName_, &QLineEdit::textEdited, this, [this] {
    if (countdown_on_) counter_ = kWaitSeconds;
  });

  countdown_ = new QTimer(this);
  countdown_->setObjectName("countdown");
  // Ticks for as long as the window runs, even without a disc, because Countdown also times the
  // request for a medium.
  countdown_->setInterval(1000);
  connect(countdown_, &QTimer::timeout, this, &TFrm_CheckMedia::Countdown);
  // The engine's events wait in the owner's queue; they are delivered while the window shows.
  pumpTimer_ = new QTimer(this);
  pumpTimer_->setInterval(20);
  connect(pumpTimer_, &QTimer::timeout, this, [this] {
    if (pump_) pump_();
  });
  parsing_ = new TFrm_ParseMediaNotification(this);
}

// The questions and look-ups the window asks, which a test may replace.
void TFrm_CheckMedia::SetDefaultPrompts()
{
  // Each call builds a fresh dialog on the stack, parented to this window, so nothing carries over
  // from an earlier question but the stored setting.
  ask_erase_rewritable = [this](TLumveroSettings& s) { return TFrm_RewritableMediaPrompt(this).Execute(s); };
  warn_rewritable = [this](TLumveroSettings& s) { return TFrm_Rewritable_warn(this).Execute(s); };
  media_required = [this] {
    if (settings_) settings_->PlaySoundEvent(VPE_OnMediaRequired, false);
  };
  free_bytes = [](const std::string& folder) { return UniDiskFreeSpace(folder); };
  ask_replace_file = [this](const QString& file) { return AskToReplaceFile(this, file); };
}

// True only when the replace button was clicked. Escape or closing the box counts as the other
// button, since that one has the reject role.
bool TFrm_CheckMedia::AskToReplaceFile(QWidget* parent, const QString& file)
{
  QMessageBox box(QMessageBox::Question, tr("Burn DVD"),
                  tr("%1 is not empty. Do you want to replace it (All its data will be lost)?").arg(file),
                  QMessageBox::NoButton, parent);
  box.setObjectName("ReplaceFilePrompt");
  QPushButton* replace = box.addButton(tr("Replace and &Continue"), QMessageBox::AcceptRole);
  replace->setObjectName("BtReplace");
  QPushButton* keep = box.addButton(tr("Choose &another destination"), QMessageBox::RejectRole);
  keep->setObjectName("BtOtherDestination");
  // Enter keeps the file: only a deliberate choice loses its data.
  box.setDefaultButton(keep);
  box.exec();
  return box.clickedButton() == replace;
}

TFrm_CheckMedia::~TFrm_CheckMedia() = default;

void TFrm_CheckMedia::SetTickMs(int ms)
{
  // Changes how long a tick lasts, not how many there are: at 10 ms, a count of 15 is over in
  // about 150 ms.
  countdown_->setInterval(ms);
}

QString TFrm_CheckMedia::InsertText() const
{
  return tr("Please insert a writable disc in the selected burner.") + "\r\n" +
         tr("The burning process will start automatically.");
}

QString TFrm_CheckMedia::DiscTypeName() const
{
  // Empty outside Execute, when there is no engine to ask.
  return engine_ ? Q(MediaTypeName(engine_->GetMediaType())) : QString();
}

bool TFrm_CheckMedia::FileMedium() const
{
  // Only the low 16 bits hold the profile, so anything above them is masked off before comparing.
  return engine_ && (engine_->GetMediaType() & 0xffff) == kFileProfile;
}

QString TFrm_CheckMedia::MediumName() const
{
  // The image is named by its file name alone; its full path appears in ShowImageAdvice.
  if (ImageSelected())
    return tr("Image file %1").arg(Quoted(std::filesystem::path(isoPath_).filename().string()));
  return writers_->currentText();
}

QString TFrm_CheckMedia::ReadyText() const
{
  if (FileMedium()) return tr("%1 ready to be written").arg(MediumName());
  return tr("%1 disc inserted").arg(DiscTypeName());
}

QString TFrm_CheckMedia::CountdownText() const
{
  // Countdown lowers the counter before it asks for this text, so a count of 15 first shows as 14.
  if (FileMedium()) return tr("%1 ready, writing will start in %2 seconds").arg(MediumName()).arg(counter_);
  return tr("%1 disc inserted, burning will start in %2 seconds").arg(DiscTypeName()).arg(counter_);
}

// Runs the window for one burn and returns whether the user, or the countdown, accepted. choice
// supplies the starting values and is changed only on acceptance. Both references are kept as
// pointers while the dialog runs, so they must outlive the call.
bool TFrm_CheckMedia::Execute(TLumveroSettings& settings, TBurningEngine& engine, const std::string& iso_path,
                              std::int64_t sectors, TBurnChoice& choice)
{
  settings_ = &settings;
  engine_ = &engine;
  isoPath_ = iso_path;
  sectors_ = sectors;
  ShowChoice(choice);

  // The caller's handler is set aside before a writer is selected below, so events that follow
  // from the selection already reach this window.
  const THWENotifyEvent saved = engine.GetOnNotify();
  engine.SetOnNotify([this](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t value) {
    EngineNotify(type, value);
  });
  speeds_->setVisible(false);
  // A writer given to the constructor takes precedence over the stored one. The image destination
  // '@' is no drive letter, so it is held as 0 here.
  writerLetter_ = initialWriter_ ? initialWriter_ : settings.Burn_Writer;
  if (writerLetter_ == '@') writerLetter_ = 0;
  FillWriterList(initialWriter_ ? initialWriter_ : settings.Burn_Writer);
  engine.SetEnablePolling(true);

  maxSpeed_ = MaxSpeedFromSetting(settings.Burn_Speed);
  // Must follow FillWriterList: selecting a writer clears the status bar and would wipe out the
  // size shown here. Sizes are counted in sectors of 2048 bytes, so 1000 sectors are shown as
  // 2048000 bytes.
  title_->setText(InsertText());
  status_->showMessage(sectors > 0 ? tr("Min. disc size %1").arg(Q(ByteSizeToStr(sectors * 2048)))
                                   : QString());

  countdown_on_ = false;
  // The timer starts now, but the burn countdown waits until a medium has been accepted.
  countdown_->start();
  pumpTimer_->start();
  // Its texts are in: the window takes their size and opens over the window it serves.
  FitToTexts();
  PlaceOverOwner(*this, parentWidget() ? parentWidget()->window() : nullptr);
  const bool ok = exec() == QDialog::Accepted;
  countdown_->stop();
  pumpTimer_->stop();
  parsing_->hide();
  engine.SetEnablePolling(false);

  if (ok) TakeChoice(engine, choice);
  engine.SetOnNotify(saved);
  // A delayed call may still be waiting, such as the tray opening in RefusedForRoom; it tests this
  // pointer and then does nothing.
  engine_ = nullptr;
  return ok;
}

// Starts the window afresh with choice's values.
void TFrm_CheckMedia::ShowChoice(const TBurnChoice& choice)
{
  // The same window can be run again, so counters, hints and the replace answer of the last run
  // must not leak into this one.
  mediaRequests_ = 0;
  hintTag_ = 0;
  replaceAsked_ = false;
  hint_->setVisible(false);

  imageInPlace_ = choice.image_in_place;
  deleteFolder_->setChecked(choice.delete_folder);
  // The box is hidden when the folder may not be deleted, and TakeChoice then reports false even
  // if it is ticked.
  deleteFolder_->setVisible(choice.folder_deletable);
  dontEject_->setChecked(choice.dont_eject);
  volumeName_->setText(Q(choice.disc_name));
  volumeName_->setEnabled(choice.volume_editable);
  FitWholeText(*volumeName_);
}

// What the user accepted: the speed goes to the engine, the rest into choice.
void TFrm_CheckMedia::TakeChoice(TBurningEngine& engine, TBurnChoice& choice)
{
  // The dialog is already closed here, so isVisible would be false for every control. isHidden
  // tells only whether the control itself was hidden.
  if (!speeds_->isHidden() && speeds_->currentIndex() >= 0)
    engine.SetWriteSpeed(&speedList_, speeds_->currentIndex());
  // A name the user could not edit stays exactly as it came in.
  if (choice.volume_editable) choice.disc_name = volumeName_->text().toStdString();
  choice.delete_folder = !deleteFolder_->isHidden() && deleteFolder_->isChecked();
  choice.dont_eject = dontEject_->isChecked();
  choice.image_destination = ImageSelected();
}

// Rebuilds the list and selects letter again, ignoring case. An item's data is its drive letter,
// or '@' for the image file. If letter is not found and there are several entries, nothing is
// selected and the user has to pick one.
void TFrm_CheckMedia::FillWriterList(int letter)
{
  // The old value is restored instead of false, so a rebuild that happens during WriterSelected
  // does not lift that method's own guard.
  const bool wasSelecting = selecting_;
  selecting_ = true;
  writers_->clear();
  const QIcon disc = style()->standardIcon(QStyle::SP_DriveCDIcon);
  const QIcon file = style()->standardIcon(QStyle::SP_FileIcon);
  // The image entry is added here, with its own text and icon, which is why an '@' item in the
  // engine's list is skipped below.
  if (letter == '@' || (settings_ && settings_->Burn_Add_Iso_Destination()))
    writers_->addItem(file, tr("ISO Image in working folder"), int('@'));
  if (engine_) {
    writers_->setEnabled(true);
    TEngineList list;
    engine_->GetWriterList(&list);
    for (const TEngineListItem& w : list)
      if (w.Object != '@' && w.Object != 0) writers_->addItem(disc, Q(w.Text), w.Object);
  } else {
    writers_->setEnabled(false);
  }
  // A combo box selects the first item added to it by itself; this undoes that, so only a
  // deliberate match counts.
  writers_->setCurrentIndex(-1);
  FitWriterNames();
  selecting_ = wasSelecting;
  if (letter != 0) {
    for (int i = 0; i < writers_->count(); ++i)
      if (QChar(writers_->itemData(i).toInt()).toUpper() == QChar(letter).toUpper()) {
        writers_->setCurrentIndex(i);
        WriterSelected();
        break;
      }
  }
  // With a single destination there is nothing to choose, so it is selected right away.
  if (writers_->currentIndex() < 0 && writers_->count() == 1) {
    writers_->setCurrentIndex(0);
    WriterSelected();
  }
}

void TFrm_CheckMedia::FitWriterNames()
{
  // The window widens to show the longest name, as far as the screen lets it.
  writerRow_->invalidate();
  // The row and the outer layout both cache their sizes; without dropping them, sizeHint would
  // still answer for the old names.
  layout()->invalidate();
  int wanted = sizeHint().width();
  if (const QScreen* s = screen()) wanted = std::min(wanted, s->availableGeometry().width());
  // Only ever widens: a list with shorter names leaves the window as it is.
  if (wanted > width()) resize(wanted, height());
}

// Brings the window back to waiting for a medium, then tells the engine about the new destination.
// The guard makes nested calls return at once, so the engine is not given a second destination
// halfway through.
void TFrm_CheckMedia::WriterSelected()
{
  if (selecting_ || writers_->currentIndex() < 0) return;
  selecting_ = true;
  // Besides hiding the hint this resets its tag, without which ShowMediumReady would take the
  // image advice as still showing.
  CancelHint();
  const int letter = writers_->currentData().toInt();
  // Each choice starts over: the new writer's disc decides, and the counter waits for it.
  countdown_on_ = false;
  counter_ = kWaitSeconds;
  title_->setText(InsertText());
  status_->clearMessage();
  burn_->setEnabled(false);
  speeds_->setVisible(false);
  // A file has no tray to leave closed.
  dontEject_->setVisible(letter != '@');
  if (letter == '@') {
    // writerLetter_ holds drive letters only; EngineNotify supplies '@' itself when it rebuilds
    // the list.
    writerLetter_ = 0;
    if (engine_) {
      engine_->SetWriterByDosDevice('@');
      engine_->SetIsoPath(isoPath_);
    }
  } else {
    writerLetter_ = letter;
    if (engine_) engine_->SetWriterByDosDevice(letter);
  }
  selecting_ = false;
}

// Acts on four events: 2 for a medium that is there, 3 for none, 11 for a changed writer list and
// 12 while a medium is being examined. The second value is not used.
void TFrm_CheckMedia::EngineNotify(std::uint32_t type, std::uint32_t)
{
  switch (type) {
  case 2:
    parsing_->hide();
    MediaPresent();
    break;
  case 3:
    parsing_->hide();
    status_->showMessage(tr("No disc in burner"));
    countdown_on_ = false;
    burn_->setEnabled(false);
    speeds_->setVisible(false);
    break;
  case 11:
    // Selecting the same destination again goes through WriterSelected, so a countdown already
    // running starts over.
    FillWriterList(ImageSelected() ? '@' : writerLetter_);
    break;
  case 12:
    parsing_->show();
    break;
  default:
    break;
  }
}

// Leaves title and hint alone, so the caller can explain the refusal either before or after this
// call.
void TFrm_CheckMedia::RefuseDisc()
{
  countdown_on_ = false;
  burn_->setEnabled(false);
  speeds_->setVisible(false);
}

// The checks run from hard limits to questions: a refusal by the system, then write permission,
// room, and only then what the user must decide. That way nobody is asked to erase a disc that is
// too small anyway.
void TFrm_CheckMedia::MediaPresent()
{
  if (!engine_) return;
  // A disk the system keeps from being written (write-protected) is never called ready.
  if (const std::string why = engine_->WriterRefusal(); !why.empty()) {
    title_->setText(Q(why));
    return RefuseDisc();
  }
  if (!engine_->WriteAllowed()) return RefuseDisc();
  const std::int64_t empty = engine_->EmptyMediaSize();
  if (RefusedForRoom(empty)) return;
  // A medium that already holds data has status 1. For a file that leads to the replace question,
  // for a disc to the erase question in RefusedAsRewritable.
  if (engine_->GetMediaStatus() == 1 && FileMedium()) return ReplaceFileOrNot();
  if (RefusedAsRewritable()) return;
  ShowMediumReady(empty);
}

bool TFrm_CheckMedia::RefusedForRoom(std::int64_t empty)
{
  // The file system matters only for an image, so a disc passes an empty name.
  const std::string fsName = ImageSelected()
                                 ? DriveFileSystemName(std::filesystem::path(isoPath_).parent_path().string())
                                 : std::string();
  switch (RefuseInsertedMedia(sectors_, empty, ImageSelected(), fsName)) {
  case TMediaRefusal::Capacity:
    // A file has no tray to open, so it gets its own message.
    if (FileMedium()) {
      RefuseFileTooSmall(empty);
      return true;
    }
    // The tray opens a moment later, once the drive has settled.
    QTimer::singleShot(200, this, [this] {
      // The window may have finished within those 200 ms, in which case engine_ is null.
      if (engine_) engine_->OpenTray();
    });
    // Sizes arrive in sectors and are turned into bytes for display.
    ShowHint(1, tr("Wrong disc used"),
             tr("Inserted %1 Doesn't have enough capacity. Available: %2, required: %3")
                 .arg(DiscTypeName(), Q(ByteSizeToStr(empty * 2048)), Q(ByteSizeToStr(sectors_ * 2048))));
    title_->setText(tr("Wrong disc. Use one of these:") + "\r\n" + Q(engine_->SuitableMediaList(sectors_)));
    RefuseDisc();
    return true;
  case TMediaRefusal::Partition:
    // The disk may have room enough, but its file system cannot hold so large a file; choosing
    // another folder's partition is what helps, so no tray is opened.
    ShowHint(2, tr("Wrong Partition used"),
             tr("Destination has a filesystem %1 incompatible with file > 4GB.").arg(Q(fsName)));
    title_->setText(tr("Wrong Partition type used. Use NTFS or exFAT for ISO > 4GB."));
    RefuseDisc();
    return true;
  case TMediaRefusal::None:
    break;
  }
  return false;
}

bool TFrm_CheckMedia::RefusedAsRewritable()
{
  // The erase question comes first. A blank rewritable disc skips it and meets only the playback
  // warning below; a used one can meet both.
  if (engine_->GetMediaStatus() == 1 && settings_ && !ask_erase_rewritable(*settings_)) {
    engine_->OpenTray();
    RefuseDisc();
    return true;
  }
  // Some players do not read rewritable discs: the user hears it before the countdown.
  const int profile = engine_->GetMediaType();
  if (!ImageSelected() && (profile == 19 || profile == 20 || profile == 26) && settings_ &&
      !warn_rewritable(*settings_)) {
    engine_->OpenTray();
    RefuseDisc();
    return true;
  }
  return false;
}

// The last step for an accepted medium. The counter has to be set before countdown_on_ lets the
// timer use it; for an image it is the value WriterSelected left.
void TFrm_CheckMedia::ShowMediumReady(std::int64_t empty)
{
  burn_->setEnabled(true);
  // An image's room is its folder's free space; a disc's is what the disc holds.
  const std::int64_t room =
      ImageSelected() && free_bytes
          ? std::int64_t(free_bytes(std::filesystem::path(isoPath_).parent_path().string()))
          : empty * 2048;
  if (ImageSelected()) {
    // When the same medium is reported again, advice already on screen is not built a second time.
    if (hintTag_ != 3) ShowImageAdvice(room);
  } else if (FileMedium()) {
    // A file has no speeds to choose and no compatibility to doubt, nor a tray to eject.
    dontEject_->setVisible(false);
    counter_ = kWaitSeconds;
  } else {
    // Must come before FillSpeedList, which returns at once while the list is hidden.
    speeds_->setVisible(true);
    FillSpeedList();
  }
  countdown_on_ = true;
  title_->setText(ReadyText());
  status_->showMessage(
      tr("%1 - %2 free").arg(FileMedium() ? MediumName() : DiscTypeName(), Q(ByteSizeToStr(room))));
}

void TFrm_CheckMedia::ShowImageAdvice(std::int64_t room)
{
  // A long folder path may break after any separator instead of running out of the window.
  QString folder = Quoted(isoPath_);
  folder.replace('/', QStringLiteral("/\u200B"));
  // An image already there was asked about before the build: the burn replaces it, unless
  // it is the very image burnt, which stays as it is.
  std::error_code ec;
  // Looks at the link itself and not its target, so a link that leads nowhere still counts as an
  // existing entry. The error code keeps an unreadable path from throwing.
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(isoPath_, ec));
  // An image burnt in place exists too, so that case has to be tested first or it would be
  // announced as replaced.
  const QString where = imageInPlace_
                            ? tr("The iso image %1 is already in place: it stays as it is").arg(folder)
                        : exists ? tr("The iso image %1 already exists: it will be replaced").arg(folder)
                                 : tr("The iso image %1 will be created").arg(folder);
  ShowHint(
      3, tr("Word of advice"),
      where +
          tr(" (required size %1, free %2)").arg(Q(ByteSizeToStr(sectors_ * 2048)), Q(ByteSizeToStr(room))));
}

// The file's counterpart to the wrong-disc message: it suggests making room, which a disc could
// not offer.
void TFrm_CheckMedia::RefuseFileTooSmall(std::int64_t empty)
{
  ShowHint(1, tr("Not enough room"),
           tr("There is not enough room for %1. Available: %2, required: %3")
               .arg(MediumName(), Q(ByteSizeToStr(empty * 2048)), Q(ByteSizeToStr(sectors_ * 2048))));
  title_->setText(tr("Make room on the disk of %1, or choose another destination.").arg(MediumName()));
  RefuseDisc();
}

void TFrm_CheckMedia::ReplaceFileOrNot()
{
  // Nothing starts while the user decides; the drive telling again of the same file, while
  // the question is open or after its answer, asks nothing more.
  RefuseDisc();
  if (replaceAsked_) return;
  // Set before asking, because the open question keeps the event loop running and the pump can
  // deliver the same event again. Only a new pick by the user or a new run clears it.
  replaceAsked_ = true;
  const QString name = MediumName();
  // Without a callback the answer is no, so the file is kept.
  if (!ask_replace_file || !ask_replace_file(name)) {
    title_->setText(writers_->count() > 1 ? tr("%1 is kept. Choose another destination.").arg(name)
                                          : tr("%1 is kept: nothing is written to it.").arg(name));
    return;
  }
  // The file reads as blank from now on: the drive tells so, and the countdown follows.
  title_->setText(tr("%1 will be replaced").arg(name));
  if (engine_) engine_->AsyncBlank(false, false);
}

void TFrm_CheckMedia::FillSpeedList()
{
  speeds_->clear();
  // Emptied together with the combo box: the selected row is also the index into speedList_ that
  // TakeChoice gives the engine, so both must keep the same order.
  speedList_.clear();
  if (speeds_->isHidden() || !engine_) return;
  engine_->GetMediaWriteSpeeds(&speedList_);
  // An empty list is not an error: the disc can still be burnt, but the user gets the longer
  // countdown to read the advice.
  if (speedList_.empty()) {
    if (!ImageSelected())
      ShowHint(
          4, tr("Word of advice"),
          tr("The inserted disc may not be compatible with your burner. We recommend to use a compatible "
             "disc or more recent DVD burner"));
    counter_ = kLongWaitSeconds;
    return;
  }
  std::vector<int> values;
  for (const TEngineListItem& s : speedList_) {
    speeds_->addItem(Q(s.Text), s.Object);
    values.push_back(s.Object);
  }
  speeds_->setCurrentIndex(PreferredSpeedIndex(values, maxSpeed_));
  SpeedSelected();
  // Has to follow SpeedSelected, which sets the long wait meant for a speed chosen by the user.
  counter_ = kWaitSeconds;
}

// Gives the user 30 seconds after a change of speed, then shows or removes the advice to match the
// new selection. FillSpeedList calls it too, for the speed it preselects.
void TFrm_CheckMedia::SpeedSelected()
{
  counter_ = kLongWaitSeconds;
  std::vector<int> values;
  for (const TEngineListItem& s : speedList_)
    values.push_back(s.Object);
  if (SpeedAboveAdvice(values, speeds_->currentIndex())) {
    // Advice that is already showing is left as it is, which avoids fitting the window again.
    if (hintTag_ != 5)
      ShowHint(5, tr("Burning speed recommendation"),
               tr("For best results, we recommend to use half of the Maximum writing speed"));
  } else if (speeds_->currentIndex() >= 0) {
    CancelHint();
  }
}

// One tick of the timer. While nothing is ready it only times the reminders; otherwise it counts
// down and accepts the dialog on reaching zero. From 15 the title shows 14 down to 1, and the
// fifteenth tick accepts.
void TFrm_CheckMedia::Countdown()
{
  if (!countdown_on_) {
    // The reminder comes on the 6th waiting tick and then on every 60th after it: the 66th, the
    // 126th and so on.
    if (mediaRequests_ % 60 == 5 && media_required) media_required();
    ++mediaRequests_;
    return;
  }
  if (!engine_) {
    countdown_on_ = false;
    return;
  }
  // Writing has become impossible in the meantime. The count is held at its start instead of being
  // switched off, so it resumes by itself once writing is allowed again.
  if (!engine_->WriteAllowed()) {
    counter_ = kWaitSeconds;
    title_->setText(InsertText());
    return;
  }
  --counter_;
  if (counter_ > 0) {
    title_->setText(CountdownText());
    return;
  }
  // Switched off before accepting, so a later tick cannot accept a second time.
  countdown_on_ = false;
  accept();
}

// The tag tells callers which hint is showing, with 0 for none. The window is fitted afterwards
// because a wrapped text can need more height than it has.
void TFrm_CheckMedia::ShowHint(int tag, const QString& title, const QString& text)
{
  hintTag_ = tag;
  hint_->setText(title + "\n" + text);
  hint_->setToolTip(text);
  hint_->setVisible(true);
  FitToTexts();
}

void TFrm_CheckMedia::FitToTexts()
{
  // Every text shows whole: the word-wrapped ones ask for their height at the window's width.
  // A window on the screen keeps what the user made larger.
  layout()->activate();
  // A window not yet shown has no size chosen by the user, so its current size is left out of the
  // sums.
  const bool shown = isVisible();
  int w = std::max(shown ? width() : 0, sizeHint().width());
  if (const QScreen* s = screen()) w = std::min(w, s->availableGeometry().width());
  // Wrapped text gets taller as the window gets narrower, so the height is worked out only after
  // the width has been settled and limited to the screen.
  const int need = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : 0;
  // The largest of three heights wins. A visible window 500 high whose texts need 420 stays at
  // 500; one that needs 560 grows to it.
  resize(w, std::max({shown ? height() : 0, need, sizeHint().height()}));
}

void TFrm_CheckMedia::CancelHint()
{
  hintTag_ = 0;
  hint_->clear();
  hint_->setToolTip({});
  hint_->setVisible(false);
}

bool TFrm_CheckMedia::event(QEvent* e)
{
  const bool done = QDialog::event(e);
  // The base class handles the event first. A changed text posts a layout request, so the window
  // grows with it without each caller having to ask.
  if (e->type() == QEvent::LayoutRequest && isVisible()) FitToTexts();
  return done;
}

void TFrm_CheckMedia::hideEvent(QHideEvent* e)
{
  // Hiding ends the hint as well, so its text and tag do not come back when the window is next
  // shown.
  CancelHint();
  QDialog::hideEvent(e);
}

} // namespace qv
